// Member names: the builder refuses, and inspect flags, every name that the
// extractor refuses, and takes every other one.
#include "fixture.h"
#include "membername.h"

#include <algorithm>

namespace tvsfxtest {
namespace {

struct NameCase {
    const char* label;
    std::string name;    // stored bytes, in the OEM code page
    const char* reason;  // "" when the extractor takes the name
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }

using namespace std::string_literals;

const NameCase kNames[] = {
    // Refused on the stored bytes.
    {"empty", "", "is empty"},
    {"nul_in_folder", "a/b\0/"s, "holds a NUL byte"},
    {"nul_in_absolute_folder", "/abs/path/x\0/"s, "holds a NUL byte"},
    {"nul_before_extension", "setup\0.exe"s, "holds a NUL byte"},
    {"264_bytes", std::string(264, 'n'), "has 264 bytes; the extractor takes at most 263"},
    // Refused by the name rules on the converted name.
    {"star", "*.txt", "does not allow in file names (\"*\")"},
    {"question_mark", "a?b", "does not allow in file names (\"?\")"},
    {"angle_brackets", "bad<name>.txt", "does not allow in file names (\"<\")"},
    {"bar_in_folder", "x|y/", "does not allow in file names (\"|\")"},
    {"tab", "tab\there", "does not allow in file names (\"\\x09\")"},
    {"drive_colon", "C:x.txt", "does not allow in file names (\":\")"},
    {"box_drawing_becomes_question_mark", "\xB0.txt", "holds the byte \"\\xb0\", which the ANSI code page has no"},
    {"conin", "CONIN$", "names a device (\"CONIN$\")"},
    {"conout_lower_with_extension", "conout$.txt", "names a device (\"conout$.txt\")"},
    {"com0", "COM0", "names a device (\"COM0\")"},
    {"lpt0_with_extension", "lpt0.log", "names a device (\"lpt0.log\")"},
    {"com_superscript_two", "COM\xFD", "names a device (\"COM\\xfd\")"},
    {"aux_blank_before_extension", "aux .txt", "names a device (\"aux .txt\")"},
    {"clock_as_folder", "dir/CLOCK$/x.txt", "names a device (\"CLOCK$\")"},
    {"device_behind_dot_folder", "a/./con.txt", "names a device (\"con.txt\")"},
    {"parent_folder", "a/../b.txt", "holds the component \"..\", which leads out"},
    {"dots_and_blanks", "a/. ./b.txt", "holds the component \". .\", which leads out"},
    {"file_named_dot", "docs/.", "ends in \".\", which names the folder it stands in"},
    {"file_named_blank", " ", "ends in \" \", which names the folder it stands in"},
    {"unc", "//server/share.txt", "begins with two separators"},
    {"unc_backslashes", "\\\\server\\share.txt", "begins with two separators"},
    // Taken.
    {"console", "CONSOLE.txt", ""},
    {"dots_inside", "a..b.txt", ""},
    {"absolute", "/setup/data.bin", ""},
    {"oem_e_acute", "caf\x82.txt", ""},
    {"dot_folder", "./here.txt", ""},
    {"com10", "COM10", ""},
    {"com_degree_sign", "COM\xF8", ""},
    {"folder", "emptydir/", ""},
    {"263_bytes", std::string(263, 'n'), ""},
};

bool IsFolder(const std::string& name) { return !name.empty() && (name.back() == '/' || name.back() == '\\'); }

Bytes OneMember(const std::string& name) { return MakeZip({ZipEntry(name, IsFolder(name) ? Bytes() : Lines(3))}); }

std::string Quoted(const std::string& name) { return tvsfx::QuoteName(name); }

// A package whose archive holds these members, although the builder would
// refuse some of them: the archive is built without self-check and then
// replaced by the wanted one, its offsets moved behind the block.
Bytes PackageOf(PackageTest& t, const Bytes& zip) {
    std::string out = t.dir / "placeholder.exe";
    WriteBytes(t.dir / "placeholder.zip", MakeZip({ZipEntry("x", Bytes())}));
    CliResult r = t.Build(t.dir / "placeholder.zip", out, {"--no-crc"});
    EXPECT_EQ(r.status, 0) << r.err;
    Bytes f = ReadBytes(out);
    std::size_t header = FindSig(f).at(0);
    std::uint32_t archive = Le32(f, header + 12);
    f.resize(archive);
    std::size_t end = FindEndRecord(zip);
    Bytes moved = zip;
    std::size_t cd = Le32(moved, end + 16);
    for (unsigned i = 0; i < Le16(moved, end + 10); ++i) {
        SetLe32(moved, cd + 42, Le32(moved, cd + 42) + archive);
        cd += 46 + Le16(moved, cd + 28) + Le16(moved, cd + 30) + Le16(moved, cd + 32);
    }
    SetLe32(moved, end + 16, Le32(moved, end + 16) + archive);
    f.insert(f.end(), moved.begin(), moved.end());
    SetLe32(f, header + 20, static_cast<std::uint32_t>(archive + end));
    std::uint32_t total = 0;
    for (unsigned i = 0, p = Le32(zip, end + 16); i < Le16(zip, end + 10); ++i) {
        total += Le32(zip, p + 24);
        p += 46 + Le16(zip, p + 28) + Le16(zip, p + 30) + Le16(zip, p + 32);
    }
    SetLe32(f, header + 24, total);
    return f;
}

class MemberNameTest : public PackageTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(MemberNameTest, BuildRefusesExactlyTheNamesTheExtractorRefuses) {
    const NameCase& c = GetParam();
    WriteBytes(dir / "in.zip", OneMember(c.name));
    std::string out = dir / "out.exe";
    std::vector<std::string> before = dir.List();
    CliResult r = Build(dir / "in.zip", out);
    if (*c.reason) {
        EXPECT_EQ(r.status, 1);
        std::string expected = "tvsfx: error: member " + Quoted(c.name) + " ";
        EXPECT_EQ(r.err.rfind(expected, 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("the extractor refuses it\n"), std::string::npos) << r.err;
        EXPECT_EQ(dir.List(), before);  // nothing written, no temporary file left
    } else {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(Exists(out));
    }
}

TEST_P(MemberNameTest, InspectFlagsExactlyTheNamesTheExtractorRefuses) {
    const NameCase& c = GetParam();
    WriteBytes(dir / "pkg.exe", PackageOf(*this, MakeZip({ZipEntry("good.txt", Lines(2)), ZipEntry(c.name, Bytes())})));
    CliResult r = Cli({"inspect", dir / "pkg.exe"});
    if (*c.reason) {
        EXPECT_EQ(r.status, 1) << r.out;
        std::string flag = "  FAILED: member " + Quoted(c.name) + " ";
        std::size_t at = r.out.find(flag);
        ASSERT_NE(at, std::string::npos) << r.out;
        std::string line = r.out.substr(at, r.out.find('\n', at) - at);
        EXPECT_NE(line.find(c.reason), std::string::npos) << line;
        EXPECT_NE(line.find("the extractor refuses it"), std::string::npos) << line;
        EXPECT_NE(r.out.find("result: 1 check(s) failed\n"), std::string::npos) << r.out;
    } else {
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("result: ok\n"), std::string::npos) << r.out;
    }
    EXPECT_EQ(r.out.find("member \"good.txt\""), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Names, MemberNameTest, ::testing::ValuesIn(kNames),
                         [](const ::testing::TestParamInfo<NameCase>& i) { return std::string(i.param.label); });

// Several refused names: the builder lists each, inspect flags each once.
TEST_F(PackageTest, EveryRefusedNameIsListed) {
    Bytes zip = MakeZip({ZipEntry("ok.txt", Lines(2)), ZipEntry("PRN", Lines(2)), ZipEntry("sub/", Bytes()),
                         ZipEntry("a\0b"s, Lines(2)), ZipEntry("sub/x>y", Lines(2))});
    WriteBytes(dir / "in.zip", zip);
    CliResult r = Build(dir / "in.zip", dir / "out.exe");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "tvsfx: error: the extractor refuses 3 member names:\n"
              "  member \"PRN\" names a device (\"PRN\")\n"
              "  member \"a\\x00b\" holds a NUL byte\n"
              "  member \"sub/x>y\" holds a character that Windows does not allow in file names (\">\")\n");
    EXPECT_FALSE(Exists(dir / "out.exe"));

    WriteBytes(dir / "pkg.exe", PackageOf(*this, zip));
    CliResult in = Cli({"inspect", dir / "pkg.exe"});
    EXPECT_EQ(in.status, 1);
    std::size_t flags = 0;
    for (std::size_t p = 0; (p = in.out.find("FAILED: member ", p)) != std::string::npos; ++p) ++flags;
    EXPECT_EQ(flags, 3u) << in.out;
    EXPECT_NE(in.out.find("result: 3 check(s) failed\n"), std::string::npos) << in.out;
}

// Archives that real tools wrote (extra fields and all), with names patched
// in place in the local and the central headers.
struct PatchCase {
    const char* label;
    const char* command;  // makes {out} of the files a.txt and sub/bcd.txt
    std::string from, to;
    const char* reason;
};

void PrintTo(const PatchCase& c, std::ostream* os) { *os << c.label; }

class PatchedNameTest : public PackageTest, public ::testing::WithParamInterface<PatchCase> {};

TEST_P(PatchedNameTest, IsRefused) {
    const PatchCase& c = GetParam();
    ASSERT_EQ(c.from.size(), c.to.size());
    Bytes zip = ReadBytes(MakeArchive("in.zip", {{"a.txt", Lines(3)}, {"sub/bcd.txt", Lines(4)}}, c.command));
    int patched = 0;
    for (auto it = zip.begin(); (it = std::search(it, zip.end(), c.from.begin(), c.from.end())) != zip.end(); ++patched)
        it = std::copy(c.to.begin(), c.to.end(), it);
    ASSERT_GE(patched, 2) << "the name should occur in the local and the central header";
    WriteBytes(dir / "in.zip", zip);
    CliResult r = Build(dir / "in.zip", dir / "out.exe");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("member " + Quoted(c.to) + " " + c.reason), std::string::npos) << r.err;
    EXPECT_FALSE(Exists(dir / "out.exe"));
}

INSTANTIATE_TEST_SUITE_P(
    Tools, PatchedNameTest,
    ::testing::Values(
        PatchCase{"infozip_nul", "zip -q -r {out} a.txt sub", "sub/bcd.txt", "sub/b\0d.txt"s, "holds a NUL byte"},
        PatchCase{"infozip_folder_device", "zip -q -r {out} a.txt sub", "sub/", "AUX/", "names a device (\"AUX\")"},
        PatchCase{"python_device", "python3 -c \"import zipfile, sys; z = zipfile.ZipFile(sys.argv[1], 'w'); "
                                   "z.write('a.txt'); z.write('sub/bcd.txt'); z.close()\" {out}",
                  "sub/bcd.txt", "sub/CON.txt", "names a device"}),
    [](const ::testing::TestParamInfo<PatchCase>& i) { return std::string(i.param.label); });

}  // namespace
}  // namespace tvsfxtest
