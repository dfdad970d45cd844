// Extraction under Wine by the stub's own code (through the driver):
// archives that real zip tools wrote, every failure with its box and code,
// member names that must not leave the extraction folder, the overwrite
// question, and the choice of the extraction folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <zlib.h>

#include "extract.h"
#include "package.h"
#include "place.h"
#include "sfxformat.h"
#include "zipformat.h"

namespace fs = std::filesystem;
using pkg::Box;
using pkg::Bytes;
using winebed::Press;

namespace {

using pkg::Member;
using pkg::PyZip;

// length bytes of "name name name ...".
std::string Words(size_t length)
{
    std::string text;
    while (text.size() < length)
        text += "name ";
    return text.substr(0, length);
}

std::string Fatal(const std::string &text, int code = 2)
{
    return Box(1, "error", text, pkg::OkOnly, "OK") + "exit=" + std::to_string(code) + "\n";
}

uint32_t CrcOf(const std::string &data)
{
    return (uint32_t)crc32(0, reinterpret_cast<const Bytef *>(data.data()), (uInt)data.size());
}

// A CRC-32 as the stub's boxes show it: 8 lower-case hexadecimal digits.
std::string Hex8(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

std::string Crc(const std::string &data)
{
    return Hex8(CrcOf(data));
}

uint32_t ArchiveOffset(const Bytes &b)
{
    return pkg::U32(b, pkg::HeaderAt(b) + HDR_ARCHIVE_OFFSET);
}

uint16_t U16(const Bytes &b, size_t at)
{
    return (uint16_t)(b[at] | b[at + 1] << 8);
}

void PutU16(Bytes &b, size_t at, uint16_t value)
{
    b[at] = (uint8_t)value;
    b[at + 1] = (uint8_t)(value >> 8);
}

// Where each member's local header lies in a package, in file order (the
// archives here have no data descriptors).
std::vector<size_t> LocalHeaders(const Bytes &b)
{
    std::vector<size_t> at;
    for (size_t p = ArchiveOffset(b); pkg::U32(b, p) == ZIP_LOCAL_SIG;
         p += ZIP_LOCAL_SIZE + U16(b, p + LOC_NAME_LENGTH) + U16(b, p + LOC_EXTRA_LENGTH) + pkg::U32(b, p + LOC_PACKED))
        at.push_back(p);
    return at;
}

// Where each member's central header lies, in directory order.
std::vector<size_t> CentralHeaders(const Bytes &b)
{
    std::vector<size_t> at;
    size_t end = pkg::U32(b, pkg::HeaderAt(b) + HDR_END_RECORD_OFFSET);
    for (size_t p = pkg::U32(b, end + END_CENTRAL_OFFSET); pkg::U32(b, p) == ZIP_CENTRAL_SIG;
         p += ZIP_CENTRAL_SIZE + U16(b, p + CEN_NAME_LENGTH) + U16(b, p + CEN_EXTRA_LENGTH) + U16(b, p + CEN_COMMENT_LENGTH))
        at.push_back(p);
    return at;
}

// Gives member index (file order, the same as directory order for the
// archives that pyzip.py writes) the stored name raw, of the same length
// as its name, in both its headers: names that no builder would take.
void RenameMember(Bytes &b, size_t index, const std::string &raw)
{
    const size_t local = LocalHeaders(b).at(index), central = CentralHeaders(b).at(index);
    ASSERT_EQ(U16(b, local + LOC_NAME_LENGTH), raw.size());
    ASSERT_EQ(U16(b, central + CEN_NAME_LENGTH), raw.size());
    std::copy(raw.begin(), raw.end(), b.begin() + local + ZIP_LOCAL_SIZE);
    std::copy(raw.begin(), raw.end(), b.begin() + central + ZIP_CENTRAL_SIZE);
}

// Gives member index an empty name: its one-byte name becomes the first
// byte of its extra field.
void EmptyName(Bytes &b, size_t index)
{
    for (auto [header, nameField] : {std::pair<size_t, size_t>{LocalHeaders(b).at(index), LOC_NAME_LENGTH},
                                     {CentralHeaders(b).at(index), CEN_NAME_LENGTH}}) {
        ASSERT_EQ(U16(b, header + nameField), 1);
        PutU16(b, header + nameField, 0);
        PutU16(b, header + nameField + 2, (uint16_t)(U16(b, header + nameField + 2) + 1));
    }
}

class Extract : public ::testing::Test {
protected:
    using Place = pkg::Place;
    static Place NewPlace(const std::string &name) { return pkg::NewPlace(name); }
};

TEST_F(Extract, ArchivesWrittenByRealZipTools)
{
    for (const char *archive : {"infozip-deflate", "infozip-store", "infozip-pipe", "7zip", "bsdtar", "python"}) {
        Place p = NewPlace(archive);
        auto x = extract::Run(p.Package(pkg::Fixture(std::string("zip/") + archive + ".zip")), {},
                              extract::TempEnv(p.tmp));
        EXPECT_EQ(x.run.transcript, "exit=0\n") << archive;
        EXPECT_EQ(x.code, 0) << archive;
        EXPECT_EQ(x.keep, 0) << archive;
        EXPECT_EQ(x.folder, p.Folder()) << archive;
        EXPECT_EQ(extract::CompareWithFixtureTree(x.hostFolder), "") << archive;
        // The probe file that proved the name free is gone again.
        EXPECT_EQ(pkg::List(p.tmp), std::vector<std::string>{"TVSE1.tmp"}) << archive;
    }
}

TEST_F(Extract, OemNamesLandUnderTheirAnsiNames)
{
    Place p = NewPlace("oem");
    auto x = extract::Run(p.Package(pkg::Fixture("zip/oem-names.zip")), {}, extract::TempEnv(p.tmp));
    ASSERT_EQ(x.code, 0) << x.run.transcript;
    EXPECT_EQ(pkg::List(x.hostFolder), (std::vector<std::string>{"caf\u00e9.txt", "m\u00fcsli"}));
    EXPECT_EQ(pkg::List(x.hostFolder + "/m\u00fcsli"), std::vector<std::string>{"m\u00fcsli.txt"});
}

TEST_F(Extract, PipeArchiveAppendedAsItIsIsDamaged)
{
    // The stub reads sizes only from local headers; a streamed archive has
    // a compressed size of 0 there, so without the builder's normalization
    // the first member unpacks to nothing, which is not its size.
    Place p = NewPlace("pipe-raw");
    const std::string raw = pkg::Fixture("zip/infozip-pipe.zip");
    Bytes package = pkg::Read(p.Package(raw));
    Bytes archive = pkg::Read(raw);
    package.resize(ArchiveOffset(package));
    package.insert(package.end(), archive.begin(), archive.end());
    pkg::Write(p.root + "/pkg.exe", package);
    auto x = extract::Run(p.root + "/pkg.exe", {Press("OK")}, extract::TempEnv(p.tmp));
    EXPECT_EQ(x.run.transcript, Fatal("ZIP damaged: file " + p.Folder() +
                                      "\\readme.txt: Bad length (should be 38 bytes).  "
                                      "Possible cause: file transfer error."));
    EXPECT_EQ(x.code, 2);
}

struct FailureCase {
    const char *name;
    std::vector<Member> members;
    // Changes the package; offset is where the archive starts.
    std::function<void(Bytes &, uint32_t)> change;
    // The text of the box; %F stands for the extraction folder, %P for
    // the package's path.
    std::string text;
    int code;
};

// Puts a copy of the end record behind the first member; the real one
// moves along, and the header follows it when withOffset is set, or
// names no end record at all.
void InsertEndRecordAfterFirstMember(Bytes &b, bool withOffset)
{
    const size_t header = pkg::HeaderAt(b);
    const size_t end = pkg::U32(b, header + HDR_END_RECORD_OFFSET);
    const Bytes record(b.begin() + end, b.begin() + end + 22);
    const size_t second = LocalHeaders(b).at(1);
    b.insert(b.begin() + second, record.begin(), record.end());
    pkg::SetField(b, HDR_END_RECORD_OFFSET, withOffset ? (uint32_t)(end + 22) : 0);
}

std::string Fill(std::string text, const std::string &folder, const std::string &package)
{
    for (auto [mark, value] : {std::pair<std::string, std::string>{"%F", folder}, {"%P", package}})
        for (size_t at; (at = text.find(mark)) != std::string::npos;)
            text.replace(at, 2, value);
    return text;
}

TEST_F(Extract, EveryFailureShowsItsBoxAndEndsTheRun)
{
    const std::string readme = "A small member.\r\n";
    std::string big;
    for (int i = 0; big.size() < 100000; i++)
        big += std::to_string(i * 7919 % 100003) + ",";
    auto none = [](Bytes &, uint32_t) {};
    const FailureCase cases[] = {
        {"bad_signature", {{"readme.txt", readme, 0}}, [](Bytes &b, uint32_t a) { b[a + 2] = 'X'; },
         "Invalid ZIP header.  Possible cause: file transfer error.", 2},
        {"short_read", {{"data.bin", std::string(10000, 'd'), 0}},
         [](Bytes &b, uint32_t a) {
             pkg::SetField(b, HDR_END_RECORD_OFFSET, 0);
             b.resize(a + ZIP_LOCAL_SIZE + 8 + 5000);
         },
         "Error reading %P.  Possible cause: bad disk or file transfer error.", 2},
        {"unsupported_method", {{"readme.txt", readme, 0}}, [](Bytes &b, uint32_t a) { b[a + LOC_METHOD] = 12; },
         "Unsupported compression method", 2},
        {"bad_crc", {{"readme.txt", readme, 8}}, [](Bytes &b, uint32_t a) { pkg::PutU32(b, a + LOC_CRC, 0xABCD); },
         "ZIP damaged: file %F\\readme.txt: Bad CRC aeae6966 (should be 0000abcd).  Possible cause: file transfer error.",
         2},
        {"encrypted", {{"readme.txt", readme, 0}}, [](Bytes &b, uint32_t a) { b[a + LOC_FLAGS] |= 1; },
         "No password specified", 2},
        // Fewer than 12 bytes cannot hold the encryption header.
        {"encrypted_shorter_than_its_header", {{"short.txt", "eleven byte", 0}, {"next.txt", readme, 0}},
         [](Bytes &b, uint32_t a) { b[a + LOC_FLAGS] |= 1; }, "Invalid ZIP header.  Possible cause: file transfer error.", 2},
        // A file stands where a folder is needed: its existence stops
        // nothing in the folder creation, but the member cannot be made.
        {"cannot_create_file", {{"a", readme, 0}, {"a/b.txt", readme, 0}}, none,
         "Can't create output file: %F\\a\\b.txt", 2},
        {"cannot_create_folder", {{"a", readme, 0}, {"a/b/c.txt", readme, 0}}, none,
         "Could not create \"%F\\a\\b\" - unzip operation cancelled.", 2},
        // Damaged data ends with the CRC comparison of what was written; a
        // stream that fails before its first full window wrote nothing.
        {"invalid_stream", {{"data.txt", big, 8}},
         [](Bytes &b, uint32_t a) { b[a + ZIP_LOCAL_SIZE + 8] = 0x07; },  // a final block of the reserved type 3
         "ZIP damaged: file %F\\data.txt: Bad CRC 00000000 (should be " + Crc(big) +
             ").  Possible cause: file transfer error.",
         2},
        {"stream_cut_short", {{"data.txt", big, 8}}, [](Bytes &b, uint32_t a) { pkg::PutU32(b, a + LOC_PACKED, 10); },
         "ZIP damaged: file %F\\data.txt: Bad CRC 00000000 (should be " + Crc(big) +
             ").  Possible cause: file transfer error.",
         2},
        // Output beyond the member's size is never written: the file ends
        // at its size, and its CRC is compared.
        {"deflated_longer_than_its_size", {{"data.txt", big, 8}},
         [](Bytes &b, uint32_t a) { pkg::PutU32(b, a + LOC_UNPACKED, 5); },
         "ZIP damaged: file %F\\data.txt: Bad CRC " + Crc(big.substr(0, 5)) + " (should be " + Crc(big) +
             ").  Possible cause: file transfer error.",
         2},
        {"stored_longer_than_its_size", {{"data.txt", std::string(1000, 's'), 0}},
         [](Bytes &b, uint32_t a) { pkg::PutU32(b, a + LOC_UNPACKED, 5); },
         "ZIP damaged: file %F\\data.txt: Bad CRC " + Crc("sssss") + " (should be " + Crc(std::string(1000, 's')) +
             ").  Possible cause: file transfer error.",
         2},
        // Damage that a matching CRC would let pass is damage all the same.
        {"invalid_stream_crc_0", {{"data.txt", big, 8}},
         [](Bytes &b, uint32_t a) {
             pkg::PutU32(b, a + LOC_CRC, 0);
             b[a + ZIP_LOCAL_SIZE + 8] = 0x07;
         },
         "ZIP damaged: file %F\\data.txt: Bad compressed data.  Possible cause: file transfer error.", 2},
        {"stream_cut_short_crc_0", {{"data.txt", big, 8}},
         [](Bytes &b, uint32_t a) {
             pkg::PutU32(b, a + LOC_CRC, 0);
             pkg::PutU32(b, a + LOC_PACKED, 10);
         },
         "ZIP damaged: file %F\\data.txt: Bad compressed data.  Possible cause: file transfer error.", 2},
        {"deflated_without_data", {{"e.txt", "", 8}, {"data.txt", readme, 0}},
         [](Bytes &b, uint32_t a) {
             b[a + LOC_METHOD] = 8;
             pkg::PutU32(b, a + LOC_UNPACKED, 100);
         },
         "ZIP damaged: file %F\\e.txt: Bad length (should be 100 bytes).  Possible cause: file transfer error.", 2},
        {"deflated_longer_than_its_size_crc_matching", {{"data.txt", big, 8}},
         [big](Bytes &b, uint32_t a) {
             pkg::PutU32(b, a + LOC_CRC, CrcOf(big.substr(0, 5)));
             pkg::PutU32(b, a + LOC_UNPACKED, 5);
         },
         "ZIP damaged: file %F\\data.txt: Bad length (should be 5 bytes).  Possible cause: file transfer error.", 2},
        {"stored_longer_than_its_size_crc_matching", {{"data.txt", std::string(1000, 's'), 0}},
         [](Bytes &b, uint32_t a) {
             pkg::PutU32(b, a + LOC_CRC, CrcOf("sssss"));
             pkg::PutU32(b, a + LOC_UNPACKED, 5);
         },
         "ZIP damaged: file %F\\data.txt: Bad length (should be 5 bytes).  Possible cause: file transfer error.", 2},
        {"stored_shorter_than_its_size", {{"data.txt", std::string(1000, 's'), 0}},
         [](Bytes &b, uint32_t a) { pkg::PutU32(b, a + LOC_UNPACKED, 1001); },
         "ZIP damaged: file %F\\data.txt: Bad length (should be 1001 bytes).  Possible cause: file transfer error.", 2},
        // An end record after the first member, with the real one still
        // where the header says: the walk must not stop there quietly.
        {"end_record_in_the_middle", {{"one.txt", readme, 0}, {"two.txt", readme, 0}},
         [](Bytes &b, uint32_t) { InsertEndRecordAfterFirstMember(b, true); },
         "Invalid ZIP header.  Possible cause: file transfer error.", 2},
        {"end_record_in_the_middle_no_offset", {{"one.txt", readme, 0}, {"two.txt", readme, 0}},
         [](Bytes &b, uint32_t) { InsertEndRecordAfterFirstMember(b, false); },
         "ZIP damaged: 2 files expected, 1 found.  Possible cause: file transfer error.", 2},
        {"more_members_listed_than_held", {{"one.txt", readme, 0}, {"two.txt", readme, 0}},
         [](Bytes &b, uint32_t) {
             size_t end = pkg::U32(b, pkg::HeaderAt(b) + HDR_END_RECORD_OFFSET);
             PutU16(b, end + 8, 3);
             PutU16(b, end + 10, 3);
         },
         "ZIP damaged: 3 files expected, 2 found.  Possible cause: file transfer error.", 2},
        // A folder entry whose data size is 0xFFFFFFFE (0xFFFFFFFF would
        // send the walk to a ZIP64 field): skipping it may not step back
        // into the records before it.
        {"folder_skip_of_4_gib", {{"d/", "", 0}, {"data.txt", readme, 0}},
         [](Bytes &b, uint32_t a) { pkg::PutU32(b, a + LOC_PACKED, 0xFFFFFFFEu); },
         "Error reading %P.  Possible cause: bad disk or file transfer error.", 2},
        // A name longer than the stub's name buffer takes: 263 bytes
        // stored, then the header's length made 900, which runs on into the
        // member's data; the box shows what the buffer holds (791 bytes,
        // in words, so that the box wraps them within the screen).
        {"name_too_long", {{Words(263), Words(1300).substr(263), 0}},
         [](Bytes &b, uint32_t a) { PutU16(b, a + LOC_NAME_LENGTH, 900); },
         "The file name " + Words(791) + " is too long - unzip operation cancelled.", 2},
        {"target_too_long", {{std::string(250, 't'), readme, 0}}, none,
         "The file name " + std::string(250, 't') + " is too long - unzip operation cancelled.", 2},
    };
    for (const auto &c : cases) {
        Place p = NewPlace(std::string("fail-") + c.name);
        std::string path = p.Package(PyZip(p.root, c.members));
        Bytes package = pkg::Read(path);
        c.change(package, ArchiveOffset(package));
        pkg::Write(path, package);
        auto x = extract::Run(path, {Press("OK")}, extract::TempEnv(p.tmp));
        EXPECT_EQ(x.run.transcript, Fatal(Fill(c.text, p.Folder(), winebed::WindowsPath(path)), c.code)) << c.name;
        EXPECT_EQ(x.code, c.code) << c.name;
    }
}

// One byte flipped in the middle of a deflated member that a real zip tool
// wrote: the member ends with the CRC comparison, whose computed CRC is
// that of the partly written file, which stays in the folder and is never
// longer than the member's size.
TEST_F(Extract, FlippedByteInARealToolsDeflatedMemberEndsWithBadCrc)
{
    for (const char *archive : {"infozip-deflate", "7zip", "python"}) {
        Place p = NewPlace(std::string("flip-") + archive);
        std::string path = p.Package(pkg::Fixture(std::string("zip/") + archive + ".zip"));
        Bytes package = pkg::Read(path);
        size_t member = 0;
        for (size_t at : LocalHeaders(package))
            if (std::string(package.begin() + (long)at + ZIP_LOCAL_SIZE,
                            package.begin() + (long)at + ZIP_LOCAL_SIZE + U16(package, at + LOC_NAME_LENGTH)) ==
                "data/big.bin")
                member = at;
        ASSERT_NE(member, 0u) << archive;
        ASSERT_EQ(U16(package, member + LOC_METHOD), 8) << archive;
        const size_t data =
            member + ZIP_LOCAL_SIZE + U16(package, member + LOC_NAME_LENGTH) + U16(package, member + LOC_EXTRA_LENGTH);
        package.at(data + pkg::U32(package, member + LOC_PACKED) / 2) ^= 0x55;
        pkg::Write(path, package);
        auto x = extract::Run(path, {Press("OK")}, extract::TempEnv(p.tmp));
        const std::string left = x.hostFolder + "/data/big.bin";
        ASSERT_TRUE(fs::is_regular_file(left)) << archive << "\n" << x.run.transcript;
        const Bytes written = pkg::Read(left);
        EXPECT_LE(written.size(), 300000u) << archive;
        const uint32_t crc = (uint32_t)crc32(0, written.data(), (uInt)written.size());
        EXPECT_EQ(x.run.transcript, Fatal("ZIP damaged: file " + p.Folder() + "\\data\\big.bin: Bad CRC " + Hex8(crc) +
                                          " (should be dcd33675).  Possible cause: file transfer error."))
            << archive;
        EXPECT_EQ(x.code, 2) << archive;
    }
}

TEST_F(Extract, UnsupportedMethodLeavesAnEmptyFileBehind)
{
    Place p = NewPlace("method-file");
    std::string path = p.Package(PyZip(p.root, {{"readme.txt", "text", 0}}));
    Bytes package = pkg::Read(path);
    package[ArchiveOffset(package) + 8] = 99;
    pkg::Write(path, package);
    auto x = extract::Run(path, {Press("OK")}, extract::TempEnv(p.tmp));
    ASSERT_EQ(x.code, 2);
    EXPECT_EQ(fs::file_size(x.hostFolder + "/readme.txt"), 0u);
}

TEST_F(Extract, InvalidDriveStopsTheRun)
{
    Place p = NewPlace("drive");
    std::string path = p.Package(PyZip(p.root, {{"readme.txt", "text", 0}}));
    auto x = extract::Run(path, {Press("OK")}, extract::TempEnv(p.tmp), "Q:\\TARGET");
    EXPECT_EQ(x.run.transcript, Fatal("Drive Q is not a valid drive, unzip operation cancelled."));
    EXPECT_EQ(x.code, 2);
}

std::string Unsafe(const std::string &shown)
{
    return Fatal("The file name " + shown +
                 " is invalid or would lie outside the extraction folder - unzip operation cancelled.");
}

// Every name that could lead out of the extraction folder, that names a
// device, that Windows allows for no file, or whose stored bytes hold a
// NUL is refused before anything is made for it.  The builder refuses
// such names too, so each is put into the package after building, in
// place of a harmless name of the same length.
TEST_F(Extract, UnsafeNamesAreRefusedBeforeAnythingIsMade)
{
    using namespace std::string_literals;
    const struct {
        std::string raw;    // the stored bytes
        std::string shown;  // what the box shows: up to a NUL, in ANSI
    } cases[] = {
        {"../evil.txt", "../evil.txt"},
        {"..\\evil.txt", "..\\evil.txt"},
        {"docs/../../evil.txt", "docs/../../evil.txt"},
        {"a/b/../../../evil.txt", "a/b/../../../evil.txt"},
        {"C:evil.txt", "C:evil.txt"},
        {"C:\\evil.txt", "C:\\evil.txt"},
        {"Z:/tmp/evil.txt", "Z:/tmp/evil.txt"},
        {"\\\\srv\\share\\evil.txt", "\\\\srv\\share\\evil.txt"},
        {"//srv/share/evil.txt", "//srv/share/evil.txt"},
        {".. /evil.txt", ".. /evil.txt"},
        {"... /evil.txt", "... /evil.txt"},
        {"docs/stream.txt:hidden", "docs/stream.txt:hidden"},
        {"../evil/", "../evil/"},
        {"docs/.", "docs/."},  // a file name that names its own folder
        {" ", " "},
        {"..\\", "..\\"},
        // A NUL before the last "/": the entry counts as a folder by its
        // last byte, while the path ends at the NUL.
        {"/abs/path/x\0/"s, "/abs/path/x"},
        {"rel/inner\0/"s, "rel/inner"},
        {"a/b/c\0/../../"s, "a/b/c"},
        {"file\0.txt"s, "file"},
        // Devices, in any case, with or without an extension.
        {"CON", "CON"},
        {"aux.txt", "aux.txt"},
        {"docs/nul/evil.txt", "docs/nul/evil.txt"},
        {"COM1", "COM1"},
        {"COM0", "COM0"},
        {"lpt0.log", "lpt0.log"},
        {"LPT9.log", "LPT9.log"},
        {"CONIN$", "CONIN$"},
        {"conout$.txt", "conout$.txt"},
        {"clock$", "clock$"},
        {"COM\xfd", "COM\xb2"},  // the OEM superscript two becomes ANSI's
        {"LPT\xfd.txt", "LPT\xb2.txt"},
        // Characters that no file name may hold; "?" and "*" would also
        // make the existence test match other files.
        {"*.txt", "*.txt"},
        {"a?b.txt", "a?b.txt"},
        {"bad<name>.txt", "bad<name>.txt"},
        {"x|y/file.txt", "x|y/file.txt"},
        {"say\"hi\".txt", "say\"hi\".txt"},
        {"tab\there.txt", "tab\there.txt"},
        {"bell\x07/", "bell\x07/"},
    };
    const std::string driverFolder = fs::path(pkg::Driver()).parent_path().string();
    for (const auto &c : cases) {
        Place p = NewPlace("unsafe");
        const bool folder = !c.raw.empty() && (c.raw.back() == '/' || c.raw.back() == '\\');
        const std::string placeholder = std::string(c.raw.size() - (folder ? 1 : 0), 'p') + (folder ? "/" : "");
        std::string path = p.Package(PyZip(p.root, {{"first.txt", "fine", 0}, {placeholder, folder ? "" : "evil", 0}}));
        Bytes package = pkg::Read(path);
        RenameMember(package, 1, c.raw);
        pkg::Write(path, package);
        auto x = extract::Run(path, {Press("OK")}, extract::TempEnv(p.tmp));
        EXPECT_EQ(x.run.transcript, Unsafe(c.shown)) << c.shown;
        EXPECT_EQ(x.code, 2) << c.shown;
        // Nothing was written anywhere but the extraction folder: not
        // beside the package, not in the driver's working folder, not
        // from the root of the drive.
        EXPECT_EQ(pkg::List(p.root), (std::vector<std::string>{"members.zip", "pkg.exe", "spec.json", "tmp"})) << c.shown;
        EXPECT_EQ(pkg::List(p.tmp), std::vector<std::string>{"TVSE1.tmp"}) << c.shown;
        EXPECT_EQ(pkg::List(x.hostFolder), std::vector<std::string>{"first.txt"}) << c.shown;
        for (const char *stray : {"rel", "a", "evil", "docs"})
            EXPECT_FALSE(fs::exists(driverFolder + "/" + stray)) << c.shown;
        EXPECT_FALSE(fs::exists("/abs")) << c.shown;
    }

    // The empty name names nothing.
    Place p = NewPlace("unsafe-empty");
    std::string path = p.Package(PyZip(p.root, {{"first.txt", "fine", 0}, {"e", "", 0}}));
    Bytes package = pkg::Read(path);
    EmptyName(package, 1);
    pkg::Write(path, package);
    auto x = extract::Run(path, {Press("OK")}, extract::TempEnv(p.tmp));
    EXPECT_EQ(x.run.transcript, Unsafe(""));
    EXPECT_EQ(pkg::List(x.hostFolder), std::vector<std::string>{"first.txt"});
}

TEST_F(Extract, NamesThatStayInsideAreExtracted)
{
    Place p = NewPlace("safe-names");
    std::string path = p.Package(PyZip(p.root, {{"/setup/data.bin", "lead", 0},
                                                {"a..b.txt", "dots", 0},
                                                {"docs\\win.txt", "backslash", 8},
                                                {"./here.txt", "dot", 0},
                                                {".hidden", "h", 0},
                                                {"CONSOLE.txt", "c", 0}}));
    auto x = extract::Run(path, {}, extract::TempEnv(p.tmp));
    ASSERT_EQ(x.code, 0) << x.run.transcript;
    EXPECT_EQ(pkg::List(x.hostFolder),
              (std::vector<std::string>{".hidden", "CONSOLE.txt", "a..b.txt", "docs", "here.txt", "setup"}));
    EXPECT_EQ(pkg::List(x.hostFolder + "/setup"), std::vector<std::string>{"data.bin"});
    EXPECT_EQ(pkg::List(x.hostFolder + "/docs"), std::vector<std::string>{"win.txt"});
}

// Folder entries are read as file entries are: one leading separator is
// dropped, and the name is converted from the OEM code page, so a folder
// entry and the files inside it name the same folder.
TEST_F(Extract, FolderEntriesLikeFileEntries)
{
    Place p = NewPlace("folder-entries");
    std::string path = p.Package(PyZip(p.root, {{"/", "", 0},
                                                {"\\", "", 0},
                                                {"/a/b/", "", 0},
                                                {"\\c\\", "", 0},
                                                {"\xc3\xa9" "dir/", "", 0},  // stored as OEM 0x82
                                                {"\xc3\xa9" "dir/f.txt", "inside", 0}}));
    auto x = extract::Run(path, {}, extract::TempEnv(p.tmp));
    ASSERT_EQ(x.run.transcript, "exit=0\n");
    EXPECT_EQ(pkg::List(x.hostFolder), (std::vector<std::string>{"a", "c", "\u00e9dir"}));
    EXPECT_EQ(pkg::List(x.hostFolder + "/a"), std::vector<std::string>{"b"});
    EXPECT_EQ(pkg::List(x.hostFolder + "/\u00e9dir"), std::vector<std::string>{"f.txt"});
}

// The platform's file calls take paths of up to 259 characters; a target
// that is longer is refused as too long, before anything is made for it.
TEST_F(Extract, TargetPathsUpToThePlatformLimit)
{
    for (size_t total : {259, 260, 261, 263}) {
        Place p = NewPlace("limit");
        const size_t nameLength = total - p.Folder().size() - 1;
        const std::string name = std::string(nameLength - 4, 'n') + ".txt";
        std::string path = p.Package(PyZip(p.root, {{name, "text", 0}}));
        std::vector<winebed::Answer> answers;
        if (total > 259)
            answers.push_back(Press("OK"));
        auto x = extract::Run(path, answers, extract::TempEnv(p.tmp));
        if (total == 259) {
            EXPECT_EQ(x.run.transcript, "exit=0\n");
            EXPECT_EQ(pkg::List(x.hostFolder), std::vector<std::string>{name});
        } else {
            EXPECT_EQ(x.run.transcript, Fatal("The file name " + name + " is too long - unzip operation cancelled."))
                << total;
            EXPECT_EQ(pkg::List(x.hostFolder), std::vector<std::string>{}) << total;
        }
    }
}

TEST_F(Extract, OverwriteQuestion)
{
    const struct {
        const char *press;
        const char *afterwards;  // the existing file's text after the run
        bool secondExtracted;
        int code;
    } cases[] = {{"Yes", "new", true, 0}, {"No", "old", true, 0}, {"Cancel", "old", false, 1}};
    for (const auto &c : cases) {
        Place p = NewPlace(std::string("overwrite-") + c.press);
        std::string path = p.Package(PyZip(p.root, {{"readme.txt", "new", 8}, {"second.txt", "2", 0}}));
        const std::string target = p.root + "/target";
        fs::create_directory(target);
        pkg::Write(target + "/readme.txt", Bytes{'o', 'l', 'd'});
        const std::string folder = winebed::WindowsPath(target);
        auto x = extract::Run(path, {Press(c.press)}, extract::TempEnv(p.tmp), folder);
        EXPECT_EQ(x.run.transcript, Box(1, "none", "File " + folder + "\\readme.txt already exists.  Overwrite file?",
                                        pkg::YesNoCancel, c.press) +
                                        "exit=" + std::to_string(c.code) + "\n")
            << c.press;
        EXPECT_EQ(x.code, c.code) << c.press;
        Bytes text = pkg::Read(target + "/readme.txt");
        EXPECT_EQ(std::string(text.begin(), text.end()), c.afterwards) << c.press;
        EXPECT_EQ(fs::exists(target + "/second.txt"), c.secondExtracted) << c.press;
    }
}

TEST_F(Extract, ExtractionFolderChoice)
{
    Place p = NewPlace("choice");
    const std::string package = p.Package(PyZip(p.root, {{"readme.txt", "text", 0}}));
    const std::string tmp = winebed::WindowsPath(p.tmp);
    const std::string other = winebed::NewFolder("choice-temp");

    // TMP first, with a trailing "\" dropped.
    auto x = extract::Run(package, {}, {{"TMP", tmp + "\\"}, {"TEMP", std::nullopt}});
    EXPECT_EQ(x.folder, tmp + "\\TVSE1.tmp");
    EXPECT_EQ(x.keep, 0);

    // Taken names are probed in hexadecimal: with TVSE1.tmp to TVSE9.tmp
    // present the next is TVSEa.tmp.
    for (int n = 2; n <= 9; n++)
        pkg::Write(p.tmp + "/TVSE" + std::to_string(n) + ".tmp", Bytes{'x'});
    x = extract::Run(package, {}, extract::TempEnv(p.tmp));
    EXPECT_EQ(x.folder, tmp + "\\TVSEa.tmp");
    // A file that was in the way is never emptied by the probe.
    EXPECT_EQ(pkg::Read(p.tmp + "/TVSE9.tmp"), Bytes{'x'});

    // TMP unset, or too long to hold: TEMP.
    x = extract::Run(package, {}, {{"TMP", std::nullopt}, {"TEMP", winebed::WindowsPath(other)}});
    EXPECT_EQ(x.folder, winebed::WindowsPath(other) + "\\TVSE1.tmp");
    x = extract::Run(package, {}, {{"TMP", "C:\\" + std::string(300, 'x')}, {"TEMP", winebed::WindowsPath(other)}});
    EXPECT_EQ(x.folder, winebed::WindowsPath(other) + "\\TVSE2.tmp");

    // Neither: the Windows folder's TEMP, and the files are not kept.
    x = extract::Run(package, {}, {{"TMP", std::nullopt}, {"TEMP", std::nullopt}});
    EXPECT_EQ(x.folder.rfind("C:\\windows\\TEMP\\TVSE", 0), 0u) << x.folder;
    EXPECT_EQ(x.keep, 0);
    EXPECT_EQ(x.code, 0);

    // A base folder that does not exist: every probe fails, so the files
    // go to a numbered folder under the Windows folder and are kept.
    x = extract::Run(package, {}, {{"TMP", tmp + "\\missing"}, {"TEMP", std::nullopt}});
    EXPECT_EQ(x.folder.rfind("C:\\windows\\TVT000", 0), 0u) << x.folder;
    EXPECT_EQ(x.keep, 1);
    EXPECT_EQ(x.code, 0);
    auto y = extract::Run(package, {}, {{"TMP", tmp + "\\missing"}, {"TEMP", std::nullopt}});
    EXPECT_NE(y.folder, x.folder) << "the next run takes the next number";
    EXPECT_EQ(y.folder.rfind("C:\\windows\\TVT000", 0), 0u) << y.folder;

    // A base folder so long that no probe name fits into a path: the same
    // fall-back, without a name ever being cut.
    std::string deep = p.tmp;
    while (winebed::WindowsPath(deep).size() < 251)
        deep += "/" + std::string(std::min<size_t>(60, 251 - winebed::WindowsPath(deep).size()), 'd');
    if (winebed::WindowsPath(deep).size() == 251)
        deep += "d";
    fs::create_directories(deep);
    ASSERT_EQ(winebed::WindowsPath(deep).size(), 252u);
    x = extract::Run(package, {}, {{"TMP", winebed::WindowsPath(deep)}, {"TEMP", std::nullopt}});
    EXPECT_EQ(x.folder.rfind("C:\\windows\\TVT000", 0), 0u) << x.folder;
    EXPECT_EQ(x.keep, 1);
    EXPECT_EQ(pkg::List(deep), std::vector<std::string>{});
}

// A tmpfs of 64 KiB as the extraction base: the first member that does
// not fit ends the run with "disk full".  Needs the right to mount.
TEST_F(Extract, FullDiskEndsTheRun)
{
    Place p = NewPlace("full");
    const std::string small = p.root + "/small-disk";
    fs::create_directory(small);
    if (pkg::Shell("mount -t tmpfs -o size=64k tvse-full " + pkg::Sh(small)) != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    std::string big;
    for (int i = 0; big.size() < 200000; i++)
        big += std::to_string(i * 7919 % 100003) + ",";
    struct Unmount {
        std::string folder;
        ~Unmount() { pkg::Shell("umount " + pkg::Sh(folder)); }
    } unmount{small};
    std::string path = p.Package(PyZip(p.root, {{"big.txt", big, 8}}));
    auto x = extract::Run(path, {Press("OK")}, extract::TempEnv(small));
    const std::string folder = winebed::WindowsPath(small) + "\\TVSE1.tmp";
    EXPECT_EQ(x.run.transcript, Fatal("Error writing to " + folder + "\\big.txt.  Possible cause: disk full."));
    EXPECT_EQ(x.code, 2);
}

// Wine's relay trace of the driver's file writes: every member's output
// goes to its file in writes of exactly 2,048 bytes and one shorter tail.
TEST_F(Extract, OutputIsWrittenInChunksOf2048BytesAndOneTail)
{
    Place p = NewPlace("writes");
    const std::string archive = pkg::Fixture("zip/infozip-deflate.zip");
    std::string sizes;
    ASSERT_EQ(pkg::Shell("python3 -c " + pkg::Sh("import sys, zipfile\n"
                                                 "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
                                                 "    i.is_dir() or print(i.file_size)") +
                             " " + pkg::Sh(archive),
                         &sizes),
              0);
    std::vector<unsigned long> expected;
    for (size_t at = 0, end; (end = sizes.find('\n', at)) != std::string::npos; at = end + 1) {
        unsigned long size = std::stoul(sizes.substr(at, end - at));
        expected.insert(expected.end(), size / 2048, 2048);
        if (size % 2048 != 0)
            expected.push_back(size % 2048);
    }

    const std::string key = "HKCU\\Software\\Wine\\Debug";
    winebed::SetRegistry(key, "RelayInclude", "REG_SZ", "kernel32.WriteFile");
    extract::Env env = extract::TempEnv(p.tmp);
    env.push_back({"WINEDEBUG", "+relay"});
    auto x = extract::Run(p.Package(archive), {}, env);
    winebed::DeleteRegistry(key, "RelayInclude");
    ASSERT_EQ(x.code, 0) << x.run.transcript;

    std::vector<unsigned long> writes;
    const std::string call = "Call KERNEL32.WriteFile(";
    for (size_t at = 0; (at = x.run.log.find(call, at)) != std::string::npos; at += call.size()) {
        size_t count = x.run.log.find(',', x.run.log.find(',', at) + 1) + 1;
        writes.push_back(std::stoul(x.run.log.substr(count, 8), nullptr, 16));
    }
    ASSERT_FALSE(writes.empty()) << x.run.log;
    // The driver's own result file may come last.
    if (writes.size() == expected.size() + 1)
        writes.pop_back();
    EXPECT_EQ(writes, expected);
}

}  // namespace
