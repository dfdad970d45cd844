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
#include <vector>

#include "extract.h"
#include "package.h"
#include "bedtext.h"
#include "sfxformat.h"

namespace fs = std::filesystem;
using pkg::Box;
using winebed::Answer;
using winebed::Leave;
using winebed::Press;

namespace {

const char *const Description = "Installs the Tarvex test files.";

std::string Recorder()
{
    return TVSE_WIN64_DIR "/tests/wine/tvserecord.exe";
}

// One case's folder: the package, a TMP folder and the setup program's
// record.
struct Place {
    std::string root, tmp, record;

    std::string Folder() const { return winebed::WindowsPath(tmp) + "\\TVSE1.tmp"; }
    std::string HostFolder() const { return tmp + "/TVSE1.tmp"; }
    extract::Env Env() const
    {
        return {{"TMP", winebed::WindowsPath(tmp)},
                {"TEMP", std::nullopt},
                {"TVSE_RECORD", winebed::WindowsPath(record)}};
    }
    std::string Record() const
    {
        std::ifstream in(record, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

Place NewPlace(const std::string &name)
{
    Place p;
    p.root = winebed::NewFolder(name);
    p.tmp = p.root + "/tmp";
    p.record = p.root + "/record.txt";
    fs::create_directory(p.tmp);
    return p;
}

// The fixture tree as Info-ZIP wrote it, with our setup program added as
// setup.exe (and as second.exe, the program a setup hands over to).
std::string Payload(const Place &p)
{
    const std::string zip = p.root + "/payload.zip";
    fs::copy_file(pkg::Fixture("zip/infozip-deflate.zip"), zip);
    fs::copy_file(Recorder(), p.root + "/setup.exe");
    fs::copy_file(Recorder(), p.root + "/second.exe");
    std::string output;
    if (pkg::Shell("cd " + pkg::Sh(p.root) + " && zip -q -X " + pkg::Sh(zip) + " setup.exe second.exe", &output) != 0)
        ADD_FAILURE() << output;
    return zip;
}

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
    return "dialog 1 title=\"Tarvex Self-Extractor - " + name + "\" owner=none\n";
}

// The main dialog as it opens, before anything was pressed.
std::string Opened(const std::string &title, const std::string &about = "&About")
{
    return "dialog 1 title=" + bedtext::Quote(title) +
           " owner=none\n"
           "  control 120 Static \"\\xffx\" visible enabled\n"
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

std::vector<std::string> List(const std::string &folder)
{
    std::vector<std::string> names;
    if (fs::is_directory(folder))
        for (const auto &e : fs::directory_iterator(folder))
            names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Install, AutoInstallsRunsTheCommandAndRemovesTheFolder)
{
    Place p = NewPlace("auto");
    std::string package = Package(p, {"--auto", "--command", "setup.exe"});
    auto r = RunPackage(p, package, {Leave().Brief()});
    EXPECT_EQ(r.transcript, Title() + "  press=none\nexit=0\n");
    EXPECT_EQ(p.Record(), SetupRecord(p) + "end=setup.exe\r\n");
    EXPECT_EQ(List(p.tmp), std::vector<std::string>{});
}

TEST(Install, SetupPressedByTheUser)
{
    Place p = NewPlace("pressed");
    std::string package = Package(p, {"--command", "setup.exe /sleep 10"});
    auto r = RunPackage(p, package, {Press("1")});
    EXPECT_EQ(r.transcript, Opened("Tarvex Self-Extractor - pkg.exe") + "  press=1\nexit=0\n");
    EXPECT_EQ(p.Record(), SetupRecord(p, "setup.exe /sleep 10") + "end=setup.exe\r\n");
    EXPECT_EQ(List(p.tmp), std::vector<std::string>{});
}

TEST(Install, CancelWhenIdleExtractsNothing)
{
    Place p = NewPlace("idle-cancel");
    std::string package = Package(p, {"--command", "setup.exe"});
    auto r = RunPackage(p, package, {Press("2").Brief()});
    EXPECT_EQ(r.transcript, Title() + "  press=2\nexit=0\n");
    EXPECT_EQ(p.Record(), "");
    EXPECT_EQ(List(p.tmp), std::vector<std::string>{});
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
                                    bedtext::Quote(c.title) + " owner=none\n  press=2\nexit=0\n")
            << c.name;
    }
}

}  // namespace
