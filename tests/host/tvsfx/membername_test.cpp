// Member names: the builder refuses, and inspect flags, every name that the
// extractor refuses, and takes every other one.
#include "fixture.h"
#include "membername.h"

#include <algorithm>

namespace tvsfxtest {
namespace {

// reason is a fragment of the expected message; an empty reason means both the builder and inspect
// must take the name.
struct NameCase {
    const char* label;
    std::string name;    // stored bytes, in the OEM code page or UTF-8
    std::string reason;  // "" when the extractor takes the name
    bool utf8 = false;   // stored with flag bit 11
    // Taken, but longer than a user's temporary folder leaves room for
    // (200 UTF-16 units): the build warns.
    bool longForTemp = false;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }

using namespace std::string_literals;

// The case labels assume kMax is 791: "791_bytes" uses kMax bytes and "792_bytes_utf8" uses kMax +
// 1.
const std::size_t kMax = tvsfx::MemberNameMax();
// Tail shared by every length message. The bound it names is the one from tvsfx::MemberNameMax.
const std::string kMaxText = "; the extractor takes at most " + std::to_string(kMax);

// Concatenates n copies of s, so Times("日", 264) gives 792 bytes, since each 日 takes three bytes
// of UTF-8.
std::string Times(const std::string& s, std::size_t n) {
    std::string out;
    while (n-- > 0) out += s;
    return out;
}

// The "\0" entries use the s literal, so the NUL byte stays in the std::string instead of ending
// it. The \x82 names count 2 UTF-8 bytes per OEM byte: 396 bytes become 792, one over the limit,
// while 395 become 790. "791_bytes_utf8" is 263 × 3 + 2 = 791 bytes, exactly at the limit.
const NameCase kNames[] = {
    // Refused on the stored bytes.
    {"empty", "", "is empty"},
    {"nul_in_folder", "a/b\0/"s, "holds a NUL byte"},
    {"nul_in_absolute_folder", "/abs/path/x\0/"s, "holds a NUL byte"},
    {"nul_before_extension", "setup\0.exe"s, "holds a NUL byte"},
    {"792_bytes", std::string(kMax + 1, 'n'), "has " + std::to_string(kMax + 1) + " bytes" + kMaxText},
    {"792_bytes_utf8", Times("日", 264), "has 792 bytes" + kMaxText, true},
    {"396_oem_bytes_become_792_in_utf8", std::string(396, '\x82'),
     "has 396 bytes in code page 437, which the extractor converts to 792 bytes of UTF-8" + kMaxText},
    {"nul_in_utf8", "日本\0語.txt"s, "holds a NUL byte", true},
    // Refused by the name rules on the converted name.
    {"star", "*.txt", "does not allow in file names (\"*\")"},
    {"question_mark", "a?b", "does not allow in file names (\"?\")"},
    {"angle_brackets", "bad<name>.txt", "does not allow in file names (\"<\")"},
    {"bar_in_folder", "x|y/", "does not allow in file names (\"|\")"},
    {"tab", "tab\there", "does not allow in file names (\"\\x09\")"},
    {"drive_colon", "C:x.txt", "does not allow in file names (\":\")"},
    {"box_drawing_becomes_question_mark", "\xB0.txt", "holds the byte \"\\xb0\", which the ANSI code page has no"},
    {"sigma_becomes_question_mark", "\xE4.txt",
     "holds the byte \"\\xe4\", which the ANSI code page has no character for (\"Σ\" in code page 437): a name "
     "without the UTF-8 flag (bit 11) is converted from the OEM code page to the ANSI code page 1252, where it "
     "becomes \"?\", a character that Windows does not allow in file names; store the name in UTF-8 with flag bit 11"},
    // UTF-8 bytes without the flag, in an archive made on DOS: read in the
    // OEM code page, "├⌐" becomes "??".
    {"utf8_bytes_without_the_flag", "caf\xC3\xA9.txt", "holds the byte \"\\xc3\", which the ANSI code page has no"},
    // Refused in UTF-8.
    {"utf8_invalid_byte", "bad\xFF.txt", "is not valid UTF-8 (byte 4), although flag bit 11 marks it as UTF-8", true},
    {"utf8_stray_continuation", "\x80" "abc", "is not valid UTF-8 (byte 1)", true},
    {"utf8_cut_short", "abc\xE6\x97", "is not valid UTF-8 (byte 4)", true},
    {"utf8_overlong_slash", "a\xC0\xAF..\xC0\xAFx.txt", "is not valid UTF-8 (byte 2)", true},
    {"utf8_overlong_dots", "\xC0\xAE\xC0\xAE/x.txt", "is not valid UTF-8 (byte 1)", true},
    {"utf8_overlong_three_bytes", "\xE0\x80\xAF.txt", "is not valid UTF-8 (byte 1)", true},
    {"utf8_surrogate", "x\xED\xA0\x80.txt", "is not valid UTF-8 (byte 2)", true},
    {"utf8_beyond_10ffff", "\xF4\x90\x80\x80.txt", "is not valid UTF-8 (byte 1)", true},
    {"utf8_latin1_bytes", "caf\xE9.txt", "is not valid UTF-8 (byte 4)", true},
    {"utf8_parent_folder", "../説明.txt", "holds the component \"..\", which leads out", true},
    {"utf8_parent_inside", "日本語/../../x.txt", "holds the component \"..\", which leads out", true},
    {"utf8_com_superscript_one", "COM¹.txt", "names a device (\"COM¹.txt\")", true},
    {"utf8_lpt_superscript_three_folder", "lpt³/a.txt", "names a device (\"lpt³\")", true},
    {"utf8_com_superscript_two_blank", "com² .log", "names a device (\"com² .log\")", true},
    {"utf8_forbidden_character", "日本語/なに?.txt", "does not allow in file names (\"?\")", true},
    {"utf8_control_character", "Ελλη\x7Fνικά\x01.txt", "does not allow in file names (\"\\x01\")", true},
    {"utf8_unc", "\\\\сервер\\файл.txt", "begins with two separators", true},
    {"utf8_dots_and_blanks", "Кириллица/. . ", "holds the component \". . \", which leads out", true},
    {"utf8_file_named_blank_dot", "Кириллица/ .", "ends in \" .\", which names the folder it stands in", true},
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
    {"791_bytes", std::string(kMax, 'n'), "", false, true},
    {"395_oem_bytes_become_790_in_utf8", std::string(395, '\x82'), "", false, true},
    // Taken in UTF-8: any script, characters outside the Basic Multilingual
    // Plane, names that only look like devices.
    {"utf8_ascii", "readme.txt", "", true},
    {"utf8_e_acute", "café.txt", "", true},
    {"utf8_greek", "Ελληνικά.txt", "", true},
    {"utf8_cyrillic_folder", "Кириллица/файл.txt", "", true},
    {"utf8_japanese", "日本語/説明.txt", "", true},
    {"utf8_emoji", "😀.txt", "", true},
    {"utf8_box_drawing", "░.txt", "", true},
    {"utf8_com_superscript_four", "COM⁴.txt", "", true},
    {"utf8_com_acute", "COM´", "", true},
    {"utf8_com_two_superscripts", "COM¹¹", "", true},
    {"utf8_dots_inside", "日本語..txt", "", true},
    {"utf8_folder", "Ελληνικά/", "", true},
    {"791_bytes_utf8", Times("日", 263) + "nn", "", true, true},
};

// A trailing '/' or '\' marks a folder entry. The empty name is not a folder.
bool IsFolder(const std::string& name) { return !name.empty() && (name.back() == '/' || name.back() == '\\'); }

// utf8 chooses Utf8Entry, which stores the name with flag bit 11. Otherwise the name's bytes are
// read in the OEM code page.
ZipEntry Member(const std::string& name, bool utf8, Bytes data) {
    return utf8 ? Utf8Entry(name, std::move(data)) : ZipEntry(name, std::move(data));
}

// A single-member archive; folder names get no data and files get three lines.
Bytes OneMember(const std::string& name, bool utf8) {
    return MakeZip({Member(name, utf8, IsFolder(name) ? Bytes() : Lines(3))});
}

// Quotes the name the way the tool does in its messages, escaping bytes such as NUL as \x00.
std::string Quoted(const std::string& name, bool utf8 = false) { return tvsfx::QuoteName(name, utf8); }

class MemberNameTest : public PackageTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(MemberNameTest, BuildRefusesExactlyTheNamesTheExtractorRefuses) {
    const NameCase& c = GetParam();
    WriteBytes(dir / "in.zip", OneMember(c.name, c.utf8));
    std::string out = dir / "out.exe";
    // The folder's listing is taken before the build, so a refused build can be shown to leave no
    // output and no temporary file.
    std::vector<std::string> before = dir.List();
    CliResult r = Build(dir / "in.zip", out, {"--command", kSystemCommand});
    if (!c.reason.empty()) {
        EXPECT_EQ(r.status, 1);
        // A refusal must start stderr with this prefix and go on to the case's reason and "the
        // extractor refuses it".
        std::string expected = "tvsfx: error: member " + Quoted(c.name, c.utf8) + " ";
        EXPECT_EQ(r.err.rfind(expected, 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("the extractor refuses it\n"), std::string::npos) << r.err;
        EXPECT_EQ(dir.List(), before);  // nothing written, no temporary file left
    } else {
        EXPECT_EQ(r.status, 0) << r.err;
        // Long names are taken with a warning on stderr naming the member. Every other accepted
        // name leaves stderr empty.
        if (c.longForTemp) {
            EXPECT_EQ(r.err.rfind("tvsfx: warning: member " + Quoted(c.name, c.utf8) + " is ", 0), 0u) << r.err;
        } else {
            EXPECT_EQ(r.err, "");
        }
        EXPECT_TRUE(Exists(out));
    }
}

TEST_P(MemberNameTest, InspectFlagsExactlyTheNamesTheExtractorRefuses) {
    const NameCase& c = GetParam();
    // The name is put beside a good member, with empty data, in a package built by the fixture's
    // PackageOf rather than by the Build command run in the test above.
    WriteBytes(dir / "pkg.exe",
               PackageOf(*this, MakeZip({ZipEntry("good.txt", Lines(2)), Member(c.name, c.utf8, Bytes())})));
    CliResult r = Cli({"inspect", dir / "pkg.exe"});
    if (!c.reason.empty()) {
        EXPECT_EQ(r.status, 1) << r.out;
        // Inspect flags a refused name on an indented FAILED line that begins with the quoted
        // name.
        std::string flag = "  FAILED: member " + Quoted(c.name, c.utf8) + " ";
        std::size_t at = r.out.find(flag);
        ASSERT_NE(at, std::string::npos) << r.out;
        // Only the flagged line itself is searched for the reason, so a match elsewhere in the
        // report does not count.
        std::string line = r.out.substr(at, r.out.find('\n', at) - at);
        EXPECT_NE(line.find(c.reason), std::string::npos) << line;
        EXPECT_NE(line.find("the extractor refuses it"), std::string::npos) << line;
        // Exactly one check may fail, so the name is the only fault in the package.
        EXPECT_NE(r.out.find("result: 1 check(s) failed\n"), std::string::npos) << r.out;
    } else {
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("result: ok\n"), std::string::npos) << r.out;
    }
    // The good member never appears in a flag, whatever the case.
    EXPECT_EQ(r.out.find("member \"good.txt\""), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Names, MemberNameTest, ::testing::ValuesIn(kNames),
                         [](const ::testing::TestParamInfo<NameCase>& i) { return std::string(i.param.label); });

// Several refused names: the builder lists each, inspect flags each once.
TEST_F(PackageTest, EveryRefusedNameIsListed) {
    // Five members, of which three are refused: PRN, a NUL inside "a\0b", and '>' in "sub/x>y".
    // ok.txt and sub/ are taken.
    Bytes zip = MakeZip({ZipEntry("ok.txt", Lines(2)), ZipEntry("PRN", Lines(2)), ZipEntry("sub/", Bytes()),
                         ZipEntry("a\0b"s, Lines(2)), ZipEntry("sub/x>y", Lines(2))});
    WriteBytes(dir / "in.zip", zip);
    CliResult r = Build(dir / "in.zip", dir / "out.exe");
    EXPECT_EQ(r.status, 1);
    // The builder reports all three at once, in archive order, under one count line, instead of
    // stopping at the first.
    EXPECT_EQ(r.err,
              "tvsfx: error: the extractor refuses 3 member names:\n"
              "  member \"PRN\" names a device (\"PRN\")\n"
              "  member \"a\\x00b\" holds a NUL byte\n"
              "  member \"sub/x>y\" holds a character that Windows does not allow in file names (\">\")\n");
    EXPECT_FALSE(Exists(dir / "out.exe"));

    // The same archive packed without the builder's name checks, so that inspect sees all three
    // names.
    WriteBytes(dir / "pkg.exe", PackageOf(*this, zip));
    CliResult in = Cli({"inspect", dir / "pkg.exe"});
    EXPECT_EQ(in.status, 1);
    std::size_t flags = 0;
    // Counts each "FAILED: member " occurrence; advancing one byte past a match moves the search
    // on.
    for (std::size_t p = 0; (p = in.out.find("FAILED: member ", p)) != std::string::npos; ++p) ++flags;
    EXPECT_EQ(flags, 3u) << in.out;
    EXPECT_NE(in.out.find("result: 3 check(s) failed\n"), std::string::npos) << in.out;
}

// Archives that real tools wrote (extra fields and all), with names patched
// in place in the local and the central headers.
struct PatchCase {
    const char* label;
    // {out} in the command is replaced by the archive path. The command runs in a folder holding
    // a.txt and sub/bcd.txt.
    const char* command;  // makes {out} of the files a.txt and sub/bcd.txt
    std::string from, to;
    const char* reason;
};

void PrintTo(const PatchCase& c, std::ostream* os) { *os << c.label; }

class PatchedNameTest : public PackageTest, public ::testing::WithParamInterface<PatchCase> {};

TEST_P(PatchedNameTest, IsRefused) {
    const PatchCase& c = GetParam();
    // Replacement and original have the same length, so patching in place leaves every offset and
    // size in the archive valid.
    ASSERT_EQ(c.from.size(), c.to.size());
    Bytes zip = ReadBytes(MakeArchive("in.zip", {{"a.txt", Lines(3)}, {"sub/bcd.txt", Lines(4)}}, c.command));
    int patched = 0;
    // Replaces every occurrence in the bytes. std::copy returns the position after the
    // replacement, so the search resumes there.
    for (auto it = zip.begin(); (it = std::search(it, zip.end(), c.from.begin(), c.from.end())) != zip.end(); ++patched)
        it = std::copy(c.to.begin(), c.to.end(), it);
    // At least two matches, one for the local header and one for the central header, or the patch
    // would leave the two headers disagreeing.
    ASSERT_GE(patched, 2) << "the name should occur in the local and the central header";
    WriteBytes(dir / "in.zip", zip);
    CliResult r = Build(dir / "in.zip", dir / "out.exe");
    EXPECT_EQ(r.status, 1);
    // The patched name is quoted as an OEM name, since the tools stored these names without the
    // UTF-8 flag.
    EXPECT_NE(r.err.find("member " + Quoted(c.to) + " " + c.reason), std::string::npos) << r.err;
    EXPECT_FALSE(Exists(dir / "out.exe"));
}

// "sub/" → "AUX/" also renames the folder part of "sub/bcd.txt", so the device is found as a
// folder component.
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
