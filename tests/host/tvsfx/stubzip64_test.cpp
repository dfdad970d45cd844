// The stub's own walk over ZIP64 archives: as Info-ZIP and Python's
// zipfile write them (sizes in the local header's ZIP64 field, a ZIP64
// end record and locator, more than 65,535 members), and with malformed
// ZIP64 records, which end the run with a clear message and make no file.
#include "stubrun.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tvsfxtest {
namespace {

const char kInvalidHeader[] = "Invalid ZIP header.  Possible cause: file transfer error.";

// The files that the archives below hold, written into dir.
void WriteSources(const TempDir& dir) {
    ASSERT_EQ(Shell("cd '" + dir.path() + "' && mkdir -p d && printf 'hello\\n' > a.txt && " +
                    "seq 1 3000 > d/b.txt"),
              0);
}

// t.zip made in dir by command; its bytes.
Bytes MakeZip(const TempDir& dir, const std::string& command) {
    std::string output;
    EXPECT_EQ(Shell("cd '" + dir.path() + "' && " + command, &output), 0) << output;
    return ReadBytes(dir / "t.zip");
}

const char kInfoZip[] = "zip -q -X -fz t.zip a.txt d/b.txt";
const char kPython[] =
    "python3 -c \"import zipfile\n"
    "with zipfile.ZipFile('t.zip', 'w') as z:\n"
    "    for name, method in (('a.txt', zipfile.ZIP_STORED), ('d/b.txt', zipfile.ZIP_DEFLATED)):\n"
    "        info = zipfile.ZipInfo(name)\n"
    "        info.compress_type = method\n"
    "        with z.open(info, 'w', force_zip64=True) as f:\n"
    "            f.write(open(name, 'rb').read())\n\"";

TEST(StubZip64, ArchivesOfRealToolsExtract) {
    for (const char* command : {kInfoZip, kPython}) {
        TempDir dir;
        WriteSources(dir);
        const Bytes zip = MakeZip(dir, command);
        // Both mark the sizes in the local header: the stub must take the
        // ZIP64 field's.
        ASSERT_EQ(Le32(zip, 22), 0xFFFFFFFFu) << command;
        WalkResult w = StubWalk({zip}, 0, false);
        EXPECT_EQ(w.error, "") << command;
        ASSERT_EQ(w.members.size(), 2u) << command;
        for (const WalkedMember& m : w.members) {
            EXPECT_EQ(m.path, m.name) << command;
            EXPECT_TRUE(m.data == ReadBytes(dir / m.name)) << command << ": " << m.name;
        }
    }
}

// More members than the end record can count: Python writes 0xFFFF there
// and the count in the ZIP64 end record, which the stub checks against
// the members it met.
TEST(StubZip64, MoreThan65535Members) {
    TempDir dir;
    const Bytes zip = MakeZip(dir,
                              "python3 -c \"import zipfile\n"
                              "with zipfile.ZipFile('t.zip', 'w') as z:\n"
                              "    for i in range(65537):\n"
                              "        z.writestr('f%05d' % i, str(i))\n\"");
    WalkResult w = StubWalk({zip}, 0, false);
    EXPECT_EQ(w.error, "");
    ASSERT_EQ(w.members.size(), 65537u);
    EXPECT_EQ(w.members.back().path, "f65536");
    EXPECT_EQ(std::string(w.members.back().data.begin(), w.members.back().data.end()), "65536");
}

// Where the ZIP64 field of the first local header lies.
std::size_t Zip64Field(const Bytes& zip) {
    std::size_t at = 30 + Le16(zip, 26), end = at + Le16(zip, 28);
    while (at + 4 <= end && Le16(zip, at) != 0x0001) at += 4 + Le16(zip, at + 2);
    return at;
}

// The record that signature (as a little-endian number) begins.
std::size_t Record(const Bytes& zip, std::uint32_t signature) {
    for (std::size_t at = zip.size() - 4; at-- > 0;)
        if (Le32(zip, at) == signature) return at;
    return 0;
}

struct MalformedCase {
    const char* name;
    std::function<void(Bytes&)> change;
    std::string error;
    // A damaged header is refused before its file is made; the ZIP64 end
    // record lies behind the member, which is made by then.
    bool headerDamage = false;
};

void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }

class StubZip64Malformed : public ::testing::TestWithParam<MalformedCase> {};

// Info-ZIP's archive of one member, with a ZIP64 end record and locator,
// changed: the run ends with the case's box and makes no file.
TEST_P(StubZip64Malformed, EndsWithAClearMessage) {
    const MalformedCase& c = GetParam();
    TempDir dir;
    WriteSources(dir);
    Bytes zip = MakeZip(dir, "zip -q -X -fz t.zip a.txt");
    ASSERT_EQ(Le16(zip, Zip64Field(zip)), 0x0001);
    ASSERT_NE(Record(zip, 0x06064B50), 0u);
    c.change(zip);
    WalkResult w = StubWalk({zip}, 0, false);
    EXPECT_EQ(w.error, c.error);
    ASSERT_EQ(w.members.size(), 1u);
    EXPECT_EQ(w.members[0].path, c.headerDamage ? "" : "a.txt");
}

void Put16(Bytes& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StubZip64Malformed,
    ::testing::Values(
        MalformedCase{"field_runs_past_the_extra", [](Bytes& z) { Put16(z, Zip64Field(z) + 2, 200); }, kInvalidHeader,
                      true},
        MalformedCase{"field_too_short_for_the_marked_sizes", [](Bytes& z) { Put16(z, Zip64Field(z) + 2, 8); },
                      kInvalidHeader, true},
        MalformedCase{"marked_sizes_without_the_field", [](Bytes& z) { Put16(z, Zip64Field(z), 0x9999); },
                      kInvalidHeader, true},
        MalformedCase{"field_contradicts_the_sizes",
                      [](Bytes& z) {
                          SetLe32(z, 18, 7);
                          SetLe32(z, 22, 7);
                      },
                      kInvalidHeader, true},
        MalformedCase{"end_record_shorter_than_its_fixed_part",
                      [](Bytes& z) { SetLe32(z, Record(z, 0x06064B50) + 4, 10); }, kInvalidHeader},
        MalformedCase{"count_of_the_zip64_end_record_is_checked",
                      [](Bytes& z) {
                          const std::size_t end = Record(z, 0x06054B50);
                          Put16(z, end + 8, 0xFFFF);
                          Put16(z, end + 10, 0xFFFF);
                          SetLe32(z, Record(z, 0x06064B50) + 32, 2);
                      },
                      "ZIP damaged: 2 files expected, 1 found.  Possible cause: file transfer error."}),
    [](const ::testing::TestParamInfo<MalformedCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace tvsfxtest
