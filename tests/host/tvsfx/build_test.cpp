// tvsfx build: header fields, configuration block, self-check CRC and the
// refusals.
#include "fixture.h"
#include "membername.h"

#include <functional>

namespace tvsfxtest {
namespace {

// Header fields read at their byte offsets.
struct Fields {
    // Offset of the first header signature in the file; the fields below are read relative to it,
    // starting 8 bytes in, just past the 8-byte signature.
    std::size_t pos;
    // The six 32-bit fields at header offsets 8, 12, 16, 20, 24 and 28: with the fake stub's
    // signature at 600, selfCrc sits at 608 and flags at 628.
    std::uint32_t selfCrc, archiveOffset, configOffset, endRecordOffset, totalUnpacked, flags;
    // The 10 bytes at header offsets 32 to 41, kept with their NUL padding so a test can compare
    // the whole field.
    std::string waitProgram;
    // The 16-bit field at header offset 42.
    std::uint16_t completeMark;
    Bytes tail;  // TotalUnpackedHigh and the reserved bytes
};

// Reads from the first signature found; with none it records a failure and falls back to offset 0,
// so the caller still gets a value to report on. The header spans 56 bytes from the signature:
// fields end at 44 and the 12-byte tail runs to 56.
Fields ReadFields(const Bytes& f) {
    std::vector<std::size_t> sigs = FindSig(f);
    EXPECT_FALSE(sigs.empty());
    std::size_t p = sigs.empty() ? 0 : sigs[0];
    Fields h;
    h.pos = p;
    h.selfCrc = Le32(f, p + 8);
    h.archiveOffset = Le32(f, p + 12);
    h.configOffset = Le32(f, p + 16);
    h.endRecordOffset = Le32(f, p + 20);
    h.totalUnpacked = Le32(f, p + 24);
    h.flags = Le32(f, p + 28);
    h.waitProgram.assign(f.begin() + static_cast<std::ptrdiff_t>(p + 32), f.begin() + static_cast<std::ptrdiff_t>(p + 42));
    h.completeMark = Le16(f, p + 42);
    h.tail.assign(f.begin() + static_cast<std::ptrdiff_t>(p + 44), f.begin() + static_cast<std::ptrdiff_t>(p + 56));
    return h;
}

// The self-check as the stub makes it.
bool SelfCheckPasses(const Bytes& f) {
    Fields h = ReadFields(f);
    std::size_t len = h.archiveOffset;
    // The region is the file from 0 up to archiveOffset; a value below 8 or past the end of the
    // file cannot hold a header, so the check fails instead of reading out of range.
    if (len < 8 || len > f.size()) return false;
    Bytes block(f.begin(), f.begin() + static_cast<std::ptrdiff_t>(len));
    // The signature must lie inside the region, because its CRC field is zeroed before the CRC is
    // taken.
    std::vector<std::size_t> sigs = FindSig(block);
    if (sigs.empty()) return false;
    // The CRC cannot cover its own value, so its 4 bytes count as zeros, just as the builder sees
    // them before it writes the result.
    for (int i = 0; i < 4; ++i) block[sigs[0] + 8 + i] = 0;
    std::size_t start = 0;
    // Flag 0x800 starts the region after the PE headers: e_lfanew (at 60) plus 248, the size of
    // the PE signature, file header and a PE32 optional header. With the PE header at 64 the
    // region begins at 312, the first section-table byte.
    if (h.flags & 0x800) {
        // e_lfanew is a 32-bit value at offset 60, so the region needs at least 64 bytes before it
        // can be read.
        if (len < 64) return false;
        start = Le32(block, 60) + 248;
        if (start > len) return false;
    }
    // Passes only when the CRC over [start, archiveOffset) equals the stored one, so archive bytes
    // are never covered.
    return RefCrc32(block.data() + start, len - start) == h.selfCrc;
}

// The configuration block lies between configOffset and archiveOffset: the stub, then the deflated
// strings, then the archive.
Bytes Block(const Bytes& f) {
    Fields h = ReadFields(f);
    return Bytes(f.begin() + h.configOffset, f.begin() + h.archiveOffset);
}

// Joins the strings, each ending in a NUL, so eight empty strings give eight zero bytes, the form
// the inflated block takes.
std::string Strings(const std::vector<std::string>& s) {
    std::string out;
    for (const std::string& x : s) out += x + std::string(1, '\0');
    return out;
}

class BuildTest : public PackageTest {};

TEST_F(BuildTest, LaysOutStubBlockAndArchiveAndFillsEveryField) {
    Files files = SampleFiles();
    files["setup.exe"] = Lines(5);
    // The {out} placeholder stands for the archive's path; zip -r runs in the folder of the files.
    std::string archive = MakeArchive("in.zip", files, "zip -q -r {out} .");
    Bytes zip = ReadBytes(archive);
    Bytes stubBytes = ReadBytes(stub);
    std::string out = dir / "out.exe";
    CliResult r = Build(archive, out,
                        {"--info", "About this", "--command", "setup.exe /s", "--silent-command", "setup /q", "--string4", "four",
                         "--description", "Installs things", "--caption", "Cap", "--startup", "Go on?",
                         "--info-switch", "Switch text", "--wait-program", "notepad", "--wait-for-program"});
    ASSERT_EQ(r.status, 0) << r.err;
    // An empty stderr shows no warning: the command names a member and --wait-program comes with
    // its flag.
    EXPECT_EQ(r.err, "");
    Bytes f = ReadBytes(out);
    Fields h = ReadFields(f);

    // 600 is where the fake stub places its signature.
    EXPECT_EQ(h.pos, 600u);
    // The stub is copied unchanged apart from the header fields behind the signature.
    for (std::size_t i = 0; i < stubBytes.size(); ++i)
        if (i < h.pos + 8 || i >= h.pos + 56) {
            ASSERT_EQ(f[i], stubBytes[i]) << "stub byte " << i;
        }
    // The block follows the stub directly, so its offset equals the stub's size.
    EXPECT_EQ(h.configOffset, stubBytes.size());
    // The eight strings in block order: info, command, silent command, string 4, description,
    // caption, startup text, info switch. The wait program is not among them; it lives in the
    // header.
    std::string plain = Strings({"About this", "setup.exe /s", "setup /q", "four", "Installs things", "Cap", "Go on?",
                                 "Switch text"});
    EXPECT_EQ(Inflate(Block(f)), Bytes(plain.begin(), plain.end()));
    // The archive is appended unchanged at the end of the file.
    EXPECT_EQ(h.archiveOffset, f.size() - zip.size());
    // The end record of an archive without a comment is 22 bytes long, so it starts 22 bytes
    // before the end of the file.
    EXPECT_EQ(h.endRecordOffset, f.size() - 22);
    EXPECT_EQ(Le32(f, h.endRecordOffset), 0x06054B50u);
    std::size_t total = 0;
    for (const auto& [name, data] : files) total += data.size();
    // The total is the sum of the members' uncompressed sizes.
    EXPECT_EQ(h.totalUnpacked, total);
    // 0x4 comes from --wait-for-program and 0x10 from the non-empty caption.
    EXPECT_EQ(h.flags, 0x14u);  // SFX_WAIT_FOR_PROGRAM, SFX_HAS_CAPTION from the caption
    // The 7 characters of the program name are padded with NULs to the 10-byte field.
    EXPECT_EQ(h.waitProgram, std::string("notepad\0\0\0", 10));
    EXPECT_EQ(h.completeMark, 1);
    EXPECT_EQ(h.tail, Bytes(12, 0));
    EXPECT_NE(h.selfCrc, 0u);
    EXPECT_TRUE(SelfCheckPasses(f));
}

// Names in the OEM code page have bytes above 127; they pass through
// untouched, in the local headers and the central directory alike.
TEST_F(BuildTest, KeepsNamesWithBytesAbove127) {
    // Two bytes above 127, which are not valid UTF-8 here, so any conversion on the way would
    // change them.
    const std::string name = "caf\x82/m\x81sli.txt";
    std::string archive = dir / "oem.zip";
    WriteBytes(archive, MakeZip({ZipEntry(name, Lines(2))}));
    std::string out = dir / "oem.exe";
    CliResult r = Build(archive, out, {});
    ASSERT_EQ(r.status, 0) << r.err;
    Bytes f = ReadBytes(out);
    // The archive begins with the first local header, and its name follows the 30-byte fixed part.
    std::size_t local = ReadFields(f).archiveOffset;
    EXPECT_EQ(std::string(f.begin() + local + 30, f.begin() + local + 30 + name.size()), name);
}

// Each flag option sets its documented bit and nothing else.
struct FlagCase {
    // Options given to the build, and the exact flag word they must produce.
    std::vector<std::string> args;
    std::uint32_t flags;
};

// gtest prints the arguments to tell the cases apart in its output.
void PrintTo(const FlagCase& c, std::ostream* os) {
    for (const std::string& a : c.args) *os << a << ' ';
}

class FlagOptionTest : public PackageTest, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(FlagOptionTest, SetsExactlyItsBits) {
    std::string archive = DefaultArchive();
    CliResult r = Build(archive, dir / "out.exe", GetParam().args);
    ASSERT_EQ(r.status, 0) << r.err;
    Bytes f = ReadBytes(dir / "out.exe");
    EXPECT_EQ(ReadFields(f).flags, GetParam().flags);
    // Setting flags must not break the self-check, since the flag field lies inside the checked
    // region.
    EXPECT_TRUE(SelfCheckPasses(f));
}

// --flags takes hexadecimal and is ORed with the flag options: "--flags 10 --auto" gives 0x10 |
// 0x200 = 0x210. An empty --caption sets no caption bit, a non-empty one sets 0x10, and
// --startup-okcancel adds 0x100000 to 0x80000.
INSTANTIATE_TEST_SUITE_P(
    Flags, FlagOptionTest,
    // A flag that means something only beside another is given with it
    // (the refusals are in cli_test.cpp); --volume-exe, which needs a
    // spanned set, is in span_test.cpp.
    ::testing::Values(FlagCase{{}, 0}, FlagCase{{"--wait-for-program", "--wait-program", "x"}, 0x4},
                      FlagCase{{"--has-caption"}, 0x10},
                      FlagCase{{"--wait-default"}, 0x40}, FlagCase{{"--archive-is-encrypted"}, 0x100},
                      FlagCase{{"--auto"}, 0x200}, FlagCase{{"--check-after-headers"}, 0x800},
                      FlagCase{{"--spanned"}, 0x1000}, FlagCase{{"--info-button"}, 0x2000},
                      FlagCase{{"--shell-install", "--shell-execute"}, 0x30000},
                      FlagCase{{"--shell-execute"}, 0x20000}, FlagCase{{"--title-from-caption"}, 0x40000},
                      FlagCase{{"--startup-query", "--startup", "Go on?"}, 0x80000},
                      FlagCase{{"--startup-query", "--startup-okcancel", "--startup", "Go on?"}, 0x180000},
                      FlagCase{{"--flags", "0x80000001"}, 0x80000001}, FlagCase{{"--flags=210"}, 0x210},
                      FlagCase{{"--flags", "10", "--auto"}, 0x210}, FlagCase{{"--flags", "8000"}, 0x8000},
                      FlagCase{{"--caption", "Mine"}, 0x10}, FlagCase{{"--caption", ""}, 0}));

// The switches that leave a field at 0.
struct SwitchCase {
    std::vector<std::string> args;
    // Checks the fields read back; it receives the stub's size because --no-config puts the
    // archive right behind the stub.
    std::function<void(const Fields&, std::size_t stubSize)> check;
};

void PrintTo(const SwitchCase& c, std::ostream* os) { *os << c.args[0]; }

class SwitchTest : public PackageTest, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(SwitchTest, LeavesItsFieldAtZero) {
    std::string archive = DefaultArchive();
    CliResult r = Build(archive, dir / "out.exe", GetParam().args);
    ASSERT_EQ(r.status, 0) << r.err;
    // The expected stub size is that of a default FakeStub, the stub these cases build on.
    GetParam().check(ReadFields(ReadBytes(dir / "out.exe")), FakeStub().size);
}

INSTANTIATE_TEST_SUITE_P(
    Switches, SwitchTest,
    ::testing::Values(SwitchCase{{"--no-crc", "--command", "x"},
                                 [](const Fields& h, std::size_t) { EXPECT_EQ(h.selfCrc, 0u); }},
                      SwitchCase{{"--no-config"},
                                 [](const Fields& h, std::size_t stubSize) {
                                     // Without a block, configOffset is 0 and the archive starts
                                     // where the stub ends.
                                     EXPECT_EQ(h.configOffset, 0u);
                                     EXPECT_EQ(h.archiveOffset, stubSize);
                                     // The CRC is still written; only --no-crc leaves it at 0.
                                     EXPECT_NE(h.selfCrc, 0u);
                                 }},
                      SwitchCase{{"--incomplete", "--command", "x"},
                                 [](const Fields& h, std::size_t) {
                                     // --incomplete leaves the mark at 0 (a normal build writes 1)
                                     // and does not skip the CRC.
                                     EXPECT_EQ(h.completeMark, 0);
                                     EXPECT_NE(h.selfCrc, 0u);
                                 }}));

// The self-check region and its start, and which changes it notices.
enum class Change { None, At, LastBlockByte, FirstArchiveByte };

struct CrcCase {
    const char* name;
    std::vector<std::string> args;
    // Where the fake stub puts its PE header; after-headers mode starts the region at this value
    // plus 248.
    std::uint32_t peOffset;
    Change change;        // one byte changed after the build
    std::size_t offset;   // for Change::At
    // The expected outcome of the self-check after the change.
    bool passes;
};

void PrintTo(const CrcCase& c, std::ostream* os) { *os << c.name; }

class SelfCrcTest : public PackageTest, public ::testing::WithParamInterface<CrcCase> {};

TEST_P(SelfCrcTest, MatchesTheStubsComputation) {
    const CrcCase& c = GetParam();
    FakeStub fake;
    fake.peOffset = c.peOffset;
    // Replaces the fixture's stub with a fake one that carries this case's PE offset.
    WriteBytes(stub, fake.Make());
    std::string archive = DefaultArchive();
    CliResult r = Build(archive, dir / "out.exe", c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    Bytes f = ReadBytes(dir / "out.exe");
    Fields h = ReadFields(f);
    // Mirrors SelfCheckPasses, but uses the known PE offset instead of reading e_lfanew back from
    // the file.
    std::size_t start = (h.flags & 0x800) ? c.peOffset + 248 : 0;
    Bytes region(f.begin(), f.begin() + h.archiveOffset);
    for (int i = 0; i < 4; ++i) region[h.pos + 8 + i] = 0;
    EXPECT_EQ(h.selfCrc, RefCrc32(region.data() + start, region.size() - start));
    // XOR with 0x40 flips one bit, so the byte always differs from the one the CRC saw.
    if (c.change == Change::At) f[c.offset] ^= 0x40;
    if (c.change == Change::LastBlockByte) f[h.archiveOffset - 1] ^= 0x40;
    // The first archive byte lies just outside the region, so changing it must leave the check
    // passing.
    if (c.change == Change::FirstArchiveByte) f[h.archiveOffset] ^= 0x40;
    EXPECT_EQ(SelfCheckPasses(f), c.passes);
}

// With the PE header at 64 the headers span 64 to 311: byte 100 counts only in whole mode, and 312
// is the first byte counted after the headers. With the PE header at 200 the region starts at 448.
// 600+28 is a flags byte, which the whole-file region covers.
INSTANTIATE_TEST_SUITE_P(
    SelfCrc, SelfCrcTest,
    ::testing::Values(
        CrcCase{"whole", {}, 64, Change::None, 0, true},
        CrcCase{"after_headers", {"--check-after-headers"}, 64, Change::None, 0, true},
        CrcCase{"after_headers_far_pe", {"--check-after-headers"}, 200, Change::None, 0, true},
        CrcCase{"pe_header_change_noticed", {}, 64, Change::At, 100, false},
        CrcCase{"pe_header_change_ignored_after_headers", {"--check-after-headers"}, 64, Change::At, 100, true},
        CrcCase{"section_table_change_noticed_after_headers", {"--check-after-headers"}, 64, Change::At, 312, false},
        CrcCase{"header_field_change_noticed", {}, 64, Change::At, 600 + 28, false},
        CrcCase{"block_change_noticed", {"--command", "x"}, 64, Change::LastBlockByte, 0, false},
        CrcCase{"archive_change_ignored", {}, 64, Change::FirstArchiveByte, 0, true}),
    [](const ::testing::TestParamInfo<CrcCase>& i) { return std::string(i.param.name); });

// The texts arrive in UTF-8 and are kept in the ANSI code page 1252, in
// which the stub shows them; what 1252 cannot hold, and what is no UTF-8,
// is refused by name; --texts-raw keeps the bytes.
TEST_F(BuildTest, TextsAreKeptInTheAnsiCodePage) {
    std::string archive = DefaultArchive();
    // The 16 UTF-8 bytes of the description become 11 bytes in code page 1252: each two-byte
    // character becomes one byte and the three-byte one becomes 0x80.
    CliResult ok = Build(archive, dir / "ok.exe",
                         {"--description", "f\xc3\xbcr Gr\xc3\xb6\xc3\x9f" "e \xe2\x82\xac", "--command", "caf\xc3\xa9.exe"});
    ASSERT_EQ(ok.status, 0) << ok.err;
    Bytes plain = Inflate(Block(ReadBytes(dir / "ok.exe")));
    // Only string 2 (command) and string 5 (description) are set; the other six stay empty.
    EXPECT_EQ(std::string(plain.begin(), plain.end()),
              Strings({"", "caf\xe9.exe", "", "", "f\xfcr Gr\xf6\xdf" "e \x80", "", "", ""}));
    // inspect shows them as they were given, in UTF-8.
    CliResult shown = Cli({"inspect", dir / "ok.exe"});
    // inspect converts back from 1252 and prints each text quoted on its own line.
    EXPECT_NE(shown.out.find("\"f\xc3\xbcr Gr\xc3\xb6\xc3\x9f" "e \xe2\x82\xac\"\n"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("\"caf\xc3\xa9.exe\"\n"), std::string::npos) << shown.out;

    // The lone byte 0xFC is not valid UTF-8, yet --texts-raw keeps it as given.
    CliResult raw = Build(archive, dir / "raw.exe", {"--description", "f\xfcr", "--texts-raw"});
    ASSERT_EQ(raw.status, 0) << raw.err;
    plain = Inflate(Block(ReadBytes(dir / "raw.exe")));
    EXPECT_EQ(std::string(plain.begin(), plain.end()), Strings({"", "", "", "", "f\xfcr", "", "", ""}));

    // The first text is valid UTF-8, but its characters have no place in 1252; the second breaks
    // UTF-8 at its second byte, counted from 1.
    const struct {
        std::vector<std::string> options;
        std::string message;
    } refused[] = {
        {{"--description", "\xe6\x97\xa5\xe6\x9c\xac"}, "--description: the text holds"},
        {{"--startup", "f\xfcr"}, "--startup: the text is not valid UTF-8 (byte 2)"},
    };
    for (const auto& c : refused) {
        CliResult r = Build(archive, dir / "bad.exe", c.options);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // Each refusal also points to --texts-raw as the way out.
        EXPECT_NE(r.err.find("--texts-raw keeps the bytes as given"), std::string::npos) << r.err;
        EXPECT_FALSE(Exists(dir / "bad.exe"));
    }
}

// Each string fits up to its destination's size, NUL included.
struct LimitCase {
    const char* option;
    std::size_t size;  // with the NUL
    std::size_t index; // string number - 1
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.option; }

class StringLimitTest : public PackageTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(StringLimitTest, AcceptsTheLargestAndRefusesOneMore) {
    const LimitCase& c = GetParam();
    std::string archive = DefaultArchive();
    // size - 1 characters fill the destination exactly once the NUL is added: a caption of size 65
    // takes 64 characters, and 65 are refused with "at most 64 fit".
    std::string longest = Repeat('x', c.size - 1);
    CliResult ok = Build(archive, dir / "ok.exe", {std::string("--") + c.option, longest});
    ASSERT_EQ(ok.status, 0) << ok.err;
    Bytes plain = Inflate(Block(ReadBytes(dir / "ok.exe")));
    // Only the option's own string is set; the other seven stay empty.
    std::vector<std::string> strings(8);
    strings[c.index] = longest;
    EXPECT_EQ(std::string(plain.begin(), plain.end()), Strings(strings));

    CliResult bad = Build(archive, dir / "bad.exe", {std::string("--") + c.option, longest + "x"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("at most " + std::to_string(c.size - 1) + " fit"), std::string::npos) << bad.err;
    EXPECT_FALSE(Exists(dir / "bad.exe"));
}

// The indexes match the block order in Strings; string 4, at index 3, is limited only by the whole
// block, which the refusals test.
INSTANTIATE_TEST_SUITE_P(Strings, StringLimitTest,
                         ::testing::Values(LimitCase{"info", 516, 0}, LimitCase{"command", 260, 1},
                                           LimitCase{"silent-command", 260, 2},
                                           LimitCase{"description", 257, 4}, LimitCase{"caption", 65, 5},
                                           LimitCase{"startup", 514, 6}, LimitCase{"info-switch", 512, 7}));

// Everything the builder refuses: a message on stderr, a failing exit
// status, and nothing written (an existing output stays as it was).
struct RefusalCase {
    const char* name;
    int status;
    const char* message;
    // Prepares inputs in the fixture and returns the extra arguments; may
    // replace the archive path (first element "ARCHIVE=path").
    std::function<std::vector<std::string>(PackageTest&, TempDir&)> setup;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class BuildRefusalTest : public PackageTest, public ::testing::WithParamInterface<RefusalCase> {};

// Puts the marker first; the test removes it and uses the path in place of the default archive.
std::vector<std::string> WithArchive(const std::string& path, std::vector<std::string> rest = {}) {
    rest.insert(rest.begin(), "ARCHIVE=" + path);
    return rest;
}

// Maps noise to the 94 printable characters from ' ' to '}', so the text stays valid for a string
// option yet deflates poorly.
std::string Incompressible(std::size_t n) {
    Bytes noise = Noise(n, 7);
    std::string s;
    for (std::uint8_t b : noise) s += static_cast<char>(' ' + b % 94);
    return s;
}

TEST_P(BuildRefusalTest, RefusesAndWritesNothing) {
    const RefusalCase& c = GetParam();
    std::string out = dir / "out.exe";
    // An existing output that must survive the refusal untouched.
    WriteText(out, "previous");
    std::vector<std::string> extra = c.setup(*this, dir);
    std::string archive;
    // rfind with position 0 tests for the prefix; substr(8) drops the 8 characters of "ARCHIVE=".
    if (!extra.empty() && extra[0].rfind("ARCHIVE=", 0) == 0) {
        archive = extra[0].substr(8);
        extra.erase(extra.begin());
    } else {
        archive = DefaultArchive();
    }
    // Listed after the setup, so files the setup writes are not counted as left by the build.
    std::vector<std::string> before = dir.List();
    CliResult r = Build(archive, out, extra);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << "stderr: " << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(dir.List(), before);  // no temporary file, no set folder
    Bytes kept = ReadBytes(out);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "previous");
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, BuildRefusalTest,
    ::testing::Values(
        RefusalCase{"not_a_zip", 1, "is not a ZIP file",
                    [](PackageTest&, TempDir& d) {
                        WriteBytes(d / "junk.zip", Noise(5000));
                        return WithArchive(d / "junk.zip");
                    }},
        RefusalCase{"truncated_zip", 1, "is not a ZIP file",
                    [](PackageTest& t, TempDir& d) {
                        Bytes z = ReadBytes(t.DefaultArchive());
                        z.resize(z.size() - 10);
                        WriteBytes(d / "cut.zip", z);
                        return WithArchive(d / "cut.zip");
                    }},
        RefusalCase{"central_directory_offset_wrong", 1, "inconsistent central directory",
                    [](PackageTest&, TempDir& d) {
                        Bytes z = MakeZip({{"a", Lines(10)}, {"b", Lines(20)}});
                        // In a 22-byte end record without a comment, the central directory's
                        // offset is the 32-bit field 6 bytes before the end; adding 1 moves it off
                        // the first central entry.
                        SetLe32(z, z.size() - 6, Le32(z, z.size() - 6) + 1);
                        WriteBytes(d / "bad.zip", z);
                        return WithArchive(d / "bad.zip");
                    }},
        RefusalCase{"central_entry_count_wrong", 1, "inconsistent central directory",
                    [](PackageTest&, TempDir& d) {
                        Bytes z = MakeZip({{"a", Lines(10)}, {"b", Lines(20)}});
                        // The low bytes of the end record's two 16-bit entry counts, 12 and 14
                        // bytes before the end, are set to 3 for an archive of 2 members.
                        z[z.size() - 12] = 3;  // entries on this disk
                        z[z.size() - 14] = 3;
                        WriteBytes(d / "bad.zip", z);
                        return WithArchive(d / "bad.zip");
                    }},
        RefusalCase{"local_header_missing", 1, "no local header",
                    [](PackageTest&, TempDir& d) {
                        Bytes z = MakeZip({{"a", Lines(10)}});
                        // Breaks the first local header's signature, while the central directory
                        // still points there.
                        z[0] = 'X';
                        WriteBytes(d / "bad.zip", z);
                        return WithArchive(d / "bad.zip");
                    }},
        RefusalCase{"zip64_locator_outside", 1, "the ZIP64 end locator points to offset",
                    [](PackageTest& t, TempDir& d) {
                        // zip writes ZIP64 records when it reads a member from a pipe.
                        Bytes z = ReadBytes(t.MakeArchive("z64.zip", {}, "printf 'hello\\n' | zip -q - - > {out}"));
                        // The ZIP64 locator is 20 bytes long and comes right before the 22-byte
                        // end record.
                        const std::size_t locator = z.size() - 22 - 20;
                        // Bytes 8 to 15 of the locator hold the 64-bit offset of the ZIP64 end
                        // record; setting byte 5 of it to 0x7F makes it at least 0x7F << 40.
                        z[locator + 8 + 5] = 0x7F;  // far beyond the file
                        WriteBytes(d / "bad.zip", z);
                        return WithArchive(d / "bad.zip");
                    }},
        RefusalCase{"split_input", 1, "split or spanned",
                    [](PackageTest& t, TempDir&) {
                        // zip -s 64k writes a split archive, whose volumes the builder does not
                        // accept as input.
                        return WithArchive(
                            t.MakeArchive("split.zip", {{"n.bin", Noise(200000)}}, "zip -q -s 64k {out} n.bin"));
                    }},
        RefusalCase{"descriptor_without_signature", 1, "data descriptor",
                    [](PackageTest&, TempDir& d) {
                        ZipEntry e{"a.txt", Lines(50)};
                        e.descriptor = ZipEntry::WITHOUT_SIGNATURE;
                        WriteBytes(d / "dd.zip", MakeZip({e, {"b.txt", Lines(5)}}));
                        return WithArchive(d / "dd.zip");
                    }},
        RefusalCase{"name_too_long", 1, "member \"nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn",
                    [](PackageTest&, TempDir& d) {
                        // One character longer than the builder allows for a member name.
                        WriteBytes(d / "long.zip",
                                   MakeZip({ZipEntry(std::string(tvsfx::MemberNameMax() + 1, 'n'), Lines(3))}));
                        return WithArchive(d / "long.zip");
                    }},
        RefusalCase{"bytes_between_records", 1, "unexpected bytes at offset",
                    [](PackageTest&, TempDir& d) {
                        ZipEntry e{"a.txt", Lines(50)};
                        // Seven bytes between the first member's data and the next local header.
                        e.gapAfter = Bytes(7, 0xAA);
                        WriteBytes(d / "gap.zip", MakeZip({e, {"b.txt", Lines(5)}}));
                        return WithArchive(d / "gap.zip");
                    }},
        RefusalCase{"block_too_long_packed", 1, "compresses to",
                    [](PackageTest&, TempDir&) {
                        // 2000 poorly compressible characters deflate to more than the stub's raw
                        // block limit.
                        return std::vector<std::string>{"--string4", Incompressible(2000)};
                    }},
        RefusalCase{"block_too_long_inflated", 1, "at most 2112 fit",
                    [](PackageTest&, TempDir&) {
                        // 2105 characters plus the 8 NULs of the block make 2113 bytes, one more
                        // than the 2112 that may inflate, though they compress well.
                        return std::vector<std::string>{"--string4", Repeat('a', 2105)};
                    }},
        RefusalCase{"wait_program_too_long", 1, "at most 9 fit",
                    [](PackageTest&, TempDir&) {
                        // The field holds 10 bytes, so 9 characters fit with their NUL; 10
                        // characters are refused.
                        return std::vector<std::string>{"--wait-program", "abcdefghij"};
                    }},
        RefusalCase{"stub_without_signature", 1, "no header signature",
                    [](PackageTest& t, TempDir&) {
                        FakeStub s;
                        s.sigPos = 5000;  // beyond the end: no signature
                        WriteBytes(t.stub, s.Make());
                        return std::vector<std::string>{};
                    }},
        RefusalCase{"stub_with_two_signatures", 1, "2 times (at offsets 300, 600)",
                    [](PackageTest& t, TempDir&) {
                        Bytes s = FakeStub().Make();
                        // A second copy at 300, beside the fake stub's own at 600.
                        std::copy(kSignature.begin(), kSignature.end(), s.begin() + 300);
                        WriteBytes(t.stub, s);
                        return std::vector<std::string>{};
                    }},
        RefusalCase{"stub_header_cut_off", 1, "cut off by the end of the stub",
                    [](PackageTest& t, TempDir&) {
                        FakeStub s;
                        // 20 bytes before the end leave no room for the 56-byte header.
                        s.sigPos = s.size - 20;
                        WriteBytes(t.stub, s.Make());
                        return std::vector<std::string>{};
                    }},
        RefusalCase{"section_table_beyond_region", 1, "SFX_CHECK_AFTER_HEADERS",
                    [](PackageTest& t, TempDir&) {
                        FakeStub s;
                        // A PE offset of 5000 puts the section table's start at 5248, beyond the
                        // checked region, which after-headers mode cannot accept.
                        s.peOffset = 5000;
                        WriteBytes(t.stub, s.Make());
                        return std::vector<std::string>{"--check-after-headers"};
                    }},
        RefusalCase{"two_test_blocks", 1, "only one of",
                    [](PackageTest&, TempDir& d) {
                        WriteText(d / "blk", "x");
                        // The two test-block options exclude each other, even with the same file.
                        return std::vector<std::string>{"--test-config-raw", d / "blk", "--test-config-inflated",
                                                        d / "blk"};
                    }},
        RefusalCase{"strings_with_no_config", 1, "--no-config",
                    [](PackageTest&, TempDir&) {
                        // Strings have no block to go into when --no-config is given.
                        return std::vector<std::string>{"--no-config", "--command", "x"};
                    }},
        RefusalCase{"missing_stub_file", 1, "cannot open",
                    [](PackageTest& t, TempDir& d) {
                        t.stub = d / "absent.exe";
                        return std::vector<std::string>{};
                    }},
        RefusalCase{"unknown_option", 2, "unknown option --bogus",
                    [](PackageTest&, TempDir&) { return std::vector<std::string>{"--bogus"}; }},
        RefusalCase{"flag_value_not_hex", 2, "not a hexadecimal",
                    [](PackageTest&, TempDir&) { return std::vector<std::string>{"--flags", "12g"}; }},
        RefusalCase{"span_without_dir", 2, "--span needs --span-dir",
                    [](PackageTest&, TempDir&) { return std::vector<std::string>{"--span", "1000"}; }}),
    [](const ::testing::TestParamInfo<RefusalCase>& i) { return std::string(i.param.name); });

// The testing options write blocks that the limits would refuse.
struct TestBlockCase {
    const char* name;
    const char* option;
    Bytes content;
    const char* inspectFailure;
};

void PrintTo(const TestBlockCase& c, std::ostream* os) { *os << c.name; }

class TestBlockTest : public PackageTest, public ::testing::WithParamInterface<TestBlockCase> {};

TEST_P(TestBlockTest, WritesTheBlockAndInspectNamesTheFault) {
    const TestBlockCase& c = GetParam();
    WriteBytes(dir / "block", c.content);
    std::string archive = DefaultArchive();
    // The raw option writes the file as the block itself; the inflated one deflates it first.
    CliResult r = Build(archive, dir / "out.exe", {c.option, dir / "block"});
    ASSERT_EQ(r.status, 0) << r.err;
    Bytes f = ReadBytes(dir / "out.exe");
    Bytes block = Block(f);
    if (std::string(c.option) == "--test-config-raw")
        EXPECT_EQ(block, c.content);
    else
        EXPECT_EQ(Inflate(block), c.content);
    // The self-check passes, so inspect reaches the block's content and names that fault instead.
    EXPECT_TRUE(SelfCheckPasses(f));
    CliResult inspect = Cli({"inspect", dir / "out.exe"});
    // inspect builds the package but exits with 1 and names the fault.
    EXPECT_EQ(inspect.status, 1);
    EXPECT_NE(inspect.out.find(std::string("FAILED: ") + c.inspectFailure), std::string::npos) << inspect.out;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// 1600 bytes of noise deflate to more than 1500; 2200 + 8 NULs inflate to 2208 bytes; three
// strings are fewer than eight; the sixth string (caption) is set without flag 0x10; a
// 270-character command exceeds the 259 its field takes.
INSTANTIATE_TEST_SUITE_P(
    TestBlocks, TestBlockTest,
    ::testing::Values(
        TestBlockCase{"raw_longer_than_1500", "--test-config-raw", Deflate(Noise(1600)), "the block has"},
        TestBlockCase{"raw_not_deflate", "--test-config-raw", Bytes{0xFF, 0xFF, 0xFF}, "the block does not inflate"},
        TestBlockCase{"inflated_past_2112", "--test-config-inflated", Text(std::string(2200, 'a') + std::string(8, '\0')),
                      "the block inflates to 2208 bytes"},
        TestBlockCase{"fewer_than_eight_strings", "--test-config-inflated", Text(std::string("a\0b\0c\0", 6)),
                      "the block holds 3 complete strings"},
        TestBlockCase{"caption_without_flag", "--test-config-inflated",
                      Text(std::string("\0\0\0\0\0cap\0\0\0", 11)), "the caption is not empty"},
        TestBlockCase{"command_too_long", "--test-config-inflated",
                      Text(std::string(1, '\0') + std::string(270, 'c') + std::string(7, '\0')),
                      "the setup command has 270 characters"}),
    [](const ::testing::TestParamInfo<TestBlockCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace tvsfxtest

namespace tvsfxtest {
namespace {

// Packages the stub will not extract as they stand are built, with a warning.
struct WarningCase {
    const char* name;
    std::function<Bytes()> archive;
    std::vector<std::string> args;
    // Empty: stderr must stay empty.
    const char* warning;  // empty: no warning at all
};

void PrintTo(const WarningCase& c, std::ostream* os) { *os << c.name; }

// Sets the method in the local header at offset 8 and in the central entry at offset 10, whose
// position is the end record's field at offset 16; both must agree, or the build would refuse the
// archive instead of warning.
Bytes WithMethod(std::uint16_t method) {
    Bytes z = MakeZip({ZipEntry("a.bz2", Lines(30))});
    z[8] = static_cast<std::uint8_t>(method);  // local header
    std::size_t cd = Le32(z, FindEndRecord(z) + 16);
    z[cd + 10] = static_cast<std::uint8_t>(method);
    return z;
}

Bytes Encrypted() {
    ZipEntry e("secret.txt", Lines(30));
    Bytes z = MakeZip({e});
    // Bit 0 of the general-purpose flags is at offset 6 of the local header and at offset 8 of the
    // central entry.
    z[6] |= 1;  // flag bit 0 in the local and the central header
    z[Le32(z, FindEndRecord(z) + 16) + 8] |= 1;
    return z;
}

class WarningTest : public PackageTest, public ::testing::WithParamInterface<WarningCase> {};

TEST_P(WarningTest, BuildsAndWarns) {
    const WarningCase& c = GetParam();
    WriteBytes(dir / "in.zip", c.archive());
    CliResult r = Build(dir / "in.zip", dir / "out.exe", c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Exists(dir / "out.exe"));
    // A non-empty warning must appear after the prefix, which opens stderr.
    if (*c.warning) {
        EXPECT_EQ(r.err.rfind("tvsfx: warning: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
    } else {
        EXPECT_EQ(r.err, "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Warnings, WarningTest,
    ::testing::Values(
        WarningCase{"plain", [] { return MakeZip({ZipEntry("setup.exe", Lines(3))}); }, {"--command", "setup.exe"}, ""},
        WarningCase{"method_12", [] { return WithMethod(12); }, {}, "a.bz2 uses compression method 12"},
        WarningCase{"encrypted_without_password", Encrypted, {}, "the archive holds encrypted members but SFX_PASSWORD"},
        WarningCase{"encrypted_with_password", Encrypted, {"--archive-is-encrypted", "--command", kSystemCommand}, ""},
        WarningCase{"password_without_encryption", [] { return MakeZip({ZipEntry("a", Lines(3))}); },
                    {"--archive-is-encrypted"}, "SFX_PASSWORD is set but no member is encrypted"},
        WarningCase{"wait_program_without_flag", [] { return MakeZip({ZipEntry("a", Lines(3))}); },
                    {"--wait-program", "x"}, "--wait-program without SFX_WAIT_FOR_PROGRAM"}),
    [](const ::testing::TestParamInfo<WarningCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace tvsfxtest
