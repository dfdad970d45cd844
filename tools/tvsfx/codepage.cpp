// The code page tables were made once with Python's codecs:
//
//   for b in range(0x80, 0x100):      # kCp437High, kCp850High
//       ord(bytes([b]).decode("cp437"))       # or "cp850"
//   for b in range(0x80, 0xA0):       # kCp1252Low
//       ord(bytes([b]).decode("cp1252"))      # 0 where undefined
//
// The bytes 0x00 to 0x7F are ASCII in every one of them, and code page
// 1252's bytes 0xA0 to 0xFF are the characters U+00A0 to U+00FF.
#include "codepage.h"

#include <cstdio>

namespace tvsfx {

namespace {

// Characters of bytes 0x80 to 0xFF in code page 437, indexed by the byte minus 0x80; OemChar reads
// it directly and ByteOf searches it.
const char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 0x80-0x87
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 0x88-0x8F
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 0x90-0x97
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 0x98-0x9F
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // 0xA0-0xA7
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // 0xA8-0xAF
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // 0xB0-0xB7
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // 0xB8-0xBF
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // 0xC0-0xC7
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // 0xC8-0xCF
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // 0xD0-0xD7
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // 0xD8-0xDF
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // 0xE0-0xE7
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // 0xE8-0xEF
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // 0xF0-0xF7
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // 0xF8-0xFF
};

// Same layout for code page 850; its rows differ from kCp437High in places, so one byte can name
// different characters in the two pages.
const char16_t kCp850High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 0x80-0x87
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 0x88-0x8F
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 0x90-0x97
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192,  // 0x98-0x9F
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // 0xA0-0xA7
    0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // 0xA8-0xAF
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0,  // 0xB0-0xB7
    0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510,  // 0xB8-0xBF
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,  // 0xC0-0xC7
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4,  // 0xC8-0xCF
    0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE,  // 0xD0-0xD7
    0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,  // 0xD8-0xDF
    0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,  // 0xE0-0xE7
    0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4,  // 0xE8-0xEF
    0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,  // 0xF0-0xF7
    0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,  // 0xF8-0xFF
};

// Characters of code page 1252 bytes 0x80 to 0x9F, indexed by the byte minus 0x80; a 0 entry marks
// a byte with no character of its own.
const char16_t kCp1252Low[32] = {
    0x20AC, 0x0000, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 0x80-0x87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x0000, 0x017D, 0x0000,  // 0x88-0x8F
    0x0000, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 0x90-0x97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x0000, 0x017E, 0x0178,  // 0x98-0x9F
};

// Returns nullptr for any number but 437 and 850, and IsOemCodePage is built on that, so a new
// page needs a table here as well as an entry in OemCodePages.
const char16_t* HighTable(int codePage) {
    switch (codePage) {
    case 437: return kCp437High;
    case 850: return kCp850High;
    default: return nullptr;
    }
}

// The byte of character c in a code page whose bytes 0x80 to 0xFF are
// high[0..127], or -1.
int ByteOf(char32_t c, const char16_t* high) {
    if (c < 0x80) return static_cast<int>(c);
    // Linear search over all 128 entries; should a character appear twice, the lower byte wins.
    for (int i = 0; i < 128; ++i)
        if (high[i] == c) return 0x80 + i;
    return -1;
}

// Converts with byteOf, naming the first character it cannot convert.
template <typename ByteOfFn>
bool Convert(const std::string& utf8, const std::string& pageName, ByteOfFn byteOf, std::string* out,
             std::string* problem) {
    // The whole text is decoded before any character is converted, so invalid UTF-8 is reported
    // even when an earlier character would also fail the code page.
    std::u32string chars;
    std::size_t bad = 0;
    if (!DecodeUtf8(utf8, chars, &bad)) {
        *problem = "is not valid UTF-8 (byte " + std::to_string(bad + 1) + ")";
        return false;
    }
    // Built locally so that *out is written only on success and keeps its old value on failure.
    std::string result;
    for (char32_t c : chars) {
        int b = byteOf(c);
        if (b < 0) {
            *problem = "holds \"" + EncodeUtf8(c) + "\" (" + CharName(c) + "), which " + pageName + " cannot hold";
            return false;
        }
        result += static_cast<char>(b);
    }
    *out = result;
    return true;
}

}  // namespace

const std::vector<int>& OemCodePages() {
    static const std::vector<int> pages = {437, 850};
    return pages;
}

bool IsOemCodePage(int codePage) { return HighTable(codePage) != nullptr; }

char32_t OemChar(int codePage, unsigned char b) {
    // b - 0x80 gives the table index 0 to 127; byte 0x80 reads entry 0 and byte 0xFF entry 127.
    return b < 0x80 ? b : HighTable(codePage)[b - 0x80];
}

int AnsiByte(char32_t c) {
    // ASCII and U+00A0 to U+00FF have bytes of the same value, so only other characters need the
    // table search; U+00E9 returns 0xE9 at once.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<int>(c);
    for (int i = 0; i < 32; ++i)
        if (kCp1252Low[i] != 0 && kCp1252Low[i] == c) return 0x80 + i;
    return -1;
}

char32_t AnsiChar(unsigned char b) {
    if (b < 0x80 || b >= 0xA0) return b;
    return kCp1252Low[b - 0x80] != 0 ? kCp1252Low[b - 0x80] : b;
}

std::string AnsiToUtf8(const std::string& ansi) {
    std::string utf8;
    // Each byte becomes exactly one character, so this cannot fail; every table character is below
    // U+10000, so a byte grows to at most three UTF-8 bytes.
    for (char c : ansi) utf8 += EncodeUtf8(AnsiChar(static_cast<unsigned char>(c)));
    return utf8;
}

bool DecodeUtf8(const std::string& text, std::u32string& out, std::size_t* badOffset) {
    out.clear();
    std::size_t i = 0;
    while (i < text.size()) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        // The lead byte fixes the length: 0xxxxxxx gives 1, 110xxxxx 2, 1110xxxx 3, 11110xxx 4;
        // continuation bytes and 0xF8 to 0xFF give 0, which fails below.
        std::size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
        // The lead byte's payload bits start the code point, and each continuation byte then
        // shifts in six more.
        char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        // The length is checked first so the continuation loop never reads past the end of text.
        bool ok = len != 0 && i + len <= text.size();
        for (std::size_t k = 1; ok && k < len; ++k) {
            unsigned char cont = static_cast<unsigned char>(text[i + k]);
            ok = (cont & 0xC0) == 0x80;
            c = (c << 6) | (cont & 0x3F);
        }
        // Smallest code point each length may encode, indexed by len and read only when ok;
        // anything smaller is an overlong form, e.g. C0 80 decodes to 0, below 0x80, and is
        // rejected.
        static const char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
        // The upper bound also rejects lead bytes 0xF5 to 0xF7, whose values start above 0x10FFFF,
        // and F4 90 and up.
        if (ok) ok = c >= kMin[len] && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
        if (!ok) {
            // The offset is where the failing sequence starts, not the byte inside it that broke
            // it.
            if (badOffset) *badOffset = i;
            return false;
        }
        out += c;
        i += len;
    }
    return true;
}

std::size_t Utf8SequenceAt(const std::string& text, std::size_t pos) {
    unsigned char b = static_cast<unsigned char>(text[pos]);
    std::size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    std::u32string one;
    // pos must be below text.size(); decoding the one sequence applies DecodeUtf8's overlong,
    // range and surrogate rules, and size() - pos >= len avoids the overflow that pos + len could
    // reach.
    return len != 0 && text.size() - pos >= len && DecodeUtf8(text.substr(pos, len), one) ? len : 0;
}

std::string EncodeUtf8(char32_t c) {
    std::string s;
    // Picks the form by the size of c without any range check; for U+00E9, 0xE9 >> 6 is 3 and 0xE9
    // & 0x3F is 0x29, giving 0xC3 0xA9.
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        s += static_cast<char>(0xC0 | (c >> 6));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += static_cast<char>(0xE0 | (c >> 12));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (c >> 18));
        s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
    return s;
}

std::string CharName(char32_t c) {
    char buf[16];
    // %04X pads to at least four hex digits, so 0x41 prints as U+0041 and U+1F600 keeps all five;
    // 16 bytes hold the longest 32-bit value with prefix and NUL.
    std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c));
    return buf;
}

bool Utf8ToOem(const std::string& utf8, int codePage, std::string* out, std::string* problem) {
    // The lambda carries the chosen table into Convert, which only sees a character-to-byte
    // function.
    const char16_t* high = HighTable(codePage);
    return Convert(utf8, "code page " + std::to_string(codePage), [high](char32_t c) { return ByteOf(c, high); },
                   out, problem);
}

bool Utf8ToAnsi(const std::string& utf8, std::string* out, std::string* problem) {
    return Convert(utf8, "code page 1252", AnsiByte, out, problem);
}

std::string OemToAnsi(const std::string& oem, int codePage) {
    std::string ansi = oem;
    // ASCII bytes stay; a high byte whose OEM character lies in U+00A0 to U+00FF becomes that
    // value, one with no 1252 byte becomes '?', and the length never changes.
    for (char& ch : ansi) {
        unsigned char b = static_cast<unsigned char>(ch);
        if (b < 0x80) continue;
        int a = AnsiByte(OemChar(codePage, b));
        ch = static_cast<char>(a < 0 ? '?' : a);
    }
    return ansi;
}

}  // namespace tvsfx
