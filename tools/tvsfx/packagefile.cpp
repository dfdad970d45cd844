/*
 * Reads a TOML package file into Settings, one Setting per top-level key named after a build
 * option. Each key is first refused if it would carry a secret, then looked up as an option that
 * may come from a file, and its value must have the TOML type that the option's ValueKind wants;
 * values are kept mostly as text. Each Setting keeps its file, line and folder, so that messages
 * can point at the key and relative paths resolve against the file's folder. TomlString goes the
 * other way, writing a text as a TOML basic string.
 */
#include "packagefile.h"

#include "codepage.h"

#include <toml++/toml.h>

#include <cstdio>
#include <filesystem>

namespace tvsfx {

namespace fs = std::filesystem;

namespace {

// Node types not listed, such as none, are shown as "nothing".
const char* TypeName(toml::node_type t) {
    switch (t) {
    case toml::node_type::string: return "a text";
    case toml::node_type::integer: return "an integer";
    case toml::node_type::floating_point: return "a floating-point number";
    case toml::node_type::boolean: return "a boolean";
    case toml::node_type::array: return "a list";
    case toml::node_type::table: return "a table";
    case toml::node_type::date: return "a date";
    case toml::node_type::time: return "a time";
    case toml::node_type::date_time: return "a date and time";
    default: return "nothing";
    }
}

// The final return serves only a value outside the enumerators.
const char* Wanted(ValueKind kind) {
    switch (kind) {
    case ValueKind::Flag: return "a boolean (true or false)";
    case ValueKind::Text:
    case ValueKind::Path: return "a text";
    case ValueKind::Integer: return "an integer";
    case ValueKind::Bits: return "an integer (0x210) or a text (\"0x210\")";
    case ValueKind::Sizes: return "a list of sizes (integers, or texts such as \"1440k\")";
    }
    return "";
}

// The keys that would carry a secret, and where the secret goes instead.
struct SecretKey {
    const char* key;
    const char* instead;
};
// Secret keys are checked before the option lookup, so they are refused with this hint even though
// the options of those names exist.
const SecretKey kSecretKeys[] = {
    {"password", "put the password in a file and name it with password-file (or give password-stdin = true)"},
    {"sign-pass", "put the key's passphrase in a file and name it with sign-pass-file (or give sign-pass-stdin = true)"},
    {"sign-passphrase",
     "put the key's passphrase in a file and name it with sign-pass-file (or give sign-pass-stdin = true)"},
};

}  // namespace

// For a setting from the file this gives e.g. "pkg.toml:12: "; settings from elsewhere give "".
std::string Setting::Where() const {
    if (!FromFile()) return "";
    return file + ":" + std::to_string(line) + ": ";
}

std::string Setting::PathValue() const {
    if (!FromFile()) return text;
    // A relative path is joined to the file's folder and normalized: with baseDir /p, "../a.exe"
    // gives /a.exe; an absolute path replaces the folder.
    return (fs::path(baseDir) / text).lexically_normal().string();
}

Settings ReadPackageFile(const std::string& path, const OptionLookup& lookup) {
    Bytes raw = ReadFile(path);
    std::string doc(raw.begin(), raw.end());
    std::error_code ec;
    // A failure of fs::absolute is kept in ec rather than thrown.
    fs::path absolute = fs::absolute(path, ec).lexically_normal();
    std::string baseDir = absolute.parent_path().string();

    toml::table table;
    try {
        // A parse error becomes a PackageFileError of the form file:line:column: not a valid TOML
        // file.
        table = toml::parse(doc, path);
    } catch (const toml::parse_error& e) {
        const toml::source_position& p = e.source().begin;
        throw PackageFileError(path + ":" + std::to_string(p.line) + ":" + std::to_string(p.column) +
                               ": not a valid TOML file: " + std::string(e.description()));
    }

    Settings settings;
    // Only top-level keys are walked; a nested table is just the value of its key and fails the
    // type check.
    for (auto&& [key, node] : table) {
        const std::string name(key.str());
        const unsigned line = key.source().begin.line;
        const std::string where = path + ":" + std::to_string(line) + ": ";
        for (const SecretKey& s : kSecretKeys)
            if (name == s.key)
                throw PackageFileError(where + "\"" + name + "\": no secret is read from the package file; " +
                                       s.instead);
        const OptionSpec* spec = lookup(name);
        // A known option that may not come from a file is refused as unknown.
        if (!spec || !spec->fileKey)
            throw PackageFileError(where + "unknown key \"" + name +
                                   "\" (the keys are the options of tvsfx build without their dashes)");

        Setting s;
        s.kind = spec->kind;
        s.file = path;
        s.line = line;
        s.baseDir = baseDir;
        auto wrongType = [&](const toml::node& n) {
            return PackageFileError(where + "\"" + name + "\" must be " + Wanted(spec->kind) + ", not " +
                                    TypeName(n.type()));
        };
        switch (spec->kind) {
        case ValueKind::Flag:
            if (!node.is_boolean()) throw wrongType(node);
            s.flag = *node.value<bool>();
            if (!s.flag) continue;  // false: as if the key were not there
            break;
        case ValueKind::Text:
        case ValueKind::Path:
            if (!node.is_string()) throw wrongType(node);
            s.text = *node.value<std::string>();
            break;
        case ValueKind::Integer:
            if (!node.is_integer()) throw wrongType(node);
            // The integer is kept as its decimal text in s.text.
            s.text = std::to_string(*node.value<std::int64_t>());
            break;
        case ValueKind::Bits:
            if (node.is_integer()) {
                std::int64_t v = *node.value<std::int64_t>();
                // The value must fit 32 bits unsigned: 0 to 0xFFFFFFFF.
                if (v < 0 || v > 0xFFFFFFFFll)
                    throw PackageFileError(where + "\"" + name + "\": " + std::to_string(v) +
                                           " is not a 32-bit value");
                char hex[16];
                // Integers are turned into lower-case hex without a prefix, e.g. 528 into "210"; a
                // text value is kept as written, such as "0x210".
                std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(v));
                s.text = hex;
            } else if (node.is_string()) {
                s.text = *node.value<std::string>();
            } else {
                throw wrongType(node);
            }
            break;
        case ValueKind::Sizes: {
            const toml::array* list = node.as_array();
            if (!list) throw wrongType(node);
            // An empty list is refused rather than taken as no sizes.
            if (list->empty()) throw PackageFileError(where + "\"" + name + "\" is an empty list");
            for (const toml::node& item : *list) {
                if (item.is_integer())
                    s.items.push_back(std::to_string(*item.value<std::int64_t>()));
                else if (item.is_string())
                    s.items.push_back(*item.value<std::string>());
                else
                    throw PackageFileError(where + "\"" + name + "\": each size must be an integer or a text " +
                                           "such as \"1440k\", not " + TypeName(item.type()));
            }
            break;
        }
        }
        settings[name] = s;
    }
    return settings;
}

// Turns any text into a quoted TOML basic string that reads back as the same bytes where they are
// ASCII or valid UTF-8.
std::string TomlString(const std::string& text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '"': out += "\\\""; continue;
        case '\\': out += "\\\\"; continue;
        case '\b': out += "\\b"; continue;
        case '\t': out += "\\t"; continue;
        case '\n': out += "\\n"; continue;
        case '\f': out += "\\f"; continue;
        case '\r': out += "\\r"; continue;
        default: break;
        }
        if (c < 0x20 || c == 0x7F) {
            out += "\\u00";
            out += digits[c >> 4];
            out += digits[c & 15];
            continue;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
            continue;
        }
        // A UTF-8 sequence is copied as it is; a byte that starts none is
        // written as the character of its value (TOML holds UTF-8 only).
        std::size_t len = Utf8SequenceAt(text, i);
        if (len > 0) {
            out.append(text, i, len);
            // len - 1 because the loop's own ++i steps over the sequence's last byte.
            i += len - 1;
        } else {
            out += "\\u00";
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out + "\"";
}

}  // namespace tvsfx
