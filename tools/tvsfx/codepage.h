// Code pages of member names and passwords: the OEM code pages that names
// are stored in (437 and 850), the ANSI code page 1252 that the extractor
// converts them to and that the user types a password in, and UTF-8, the
// build machine's file names and command-line text.
#ifndef TVSFX_CODEPAGE_H
#define TVSFX_CODEPAGE_H

#include <string>
#include <vector>

namespace tvsfx {

enum { DEFAULT_OEM_CODE_PAGE = 437 };

// The OEM code pages that names can be stored in.
const std::vector<int>& OemCodePages();
bool IsOemCodePage(int codePage);

// The Unicode character of byte b (0x00 to 0xFF) in an OEM code page from
// OemCodePages().
char32_t OemChar(int codePage, unsigned char b);

// The code page 1252 byte of a character, or -1 when it has none.
int AnsiByte(char32_t c);

// The character of a code page 1252 byte.  The five bytes that code page
// 1252 leaves undefined (0x81, 0x8D, 0x8F, 0x90 and 0x9D) give the control
// characters of the same value, as Windows converts them.
char32_t AnsiChar(unsigned char b);

// Code page 1252 text as UTF-8.
std::string AnsiToUtf8(const std::string& ansi);

// The characters of UTF-8 text.  Returns false, with *badOffset at the
// first byte that is not part of a valid sequence, for anything else
// (overlong forms and surrogates included).
bool DecodeUtf8(const std::string& text, std::u32string& out, std::size_t* badOffset = nullptr);

// The length of the valid UTF-8 sequence that begins at text[pos], or 0
// when none does.
std::size_t Utf8SequenceAt(const std::string& text, std::size_t pos);

// The character as UTF-8, and "U+XXXX" for messages.
std::string EncodeUtf8(char32_t c);
std::string CharName(char32_t c);

// UTF-8 text in a single-byte code page.  On success returns true and sets
// *out; otherwise returns false and sets *problem to a reason such as
// "holds \"€\" (U+20AC), which code page 437 cannot hold" or "is not valid
// UTF-8 (byte 4)".
bool Utf8ToOem(const std::string& utf8, int codePage, std::string* out, std::string* problem);
bool Utf8ToAnsi(const std::string& utf8, std::string* out, std::string* problem);

// Stored name bytes converted as the extractor converts them: every byte
// to its character in the OEM code page, that character to code page 1252,
// and "?" for one that code page 1252 lacks.
std::string OemToAnsi(const std::string& oem, int codePage);

}  // namespace tvsfx

#endif
