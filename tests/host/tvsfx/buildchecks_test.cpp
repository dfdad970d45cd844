// Mistakes caught when a package is built: a package given as the stub, an
// archive without members or with symbolic links, a build writing into the
// folder it packs (refused); a setup command whose program the archive
// lacks, no setup command, member paths too long for a user's temporary
// folder (warned, refused in a strict build).
#include "builder.h"
#include "buildchecks.h"
#include "fixture.h"
#include "folder.h"

#include <filesystem>
#include <functional>

namespace tvsfxtest {
namespace {

namespace fs = std::filesystem;

// Copies the string's characters into Bytes one for one; the link cases use it to store a link's
// target as the member's data.
Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Default options with only the setup command text set; the command tests pass "" here to get the
// package with no setup command.
tvsfx::BuildOptions WithCommand(const std::string& command) {
    tvsfx::BuildOptions o;
    o.texts[tvsfx::CFG_COMMAND] = command;
    return o;
}

// The refusal of a build, or "" when it builds.
std::string Refusal(const Bytes& stub, const Bytes& zip, const tvsfx::BuildOptions& o) {
    try {
        tvsfx::BuildPackage(stub, zip, o);
    } catch (const tvsfx::Error& e) {
        return e.what();
    }
    return "";
}

// The archive holds setup.exe, so a build with WithCommand("setup.exe") raises no command warning
// and any refusal comes from the stub or archive under test.
const Bytes kPayload = MakeZip({ZipEntry("setup.exe", Lines(20), true), ZipEntry("data.txt", Lines(50), true)});

// ---------------------------------------------------------------------------
// A package, or anything else that is no bare stub, given as the stub.

Bytes PackageOfStub(const Bytes& stub, tvsfx::BuildOptions o) {
    // Keeps only the executable of the build result, so that a finished package can be handed back
    // in the place of a stub.
    return tvsfx::BuildPackage(stub, kPayload, o).exe;
}

// Each case makes its stub lazily through a function, so the product stub files are read and the
// packages are built only when that case runs.
struct StubCase {
    const char* name;
    std::function<Bytes()> stub;
    const char* says;  // "" when the stub is taken
};

// Lets gtest print a case by its name instead of dumping the struct's bytes and function object.
void PrintTo(const StubCase& c, std::ostream* os) { *os << c.name; }

class StubCheckTest : public ::testing::TestWithParam<StubCase> {};

TEST_P(StubCheckTest, TakesOnlyABareStub) {
    const StubCase& c = GetParam();
    const std::string why = Refusal(c.stub(), kPayload, WithCommand("setup.exe"));
    // Checks the first character, so an empty says string means the stub must be taken without any
    // refusal.
    if (!*c.says) {
        EXPECT_EQ(why, "");
        return;
    }
    // A refused stub must give both the case's own reason and the advice shared by every stub
    // refusal.
    EXPECT_NE(why.find(c.says), std::string::npos) << why;
    EXPECT_NE(why.find("give the stub (tvsestub.exe)"), std::string::npos) << why;
}

INSTANTIATE_TEST_SUITE_P(
    Stubs, StubCheckTest,
    ::testing::Values(
        StubCase{"bare_test_stub", [] { return FakeStub().Make(); }, ""},
        StubCase{"bare_product_stub", [] { return ReadBytes(STUB_I686); }, ""},
        StubCase{"bare_x86_64_stub", [] { return ReadBytes(STUB_X86_64); }, ""},
        StubCase{"package",
                 [] { return PackageOfStub(FakeStub().Make(), WithCommand("setup.exe")); },
                 "is a package, not a stub (its stub header is filled in: the archive at offset 10"},
        StubCase{"package_of_the_product_stub",
                 [] { return PackageOfStub(ReadBytes(STUB_I686), WithCommand("setup.exe")); },
                 "its stub header is filled in"},
        StubCase{"package_without_check_block_or_mark",
                 [] {
                     // The command is left empty and the check block, configuration and completion
                     // mark are all switched off; the refusal still names the filled-in stub
                     // header, so detection rests on that header alone.
                     tvsfx::BuildOptions o = WithCommand("");
                     o.noCrc = o.noConfig = o.incomplete = true;
                     return PackageOfStub(FakeStub().Make(), o);
                 },
                 "its stub header is filled in"},
        StubCase{"executable_of_a_spanned_set",
                 [] {
                     tvsfx::BuildOptions o = WithCommand("setup.exe");
                     // A span size of 1000 splits the package into a set; the first file of the
                     // first disk is the set's executable, and it is refused like a single
                     // package.
                     o.spanSizes = {1000};
                     return tvsfx::BuildPackage(FakeStub().Make(), kPayload, o).disks.at(0).files.at(0).data;
                 },
                 "its stub header is filled in"},
        StubCase{"archive_behind_a_bare_stub",
                 [] {
                     Bytes b = FakeStub().Make();
                     // A ZIP appended behind an unfilled stub is refused by its end record, even
                     // though the stub header is still empty.
                     b.insert(b.end(), kPayload.begin(), kPayload.end());
                     return b;
                 },
                 "(a ZIP end record at offset "},
        StubCase{"bytes_behind_the_last_section",
                 [] {
                     Bytes b = ReadBytes(STUB_I686);
                     // 100 filler bytes past the last section; the refusal reports that exact
                     // count.
                     b.resize(b.size() + 100, 0x5A);
                     return b;
                 },
                 "(100 bytes follow its last section)"}),
    [](const ::testing::TestParamInfo<StubCase>& i) { return std::string(i.param.name); });

// Through the command line nothing is written.
TEST_F(PackageTest, PackageAsStubWritesNothing) {
    WriteBytes(dir / "in.zip", kPayload);
    // The first build must succeed, because its output becomes the stub of the second build
    // through the fixture's stub member.
    ASSERT_EQ(Build(dir / "in.zip", dir / "first.exe", {"--command", "setup.exe"}).status, 0);
    stub = dir / "first.exe";
    // The folder listing taken here must be unchanged after the refused build, so the second build
    // must leave no partial second.exe behind.
    const std::vector<std::string> before = dir.List();
    CliResult r = Build(dir / "in.zip", dir / "second.exe", {"--command", "setup.exe"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("is a package, not a stub"), std::string::npos) << r.err;
    EXPECT_EQ(dir.List(), before);
}

// ---------------------------------------------------------------------------
// Archives that would install nothing, or links as small text files.

// A symbolic link as Unix zip tools store it: the target as stored data,
// the mode S_IFLNK in the high half of the external attributes.
ZipEntry Link(const std::string& name, const std::string& target, std::uint16_t madeBy = 0x031E,
              std::uint32_t mode = 0120777) {
    // The target text becomes the member's data, as a Unix zip tool stores a link.
    ZipEntry e(name, Str(target));
    // The high byte of madeBy is the host system: 3 (Unix) and 0x13 (as in the darwin case) carry
    // Unix modes, while 0 (the FAT case) does not.
    e.madeBy = madeBy;
    // The Unix mode goes into the upper 16 bits of the external attributes; 0120777 << 16 sets the
    // link type bits with rwx for everyone.
    e.externalAttributes = mode << 16;
    return e;
}

// Every string in says must appear in the refusal text.
struct ArchiveCase {
    const char* name;
    Bytes zip;
    std::vector<std::string> says;  // empty when the archive is taken
};

void PrintTo(const ArchiveCase& c, std::ostream* os) { *os << c.name; }

class ArchiveCheckTest : public ::testing::TestWithParam<ArchiveCase> {};

TEST_P(ArchiveCheckTest, RefusesWhatWouldNotInstall) {
    const ArchiveCase& c = GetParam();
    const std::string why = Refusal(FakeStub().Make(), c.zip, WithCommand("setup.exe"));
    // With no expected texts the build must succeed; the loop below then runs zero times.
    if (c.says.empty()) {
        EXPECT_EQ(why, "");
    }
    for (const std::string& s : c.says) EXPECT_NE(why.find(s), std::string::npos) << s << "\n" << why;
}

// A plain member, so each link case has more than the link in it and no refusal comes from an
// empty archive.
const ZipEntry kSetup("setup.exe", Lines(3));

// two_links expects a count line and then one indented line per link in member order; the last
// three cases keep the link mode but change the host to FAT, or keep Unix and give a regular file
// (0100644) or a folder (040755) mode, and none of them may be refused.
INSTANTIATE_TEST_SUITE_P(
    Archives, ArchiveCheckTest,
    ::testing::Values(
        ArchiveCase{"no_members", MakeZip({}), {"the archive holds no members", "give an archive of the files"}},
        ArchiveCase{"no_members_but_a_comment", MakeZip({}, "nothing inside"), {"the archive holds no members"}},
        ArchiveCase{"unix_link",
                    MakeZip({kSetup, Link("docs/current", "v2/readme.txt")}),
                    {"member \"docs/current\" is a symbolic link to \"v2/readme.txt\": Windows would receive it as a "
                     "small text file", "archive the file or folder it leads to instead"}},
        ArchiveCase{"darwin_link", MakeZip({kSetup, Link("l", "t", 0x1314)}), {"member \"l\" is a symbolic link"}},
        ArchiveCase{"two_links",
                    MakeZip({Link("a", "x"), kSetup, Link("b", "y")}),
                    {"the archive holds 2 symbolic links", "\n  member \"a\" is a symbolic link to \"x\"",
                     "\n  member \"b\" is a symbolic link to \"y\""}},
        // The same bits from a system without Unix modes, and a Unix
        // file's mode, are no link.
        ArchiveCase{"fat_attributes", MakeZip({kSetup, Link("l", "t", 0x0014)}), {}},
        ArchiveCase{"unix_file", MakeZip({kSetup, Link("l", "t", 0x031E, 0100644)}), {}},
        ArchiveCase{"unix_folder", MakeZip({kSetup, Link("d/", "", 0x031E, 040755)}), {}}),
    [](const ::testing::TestParamInfo<ArchiveCase>& i) { return std::string(i.param.name); });

// Links as the real tools store them, and the same tree with the links
// followed.
struct LinkToolCase {
    const char* name;
    const char* command;  // run in a tree holding target.txt and link.txt -> target.txt
    bool stored;          // the tool stores the link as a link
};

void PrintTo(const LinkToolCase& c, std::ostream* os) { *os << c.name; }

// Combines the PackageTest fixture, which gives dir, Build and MakeArchive, with a parameter for
// each zip tool.
class LinkToolTest : public PackageTest, public ::testing::WithParamInterface<LinkToolCase> {};

TEST_P(LinkToolTest, LinkIsRefused) {
    const LinkToolCase& c = GetParam();
    // The shell command first makes link.txt point at target.txt and then runs the tool, so the
    // tool finds a real symbolic link in the tree.
    const std::string archive = MakeArchive(
        "in.zip", {{"setup.exe", Lines(3)}, {"target.txt", Lines(10)}},
        std::string("ln -s target.txt link.txt && ") + c.command);
    CliResult r = Build(archive, dir / "out.exe", {"--command", "setup.exe"});
    // A tool that keeps the link must cause exit status 1, the link's message and no out.exe; a
    // tool that follows the link stores a copy of target.txt, and the build must succeed.
    if (c.stored) {
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("member \"link.txt\" is a symbolic link to \"target.txt\""), std::string::npos) << r.err;
        EXPECT_FALSE(Exists(dir / "out.exe"));
    } else {
        EXPECT_EQ(r.status, 0) << r.err;
    }
}

// Each tool appears twice: once as it stores links and once with its option for following them (-L
// for bsdtar, -l for 7z, and zip without -y).
INSTANTIATE_TEST_SUITE_P(
    Tools, LinkToolTest,
    ::testing::Values(LinkToolCase{"bsdtar", "bsdtar --format zip -cf {out} -- *", true},
                      LinkToolCase{"bsdtar_following", "bsdtar -L --format zip -cf {out} -- *", false},
                      LinkToolCase{"7z", "7z a -tzip -bd -bso0 {out} . >/dev/null", true},
                      LinkToolCase{"7z_following", "7z a -tzip -l -bd -bso0 {out} . >/dev/null", false},
                      LinkToolCase{"zip", "zip -q -y -r {out} .", true},
                      LinkToolCase{"zip_following", "zip -q -r {out} .", false}),
    [](const ::testing::TestParamInfo<LinkToolCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// The setup command's program, looked for as the stub starts it in the
// extraction folder.

struct CommandCase {
    const char* name;
    std::vector<ZipEntry> members;
    std::string command, silent;  // code page 1252, as the stub reads them
    std::vector<std::string> says;  // parts of one warning; empty: no warning
};

void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class CommandCheckTest : public ::testing::TestWithParam<CommandCase> {};

// The command check runs on both the normal and the silent command, which is stored in
// CFG_STRING3.
TEST_P(CommandCheckTest, WarnsWhenTheArchiveLacksTheProgram) {
    const CommandCase& c = GetParam();
    tvsfx::BuildOptions o = WithCommand(c.command);
    o.texts[tvsfx::CFG_STRING3] = c.silent;
    const tvsfx::BuildResult r = tvsfx::BuildPackage(FakeStub().Make(), MakeZip(c.members), o);
    if (c.says.empty()) {
        // gtest evaluates the streamed message only when the check fails, so front() is reached
        // only when warnings is not empty.
        EXPECT_TRUE(r.warnings.empty()) << r.warnings.front();
        return;
    }
    // Each case must give exactly one warning, so the strict refusal below can be compared against
    // that single warning word for word.
    ASSERT_EQ(r.warnings.size(), 1u);
    for (const std::string& s : c.says) EXPECT_NE(r.warnings[0].find(s), std::string::npos) << s << "\n" << r.warnings[0];

    // A strict build refuses it, naming the warning.
    o.strict = true;
    // A strict build with one warning is refused with a fixed prefix followed by that warning's
    // text.
    EXPECT_EQ(Refusal(FakeStub().Make(), MakeZip(c.members), o), "the build is strict and has a warning: " + r.warnings[0]);
}

// A member with a few lines, or an empty folder entry.
ZipEntry File(const std::string& name) { return ZipEntry(name, name.back() == '/' ? Bytes() : Lines(2)); }

// Matches ignore case, add ".exe" to a bare name, and accept either slash with a leading ".\";
// names stored as UTF-8 or in the OEM code page are compared with the command read as code page
// 1252; system programs, drive paths and %variable% paths are not looked up, but a system name
// placed inside a folder is.
INSTANTIATE_TEST_SUITE_P(
    Commands, CommandCheckTest,
    ::testing::Values(
        CommandCase{"program_in_the_archive", {File("setup.exe")}, "setup.exe /s", "", {}},
        CommandCase{"exe_added", {File("setup.exe")}, "setup", "", {}},
        CommandCase{"case_ignored", {File("SETUP.EXE")}, "Setup.exe", "", {}},
        CommandCase{"quoted_with_blank", {File("My Setup.exe")}, "\"my setup.exe\" /q", "", {}},
        CommandCase{"leading_blanks", {File("setup.exe")}, "  \tsetup.exe", "", {}},
        CommandCase{"other_extension", {File("install.bat")}, "install.bat", "", {}},
        CommandCase{"in_a_folder", {File("bin/"), File("bin/setup.exe")}, "bin\\setup.exe", "", {}},
        CommandCase{"in_a_folder_with_slash_and_dot", {File("bin/setup.exe")}, ".\\bin/setup", "", {}},
        CommandCase{"utf8_name", {Utf8Entry("café/setup.exe", Lines(2))}, "caf\xE9\\setup.exe", "", {}},
        CommandCase{"oem_name", {File("caf\x82.exe")}, "caf\xE9", "", {}},
        CommandCase{"system_programs", {File("app.msi")}, "msiexec /i app.msi /qb", "rundll32.exe setupapi,x", {}},
        CommandCase{"system_program_in_capitals", {File("x.vbs")}, "CScript.EXE x.vbs", "", {}},
        CommandCase{"drive_path", {File("a.txt")}, "C:\\Windows\\notepad.exe a.txt", "", {}},
        CommandCase{"environment_path", {File("a.txt")}, "%SystemRoot%\\system32\\cmd.exe /c ver", "", {}},
        CommandCase{"missing", {File("data.txt")}, "setup.exe /s", "",
                    {"the setup command \"setup.exe /s\" starts \"setup.exe\", which is not in the archive (no member "
                     "\"setup.exe\")", "beside the package or on the system's search path", "correct --command"}},
        CommandCase{"missing_without_extension", {File("install")}, "install", "",
                    {"(no member \"install.exe\", the name with \".exe\" added as the process start adds it)"}},
        CommandCase{"bare_name_of_a_member_in_a_folder", {File("bin/setup.exe")}, "setup.exe", "",
                    {"no member \"setup.exe\""}},
        CommandCase{"wrong_folder", {File("bin/setup.exe")}, "tools\\setup.exe", "",
                    {"no member \"tools/setup.exe\"", "from outside the package"}},
        CommandCase{"system_name_in_a_folder", {File("a.txt")}, "tools\\msiexec.exe", "",
                    {"no member \"tools/msiexec.exe\""}},
        CommandCase{"folder_of_that_name", {File("setup.exe/")}, "setup.exe", "", {"no member \"setup.exe\""}},
        CommandCase{"silent_missing", {File("setup.exe")}, "setup.exe", "\"silent setup.exe\" /q",
                    {"the silent setup command \"\"silent setup.exe\" /q\" starts \"silent setup.exe\"",
                     "correct --silent-command"}},
        CommandCase{"blank", {File("setup.exe")}, "   ", "", {"the setup command \"   \" names no program"}},
        CommandCase{"none", {File("setup.exe")}, "", "",
                    {"the package has no setup command: the user's machine extracts the files and says \"Error, no "
                     "command has been defined.\"; give --command"}},
        CommandCase{"only_a_silent_one", {File("setup.exe")}, "", "setup.exe /q",
                    {"the package has no setup command", "(the silent command runs only under /SILENT and /PASSIVE)"}}),
    [](const ::testing::TestParamInfo<CommandCase>& i) { return std::string(i.param.name); });

TEST(CommandProgram, SplitsAsTheStub) {
    // Quotes enclose a program name that holds blanks, an unclosed quote runs to the end, and
    // leading blanks and tabs are skipped; for "\t x.exe\ty" the tab and space are skipped and the
    // tab after x.exe ends the name.
    const std::pair<std::string, std::string> cases[] = {
        {"setup.exe /s", "setup.exe"}, {"\"a b.exe\" /s", "a b.exe"}, {"\"unclosed", "unclosed"},
        {"\t x.exe\ty", "x.exe"},      {"", ""},                      {"\"\" x", ""}};
    for (const auto& [command, program] : cases) EXPECT_EQ(tvsfx::CommandProgram(command), program) << command;
}

// ---------------------------------------------------------------------------
// Member paths under a typical user's temporary folder: 59 UTF-16 units
// before the name leave it 200 of the stub's 259.

struct LengthCase {
    const char* name;
    std::vector<ZipEntry> members;
    std::string says;  // "" when no member is too long
};

void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.name; }

class PathLengthTest : public ::testing::TestWithParam<LengthCase> {};

// Each 😀 is 4 UTF-8 bytes but one surrogate pair, so n of them count as 2n UTF-16 units: 101 give
// 202.
std::string Emoji(std::size_t n) {
    std::string s;
    while (n--) s += "😀";
    return s;
}

TEST_P(PathLengthTest, WarnsAboutTheLongest) {
    const LengthCase& c = GetParam();
    std::vector<ZipEntry> members = c.members;
    // Adding setup.exe to match the command rules out a command warning, so the only possible
    // warning is about length.
    members.push_back(File("setup.exe"));
    const tvsfx::BuildResult r = tvsfx::BuildPackage(FakeStub().Make(), MakeZip(members), WithCommand("setup.exe"));
    if (c.says.empty()) {
        EXPECT_TRUE(r.warnings.empty()) << r.warnings.front();
        return;
    }
    ASSERT_EQ(r.warnings.size(), 1u);
    EXPECT_NE(r.warnings[0].find(c.says), std::string::npos) << r.warnings[0];
    // Every length warning must also name the stub's limit of 259.
    EXPECT_NE(r.warnings[0].find("the stub refuses paths longer than 259"), std::string::npos) << r.warnings[0];
}

// 196 letters plus ".txt" make 200 units, and 59 + 200 = 259 is allowed; 197 letters make 201 and
// 260; a leading "/" is not counted, a folder's trailing "/" is; of 210, 230 and 205 units the
// 230-unit member is named and the other two are counted.
INSTANTIATE_TEST_SUITE_P(
    Lengths, PathLengthTest,
    ::testing::Values(
        LengthCase{"200_units", {File(std::string(196, 'a') + ".txt")}, ""},
        LengthCase{"201_units",
                   {File(std::string(197, 'a') + ".txt")},
                   "is 201 UTF-16 units long: under a typical user's temporary folder (C:\\Users\\, a user name of 20 "
                   "characters, \\AppData\\Local\\Temp\\TVSE1.tmp\\: 59 units) its path would take 260"},
        LengthCase{"100_emoji_are_200_units", {Utf8Entry(Emoji(100), Lines(1))}, ""},
        LengthCase{"101_emoji_are_202_units", {Utf8Entry(Emoji(101), Lines(1))}, "is 202 UTF-16 units long"},
        LengthCase{"oem_letters_counted_once", {File(std::string(201, '\x82'))}, "is 201 UTF-16 units long"},
        LengthCase{"leading_separator_not_counted", {File("/" + std::string(200, 'a'))}, ""},
        LengthCase{"folder_entry", {File(std::string(200, 'd') + "/")}, "is 201 UTF-16 units long"},
        LengthCase{"longest_of_three",
                   {File(std::string(210, 'b')), File(std::string(230, 'c')), File(std::string(205, 'a'))},
                   "member \"ccccc"},
        LengthCase{"the_others_counted",
                   {File(std::string(210, 'b')), File(std::string(230, 'c')), File(std::string(205, 'a'))},
                   "shorten it to 200 units (2 more members are too long)"}),
    [](const ::testing::TestParamInfo<LengthCase>& i) { return std::string(i.param.name); });

// A strict build lists every warning in its refusal; without warnings it
// builds.
TEST(StrictBuild, RefusesWithEveryWarning) {
    // No setup command, a silent command missing from the archive and a 220-unit member should
    // give three warnings.
    tvsfx::BuildOptions o;
    o.strict = true;
    o.texts[tvsfx::CFG_STRING3] = "quiet.exe";
    const std::string why = Refusal(FakeStub().Make(), MakeZip({File(std::string(220, 'n'))}), o);
    // rfind at position 0 checks only the start of the text: the count line followed by the
    // no-command warning as the first listed one.
    EXPECT_EQ(why.rfind("the build is strict and has 3 warnings:\n  the package has no setup command", 0), 0u) << why;
    EXPECT_NE(why.find("\n  the silent setup command \"quiet.exe\""), std::string::npos) << why;
    EXPECT_NE(why.find("\n  member \"nnnn"), std::string::npos) << why;

    // The same strict option with a matching command and a short-path archive must build.
    tvsfx::BuildOptions clean = WithCommand("setup.exe");
    clean.strict = true;
    EXPECT_EQ(Refusal(FakeStub().Make(), kPayload, clean), "");
}

// ---------------------------------------------------------------------------
// A package written into the folder it packs.

struct OutputCase {
    // Empty output or spanDir means that path is not given; spanDir names the folder a spanned set
    // is written to.
    const char* name;
    std::string output, spanDir;  // relative to the test's folder, which holds src/
    bool refused;
};

void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

class OutputPlaceTest : public ::testing::TestWithParam<OutputCase> {
public:
    TempDir dir;
    // srcx starts with the same letters as src but lies beside it; into-src is a link whose
    // relative target resolves to dir/src/sub.
    void SetUp() override {
        fs::create_directories(dir / "src/sub");
        WriteBytes(dir / "src/setup.exe", Lines(3));
        fs::create_directory(dir / "srcx");
        fs::create_directory_symlink("src/sub", dir / "into-src");
    }
};

TEST_P(OutputPlaceTest, RefusedInsideTheFolder) {
    const OutputCase& c = GetParam();
    // An empty path is kept empty instead of being joined to the test folder, which would name the
    // test folder itself.
    const std::string output = c.output.empty() ? "" : dir / c.output;
    const std::string spanDir = c.spanDir.empty() ? "" : dir / c.spanDir;
    std::string why;
    try {
        tvsfx::CheckOutputOutsideFolder(dir / "src", output, spanDir);
    } catch (const tvsfx::Error& e) {
        why = e.what();
    }
    if (!c.refused) {
        EXPECT_EQ(why, "");
        return;
    }
    // The message names the package path when no span folder is given, and the span folder
    // otherwise.
    EXPECT_NE(why.find(c.spanDir.empty() ? "the package " + output + " would be written inside the folder " + dir / "src"
                                         : "the spanned set's folder " + spanDir + " lies inside the folder " + dir / "src"),
              std::string::npos)
        << why;
    // PackFolder makes the same check before it reads anything.
    tvsfx::FolderOptions fo;
    // PackFolder with the same output and span folder must throw as well.
    fo.output = output;
    fo.spanDir = spanDir;
    EXPECT_THROW(tvsfx::PackFolder(dir / "src", fo), tvsfx::Error);
}

// srcx and src/../out.exe are outside; a file that does not exist yet, src itself, a path through
// into-src, and a span folder under src are all inside and must be refused.
INSTANTIATE_TEST_SUITE_P(
    Places, OutputPlaceTest,
    ::testing::Values(OutputCase{"beside", "setup-package.exe", "", false},
                      OutputCase{"in_a_folder_named_alike", "srcx/setup.exe", "", false},
                      OutputCase{"climbing_out", "src/../out.exe", "", false},
                      OutputCase{"replacing_a_file", "src/setup.exe", "", true},
                      OutputCase{"below", "src/sub/out.exe", "", true},
                      OutputCase{"in_a_folder_not_made_yet", "src/new/out.exe", "", true},
                      OutputCase{"the_folder_itself", "src", "", true},
                      OutputCase{"through_a_link", "into-src/out.exe", "", true},
                      OutputCase{"set_beside", "SETUP.EXE", "set", false},
                      OutputCase{"set_inside", "SETUP.EXE", "src/set/", true}),
    [](const ::testing::TestParamInfo<OutputCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace tvsfxtest
