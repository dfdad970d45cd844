// tvsfx inspect --test (TestPackage): every member unpacked and checked;
// damaged packages and wrong passwords found and named, the real tools'
// archives, folder builds, spanned sets and signed packages found sound.
#include "builder.h"
#include "fixture.h"
#include "folder.h"
#include "inspect.h"
#include "sfxformat.h"
#include "signature.h"
#include "ziparchive.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>

namespace tvsfxtest {
namespace {

namespace fs = std::filesystem;

// Status and both streams of one TestPackage call. Has looks only at stdout, where every verdict
// line goes.
struct TestRun {
    int status;
    std::string out, err;
    bool Has(const std::string& s) const { return out.find(s) != std::string::npos; }
};

// Calls tvsfx::TestPackage in process rather than through the command line, capturing both
// streams. A null password means no password was given.
TestRun RunTest(const std::string& path, const std::optional<std::string>& password = std::nullopt) {
    std::ostringstream out, err;
    int status = tvsfx::TestPackage(path, password, out, err);
    return {status, out.str(), err.str()};
}

// A package of `zip` on the test stub, the password flag set when a member
// is encrypted.
Bytes PackageOf(const Bytes& zip, const std::string& command = kSystemCommand) {
    // The test stub with the given command text. The password flag is set as soon as any member is
    // encrypted, so an encrypted archive gives a package that asks for one.
    tvsfx::BuildOptions o;
    o.texts[tvsfx::CFG_COMMAND] = command;
    for (const tvsfx::ZipMember& m : tvsfx::ParseZip(zip).members)
        if (m.Encrypted()) o.flags |= SFX_PASSWORD;
    return tvsfx::BuildPackage(FakeStub().Make(), zip, o).exe;
}

// Where a member lies in a package.
struct Spot {
    // local and central are the positions of the member's local and central header, data the first
    // byte after its local header, size its compressed size.
    std::size_t local, central, data, size;
};

Spot Find(const Bytes& pkg, const std::string& name) {
    tvsfx::ZipParseOptions po;
    // The archive begins at the offset stored at h + 12, not at byte 0, so ParseZip needs it to
    // find the members inside the package.
    po.archiveStart = Le32(pkg, FindSig(pkg).at(0) + 12);
    for (const tvsfx::ZipMember& m : tvsfx::ParseZip(pkg, po).members)
        if (m.name == name) return {m.localPos, m.centralPos, m.localPos + m.localLen, m.compressedSize};
    // A name that is not in the archive throws, so a damage case naming a wrong member errors
    // instead of damaging nothing.
    throw std::runtime_error("no member " + name);
}

// The last member of a plain archive (just before the central directory)
// with `delta` bytes taken off its data (negative) or zeros added to it,
// its sizes in both headers and the central directory's offset moved to
// fit, so that the records still follow one another.
Bytes ResizeLastMember(Bytes zip, int delta) {
    const tvsfx::ZipArchive za = tvsfx::ParseZip(zip);
    const tvsfx::ZipMember& m = za.members.back();
    const std::size_t end = m.dataEnd;
    // Negative delta removes the last -delta bytes of the member's data; a positive one inserts
    // delta zero bytes at its end. For example, -20 on 500 compressed bytes leaves 480.
    if (delta < 0) zip.erase(zip.begin() + static_cast<std::ptrdiff_t>(end + delta), zip.begin() + static_cast<std::ptrdiff_t>(end));
    else zip.insert(zip.begin() + static_cast<std::ptrdiff_t>(end), static_cast<std::size_t>(delta), 0);
    // The new compressed size goes into the local header (offset 18) and the central header
    // (offset 20). The central header has itself moved by delta, since it follows the data.
    const std::uint32_t size = static_cast<std::uint32_t>(static_cast<int>(m.compressedSize) + delta);
    SetLe32(zip, m.localPos + 18, size);
    // This relies on the central directory lying right after the last member's data with nothing
    // between them, as in MakeZip's plain archives.
    SetLe32(zip, m.centralPos + delta + 20, size);
    const std::size_t eocd = FindEndRecord(zip);
    // The central directory's offset in the end record (offset 16) shifts by the same delta, so
    // the records still follow one another.
    SetLe32(zip, eocd + 16, static_cast<std::uint32_t>(static_cast<int>(Le32(zip, eocd + 16)) + delta));
    return zip;
}

// The damage cases treat a.txt and docs/c.txt as deflated and b.bin as stored; docs/ is a folder
// with no data.
const std::vector<ZipEntry> kMembers = {ZipEntry("a.txt", Lines(400), true), ZipEntry("b.bin", Noise(3000)),
                                        ZipEntry("docs/", {}), ZipEntry("docs/c.txt", Lines(60), true)};

// A member whose data descriptor follows its data.
std::vector<ZipEntry> Streamed() {
    std::vector<ZipEntry> e = kMembers;
    // Only a.txt gets a data descriptor with its signature, so the descriptor cases target a.txt.
    e[0].descriptor = ZipEntry::WITH_SIGNATURE;
    return e;
}

// zip makes a fresh archive for each run, and damage, if set, changes the built package. sound
// defaults to false, which means status 1 is expected.
struct DamageCase {
    const char* name;
    std::function<Bytes()> zip;
    std::function<void(Bytes&)> damage;  // on the package
    std::vector<std::string> lines;      // parts of the output
    bool sound = false;
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

class DamageTest : public PackageTest, public ::testing::WithParamInterface<DamageCase> {};

// Each case checks that the named member is reported, and only through stdout verdict lines:
// stderr must stay empty even when members are bad.
TEST_P(DamageTest, NamesTheDamagedMember) {
    const DamageCase& c = GetParam();
    Bytes pkg = PackageOf(c.zip());
    if (c.damage) c.damage(pkg);
    WriteBytes(dir / "pkg.exe", pkg);
    const TestRun r = RunTest(dir / "pkg.exe");
    EXPECT_EQ(r.status, c.sound ? 0 : 1) << r.out;
    EXPECT_EQ(r.err, "");
    for (const std::string& part : c.lines) EXPECT_TRUE(r.Has(part)) << part << "\n" << r.out;
}

Bytes Plain() { return MakeZip(kMembers); }

// local_header_gone overwrites the first byte of b.bin's local header signature, which breaks the
// archive walk but still lets the other members test OK. package_cut_off drops the last 30 bytes,
// so no archive is found.
INSTANTIATE_TEST_SUITE_P(
    Damage, DamageTest,
    ::testing::Values(
        DamageCase{"intact", Plain, nullptr,
                   {"OK  a.txt\n", "OK  b.bin\n", "OK  docs/\n", "OK  docs/c.txt\n", "result: ok, 4 member(s) sound\n"},
                   true},
        DamageCase{"intact_with_descriptor", [] { return MakeZip(Streamed()); }, nullptr, {"OK  a.txt\n"}, true},
        DamageCase{"deflated_byte_flipped", Plain,
                   [](Bytes& p) { p[Find(p, "a.txt").data + 40] ^= 0x55; },
                   {"BAD a.txt: ", "OK  b.bin\n", "OK  docs/c.txt\n", "result: 1 of 4 member(s) bad\n"}},
        DamageCase{"stored_byte_flipped", Plain,
                   [](Bytes& p) { p[Find(p, "b.bin").data + 1000] ^= 1; },
                   {"BAD b.bin: its data's CRC-32 is 0x", "OK  a.txt\n"}},
        DamageCase{"wrong_crc_in_both_headers", Plain,
                   [](Bytes& p) {
                       // Both headers get the same wrong CRC, so they agree with each other and
                       // the mismatch is with the data alone.
                       const Spot s = Find(p, "docs/c.txt");
                       SetLe32(p, s.local + 14, 0x12345678);
                       // Offset 14 in the local header and 16 in the central header hold the
                       // CRC-32.
                       SetLe32(p, s.central + 16, 0x12345678);
                   },
                   {"BAD docs/c.txt: its data's CRC-32 is 0x", ", its headers give 0x12345678\n"}},
        DamageCase{"crc_in_the_central_directory_only", Plain,
                   [](Bytes& p) { SetLe32(p, Find(p, "a.txt").central + 16, 0x12345678); },
                   {"BAD a.txt: its local header gives CRC 0x", ", the central directory 0x12345678 and "}},
        DamageCase{"size_too_large", Plain,
                   [](Bytes& p) {
                       // The unpacked size at local offset 22 and central offset 24 is raised by
                       // one in both headers, so the inflated data comes out one byte short of it.
                       const Spot s = Find(p, "a.txt");
                       SetLe32(p, s.local + 22, Le32(p, s.local + 22) + 1);
                       SetLe32(p, s.central + 24, Le32(p, s.central + 24) + 1);
                   },
                   {"BAD a.txt: it unpacks to " + std::to_string(Lines(400).size()) + " bytes, its headers give " +
                    std::to_string(Lines(400).size() + 1) + "\n"}},
        DamageCase{"size_too_small", Plain,
                   [](Bytes& p) {
                       // 100 bytes is less than Lines(400) unpacks to, so the output is reported
                       // to run past the size the headers give.
                       const Spot s = Find(p, "a.txt");
                       SetLe32(p, s.local + 22, 100);
                       SetLe32(p, s.central + 24, 100);
                   },
                   {"BAD a.txt: it unpacks to more than the 100 bytes its headers give"}},
        DamageCase{"cut_off", [] { return ResizeLastMember(Plain(), -20); }, nullptr,
                   {"BAD docs/c.txt: its deflate data ends before the deflate stream does (the member is cut off)"}},
        DamageCase{"bytes_behind_the_stream", [] { return ResizeLastMember(Plain(), 5); }, nullptr,
                   {"BAD docs/c.txt: 5 bytes of its data follow the end of its deflate stream"}},
        DamageCase{"data_descriptor_wrong", [] { return MakeZip(Streamed()); },
                   [](Bytes& p) {
                       // The descriptor starts at data + size; skipping its 4-byte signature
                       // reaches the CRC field, which gets a value the data cannot have.
                       const Spot s = Find(p, "a.txt");
                       SetLe32(p, s.data + s.size + 4, 0x0BADF00D);
                   },
                   {"BAD a.txt: its data descriptor gives CRC 0x0badf00d"}},
        DamageCase{"method_unknown", Plain,
                   [](Bytes& p) {
                       // Method 12 is written into both headers (local offset 8, central offset
                       // 10), so they agree and only the extractor's support is at issue.
                       const Spot s = Find(p, "a.txt");
                       p[s.local + 8] = 12;
                       p[s.central + 10] = 12;
                   },
                   {"BAD a.txt: it uses compression method 12, which the extractor cannot unpack"}},
        DamageCase{"local_header_gone", Plain,
                   [](Bytes& p) { p[Find(p, "b.bin").local] = 'X'; },
                   {"BAD (archive): ", "OK  a.txt\n", "BAD b.bin: no local header at offset ", "OK  docs/c.txt\n",
                    "result: 1 of 4 member(s) bad; the extractor cannot walk the archive\n"}},
        DamageCase{"package_cut_off", Plain, [](Bytes& p) { p.erase(p.end() - 30, p.end()); },
                   {"BAD (archive): the archive is not a ZIP file", "result: the archive cannot be read\n"}}),
    [](const ::testing::TestParamInfo<DamageCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// Passwords: the real tools' encrypted archives (check byte from the CRC,
// or from the time with data descriptors) and libzip's of a folder.

const std::string kZip = std::string(FIXTURES_DIR) + "/zip/";
const std::string kNames = std::string(FIXTURES_DIR) + "/names/";

// says lists the reasons an encrypted member's BAD line may give; any one of them is enough, and
// an empty list means every member must be OK.
struct PasswordCase {
    const char* name;
    std::optional<std::string> password;
    bool damage;                      // a byte of the first file's data flipped
    std::vector<std::string> says;    // what an encrypted file's BAD line may say; empty: OK
};

void PrintTo(const PasswordCase& c, std::ostream* os) { *os << c.name; }

class PasswordTest : public PackageTest,
                     public ::testing::WithParamInterface<std::tuple<const char*, PasswordCase>> {};

TEST_P(PasswordTest, DecryptsOrSaysWhy) {
    const auto& [archive, c] = GetParam();
    // The fixture archive is packed with "setup.bat" as the command. The password flag comes from
    // its encrypted members.
    Bytes pkg = PackageOf(ReadBytes(kZip + archive), "setup.bat");
    tvsfx::ZipParseOptions po;
    po.archiveStart = Le32(pkg, FindSig(pkg).at(0) + 12);
    const tvsfx::ZipArchive za = tvsfx::ParseZip(pkg, po);
    std::string damaged;
    // Damages the first encrypted member with more than 40 bytes of data. The flipped byte at data
    // + 20 lies past the 12-byte ZipCrypto encryption header, so the password check still passes
    // and the damage shows up later.
    for (const tvsfx::ZipMember& m : za.members)
        if (c.damage && m.Encrypted() && m.compressedSize > 40) {
            damaged = m.name;
            pkg[m.localPos + m.localLen + 20] ^= 0x40;
            break;
        }
    WriteBytes(dir / "pkg.exe", pkg);
    const TestRun r = RunTest(dir / "pkg.exe", c.password);
    // Status 0 is expected only with the right password and no damage; a missing or wrong
    // password, or a flipped byte, gives 1.
    EXPECT_EQ(r.status, c.says.empty() && !c.damage ? 0 : 1) << r.out;

    std::size_t byCheckByte = 0;
    for (const tvsfx::ZipMember& m : za.members) {
        SCOPED_TRACE(m.name);
        if (m.name == damaged) {
            // The damaged member's BAD line may open the output or follow a newline; either way it
            // must start a line.
            EXPECT_TRUE(r.Has("\nBAD " + m.name + ": ") || r.out.rfind("BAD " + m.name + ": ", 0) == 0) << r.out;
        } else if (!m.Encrypted() || c.says.empty()) {
            EXPECT_TRUE(r.Has("OK  " + m.name + "\n")) << r.out;
        } else {
            bool said = false;
            // A wrong password either fails the check byte or passes it by chance and then fails
            // on the data. Any one of the listed reasons is accepted.
            for (const std::string& s : c.says) said = said || r.Has("BAD " + m.name + ": " + s);
            EXPECT_TRUE(said) << r.out;
            // Counts the members that were refused by the check byte itself, as opposed to failing
            // later on their data.
            byCheckByte += r.Has("BAD " + m.name + ": wrong password (the check byte");
        }
    }
    // A wrong password passes the check byte once in 256: of the fixture's
    // members the check byte refuses some.
    if (c.password && *c.password != "secret") {
        EXPECT_GT(byCheckByte, 0u) << r.out;
    }
    // With no password, the summary must say how many members went untested.
    if (!c.password) {
        EXPECT_TRUE(r.Has(" of them encrypted and not tested: give the password)\n")) << r.out;
    }
    if (c.damage) {
        ASSERT_NE(damaged, "");
        // Damage under the right password looks like a wrong password that passed the check byte,
        // so the output has to name that possibility.
        EXPECT_TRUE(r.Has("(or the password is wrong: one wrong password in 256 passes the check byte)\n")) << r.out;
    }
}

// Three archives times four cases gives twelve tests.
INSTANTIATE_TEST_SUITE_P(
    Passwords, PasswordTest,
    ::testing::Combine(
        ::testing::Values("infozip-password.zip", "infozip-password-pipe.zip", "7zip-zipcrypto.zip"),
        ::testing::Values(PasswordCase{"right", std::string("secret"), false, {}},
                          PasswordCase{"none", std::nullopt, false, {"encrypted: give the password\n"}},
                          PasswordCase{"wrong", std::string("Secret"), false,
                                       {"wrong password (the check byte of its encryption header does not match)\n",
                                        "its deflate data", "its data's CRC-32", "it unpacks to"}},
                          PasswordCase{"right_but_damaged", std::string("secret"), true, {}})),
    [](const ::testing::TestParamInfo<std::tuple<const char*, PasswordCase>>& i) {
        // For example, "infozip-password.zip" with case "right" becomes "infozip_password_right".
        std::string name = std::get<0>(i.param);
        name = name.substr(0, name.find('.'));
        std::replace(name.begin(), name.end(), '-', '_');
        return name + "_" + std::get<1>(i.param).name;
    });

// ---------------------------------------------------------------------------
// Sound packages: every real tool's archive, a folder (with and without a
// password), a spanned set, a signed package.

class SoundFixtureTest : public PackageTest, public ::testing::WithParamInterface<const char*> {};

// The password "secret" is given for every fixture, including those that have no encrypted
// members.
TEST_P(SoundFixtureTest, EveryMemberOk) {
    const Bytes zip = ReadBytes(std::string(FIXTURES_DIR) + "/" + GetParam());
    WriteBytes(dir / "pkg.exe", PackageOf(zip, "setup.bat"));
    const TestRun r = RunTest(dir / "pkg.exe", std::string("secret"));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The expected count comes from parsing the fixture itself, independent of the tool's report.
    const std::size_t members = tvsfx::ParseZip(zip).members.size();
    EXPECT_TRUE(r.Has("result: ok, " + std::to_string(members) + " member(s) sound\n")) << r.out;
    std::size_t ok = 0;
    // Counts every "OK  " in the output; stepping 4 past each match keeps a match from being
    // counted twice.
    for (std::size_t p = 0; (p = r.out.find("OK  ", p)) != std::string::npos; p += 4) ++ok;
    EXPECT_EQ(ok, members) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SoundFixtureTest,
                         ::testing::Values("zip/infozip-deflate.zip", "zip/infozip-store.zip", "zip/infozip-pipe.zip",
                                           "zip/7zip.zip", "zip/bsdtar.zip", "zip/python.zip", "zip/oem-names.zip",
                                           "zip/infozip-password.zip", "zip/infozip-password-pipe.zip",
                                           "zip/7zip-zipcrypto.zip", "names/infozip.zip", "names/7zip.zip",
                                           "names/bsdtar.zip", "names/python.zip"),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                             // Up to the first dot, with '/' and '-' turned into '_':
                             // "zip/infozip-deflate.zip" becomes "zip_infozip_deflate".
                             std::string name = i.param;
                             name = name.substr(0, name.find('.'));
                             for (char& ch : name)
                                 if (ch == '/' || ch == '-') ch = '_';
                             return name;
                         });

// The names of a folder in several scripts, as the extractor reads them.
TEST_F(PackageTest, FolderBuildsTestSound) {
    // One run without a password and one with a non-ASCII password. An empty password leaves
    // fo.password empty and the package unencrypted.
    for (const std::string password : {"", "pässword"}) {
        SCOPED_TRACE(password);
        tvsfx::FolderOptions fo;
        if (!password.empty()) fo.password = tvsfx::PasswordBytes(password, false);
        const Bytes zip = tvsfx::PackFolder(kNames + "tree", fo);
        WriteBytes(dir / "pkg.exe", PackageOf(zip, "setup.bat"));
        // An empty fo.password is passed as no password at all, not as an empty one.
        const TestRun r = RunTest(dir / "pkg.exe", fo.password.empty() ? std::nullopt : std::optional(fo.password));
        EXPECT_EQ(r.status, 0) << r.out;
        // The same four names must test OK in both runs.
        for (const char* name : {"OK  café.txt\n", "OK  日本語/説明.txt\n", "OK  😀.txt\n", "OK  Кириллица/\n"})
            EXPECT_TRUE(r.Has(name)) << name << "\n" << r.out;
    }
}

TEST_F(PackageTest, SpannedSetIsReadFromItsVolumes) {
    // 4000 bytes of noise plus a small setup.bat, split with spanSizes {1000, 1000}, give the
    // three disks the assertion below requires.
    fs::create_directory(dir / "tree");
    WriteBytes(dir / "tree/big.bin", Noise(4000));  // stored, its data across disks 1 to 3
    WriteBytes(dir / "tree/setup.bat", Lines(2));
    tvsfx::FolderOptions fo;
    fo.password = "secret";
    tvsfx::BuildOptions o;
    o.texts[tvsfx::CFG_COMMAND] = "setup.bat";
    o.flags = SFX_PASSWORD;
    o.spanSizes = {1000, 1000};
    const tvsfx::BuildResult b = tvsfx::BuildPackage(FakeStub().Make(), tvsfx::PackFolder(dir / "tree", fo), o);
    // Each disk gets its own folder; the set is entered through disk1/SETUP.EXE, and the data
    // lives in SETUP.ZIP volumes.
    tvsfx::WriteSpannedSet(dir / "set", b.disks);
    ASSERT_EQ(b.disks.size(), 3u);

    TestRun r = RunTest(dir / "set/disk1/SETUP.EXE", std::string("secret"));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(r.Has("OK  big.bin\nOK  setup.bat\nresult: ok, 2 member(s) sound\n")) << r.out;

    // A byte of big.bin's data on disk 2 changed: that member, and no other.
    Bytes volume = ReadBytes(dir / "set/disk2/SETUP.ZIP");
    // Byte 500 of the disk 2 volume lies inside big.bin's data, so only that member's CRC fails.
    volume[500] ^= 0x10;
    WriteBytes(dir / "set/disk2/SETUP.ZIP", volume);
    r = RunTest(dir / "set/disk1/SETUP.EXE", std::string("secret"));
    EXPECT_EQ(r.status, 1) << r.out;
    // The BAD line for big.bin must open the output, ahead of setup.bat's OK line.
    EXPECT_EQ(r.out.rfind("BAD big.bin: its data's CRC-32 is ", 0), 0u) << r.out;
    EXPECT_TRUE(r.Has("\nOK  setup.bat\nresult: 1 of 2 member(s) bad\n")) << r.out;

    // A volume missing.
    fs::remove(dir / "set/disk3/SETUP.ZIP");
    // With disk 3's volume deleted, the archive cannot be read across all disks, and the missing
    // volume is named.
    r = RunTest(dir / "set/disk1/SETUP.EXE", std::string("secret"));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.Has("BAD (archive): disk 3 has no volume file SETUP.ZIP\n")) << r.out;

    // The executable away from its disk folders.
    fs::copy_file(dir / "set/disk1/SETUP.EXE", dir / "SETUP.EXE");
    // The executable copied away from its disk folders is refused through stderr, before any
    // member is tested.
    r = RunTest(dir / "SETUP.EXE");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("is the executable of a spanned set"), std::string::npos) << r.err;
}

TEST_F(PackageTest, SignedPackageTestsSound) {
    const std::string cert = dir / "cert.pem", key = dir / "key.pem";
    std::string log;
    // A throwaway self-signed certificate and unencrypted key are made with openssl, so the
    // signing step has its inputs.
    ASSERT_EQ(Shell("openssl req -x509 -newkey rsa:2048 -sha256 -days 30 -nodes -subj '/CN=Tarvex Test Signer' "
                    "-keyout '" + key + "' -out '" + cert + "'",
                    &log),
              0)
        << log;
    tvsfx::BuildOptions o;
    o.texts[tvsfx::CFG_COMMAND] = kSystemCommand;
    // With SFX_CHECK_AFTER_HEADERS, the self-check does not start at byte 0 but past the
    // executable headers, which signing rewrites.
    o.flags = SFX_CHECK_AFTER_HEADERS;
    tvsfx::SignOptions so;
    so.certificate = cert;
    so.key = key;
    // Built on the real i686 stub, not the fake one, and signed after the build, so TestPackage
    // must still find and read the archive.
    const Bytes signedPkg = tvsfx::SignExecutable(tvsfx::BuildPackage(ReadBytes(STUB_I686), Plain(), o).exe, so);
    WriteBytes(dir / "signed.exe", signedPkg);
    const TestRun r = RunTest(dir / "signed.exe");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(r.Has("result: ok, 4 member(s) sound\n")) << r.out;
}

struct NotPackageCase {
    const char* name;
    Bytes content;
};

TEST_F(PackageTest, NoPackageIsReported) {
    // Noise, a plain ZIP and an empty file all lack a stub header; each must be refused on stderr
    // with nothing printed on stdout.
    const NotPackageCase cases[] = {{"random", Noise(3000)}, {"zip", MakeZip(kMembers)}, {"empty", {}}};
    for (const NotPackageCase& c : cases) {
        WriteBytes(dir / c.name, c.content);
        const TestRun r = RunTest(dir / c.name);
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_NE(r.err.find("is not a package"), std::string::npos) << c.name << ": " << r.err;
    }
    // A missing file is reported as "cannot open" rather than as "not a package".
    const TestRun missing = RunTest(dir / "absent.exe");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("cannot open"), std::string::npos) << missing.err;
}

}  // namespace
}  // namespace tvsfxtest
