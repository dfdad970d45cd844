// The version information: the texts and numbers that Explorer's
// Properties, the elevation prompt and SmartScreen show, written as a
// version resource and read back for inspect.
#include "brandingparts.h"

#include "codepage.h"

#include <algorithm>

namespace tvsfx {

// Indexed by the VF_ values. Each entry holds the key written into the string table and the option
// name used in error messages as --option.
const std::array<VersionFieldInfo, VF_COUNT> kVersionFields = {{
    {"ProductName", "product-name"},
    {"ProductVersion", "product-version"},
    {"CompanyName", "company"},
    {"FileDescription", "file-description"},
    {"LegalCopyright", "copyright"},
}};

namespace {

enum : std::size_t {
    // The fixed part is thirteen 32-bit fields.
    FIXED_FILE_INFO_SIZE = 52,
    // A version text longer than this is no name or notice but a mistake;
    // it also keeps the whole resource within its 16-bit length fields.
    MAX_VERSION_TEXT = 1024,
};
// 0x0409 with code page 1200 is US English in UTF-16, which the string table's key 040904B0
// repeats in hex.
enum : std::uint32_t {
    FIXED_SIGNATURE = 0xFEEF04BDu,
    VOS_NT_WINDOWS32 = 0x00040004u,
    VFT_APP = 1,
    LANG_EN_US = 0x0409,
    CP_UTF16 = 1200,
};

std::string Num(std::uint64_t v) { return std::to_string(v); }

// A version resource is a tree of nodes, each: its length, its value's
// length, its type (1 text, 0 binary), a NUL-terminated UTF-16 key, its
// value and its children, value and children aligned to 4 bytes.

void Pad4(Bytes& b) {
    while (b.size() % 4) b.push_back(0);
}

// Writes UTF-16 low byte first and ends with a two-byte NUL, which both keys and text values need.
void PutText(Bytes& b, const std::u16string& text) {
    for (char16_t c : text) {
        b.push_back(static_cast<std::uint8_t>(c));
        b.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    b.push_back(0);
    b.push_back(0);
}

Bytes VersionNode(const std::u16string& key, std::uint16_t type, const Bytes& value, std::uint16_t valueLength,
                  const std::vector<Bytes>& children) {
    // Six zero bytes hold the length, value length and type, which are filled in last, once the
    // node's size is known.
    Bytes node(6, 0);
    PutText(node, key);
    // Padding goes before the value and before each child but not after the last child, so the
    // length does not count trailing padding.
    Pad4(node);
    Append(node, value);
    for (const Bytes& child : children) {
        Pad4(node);
        Append(node, child);
    }
    // The length field is 16 bits, so a larger node could not state its own size.
    if (node.size() > 0xFFFF) throw Error("the version information would exceed 65535 bytes");
    Put16(node, 0, static_cast<std::uint16_t>(node.size()));
    // valueLength counts UTF-16 units for text nodes and bytes for binary ones. Callers therefore
    // pass text.size() + 1 for a text with its NUL, and 52 for the fixed part.
    Put16(node, 2, valueLength);
    Put16(node, 4, type);
    return node;
}

std::u16string Ascii16(const char* s) { return std::u16string(s, s + std::char_traits<char>::length(s)); }

// Decodes UTF-8 to code points and re-encodes them as UTF-16. It refuses control characters, empty
// text and text over MAX_VERSION_TEXT units.
std::u16string Utf16(const std::string& utf8, const std::string& option) {
    std::u32string chars;
    std::size_t bad = 0;
    if (!DecodeUtf8(utf8, chars, &bad))
        throw Error("--" + option + ": the text is not valid UTF-8 (byte " + Num(bad + 1) + ")");
    std::u16string out;
    for (char32_t c : chars) {
        if (c < 0x20 || c == 0x7F)
            throw Error("--" + option + ": the text holds the control character U+" +
                        Hex32(static_cast<std::uint32_t>(c)).substr(6));
        // A code point above U+FFFF becomes a surrogate pair. For U+1F600, minus 0x10000 gives
        // 0xF600, so the pair is 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    if (out.empty()) throw Error("--" + option + ": the text is empty");
    // The limit counts UTF-16 units, so a character above U+FFFF takes two of them.
    if (out.size() > MAX_VERSION_TEXT)
        throw Error("--" + option + ": the text has " + Num(out.size()) + " UTF-16 units; at most " +
                    Num(MAX_VERSION_TEXT) + " fit");
    return out;
}

// Turns UTF-16 back into UTF-8 for the report. A high surrogate followed by a low one becomes one
// code point, and a lone surrogate is passed to EncodeUtf8 as it stands.
std::string Utf8Of(const std::u16string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        out += EncodeUtf8(c);
    }
    return out;
}

Bytes MakeVersionResource(const Branding& b) {
    std::array<std::uint16_t, 4> number{};
    // Without a product version, both numeric versions stay 0.0.0.0.
    if (b.version[VF_PRODUCT_VERSION]) number = ParseVersionNumber(*b.version[VF_PRODUCT_VERSION]);
    Bytes fixed(FIXED_FILE_INFO_SIZE, 0);
    Put32(fixed, 0, FIXED_SIGNATURE);
    // The structure version is 1.0, kept in the high word.
    Put32(fixed, 4, 0x00010000u);
    const std::uint32_t ms = (std::uint32_t(number[0]) << 16) | number[1];
    const std::uint32_t ls = (std::uint32_t(number[2]) << 16) | number[3];
    Put32(fixed, 8, ms);   // file version
    Put32(fixed, 12, ls);
    Put32(fixed, 16, ms);  // product version
    Put32(fixed, 20, ls);
    Put32(fixed, 24, 0x3F);  // every flag bit is meaningful, none set
    Put32(fixed, 32, VOS_NT_WINDOWS32);
    Put32(fixed, 36, VFT_APP);

    std::vector<std::pair<std::string, std::u16string>> texts;
    // Texts follow the order of kVersionFields, and an absent field is left out rather than
    // written empty.
    for (std::size_t f = 0; f < VF_COUNT; ++f) {
        if (!b.version[f]) continue;
        std::u16string text = Utf16(*b.version[f], kVersionFields[f].option);
        texts.push_back({kVersionFields[f].key, text});
        // Explorer shows the file's version text beside the product's.
        if (f == VF_PRODUCT_VERSION) texts.push_back({"FileVersion", text});
    }
    std::vector<Bytes> strings;
    for (const auto& [key, text] : texts) {
        Bytes value;
        PutText(value, text);
        strings.push_back(VersionNode(Ascii16(key.c_str()), 1, value, static_cast<std::uint16_t>(text.size() + 1), {}));
    }
    // The single string table's key matches the Translation value written below.
    Bytes table = VersionNode(u"040904B0", 1, {}, 0, strings);
    Bytes stringInfo = VersionNode(u"StringFileInfo", 1, {}, 0, {table});
    Bytes translation(4, 0);
    Put16(translation, 0, LANG_EN_US);
    Put16(translation, 2, CP_UTF16);
    Bytes var = VersionNode(u"Translation", 0, translation, 4, {});
    Bytes varInfo = VersionNode(u"VarFileInfo", 1, {}, 0, {var});
    // The root's value is the binary fixed part, followed by the string information node and the
    // variable information node.
    return VersionNode(u"VS_VERSION_INFO", 0, fixed, FIXED_FILE_INFO_SIZE, {stringInfo, varInfo});
}

struct VersionNodeView {
    std::u16string key;
    std::uint16_t type = 0, valueLength = 0;
    std::size_t value = 0, valueEnd = 0, end = 0;  // value is [value, valueEnd); children [valueEnd', end)
    std::size_t children = 0;
};

std::size_t Align4(std::size_t v) { return (v + 3) & ~std::size_t(3); }

// Reads the node at pos without trusting its lengths. The node must end within limit, which is its
// parent's end, and every offset inside it is clipped to the node's own end.
VersionNodeView ReadVersionNode(const Bytes& d, std::size_t pos, std::size_t limit) {
    auto damaged = [](const std::string& why) { return Error("the version information is damaged: " + why); };
    if (pos + 6 > limit) throw damaged("a node is cut off");
    VersionNodeView n;
    std::uint16_t length = Get16(d, pos);
    n.valueLength = Get16(d, pos + 2);
    n.type = Get16(d, pos + 4);
    // A length below 6 cannot hold the header, and pos + length > limit would let a child run past
    // its parent.
    if (length < 6 || pos + length > limit) throw damaged("a node's length does not fit");
    n.end = pos + length;
    std::size_t at = pos + 6;
    for (;; at += 2) {
        if (at + 2 > n.end) throw damaged("a key has no end");
        char16_t c = static_cast<char16_t>(Get16(d, at));
        if (c == 0) break;
        n.key.push_back(c);
    }
    // The value begins after the key's NUL, aligned to 4. min keeps a short node from pointing
    // past its end.
    n.value = std::min(Align4(at + 2), n.end);
    // Text lengths are in UTF-16 units, so they are doubled to get bytes.
    std::size_t valueBytes = n.type == 1 ? 2u * n.valueLength : n.valueLength;
    n.valueEnd = std::min(n.value + valueBytes, n.end);
    n.children = std::min(Align4(n.valueEnd), n.end);
    return n;
}

std::vector<VersionNodeView> VersionChildren(const Bytes& d, const VersionNodeView& n) {
    std::vector<VersionNodeView> out;
    // Each child starts where the previous one ends, rounded up to 4. The loop stops once fewer
    // than 6 bytes remain.
    for (std::size_t at = n.children; at + 6 <= n.end; at = Align4(out.back().end)) {
        out.push_back(ReadVersionNode(d, at, n.end));
        // Every node is at least 6 bytes, so the loop always advances; the cap still bounds the
        // list for a large damaged resource.
        if (out.size() > 4096) throw Error("the version information is damaged: too many nodes");
    }
    return out;
}

}  // namespace

void ReadVersion(const Bytes& d, BrandingReport& r) {
    VersionNodeView root = ReadVersionNode(d, 0, d.size());
    // The fixed part is read only when it is long enough and starts with its signature. Otherwise
    // both numeric versions keep the values they had.
    if (root.valueEnd - root.value >= FIXED_FILE_INFO_SIZE && Get32(d, root.value) == FIXED_SIGNATURE) {
        for (int i = 0; i < 2; ++i) {
            // The file version lies at 8 and 12 and the product version at 16 and 20, and i picks
            // the pair. Each word splits into its high and low 16 bits.
            std::uint32_t ms = Get32(d, root.value + 8 + 8 * i), ls = Get32(d, root.value + 12 + 8 * i);
            std::array<std::uint16_t, 4>& v = i == 0 ? r.fileVersion : r.productVersion;
            v = {static_cast<std::uint16_t>(ms >> 16), static_cast<std::uint16_t>(ms),
                 static_cast<std::uint16_t>(ls >> 16), static_cast<std::uint16_t>(ls)};
        }
    }
    for (const VersionNodeView& info : VersionChildren(d, root)) {
        if (info.key != u"StringFileInfo") continue;
        for (const VersionNodeView& table : VersionChildren(d, info)) {
            for (const VersionNodeView& s : VersionChildren(d, table)) {
                std::u16string text;
                // Text is read up to its NUL or to the node's end, whatever valueLength says.
                for (std::size_t at = s.value; at + 2 <= s.end; at += 2) {
                    char16_t c = static_cast<char16_t>(Get16(d, at));
                    if (c == 0) break;
                    text.push_back(c);
                }
                r.strings.push_back({Utf8Of(s.key), Utf8Of(text)});
            }
            break;  // the first table is the one Explorer shows
        }
    }
    // This is set once the root node has been read, even when no string table was found.
    r.hasVersion = true;
}

std::array<std::uint16_t, 4> ParseVersionNumber(const std::string& text) {
    std::array<std::uint16_t, 4> v{};
    std::size_t part = 0, digits = 0;
    std::uint32_t value = 0;
    auto bad = [&] {
        return Error("--product-version: \"" + text + "\" is not a version a.b.c.d of four numbers from 0 to 65535");
    };
    // i runs one past the end, so the last part is closed the same way a dot closes the others.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '.') {
            if (digits == 0 || part > 3) throw bad();
            v[part++] = static_cast<std::uint16_t>(value);
            value = 0;
            digits = 0;
        } else if (text[i] >= '0' && text[i] <= '9' && digits < 5) {
            value = value * 10 + static_cast<std::uint32_t>(text[i] - '0');
            ++digits;
            if (value > 0xFFFF) throw bad();
        } else {
            throw bad();
        }
    }
    if (part != 4) throw bad();
    return v;
}

// Any version resource already there is removed, whatever its name or language, so the file ends
// with exactly one: name 1, in the given language.
void SetVersion(std::vector<Resource>& res, const Branding& b, std::uint16_t language) {
    Resource v;
    v.type = ResourceId::Number(RT_VERSION_TYPE);
    v.name = ResourceId::Number(1);
    v.language = language;
    v.data = MakeVersionResource(b);
    res.erase(std::remove_if(res.begin(), res.end(),
                             [](const Resource& r) { return r.type == ResourceId::Number(RT_VERSION_TYPE); }),
              res.end());
    res.push_back(v);
}

}  // namespace tvsfx
