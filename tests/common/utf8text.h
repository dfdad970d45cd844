/*
 * utf8text.h: one character as UTF-8, for the test programs that write
 * wide texts (a host's wchar_t, or UTF-16 units joined into characters)
 * as the UTF-8 that the tests compare.
 */
#ifndef TVSE_TEST_UTF8TEXT_H
#define TVSE_TEST_UTF8TEXT_H

#include <cstdint>
#include <string>

namespace utf8text {

inline void Append(std::string &out, uint32_t c)
{
    if (c < 0x80) {
        out += (char)c;
    } else if (c < 0x800) {
        out += (char)(0xC0 | c >> 6);
        out += (char)(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += (char)(0xE0 | c >> 12);
        out += (char)(0x80 | (c >> 6 & 0x3F));
        out += (char)(0x80 | (c & 0x3F));
    } else {
        out += (char)(0xF0 | c >> 18);
        out += (char)(0x80 | (c >> 12 & 0x3F));
        out += (char)(0x80 | (c >> 6 & 0x3F));
        out += (char)(0x80 | (c & 0x3F));
    }
}

/* A NUL-terminated text of whole characters (a host's wchar_t). */
template <typename Char> std::string Of(const Char *text)
{
    std::string out;
    for (; *text != 0; text++)
        Append(out, (uint32_t)*text);
    return out;
}

}  // namespace utf8text

#endif
