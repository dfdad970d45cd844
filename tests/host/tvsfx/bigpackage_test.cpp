// Packages past the limits of 32 bits and of one file, built by tvsfx and
// extracted by the stub's own walk: ZIP64 archives of real zip tools and
// of more than 65,535 members, a package split into volumes beside it,
// and a package of 4 GiB or more, planned over an archive that is never
// written out (its member data a run of zeros that a source makes up).
#include "builder.h"
#include "bytesource.h"
#include "header.h"
#include "sfxformat.h"
#include "stubrun.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace tvsfxtest {
namespace {

std::size_t ArchiveStart(const Bytes& pkg) { return Le32(pkg, FindSig(pkg).at(0) + 12); }

struct Built {
    std::string stub, package;
};

// tvsfx build of --archive or --folder `input` with options, into dir.
Built Build(const TempDir& dir, const std::vector<std::string>& input, const std::vector<std::string>& options = {}) {
    Built b{dir / "stub.exe", dir / "pkg.exe"};
    WriteBytes(b.stub, FakeStub().Make());
    std::vector<std::string> args = {"build", "--stub", b.stub, "-o", b.package, "--command", "setup.exe"};
    args.insert(args.end(), input.begin(), input.end());
    args.insert(args.end(), options.begin(), options.end());
    CliResult r = Cli(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return b;
}

struct ToolArchive {
    const char* name;
    const char* command;  // makes t.zip in a folder holding a.txt and d/b.txt
};

void PrintTo(const ToolArchive& c, std::ostream* os) { *os << c.name; }

class Zip64ToolTest : public ::testing::TestWithParam<ToolArchive> {};

// Each writes ZIP64 records for small members; the package keeps them, and
// the stub takes the sizes from the local ZIP64 fields.
TEST_P(Zip64ToolTest, PackagesAndExtracts) {
    TempDir dir;
    std::string out;
    ASSERT_EQ(Shell("cd '" + dir.path() + "' && mkdir d && printf 'hello\\n' > a.txt && seq 1 3000 > d/b.txt && " +
                        GetParam().command,
                    &out),
              0)
        << out;
    const Built b = Build(dir, {"--archive", dir / "t.zip"});
    const Bytes pkg = ReadBytes(b.package);
    WalkResult w = StubWalk({pkg}, ArchiveStart(pkg), false);
    EXPECT_EQ(w.error, "");
    ASSERT_EQ(w.members.size(), 2u);
    for (const WalkedMember& m : w.members) EXPECT_TRUE(m.data == ReadBytes(dir / m.name)) << m.name;
    CliResult test = Cli({"inspect", "--test", b.package});
    EXPECT_EQ(test.status, 0) << test.out << test.err;
    CliResult inspect = Cli({"inspect", b.package});
    EXPECT_NE(inspect.out.find("  ZIP64: 2 of 2 members with ZIP64 fields"), std::string::npos) << inspect.out;
}

INSTANTIATE_TEST_SUITE_P(
    Tools, Zip64ToolTest,
    ::testing::Values(ToolArchive{"infozip_fz", "zip -q -X -fz t.zip a.txt d/b.txt"},
                      ToolArchive{"infozip_pipe", "cat a.txt | zip -q -X t.zip - && printf '@ -\\n@=a.txt\\n' | "
                                                  "zipnote -w t.zip && zip -q -X -fz t.zip d/b.txt"},
                      ToolArchive{"python", "python3 -c \"import zipfile\n"
                                            "with zipfile.ZipFile('t.zip', 'w') as z:\n"
                                            "    for name, method in (('a.txt', zipfile.ZIP_STORED), "
                                            "('d/b.txt', zipfile.ZIP_DEFLATED)):\n"
                                            "        info = zipfile.ZipInfo(name)\n"
                                            "        info.compress_type = method\n"
                                            "        with z.open(info, 'w', force_zip64=True) as f:\n"
                                            "            f.write(open(name, 'rb').read())\n\""}),
    [](const ::testing::TestParamInfo<ToolArchive>& i) { return std::string(i.param.name); });

// More members than the end record counts: from Python's archive, and from
// a folder, whose archive libzip gives a ZIP64 end record.
TEST(BigPackage, MoreThan65535Members) {
    TempDir dir;
    std::string out;
    ASSERT_EQ(Shell("cd '" + dir.path() + "' && mkdir tree && python3 -c \"import zipfile, os\n"
                    "with zipfile.ZipFile('t.zip', 'w') as z:\n"
                    "    for i in range(65537):\n"
                    "        z.writestr('f%05d' % i, str(i))\n"
                    "        open(os.path.join('tree', 'f%05d' % i), 'w').write(str(i))\n\"",
                    &out, 120),
              0)
        << out;
    for (const std::vector<std::string>& input :
         {std::vector<std::string>{"--archive", dir / "t.zip"}, std::vector<std::string>{"--folder", dir / "tree"}}) {
        const Built b = Build(dir, input);
        const Bytes pkg = ReadBytes(b.package);
        WalkResult w = StubWalk({pkg}, ArchiveStart(pkg), false);
        EXPECT_EQ(w.error, "") << input[0];
        ASSERT_EQ(w.members.size(), 65537u) << input[0];
        EXPECT_EQ(w.members.back().path, "f65536");
        EXPECT_EQ(std::string(w.members.back().data.begin(), w.members.back().data.end()), "65536");
        CliResult test = Cli({"inspect", "--test", b.package});
        EXPECT_EQ(test.status, 0) << input[0];
        EXPECT_NE(test.out.find("result: ok, 65537 member(s) sound"), std::string::npos) << input[0];
    }
}

// A folder split into volumes of at most 64 KiB beside the package: the
// package holds no archive, each volume carries its tag, the stub's walk
// goes through all of them (a text of several deflate blocks among the
// files), inspect --test passes, and volumes of an earlier, longer build
// beyond the new count are removed.
TEST(BigPackage, SplitIntoVolumesBesideThePackage) {
    TempDir dir;
    std::string out;
    ASSERT_EQ(Shell("cd '" + dir.path() + "' && mkdir -p tree/d && seq 1 600000 > tree/d/numbers.txt && "
                    "head -c 200000 /dev/urandom > tree/noise.bin && printf 'hi\\n' > tree/setup.exe",
                    &out),
              0)
        << out;
    const std::uint8_t magic[] = {SPLIT_TAG_MAGIC_BYTES};
    Bytes stale(magic, magic + sizeof magic);
    stale.resize(64, 0);
    WriteBytes(dir / "pkg.099", stale);  // beyond the new count, with a gap: left
    const Built b = Build(dir, {"--folder", dir / "tree"}, {"--split", "64k"});
    std::vector<std::optional<Bytes>> files = {ReadBytes(b.package)};
    for (unsigned n = 1; Exists(dir / ("pkg." + std::string(n < 10 ? "00" : "0") + std::to_string(n))); ++n) {
        const Bytes v = ReadBytes(dir / ("pkg." + std::string(n < 10 ? "00" : "0") + std::to_string(n)));
        EXPECT_LE(v.size(), 65536u);
        EXPECT_EQ(std::memcmp(v.data(), magic, sizeof magic), 0);
        EXPECT_EQ(Le16(v, SPLIT_TAG_NUMBER), n);
        files.push_back(v);
    }
    ASSERT_GT(files.size(), 10u);
    const tvsfx::StubHeader h = tvsfx::ReadHeader(*files[0], FindSig(*files[0]).at(0));
    EXPECT_EQ(h.sfxFlags & (SFX_SPANNED | SFX_SPLIT | SFX_VOLUME_EXE), unsigned(SFX_SPANNED | SFX_SPLIT));
    EXPECT_EQ(h.archiveOffset, files[0]->size()) << "the package holds no archive";
    EXPECT_EQ(Le16(Bytes(h.reserved.begin(), h.reserved.end()), 4), files.size() - 1);

    WalkResult w = StubSplitWalk(files);
    EXPECT_EQ(w.error, "");
    ASSERT_EQ(w.members.size(), 4u);
    for (const WalkedMember& m : w.members)
        if (m.path.back() != '/') EXPECT_TRUE(m.data == ReadBytes(dir / ("tree/" + m.path))) << m.path;
    CliResult test = Cli({"inspect", "--test", b.package});
    EXPECT_EQ(test.status, 0) << test.out;

    // The next build into fewer volumes removes the ones behind them.
    const std::size_t before = files.size() - 1;
    Build(dir, {"--folder", dir / "tree"}, {"--split", "200k"});
    EXPECT_FALSE(Exists(dir / ("pkg.0" + std::to_string(before))));
    EXPECT_TRUE(Exists(dir / "pkg.099"));
    EXPECT_EQ(Cli({"inspect", "--test", b.package}).status, 0);
}

// A stored member of `size` zeros in a ZIP64 archive, made up as it is
// read: local header with its ZIP64 field, the zeros, the central entry,
// the ZIP64 end record, its locator and the end record.
class ZerosArchive : public tvsfx::ByteSource {
public:
    explicit ZerosArchive(std::uint64_t size) : size_(size) {
        const std::string name = "zeros.bin";
        head_ = Bytes(30, 0);
        SetLe32(head_, 0, 0x04034B50);
        head_[4] = 45;
        SetLe32(head_, 18, 0xFFFFFFFF);
        SetLe32(head_, 22, 0xFFFFFFFF);
        head_[26] = static_cast<std::uint8_t>(name.size());
        head_[28] = 20;
        head_.insert(head_.end(), name.begin(), name.end());
        Bytes field = {1, 0, 16, 0};
        Put64(field, size);
        Put64(field, size);
        head_.insert(head_.end(), field.begin(), field.end());
        const std::uint64_t central = head_.size() + size;
        tail_ = Bytes(46, 0);
        SetLe32(tail_, 0, 0x02014B50);
        tail_[4] = 45;
        tail_[6] = 45;
        SetLe32(tail_, 20, 0xFFFFFFFF);
        SetLe32(tail_, 24, 0xFFFFFFFF);
        tail_[28] = static_cast<std::uint8_t>(name.size());
        tail_[30] = 20;
        tail_.insert(tail_.end(), name.begin(), name.end());
        tail_.insert(tail_.end(), field.begin(), field.end());
        const std::uint64_t centralSize = tail_.size();
        const std::uint64_t zip64End = central + centralSize;
        Bytes e = {0x50, 0x4B, 0x06, 0x06};
        Put64(e, 44);
        e.insert(e.end(), {45, 0, 45, 0, 0, 0, 0, 0, 0, 0, 0, 0});
        Put64(e, 1);
        Put64(e, 1);
        Put64(e, centralSize);
        Put64(e, central);
        e.insert(e.end(), {0x50, 0x4B, 0x06, 0x07, 0, 0, 0, 0});
        Put64(e, zip64End);
        e.insert(e.end(), {1, 0, 0, 0});
        e.insert(e.end(), {0x50, 0x4B, 0x05, 0x06, 0, 0, 0, 0, 1, 0, 1, 0});
        e.insert(e.end(), {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0});
        SetLe32(e, e.size() - 10, static_cast<std::uint32_t>(centralSize));
        tail_.insert(tail_.end(), e.begin(), e.end());
    }
    std::uint64_t Size() const override { return head_.size() + size_ + tail_.size(); }
    using ByteSource::Read;
    void Read(std::uint64_t pos, void* dst, std::size_t n) const override {
        auto* out = static_cast<std::uint8_t*>(dst);
        for (std::size_t i = 0; i < n; ++i, ++pos) {
            if (pos < head_.size()) out[i] = head_[pos];
            else if (pos < head_.size() + size_) out[i] = 0;
            else out[i] = tail_.at(pos - head_.size() - size_);
        }
    }
    std::string Name() const override { return "the archive of zeros"; }

private:
    static void Put64(Bytes& b, std::uint64_t v) {
        for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    std::uint64_t size_;
    Bytes head_, tail_;
};

// 4 GiB in one file is more than Windows starts: refused, naming --split;
// split, the same archive is planned into volumes of the given size.
TEST(BigPackage, FourGiBInOneFileIsRefusedAndSplits) {
    const ZerosArchive zip(4ull << 30);
    tvsfx::BuildOptions o;
    o.texts[tvsfx::CFG_COMMAND] = "setup.exe";
    try {
        tvsfx::PlanPackage(FakeStub().Make(), zip, o);
        ADD_FAILURE() << "a package of 4 GiB in one file was planned";
    } catch (const tvsfx::Error& e) {
        EXPECT_NE(std::string(e.what()).find("--split SIZE"), std::string::npos) << e.what();
    }
    o.splitSize = 1536ull << 20;
    o.exeName = "pkg.exe";
    const tvsfx::PackagePlan plan = tvsfx::PlanPackage(FakeStub().Make(), zip, o);
    ASSERT_EQ(plan.volumes.size(), 3u);
    std::uint64_t total = 0;
    for (const tvsfx::PlannedFile& v : plan.volumes) {
        EXPECT_LE(v.pieces.Size(), o.splitSize) << v.name;
        total += v.pieces.Size() - SPLIT_TAG_SIZE;
    }
    EXPECT_EQ(plan.volumes[0].name, "pkg.001");
    EXPECT_EQ(plan.header.totalUnpacked, 0u) << "the total's low 32 bits";
    EXPECT_EQ(plan.header.totalUnpackedHigh, 1u) << "and its high ones";
    EXPECT_EQ(total, 4 + zip.Size()) << "the spanning signature, then the whole archive";
}

}  // namespace
}  // namespace tvsfxtest
