// Mistakes in what a package is built of, caught while it is built.  The
// refusals stop the build; the warnings go into BuildResult::warnings.
#include "buildchecks.h"

#include "codepage.h"
#include "header.h"
#include "membername.h"
#include "peimage.h"
#include "sfxformat.h"

#include "../../stub/core.h"

#include <algorithm>
#include <cstring>

namespace tvsfx {

namespace {

std::string Num(std::uint64_t v) { return std::to_string(v); }

// Programs of Windows itself that a setup command may start without the
// archive holding them (the stub leaves their search to the system).
const char* const kSystemPrograms[] = {
    "CERTUTIL", "CMD",  "CSCRIPT", "DISM",     "EXPAND",  "EXPLORER", "ICACLS", "MSHTA", "MSIEXEC",
    "NET",      "NETSH", "NOTEPAD", "PNPUTIL", "POWERSHELL", "REG",  "REGEDIT", "REGSVR32", "ROBOCOPY",
    "RUNDLL32", "SC",   "SCHTASKS", "TASKKILL", "WSCRIPT", "WUSA",  "XCOPY"};

// Expects an upper-case name and strips one trailing ".EXE" before comparing it with the list, so
// "CMD" and "CMD.EXE" both match, while "CMD.COM" or "TOOLS/CMD.EXE" do not.
bool SystemProgram(const std::string& upperName) {
    std::string base = upperName;
    if (base.size() > 4 && base.compare(base.size() - 4, 4, ".EXE") == 0) base.resize(base.size() - 4);
    return std::any_of(std::begin(kSystemPrograms), std::end(kSystemPrograms),
                       [&](const char* p) { return base == p; });
}

// A member path as a file call sees it below the extraction folder: "/"
// for every separator, without one leading separator, upper case.
std::string PathKey(std::string path) {
    // Both sides of a comparison go through this key, so "\\Bin\\Setup.exe" and "bin/SETUP.EXE"
    // compare equal.
    std::replace(path.begin(), path.end(), '\\', '/');
    if (!path.empty() && path[0] == '/') path.erase(0, 1);
    return UpperName(path);
}

// The member a program name leads to, as the stub starts it in the
// extraction folder: a bare name there, or a relative path below it; in
// either, ".exe" added to a file name without extension, as the process
// start adds it.  Empty for a name that lies outside the folder (a drive,
// the drive's root, an environment variable), whose file cannot be
// checked here.  *exeAdded says whether ".exe" was added.
std::string ProgramMember(const std::string& program, bool* exeAdded) {
    // Names starting with '%', '\\' or '/', or holding a ':' anywhere, are not looked for in the
    // archive.
    if (program.empty() || program[0] == '%' || program[0] == '\\' || program[0] == '/' ||
        program.find(':') != std::string::npos)
        return "";
    std::string path;
    std::size_t start = 0;
    // "<=" lets the part after the last separator, or the whole name when there is none, be taken
    // too; empty parts and "." are dropped, so ".\\bin\\\\setup" gives "bin/setup". ".." is kept
    // as a part.
    while (start <= program.size()) {
        std::size_t end = program.find_first_of("\\/", start);
        if (end == std::string::npos) end = program.size();
        std::string part = program.substr(start, end - start);
        if (!part.empty() && part != ".") path += (path.empty() ? "" : "/") + part;
        start = end + 1;
    }
    std::size_t slash = path.rfind('/');
    *exeAdded = path.find('.', slash == std::string::npos ? 0 : slash + 1) == std::string::npos;
    if (*exeAdded) path += ".exe";
    return path;
}

void CheckCommand(const ZipArchive& zip, const std::string& command, const std::string& which,
                  const std::string& option, int codePage, std::vector<std::string>& out) {
    const std::string shown = "the " + which + " \"" + AnsiToUtf8(command) + "\"";
    const std::string program = AnsiToUtf8(CommandProgram(command));
    if (program.empty()) {
        out.push_back(shown + " names no program; correct " + option);
        return;
    }
    bool exeAdded = false;
    const std::string member = ProgramMember(program, &exeAdded);
    // Programs outside the extraction folder give no warning, since no member can be checked for
    // them.
    if (member.empty()) return;
    const bool bare = program.find_first_of("\\/") == std::string::npos;
    const std::string key = PathKey(member);
    // Folder members are skipped, and each member name goes through ExtractorName, so the compared
    // name is the one used on extraction in the package's code page.
    for (const ZipMember& m : zip.members)
        if (!m.IsFolder() && PathKey(ExtractorName(m.name, codePage, m.Utf8Name())) == key) return;
    // A program of Windows is excused only when named bare; the archive is searched first, so a
    // member of that name also passes.
    if (bare && SystemProgram(key)) return;
    out.push_back(shown + " starts \"" + program + "\", which is not in the archive (no member \"" + member +
                  "\"" + (exeAdded ? ", the name with \".exe\" added as the process start adds it" : "") +
                  "): the user's machine would start a program of that name " +
                  (bare ? "beside the package or on the system's search path" : "from outside the package") +
                  ", or fail; add it to the archive or correct " + option);
}

}  // namespace

// Twenty letters stand for the user name; with its separator this path counts 59 UTF-16 units in
// CollectPathLengthWarnings.
const char kTypicalExtractFolder[] = "C:\\Users\\ABCDEFGHIJKLMNOPQRST\\AppData\\Local\\Temp\\TVSE1.tmp";

void RefusePackageAsStub(const Bytes& stub) {
    auto refuse = [](const std::string& why) {
        throw Error("the file given as the stub is a package, not a stub (" + why +
                    "): give the stub (tvsestub.exe)");
    };
    std::vector<std::size_t> sigs = FindSignatures(stub.data(), stub.size());
    // Only one signature with a whole header after it is looked at; with none, more than one, or a
    // truncated header, the test is skipped and the ZIP and PE tests below still run.
    if (sigs.size() == 1 && stub.size() - sigs[0] >= HDR_SIZE) {
        // A bare stub's header holds no offsets yet; a builder fills in
        // offsets that lie behind the header and within the file.
        const std::size_t headerEnd = sigs[0] + HDR_SIZE;
        const StubHeader h = ReadHeader(stub, sigs[0]);
        // Each offset must fall after the header and inside the file, with the configuration, when
        // present, before the archive, and the complete mark must be 0 or 1; a bare stub's zero
        // archive offset fails the first condition.
        if (h.archiveOffset >= headerEnd && h.archiveOffset <= stub.size() && h.completeMark <= 1 &&
            (h.configOffset == 0 || (h.configOffset >= headerEnd && h.configOffset <= h.archiveOffset)))
            refuse("its stub header is filled in: the archive at offset " + Num(h.archiveOffset));
    }
    // A ZIP end record ending exactly at the end of the file means an archive has been appended.
    if (std::optional<std::size_t> end = EndRecordEndingAt(stub, 0, stub.size()))
        refuse("a ZIP end record at offset " + Num(*end) + " ends it");
    PeLayout pe;
    try {
        pe = ReadPeLayout(stub, "the stub");
    } catch (const Error&) {
        return;  // no PE image (a test's stub): nothing more to measure
    }
    // The image ends where the furthest section with raw data ends; sections with no raw data are
    // ignored.
    std::size_t imageEnd = 0;
    for (const PeLayout::Section& s : pe.sections)
        if (s.rawSize) imageEnd = std::max<std::size_t>(imageEnd, std::size_t(s.rawPos) + s.rawSize);
    // A COFF symbol table (an unstripped build) lies behind the sections.
    const std::uint32_t symbols = Get32(stub, pe.peHeader + 12);
    // A symbol table at or past the sections makes the whole file count as image, so an unstripped
    // stub is never mistaken for one with data appended.
    if (symbols != 0 && symbols >= imageEnd) imageEnd = stub.size();
    if (stub.size() <= imageEnd) return;
    // Bytes after the sections of a signed stub are taken for its signature, which gets its own
    // message rather than the package refusal.
    if (pe.Directory(stub, DIR_SECURITY).first != 0)
        throw Error("the stub is signed: give the unsigned stub (tvsestub.exe); the package is signed when it is "
                    "built (--sign-cert, --sign-key)");
    refuse(Num(stub.size() - imageEnd) + " bytes follow its last section");
}

void RefuseUnusableArchive(const ByteSource& data, const ZipArchive& zip) {
    if (zip.members.empty())
        throw Error("the archive holds no members: the package would install nothing; give an archive of the "
                    "files to install");
    std::vector<std::string> links;
    for (const ZipMember& m : zip.members) {
        if (!m.IsSymlink()) continue;
        std::string text = "member " + QuoteName(m.name, m.Utf8Name()) + " is a symbolic link";
        // The member's data begins right after its local header.
        const std::size_t at = m.localPos + m.localLen;
        // The target is shown only for a stored, unencrypted link of at most 256 bytes that lies
        // wholly inside the data; otherwise only the member is named.
        if (m.method == 0 && !m.Encrypted() && m.compressedSize <= 256 && at + m.compressedSize <= data.Size()) {
            const Bytes target = data.Read(at, static_cast<std::size_t>(m.compressedSize));
            text += " to " + QuoteName(std::string(target.begin(), target.end()), true);
        }
        links.push_back(text);
    }
    if (links.empty()) return;
    const std::string tools = " (bsdtar -L, p7zip's 7z a -l and zip without -y store what a link leads to)";
    if (links.size() == 1)
        throw Error(links[0] + ": Windows would receive it as a small text file holding the link's target; archive "
                    "the file or folder it leads to instead" + tools);
    std::string text = "the archive holds " + Num(links.size()) +
                       " symbolic links, which Windows would receive as small text files holding their targets; "
                       "archive the files or folders they lead to instead" + tools + ":";
    for (const std::string& l : links) text += "\n  " + l;
    throw Error(text);
}

// Returns the first word of the command. A quoted first word gives the text up to the closing
// quote, or to the end when none follows: "  \"C:\\Program Files\\a.exe\" /q" gives "C:\\Program
// Files\\a.exe". A blank command, or a lone quote, gives "".
std::string CommandProgram(const std::string& command) {
    std::size_t p = command.find_first_not_of(" \t");
    if (p == std::string::npos) return "";
    if (command[p] == '"') {
        std::size_t close = command.find('"', p + 1);
        return command.substr(p + 1, close == std::string::npos ? std::string::npos : close - p - 1);
    }
    std::size_t end = command.find_first_of(" \t", p);
    return command.substr(p, end == std::string::npos ? std::string::npos : end - p);
}

void CollectCommandWarnings(const ZipArchive& zip, const ConfigTexts& texts, int codePage,
                            std::vector<std::string>& out) {
    // CFG_STRING3 holds the silent setup command.
    const std::string& command = texts[CFG_COMMAND];
    const std::string& silent = texts[CFG_STRING3];
    // An empty setup command warns and checks nothing; the silent command is checked on its own
    // either way.
    if (command.empty())
        out.push_back(std::string("the package has no setup command: the user's machine extracts the files and "
                                  "says \"Error, no command has been defined.\"") +
                      (silent.empty() ? "" : " (the silent command runs only under /SILENT and /PASSIVE)") +
                      "; give --command");
    else
        CheckCommand(zip, command, "setup command", "--command", codePage, out);
    if (!silent.empty()) CheckCommand(zip, silent, "silent setup command", "--silent-command", codePage, out);
}

void CollectPathLengthWarnings(const ZipArchive& zip, int codePage, std::vector<std::string>& out) {
    // Counts the typical folder and one separator; a member name may take the rest of
    // TARGET_PATH_LIMIT, the limit itself included.
    const std::size_t folder = Utf16Length(kTypicalExtractFolder) + 1;  // and the separator
    const std::size_t room = TARGET_PATH_LIMIT - folder;
    const ZipMember* longest = nullptr;
    std::size_t longestUnits = 0, tooLong = 0;
    for (const ZipMember& m : zip.members) {
        std::string name = ExtractorName(m.name, codePage, m.Utf8Name());
        // One leading separator is dropped, since the folder's own separator is already counted.
        if (!name.empty() && IsSeparator(name[0])) name.erase(0, 1);
        const std::size_t units = Utf16Length(name.c_str());
        // Only the longest member is named; later members of equal length do not replace it, and
        // the others too long are only counted.
        if (units <= room) continue;
        ++tooLong;
        if (units > longestUnits) {
            longest = &m;
            longestUnits = units;
        }
    }
    if (!longest) return;
    out.push_back("member " + QuoteName(longest->name, longest->Utf8Name()) + " is " + Num(longestUnits) +
                  " UTF-16 units long: under a typical user's temporary folder (C:\\Users\\, a user name of 20 "
                  "characters, \\AppData\\Local\\Temp\\TVSE1.tmp\\: " + Num(folder) + " units) its path would take " +
                  Num(folder + longestUnits) + ", and the stub refuses paths longer than " + Num(TARGET_PATH_LIMIT) +
                  ", so the installation would stop there; shorten it to " + Num(room) + " units" +
                  (tooLong > 1 ? " (" + Num(tooLong - 1) + " more members are too long)" : ""));
}

void RefuseWarnings(const std::vector<std::string>& warnings) {
    if (warnings.empty()) return;
    // A single warning is quoted inline; several are counted and listed one per line.
    if (warnings.size() == 1) throw Error("the build is strict and has a warning: " + warnings[0]);
    std::string text = "the build is strict and has " + Num(warnings.size()) + " warnings:";
    for (const std::string& w : warnings) text += "\n  " + w;
    throw Error(text);
}

}  // namespace tvsfx
