// Build settings from the command line and from a package file
// (`tvsfx build PACKAGE.toml`), and the TOML that --print-config writes.
//
// A package file is TOML whose keys are the build options without their
// dashes: flags take true or false, --span a list of sizes, --codepage a
// number, --flags a number or a text, every other option a text.  Paths
// are relative to the file's folder.  No secret is read from the file:
// "password" is refused (password-file names a file that holds it).
#ifndef TVSFX_PACKAGEFILE_H
#define TVSFX_PACKAGEFILE_H

#include "bytes.h"

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace tvsfx {

// What an option takes, on the command line and in a package file.
enum class ValueKind {
    Flag,     // no value; a boolean in the file
    Text,     // a text
    Path,     // a file or folder: relative to the package file's folder there
    Integer,  // a decimal number on the command line, an integer in the file
    Bits,     // hexadecimal on the command line; an integer or a text in the file
    Sizes     // "S1,S2,..." on the command line, a list of sizes in the file
};

// One option of a command: what the command line, the package file, the
// merge of the two and the refusals of options given together know of it.
struct OptionSpec {
    OptionSpec(std::string n, ValueKind k, bool key = true, std::string s = "", std::string c = "")
        : name(std::move(n)), kind(k), fileKey(key), shortName(std::move(s)), choice(std::move(c)) {}
    std::string name;       // without the leading "--"
    ValueKind kind;
    bool fileKey;           // may be a key of a package file
    std::string shortName;  // "o" for -o, or empty
    // The options of one choice exclude each other ("give only one of"),
    // and one given on the command line sets the package file's others
    // aside.  Empty: the option belongs to no choice.
    std::string choice;
};

// One option as it was given.
struct Setting {
    ValueKind kind = ValueKind::Text;
    bool flag = false;               // Flag: true
    std::string text;                // Text, Path, Integer, Bits: as the command line would give it
    std::vector<std::string> items;  // Sizes: each size as a text
    std::string file;                // the package file that gave it; empty: the command line
    unsigned line = 0;               // its line in that file
    std::string baseDir;             // the package file's folder (absolute)

    bool FromFile() const { return !file.empty(); }
    // A Path's value: relative to the package file's folder for a setting
    // of a file, as given for one of the command line.
    std::string PathValue() const;
    // "FILE:LINE: " for a setting from a package file, else "".
    std::string Where() const;
};

// Option name (without dashes) -> setting.
using Settings = std::map<std::string, Setting>;

// A package file whose contents are refused (a syntax error, an unknown
// key, a value of the wrong type, a secret): a usage error.
class PackageFileError : public Error {
public:
    using Error::Error;
};

// The option that a key names, or nullptr when no option has that name.
using OptionLookup = std::function<const OptionSpec*(const std::string& name)>;

// Reads a package file: each key an option that `lookup` finds and that
// may be a file key.  Throws Error when it cannot be read and
// PackageFileError, naming the file, the line and the key, for contents
// that are refused.
Settings ReadPackageFile(const std::string& path, const OptionLookup& lookup);

// `text` as a TOML basic string, quotes included.
std::string TomlString(const std::string& text);

}  // namespace tvsfx

#endif
