// Member names as the extractor sees them: the stored bytes, either UTF-8
// (general purpose flag bit 11 set in the local header) or in the OEM code
// page, which the extractor converts to the ANSI code page and from there
// to UTF-8; then checked with the stub's own rules
// (stub/archive/namerules.cpp, linked here unchanged).
#ifndef TVSFX_MEMBERNAME_H
#define TVSFX_MEMBERNAME_H

#include <string>

namespace tvsfx {

// The name in UTF-8 as the extractor makes it of the stored bytes: the
// bytes as they are with flag bit 11, else each byte's character in the
// OEM code page `codePage`, taken to code page 1252 ("?" for a character
// that 1252 lacks) and from there to UTF-8.
std::string ExtractorName(const std::string& stored, int codePage, bool utf8Flag);

// The longest name the extractor takes, in bytes: as stored, and in UTF-8.
std::size_t MemberNameMax();

// Why the extractor refuses a member of this stored name ("is empty",
// "holds a NUL byte", ...), or "" when it takes it.  The checks are made in
// the extractor's order: length, empty name and NUL byte on the stored
// bytes, then the length of the name in UTF-8 (ExtractorName) and the name
// rules on it.  Folder entries (a name that ends in a separator) are
// checked like files.
std::string MemberNameProblem(const std::string& stored, int codePage = 437, bool utf8Flag = false);

// "member \"NAME\" REASON" when the extractor refuses the stored name,
// else "".
std::string MemberNameRefusal(const std::string& stored, int codePage = 437, bool utf8Flag = false);

// Whether the stored bytes are valid UTF-8 that holds a character beyond
// ASCII: how the zip tools of Unix systems store names, most of them
// without setting flag bit 11.
bool Utf8BeyondAscii(const std::string& stored);

// A UTF-8 name with the letters whose case Windows ignores in file names
// made upper case (the simple upper case of each character of the Basic
// Multilingual Plane), so that two names Windows takes for the same file
// give the same text.
std::string UpperName(const std::string& utf8);

// The name in quotes for a message: a backslash as \\, every control
// character and every byte outside printable ASCII as \xNN, and only the
// first 60 bytes of a longer name (followed by "...").  With `utf8` the
// characters of valid UTF-8 sequences are shown as they are.
std::string QuoteName(const std::string& name, bool utf8 = false);

}  // namespace tvsfx

#endif
