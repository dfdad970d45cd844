/*
 * Builds the UTF-8 name that the extractor makes from a member's stored name bytes and judges it
 * with the extractor's own rule, MemberNameUnsafe. MemberNameProblem checks, in the extractor's
 * order, the stored length, an empty name and NUL bytes, then the converted length, and finally
 * the rule. Only when the rule refuses does UnsafeReason walk the name again to say which
 * character or component fails. The other functions upper-case names so that names Windows takes
 * for one file compare equal, and quote names for the messages built here.
 */
#include "membername.h"

#include "codepage.h"

#include "../../stub/core.h"

#include <algorithm>
#include <cstdio>
#include <cwctype>

#include <locale.h>

namespace tvsfx {

namespace {

std::string Num(std::size_t v) { return std::to_string(v); }

// True for ".", "..", ". ." and also for an empty string.
bool DotsAndBlanksOnly(const std::string& component) {
    return component.find_first_not_of(". ") == std::string::npos;
}

// The reason behind a refusal of MemberNameUnsafe, for the message.  The
// rules themselves decide; this only names the part of the name that
// fails them.  Every check is made on `aligned`, the name with each byte
// at its stored place: the stored bytes of a UTF-8 name, the ANSI bytes of
// an OEM one (whose UTF-8 form has the same ASCII characters).
std::string UnsafeReason(const std::string& stored, int codePage, bool utf8Flag) {
    std::u32string chars;
    std::size_t bad = 0;
    // The byte position is reported 1-based: bad = 0 is shown as "byte 1".
    if (utf8Flag && !DecodeUtf8(stored, chars, &bad))
        return "is not valid UTF-8 (byte " + Num(bad + 1) + "), although flag bit 11 marks it as UTF-8";
    const std::string aligned = utf8Flag ? stored : OemToAnsi(stored, codePage);
    for (std::size_t i = 0; i < aligned.size(); ++i) {
        if (!ForbiddenNameChar(aligned[i])) continue;
        // Where the forbidden character differs from the stored byte, the conversion made it, i.e.
        // the "?" of a character 1252 lacks, so the message names the OEM character instead.
        if (aligned[i] != stored[i]) {
            unsigned char b = static_cast<unsigned char>(stored[i]);
            return "holds the byte " + QuoteName(stored.substr(i, 1)) + ", which the ANSI code page has no character for (\"" +
                   EncodeUtf8(OemChar(codePage, b)) + "\" in code page " + Num(codePage) +
                   "): a name without the UTF-8 flag (bit 11) is converted from the OEM code page to the ANSI code "
                   "page 1252, where it becomes \"?\", a character that Windows does not allow in file names; store "
                   "the name in UTF-8 with flag bit 11 instead";
        }
        return "holds a character that Windows does not allow in file names (" + QuoteName(aligned.substr(i, 1)) + ")";
    }
    if (aligned.size() >= 2 && IsSeparator(aligned[0]) && IsSeparator(aligned[1]))
        return "begins with two separators (a network or device path)";
    // Each component alone; one that a separator follows is checked as a
    // folder, the last one as the file name.
    std::size_t start = 0;
    while (start < aligned.size()) {
        std::size_t end = start;
        while (end < aligned.size() && !IsSeparator(aligned[end])) ++end;
        std::string component = aligned.substr(start, end - start);
        // A component of a name without flag bit 11 is ANSI here and is turned into UTF-8 before
        // the rule sees it.
        std::string alone = (utf8Flag ? component : AnsiToUtf8(component)) + (end < aligned.size() ? "/" : "");
        // Empty components, as between two inner separators, are skipped.
        if (!component.empty() && MemberNameUnsafe(alone.c_str())) {
            // A refused component that holds anything besides dots and blanks is reported as a
            // device name.
            if (!DotsAndBlanksOnly(component))
                return "names a device (" + QuoteName(stored.substr(start, end - start), utf8Flag) + ")";
            // Two or more dots, as in ".." or ". ..", lead upward; a single dot or blanks only
            // name the folder itself.
            if (std::count(component.begin(), component.end(), '.') >= 2)
                return "holds the component \"" + component + "\", which leads out of the extraction folder";
            return "ends in \"" + component + "\", which names the folder it stands in, not a file";
        }
        // end + 1 steps over the separator; after the last component start passes the end and the
        // loop stops.
        start = end + 1;
    }
    // Reached when no single character or component explains the refusal.
    return "holds a character that Windows does not allow in file names or names a device";
}

}  // namespace

std::string ExtractorName(const std::string& stored, int codePage, bool utf8Flag) {
    return utf8Flag ? stored : AnsiToUtf8(OemToAnsi(stored, codePage));
}

// NAME_SIZE leaves room for a terminating byte, so the longest name is one byte shorter.
std::size_t MemberNameMax() { return NAME_SIZE - 1; }

std::string MemberNameProblem(const std::string& stored, int codePage, bool utf8Flag) {
    const std::string most = "; the extractor takes at most " + Num(MemberNameMax());
    // A stored name of exactly NAME_SIZE bytes is already too long.
    if (stored.size() >= NAME_SIZE) return "has " + Num(stored.size()) + " bytes" + most;
    if (stored.empty()) return "is empty";
    if (stored.find('\0') != std::string::npos) return "holds a NUL byte";
    const std::string name = ExtractorName(stored, codePage, utf8Flag);
    // Conversion can lengthen the name, as each 1252 character above 0x7F takes two or three UTF-8
    // bytes, so a name that fits as stored may not fit converted.
    if (name.size() >= NAME_SIZE)
        return "has " + Num(stored.size()) + " bytes in code page " + Num(codePage) + ", which the extractor converts to " +
               Num(name.size()) + " bytes of UTF-8" + most;
    if (!MemberNameUnsafe(name.c_str())) return "";
    return UnsafeReason(stored, codePage, utf8Flag);
}

std::string MemberNameRefusal(const std::string& stored, int codePage, bool utf8Flag) {
    std::string problem = MemberNameProblem(stored, codePage, utf8Flag);
    return problem.empty() ? problem : "member " + QuoteName(stored, utf8Flag) + " " + problem;
}

bool Utf8BeyondAscii(const std::string& stored) {
    std::u32string chars;
    // False for invalid UTF-8 and for pure ASCII alike.
    return DecodeUtf8(stored, chars) &&
           std::any_of(chars.begin(), chars.end(), [](char32_t c) { return c >= 0x80; });
}

std::string UpperName(const std::string& utf8) {
    // The case mapping of the C.UTF-8 locale is Unicode's; the locale is
    // made once and kept.
    static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    std::u32string chars;
    // A name that is not valid UTF-8 comes back unchanged.
    if (!DecodeUtf8(utf8, chars)) return utf8;
    std::string upper;
    for (char32_t c : chars) {
        // Characters beyond the Basic Multilingual Plane are left as they are.
        if (c < 0x10000) {
            // If newlocale failed, only the ASCII letters a to z are raised.
            if (unicode) c = static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), unicode));
            else if (c >= 'a' && c <= 'z') c -= 0x20;
        }
        upper += EncodeUtf8(c);
    }
    return upper;
}

std::string QuoteName(const std::string& name, bool utf8) {
    // The limit counts input bytes; a UTF-8 sequence that starts before it is copied whole.
    enum { SHOWN = 60 };
    std::string out = "\"";
    std::size_t i = 0;
    while (i < name.size() && i < SHOWN) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        std::size_t len = utf8 && c >= 0x80 ? Utf8SequenceAt(name, i) : 0;
        if (len > 0) {
            out += name.substr(i, len);
            i += len;
            continue;
        }
        if (c == '\\') {
            out += "\\\\";
        } else if (c < 0x20 || c >= 0x7F || c == '"') {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
        ++i;
    }
    // The "..." is placed after the closing quote when bytes were left out.
    return out + (i < name.size() ? "\"..." : "\"");
}

}  // namespace tvsfx
