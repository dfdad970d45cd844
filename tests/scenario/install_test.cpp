// Whole installations under Wine: the real stub with its main dialog, a
// setup program of ours (tvserecord) as the package's command, and the
// player pressing the dialog's buttons and answering its boxes.  Every box
// is compared word for word; the setup program's record shows where it ran
// and what it found there.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "extract.h"
#include "package.h"
#include "place.h"
#include "bedtext.h"
#include "sfxformat.h"
#include "sfxformat.h"

namespace fs = std::filesystem;
using pkg::Box;
using pkg::NewPlace;
using pkg::Payload;
using pkg::Place;
using winebed::Answer;
using winebed::Leave;
using pkg::Recorder;
using winebed::Press;

namespace {

const char *const Description = "Installs the Tarvex test files.";
// How a run ends that the user cancelled.
const std::string Cancelled = "exit=1602\n";

std::string Package(const Place &p, std::vector<std::string> options, const std::string &name = "pkg.exe")
{
    options.insert(options.begin(), {"--description", Description});
    return pkg::Build(p.root + "/" + name, Payload(p), options);
}

winebed::RunResult RunPackage(const Place &p, const std::string &package, const std::vector<Answer> &answers,
                       const std::string &tail = "")
{
    return pkg::Run(package, tail, answers, p.Env());
}

// What the setup program records of the fixture tree and itself when it
// runs as "setup.exe" from the extraction folder.
std::string SetupRecord(const Place &p, const std::string &cmdline = "setup.exe")
{
    return "program=setup.exe\r\ncwd=" + p.Folder() + "\r\ncmdline=" + cmdline +
           "\r\n"
           "file=data\\big.bin 300000\r\n"
           "file=data\\blob.bin 40000\r\n"
           "file=data\\deep\\nested\\leaf.txt 10\r\n"
           "file=docs\\empty.txt 0\r\n"
           "file=docs\\guide.txt 13800\r\n"
           "file=readme.txt 38\r\n"
           "file=second.exe " +
           std::to_string(fs::file_size(Recorder())) +
           "\r\n"
           "file=setup.bat 39\r\n"
           "file=setup.exe " +
           std::to_string(fs::file_size(Recorder())) +
           "\r\n"
           "folder=data\\\r\n"
           "folder=data\\deep\\\r\n"
           "folder=data\\deep\\nested\\\r\n"
           "folder=docs\\\r\n"
           "folder=emptydir\\\r\n";
}

std::string Title(const std::string &name = "pkg.exe")
{
    return "dialog 1 title=\"Tarvex Self-Extractor - " + name + "\" owner=none sysmenu=no\n";
}

// The main dialog as it opens, before anything was pressed.  The icon
// static's text is its template's resource ordinal, which the Common
// Controls 6 static (the manifest asks for them) reads back in ANSI as "?"
// for the 0xFFFF marker.
std::string Opened(const std::string &title, const std::string &about = "&About")
{
    return "dialog 1 title=" + bedtext::Quote(title) +
           " owner=none sysmenu=no\n"
           "  control 120 Static \"?x\" visible enabled icon=yes\n"
           "  control 1 Button \"&Setup\" visible enabled default\n"
           "  control 2 Button \"Cancel\" visible enabled\n"
           "  control 112 Button " +
           bedtext::Quote(about) +
           " visible enabled\n"
           "  control 101 Static " +
           bedtext::Quote(Description) +
           " visible enabled\n"
           "  control 109 Static \"\" visible enabled\n"
           "  control 201 Meter \"\" hidden enabled\n";
}

TEST(Install, AutoInstallsRunsTheCommandAndRemovesTheFolder)
{
    Place p = NewPlace("auto");
    std::string package = Package(p, {"--auto", "--command", "setup.exe"});
    auto r = RunPackage(p, package, {Leave().Brief()});
    EXPECT_EQ(r.transcript, Title() + "  press=none\nexit=0\n");
    EXPECT_EQ(p.Record(), SetupRecord(p) + "end=setup.exe\r\n");
    EXPECT_EQ(pkg::List(p.tmp), std::vector<std::string>{});
}

// The modules that a whole installation loads into the stub's process,
// from a loader trace (TVSE_WINEDEBUG=+loaddll) of the installation above
// under Wine, for either build.
const char *const LoadedModules[] = {
    "kernelbase.dll", "kernel32.dll", "msvcrt.dll",  "ucrtbase.dll", "sechost.dll", "advapi32.dll",
    "zlib1.dll",      "version.dll",  "win32u.dll",  "user32.dll",   "gdi32.dll",   "imm32.dll",
    "uxtheme.dll",    "shcore.dll",   "shlwapi.dll", "shell32.dll",  "comctl32.dll", "rpcrt4.dll",
    "combase.dll",    "ole32.dll",    "msimg32.dll",
};

// A package run from a download folder that holds a library named after
// every module that the run loads, and a program named like the setup
// command (the same planted library, which no process can run); the
// current folder holds the libraries too.  Nothing planted runs: each
// planted library would leave a marker from its DllMain, and the
// extracted setup.exe, not the one beside the package, is started.
TEST(Install, NothingPlantedBesideThePackageRuns)
{
    Place p = NewPlace("planted");
    const std::string built = Package(p, {"--auto", "--command", "setup.exe"});
    const std::string downloads = p.root + "/downloads", cwd = p.root + "/cwd";
    fs::create_directories(downloads);
    fs::create_directories(cwd);
    const std::string package = downloads + "/pkg.exe";
    fs::copy_file(built, package);
    const std::string plant = winebed::BuildFile("tests/wine/tvseplant.dll");
    for (const std::string &folder : {downloads, cwd})
        for (const char *module : LoadedModules)
            fs::copy_file(plant, folder + "/" + module);
    fs::copy_file(plant, downloads + "/setup.exe");

    winebed::RunSpec spec;
    spec.program = package;
    spec.workDir = cwd;
    spec.answers = {Leave().Brief()};
    spec.env = p.Env();
    auto r = winebed::RunUnderWine(spec);
    EXPECT_EQ(r.transcript, Title() + "  press=none\nexit=0\n");
    EXPECT_EQ(p.Record(), SetupRecord(p) + "end=setup.exe\r\n");
    EXPECT_EQ(pkg::List(p.tmp), std::vector<std::string>{});
    std::vector<std::string> markers;
    for (const std::string &folder : {downloads, cwd})
        for (const auto &name : pkg::List(folder))
            if (name.size() > 7 && name.compare(name.size() - 7, 7, ".loaded") == 0)
                markers.push_back(fs::path(folder).filename().string() + "/" + name);
    EXPECT_EQ(markers, std::vector<std::string>{});
}

// The display resolutions that the dialog is checked at: Windows' default
// and 150 %.
const int Resolutions[] = {96, 144};

// "&Setup" pressed, and clicked with the mouse where it is drawn, at each
// resolution: the dialog reads back word for word, every control lies
// inside it, and at 144 dpi it and each control are half as large again
// as at 96.
TEST(Install, SetupPressedByTheUser)
{
    std::vector<winebed::Measured> dialogs;
    for (int dpi : Resolutions) {
        winebed::DpiScope scope(dpi);
        for (bool click : {false, true}) {
            const std::string how = click ? "click=1" : "press=1";
            Place p = NewPlace("pressed-" + std::to_string(dpi) + (click ? "-click" : ""));
            std::string package = Package(p, {"--command", "setup.exe /sleep 10"});
            auto r = RunPackage(p, package, {(click ? winebed::Click(1) : Press("1")).Measure()});
            EXPECT_EQ(winebed::WithoutMeasures(r.transcript),
                      Opened("Tarvex Self-Extractor - pkg.exe") + "  " + how + "\nexit=0\n")
                << dpi << " " << how;
            EXPECT_EQ(p.Record(), SetupRecord(p, "setup.exe /sleep 10") + "end=setup.exe\r\n") << dpi << " " << how;
            EXPECT_EQ(pkg::List(p.tmp), std::vector<std::string>{}) << dpi << " " << how;
            winebed::Measured m;
            EXPECT_EQ(winebed::MeasuredFault(r.transcript, 0, 7, &m), "") << dpi;
            dialogs.push_back(m);
        }
    }
    ASSERT_EQ(dialogs.size(), 4u);
    EXPECT_EQ(winebed::ScaleFault(dialogs[0], dialogs[2], 1.5, 0.15), "");
}

// "Cancel", pressed or clicked at each resolution, ends the idle dialog.
TEST(Install, CancelWhenIdleExtractsNothing)
{
    for (int dpi : Resolutions) {
        winebed::DpiScope scope(dpi);
        for (bool click : {false, true}) {
            Place p = NewPlace("idle-cancel-" + std::to_string(dpi) + (click ? "-click" : ""));
            std::string package = Package(p, {"--command", "setup.exe"});
            auto r = RunPackage(p, package, {(click ? winebed::Click(2) : Press("2")).Brief()});
            EXPECT_EQ(r.transcript, Title() + (click ? "  click=2\n" : "  press=2\n") + Cancelled) << dpi;
            EXPECT_EQ(p.Record(), "") << dpi;
            EXPECT_EQ(pkg::List(p.tmp), std::vector<std::string>{}) << dpi;
        }
    }
}

TEST(Install, AboutAndTitles)
{
    const std::string credit = "Tarvex Self-Extractor\nCopyright (c) Tarvex.  All rights reserved.";
    const struct {
        const char *name;
        std::vector<std::string> options;
        std::string title;
        std::string about;     // the label of control 112
        std::string aboutBox;  // the text of its box
    } cases[] = {
        {"plain", {}, "Tarvex Self-Extractor - pkg.exe", "&About", credit},
        {"info", {"--info", "Version 1.2 of the test files."}, "Tarvex Self-Extractor - pkg.exe", "&About",
         "Version 1.2 of the test files.\n\n" + credit + "\n"},
        {"info-button", {"--info-button", "--info", "Read me."}, "Tarvex Self-Extractor - pkg.exe", "&Info...",
         "Read me.\n\n" + credit + "\n"},
        {"caption", {"--title-from-caption", "--caption", "Test Setup"}, "Test Setup", "&About", credit},
        {"empty-caption", {"--title-from-caption"}, "Setup", "&About", credit},
        // Without the flag, the caption does not make the title.
        {"caption-no-flag", {"--caption", "Test Setup"}, "Tarvex Self-Extractor - pkg.exe", "&About", credit},
    };
    for (const auto &c : cases) {
        Place p = NewPlace(std::string("about-") + c.name);
        std::string package = Package(p, c.options);
        auto r = RunPackage(p, package, {Press("112"), Press("OK"), Press("2").When(101, Description).Brief()});
        EXPECT_EQ(r.transcript, Opened(c.title, c.about) + "  press=112\n" +
                                    pkg::OwnedBox(c.title, 2, "none", c.aboutBox, pkg::OkOnly, "OK") + "dialog 1 again title=" +
                                    bedtext::Quote(c.title) + " owner=none sysmenu=no\n  press=2\n" + Cancelled)
            << c.name;
    }
}

const char *const YesNoDefaultNo = "Yes:\"&Yes\" No:\"&No\" default=No";
const std::string MainTitle = "Tarvex Self-Extractor - pkg.exe";

// The main dialog recorded again by a "when" step (title line only).
std::string Again(const std::string &what, const std::string &title = MainTitle)
{
    return "dialog 1 again title=" + bedtext::Quote(title) + " owner=none sysmenu=no\n  " + what + "\n";
}

// Waits (bounded) until the setup program has recorded that it runs.
void AwaitRecord(const Place &p, const std::string &text)
{
    for (int i = 0; i < 1000 && p.Record().find(text) == std::string::npos; i++)
        usleep(10000);
}

TEST(Install, WaitModeDoneAndItsQuestions)
{
    const std::string done =
        "Are you sure that the SETUP program has completed?  Click Yes to exit, or Cancel to continue waiting.";
    const std::string cancel =
        "If you Cancel now, temporary files will not be deleted.  Are you sure you want to Cancel now?";
    // "&Done" answered No, then Yes: the clean-up runs.  AUTO with WAIT
    // still stops at "&Done".
    {
        Place p = NewPlace("wait-done");
        std::string package = Package(p, {"--auto", "--wait-default", "--command", "setup.exe"});
        auto r = RunPackage(p, package,
                            {Leave().Brief(), Press("1").When(1, "&Done").Brief(), Press("No"),
                             Press("1").When(1, "&Done").Brief(), Press("Yes")});
        EXPECT_EQ(r.transcript, Title() + "  press=none\n" + Again("press=1") +
                                    pkg::OwnedBox(MainTitle, 2, "question", done, pkg::YesNo, "No") + Again("press=1") +
                                    pkg::OwnedBox(MainTitle, 3, "question", done, pkg::YesNo, "Yes") + "exit=0\n");
        EXPECT_EQ(p.Record(), SetupRecord(p) + "end=setup.exe\r\n");
        EXPECT_EQ(pkg::List(p.tmp), std::vector<std::string>{});
    }
    // Cancel in the Done wait asks; Yes ends without clean-up.
    {
        Place p = NewPlace("wait-cancel");
        std::string package = Package(p, {"--auto", "--wait-default", "--command", "setup.exe"});
        auto r = RunPackage(p, package,
                            {Leave().Brief(), Press("2").When(1, "&Done").Brief(), Press("No"),
                             Press("2").When(1, "&Done").Brief(), Press("Yes")});
        EXPECT_EQ(r.transcript, Title() + "  press=none\n" + Again("press=2") +
                                    pkg::OwnedBox(MainTitle, 2, "question", cancel, YesNoDefaultNo, "No") +
                                    Again("press=2") +
                                    pkg::OwnedBox(MainTitle, 3, "question", cancel, YesNoDefaultNo, "Yes") + Cancelled);
        EXPECT_EQ(extract::CompareWithFixtureTree(p.HostFolder()),
                  "unexpected second.exe\nunexpected setup.exe\n");
    }
}

TEST(Install, CancelWhileTheCommandRuns)
{
    Place p = NewPlace("running-cancel");
    std::string package = Package(p, {"--auto", "--command", "setup.exe /sleep 5000"});
    auto started = [&p](const winebed::SyncPoint &) { AwaitRecord(p, "program=setup.exe"); };
    const std::string question = "setup.exe /sleep 5000 is still running; if you cancel now temporary files will not "
                                 "be deleted. Cancel Anyway?";
    auto r = RunPackage(p, package,
                        {Leave().Brief(), Press("2").When(101, Description).Brief().Sync(started), Press("No"),
                         Press("2").When(101, Description).Brief(), Press("Yes")});
    EXPECT_EQ(r.transcript, Title() + "  press=none\n" + Again("sync\n  press=2") +
                                pkg::OwnedBox(MainTitle, 2, "question", question, YesNoDefaultNo, "No") +
                                Again("press=2") +
                                pkg::OwnedBox(MainTitle, 3, "question", question, YesNoDefaultNo, "Yes") +
                                "left running=1\n" + Cancelled);
    // The clean-up ran while the program still ran: all but the program
    // that was in use is gone.
    EXPECT_EQ(p.Record(), SetupRecord(p, "setup.exe /sleep 5000"));
}

TEST(Install, NoCommandOrOneThatCannotStartKeepsTheFiles)
{
    const struct {
        const char *name;
        std::vector<std::string> options;
        std::string box;
    } cases[] = {
        {"empty", {}, pkg::OwnedBox(MainTitle, 2, "error", "Error, no command has been defined.", pkg::OkOnly, "OK")},
        {"missing", {"--command", "nosuch.exe"},
         pkg::OwnedBox(MainTitle, 2, "none", "Error 2 running command nosuch.exe", pkg::OkOnly, "OK")},
    };
    for (const auto &c : cases) {
        Place p = NewPlace(std::string("command-") + c.name);
        std::vector<std::string> options = c.options;
        options.push_back("--auto");
        std::string package = Package(p, options);
        auto r = RunPackage(p, package, {Leave().Brief(), Press("OK")});
        EXPECT_EQ(r.transcript, Title() + "  press=none\n" + c.box + "exit=1603\n") << c.name;
        EXPECT_EQ(extract::CompareWithFixtureTree(p.HostFolder()), "unexpected second.exe\nunexpected setup.exe\n")
            << c.name;
    }
}

// A setup program that hands over to a second one: the clean-up waits
// until the second program has ended.
TEST(Install, WaitsForTheSecondProgram)
{
    Place p = NewPlace("second");
    std::string package = Package(
        p, {"--auto", "--command", "setup.exe /spawn second 2000", "--wait-for-program", "--wait-program", "second"});
    winebed::RunSpec spec;
    spec.program = package;
    spec.answers = {Leave().Brief()};
    spec.env = p.Env();
    spec.timeoutMs = 40000;
    auto r = winebed::RunUnderWine(spec);
    EXPECT_EQ(r.transcript, Title() + "  press=none\nexit=0\n");
    const std::string record = p.Record();
    EXPECT_NE(record.find("end=setup.exe\r\nprogram=second.exe\r\n"), std::string::npos) << record;
    EXPECT_EQ(record.substr(record.size() - 16), "end=second.exe\r\n") << record;
    EXPECT_EQ(pkg::List(p.tmp), std::vector<std::string>{});
}

// A file still in use at the clean-up: a second of retries, then it is
// scheduled for deletion at restart, and the rest is removed.  The copy
// of the setup program that holds the file runs from the extracted
// setup.exe, which is in use as well.
TEST(Install, FileInUseIsScheduledForDeletionAtRestart)
{
    const std::string key = "HKLM\\System\\CurrentControlSet\\Control\\Session Manager";
    winebed::DeleteRegistry(key, "PendingFileRenameOperations");
    Place p = NewPlace("in-use");
    std::string package = Package(p, {"--auto", "--command", "setup.exe /hold data\\big.bin 8000"});
    auto r = RunPackage(p, package, {Leave().Brief(), Leave().When(109, "Deleting temporary files").Brief()});
    EXPECT_EQ(r.transcript, Title() + "  press=none\n" + Again("press=none") + "left running=1\nexit=0\n");
    auto pending = winebed::QueryRegistry(key, "PendingFileRenameOperations");
    ASSERT_TRUE(pending.has_value());
    EXPECT_NE(pending->data.find(p.Folder() + "\\data\\big.bin"), std::string::npos) << pending->data;
    EXPECT_NE(pending->data.find(p.Folder() + "\\setup.exe"), std::string::npos) << pending->data;
    EXPECT_EQ(pkg::List(p.tmp), std::vector<std::string>{"TVSE1.tmp"});
    EXPECT_EQ(pkg::List(p.HostFolder()), (std::vector<std::string>{"data", "setup.exe"}));
    EXPECT_EQ(pkg::List(p.HostFolder() + "/data"), std::vector<std::string>{"big.bin"});
    winebed::DeleteRegistry(key, "PendingFileRenameOperations");
}

// What a setup program may leave in the folder: long names, a name too
// long for the clean-up's path buffer (reached through its short name),
// and folders whose long names begin with "." (their short names do not).
// The clean-up removes all of it.
TEST(Install, CleanUpRemovesLongNamesAndDotFolders)
{
    Place p = NewPlace("long-names");
    std::string package = Package(p, {"--auto", "--wait-default", "--command", "setup.exe"});
    auto leave = [&](const winebed::SyncPoint &) {
        const std::string folder = p.HostFolder();
        fs::create_directories(folder + "/A folder with a long name/.settings of a tool");
        pkg::Write(folder + "/A folder with a long name/Another file with a long name.txt", {'x'});
        pkg::Write(folder + "/A folder with a long name/.settings of a tool/state.json", {'y'});
        for (int k = 0; k < 40; k++)
            pkg::Write(folder + "/A folder with a long name/report number " + std::to_string(k) + ".text", {'z'});
        pkg::Write(folder + "/" + std::string(230, 'n') + ".txt", {'w'});
        fs::create_directories(folder + "/.cache/inner");
        pkg::Write(folder + "/.cache/inner/x.bin", {'v'});
    };
    auto r = RunPackage(p, package, {Leave().Brief(), Press("1").When(1, "&Done").Brief().Sync(leave), Press("Yes")});
    EXPECT_EQ(r.transcript.substr(r.transcript.size() - 7), "exit=0\n") << r.transcript;
    EXPECT_EQ(pkg::List(p.tmp), std::vector<std::string>{});
}

// A package signed by the builder installs exactly as the unsigned one; a
// byte of the stub image changed after signing, or a package signed
// without the self-check leaving out the PE header, is refused as corrupt.
TEST(Install, SignedPackages)
{
    Place p = NewPlace("signed");
    const std::string cert = p.root + "/cert.pem", key = p.root + "/key.pem";
    std::string log;
    ASSERT_EQ(pkg::Shell("openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 30 -subj '/CN=Tarvex Test Signer' "
                         "-keyout " + pkg::Sh(key) + " -out " + pkg::Sh(cert), &log),
              0)
        << log;
    const std::vector<std::string> options = {"--description", Description, "--auto", "--command", "setup.exe"};
    std::vector<std::string> signing = options;
    signing.insert(signing.end(), {"--sign-cert", cert, "--sign-key", key});
    const std::string payload = Payload(p);
    const std::string plain = pkg::Build(p.root + "/plain.exe", payload, options);
    const std::string signedPackage = pkg::Build(p.root + "/signed.exe", payload, signing);
    ASSERT_EQ(pkg::Shell("osslsigncode verify -in " + pkg::Sh(signedPackage) + " -CAfile " + pkg::Sh(cert), &log), 0)
        << log;

    auto plainRun = RunPackage(p, plain, {Leave().Brief()});
    const std::string plainRecord = p.Record();
    fs::remove(p.record);
    auto signedRun = RunPackage(p, signedPackage, {Leave().Brief()});
    EXPECT_EQ(plainRun.transcript, Title("plain.exe") + "  press=none\nexit=0\n");
    EXPECT_EQ(signedRun.transcript, Title("signed.exe") + "  press=none\nexit=0\n");
    EXPECT_EQ(p.Record(), plainRecord);
    EXPECT_EQ(plainRecord, SetupRecord(p) + "end=setup.exe\r\n");
    EXPECT_EQ(pkg::List(p.tmp), std::vector<std::string>{});

    const std::string corrupt = pkg::Box(1, "error", pkg::HeaderCorrupt, pkg::OkOnly, "OK") + "exit=1620\n";
    pkg::Bytes tampered = pkg::Read(signedPackage);
    tampered[pkg::U32(tampered, pkg::HeaderAt(tampered) + HDR_CONFIG_OFFSET) - 1] ^= 1;
    pkg::Write(p.root + "/tampered.exe", tampered);
    EXPECT_NE(pkg::Shell("osslsigncode verify -in " + pkg::Sh(p.root + "/tampered.exe") + " -CAfile " + pkg::Sh(cert),
                         &log),
              0)
        << log;
    EXPECT_EQ(RunPackage(p, p.root + "/tampered.exe", {Press("OK")}).transcript, corrupt);

    ASSERT_EQ(pkg::Shell("osslsigncode sign -certs " + pkg::Sh(cert) + " -key " + pkg::Sh(key) + " -h sha256 -in " +
                             pkg::Sh(plain) + " -out " + pkg::Sh(p.root + "/by-hand.exe"),
                         &log),
              0)
        << log;
    EXPECT_EQ(RunPackage(p, p.root + "/by-hand.exe", {Press("OK")}).transcript, corrupt);
}

// A link that the setup program left in the extraction folder, pointing
// at a folder of the user's: the clean-up never deletes what it points at.
TEST(Install, CleanUpNeverFollowsALinkOutOfTheFolder)
{
    Place p = NewPlace("link");
    const std::string outside = p.root + "/users-folder";
    fs::create_directories(outside + "/inner");
    pkg::Write(outside + "/keep.txt", {'m', 'i', 'n', 'e'});
    pkg::Write(outside + "/inner/deep.txt", {'d'});
    std::string package = Package(p, {"--auto", "--wait-default", "--command", "setup.exe"});
    auto link = [&](const winebed::SyncPoint &) { fs::create_directory_symlink(outside, p.HostFolder() + "/link"); };
    auto r = RunPackage(p, package, {Leave().Brief(), Press("1").When(1, "&Done").Brief().Sync(link), Press("Yes")});
    EXPECT_EQ(r.transcript.substr(r.transcript.size() - 7), "exit=0\n") << r.transcript;
    EXPECT_EQ(pkg::Read(outside + "/keep.txt"), (pkg::Bytes{'m', 'i', 'n', 'e'}));
    EXPECT_EQ(pkg::Read(outside + "/inner/deep.txt"), pkg::Bytes{'d'});
    // Everything else of the folder is gone.
    for (const char *name : {"readme.txt", "setup.exe", "data", "docs"})
        EXPECT_FALSE(fs::exists(p.HostFolder() + "/" + name)) << name;
}

}  // namespace

namespace {

// The rename list file through its mapped view, under Wine: created with
// the section line, then each entry first under it, the rest moved down.
TEST(CleanUp, RenameListFileThroughAMappedView)
{
    const std::string list = winebed::HostPath("C:\\windows\\WinInit.Ini");
    fs::remove(list);
    auto r = pkg::Run(pkg::Driver(), "-rename-list C:\\a\\one.txt", {});
    EXPECT_EQ(r.transcript, "exit=0\n");
    std::ifstream in(list, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "[Rename]\r\nNUL=C:\\a\\one.txt\r\n");
    in.close();
    pkg::Write(list, pkg::Bytes{'[', 'b', ']', '\r', '\n'});
    r = pkg::Run(pkg::Driver(), "-rename-list C:\\a\\one.txt C:\\b\\two.txt", {});
    EXPECT_EQ(r.transcript, "exit=0\n");
    std::ifstream again(list, std::ios::binary);
    std::stringstream edited;
    edited << again.rdbuf();
    EXPECT_EQ(edited.str(), "[b]\r\n[Rename]\r\nNUL=C:\\b\\two.txt\r\nNUL=C:\\a\\one.txt\r\n");
    fs::remove(list);
}

}  // namespace

namespace {

// The shell path: with both shell flags the command is a document opened
// with the verb "Install" (here registered for the type ".tvst" as our
// recording program), environment references in it expanded; with only
// the lookup flag the command starts as a process.
TEST(Install, ShellInstallVerbAndProcessStart)
{
    const std::string recorder = winebed::WindowsPath(Recorder());
    winebed::SetRegistry("HKCR\\.tvst", "", "REG_SZ", "TvseTestDocument");
    winebed::SetRegistry("HKCR\\TvseTestDocument\\shell\\Install\\command", "", "REG_SZ",
                         "\"" + recorder + "\" \"%1\"");
    {
        Place p = NewPlace("shell-install");
        std::string zip = Payload(p);
        // Made apart from the package's folder, which the shell searches too.
        fs::create_directory(p.root + "/stage");
        pkg::Write(p.root + "/stage/doc.tvst", {'d', 'o', 'c'});
        ASSERT_EQ(pkg::Shell("cd " + pkg::Sh(p.root + "/stage") + " && zip -q -X " + pkg::Sh(zip) + " doc.tvst"), 0);
        std::string package = pkg::Build(p.root + "/pkg.exe", zip,
                                         {"--description", Description, "--auto", "--shell-install",
                                          "--shell-execute", "--command", "%TVSE_DOCUMENT%"});
        extract::Env env = p.Env();
        env.push_back({"TVSE_DOCUMENT", "doc.tvst"});
        auto r = pkg::Run(package, "", {Leave().Brief()}, env);
        EXPECT_EQ(r.transcript, Title() + "  press=none\nexit=0\n");
        const std::string record = p.Record();
        EXPECT_EQ(record.substr(0, record.find("file=")),
                  "program=tvserecord.exe\r\ncwd=" + p.Folder() + "\r\ncmdline=\"" + recorder + "\" \"" + p.Folder() +
                      "\\doc.tvst\"\r\n");
        EXPECT_EQ(pkg::List(p.tmp), std::vector<std::string>{});
    }
    {
        // Only the lookup flag: "doc.tvst" is no program, so it cannot start.
        Place p = NewPlace("shell-lookup-only");
        std::string package = Package(p, {"--auto", "--shell-execute", "--command", "setup.exe"});
        auto r = RunPackage(p, package, {Leave().Brief()});
        EXPECT_EQ(r.transcript, Title() + "  press=none\nexit=0\n");
        EXPECT_EQ(p.Record(), SetupRecord(p) + "end=setup.exe\r\n");
    }
}

}  // namespace

namespace {

// When the meter replaces the status line: at once for an archive whose end
// record lies at 0x80000 or beyond; for a smaller one only at the first
// timer tick while less than a third is written, so never when the header
// claims fewer than 3 bytes in all.  Seen at "&Done", where the status line
// is still hidden once the meter has shown.
TEST(Install, MeterShownAtOnceOnlyForLargeArchives)
{
    const struct {
        const char *name;
        size_t extra;             // bytes of incompressible data added
        uint32_t totalUnpacked;   // 0: as the builder gives it
        const char *statusLine;   // control 109's visibility at "&Done"
    } cases[] = {
        {"large", 600000, 0, "hidden"},
        {"small-total-below-3", 0, 2, "visible"},
    };
    for (const auto &c : cases) {
        Place p = NewPlace(std::string("meter-") + c.name);
        std::string zip = Payload(p);
        if (c.extra != 0) {
            fs::create_directory(p.root + "/stage");
            pkg::Bytes noise(c.extra);
            uint32_t x = 12345;
            for (auto &b : noise)
                b = (uint8_t)((x = x * 1103515245u + 12345u) >> 24);
            pkg::Write(p.root + "/stage/noise.bin", noise);
            ASSERT_EQ(pkg::Shell("cd " + pkg::Sh(p.root + "/stage") + " && zip -q -0 " + pkg::Sh(zip) + " noise.bin"), 0);
        }
        std::string package = pkg::Build(p.root + "/pkg.exe", zip,
                                         {"--description", Description, "--auto", "--wait-default", "--command",
                                          "setup.exe"});
        pkg::Bytes bytes = pkg::Read(package);
        const uint32_t end = pkg::U32(bytes, pkg::HeaderAt(bytes) + HDR_END_RECORD_OFFSET);
        EXPECT_EQ(end >= 0x80000, c.extra != 0) << c.name;
        if (c.totalUnpacked != 0) {
            pkg::SetField(bytes, HDR_TOTAL_UNPACKED, c.totalUnpacked);
            pkg::Write(package, bytes);
        }
        auto r = RunPackage(p, package, {Leave().Brief(), Press("1").When(1, "&Done"), Press("Yes")});
        const std::string atDone = "dialog 1 again title=\"" + MainTitle +
                                   "\" owner=none sysmenu=no\n"
                                   "  control 120 Static \"?x\" visible enabled icon=yes\n"
                                   "  control 1 Button \"&Done\" visible enabled default\n"
                                   "  control 2 Button \"Cancel\" visible enabled\n"
                                   "  control 112 Button \"&About\" visible enabled\n"
                                   "  control 101 Static " +
                                   bedtext::Quote(Description) +
                                   " visible enabled\n"
                                   "  control 109 Static \"\" " +
                                   c.statusLine +
                                   " enabled\n"
                                   "  control 201 Meter \"\" hidden enabled\n"
                                   "  press=1\n";
        EXPECT_EQ(r.transcript, Title() + "  press=none\n" + atDone +
                                    pkg::OwnedBox(MainTitle, 2, "question",
                                                  "Are you sure that the SETUP program has completed?  Click Yes to "
                                                  "exit, or Cancel to continue waiting.",
                                                  pkg::YesNo, "Yes") +
                                    "exit=0\n")
            << c.name;
    }
}

}  // namespace

namespace {

// A package whose extraction takes long enough under Wine for a key press
// or a session end to arrive while it runs: 40 MiB, half of it text that
// compresses well and half noise.
std::string LargePackage(const Place &p, const std::vector<std::string> &options)
{
    std::string zip = Payload(p);
    fs::create_directory(p.root + "/stage");
    pkg::Bytes data(40u << 20);
    uint32_t x = 99;
    for (size_t i = 0; i < data.size(); i++)
        data[i] = (i >> 20) % 2 ? (uint8_t)((x = x * 1103515245u + 12345u) >> 24) : (uint8_t)"setup install "[i % 14];
    pkg::Write(p.root + "/stage/large.bin", data);
    EXPECT_EQ(pkg::Shell("cd " + pkg::Sh(p.root + "/stage") + " && zip -q -1 " + pkg::Sh(zip) + " large.bin"), 0);
    fs::remove(p.root + "/stage/large.bin");
    std::vector<std::string> all = {"--description", Description};
    all.insert(all.end(), options.begin(), options.end());
    return pkg::Build(p.root + "/pkg.exe", zip, all);
}

// A key pressed in the dialog during extraction asks whether to abort:
// No goes on to a complete installation, Yes removes the folder.
TEST(Install, KeyPressDuringExtractionAsksToAbort)
{
    const std::string question = "Abort unzip operation?";
    for (const char *answer : {"No", "Yes"}) {
        Place p = NewPlace(std::string("abort-") + answer);
        std::string package = LargePackage(p, {"--auto", "--command", "setup.exe"});
        auto r = RunPackage(p, package, {winebed::Key(0x20).Brief(), Press(answer)});
        EXPECT_EQ(r.transcript, Title() + "  key=32\n" +
                                    pkg::OwnedBox(MainTitle, 2, "question", question, YesNoDefaultNo, answer) +
                                    (std::string(answer) == "Yes" ? Cancelled : "exit=0\n"))
            << answer;
        const bool goesOn = std::string(answer) == "No";
        EXPECT_EQ(p.Record().find("program=setup.exe") != std::string::npos, goesOn) << answer;
        EXPECT_EQ(pkg::List(p.tmp), std::vector<std::string>{}) << answer;
    }
}

// The session ends: during the Done wait the clean-up runs and the program
// ends; during extraction the extraction stops, and its folder goes.
TEST(Install, SessionEndCleansUpAndEnds)
{
    {
        Place p = NewPlace("session-done");
        std::string package = Package(p, {"--auto", "--wait-default", "--command", "setup.exe"});
        auto r = RunPackage(p, package, {Leave().Brief(), winebed::EndSession().When(1, "&Done").Brief()});
        EXPECT_EQ(r.transcript, Title() + "  press=none\n" + Again("endsession") + "exit=0\n");
        EXPECT_EQ(p.Record(), SetupRecord(p) + "end=setup.exe\r\n");
        EXPECT_EQ(pkg::List(p.tmp), std::vector<std::string>{});
    }
    {
        // During extraction, while the overwrite question is up: a file of
        // the first member's name is put into the folder while the password
        // prompt (asked for, though nothing is encrypted) holds the run
        // between the folder's creation and the extraction.  The extraction
        // stops at its next write, and the folder goes.
        Place p = NewPlace("session-extracting");
        std::string package = Package(p, {"--auto", "--archive-is-encrypted", "--command", "setup.exe"});
        auto existing = [&p](const winebed::SyncPoint &) { pkg::Write(p.HostFolder() + "/readme.txt", {'o', 'l', 'd'}); };
        auto r = RunPackage(p, package,
                            {Leave().Brief(), Press("1").Type(402, "x").Brief().Sync(existing), winebed::EndSession()});
        const std::string question = "File " + p.Folder() + "\\readme.txt already exists.  Overwrite file?";
        EXPECT_EQ(r.transcript, Title() + "  press=none\n" +
                                    "dialog 2 title=\"Tarvex Self-Extractor - Password\" owner=" +
                                    bedtext::Quote(MainTitle) + "\n  sync\n  set 402 \"x\"\n  press=1\n" +
                                    "box 3 caption=\"Tarvex Self-Extractor\" icon=none owner=" + bedtext::Quote(MainTitle) +
                                    "\n  text=" + bedtext::Quote(question) + "\n  buttons=" + pkg::YesNoCancel +
                                    "\n  endsession owner\n  press=Yes\n" + Cancelled);
        EXPECT_EQ(p.Record(), "");
        EXPECT_EQ(pkg::List(p.tmp), std::vector<std::string>{});
    }
}

}  // namespace
