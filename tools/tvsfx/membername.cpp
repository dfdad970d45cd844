#include "membername.h"

#include "codepage.h"

#include "../../stub/core.h"

#include <algorithm>
#include <cstdio>

namespace tvsfx {

namespace {

bool DotsAndBlanksOnly(const std::string& component) {
    return component.find_first_not_of(". ") == std::string::npos;
}

// The reason behind a refusal of MemberNameUnsafe, for the message.  The
// rules themselves decide; this only names the part of the name that
// fails them.
std::string UnsafeReason(const std::string& stored, const std::string& ansi) {
    for (std::size_t i = 0; i < ansi.size(); ++i) {
        if (!ForbiddenNameChar(ansi[i])) continue;
        std::string what = "holds a character that Windows does not allow in file names (" +
                           QuoteName(ansi.substr(i, 1)) + ")";
        if (ansi[i] != stored[i])
            what = "holds the byte " + QuoteName(stored.substr(i, 1)) +
                   ", which the ANSI code page has no character for (it becomes \"?\", a character that Windows "
                   "does not allow in file names)";
        return what;
    }
    if (ansi.size() >= 2 && IsSeparator(ansi[0]) && IsSeparator(ansi[1]))
        return "begins with two separators (a network or device path)";
    // Each component alone; one that a separator follows is checked as a
    // folder, the last one as the file name.
    std::size_t start = 0;
    while (start < ansi.size()) {
        std::size_t end = start;
        while (end < ansi.size() && !IsSeparator(ansi[end])) ++end;
        std::string component = ansi.substr(start, end - start);
        std::string alone = end < ansi.size() ? component + "/" : component;
        if (!component.empty() && MemberNameUnsafe(alone.c_str())) {
            if (!DotsAndBlanksOnly(component))
                return "names a device (" + QuoteName(stored.substr(start, end - start)) + ")";
            if (std::count(component.begin(), component.end(), '.') >= 2)
                return "holds the component \"" + component + "\", which leads out of the extraction folder";
            return "ends in \"" + component + "\", which names the folder it stands in, not a file";
        }
        start = end + 1;
    }
    return "holds a character that Windows does not allow in file names or names a device";
}

}  // namespace

std::string OemToAnsi(const std::string& oem) {
    std::string ansi = oem;
    for (char& c : ansi) {
        unsigned char b = static_cast<unsigned char>(c);
        if (b >= 0x80) c = static_cast<char>(kOemToAnsiHigh[b - 0x80]);
    }
    return ansi;
}

std::string MemberNameProblem(const std::string& stored, int codePage) {
    if (stored.size() >= NAME_SIZE)
        return "has " + std::to_string(stored.size()) + " bytes; the extractor takes at most " +
               std::to_string(NAME_SIZE - 1);
    if (stored.empty()) return "is empty";
    if (stored.find('\0') != std::string::npos) return "holds a NUL byte";
    std::string ansi = OemToAnsi(stored, codePage);
    if (!MemberNameUnsafe(ansi.c_str())) return "";
    return UnsafeReason(stored, ansi);
}

std::string MemberNameRefusal(const std::string& stored, int codePage) {
    std::string problem = MemberNameProblem(stored, codePage);
    return problem.empty() ? problem : "member " + QuoteName(stored) + " " + problem;
}

std::string QuoteName(const std::string& name) {
    enum { SHOWN = 60 };
    std::string out = "\"";
    for (unsigned char c : name.substr(0, SHOWN)) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c < 0x20 || c >= 0x7F || c == '"') {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + (name.size() > SHOWN ? "\"..." : "\"");
}

}  // namespace tvsfx
