// Spanned packages on a removable drive A: under Wine: the disk prompts at
// start-up, and extraction of a set whose members cross disk ends while
// the test "inserts" the next disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "extract.h"
#include "package.h"

namespace fs = std::filesystem;
using pkg::Box;
using winebed::Press;

namespace {

// The --startup text; a box showing it means the start-up disk check passed.
const char *const Ready = "Ready.";

std::string WrongLabel(int disk)
{
    return "The disk in the drive appears to be\nmissing or has an incorrect label.\nInsert disk number " +
           std::to_string(disk) + ".";
}

// Text of the box asking for a disk. It is not winebed::InsertDisk, which puts a folder into the
// drive.
std::string InsertDisk(int disk)
{
    return "Please insert disk " + std::to_string(disk) + " in drive A:.";
}

// A spanned set written by tvsfx into a fresh folder: disk1, disk2, ...
std::vector<std::string> BuildSet(const std::string &name, const std::string &archive,
                                  const std::vector<std::string> &options)
{
    const std::string dir = winebed::NewFolder(name) + "/set";
    // The package is named SETUP.EXE and its disks go under set/ in a fresh folder, so no earlier
    // set can be counted.
    std::string command = pkg::Sh(pkg::Tvsfx()) + " build --stub " + pkg::Sh(pkg::Stub()) + " --archive " +
                          pkg::Sh(archive) + " -o SETUP.EXE --span-dir " + pkg::Sh(dir);
    for (const auto &o : options)
        command += " " + pkg::Sh(o);
    std::string output;
    if (pkg::Shell(command, &output) != 0) {
        ADD_FAILURE() << command << "\n" << output;
        // An empty set makes the callers' size assertions stop the test.
        return {};
    }
    std::vector<std::string> disks;
    // Disks are counted from disk1 up to the first missing number.
    for (int d = 1; fs::exists(dir + "/disk" + std::to_string(d)); d++)
        disks.push_back(dir + "/disk" + std::to_string(d));
    return disks;
}

class Spanned : public ::testing::Test {
protected:
    // The drive is mapped once for the suite and starts empty, so each test must insert a disk
    // before it runs a package from A:.
    static void SetUpTestSuite()
    {
        // The drive exists for the whole suite; each test inserts its disk.
        winebed::MapRemovableDrive('a', winebed::NewFolder("empty-drive"));
    }
    static void TearDownTestSuite()
    {
        // Unmapped so that later suites do not see drive A:.
        winebed::UnmapDrive('a');
    }
};

TEST_F(Spanned, StartupAsksForDiskOneByItsLabel)
{
    const std::string zip = pkg::SmallZip(winebed::NewFolder("span-small"));
    // 100000 bytes per disk holds the small archive whole: one disk.
    const auto disks = BuildSet("span-startup", zip, {"--span", "100000", "--startup", Ready});
    ASSERT_EQ(disks.size(), 1u);
    const std::string disk1 = disks[0];
    // Makes a sync callback that relabels disk1 while a box waits, standing in for a user who puts
    // in the right disk before answering.
    auto label = [&](const std::string &text) {
        return [=](const winebed::SyncPoint &) { winebed::SetVolumeLabel(disk1, text); };
    };
    const std::string passed = Box(1, "none", Ready, pkg::OkOnly, "OK");
    // Once start-up has passed, the main dialog opens; it is cancelled.
    const winebed::Answer close = Press("2").Brief();
    auto Dialog = [](int number) {
        return "dialog " + std::to_string(number) +
               " title=\"Tarvex Self-Extractor - SETUP.EXE\" owner=none sysmenu=no\n  press=2\n";
    };

    // Only "PKBACK# 001" passes at once. No label, a foreign label or the lowercase "pkback# 001"
    // gives the Abort/Retry/Ignore box. Another disk's label, such as "PKBACK# 003", gives the
    // OK/Cancel insert box. A box whose answer has a sync is recorded with sync true.
    const struct {
        const char *name;
        const char *label;
        std::vector<winebed::Answer> answers;
        std::string transcript;
    } cases[] = {
        {"right_label", "PKBACK# 001", {Press("OK"), close}, passed + Dialog(2) + "exit=1602\n"},
        {"no_label_abort", "", {Press("Abort")}, Box(1, "question", WrongLabel(1), pkg::AbortRetryIgnore, "Abort") + "exit=1602\n"},
        {"foreign_label_retry", "DATA", {Press("Retry").Sync(label("PKBACK# 001")), Press("OK"), close},
         Box(1, "question", WrongLabel(1), pkg::AbortRetryIgnore, "Retry", pkg::Caption, true) +
             Box(2, "none", Ready, pkg::OkOnly, "OK") + Dialog(3) + "exit=1602\n"},
        {"retry_asks_again", "pkback# 001", {Press("Retry"), Press("Abort")},
         Box(1, "question", WrongLabel(1), pkg::AbortRetryIgnore, "Retry") +
             Box(2, "question", WrongLabel(1), pkg::AbortRetryIgnore, "Abort") + "exit=1602\n"},
        {"ignore_accepts_the_disk", "DATA", {Press("Ignore"), Press("OK"), close},
         Box(1, "question", WrongLabel(1), pkg::AbortRetryIgnore, "Ignore") + Box(2, "none", Ready, pkg::OkOnly, "OK") +
             Dialog(3) + "exit=1602\n"},
        {"other_disk_cancel", "PKBACK# 003", {Press("Cancel")}, Box(1, "none", InsertDisk(1), pkg::OkCancel, "Cancel") + "exit=1602\n"},
        {"other_disk_ok", "PKBACK# 002", {Press("OK").Sync(label("PKBACK# 001")), Press("OK"), close},
         Box(1, "none", InsertDisk(1), pkg::OkCancel, "OK", pkg::Caption, true) + Box(2, "none", Ready, pkg::OkOnly, "OK") +
             Dialog(3) + "exit=1602\n"},
    };
    for (const auto &c : cases) {
        // Every case starts from the same disk1 with its own label, inserted anew.
        winebed::SetVolumeLabel(disk1, c.label);
        winebed::InsertDisk('a', disk1);
        auto r = pkg::Run("A:\\SETUP.EXE", "", c.answers);
        EXPECT_EQ(r.transcript, c.transcript) << c.name;
        EXPECT_TRUE(r.asScripted) << c.name << "\n" << r.log;
    }
    // Unattended, nobody can put the disk in: the run fails, with no box.
    winebed::SetVolumeLabel(disk1, "");
    winebed::InsertDisk('a', disk1);
    auto r = pkg::Run("A:\\SETUP.EXE", " /SILENT", {});
    EXPECT_EQ(r.transcript, "exit=1603\n");
}

// Extracts a set with the driver, inserting each next disk when asked.
// The last volume is cut short ten bytes into its first central directory
// header: a walk that went on past that header would fail there.
void ExtractSet(const std::vector<std::string> &disks, const std::string &volume)
{
    // Three disks at least, so that some disk lies whole between the first and the last.
    ASSERT_GE(disks.size(), 3u);
    const std::string last = disks.back() + "/" + volume;
    pkg::Bytes bytes = pkg::Read(last);
    // Searches for the central directory header signature. If the first one lies at offset 5000,
    // the file is cut to 5010 bytes.
    const uint8_t central[] = {0x50, 0x4B, 0x01, 0x02};
    auto at = std::search(bytes.begin(), bytes.end(), central, central + 4);
    ASSERT_NE(at, bytes.end()) << "the central directory is on the last disk";
    bytes.erase(at + 10, bytes.end());
    pkg::Write(last, bytes);

    // The run starts on disk 1. Each later disk gets one OK whose sync inserts it while the box is
    // open. With three disks, box 1 asks for disk 2 and box 2 for disk 3.
    winebed::InsertDisk('a', disks[0]);
    std::vector<winebed::Answer> answers;
    std::string expected;
    for (size_t d = 1; d < disks.size(); d++) {
        const std::string next = disks[d];
        answers.push_back(Press("OK").Sync([next](const winebed::SyncPoint &) { winebed::InsertDisk('a', next); }));
        expected += Box((int)d, "none", InsertDisk((int)d + 1), pkg::OkCancel, "OK", pkg::Caption, true);
    }
    auto x = extract::Run("A:\\SETUP.EXE", answers, extract::TempEnv(winebed::NewFolder("span-tmp")));
    EXPECT_EQ(x.run.transcript, expected + "exit=0\n");
    EXPECT_EQ(x.code, 0);
    EXPECT_EQ(extract::CompareWithFixtureTree(x.hostFolder), "");
}

TEST_F(Spanned, MembersCrossingDiskEndsAreExtractedWhole)
{
    // The volume file is SETUP.ZIP for a plain set but SETUP.EXE with --volume-exe, so ExtractSet
    // is given the name.
    ExtractSet(BuildSet("span-zip", pkg::Fixture("zip/infozip-deflate.zip"), {"--span", "30000,30000"}), "SETUP.ZIP");
}

TEST_F(Spanned, ExeVolumesStartAtTheArchiveOffset)
{
    ExtractSet(BuildSet("span-exe", pkg::Fixture("zip/infozip-store.zip"), {"--volume-exe", "--span", "200000,150000"}),
               "SETUP.EXE");
}

}  // namespace

namespace {

// A spanned package installed through its real dialog: the meter replaces
// the status line at once (seen at "&Done", where the status line is still
// hidden), the next disk is asked for by the dialog's own box, and the
// setup program finds every member in place.
TEST_F(Spanned, InstallsThroughTheDialogWithTheMeterShownAtOnce)
{
    const std::string folder = winebed::NewFolder("span-install");
    const std::string zip = folder + "/payload.zip";
    // The fixture tree plus the recorder, added from stage as setup.exe with no folder part, so
    // --command setup.exe finds it.
    fs::copy_file(pkg::Fixture("zip/infozip-deflate.zip"), zip);
    fs::create_directory(folder + "/stage");
    fs::copy_file(pkg::Recorder(), folder + "/stage/setup.exe");
    ASSERT_EQ(pkg::Shell("cd " + pkg::Sh(folder + "/stage") + " && zip -q " + pkg::Sh(zip) + " setup.exe"), 0);
    const auto disks = BuildSet("span-install-set", zip,
                                {"--span", "100000", "--auto", "--wait-default", "--command", "setup.exe",
                                 "--description", "Spanned test."});
    ASSERT_EQ(disks.size(), 2u);
    // TMP gets a fresh folder of its own, so the final is_empty check sees only what this run
    // left.
    const std::string tmp = winebed::NewFolder("span-install-tmp"), record = folder + "/record.txt";
    winebed::InsertDisk('a', disks[0]);
    const std::string title = "Tarvex Self-Extractor - SETUP.EXE";
    const std::string second = disks[1];
    // OK on the disk-2 box inserts disk 2. After that, control 1 reading "&Done" is pressed, and
    // Yes answers the --wait-default question; the run exits 0.
    auto r = pkg::Run("A:\\SETUP.EXE", "",
                      {winebed::Leave().Brief(),
                       Press("OK").Sync([second](const winebed::SyncPoint &) { winebed::InsertDisk('a', second); }),
                       Press("1").When(1, "&Done"), Press("Yes")},
                      {{"TMP", winebed::WindowsPath(tmp)},
                       {"TEMP", std::nullopt},
                       {"TVSE_RECORD", winebed::WindowsPath(record)}});
    EXPECT_EQ(r.transcript,
              "dialog 1 title=\"" + title + "\" owner=none sysmenu=no\n  press=none\n" +
                  pkg::OwnedBox(title, 2, "none", InsertDisk(2), pkg::OkCancel, "OK", pkg::Caption, true) +
                  "dialog 1 again title=\"" + title +
                  "\" owner=none sysmenu=no\n"
                  "  control 120 Static \"?x\" visible enabled icon=yes\n"
                  "  control 1 Button \"&Done\" visible enabled default\n"
                  "  control 2 Button \"Cancel\" visible enabled\n"
                  "  control 112 Button \"&About\" visible enabled\n"
                  "  control 101 Static \"Spanned test.\" visible enabled\n"
                  "  control 109 Static \"\" hidden enabled\n"
                  "  control 201 Meter \"\" hidden enabled\n"
                  "  press=1\n" +
                  pkg::OwnedBox(title, 3, "question",
                                "Are you sure that the SETUP program has completed?  Click Yes to exit, or Cancel to "
                                "continue waiting.",
                                pkg::YesNo, "Yes") +
                  "exit=0\n");
    pkg::Bytes text = pkg::Read(record);
    const std::string recorded(text.begin(), text.end());
    // The 300000-byte member must reach the setup program complete, and the recorder must reach
    // its end.
    EXPECT_NE(recorded.find("file=data\\big.bin 300000\r\n"), std::string::npos) << recorded;
    EXPECT_NE(recorded.find("end=setup.exe"), std::string::npos) << recorded;
    // An empty tmp means the extraction folder was removed after setup finished.
    EXPECT_TRUE(fs::is_empty(tmp));
}

// A spanned set whose files lie in a folder named in Japanese on every
// disk: the stub opens its volume file beside itself, in that folder, on
// the next disk, and installs.
TEST_F(Spanned, SetInAFolderOfAnyScript)
{
    const std::string downloads = "\xe3\x83\x80\xe3\x82\xa6\xe3\x83\xb3\xe3\x83\xad\xe3\x83\xbc\xe3\x83\x89";
    const std::string folder = winebed::NewFolder("span-unicode");
    const std::string zip = folder + "/payload.zip";
    fs::copy_file(pkg::Fixture("zip/infozip-deflate.zip"), zip);
    fs::create_directory(folder + "/stage");
    fs::copy_file(pkg::Recorder(), folder + "/stage/setup.exe");
    ASSERT_EQ(pkg::Shell("cd " + pkg::Sh(folder + "/stage") + " && zip -q " + pkg::Sh(zip) + " setup.exe"), 0);
    const auto disks = BuildSet("span-unicode-set", zip, {"--span", "100000", "--auto", "--command", "setup.exe"});
    ASSERT_EQ(disks.size(), 2u);
    for (const auto &disk : disks) {
        // u8path gives the host file system the name's UTF-8 bytes.
        fs::create_directory(fs::u8path(disk + "/" + downloads));
        // Only the files a disk holds are moved into its folder.
        for (const char *file : {"SETUP.EXE", "SETUP.ZIP"})
            if (fs::exists(disk + "/" + file))
                fs::rename(disk + "/" + file, fs::u8path(disk + "/" + downloads + "/" + file));
    }
    const std::string tmp = winebed::NewFolder("span-unicode-tmp"), record = folder + "/record.txt";
    winebed::InsertDisk('a', disks[0]);
    const std::string title = "Tarvex Self-Extractor - SETUP.EXE", second = disks[1];
    // The stub is started from inside the folder, so it must find its next volume at the same path
    // on disk 2.
    auto r = pkg::Run("A:\\" + downloads + "\\SETUP.EXE", "",
                      {winebed::Leave().Brief(),
                       Press("OK").Sync([second](const winebed::SyncPoint &) { winebed::InsertDisk('a', second); })},
                      {{"TMP", winebed::WindowsPath(tmp)},
                       {"TEMP", std::nullopt},
                       {"TVSE_RECORD", winebed::WindowsPath(record)}});
    // Without --wait-default no completion question follows, so the transcript ends after the disk
    // box.
    EXPECT_EQ(r.transcript, "dialog 1 title=\"" + title + "\" owner=none sysmenu=no\n  press=none\n" +
                                pkg::OwnedBox(title, 2, "none", InsertDisk(2), pkg::OkCancel, "OK", pkg::Caption, true) +
                                "exit=0\n")
        << r.log;
    const std::string recorded = pkg::ReadText(record);
    EXPECT_NE(recorded.find("file=data\\big.bin 300000\r\n"), std::string::npos) << recorded;
    EXPECT_TRUE(fs::is_empty(tmp));
}

}  // namespace
