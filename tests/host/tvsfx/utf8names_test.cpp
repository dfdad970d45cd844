// Names beyond the OEM code page in tvsfx build --archive and inspect: the
// archives that real zip tools made of tests/fixtures/names/tree (UTF-8
// names with flag bit 11, or without it from Unix) are taken with every
// name as written and the flag set in both headers of each UTF-8 name; the
// hand-made archives of names that the extractor refuses are refused with
// their reasons; a name's flag in an archive made by hand decides how the
// extractor reads it, as inspect shows.
#include "codepage.h"
#include "fixture.h"
#include "membername.h"
#include "stubrun.h"
#include "ziparchive.h"

#include <algorithm>
#include <set>

namespace tvsfxtest {
namespace {

const std::string kNames = std::string(FIXTURES_DIR) + "/names";

// The tree's members as the extractor should name them, and what the
// files hold: their own path and a line end, setup.bat the tree's script.
const std::set<std::string> kTreeNames = {"café.txt",           "setup.bat",  "Ελληνικά.txt",    "Кириллица/",
                                          "Кириллица/файл.txt", "日本語/", "日本語/説明.txt", "😀.txt"};

std::string Content(const std::string& name) {
    if (name == "setup.bat") return "@echo off\r\necho setup ran > setup.log\r\n";
    return name.back() == '/' ? "" : name + "\n";
}

bool Ascii(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::size_t ArchiveStart(const Bytes& pkg) { return Le32(pkg, FindSig(pkg).at(0) + 12); }

tvsfx::ZipArchive PackageArchive(const Bytes& pkg) {
    tvsfx::ZipParseOptions po;
    po.archiveStart = ArchiveStart(pkg);
    return tvsfx::ParseZip(pkg, po);
}

// Python's names of an archive's members (it reads the central directory:
// UTF-8 with flag bit 11, code page 437 without), one a line.
std::vector<std::string> PythonNames(const std::string& archive) {
    std::string out;
    EXPECT_EQ(Shell("python3 -c \"import sys, zipfile; sys.stdout.buffer.write(''.join(i.filename + '\\n' for i in "
                    "zipfile.ZipFile(sys.argv[1]).infolist()).encode())\" '" + archive + "'",
                    &out),
              0)
        << out;
    std::vector<std::string> names;
    for (std::size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
        names.push_back(out.substr(start, end - start));
    return names;
}

// ---------------------------------------------------------------------------
// The real tools' archives: taken, every name kept, UTF-8 names flagged in
// both headers, and read alike by the stub's walk, Python and inspect.

struct ToolFixture {
    const char* file;
    bool flagged;  // the tool set bit 11 on the names beyond ASCII itself
};

void PrintTo(const ToolFixture& c, std::ostream* os) { *os << c.file; }

class ToolFixtureTest : public PackageTest, public ::testing::WithParamInterface<ToolFixture> {};

TEST_P(ToolFixtureTest, NamesArriveAsWritten) {
    const ToolFixture& c = GetParam();
    const std::string input = kNames + "/" + c.file;
    const tvsfx::ZipArchive in = tvsfx::ParseZip(ReadBytes(input));
    for (const tvsfx::ZipMember& m : in.members)
        if (!Ascii(m.name)) {
            EXPECT_EQ((m.centralFlags & 0x800) != 0, c.flagged) << m.name;
            EXPECT_EQ(m.madeBy >> 8, 3) << m.name << ": made on Unix";
        }

    const std::string out = dir / "out.exe";
    CliResult r = Build(input, out, {"--command", "setup.bat"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const Bytes pkg = ReadBytes(out);

    // The same names, byte for byte, with bit 11 in both headers of each
    // one beyond ASCII; the other flags as they were.
    const tvsfx::ZipArchive za = PackageArchive(pkg);
    ASSERT_EQ(za.members.size(), in.members.size());
    std::set<std::string> names;
    for (std::size_t i = 0; i < za.members.size(); ++i) {
        const tvsfx::ZipMember &m = za.members[i], &before = in.members[i];
        SCOPED_TRACE(m.name);
        EXPECT_EQ(m.name, before.name);
        const std::uint16_t utf8 = Ascii(m.name) ? before.localFlags & 0x800 : 0x800;
        EXPECT_EQ(m.localFlags, (before.localFlags & ~0x800) | utf8);
        EXPECT_EQ(m.centralFlags, (before.centralFlags & ~0x800) | utf8);
        names.insert(tvsfx::ExtractorName(m.name, 437, m.Utf8Name()));
    }
    EXPECT_EQ(names, kTreeNames);

    // The stub's walk: every member, its flag and its content.
    WalkResult w = StubWalk({pkg}, ArchiveStart(pkg), false);
    ASSERT_EQ(w.error, "");
    ASSERT_EQ(w.members.size(), kTreeNames.size());
    for (const WalkedMember& m : w.members) {
        EXPECT_EQ(m.utf8, !Ascii(m.name)) << m.name;
        EXPECT_EQ(std::string(m.data.begin(), m.data.end()), Content(m.name)) << m.name;
    }

    // Python reads the central directory: the same names.
    std::vector<std::string> listed = PythonNames(out);
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), kTreeNames);

    // inspect lists them as text and finds nothing wrong.
    CliResult inspect = Cli({"inspect", out});
    EXPECT_EQ(inspect.status, 0) << inspect.out;
    for (const std::string& name : kTreeNames)
        EXPECT_NE(inspect.out.find("  " + name + "\n"), std::string::npos) << name << "\n" << inspect.out;
}

// A spanned set carries the flags to every volume.
TEST_P(ToolFixtureTest, SpannedSetKeepsTheFlags) {
    const std::string set = dir / "set";
    CliResult r = Build(kNames + "/" + GetParam().file, "SETUP.EXE", {"--span", "400,400,400", "--span-dir", set});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<Bytes> volumes;
    for (int d = 1; Exists(set + "/disk" + std::to_string(d)); ++d)
        volumes.push_back(ReadBytes(set + "/disk" + std::to_string(d) + "/SETUP.ZIP"));
    ASSERT_GE(volumes.size(), 3u);
    WalkResult w = StubWalk(volumes, 0, true);
    ASSERT_EQ(w.error, "");
    ASSERT_EQ(w.members.size(), kTreeNames.size());
    for (const WalkedMember& m : w.members) EXPECT_EQ(m.utf8, !Ascii(m.name)) << m.name;
    EXPECT_EQ(Cli({"inspect", set + "/disk1/SETUP.EXE"}).status, 0);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ToolFixtureTest,
                         ::testing::Values(ToolFixture{"infozip.zip", false}, ToolFixture{"7zip.zip", true},
                                           ToolFixture{"bsdtar.zip", true}, ToolFixture{"python.zip", true}),
                         [](const ::testing::TestParamInfo<ToolFixture>& i) {
                             std::string name = i.param.file;
                             return name.substr(0, name.find('.'));
                         });

// ---------------------------------------------------------------------------
// The hand-made archives of refused names: refused, each with its reason.

struct BadFixture {
    const char* file;
    const char* message;
};

void PrintTo(const BadFixture& c, std::ostream* os) { *os << c.file; }

class BadFixtureTest : public PackageTest, public ::testing::WithParamInterface<BadFixture> {};

TEST_P(BadFixtureTest, IsRefused) {
    const BadFixture& c = GetParam();
    CliResult r = Build(kNames + "/" + c.file, dir / "out.exe");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("tvsfx: error: ") + c.message + ": the extractor refuses it\n");
    EXPECT_FALSE(Exists(dir / "out.exe"));
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, BadFixtureTest,
    ::testing::Values(
        BadFixture{"bad-utf8.zip",
                   "member \"bad\\xff.txt\" is not valid UTF-8 (byte 4), although flag bit 11 marks it as UTF-8"},
        BadFixture{"bad-overlong.zip",
                   "member \"\\xc0\\xae\\xc0\\xae/evil.txt\" is not valid UTF-8 (byte 1), although flag bit 11 marks "
                   "it as UTF-8"},
        BadFixture{"bad-climb.zip",
                   "member \"../説明.txt\" holds the component \"..\", which leads out of the extraction folder"},
        BadFixture{"bad-com-superscript.zip", "member \"COM¹.txt\" names a device (\"COM¹.txt\")"}),
    [](const ::testing::TestParamInfo<BadFixture>& i) {
        std::string name = i.param.file;
        name = name.substr(0, name.find('.'));
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

// ---------------------------------------------------------------------------
// Which names are UTF-8: flag bit 11 in either header, or valid UTF-8
// beyond ASCII from a Unix system.  The package's two headers then agree.

struct FlagCase {
    const char* label;
    std::string name;
    std::uint16_t madeBy;
    std::uint16_t localFlags, centralFlags;
    bool utf8;              // flag bit 11 in both headers of the package
    const char* refusal;    // "" when the package is built
};

void PrintTo(const FlagCase& c, std::ostream* os) { *os << c.label; }

class FlagTest : public PackageTest, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(FlagTest, BothHeadersSayHowTheNameIsRead) {
    const FlagCase& c = GetParam();
    ZipEntry e(c.name, Lines(3));
    e.madeBy = c.madeBy;
    e.localFlags = c.localFlags;
    e.centralFlags = c.centralFlags;
    WriteBytes(dir / "in.zip", MakeZip({ZipEntry("setup.bat", Lines(1)), e}));
    CliResult r = Build(dir / "in.zip", dir / "out.exe");
    if (*c.refusal) {
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.refusal), std::string::npos) << r.err;
        return;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    const tvsfx::ZipArchive za = PackageArchive(ReadBytes(dir / "out.exe"));
    ASSERT_EQ(za.members.size(), 2u);
    EXPECT_EQ(za.members[0].localFlags | za.members[0].centralFlags, 0) << "setup.bat keeps its flags";
    const tvsfx::ZipMember& m = za.members[1];
    EXPECT_EQ(m.name, c.name);
    EXPECT_EQ((m.localFlags & 0x800) != 0, c.utf8);
    EXPECT_EQ((m.centralFlags & 0x800) != 0, c.utf8);
    EXPECT_EQ(m.madeBy, c.madeBy);
}

enum : std::uint16_t { DOS = 0x0014, UNIX = 0x031E, UTF8 = 0x800 };

INSTANTIATE_TEST_SUITE_P(
    Names, FlagTest,
    ::testing::Values(
        FlagCase{"unix_utf8_without_flag", "日本語/説明.txt", UNIX, 0, 0, true, ""},
        FlagCase{"unix_e_acute_utf8_without_flag", "caf\xC3\xA9.txt", UNIX, 0, 0, true, ""},
        FlagCase{"unix_ascii_without_flag", "readme.txt", UNIX, 0, 0, false, ""},
        // Not UTF-8: the bytes of the OEM code page, as they always were.
        FlagCase{"unix_oem_bytes", "caf\x82.txt", UNIX, 0, 0, false, ""},
        FlagCase{"unix_latin1_bytes", "caf\xE9.txt", UNIX, 0, 0, false,
                 "member \"caf\\xe9.txt\" holds the byte \"\\xe9\", which the ANSI code page has no character for "
                 "(\"Θ\" in code page 437)"},
        // From DOS and Windows, names without the flag are OEM.
        FlagCase{"dos_utf8_bytes_without_flag", "caf\xC3\xA9.txt", DOS, 0, 0, false,
                 "member \"caf\\xc3\\xa9.txt\" holds the byte \"\\xc3\", which the ANSI code page has no character"},
        FlagCase{"dos_flag_in_both", "Кириллица/файл.txt", DOS, UTF8, UTF8, true, ""},
        FlagCase{"flag_in_the_central_header_only", "Ελληνικά.txt", DOS, 0, UTF8, true, ""},
        FlagCase{"flag_in_the_local_header_only", "Ελληνικά.txt", DOS, UTF8, 0, true, ""},
        FlagCase{"unix_flag_on_bytes_that_are_no_utf8", "caf\xE9.txt", UNIX, UTF8, UTF8, true,
                 "member \"caf\\xe9.txt\" is not valid UTF-8 (byte 4)"}),
    [](const ::testing::TestParamInfo<FlagCase>& i) { return std::string(i.param.label); });

// ---------------------------------------------------------------------------
// inspect reads a name as the extractor does, by the local header's flag,
// and notes a central directory that says otherwise.

struct InspectCase {
    const char* label;
    std::string name;
    std::uint16_t localFlags, centralFlags;
    int status;
    std::vector<std::string> lines;  // each in the output
};

void PrintTo(const InspectCase& c, std::ostream* os) { *os << c.label; }

class InspectNameTest : public PackageTest, public ::testing::WithParamInterface<InspectCase> {};

TEST_P(InspectNameTest, ShowsTheExtractorsName) {
    const InspectCase& c = GetParam();
    ZipEntry e(c.name, Lines(2));
    e.localFlags = c.localFlags;
    e.centralFlags = c.centralFlags;
    WriteBytes(dir / "pkg.exe", PackageOf(*this, MakeZip({e})));
    CliResult r = Cli({"inspect", dir / "pkg.exe"});
    EXPECT_EQ(r.status, c.status) << r.out;
    for (const std::string& line : c.lines) EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Flags, InspectNameTest,
    ::testing::Values(
        InspectCase{"both", "日本.txt", UTF8, UTF8, 0, {"  0x0800  no          日本.txt\n", "result: ok\n"}},
        InspectCase{"local_only",
                    "日本.txt",
                    UTF8,
                    0,
                    0,
                    {"  0x0800  no          日本.txt\n",
                     "  note: member \"日本.txt\": flag bit 11 (UTF-8 name) is set in the local header only: the "
                     "extractor reads the name as UTF-8, the zip tools in the OEM code page\n"}},
        // The same bytes in code page 437 are "µùÑµ£¼", which code page
        // 1252 holds.
        InspectCase{"central_only",
                    "日本.txt",
                    0,
                    UTF8,
                    0,
                    {"  0x0000  no          µùÑµ£¼.txt\n",
                     "  note: member \"日本.txt\": flag bit 11 (UTF-8 name) is set in the central directory only: "
                     "the zip tools read the name as UTF-8, the extractor in the OEM code page\n"}},
        // "Σ" in UTF-8 is CE A3, "╬ú" in code page 437: the extractor makes
        // "?ú" of it and refuses it.
        InspectCase{"central_only_refused",
                    "Σ.txt",
                    0,
                    UTF8,
                    1,
                    {"  0x0000  no          ?ú.txt\n",
                     "  FAILED: member \"\\xce\\xa3.txt\" holds the byte \"\\xce\", which the ANSI code page has no "
                     "character for (\"╬\" in code page 437)",
                     "result: 1 check(s) failed\n"}}),
    [](const ::testing::TestParamInfo<InspectCase>& i) { return std::string(i.param.label); });

}  // namespace
}  // namespace tvsfxtest
