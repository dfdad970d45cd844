// Member names as the extractor sees them: the stored bytes, in the OEM
// code page, converted to the ANSI code page and checked with the stub's
// own rules (stub/archive/namerules.cpp, linked here unchanged).
#ifndef TVSFX_MEMBERNAME_H
#define TVSFX_MEMBERNAME_H

#include <string>

namespace tvsfx {

// Code page 1252 bytes of the code page 437 bytes 0x80 to 0xFF.
extern const unsigned char kOemToAnsiHigh[128];

// The name converted byte for byte as a default Windows machine converts
// it (code page 437 to code page 1252).
std::string OemToAnsi(const std::string& oem);

// Why the extractor refuses a member of this stored name ("is empty",
// "holds a NUL byte", ...), or "" when it takes it.  The checks are made in
// the extractor's order: length, empty name and NUL byte on the stored
// bytes, then the name rules on the name converted from the OEM code page
// `codePage` (437 or 850) to code page 1252.  Folder entries (a name that
// ends in a separator) are checked like files.
std::string MemberNameProblem(const std::string& stored, int codePage = 437);

// "member \"NAME\" REASON" when the extractor refuses the stored name,
// else "".
std::string MemberNameRefusal(const std::string& stored, int codePage = 437);

// The name in quotes for a message: a backslash as \\, every byte outside
// printable ASCII as \xNN, and only the first 60 bytes of a longer name
// (followed by "...").
std::string QuoteName(const std::string& name);

}  // namespace tvsfx

#endif
