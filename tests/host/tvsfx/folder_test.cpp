// tvsfx build --folder: the archive the builder writes of a folder, read
// back by the zip tools, by Python's zipfile and by the model of the
// stub's walk; names in the OEM code page; times; deflate or store; the
// refusals; passwords and where they come from; inspect's encryption
// column.
#include "cli.h"
#include "codepage.h"
#include "fixture.h"
#include "membername.h"
#include "stubrun.h"
#include "ziparchive.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <sstream>
#include <tuple>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tvsfxtest {
namespace {

namespace fs = std::filesystem;

Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A file or folder of a source tree: its path below the top in UTF-8 (a
// folder's ends in "/"), its content, its modification time.
struct Node {
    std::string path;
    Bytes data;
    std::time_t mtime;
    int method = 0;  // the compression method expected in the archive
};

bool IsFolder(const std::string& path) { return !path.empty() && path.back() == '/'; }

// 2021-03-04 05:06:07 UTC: an odd second, which a DOS time cannot hold.
constexpr std::time_t kT0 = 1614834367;

std::vector<Node> SampleTree() {
    return {
        {"a.txt", Lines(400), kT0, 8},
        {"big.bin", Noise(3 << 20, 7), kT0 + 60, 0},
        {"café.txt", Lines(30), kT0 + 3600, 8},
        {"empty/", {}, kT0 + 86400, 0},
        {"sub/", {}, kT0 + 2, 0},
        {"sub-file.txt", Lines(10), kT0 + 4, 8},
        {"sub/deep/", {}, kT0 + 6, 0},
        {"sub/deep/nested.txt", Lines(50), kT0 + 8, 8},
        {"sub/emptier/", {}, kT0 + 10, 0},
        {"tiny.txt", Str("hi"), kT0 + 12, 0},
        {"zero.txt", {}, kT0 + 14, 0},
    };
}

// The sample's names in the archive: code page 437 bytes in byte order,
// so "sub-file.txt" ("-" is 0x2D) comes before "sub/" ("/" is 0x2F).
const std::vector<std::string> kSampleStored = {
    "a.txt", "big.bin", "caf\x82.txt", "empty/", "sub-file.txt", "sub/", "sub/deep/", "sub/deep/nested.txt",
    "sub/emptier/", "tiny.txt", "zero.txt"};

void SetTime(const std::string& path, std::time_t t) {
    struct timespec ts[2] = {{t, 0}, {t, 0}};
    if (utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW) != 0) ADD_FAILURE() << "utimensat " << path;
}

void MakeTree(const std::string& top, const std::vector<Node>& nodes) {
    fs::create_directories(top);
    for (const Node& n : nodes) {
        fs::path p = fs::path(top) / n.path;
        if (IsFolder(n.path)) {
            fs::create_directories(p);
        } else {
            fs::create_directories(p.parent_path());
            WriteBytes(p.string(), n.data);
        }
    }
    for (const Node& n : nodes) SetTime((fs::path(top) / n.path).string(), n.mtime);  // after every creation
}

// "YYYY-MM-DD hh:mm:ss" of a time in UTC, rounded down to an even second.
std::string DosTimeUtc(std::time_t t) {
    t -= t % 2;
    struct tm tm;
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

// Python's view of an archive: one line per member, in central-directory
// order, and the members extracted into a folder.
const char kLister[] = R"(import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
pwd = bytes.fromhex(sys.argv[3]) if len(sys.argv) > 3 else None
lines = []
for i in z.infolist():
    lines.append("%s\t%d\t%04d-%02d-%02d %02d:%02d:%02d\t%d\t%d\t%d\t%d\n" % ((i.filename, i.file_size) + i.date_time +
                 (i.compress_type, i.flag_bits, len(i.extra), i.compress_size)))
sys.stdout.buffer.write("".join(lines).encode("utf-8"))
z.extractall(sys.argv[2], pwd=pwd)
)";

struct Listed {
    std::string name, time;
    std::uint64_t size = 0, compressed = 0;
    int method = -1, flags = -1, extra = -1;
};

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::vector<std::string> Split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t p; (p = text.find(sep, start)) != std::string::npos; start = p + 1)
        parts.push_back(text.substr(start, p - start));
    if (start < text.size()) parts.push_back(text.substr(start));
    return parts;
}

// Every file and folder below top, as "path" or "path/", sorted.
std::vector<std::string> TreeListing(const std::string& top) {
    std::vector<std::string> out;
    for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
        std::string rel = fs::relative(it->path(), top).string();
        out.push_back(it->is_directory() ? rel + "/" : rel);
    }
    std::sort(out.begin(), out.end());
    return out;
}

class FolderTest : public PackageTest {
public:
    void SetUp() override {
        PackageTest::SetUp();
        const char* tz = std::getenv("TZ");
        if (tz) savedTz_ = tz;
        hadTz_ = tz != nullptr;
        SetTz("UTC0");
        WriteText(dir / "lister.py", kLister);
    }
    void TearDown() override {
        if (hadTz_) setenv("TZ", savedTz_.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
    static void SetTz(const char* tz) {
        setenv("TZ", tz, 1);
        tzset();
    }

    std::string src() const { return dir / "src"; }

    // tvsfx build --stub STUB --folder FOLDER -o OUT extra..., with `input`
    // as standard input.
    CliResult BuildFolder(const std::string& folder, const std::string& out, const std::vector<std::string>& extra = {},
                          const std::string& input = "") {
        std::vector<std::string> args = {"build", "--stub", stub, "--folder", folder, "-o", out};
        args.insert(args.end(), extra.begin(), extra.end());
        std::istringstream in(input);
        std::ostringstream o, e;
        int status = tvsfx::RunTvsfx(args, in, o, e);
        return {status, o.str(), e.str()};
    }

    // The sample tree built into a package; returns its path.
    std::string SamplePackage(const std::string& name, const std::vector<std::string>& extra = {}) {
        if (!Exists(src())) MakeTree(src(), SampleTree());
        std::string out = dir / name;
        std::vector<std::string> args = {"--command", kSystemCommand};
        args.insert(args.end(), extra.begin(), extra.end());
        CliResult r = BuildFolder(src(), out, args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        return out;
    }

    // Python's listing of the package; extracts it into `into`.
    std::vector<Listed> List(const std::string& pkg, const std::string& into, const std::string& password = "") {
        std::string log;
        int rc = Shell("python3 '" + (dir / "lister.py") + "' '" + pkg + "' '" + into + "'" +
                           (password.empty() ? "" : " " + Hex(password)),
                       &log);
        EXPECT_EQ(rc, 0) << log;
        std::vector<Listed> out;
        for (const std::string& line : Split(log, '\n')) {
            std::vector<std::string> f = Split(line, '\t');
            if (f.size() != 7) {
                ADD_FAILURE() << "unexpected line: " << line;
                continue;
            }
            Listed l;
            l.name = f[0];
            l.size = std::stoull(f[1]);
            l.time = f[2];
            l.method = std::stoi(f[3]);
            l.flags = std::stoi(f[4]);
            l.extra = std::stoi(f[5]);
            l.compressed = std::stoull(f[6]);
            out.push_back(l);
        }
        return out;
    }

    static std::size_t ArchiveStart(const Bytes& pkg) { return Le32(pkg, FindSig(pkg).at(0) + 12); }
    static std::uint32_t Flags(const Bytes& pkg) { return Le32(pkg, FindSig(pkg).at(0) + 28); }

private:
    std::string savedTz_;
    bool hadTz_ = false;
};

// ---------------------------------------------------------------------------
// The zip tools accept the package, with and without a password.

struct ToolCase {
    const char* name;
    const char* command;  // {pkg}; {pwu}, {pw7}, {pwpy}: the password options of each tool
    const char* okText;   // printed on success
};

void PrintTo(const ToolCase& c, std::ostream* os) { *os << c.name; }

const ToolCase kFolderTools[] = {
    {"unzip", "unzip -t {pwu} {pkg}", "No errors detected"},
    {"7z", "7z t {pw7} {pkg}", "Everything is Ok"},
    {"python", "python3 -c \"import zipfile, sys; z = zipfile.ZipFile(sys.argv[1]); z.setpassword(b'{pwpy}'); "
               "r = z.testzip(); print('testzip', r); sys.exit(0 if r is None else 1)\" {pkg}",
     "testzip None"},
};

std::string Fill(std::string text, const std::string& key, const std::string& value) {
    for (std::size_t p; (p = text.find(key)) != std::string::npos;) text.replace(p, key.size(), value);
    return text;
}

class FolderToolTest : public FolderTest, public ::testing::WithParamInterface<std::tuple<ToolCase, bool>> {};

TEST_P(FolderToolTest, TestsThePackage) {
    const auto& [tool, encrypted] = GetParam();
    std::string pw = encrypted ? "secret" : "";
    std::string pkg = SamplePackage("out.exe", encrypted ? std::vector<std::string>{"--password", pw}
                                                         : std::vector<std::string>{});
    std::string cmd = Fill(tool.command, "{pkg}", "'" + pkg + "'");
    cmd = Fill(cmd, "{pwu}", encrypted ? "-P " + pw : "");
    cmd = Fill(cmd, "{pw7}", encrypted ? "-p" + pw : "");
    cmd = Fill(cmd, "{pwpy}", pw);
    std::string log;
    EXPECT_EQ(Shell(cmd, &log), 0) << log;
    EXPECT_NE(log.find(tool.okText), std::string::npos) << log;
    if (encrypted) {  // and without the password they fail
        std::string wrong = Fill(Fill(Fill(tool.command, "{pkg}", "'" + pkg + "'"), "{pwu}", "-P wrong"), "{pw7}",
                                 "-pwrong");
        wrong = Fill(wrong, "{pwpy}", "wrong");
        EXPECT_NE(Shell(wrong, &log), 0) << log;
    }
}

INSTANTIATE_TEST_SUITE_P(Tools, FolderToolTest, ::testing::Combine(::testing::ValuesIn(kFolderTools), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<ToolCase, bool>>& i) {
                             return std::string(std::get<0>(i.param).name) +
                                    (std::get<1>(i.param) ? "_encrypted" : "_plain");
                         });

// ---------------------------------------------------------------------------
// What the archive holds: names, order, sizes, times, methods, flags and
// contents, as Python reads them, for a plain and an encrypted build.

class FolderContentTest : public FolderTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FolderContentTest, ArchiveHoldsTheTree) {
    const bool encrypted = GetParam();
    std::string pkg =
        SamplePackage("out.exe", encrypted ? std::vector<std::string>{"--password", "secret"} : std::vector<std::string>{});
    std::string into = dir / "python-out";
    std::vector<Listed> listed = List(pkg, into, encrypted ? "secret" : "");
    std::vector<Node> tree = SampleTree();
    ASSERT_EQ(listed.size(), tree.size());

    // Central-directory order is byte order of the stored names; Python
    // decodes names without the UTF-8 flag from code page 437.
    std::vector<std::string> names;
    for (const Listed& l : listed) names.push_back(l.name);
    std::vector<std::string> expectedNames;
    for (const std::string& s : kSampleStored) expectedNames.push_back(s == "caf\x82.txt" ? "café.txt" : s);
    EXPECT_EQ(names, expectedNames);

    for (const Listed& l : listed) {
        auto node = std::find_if(tree.begin(), tree.end(), [&](const Node& n) { return n.path == l.name; });
        ASSERT_NE(node, tree.end()) << l.name;
        SCOPED_TRACE(l.name);
        EXPECT_EQ(l.size, node->data.size());
        EXPECT_EQ(l.time, DosTimeUtc(node->mtime));
        EXPECT_EQ(l.method, node->method);
        EXPECT_EQ(l.extra, 0);
        EXPECT_EQ(l.flags & 0x800, 0) << "no UTF-8 flag";
        const bool file = !IsFolder(l.name);
        EXPECT_EQ((l.flags & 1) != 0, encrypted && file) << "files encrypted with a password, folders never";
        std::uint64_t header = encrypted && file ? 12 : 0;
        if (l.method == 0) {
            EXPECT_EQ(l.compressed, l.size + header);
        } else {
            EXPECT_LT(l.compressed - header, l.size);
        }
    }

    // Python's extraction is the tree, empty folders and files included.
    std::vector<std::string> expectedTree;
    for (const Node& n : tree) expectedTree.push_back(n.path);
    std::sort(expectedTree.begin(), expectedTree.end());
    EXPECT_EQ(TreeListing(into), expectedTree);
    for (const Node& n : tree)
        if (!IsFolder(n.path)) {
            EXPECT_TRUE(ReadBytes(into + "/" + n.path) == n.data) << n.path;
        }
}

// The stub's walk takes every member with the right password, and no
// other.
TEST_P(FolderContentTest, StubWalkExtractsTheTree) {
    const bool encrypted = GetParam();
    std::string pkg =
        SamplePackage("out.exe", encrypted ? std::vector<std::string>{"--password", "secret"} : std::vector<std::string>{});
    Bytes f = ReadBytes(pkg);
    EXPECT_EQ((Flags(f) & 0x100) != 0, encrypted) << "SFX_PASSWORD";
    WalkResult w = StubWalk({f}, ArchiveStart(f), false, encrypted ? "secret" : "");
    ASSERT_EQ(w.error, "");
    std::vector<Node> tree = SampleTree();
    ASSERT_EQ(w.members.size(), tree.size());
    for (std::size_t i = 0; i < w.members.size(); ++i) {
        EXPECT_EQ(w.members[i].name, kSampleStored[i]);
        std::string utf8 = kSampleStored[i] == "caf\x82.txt" ? "café.txt" : kSampleStored[i];
        auto node = std::find_if(tree.begin(), tree.end(), [&](const Node& n) { return n.path == utf8; });
        ASSERT_NE(node, tree.end());
        EXPECT_TRUE(w.members[i].data == node->data) << utf8;
    }
    if (encrypted) {
        // The random encryption header lets a wrong password pass the check
        // byte once in 256; the data then fails to inflate or its CRC.  Of
        // eight wrong passwords the check byte refuses at least one.
        int refusedByCheckByte = 0;
        for (const char* wrong : {"Secret", "secreT", "secret1", "secre", "x", "y", "z", "0"}) {
            const std::string error = StubWalk({f}, ArchiveStart(f), false, wrong).error;
            EXPECT_TRUE(error == "Incorrect password specified" || error.rfind("ZIP damaged: file ", 0) == 0)
                << wrong << ": " << error;
            refusedByCheckByte += error == "Incorrect password specified";
        }
        EXPECT_GT(refusedByCheckByte, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, FolderContentTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "encrypted" : "plain"; });

// The same folder gives the same package, byte for byte; the encrypted
// builds differ only in their random encryption headers, so both still
// open.
TEST_F(FolderTest, SameFolderGivesTheSamePackage) {
    Bytes first = ReadBytes(SamplePackage("one.exe"));
    Bytes second = ReadBytes(SamplePackage("two.exe"));
    EXPECT_TRUE(first == second);
    // A changed time changes the package: the times do come from the files.
    SetTime(src() + "/a.txt", kT0 + 2);
    Bytes third = ReadBytes(SamplePackage("three.exe"));
    EXPECT_EQ(first.size(), third.size());
    EXPECT_FALSE(first == third);
}

// A spanned set of a folder: inspect reads it back, and the stub's walk
// takes it volume by volume.
TEST_F(FolderTest, SpannedSetOfAFolder) {
    MakeTree(src(), SampleTree());
    std::string set = dir / "set";
    CliResult r = BuildFolder(src(), "SETUP.EXE", {"--span", "1m,1m,1m", "--span-dir", set, "--password", "secret"});
    ASSERT_EQ(r.status, 0) << r.err;
    CliResult inspect = Cli({"inspect", set + "/disk1/SETUP.EXE"});
    EXPECT_EQ(inspect.status, 0) << inspect.out;
    std::vector<Bytes> volumes;
    for (int d = 1; Exists(set + "/disk" + std::to_string(d)); ++d)
        volumes.push_back(ReadBytes(set + "/disk" + std::to_string(d) + "/SETUP.ZIP"));
    EXPECT_GE(volumes.size(), 4u);
    WalkResult w = StubWalk(volumes, 0, true, "secret");
    EXPECT_EQ(w.error, "");
    EXPECT_EQ(w.members.size(), SampleTree().size());
}

// ---------------------------------------------------------------------------
// Member times are the files' times in UTC, whatever the build machine's
// time zone.

struct ZoneCase {
    const char* name;
    const char* tz;
};

void PrintTo(const ZoneCase& c, std::ostream* os) { *os << c.name; }

class FolderZoneTest : public FolderTest, public ::testing::WithParamInterface<ZoneCase> {};

TEST_P(FolderZoneTest, TimeIsUtc) {
    SetTz(GetParam().tz);
    MakeTree(src(), {{"f.txt", Lines(3), kT0}, {"d/", {}, kT0}});
    ASSERT_EQ(BuildFolder(src(), dir / "out.exe").status, 0);
    std::vector<Listed> listed = List(dir / "out.exe", dir / "x");
    ASSERT_EQ(listed.size(), 2u);
    for (const Listed& l : listed) EXPECT_EQ(l.time, "2021-03-04 05:06:06") << l.name;
}

INSTANTIATE_TEST_SUITE_P(Zones, FolderZoneTest,
                         ::testing::Values(ZoneCase{"utc", "UTC0"}, ZoneCase{"nine_hours_east", "JST-9"},
                                           ZoneCase{"five_hours_west", "EST5"}),
                         [](const ::testing::TestParamInfo<ZoneCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// Names taken: code pages, UTF-8 where the code page is not enough, the
// longest names, links that stay inside.

// A member as stored: its name's bytes, its content ("" for folders), and
// whether the name is UTF-8 (flag bit 11) rather than OEM.
struct Stored {
    std::string name;
    std::string data;
    bool utf8 = false;
    bool operator==(const Stored& o) const { return name == o.name && data == o.data && utf8 == o.utf8; }
};

void PrintTo(const Stored& m, std::ostream* os) {
    *os << tvsfx::QuoteName(m.name, m.utf8) << (m.utf8 ? " (UTF-8)" : " (OEM)") << " \"" << m.data << "\"";
}

struct TakenCase {
    const char* name;
    std::function<void(const std::string& top)> make;
    std::vector<std::string> args;
    std::vector<Stored> members;
    // A name whose path below the stub's extraction folder passes the
    // platform's path limit: stored all the same, and refused by the stub,
    // whose box names it (in UTF-8); "" when the stub extracts them all.
    std::string refused = "";
};

void PrintTo(const TakenCase& c, std::ostream* os) { *os << c.name; }

void File(const std::string& top, const std::string& rel, const std::string& text) {
    fs::create_directories((fs::path(top) / rel).parent_path());
    WriteText(top + "/" + rel, text);
}

void Link(const std::string& top, const std::string& rel, const std::string& target) {
    fs::create_directories((fs::path(top) / rel).parent_path());
    fs::create_symlink(target, top + "/" + rel);
}

// Paths of the longest name the extractor reads (791 bytes, in parts that
// a Linux file name can hold) and of one byte more.
std::string LongPath(std::size_t bytes) {
    std::string path;
    while (bytes - path.size() > 251) path += std::string(250, static_cast<char>('a' + path.size() / 251)) + "/";
    return path + std::string(bytes - path.size(), 'z');
}
const std::string kLongest = LongPath(tvsfx::MemberNameMax()), kTooLong = LongPath(tvsfx::MemberNameMax() + 1);
const std::string kLongestFolder = kLongest.substr(0, kLongest.rfind('/') + 1);

// Code page 437 names whose UTF-8 takes twice their bytes beyond the
// separators: "é" 127 times in each of three folders and n times in the
// file's name.
std::string AcutePath(std::size_t n) {
    std::string part;
    for (int i = 0; i < 127; ++i) part += "é";
    std::string file;
    for (std::size_t i = 0; i < n; ++i) file += "é";
    return part + "/" + part + "/" + part + "/" + file;
}
std::string AcuteStored(std::size_t n) {
    std::string part(127, '\x82');
    return part + "/" + part + "/" + part + "/" + std::string(n, '\x82');
}

class FolderTakenTest : public FolderTest, public ::testing::WithParamInterface<TakenCase> {};

TEST_P(FolderTakenTest, StoresTheNames) {
    const TakenCase& c = GetParam();
    fs::create_directories(src());
    c.make(src());
    CliResult r = BuildFolder(src(), dir / "out.exe", c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    Bytes f = ReadBytes(dir / "out.exe");
    // Run where the package is meant to run: on a machine of its code page.
    auto codePage = std::find(c.args.begin(), c.args.end(), "--codepage");
    WalkResult w = StubWalk({f}, ArchiveStart(f), false, "", codePage == c.args.end() ? 437 : std::stoi(codePage[1]));
    tvsfx::ZipParseOptions po;
    po.archiveStart = ArchiveStart(f);
    const std::vector<tvsfx::ZipMember> parsed = tvsfx::ParseZip(f, po).members;
    if (c.refused.empty()) {
        ASSERT_EQ(w.error, "");
        std::vector<Stored> got;
        for (const WalkedMember& m : w.members)
            got.push_back({m.name, std::string(m.data.begin(), m.data.end()), m.utf8});
        EXPECT_EQ(got, c.members);
    } else {
        EXPECT_EQ(w.error, "The file name " + c.refused + " is too long - unzip operation cancelled.");
        std::vector<std::pair<std::string, bool>> got, expected;
        for (const tvsfx::ZipMember& m : parsed) got.emplace_back(m.name, m.Utf8Name());
        for (const Stored& m : c.members) expected.emplace_back(m.name, m.utf8);
        EXPECT_EQ(got, expected);
    }
    // The zip tools read the central header: its flag must be the local one.
    for (const tvsfx::ZipMember& m : parsed) EXPECT_EQ(m.centralFlags & 0x800, m.localFlags & 0x800) << m.name;
    std::vector<std::string> inspectArgs = {"inspect"};
    inspectArgs.insert(inspectArgs.end(), c.args.begin(), c.args.end());
    inspectArgs.push_back(dir / "out.exe");
    CliResult inspect = Cli(inspectArgs);
    EXPECT_EQ(inspect.status, 0) << inspect.out;
}

INSTANTIATE_TEST_SUITE_P(
    Taken, FolderTakenTest,
    ::testing::Values(
        TakenCase{"cp437_e_acute", [](const std::string& t) { File(t, "café.txt", "1"); }, {}, {{"caf\x82.txt", "1"}}},
        TakenCase{"cp850_e_acute",
                  [](const std::string& t) { File(t, "café.txt", "1"); },
                  {"--codepage", "850"},
                  {{"caf\x82.txt", "1"}}},
        TakenCase{"cp850_o_stroke",
                  [](const std::string& t) { File(t, "Øre.txt", "1"); },
                  {"--codepage", "850"},
                  {{"\x9Dre.txt", "1"}}},
        TakenCase{"cp850_e_diaeresis_in_folder",
                  [](const std::string& t) { File(t, "Ëxtra/a.txt", "1"); },
                  {"--codepage", "850"},
                  {{"\xD3xtra/", ""}, {"\xD3xtra/a.txt", "1"}}},
        // Beyond the code page, or beyond what the extractor makes of it
        // (code page 1252 lacks "░" and "Σ" of code page 437): UTF-8.
        TakenCase{"euro_in_cp437_as_utf8", [](const std::string& t) { File(t, "€uro.txt", "1"); }, {},
                  {{"€uro.txt", "1", true}}},
        TakenCase{"euro_in_cp850_as_utf8", [](const std::string& t) { File(t, "€uro.txt", "1"); },
                  {"--codepage", "850"}, {{"€uro.txt", "1", true}}},
        TakenCase{"o_stroke_in_cp437_as_utf8", [](const std::string& t) { File(t, "Øre.txt", "1"); }, {},
                  {{"Øre.txt", "1", true}}},
        TakenCase{"chinese_folder_as_utf8", [](const std::string& t) { File(t, "文件/a.txt", "1"); }, {},
                  {{"文件/", "", true}, {"文件/a.txt", "1", true}}},
        TakenCase{"box_drawing_without_ansi_character_as_utf8", [](const std::string& t) { File(t, "░.txt", "1"); },
                  {}, {{"░.txt", "1", true}}},
        TakenCase{"sigma_without_ansi_character_as_utf8", [](const std::string& t) { File(t, "Σ.txt", "1"); }, {},
                  {{"Σ.txt", "1", true}}},
        TakenCase{"emoji_as_utf8", [](const std::string& t) { File(t, "😀.txt", "1"); }, {},
                  {{"😀.txt", "1", true}}},
        // Each name on its own: an OEM folder may hold a UTF-8 file.
        TakenCase{"utf8_file_in_oem_folder", [](const std::string& t) { File(t, "café/日本.txt", "1"); }, {},
                  {{"caf\x82/", ""}, {"café/日本.txt", "1", true}}},
        TakenCase{"name_of_791_bytes",
                  [](const std::string& t) { File(t, kLongest, "1"); },
                  {},
                  {{kLongestFolder.substr(0, 251), ""},
                   {kLongestFolder.substr(0, 502), ""},
                   {kLongestFolder, ""},
                   {kLongest, "1"}},
                  kLongestFolder.substr(0, 251)},
        TakenCase{"oem_name_of_397_bytes_is_791_in_utf8",
                  [](const std::string& t) { File(t, AcutePath(13), "1"); },
                  {},
                  {{AcuteStored(13).substr(0, 128), ""},
                   {AcuteStored(13).substr(0, 256), ""},
                   {AcuteStored(13).substr(0, 384), ""},
                   {AcuteStored(13), "1"}},
                  AcutePath(13).substr(0, 510)},
        TakenCase{"link_to_file_inside",
                  [](const std::string& t) {
                      File(t, "a.txt", "A");
                      Link(t, "l.txt", "a.txt");
                  },
                  {},
                  {{"a.txt", "A"}, {"l.txt", "A"}}},
        TakenCase{"link_to_folder_inside",
                  [](const std::string& t) {
                      File(t, "d/f.txt", "F");
                      Link(t, "e", "d");
                  },
                  {},
                  {{"d/", ""}, {"d/f.txt", "F"}, {"e/", ""}, {"e/f.txt", "F"}}},
        TakenCase{"link_through_a_link_inside",
                  [](const std::string& t) {
                      File(t, "a.txt", "A");
                      Link(t, "l1", "a.txt");
                      Link(t, "sub/l2", "../l1");
                  },
                  {},
                  {{"a.txt", "A"}, {"l1", "A"}, {"sub/", ""}, {"sub/l2", "A"}}},
        TakenCase{"absolute_link_inside",
                  [](const std::string& t) {
                      File(t, "a.txt", "A");
                      Link(t, "l.txt", t + "/a.txt");
                  },
                  {},
                  {{"a.txt", "A"}, {"l.txt", "A"}}}),
    [](const ::testing::TestParamInfo<TakenCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// Refusals: each names the file and says why; nothing is written.

struct RefusalCase {
    const char* name;
    std::function<void(const std::string& top, const std::string& outside)> make;
    std::vector<std::string> args;
    std::vector<std::string> messages;  // each in the error; "{src}" stands for the folder
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class FolderRefusalTest : public FolderTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(FolderRefusalTest, RefusesAndWritesNothing) {
    const RefusalCase& c = GetParam();
    std::string outside = dir / "outside";
    File(outside, "o.txt", "outside");
    fs::create_directories(src());
    File(src(), "ok.txt", "fine");
    c.make(src(), outside);
    CliResult r = BuildFolder(src(), dir / "out.exe", c.args);
    EXPECT_EQ(r.status, 1) << r.out;
    for (const std::string& m : c.messages) {
        std::string expected = Fill(m, "{src}", src());
        EXPECT_NE(r.err.find(expected), std::string::npos) << expected << "\n" << r.err;
    }
    EXPECT_FALSE(Exists(dir / "out.exe"));
    for (const std::string& name : dir.List()) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    Refusals, FolderRefusalTest,
    ::testing::Values(
        RefusalCase{"not_utf8",
                    [](const std::string& t, const std::string&) { File(t, "bad\xff.txt", "1"); },
                    {},
                    {"{src}/bad\xff.txt: its name is not valid UTF-8 (byte 4)"}},
        RefusalCase{"file_name_of_792_bytes",
                    [](const std::string& t, const std::string&) { File(t, kTooLong, "1"); },
                    {},
                    {"{src}/" + kTooLong + ": member \"", "has 792 bytes; the extractor takes at most 791"}},
        RefusalCase{"folder_name_of_792_bytes_with_its_slash",
                    [](const std::string& t, const std::string&) { fs::create_directories(t + "/" + kLongest); },
                    {},
                    {"{src}/" + kLongest + ": member \"", "has 792 bytes; the extractor takes at most 791"}},
        RefusalCase{"oem_name_of_398_bytes_is_793_in_utf8",
                    [](const std::string& t, const std::string&) { File(t, AcutePath(14), "1"); },
                    {},
                    {"{src}/" + AcutePath(14) + ": member \"",
                     "has 398 bytes in code page 437, which the extractor converts to 793 bytes of UTF-8; the "
                     "extractor takes at most 791"}},
        RefusalCase{"utf8_name_of_792_bytes",
                    [](const std::string& t, const std::string&) {
                        std::string part;
                        for (int i = 0; i < 85; ++i) part += "日";  // 255 bytes
                        File(t, part + "/" + part + "/" + part + "/" + std::string(24, 'z'), "1");
                    },
                    {},
                    {"has 792 bytes; the extractor takes at most 791"}},
        RefusalCase{"backslash",
                    [](const std::string& t, const std::string&) { File(t, "a\\b.txt", "1"); },
                    {},
                    {"{src}/a\\b.txt: its name holds \"\\\", which Windows takes for a folder separator"}},
        RefusalCase{"device_name",
                    [](const std::string& t, const std::string&) { File(t, "sub/con.txt", "1"); },
                    {},
                    {"{src}/sub/con.txt: member \"sub/con.txt\" names a device"}},
        RefusalCase{"forbidden_character",
                    [](const std::string& t, const std::string&) { File(t, "a:b.txt", "1"); },
                    {},
                    {"{src}/a:b.txt: member \"a:b.txt\" holds a character that Windows does not allow"}},
        RefusalCase{"utf8_device_name",
                    [](const std::string& t, const std::string&) { File(t, "日本語/COM³.txt", "1"); },
                    {},
                    {"{src}/日本語/COM³.txt: member \"日本語/COM³.txt\" names a device (\"COM³.txt\")"}},
        RefusalCase{"utf8_forbidden_character",
                    [](const std::string& t, const std::string&) { File(t, "Кириллица/a*b.txt", "1"); },
                    {},
                    {"{src}/Кириллица/a*b.txt: member \"Кириллица/a*b.txt\" holds a character that Windows does not "
                     "allow in file names (\"*\")"}},
        RefusalCase{"link_out_absolute",
                    [](const std::string& t, const std::string& o) { Link(t, "l.txt", o + "/o.txt"); },
                    {},
                    {"{src}/l.txt: is a symbolic link that leads out of the folder"}},
        RefusalCase{"link_out_relative",
                    [](const std::string& t, const std::string&) { Link(t, "sub/l.txt", "../../outside/o.txt"); },
                    {},
                    {"{src}/sub/l.txt: is a symbolic link that leads out of the folder"}},
        RefusalCase{"link_out_to_a_folder",
                    [](const std::string& t, const std::string& o) { Link(t, "l", o); },
                    {},
                    {"{src}/l: is a symbolic link that leads out of the folder"}},
        RefusalCase{"link_out_through_a_link_inside",
                    [](const std::string& t, const std::string& o) {
                        Link(t, "out", o + "/o.txt");
                        Link(t, "in", "out");
                    },
                    {},
                    {"{src}/in: is a symbolic link that leads out", "{src}/out: is a symbolic link that leads out"}},
        RefusalCase{"link_to_nothing",
                    [](const std::string& t, const std::string&) { Link(t, "l.txt", "absent.txt"); },
                    {},
                    {"{src}/l.txt: is a symbolic link that leads nowhere"}},
        RefusalCase{"link_to_its_own_folder",
                    [](const std::string& t, const std::string&) { Link(t, "d/up", ".."); },
                    {},
                    {"{src}/d/up: is a symbolic link to a folder that holds it"}},
        RefusalCase{"fifo",
                    [](const std::string& t, const std::string&) {
                        if (mkfifo((t + "/pipe").c_str(), 0644) != 0) ADD_FAILURE() << "mkfifo";
                    },
                    {},
                    {"{src}/pipe: is a named pipe (FIFO), not a file or folder"}},
        RefusalCase{"socket",
                    [](const std::string& t, const std::string&) {
                        std::string log;
                        EXPECT_EQ(Shell("cd '" + t + "' && python3 -c \"import socket; "
                                        "socket.socket(socket.AF_UNIX).bind('sock')\"",
                                        &log),
                                  0)
                            << log;
                    },
                    {},
                    {"{src}/sock: is a socket, not a file or folder"}},
        RefusalCase{"names_differing_in_case",
                    [](const std::string& t, const std::string&) {
                        File(t, "READ.ME", "1");
                        File(t, "Read.me", "2");
                    },
                    {},
                    {"{src}/Read.me: its name differs from {src}/READ.ME only in case"}},
        RefusalCase{"accented_names_differing_in_case",
                    [](const std::string& t, const std::string&) {
                        File(t, "é.txt", "1");
                        File(t, "É.txt", "2");
                    },
                    {},
                    {"{src}/é.txt: its name differs from {src}/É.txt only in case"}},
        RefusalCase{"greek_names_differing_in_case",
                    [](const std::string& t, const std::string&) {
                        File(t, "Ελληνικά.txt", "1");
                        File(t, "ΕΛΛΗΝΙΚΆ.txt", "2");
                    },
                    {},
                    {"{src}/Ελληνικά.txt: its name differs from {src}/ΕΛΛΗΝΙΚΆ.txt only in case"}},
        RefusalCase{"cyrillic_folders_differing_in_case",
                    [](const std::string& t, const std::string&) {
                        File(t, "Данные/a.txt", "1");
                        File(t, "данные/b.txt", "2");
                    },
                    {},
                    {"{src}/данные: its name differs from {src}/Данные only in case"}},
        // "ÿ" is stored in code page 437, "Ÿ" (which it lacks) in UTF-8:
        // the extractor still makes names of one file of them.
        RefusalCase{"oem_and_utf8_names_differing_in_case",
                    [](const std::string& t, const std::string&) {
                        File(t, "ÿ.txt", "1");
                        File(t, "Ÿ.txt", "2");
                    },
                    {},
                    {"{src}/Ÿ.txt: its name differs from {src}/ÿ.txt only in case"}},
        RefusalCase{"every_refusal_listed",
                    [](const std::string& t, const std::string&) {
                        File(t, "x\xff.txt", "1");
                        File(t, "sub/nul", "2");
                    },
                    {},
                    {"2 entries of {src} cannot be packed:\n  {src}/sub/nul: member",
                     "\n  {src}/x\xff.txt: its name is not valid UTF-8 (byte 2)"}}),
    [](const ::testing::TestParamInfo<RefusalCase>& i) { return std::string(i.param.name); });

// The folder itself: missing, a file, or holding nothing.
struct FolderArgCase {
    const char* name;
    const char* folder;  // below the test's folder
    const char* message;
};

void PrintTo(const FolderArgCase& c, std::ostream* os) { *os << c.name; }

class FolderArgTest : public FolderTest, public ::testing::WithParamInterface<FolderArgCase> {};

TEST_P(FolderArgTest, Refused) {
    fs::create_directories(src() + "/nothing");
    File(src(), "file.txt", "1");
    CliResult r = BuildFolder(dir / GetParam().folder, dir / "out.exe");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
    EXPECT_FALSE(Exists(dir / "out.exe"));
}

INSTANTIATE_TEST_SUITE_P(
    Folders, FolderArgTest,
    ::testing::Values(FolderArgCase{"missing", "absent", "cannot read the folder"},
                      FolderArgCase{"a_file", "src/file.txt", "src/file.txt is not a folder"},
                      FolderArgCase{"empty", "src/nothing", "src/nothing holds nothing to pack"}),
    [](const ::testing::TestParamInfo<FolderArgCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// Passwords: where they come from and the bytes the extractor compares.

struct PasswordCase {
    const char* name;
    std::vector<std::string> args;  // "{file}" is the password file
    std::string file;               // its content
    std::string input;              // standard input
    std::string expected;           // the password's bytes in the package ("" when refused)
    int status;
    const char* message;            // in the error when refused
};

void PrintTo(const PasswordCase& c, std::ostream* os) { *os << c.name; }

class FolderPasswordTest : public FolderTest, public ::testing::WithParamInterface<PasswordCase> {};

TEST_P(FolderPasswordTest, TakesOrRefuses) {
    const PasswordCase& c = GetParam();
    File(src(), "a.txt", "A");
    File(src(), "d/b.txt", "B");
    WriteText(dir / "pw.txt", c.file);
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(Fill(a, "{file}", dir / "pw.txt"));
    CliResult r = BuildFolder(src(), dir / "out.exe", args, c.input);
    ASSERT_EQ(r.status, c.status) << r.err;
    if (c.status != 0) {
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(Exists(dir / "out.exe"));
        return;
    }
    Bytes f = ReadBytes(dir / "out.exe");
    EXPECT_NE(Flags(f) & 0x100, 0u) << "SFX_PASSWORD";
    WalkResult w = StubWalk({f}, ArchiveStart(f), false, c.expected);
    EXPECT_EQ(w.error, "");
    EXPECT_EQ(w.members.size(), 3u);
    // A wrong password never extracts.  The encryption header that libzip
    // writes is random, so its check byte matches a wrong password once in
    // 256 and the CRC refuses it instead; of eight wrong passwords, the
    // check byte refuses at least one (all eight passing it is a chance of
    // 2^-64), which shows that it is checked.
    int refusedByCheckByte = 0;
    const std::string badCrc = "ZIP damaged: file " + std::string(kStubFolder) + "\\a.txt: Bad CRC ";
    for (const char* wrong : {"x", "y", "z", "0", "1", "2", "3", "4"}) {
        const std::string error = StubWalk({f}, ArchiveStart(f), false, c.expected + wrong).error;
        EXPECT_TRUE(error == "Incorrect password specified" || error.rfind(badCrc, 0) == 0) << wrong << ": " << error;
        refusedByCheckByte += error == "Incorrect password specified";
    }
    EXPECT_GT(refusedByCheckByte, 0);
}

const std::string kPw254(254, 'k'), kPw255(255, 'k');

std::string Times(const std::string& s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Passwords, FolderPasswordTest,
    ::testing::Values(
        PasswordCase{"option", {"--password", "secret"}, "", "", "secret", 0, ""},
        PasswordCase{"file", {"--password-file", "{file}"}, "secret\nsecond line\n", "", "secret", 0, ""},
        PasswordCase{"file_crlf", {"--password-file", "{file}"}, "secret\r\n", "", "secret", 0, ""},
        PasswordCase{"file_without_line_end", {"--password-file", "{file}"}, "secret", "", "secret", 0, ""},
        PasswordCase{"file_with_blanks", {"--password-file", "{file}"}, " se cret \n", "", " se cret ", 0, ""},
        PasswordCase{"stdin", {"--password-stdin"}, "", "secret\nmore\n", "secret", 0, ""},
        PasswordCase{"stdin_crlf", {"--password-stdin"}, "", "secret\r\n", "secret", 0, ""},
        PasswordCase{"utf8_to_cp1252", {"--password", "pässwörd€"}, "", "", "p\xe4ssw\xf6rd\x80", 0, ""},
        PasswordCase{"utf8_file_to_cp1252", {"--password-file", "{file}"}, "é\n", "", "\xe9", 0, ""},
        PasswordCase{"raw", {"--password", "p\xe4ss", "--password-raw"}, "", "", "p\xe4ss", 0, ""},
        PasswordCase{"254_characters", {"--password", kPw254}, "", "", kPw254, 0, ""},
        PasswordCase{"254_characters_after_conversion", {"--password", std::string(127, 'a') + Times("é", 127)}, "", "",
                     std::string(127, 'a') + std::string(127, '\xe9'), 0, ""},
        PasswordCase{"255_characters_after_conversion", {"--password", std::string(128, 'a') + Times("é", 127)}, "", "",
                     "", 1, "the password has 255 characters"},
        PasswordCase{"255_characters", {"--password", kPw255}, "", "", "", 1,
                     "the password has 255 characters; the extractor takes at most 254"},
        PasswordCase{"empty", {"--password", ""}, "", "", "", 1, "the password is empty"},
        PasswordCase{"empty_file", {"--password-file", "{file}"}, "", "", "", 1, "the password is empty"},
        PasswordCase{"empty_first_line", {"--password-file", "{file}"}, "\nsecret\n", "", "", 1,
                     "the password is empty"},
        PasswordCase{"missing_file", {"--password-file", "/nonexistent/pw"}, "", "", "", 1, "/nonexistent/pw"},
        PasswordCase{"nothing_on_stdin", {"--password-stdin"}, "", "", "", 1, "no password on standard input"},
        PasswordCase{"not_in_cp1252", {"--password", "密码"}, "", "", "", 1,
                     "the password holds \"密\" (U+5BC6), which code page 1252 cannot hold"},
        PasswordCase{"not_utf8", {"--password", "p\xe4ss"}, "", "", "", 1, "the password is not valid UTF-8 (byte 2)"},
        PasswordCase{"two_sources", {"--password", "a", "--password-stdin"}, "", "b\n", "", 2,
                     "give only one of --password, --password-file and --password-stdin"},
        PasswordCase{"raw_alone", {"--password-raw"}, "", "", "", 2, "--password-raw needs a password"},
        PasswordCase{"encrypted_flag_without_password", {"--archive-is-encrypted"}, "", "", "", 2,
                     "give the password"}),
    [](const ::testing::TestParamInfo<PasswordCase>& i) { return std::string(i.param.name); });

// A password belongs to --folder: with --archive the old meaning has its
// own option, and the message points at it.
TEST_F(FolderTest, PasswordWithArchiveIsRefused) {
    std::string archive = DefaultArchive();
    CliResult r = Build(archive, dir / "out.exe", {"--password", "secret"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--archive-is-encrypted"), std::string::npos) << r.err;
    EXPECT_FALSE(Exists(dir / "out.exe"));
}

TEST_F(FolderTest, ArchiveAndFolderTogetherAreRefused) {
    MakeTree(src(), {{"a.txt", Lines(3), kT0}});
    CliResult r = BuildFolder(src(), dir / "out.exe", {"--archive", DefaultArchive()});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("give only one of --archive and --folder"), std::string::npos) << r.err;
}

TEST_F(FolderTest, UnknownCodePageIsRefused) {
    MakeTree(src(), {{"a.txt", Lines(3), kT0}});
    CliResult r = BuildFolder(src(), dir / "out.exe", {"--codepage", "1252"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--codepage: \"1252\" is not a supported code page (437 or 850)"), std::string::npos) << r.err;
}

// The program itself reads the password from its standard input.
TEST_F(FolderTest, PasswordFromStandardInputOfTheProgram) {
    MakeTree(src(), {{"a.txt", Lines(3), kT0}});
    std::string log;
    ASSERT_EQ(Shell("printf 'secret\\n' | '" TVSFX_EXE "' build --stub '" + stub + "' --folder '" + src() +
                        "' -o '" + (dir / "out.exe") + "' --password-stdin",
                    &log),
              0)
        << log;
    Bytes f = ReadBytes(dir / "out.exe");
    EXPECT_EQ(StubWalk({f}, ArchiveStart(f), false, "secret").error, "");
}

// ---------------------------------------------------------------------------
// inspect: which members are encrypted, and where their check byte comes
// from.

struct InspectEncCase {
    const char* name;
    std::function<std::string(FolderTest&)> package;  // builds it, returns its path
    std::vector<std::string> lines;                   // parts of lines in the output
    std::vector<std::string> absent;
};

void PrintTo(const InspectEncCase& c, std::ostream* os) { *os << c.name; }

class InspectEncryptionTest : public FolderTest, public ::testing::WithParamInterface<InspectEncCase> {};

TEST_P(InspectEncryptionTest, ShowsEncryption) {
    std::string pkg = GetParam().package(*this);
    CliResult r = Cli({"inspect", pkg});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("flags   encrypted   name\n"), std::string::npos) << r.out;
    for (const std::string& l : GetParam().lines) EXPECT_NE(r.out.find(l), std::string::npos) << l << "\n" << r.out;
    for (const std::string& l : GetParam().absent) EXPECT_EQ(r.out.find(l), std::string::npos) << l << "\n" << r.out;
}

std::string SmallFolderPackage(FolderTest& t, const std::vector<std::string>& args) {
    MakeTree(t.src(), {{"a.txt", Lines(300), kT0}, {"d/", {}, kT0}, {"d/b.txt", Str("b"), kT0}});
    CliResult r = t.BuildFolder(t.src(), t.dir / "out.exe", args);
    EXPECT_EQ(r.status, 0) << r.err;
    return t.dir / "out.exe";
}

INSTANTIATE_TEST_SUITE_P(
    Inspect, InspectEncryptionTest,
    ::testing::Values(
        InspectEncCase{"folder_plain",
                       [](FolderTest& t) { return SmallFolderPackage(t, {}); },
                       {"  0x0000  no          d/\n", "  0x0000  no          d/b.txt\n"},
                       {"yes (", "encrypted: "}},
        InspectEncCase{"folder_encrypted",
                       [](FolderTest& t) { return SmallFolderPackage(t, {"--password", "pw"}); },
                       {"  0x000b  yes (time)  a.txt\n", "  0x0000  no          d/\n", "  0x0009  yes (time)  d/b.txt\n",
                        "encrypted: 2 of 3 members; the check byte of the encryption header is the high byte of the "
                        "time for 2 (flag bit 3, data descriptor), of the CRC for 0\n"},
                       {}},
        InspectEncCase{"check_byte_from_crc",
                       [](FolderTest& t) {
                           std::string zip = t.MakeArchive("7z.zip", SampleFiles(),
                                                           "7z a -tzip -psecret -mem=ZipCrypto {out} . >/dev/null");
                           std::string out = t.dir / "out.exe";
                           CliResult r = t.Build(zip, out, {"--archive-is-encrypted"});
                           EXPECT_EQ(r.status, 0) << r.err;
                           return out;
                       },
                       {"  0x0001  yes (crc)   a.txt\n", "of the CRC for 3\n"},
                       {"yes (time)"}}),
    [](const ::testing::TestParamInfo<InspectEncCase>& i) { return std::string(i.param.name); });

// The tree of names in several scripts (tests/fixtures/names/tree), in
// each OEM code page: a name the code page holds is stored in it, every
// other one in UTF-8 with flag bit 11 in both headers, "made" on VFAT
// rather than FAT (Info-ZIP's unzip reads a FAT member's name in the OEM
// code page whatever its flag says).  The stub's walk, Python, unzip and
// inspect all read the names as written.
class FolderScriptsTest : public FolderTest, public ::testing::WithParamInterface<int> {};

TEST_P(FolderScriptsTest, NamesArriveAsWritten) {
    const std::string cp = std::to_string(GetParam());
    const std::string tree = std::string(FIXTURES_DIR) + "/names/tree";
    const std::string out = dir / "out.exe";
    CliResult r = BuildFolder(tree, out, {"--codepage", cp});
    ASSERT_EQ(r.status, 0) << r.err;
    // In byte order of the UTF-8 paths; "é" is 0x82 in both code pages.
    const std::vector<Stored> expected = {
        {"caf\x82.txt", "café.txt\n"},
        {"setup.bat", "@echo off\r\necho setup ran > setup.log\r\n"},
        {"Ελληνικά.txt", "Ελληνικά.txt\n", true},
        {"Кириллица/", "", true},
        {"Кириллица/файл.txt", "Кириллица/файл.txt\n", true},
        {"日本語/", "", true},
        {"日本語/説明.txt", "日本語/説明.txt\n", true},
        {"😀.txt", "😀.txt\n", true},
    };
    std::vector<std::string> paths = {"café.txt",           "setup.bat", "Ελληνικά.txt",    "Кириллица/",
                                      "Кириллица/файл.txt", "日本語/",   "日本語/説明.txt", "😀.txt"};
    Bytes f = ReadBytes(out);
    WalkResult w = StubWalk({f}, ArchiveStart(f), false, "", GetParam());
    ASSERT_EQ(w.error, "");
    std::vector<Stored> got;
    std::vector<std::string> made;
    for (const WalkedMember& m : w.members) {
        got.push_back({m.name, std::string(m.data.begin(), m.data.end()), m.utf8});
        made.push_back(m.path);
    }
    EXPECT_EQ(got, expected);
    EXPECT_EQ(made, paths) << "the files and folders that the stub made";

    tvsfx::ZipParseOptions po;
    po.archiveStart = ArchiveStart(f);
    const tvsfx::ZipArchive za = tvsfx::ParseZip(f, po);
    ASSERT_EQ(za.members.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const tvsfx::ZipMember& m = za.members[i];
        SCOPED_TRACE(m.name);
        EXPECT_EQ(m.centralFlags & 0x800, m.localFlags & 0x800);
        EXPECT_EQ(m.madeBy >> 8, expected[i].utf8 ? 14 : 0);
        EXPECT_EQ(Le32(f, m.centralPos + 38), IsFolder(m.name) ? 0x10u : 0x20u) << "DOS attributes";
    }

    // Python: every name as in the tree (it reads names without the flag
    // in code page 437, which holds "é" where 850 does).
    std::vector<std::string> names;
    for (const Listed& l : List(out, dir / "python-out")) names.push_back(l.name);
    EXPECT_EQ(names, paths);
    // unzip: every UTF-8 name as written.
    std::string log;
    EXPECT_EQ(Shell("LC_ALL=C.UTF-8 unzip -Z1 '" + out + "'", &log), 0) << log;
    log = "\n" + log;
    for (const Stored& m : expected) {
        if (m.utf8) {
            EXPECT_NE(log.find("\n" + m.name + "\n"), std::string::npos) << m.name << log;
        }
    }
    // inspect: the names as text, and nothing wrong.
    CliResult inspect = Cli({"inspect", "--codepage", cp, out});
    EXPECT_EQ(inspect.status, 0) << inspect.out;
    for (const std::string& p : paths)
        EXPECT_NE(inspect.out.find("  " + p + "\n"), std::string::npos) << p << "\n" << inspect.out;
}

INSTANTIATE_TEST_SUITE_P(CodePages, FolderScriptsTest, ::testing::Values(437, 850),
                         [](const ::testing::TestParamInfo<int>& i) { return "cp" + std::to_string(i.param); });

// Code page 850 bytes that happen to form valid UTF-8 ("ãé" is C6 82,
// U+0182 as UTF-8) are stored as they are: no UTF-8 flag, no extra field.
TEST_F(FolderTest, OemBytesThatLookLikeUtf8StayRaw) {
    File(src(), "ãé.txt", "1");
    ASSERT_EQ(BuildFolder(src(), dir / "out.exe", {"--codepage", "850"}).status, 0);
    Bytes f = ReadBytes(dir / "out.exe");
    WalkResult w = StubWalk({f}, ArchiveStart(f), false, "", 850);
    ASSERT_EQ(w.error, "");
    ASSERT_EQ(w.members.size(), 1u);
    EXPECT_EQ(w.members[0].name, "\xC6\x82.txt");
    std::vector<Listed> listed = List(dir / "out.exe", dir / "x");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].flags & 0x800, 0);
    EXPECT_EQ(listed[0].extra, 0);
}

// --codepage for inspect: a name that code page 850 holds but code page
// 437 turns into a box-drawing character is fine only as 850.
TEST_F(FolderTest, InspectChecksNamesInTheGivenCodePage) {
    File(src(), "Ëxtra.txt", "1");
    ASSERT_EQ(BuildFolder(src(), dir / "out.exe", {"--codepage", "850"}).status, 0);
    CliResult as850 = Cli({"inspect", "--codepage", "850", dir / "out.exe"});
    EXPECT_EQ(as850.status, 0) << as850.out;
    CliResult as437 = Cli({"inspect", dir / "out.exe"});
    EXPECT_EQ(as437.status, 1) << as437.out;
    EXPECT_NE(as437.out.find("FAILED: member \"\\xd3xtra.txt\" holds the byte"), std::string::npos) << as437.out;
}

// --help names every new option.
TEST(FolderHelp, ListsTheOptions) {
    std::string help = tvsfx::HelpText();
    for (const char* option : {"--folder DIR", "--codepage N", "--password TEXT", "--password-file FILE",
                               "--password-stdin", "--password-raw", "--archive-is-encrypted",
                               "inspect [--codepage N] PACKAGE"})
        EXPECT_NE(help.find(option), std::string::npos) << option;
}

// ---------------------------------------------------------------------------
// The code page tables against Python's codecs, byte for byte.

TEST(CodePages, MatchPythonsCodecs) {
    for (int cp : tvsfx::OemCodePages()) {
        std::string log;
        ASSERT_EQ(Shell("python3 -c \"print(' '.join('%x' % ord(bytes([b]).decode('cp" + std::to_string(cp) +
                            "')) for b in range(256)))\"",
                        &log),
                  0)
            << log;
        std::vector<std::string> chars = Split(log.substr(0, log.find('\n')), ' ');
        ASSERT_EQ(chars.size(), 256u);
        for (int b = 0; b < 256; ++b) {
            EXPECT_EQ(tvsfx::OemChar(cp, static_cast<unsigned char>(b)), std::stoul(chars[b], nullptr, 16))
                << "code page " << cp << " byte " << b;
            // Every byte's character converts back to that byte.
            std::string oem, why;
            std::string utf8 = tvsfx::EncodeUtf8(tvsfx::OemChar(cp, static_cast<unsigned char>(b)));
            ASSERT_TRUE(tvsfx::Utf8ToOem(utf8, cp, &oem, &why)) << why;
            EXPECT_EQ(oem, std::string(1, static_cast<char>(b)));
        }
    }
    // Code page 1252: the byte of each character Python encodes, -1 for the rest.
    std::string log;
    ASSERT_EQ(Shell("python3 -c \"import sys\nfor c in range(0x2200):\n"
                    "    try: b = chr(c).encode('cp1252')[0]\n    except UnicodeEncodeError: b = -1\n"
                    "    sys.stdout.write('%d ' % b)\"",
                    &log),
              0)
        << log;
    std::vector<std::string> bytes = Split(log, ' ');
    ASSERT_EQ(bytes.size(), 0x2200u);
    for (char32_t c = 0; c < 0x2200; ++c) EXPECT_EQ(tvsfx::AnsiByte(c), std::stoi(bytes[c])) << "U+" << std::hex << c;
}

// The name checks' OEM to ANSI conversion of every byte, in both code
// pages: Python's, with "?" for a character that code page 1252 lacks.
TEST(CodePages, OemToAnsiMatchesPython) {
    for (int codePage : {437, 850}) {
        std::string log;
        ASSERT_EQ(Shell("python3 -c \"import sys\nfor b in range(256):\n"
                        "    sys.stdout.write('%d ' % bytes([b]).decode('cp" +
                            std::to_string(codePage) + "').encode('cp1252', errors='replace')[0])\"",
                        &log),
                  0)
            << log;
        std::vector<std::string> bytes = Split(log, ' ');
        ASSERT_EQ(bytes.size(), 256u);
        for (int b = 0; b < 256; ++b) {
            const std::string ansi = tvsfx::OemToAnsi(std::string(1, static_cast<char>(b)), codePage);
            ASSERT_EQ(ansi.size(), 1u);
            EXPECT_EQ(static_cast<unsigned char>(ansi[0]), std::stoi(bytes[b])) << codePage << ": " << b;
        }
    }
}

// The characters of code page 1252's bytes, through which the extractor
// takes an OEM name to UTF-8: Python's, and for the five bytes it leaves
// undefined the control character of the same value, as Windows gives.
TEST(CodePages, AnsiCharactersMatchPython) {
    std::string log;
    ASSERT_EQ(Shell("python3 -c \"import sys\nfor b in range(256):\n"
                    "    try: c = ord(bytes([b]).decode('cp1252'))\n    except UnicodeDecodeError: c = b\n"
                    "    sys.stdout.write('%d ' % c)\"",
                    &log),
              0)
        << log;
    std::vector<std::string> chars = Split(log, ' ');
    ASSERT_EQ(chars.size(), 256u);
    std::string all;
    for (int b = 0; b < 256; ++b) {
        EXPECT_EQ(static_cast<long>(tvsfx::AnsiChar(static_cast<unsigned char>(b))), std::stol(chars[b])) << b;
        if (b > 0) all += static_cast<char>(b);
    }
    std::string expected;
    for (int b = 1; b < 256; ++b) expected += tvsfx::EncodeUtf8(static_cast<char32_t>(std::stol(chars[b])));
    EXPECT_EQ(tvsfx::AnsiToUtf8(all), expected);
}

}  // namespace
}  // namespace tvsfxtest
