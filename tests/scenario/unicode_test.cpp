// Paths and names in other scripts than the ANSI code page's, under Wine:
// a package in such a folder or of such a name finds and opens its own
// file, installs, and shows its name as it is; a temporary folder in such
// a path holds the extraction folder, which goes again afterwards, also
// when a file in it is still in use; member names stored as UTF-8 (flag
// bit 11) land with their exact names, and the boxes that name them show
// them as they are; names that are no valid UTF-8, or that climb out of
// the folder or name a device in any script, are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "bedtext.h"
#include "package.h"
#include "place.h"

namespace fs = std::filesystem;
using pkg::Place;
using winebed::Leave;
using winebed::Press;

namespace {

const std::string Tanaka = "\xe7\x94\xb0\xe4\xb8\xad";  // a user's name in Japanese
const std::string Explanation = "\xe8\xaa\xac\xe6\x98\x8e.txt";
const std::string Japanese = "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e";
const std::string Cyrillic = "\xd0\x9a\xd0\xb8\xd1\x80\xd0\xb8\xd0\xbb\xd0\xbb\xd0\xb8\xd1\x86\xd0\xb0";
const std::string CyrillicFile = "\xd1\x84\xd0\xb0\xd0\xb9\xd0\xbb.txt";
const std::string Greek = "\xce\x95\xce\xbb\xce\xbb\xce\xb7\xce\xbd\xce\xb9\xce\xba\xce\xac.txt";
const std::string Emoji = "\xf0\x9f\x98\x80.txt";  // beyond the BMP: two UTF-16 units
const std::string Cafe = "caf\xc3\xa9.txt";

std::string MainTitle(const std::string &name = "pkg.exe")
{
    return "Tarvex Self-Extractor - " + name;
}

std::string Opened(const std::string &name = "pkg.exe")
{
    return "dialog 1 title=" + bedtext::Quote(MainTitle(name)) + " owner=none sysmenu=no\n";
}

// The members given, with the recording setup program added as setup.exe
// by Info-ZIP zip.
std::string ArchiveWithSetup(const Place &p, const std::vector<pkg::Member> &members)
{
    const std::string zip = pkg::PyZip(p.root, members);
    fs::copy_file(pkg::Recorder(), p.root + "/setup.exe", fs::copy_options::overwrite_existing);
    std::string output;
    if (pkg::Shell("cd " + pkg::Sh(p.root) + " && zip -q -X " + pkg::Sh(zip) + " setup.exe", &output) != 0)
        ADD_FAILURE() << output;
    return zip;
}

// Puts raw in place of every occurrence of placeholder (as many bytes) in
// the file, which must hold it count times: by default a member's name in
// its local and its central header.
void ReplaceName(const std::string &path, const std::string &placeholder, const std::string &raw, int count = 2)
{
    ASSERT_EQ(placeholder.size(), raw.size());
    pkg::Bytes b = pkg::Read(path);
    int found = 0;
    for (auto at = std::search(b.begin(), b.end(), placeholder.begin(), placeholder.end()); at != b.end();
         at = std::search(at + 1, b.end(), placeholder.begin(), placeholder.end())) {
        std::copy(raw.begin(), raw.end(), at);
        found++;
    }
    ASSERT_EQ(found, count) << placeholder;
    pkg::Write(path, b);
}

TEST(UnicodePaths, PackageRunsFromAFolderInAnyScript)
{
    const struct {
        const char *name;
        std::string folder, file;  // UTF-8
    } cases[] = {
        {"japanese_folder", "\xe3\x83\x80\xe3\x82\xa6\xe3\x83\xb3\xe3\x83\xad\xe3\x83\xbc\xe3\x83\x89", "pkg.exe"},
        {"cyrillic_folder_and_name", "\xd0\x97\xd0\xb0\xd0\xb3\xd1\x80\xd1\x83\xd0\xb7\xd0\xba\xd0\xb8",
         "\xe3\x82\xbb\xe3\x83\x83\xe3\x83\x88\xe3\x82\xa2\xe3\x83\x83\xe3\x83\x97.exe"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Place p = pkg::NewPlace(c.name);
        const std::string folder = p.root + "/" + c.folder;
        fs::create_directory(fs::u8path(folder));
        const std::string package = folder + "/" + c.file;
        pkg::Build(package, pkg::Payload(p), {"--auto", "--command", "setup.exe", "--description", "Installs."});
        auto r = pkg::Run(package, "", {Leave().Brief()}, p.Env());
        EXPECT_EQ(r.transcript, "dialog 1 title=" + bedtext::Quote("Tarvex Self-Extractor - " + c.file) +
                                    " owner=none sysmenu=no\n  press=none\nexit=0\n")
            << r.log;
        EXPECT_NE(p.Record().find("program=setup.exe\r\ncwd=" + p.Folder() + "\r\n"), std::string::npos)
            << p.Record();
        EXPECT_EQ(pkg::List(p.tmp), std::vector<std::string>{});

        // Unattended, the log is named after the package as it is.
        auto s = pkg::Run(package, " /SILENT", {}, p.Env());
        EXPECT_EQ(s.transcript, "exit=0\n") << s.log;
        const std::string log = c.file.substr(0, c.file.size() - 4) + ".log";
        EXPECT_EQ(pkg::List(p.tmp), std::vector<std::string>{log});
    }
}

// TMP in a folder named in Japanese, as for a user account named so: the
// extraction folder is made there (not under the Windows folder), the
// setup program runs in it, and it goes again; an unattended run's log
// lies there too.
TEST(UnicodePaths, TemporaryFolderInAnyScript)
{
    Place p = pkg::NewPlace("temp-tanaka");
    const std::string tmp = p.root + "/" + Tanaka + "/Temp";
    fs::create_directories(fs::u8path(tmp));
    auto env = p.Env();
    env[0].second = winebed::WindowsPath(tmp);
    const std::string folder = winebed::WindowsPath(tmp) + "\\TVSE1.tmp";
    const std::string package =
        pkg::Build(p.root + "/pkg.exe", pkg::Payload(p), {"--auto", "--command", "setup.exe"});
    auto r = pkg::Run(package, "", {Leave().Brief()}, env);
    EXPECT_EQ(r.transcript, Opened() + "  press=none\nexit=0\n") << r.log;
    EXPECT_NE(p.Record().find("program=setup.exe\r\ncwd=" + folder + "\r\n"), std::string::npos) << p.Record();
    EXPECT_EQ(pkg::List(tmp), std::vector<std::string>{});

    auto s = pkg::Run(package, " /SILENT", {}, env);
    EXPECT_EQ(s.transcript, "exit=0\n") << s.log;
    EXPECT_EQ(pkg::List(tmp), std::vector<std::string>{"pkg.log"});
}

// Names in several scripts, stored as UTF-8 with flag bit 11, land with
// their exact names (a name beyond the BMP included), beside a name in
// the OEM code page without the flag, converted as before.
TEST(UnicodePaths, MemberNamesInAnyScriptLandAsTheyAre)
{
    Place p = pkg::NewPlace("names");
    const std::string archive = ArchiveWithSetup(p, {{Cafe, "1", 0, "utf8"},
                                                     {Greek, "22", 8, "utf8"},
                                                     {Cyrillic + "/" + CyrillicFile, "333", 8, "utf8"},
                                                     {Japanese + "/" + Explanation, "4444", 0, "utf8"},
                                                     {Emoji, "55555", 8, "utf8"},
                                                     {"m\xc3\xbcsli.txt", "666666", 0}});
    const std::string package = pkg::Build(p.root + "/pkg.exe", archive, {"--auto", "--command", "setup.exe"});
    auto r = pkg::Run(package, "", {Leave().Brief()}, p.Env());
    EXPECT_EQ(r.transcript, Opened() + "  press=none\nexit=0\n") << r.log;
    const std::string record = p.Record();
    for (const std::string &line : {"file=" + Cafe + " 1", "file=" + Greek + " 2", "folder=" + Cyrillic + "\\",
                                   "file=" + Cyrillic + "\\" + CyrillicFile + " 3",
                                   "file=" + Japanese + "\\" + Explanation + " 4", "file=" + Emoji + " 5",
                                   std::string("file=m\xc3\xbcsli.txt 6")})
        EXPECT_NE(record.find("\r\n" + line), std::string::npos) << line << "\n" << record;
    EXPECT_EQ(pkg::List(p.tmp), std::vector<std::string>{});
}

// Archives of names in several scripts written by real tools: Info-ZIP
// zip (UTF-8 names without the flag, made on Unix, which the builder
// flags), 7-Zip, bsdtar and Python's zipfile (flag bit 11): every file
// lands under its exact name, with its size.
TEST(UnicodePaths, ArchivesOfRealToolsWithNamesInAnyScript)
{
    const std::string tree = pkg::Fixture("names/tree");
    std::vector<std::string> expected;
    for (const auto &entry : fs::recursive_directory_iterator(fs::u8path(tree))) {
        if (!entry.is_regular_file())
            continue;
        std::string relative = fs::relative(entry.path(), fs::u8path(tree)).u8string();
        std::replace(relative.begin(), relative.end(), '/', '\\');
        expected.push_back("file=" + relative + " " + std::to_string(entry.file_size()));
    }
    ASSERT_GE(expected.size(), 5u);
    for (const char *tool : {"infozip", "7zip", "bsdtar", "python"}) {
        SCOPED_TRACE(tool);
        Place p = pkg::NewPlace(std::string("tool-") + tool);
        const std::string zip = p.root + "/names.zip";
        fs::copy_file(pkg::Fixture(std::string("names/") + tool + ".zip"), zip);
        fs::copy_file(pkg::Recorder(), p.root + "/setup.exe");
        ASSERT_EQ(pkg::Shell("cd " + pkg::Sh(p.root) + " && zip -q -X " + pkg::Sh(zip) + " setup.exe"), 0);
        const std::string package = pkg::Build(p.root + "/pkg.exe", zip, {"--auto", "--command", "setup.exe"});
        auto r = pkg::Run(package, "", {Leave().Brief()}, p.Env());
        EXPECT_EQ(r.transcript, Opened() + "  press=none\nexit=0\n") << r.log;
        const std::string record = p.Record();
        for (const auto &line : expected)
            EXPECT_NE(record.find("\r\n" + line + "\r\n"), std::string::npos) << line << "\n" << record;
        EXPECT_EQ(pkg::List(p.tmp), std::vector<std::string>{});
    }
}

// The boxes and the status line name a member as it is: the overwrite
// question for a Japanese name (the later member does not win when the
// answer is No), and the damaged data of another.
TEST(UnicodePaths, BoxesNameMembersAsTheyAre)
{
    Place p = pkg::NewPlace("boxes");
    const std::string name = Japanese + "/" + Explanation;
    const std::string archive =
        ArchiveWithSetup(p, {{name, "first", 0, "utf8"}, {name, "second", 0, "utf8"}, {Emoji, "bad crc", 0, "utf8"}});
    const std::string package = pkg::Build(p.root + "/pkg.exe", archive, {"--auto", "--command", "setup.exe"});
    // The emoji member's CRC no longer matches its data.
    ReplaceName(package, "bad crc", "bad CRC", 1);
    const std::string question =
        "File " + p.Folder() + "\\" + Japanese + "\\" + Explanation + " already exists.  Overwrite file?";
    auto r = pkg::Run(package, "", {Leave().Brief(), Press("No"), Press("OK")}, p.Env());
    const std::string transcript = r.transcript;
    EXPECT_EQ(transcript.substr(0, Opened().size()), Opened()) << transcript;
    EXPECT_NE(transcript.find(pkg::OwnedBox(MainTitle(), 2, "none", question, pkg::YesNoCancel, "No")),
              std::string::npos)
        << transcript << r.log;
    std::string damaged = bedtext::Quote("ZIP damaged: file " + p.Folder() + "\\" + Emoji + ": Bad CRC ");
    damaged.pop_back();  // the closing quote: the CRCs follow
    EXPECT_NE(transcript.find("  text=" + damaged), std::string::npos) << transcript;
    EXPECT_EQ(transcript.substr(transcript.size() - 10), "exit=1603\n") << transcript;
}

// With flag bit 11, a name that is no valid UTF-8 (a cut sequence, an
// overlong "/" that would hide a "..", a surrogate) is refused like a
// forbidden character, and so are a climbing name and a device name in
// UTF-8; nothing is written outside the extraction folder.
TEST(UnicodePaths, UnsafeUtf8NamesAreRefused)
{
    // The box's text as the player reads it: in the ANSI code page (1252)
    // when that holds it, else in UTF-8.  Bytes that are no UTF-8 show as
    // the platform's replacement character U+FFFD.
    const struct {
        const char *label;
        std::string raw;    // the stored bytes, flag bit 11 set
        std::string shown;
    } cases[] = {
        {"cut_sequence", "caf\xc3.txt", "caf\xef\xbf\xbd.txt"},
        {"overlong_slash", "..\xc0\xaf" "evil.txt", "..\xef\xbf\xbd\xef\xbf\xbd" "evil.txt"},
        {"surrogate", "\xed\xa0\x80.txt", "\xef\xbf\xbd\xef\xbf\xbd.txt"},
        {"climbing", "../" + Cafe, "../caf\xe9.txt"},
        {"device_superscript_one", "COM\xc2\xb9.txt", "COM\xb9.txt"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        Place p = pkg::NewPlace(std::string("unsafe-") + c.label);
        const std::string placeholder(c.raw.size(), 'p');
        const std::string archive =
            ArchiveWithSetup(p, {{"first.txt", "fine", 0}, {placeholder, "evil", 0, "utf8"}});
        const std::string package = pkg::Build(p.root + "/pkg.exe", archive, {"--auto", "--command", "setup.exe"});
        ReplaceName(package, placeholder, c.raw);
        auto r = pkg::Run(package, "", {Leave().Brief(), Press("OK")}, p.Env());
        EXPECT_EQ(r.transcript,
                  Opened() + "  press=none\n" +
                      pkg::OwnedBox(MainTitle(), 2, "error",
                                    "The file name " + c.shown +
                                        " is invalid or would lie outside the extraction folder - unzip operation "
                                        "cancelled.",
                                    pkg::OkOnly, "OK") +
                      "exit=1603\n")
            << r.log;
        EXPECT_EQ(pkg::List(p.root), (std::vector<std::string>{"members.zip", "pkg.exe", "setup.exe", "spec.json",
                                                                "tmp"}));
        EXPECT_EQ(pkg::List(p.tmp), std::vector<std::string>{});
    }
}

// Files with names in other scripts that the setup program's helper still
// holds at the clean-up are scheduled for deletion at restart by their
// exact names; the rest of the folder goes.
TEST(UnicodePaths, FilesInUseAreScheduledForDeletionByTheirNames)
{
    const std::string key = "HKLM\\System\\CurrentControlSet\\Control\\Session Manager";
    winebed::DeleteRegistry(key, "PendingFileRenameOperations");
    Place p = pkg::NewPlace("in-use");
    const std::string archive =
        ArchiveWithSetup(p, {{"held/" + Explanation, "1", 0, "utf8"}, {"held/" + Cafe, "2", 0, "utf8"}});
    const std::string package =
        pkg::Build(p.root + "/pkg.exe", archive, {"--auto", "--command", "setup.exe /hold held 8000"});
    auto r = pkg::Run(package, "", {Leave().Brief(), Leave().When(109, "Deleting temporary files").Brief()},
                      p.Env());
    const std::string end = "\nleft running=1\nexit=0\n";
    EXPECT_EQ(r.transcript.substr(r.transcript.size() - end.size()), end) << r.transcript;
    EXPECT_EQ(pkg::List(p.HostFolder() + "/held"), (std::vector<std::string>{Cafe, Explanation}));
    const std::string pending = winebed::ExportRegistry(key, "PendingFileRenameOperations");
    EXPECT_NE(pending.find(p.Folder() + "\\held\\" + Explanation), std::string::npos) << pending;
    EXPECT_NE(pending.find(p.Folder() + "\\held\\" + Cafe), std::string::npos) << pending;
    winebed::DeleteRegistry(key, "PendingFileRenameOperations");
}

}  // namespace
