// Packages split into volume files beside them (pkg.exe with pkg.001,
// pkg.002, ...), made by tvsfx build --split and run by the real stub
// under Wine: such a package installs unattended and through its dialog,
// and a volume that is missing, cut short or of another build is named in
// a box (or, unattended, in the log) before anything is extracted.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "bedtext.h"
#include "package.h"
#include "place.h"

namespace fs = std::filesystem;
using pkg::NewPlace;
using pkg::Place;
using winebed::Press;

namespace {

const char *const Description = "Installs the split test files.";

// Bytes that do not compress, so that the archive takes several volumes.
pkg::Bytes Noise(size_t size, uint32_t seed)
{
    pkg::Bytes noise(size);
    for (auto &b : noise)
        b = (uint8_t)((seed = seed * 1103515245u + 12345u) >> 24);
    return noise;
}

// The folder that the packages hold: the recording setup program, two
// files of noise and a text; readme is the text.
std::string MakeTree(const std::string &folder, const std::string &readme)
{
    const std::string tree = folder + "/tree";
    fs::create_directories(tree + "/data");
    fs::copy_file(pkg::Recorder(), tree + "/setup.exe", fs::copy_options::overwrite_existing);
    pkg::Write(tree + "/data/noise1.bin", Noise(150000, 1));
    pkg::Write(tree + "/data/noise2.bin", Noise(90000, 2));
    pkg::Write(tree + "/readme.txt", pkg::Bytes(readme.begin(), readme.end()));
    return tree;
}

// tvsfx build of the tree into folder/pkg.exe, split into volumes of at
// most 64 KiB; the volumes' paths, pkg.001 first.
std::vector<std::string> BuildSplit(const std::string &folder, const std::string &tree)
{
    const std::string exe = folder + "/pkg.exe";
    std::string command = pkg::Sh(pkg::Tvsfx()) + " build --stub " + pkg::Sh(pkg::Stub()) + " --folder " +
                          pkg::Sh(tree) + " -o " + pkg::Sh(exe) + " --split 64k --command setup.exe --description " +
                          pkg::Sh(Description);
    std::string output;
    if (pkg::Shell(command, &output) != 0) {
        ADD_FAILURE() << command << "\n" << output;
        return {};
    }
    std::vector<std::string> volumes;
    for (int n = 1;; n++) {
        char name[16];
        std::snprintf(name, sizeof name, "/pkg.%03d", n);
        if (!fs::exists(folder + name))
            break;
        volumes.push_back(folder + name);
    }
    EXPECT_LE(fs::file_size(exe), 200000u) << "the package holds no archive";
    return volumes;
}

const std::string Readme = "Split test files.\r\n";

// What the setup program finds in the extraction folder.
std::string SetupRecord(const Place &p)
{
    return "program=setup.exe\r\ncwd=" + p.Folder() +
           "\r\ncmdline=setup.exe\r\n"
           "file=data\\noise1.bin 150000\r\n"
           "file=data\\noise2.bin 90000\r\n"
           "file=readme.txt " +
           std::to_string(Readme.size()) + "\r\nfile=setup.exe " + std::to_string(fs::file_size(pkg::Recorder())) +
           "\r\nfolder=data\\\r\nend=setup.exe\r\n";
}

// The log's lines without their date and time, which must be there.
std::vector<std::string> Log(const Place &p)
{
    std::vector<std::string> lines;
    std::istringstream in(pkg::ReadText(p.tmp + "/pkg.log"));
    const std::string shape = "dddd-dd-dd dd:dd:dd ";
    for (std::string line; std::getline(in, line);) {
        bool stamped = line.size() > shape.size() && line.back() == '\r';
        for (size_t i = 0; stamped && i < shape.size(); ++i)
            stamped = shape[i] == 'd' ? std::isdigit((unsigned char)line[i]) != 0 : line[i] == shape[i];
        lines.push_back(stamped ? line.substr(shape.size(), line.size() - shape.size() - 1)
                                : "(no date and time) " + line);
    }
    return lines;
}

std::string Started(const Place &p)
{
    return "Started: " + winebed::WindowsPath(p.root) + "\\pkg.exe";
}

TEST(Split, InstallsUnattendedAndThroughTheDialog)
{
    const struct {
        const char *name;
        std::string tail;
        std::vector<winebed::Answer> answers;
        std::string transcript;
        bool logged;
    } cases[] = {
        {"silent", " /SILENT", {}, "exit=0\n", true},
        {"dialog", "", {Press("1").Brief()},
         "dialog 1 title=" + bedtext::Quote("Tarvex Self-Extractor - pkg.exe") +
             " owner=none sysmenu=no\n  press=1\nexit=0\n",
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Place p = NewPlace(std::string("split-") + c.name);
        const auto volumes = BuildSplit(p.root, MakeTree(p.root, Readme));
        EXPECT_GE(volumes.size(), 4u) << "the archive takes several volumes";
        auto r = pkg::Run(p.root + "/pkg.exe", c.tail, c.answers, p.Env());
        EXPECT_EQ(r.transcript, c.transcript) << r.log;
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(p.Record(), SetupRecord(p));
        if (c.logged) {
            EXPECT_EQ(Log(p), (std::vector<std::string>{Started(p), "Finished: exit code 0"}));
            EXPECT_EQ(pkg::List(p.tmp), std::vector<std::string>{"pkg.log"});
        } else {
            EXPECT_EQ(pkg::List(p.tmp), std::vector<std::string>{});
        }
    }
}

std::string Missing(const std::string &path)
{
    return "The file " + path +
           " is missing.\n\nIt is part of this package and must lie beside it, in the same folder.  "
           "Put it there and start the package again.";
}

std::string WrongSize(const std::string &path)
{
    return "The file " + path +
           " has the wrong size: it is incomplete or damaged.\n\n"
           "Copy or download it again, put it beside the package and start the package again.";
}

std::string Foreign(const std::string &path)
{
    return "The file " + path +
           " is not part of this package: it comes from another package or another build, or it was renamed.\n\n"
           "Put the file that came with this package beside it and start the package again.";
}

// A box's text as one log line: its line ends become blanks.
std::string AsLogLine(std::string text)
{
    for (char &c : text)
        if (c == '\n')
            c = ' ';
    return text;
}

// A volume that is not right ends the run before anything is extracted:
// its box (or log line) names the file, and the exit code is that of a
// damaged package.
TEST(Split, AVolumeThatIsNotRightIsNamedBeforeAnythingIsExtracted)
{
    const struct {
        const char *name;
        int volume; // the volume spoilt
        // Spoils the volume at path; other is the same volume of another
        // build.
        void (*spoil)(const std::string &path, const std::string &other);
        std::string (*text)(const std::string &path);
    } cases[] = {
        {"missing", 2, [](const std::string &path, const std::string &) { fs::remove(path); }, Missing},
        {"truncated", 3,
         [](const std::string &path, const std::string &) { fs::resize_file(path, fs::file_size(path) / 2); },
         WrongSize},
        {"another_build", 2,
         [](const std::string &path, const std::string &other) {
             fs::copy_file(other, path, fs::copy_options::overwrite_existing);
         },
         Foreign},
    };
    // Another build of the package, with another readme.
    const std::string elsewhere = winebed::NewFolder("split-other-build");
    const auto others = BuildSplit(elsewhere, MakeTree(elsewhere, "Another build.\r\n"));
    for (const auto &c : cases) {
        for (const bool silent : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (silent ? " silent" : " attended"));
            Place p = NewPlace(std::string("split-") + c.name + (silent ? "-silent" : ""));
            const auto volumes = BuildSplit(p.root, MakeTree(p.root, Readme));
            ASSERT_GE(volumes.size(), 4u);
            ASSERT_GE(others.size(), 4u);
            c.spoil(volumes[c.volume - 1], others[c.volume - 1]);
            const std::string text = c.text(winebed::WindowsPath(volumes[c.volume - 1]));
            auto r = pkg::Run(p.root + "/pkg.exe", silent ? " /SILENT" : "", silent ? std::vector<winebed::Answer>{}
                                                                                    : std::vector{Press("OK")},
                              p.Env());
            EXPECT_EQ(r.exitCode, 1620);
            if (silent) {
                EXPECT_EQ(r.transcript, "exit=1620\n");
                EXPECT_EQ(Log(p), (std::vector<std::string>{Started(p), AsLogLine(text), "Finished: exit code 1620"}));
                EXPECT_EQ(pkg::List(p.tmp), std::vector<std::string>{"pkg.log"}) << "no extraction folder";
            } else {
                EXPECT_EQ(r.transcript, pkg::Box(1, "error", text, pkg::OkOnly, "OK") + "exit=1620\n");
                EXPECT_EQ(pkg::List(p.tmp), std::vector<std::string>{}) << "no extraction folder";
            }
            EXPECT_TRUE(r.asScripted) << r.log;
            EXPECT_FALSE(fs::exists(p.record)) << "the setup program never ran";
        }
    }
}

// A volume that goes after start-up, while the dialog waits for the user:
// the extraction stops where it needed it, with the same box, and what it
// had extracted is removed.
TEST(Split, AVolumeRemovedWhileTheDialogWaitsStopsTheExtraction)
{
    Place p = NewPlace("split-removed");
    const auto volumes = BuildSplit(p.root, MakeTree(p.root, Readme));
    ASSERT_GE(volumes.size(), 4u);
    const std::string last = volumes.back();
    const std::string title = "Tarvex Self-Extractor - pkg.exe";
    auto r = pkg::Run(p.root + "/pkg.exe", "",
                      {Press("1").Brief().Sync([last](const winebed::SyncPoint &) { fs::remove(last); }),
                       Press("OK")},
                      p.Env());
    EXPECT_EQ(r.transcript, "dialog 1 title=" + bedtext::Quote(title) + " owner=none sysmenu=no\n  sync\n  press=1\n" +
                                pkg::OwnedBox(title, 2, "error", Missing(winebed::WindowsPath(last)), pkg::OkOnly,
                                              "OK") +
                                "exit=1620\n");
    EXPECT_EQ(r.exitCode, 1620);
    EXPECT_EQ(pkg::List(p.tmp), std::vector<std::string>{}) << "the extracted files are removed";
    EXPECT_FALSE(fs::exists(p.record)) << "the setup program never ran";
}

}  // namespace
