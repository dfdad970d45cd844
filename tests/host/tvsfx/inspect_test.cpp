// tvsfx inspect: what it prints and which faults it reports.
#include "fixture.h"

#include <functional>

namespace tvsfxtest {
namespace {

// Offset of the first stub header signature; at(0) throws when the file holds none, so a change
// applied to a file without a header fails the test at once.
std::size_t Header(const Bytes& f) { return FindSig(f).at(0); }

// Recomputes SelfCrc after a header field was changed on purpose, so that
// only the check under test fails.
void Reseal(Bytes& f) {
    std::size_t h = Header(f);
    // The word at h + 12 is where the archive starts. The self-check CRC covers only bytes before
    // it, as the ranges below show.
    std::uint32_t len = Le32(f, h + 12);
    // The CRC field is zeroed before hashing, so the sum is taken with the field at 0 and the
    // stored value does not feed into its own sum.
    SetLe32(f, h + 8, 0);
    // When bit 0x800 of the word at h + 28 is set, the range starts past the executable headers
    // instead of at byte 0. This matches the nonzero start that the after_headers case expects.
    std::size_t start = (Le32(f, h + 28) & 0x800) ? Le32(f, 60) + 248 : 0;
    // CRC-32 over [start, len), written back into the field at h + 8.
    SetLe32(f, h + 8, RefCrc32(f.data() + start, len - start));
}

struct InspectCase {
    const char* name;
    std::vector<std::string> args;
    std::function<void(Bytes&)> change;
    int status;
    std::vector<std::string> expected;  // lines or parts of lines in the output
};

void PrintTo(const InspectCase& c, std::ostream* os) { *os << c.name; }

class InspectTest : public PackageTest, public ::testing::WithParamInterface<InspectCase> {};

TEST_P(InspectTest, ReportsWhatItFinds) {
    const InspectCase& c = GetParam();
    std::string archive = DefaultArchive();
    // Each case builds from the same default archive with its own options. The build must succeed,
    // since only inspect's verdict is under test.
    CliResult b = Build(archive, dir / "out.exe", c.args);
    ASSERT_EQ(b.status, 0) << b.err;
    // A null change leaves the built file as it is. Otherwise the file is read, altered in memory
    // and written back before inspect runs.
    if (c.change) {
        Bytes f = ReadBytes(dir / "out.exe");
        c.change(f);
        WriteBytes(dir / "out.exe", f);
    }
    CliResult r = Cli({"inspect", dir / "out.exe"});
    EXPECT_EQ(r.status, c.status) << r.out;
    // Each expected string only has to occur somewhere in stdout, so a case lists just the lines
    // or fragments it cares about.
    for (const std::string& e : c.expected) EXPECT_NE(r.out.find(e), std::string::npos) << e << "\n" << r.out;
    // Exit status 0 must coincide with no "FAILED" anywhere in the output. A case therefore cannot
    // pass with a failure printed, or fail without naming one.
    EXPECT_EQ(r.status == 0, r.out.find("FAILED") == std::string::npos) << r.out;
}

// Cases not commented below: stub_byte_changed flips byte 10 of the stub; block_byte_changed flips
// the last byte before the archive start; local_header_not_normalized zeroes the CRC field (offset
// 14) of the first local header; archive_cut_off drops the last 30 bytes, taking the end record
// with them.
INSTANTIATE_TEST_SUITE_P(
    Inspect, InspectTest,
    ::testing::Values(
        InspectCase{"intact",
                    {"--command", "setup.exe", "--startup", "Line 1\r\nLine 2", "--wait-program", "prog"},
                    nullptr,
                    0,
                    {"header at offset 600:", "  ConfigOffset     1024\n", "  WaitProgram      \"prog\"\n",
                     "  2 setup command      \"setup.exe\"\n", "  7 start-up message   \"Line 1\\r\\nLine 2\"\n",
                     "ok: self-check CRC", "over bytes [0, ", "ok: end record at EndRecordOffset", "a.txt",
                     "docs/readme.txt", "members (central directory): 4, unpacked total 12643", "result: ok"}},
        InspectCase{"flags_by_name",
                    {"--auto", "--info-button", "--flags", "0x40000000"},
                    nullptr,
                    0,
                    {"  SfxFlags         0x40002200 SFX_AUTO_DEFAULT SFX_INFO_BUTTON unknown 0x40000000\n"}},
        InspectCase{"after_headers", {"--check-after-headers"}, nullptr, 0, {"over bytes [312, "}},
        InspectCase{"no_crc", {"--no-crc"}, nullptr, 0, {"note: no self-check (SelfCrc 0)"}},
        InspectCase{"no_config", {"--no-config"}, nullptr, 0, {"note: no configuration block (ConfigOffset 0)"}},
        InspectCase{"stub_byte_changed", {}, [](Bytes& f) { f[10] ^= 1; }, 1, {"FAILED: self-check: SelfCrc is"}},
        InspectCase{"block_byte_changed",
                    {"--command", "x"},
                    [](Bytes& f) { f[Le32(f, Header(f) + 12) - 1] ^= 1; },
                    1,
                    {"FAILED: self-check"}},
        InspectCase{"end_record_moved",
                    {},
                    [](Bytes& f) {
                        // Moves EndRecordOffset at h + 20 one byte on, so no end-record signature
                        // lies there. Reseal keeps the self-check passing, which leaves this as
                        // the only failure.
                        SetLe32(f, Header(f) + 20, Le32(f, Header(f) + 20) + 1);
                        Reseal(f);
                    },
                    1,
                    {"FAILED: no end-of-central-directory signature at EndRecordOffset"}},
        InspectCase{"no_probe",
                    {},
                    [](Bytes& f) {
                        // EndRecordOffset 0 means no probe: inspect notes it and still exits 0.
                        SetLe32(f, Header(f) + 20, 0);
                        Reseal(f);
                    },
                    0,
                    {"note: no end-record probe (EndRecordOffset 0)"}},
        InspectCase{"incomplete", {"--incomplete"}, nullptr, 1, {"FAILED: CompleteMark is 0"}},
        InspectCase{"total_unpacked_wrong",
                    {},
                    [](Bytes& f) {
                        // Sets TotalUnpacked at h + 24 to 5, while the four members unpack to
                        // 12643 bytes.
                        SetLe32(f, Header(f) + 24, 5);
                        Reseal(f);
                    },
                    1,
                    {"FAILED: TotalUnpacked is 5, the members unpack to 12643"}},
        InspectCase{"local_header_not_normalized",
                    {},
                    [](Bytes& f) { SetLe32(f, Le32(f, Header(f) + 12) + 14, 0); },
                    1,
                    {": local header has CRC 0x00000000, sizes "}},
        InspectCase{"archive_cut_off",
                    {},
                    [](Bytes& f) { f.erase(f.end() - 30, f.end()); },
                    1,
                    {"FAILED: no end-of-central-directory signature", "FAILED: the archive is not a ZIP file"}}),
    [](const ::testing::TestParamInfo<InspectCase>& i) { return std::string(i.param.name); });

struct NotPackageCase {
    const char* name;
    Bytes content;
    const char* message;
};

void PrintTo(const NotPackageCase& c, std::ostream* os) { *os << c.name; }

class NotPackageTest : public PackageTest, public ::testing::WithParamInterface<NotPackageCase> {};

// A file that is not a package prints nothing on stdout and only a message on stderr, with status
// 1.
TEST_P(NotPackageTest, SaysSo) {
    WriteBytes(dir / "file", GetParam().content);
    CliResult r = Cli({"inspect", dir / "file"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
}

// 100 bytes of noise with the signature copied in at offset 80. The header fields read after it,
// up to h + 28 and beyond, would lie past the end of the file.
Bytes CutHeader() {
    Bytes b = Noise(100);
    std::copy(kSignature.begin(), kSignature.end(), b.begin() + 80);
    return b;
}

INSTANTIATE_TEST_SUITE_P(
    NotPackages, NotPackageTest,
    ::testing::Values(NotPackageCase{"random", Noise(4000), "is not a package: it holds no stub header signature"},
                      NotPackageCase{"empty", {}, "is not a package: it holds no stub header signature"},
                      NotPackageCase{"zip", MakeZip({ZipEntry("a", Lines(3))}), "is not a package"},
                      NotPackageCase{"header_cut_off", CutHeader(), "is cut off by the end of the file"}),
    [](const ::testing::TestParamInfo<NotPackageCase>& i) { return std::string(i.param.name); });

// A path that does not exist is reported on stderr as "cannot open", with status 1.
TEST_F(PackageTest, InspectOfAMissingFileFails) {
    CliResult r = Cli({"inspect", dir / "absent.exe"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot open"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace tvsfxtest
