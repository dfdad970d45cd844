// Unattended installations and exit codes under Wine, as deployment tools
// use packages: the exit code of every outcome (read by the player), SILENT
// runs in which no window appears, PASSIVE runs that show the dialog but
// wait for nothing, the log that keeps what a box would have shown, the
// silent command, and the arguments passed on to the setup program.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "bedtext.h"
#include "package.h"
#include "place.h"
#include "sfxformat.h"
#include "zipformat.h"

namespace fs = std::filesystem;
using pkg::Bytes;
using pkg::NewPlace;
using pkg::Payload;
using pkg::Place;
using winebed::Answer;
using winebed::Leave;
using winebed::Press;

namespace {

// Passed as --description by Package and PasswordPackage; the cancelled-password answers wait on
// When(101, Description), so they depend on this exact text.
const char *const Description = "Installs the Tarvex test files.";
// Title of the main dialog and of the boxes it owns; it ends in pkg.exe because Package and
// PasswordPackage always write the package under that name.
const std::string MainTitle = "Tarvex Self-Extractor - pkg.exe";

// The log's lines without their date and time, which must be there.
std::vector<std::string> Log(const Place &p, const std::string &name = "pkg.log")
{
    std::vector<std::string> lines;
    // The log lies in the place's TMP folder and is named after the package, pkg.log for every
    // package built here.
    std::istringstream in(pkg::ReadText(p.tmp + "/" + name));
    // "YYYY-MM-DD hh:mm:ss text\r"
    const std::string shape = "dddd-dd-dd dd:dd:dd ";
    // getline splits on '\n' only, so a CRLF line keeps its '\r'; the test below requires that
    // '\r' and strips it.
    for (std::string line; std::getline(in, line);) {
        // A line must be longer than the 20-character stamp; a bare stamp with nothing after it
        // counts as unstamped.
        bool stamped = line.size() > shape.size() && line.back() == '\r';
        // Each 'd' position must be a digit and every other position must hold the same dash,
        // colon or space. "Finished: exit code 0" after a stamp and before '\r' yields substr(20,
        // size - 21).
        for (size_t i = 0; stamped && i < shape.size(); ++i)
            stamped = shape[i] == 'd' ? std::isdigit((unsigned char)line[i]) != 0 : line[i] == shape[i];
        // Unstamped lines are kept with a marker rather than dropped, so a comparison with the
        // expected lines fails and shows them.
        if (stamped)
            lines.push_back(line.substr(shape.size(), line.size() - shape.size() - 1));
        else
            lines.push_back("(no date and time) " + line);
    }
    return lines;
}

// A package whose stub image is damaged: a byte of its DOS header.
std::string CorruptHeader(const std::string &package)
{
    // Flips bit 0x20 of the byte at offset 0x50 in the stub; applying the XOR twice would restore
    // the file.
    Bytes b = pkg::Read(package);
    b[0x50] ^= 0x20;
    pkg::Write(package, b);
    // Returns the same path so it can wrap a Package(...) call inside a case's lambda.
    return package;
}

// options is taken by value so the description can be prepended without touching the caller's
// list; an empty archive means the place's default Payload.
std::string Package(const Place &p, std::vector<std::string> options, const std::string &archive = "")
{
    // The description goes first, so a case's own options follow it on the command line.
    options.insert(options.begin(), {"--description", Description});
    return pkg::Build(p.root + "/pkg.exe", archive.empty() ? Payload(p) : archive, options);
}

// A package whose members are encrypted with "secret".
std::string PasswordPackage(const Place &p, std::vector<std::string> options)
{
    // The folder holds only the recorder, copied as setup.exe, so the encrypted package has that
    // single member.
    fs::create_directories(p.root + "/tree");
    // overwrite_existing keeps a second build in the same place from throwing on the existing
    // copy.
    fs::copy_file(pkg::Recorder(), p.root + "/tree/setup.exe", fs::copy_options::overwrite_existing);
    // Builds through the tvsfx command line with --folder and --password, writing to the same
    // pkg.exe path that Package uses.
    options.insert(options.begin(), {"--description", Description, "--folder", p.root + "/tree", "--password",
                                     "secret", "-o", p.root + "/pkg.exe", "--stub", pkg::Stub()});
    std::string command = pkg::Tvsfx() + " build";
    // Each option is quoted with pkg::Sh, so the description's spaces reach the tool as one
    // argument.
    for (const std::string &o : options)
        command += " " + pkg::Sh(o);
    std::string output;
    // EXPECT rather than ASSERT, since gtest's ASSERT cannot be used in a function that returns a
    // value; on failure the path is returned anyway and later checks fail too.
    EXPECT_EQ(pkg::Shell(command, &output), 0) << output;
    return p.root + "/pkg.exe";
}

// Flips a byte in the deflated data of docs/guide.txt: the archive is
// damaged.
std::string DamageData(const std::string &package)
{
    Bytes b = pkg::Read(package);
    const std::string name = "docs/guide.txt";
    // The first occurrence is taken as the name in the member's local header, which comes before
    // its central directory entry.
    auto at = std::search(b.begin(), b.end(), name.begin(), name.end());
    EXPECT_NE(at, b.end());
    // In a local header the name directly follows the fixed part, so the header starts
    // ZIP_LOCAL_SIZE bytes before the name.
    const size_t local = (size_t)(at - b.begin()) - ZIP_LOCAL_SIZE;
    // Data follows the fixed part, the 14-byte name and the extra field; with the header at h and
    // an extra field of e bytes, data starts at h + ZIP_LOCAL_SIZE + 14 + e.
    const size_t data = local + ZIP_LOCAL_SIZE + name.size() + ReadWord(&b[local + LOC_EXTRA_LENGTH]);
    // Damages one byte 100 bytes into the deflated data, so the member's data must be longer than
    // that; the run then reports a damaged archive.
    b[data + 100] ^= 0x40;
    pkg::Write(package, b);
    return package;
}

winebed::RunResult RunIn(const Place &p, const std::string &package, const std::string &tail,
                       const std::vector<Answer> &answers)
{
    // Every run gets the environment of its place, so a case's record, log and extraction folder
    // are read from the same place.
    return pkg::Run(package, tail, answers, p.Env());
}

std::string MainBrief(const std::string &what)
{
    // The main dialog as the transcript shows it, with no owner and no system menu; what is the
    // indented result line, such as press=none or press=2.
    return "dialog 1 title=" + bedtext::Quote(MainTitle) + " owner=none sysmenu=no\n  " + what + "\n";
}

std::string Owned(int number, const std::string &icon, const std::string &text, const std::string &buttons,
                  const std::string &press)
{
    // A box owned by the main dialog; number is its position in the transcript, 2 when it follows
    // dialog 1.
    return pkg::OwnedBox(MainTitle, number, icon, text, buttons, press);
}

// Every outcome of an attended run, with the exit code that deployment
// tools read: the setup program's own, 1602 cancelled, 1603 failed, 1620
// a damaged package, 1633 an unsupported system.
TEST(ExitCodes, EveryOutcomeHasItsCode)
{
    // Each case builds its own package, runs it with the tail appended to the command line,
    // answers the windows in order, and is checked by exit code and, where given, the full
    // transcript.
    const struct {
        const char *name;
        std::function<std::string(const Place &)> make;
        std::string tail;
        std::vector<Answer> answers;
        int64_t exitCode;
        std::string transcript;  // empty: not compared
    } cases[] = {
        {"installed", [](const Place &p) { return Package(p, {"--auto", "--command", "setup.exe"}); }, "",
         {Leave().Brief()}, 0, MainBrief("press=none") + "exit=0\n"},
        {"info", [](const Place &p) { return Package(p, {"--info-switch", "About"}); }, " -info", {Press("OK")}, 0,
         pkg::Box(1, "none", "About", pkg::OkOnly, "OK") + "exit=0\n"},
        {"setup_3010", [](const Place &p) { return Package(p, {"--auto", "--command", "setup.exe /exit 3010"}); }, "",
         {Leave().Brief()}, 3010, MainBrief("press=none") + "exit=3010\n"},
        {"startup_declined",
         [](const Place &p) { return Package(p, {"--startup", "Install it?", "--startup-query"}); }, "",
         {Press("No")}, 1602, pkg::Box(1, "none", "Install it?", pkg::YesNo, "No") + "exit=1602\n"},
        {"dialog_cancel", [](const Place &p) { return Package(p, {"--command", "setup.exe"}); }, "",
         {Press("2").Brief()}, 1602, MainBrief("press=2") + "exit=1602\n"},
        {"password_cancelled", [](const Place &p) { return PasswordPackage(p, {"--command", "setup.exe"}); }, "",
         {Press("1").Brief(), Press("2"), Press("2").When(101, Description).Brief()}, 1602, ""},
        {"wrong_password", [](const Place &p) { return PasswordPackage(p, {"--auto", "--command", "setup.exe"}); },
         "", {Leave().Brief(), Press("1").Type(402, "wrong"), Press("OK")}, 1603, ""},
        {"damaged_data",
         [](const Place &p) { return DamageData(Package(p, {"--auto", "--command", "setup.exe"})); }, "",
         {Leave().Brief(), Press("OK")}, 1603, ""},
        {"no_command", [](const Place &p) { return Package(p, {"--auto"}); }, "", {Leave().Brief(), Press("OK")},
         1603,
         MainBrief("press=none") +
             Owned(2, "error", "Error, no command has been defined.", pkg::OkOnly, "OK") + "exit=1603\n"},
        // The system's reason (2, the file was not found), never "Error 0".
        {"cannot_start", [](const Place &p) { return Package(p, {"--auto", "--command", "nothere.exe /q"}); }, "",
         {Leave().Brief(), Press("OK")}, 1603,
         MainBrief("press=none") + Owned(2, "none", "Error 2 running command nothere.exe /q", pkg::OkOnly, "OK") +
             "exit=1603\n"},
        {"header_corrupt",
         [](const Place &p) { return CorruptHeader(Package(p, {"--command", "setup.exe"})); },
         "", {Press("OK")}, 1620, pkg::Box(1, "error", pkg::HeaderCorrupt, pkg::OkOnly, "OK") + "exit=1620\n"},
        {"incomplete", [](const Place &p) { return Package(p, {"--incomplete"}); }, "", {Press("OK")}, 1620,
         pkg::Box(1, "error",
                  "This is an incomplete self-extractor;\nplease re-create the file and try again.", pkg::OkOnly,
                  "OK") +
             "exit=1620\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh place per case, so no package, log or extraction folder carries over from an
        // earlier case.
        Place p = NewPlace(std::string("code_") + c.name);
        std::string package = c.make(p);
        auto r = RunIn(p, package, c.tail, c.answers);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.transcript;
        // Cases with an empty transcript are checked only by exit code, by asScripted and by the
        // absence of a log.
        if (!c.transcript.empty()) {
            EXPECT_EQ(r.transcript, c.transcript);
        }
        // r.log is printed only here, for a run whose windows did not go as scripted.
        EXPECT_TRUE(r.asScripted) << r.transcript << r.log;
        // An attended run keeps no log.
        EXPECT_FALSE(fs::exists(p.tmp + "/pkg.log"));
    }
}

// Windows 3.1 (Win32s) is below what the stub runs on: 1633.
TEST(ExitCodes, UnsupportedSystem)
{
    Place p = NewPlace("code_system");
    // Named old.exe and built without a description, so the Windows version set below applies to
    // this package only.
    std::string package = pkg::Build(p.root + "/old.exe", Payload(p), {"--command", "setup.exe"});
    // Makes this one program see Windows 3.1 (Win32s), which is below what the stub accepts.
    winebed::SetWindowsVersion("old.exe", "win31");
    auto r = RunIn(p, package, "", {Press("OK")});
    // Reset right after the run, before any expectation, so later tests see the default version
    // again.
    winebed::SetWindowsVersion("old.exe", "");
    EXPECT_EQ(r.exitCode, 1633);
    EXPECT_EQ(r.transcript, pkg::Box(1, "none", "This 32-bit self-extracting Zip file requires Windows 95, 98 or NT",
                                     pkg::OkOnly, "OK") +
                                "exit=1633\n");
}

// A cancelled password prompt leaves no empty extraction folder behind.
TEST(ExitCodes, CancelledPasswordLeavesNoFolder)
{
    Place p = NewPlace("code_password_folder");
    std::string package = PasswordPackage(p, {"--command", "setup.exe"});
    // The same answers as the password_cancelled case of EveryOutcomeHasItsCode.
    auto r = RunIn(p, package, "", {Press("1").Brief(), Press("2"), Press("2").When(101, Description).Brief()});
    EXPECT_EQ(r.exitCode, 1602) << r.transcript;
    // Neither an extraction folder nor a log may remain in TMP.
    EXPECT_EQ(pkg::List(p.tmp), std::vector<std::string>{}) << "nothing left in TMP";
}

// SILENT: no window at all, the setup program runs and its files are
// removed; the log says what happened.
TEST(Silent, InstallsWithoutAnyWindow)
{
    Place p = NewPlace("silent_ok");
    std::string package =
        Package(p, {"--command", "setup.exe", "--startup", "Install the test files?", "--startup-query"});
    // No answers are scripted, so any window at all would break the run.
    auto r = RunIn(p, package, " /SILENT", {});
    EXPECT_EQ(r.transcript, "exit=0\n");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.asScripted) << r.log;
    // The recorder writes CRLF lines; setup.exe must have run inside the extraction folder with
    // exactly the configured command.
    EXPECT_NE(p.Record().find("program=setup.exe\r\ncwd=" + p.Folder() + "\r\ncmdline=setup.exe\r\n"),
              std::string::npos)
        << p.Record();
    // The log is the only thing left in TMP; the extraction folder is gone.
    EXPECT_EQ(pkg::List(p.tmp), std::vector<std::string>{"pkg.log"}) << "the extraction folder is removed";
    // The startup query is answered Yes without a window, and the log keeps the question with its
    // answer.
    EXPECT_EQ(Log(p), (std::vector<std::string>{"Started: " + winebed::WindowsPath(p.root) + "\\pkg.exe",
                                                 "Install the test files? -> Yes", "Finished: exit code 0"}));
}

// SILENT runs that cannot install: each ends with its code and says why in
// the log, and leaves no folder behind.
TEST(Silent, FailuresAreLoggedNotShown)
{
    const struct {
        const char *name;
        std::function<std::string(const Place &)> make;
        int64_t exitCode;
        // A null log means only the number of lines and the last one are checked, for a failure
        // whose message is not given in full.
        std::function<std::vector<std::string>(const Place &)> log;
    } cases[] = {
        {"header_corrupt",
         [](const Place &p) { return CorruptHeader(Package(p, {"--command", "setup.exe"})); },
         1620,
         [](const Place &) {
             return std::vector<std::string>{pkg::HeaderCorrupt, "Finished: exit code 1620"};
         }},
        {"password", [](const Place &p) { return PasswordPackage(p, {"--command", "setup.exe"}); }, 1603,
         [](const Place &) { return std::vector<std::string>{"No password specified", "Finished: exit code 1603"}; }},
        {"damaged_data", [](const Place &p) { return DamageData(Package(p, {"--command", "setup.exe"})); }, 1603,
         nullptr},
        {"setup_fails", [](const Place &p) { return Package(p, {"--command", "setup.exe /exit 1603"}); }, 1603,
         [](const Place &) { return std::vector<std::string>{"Finished: exit code 1603"}; }},
        {"reboot_needed", [](const Place &p) { return Package(p, {"--command", "setup.exe /exit 3010"}); }, 3010,
         [](const Place &) { return std::vector<std::string>{"Finished: exit code 3010"}; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Place p = NewPlace(std::string("silent_") + c.name);
        std::string package = c.make(p);
        // Lowercase /silent, while other tests use /SILENT, so both spellings are exercised.
        auto r = RunIn(p, package, " /silent", {});
        EXPECT_EQ(r.transcript, "exit=" + std::to_string(c.exitCode) + "\n");
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(pkg::List(p.tmp), std::vector<std::string>{"pkg.log"});
        std::vector<std::string> log = Log(p);
        // ASSERT, because front() on an empty vector would be undefined.
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.front(), "Started: " + winebed::WindowsPath(p.root) + "\\pkg.exe");
        if (c.log) {
            std::vector<std::string> expected = c.log(p);
            // The Started line depends on the place's path, so it is copied from the actual log
            // rather than written in each case.
            expected.insert(expected.begin(), log.front());
            EXPECT_EQ(log, expected);
        } else {
            // Three lines: Started, the failure's own message and Finished.
            EXPECT_EQ(log.size(), 3u);
            EXPECT_EQ(log.back(), "Finished: exit code " + std::to_string(c.exitCode));
        }
    }
}

// A member that comes twice: unattended, the overwrite question is
// answered Yes and the later member wins.
TEST(Silent, DuplicatedMemberIsOverwritten)
{
    Place p = NewPlace("silent_duplicate");
    const std::string zip = p.root + "/dup.zip";
    std::string output;
    // Python's zipfile warns on a duplicate name, so -W ignore keeps that warning out of the
    // output; the second dup.txt is 7 bytes ("second\n") against 6 for the first.
    ASSERT_EQ(pkg::Shell("python3 -W ignore -c " +
                             pkg::Sh("import sys, zipfile\n"
                                     "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
                                     "z.writestr('dup.txt', 'first\\n')\n"
                                     "z.writestr('dup.txt', 'second\\n')\n"
                                     "z.write(sys.argv[2], 'setup.exe')\n") +
                             " " + pkg::Sh(zip) + " " + pkg::Sh(pkg::Recorder()),
                         &output),
              0)
        << output;
    std::string package = Package(p, {"--command", "setup.exe"}, zip);
    auto r = RunIn(p, package, " /SILENT", {});
    EXPECT_EQ(r.transcript, "exit=0\n");
    // Size 7 is that of "second\n", so the later member overwrote the earlier one.
    EXPECT_NE(p.Record().find("file=dup.txt 7\r\n"), std::string::npos) << p.Record();
    // The overwrite question that a box would have asked is logged with the answer given, Yes.
    EXPECT_EQ(Log(p), (std::vector<std::string>{"Started: " + winebed::WindowsPath(p.root) + "\\pkg.exe",
                                                 "File " + p.Folder() + "\\dup.txt already exists.  Overwrite file? -> Yes",
                                                 "Finished: exit code 0"}));
}

// PASSIVE: the dialog shows (as in AUTO) but no box; a failure is logged.
TEST(Passive, ShowsTheDialogButNoBox)
{
    Place p = NewPlace("passive");
    std::string package = DamageData(Package(p, {"--command", "setup.exe"}));
    // Only the main dialog is answered; no box for the damaged data is scripted, so one appearing
    // would break the run.
    auto r = RunIn(p, package, " /passive", {Leave().Brief()});
    EXPECT_EQ(r.transcript, MainBrief("press=none") + "exit=1603\n");
    EXPECT_EQ(r.exitCode, 1603);
    std::vector<std::string> log = Log(p);
    ASSERT_EQ(log.size(), 3u) << r.transcript;
    // rfind at position 0 tests for a prefix; the rest of the message varies.
    EXPECT_EQ(log[1].rfind("ZIP damaged: file ", 0), 0u) << log[1];
    EXPECT_EQ(log[2], "Finished: exit code 1603");

    // A second, undamaged package in its own place, to show that PASSIVE also installs.
    Place q = NewPlace("passive_ok");
    package = Package(q, {"--command", "setup.exe"});
    r = RunIn(q, package, " /PASSIVE", {Leave().Brief()});
    EXPECT_EQ(r.transcript, MainBrief("press=none") + "exit=0\n");
    // Under PASSIVE without a silent command, the ordinary command runs.
    EXPECT_NE(q.Record().find("cmdline=setup.exe\r\n"), std::string::npos);
}

// The silent command runs only under SILENT and PASSIVE; what follows the
// switch reaches the command that runs; a command of 200 characters runs
// whole.
TEST(Commands, SilentCommandAndArguments)
{
    // Ten characters of "setup.exe " plus 190 make the 200-character command.
    const std::string longTail(190, 'a');
    const struct {
        const char *name;
        std::vector<std::string> options;
        std::string tail;
        std::vector<Answer> answers;
        // In the arguments case, the text after /SILENT is appended to the command with one space;
        // in auto_arguments, /AUTO itself is not passed on, only /qn is.
        std::string cmdline;
    } cases[] = {
        {"attended", {"--auto", "--command", "setup.exe /normal", "--silent-command", "setup.exe /quiet"}, "",
         {Leave().Brief()}, "setup.exe /normal"},
        {"silent", {"--command", "setup.exe /normal", "--silent-command", "setup.exe /quiet"}, " /SILENT", {},
         "setup.exe /quiet"},
        {"passive", {"--command", "setup.exe /normal", "--silent-command", "setup.exe /quiet"}, " /PASSIVE",
         {Leave().Brief()}, "setup.exe /quiet"},
        {"silent_without_silent_command", {"--command", "setup.exe /normal"}, " /SILENT", {}, "setup.exe /normal"},
        {"arguments", {"--command", "setup.exe /normal"}, " /SILENT INSTALLDIR=\"C:\\Program Files\\Example\"", {},
         "setup.exe /normal INSTALLDIR=\"C:\\Program Files\\Example\""},
        {"auto_arguments", {"--command", "setup.exe"}, " /AUTO /qn", {Leave().Brief()}, "setup.exe /qn"},
        {"long_command", {"--command", "setup.exe " + longTail}, " /SILENT", {}, "setup.exe " + longTail},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Place p = NewPlace(std::string("command_") + c.name);
        std::string package = Package(p, c.options);
        auto r = RunIn(p, package, c.tail, c.answers);
        EXPECT_EQ(r.exitCode, 0) << r.transcript;
        // The leading and trailing CRLF make the match cover the whole cmdline line, so "setup.exe
        // /normal" cannot match the start of a longer command.
        EXPECT_NE(p.Record().find("\r\ncmdline=" + c.cmdline + "\r\n"), std::string::npos) << p.Record();
    }
}

}  // namespace
