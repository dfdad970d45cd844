// A package split into volume files beside it (SETUP.EXE, SETUP.001, ...),
// run by the stub's own start-up and walk over the platform doubles: every
// volume is checked before anything is extracted, a volume that is
// missing, of the wrong size or another package's ends the run naming the
// file, and the walk goes on from each volume to the next behind its tag.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fixture.h"
#include "sfxformat.h"
#include "stubrun.h"
#include "testutil.h"

namespace tvsfxtest {
namespace {

constexpr std::uint32_t kIdentity = 0x5EED1D01;
constexpr std::size_t kHeaderAt = 16;

void Put16At(Bytes& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void Put64At(Bytes& b, std::size_t at, std::uint64_t v) {
    SetLe32(b, at, static_cast<std::uint32_t>(v));
    SetLe32(b, at + 4, static_cast<std::uint32_t>(v >> 32));
}

// Three members: stored noise, deflated text, stored noise.
const Bytes& Archive() {
    static const Bytes zip = MakeZip({ZipEntry("one.bin", Noise(5000, 1)), ZipEntry("two.txt", Lines(800), true),
                                      ZipEntry("three.bin", Noise(4000, 3))});
    return zip;
}

// Where the data of the archive's member named name begins.
std::size_t DataStart(const Bytes& zip, const std::string& name) {
    for (std::size_t at = 0; Le32(zip, at) == 0x04034B50;) {
        std::size_t data = at + 30 + Le16(zip, at + 26) + Le16(zip, at + 28);
        if (std::string(zip.begin() + at + 30, zip.begin() + at + 30 + Le16(zip, at + 26)) == name) return data;
        at = data + Le32(zip, at + 18);
    }
    throw std::runtime_error("no member " + name);
}

constexpr std::uint32_t kSplitFlags = SFX_SPANNED | SFX_SPLIT;

// What a split package is made of, for the cases to spoil.
struct Layout {
    std::uint16_t count = 3;  // the header's volume count, and every tag's
    std::uint32_t flags = kSplitFlags;
    unsigned volumes = 3;     // 3, or 1 holding the whole archive
    std::size_t archiveEnd = 0;  // the archive cut off here; 0: whole
};

// The package (a stand-in for the stub image with its header; no archive)
// and its volumes SETUP.001, ..., each a tag and the next part of the
// archive behind the spanning signature.  Three volumes end inside the
// data of one.bin and of two.txt, so that both go on on the next volume.
std::vector<std::optional<Bytes>> MakeSplit(const Layout& s = {}) {
    Bytes stream = {0x50, 0x4B, 0x07, 0x08};
    stream.insert(stream.end(), Archive().begin(), Archive().end());
    if (s.archiveEnd != 0) stream.resize(4 + s.archiveEnd);
    std::vector<std::size_t> cuts = {0, stream.size()};
    if (s.volumes == 3)
        cuts = {0, 4 + DataStart(Archive(), "one.bin") + 1000, 4 + DataStart(Archive(), "two.txt") + 300,
                stream.size()};

    Bytes package(kHeaderAt + HDR_SIZE + 40, 'x');
    const std::uint8_t signature[] = {SFX_SIGNATURE_BYTES};
    std::memcpy(&package[kHeaderAt], signature, sizeof signature);
    std::memset(&package[kHeaderAt + SFX_SIGNATURE_SIZE], 0, HDR_SIZE - SFX_SIGNATURE_SIZE);
    SetLe32(package, kHeaderAt + HDR_ARCHIVE_OFFSET, static_cast<std::uint32_t>(package.size()));
    SetLe32(package, kHeaderAt + HDR_SFX_FLAGS, s.flags);
    SetLe32(package, kHeaderAt + HDR_SPLIT_ID, kIdentity);
    Put16At(package, kHeaderAt + HDR_SPLIT_COUNT, s.count);

    std::vector<std::optional<Bytes>> files = {package};
    for (std::uint16_t n = 1; n < cuts.size(); ++n) {
        Bytes volume(SPLIT_TAG_SIZE);
        const std::uint8_t magic[] = {SPLIT_TAG_MAGIC_BYTES};
        std::memcpy(volume.data(), magic, sizeof magic);
        Put16At(volume, SPLIT_TAG_NUMBER, n);
        Put16At(volume, SPLIT_TAG_COUNT, s.count);
        SetLe32(volume, SPLIT_TAG_ID, kIdentity);
        volume.insert(volume.end(), stream.begin() + cuts[n - 1], stream.begin() + cuts[n]);
        Put64At(volume, SPLIT_TAG_VOLUME_SIZE, volume.size());
        files.push_back(volume);
    }
    return files;
}

TEST(SplitPackage, MembersGoOnFromEachVolumeToTheNext) {
    const struct {
        const char* name;
        Layout layout;
        unsigned disks[3][2];  // each member's first and last volume
    } cases[] = {
        {"three_volumes", Layout{}, {{1, 2}, {2, 3}, {3, 3}}},
        {"one_volume", Layout{1, kSplitFlags, 1}, {{1, 1}, {1, 1}, {1, 1}}},
    };
    const struct {
        const char* path;
        Bytes data;
    } members[] = {{"one.bin", Noise(5000, 1)}, {"two.txt", Lines(800)}, {"three.bin", Noise(4000, 3)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WalkResult r = StubSplitWalk(MakeSplit(c.layout));
        EXPECT_EQ(r.error, "");
        EXPECT_EQ(r.exitCode, 0);
        ASSERT_EQ(r.members.size(), 3u);
        for (std::size_t k = 0; k < 3; ++k) {
            SCOPED_TRACE(members[k].path);
            EXPECT_EQ(r.members[k].path, members[k].path);
            EXPECT_TRUE(r.members[k].data == members[k].data);
            EXPECT_EQ(r.members[k].disk, c.disks[k][0]);
            EXPECT_EQ(r.members[k].lastDisk, c.disks[k][1]);
        }
    }
}

std::string Missing(const std::string& path) {
    return "The file " + path +
           " is missing.\n\nIt is part of this package and must lie beside it, in the same folder.  "
           "Put it there and start the package again.";
}
std::string WrongSize(const std::string& path) {
    return "The file " + path +
           " has the wrong size: it is incomplete or damaged.\n\n"
           "Copy or download it again, put it beside the package and start the package again.";
}
std::string Foreign(const std::string& path) {
    return "The file " + path +
           " is not part of this package: it comes from another package or another build, or it was renamed.\n\n"
           "Put the file that came with this package beside it and start the package again.";
}

const char kHeaderCorrupt[] =
    "Tarvex Self-Extractor header corrupt.  Possible cause:  bad disk or file transfer error";

// Every volume is checked at start-up: whatever is wrong with one ends the
// run before anything is extracted, with a box that names the file and
// the exit code of a damaged package.
TEST(SplitPackage, AVolumeThatIsNotRightEndsTheRunBeforeExtracting) {
    const std::string first = SplitVolumePath(1), second = SplitVolumePath(2), third = SplitVolumePath(3);
    auto spoil = [](void (*change)(std::vector<std::optional<Bytes>>&), const Layout& s = {}) {
        std::vector<std::optional<Bytes>> files = MakeSplit(s);
        if (change != nullptr) change(files);
        return files;
    };
    const struct {
        const char* name;
        std::vector<std::optional<Bytes>> files;
        std::vector<unsigned> held;
        std::string error;
    } cases[] = {
        {"missing", spoil([](auto& f) { f[3].reset(); }), {}, Missing(third)},
        {"first_missing", spoil([](auto& f) { f[1].reset(); }), {}, Missing(first)},
        {"short", spoil([](auto& f) { f[3]->pop_back(); }), {}, WrongSize(third)},
        {"shorter_than_its_tag", spoil([](auto& f) { f[2]->resize(SPLIT_TAG_SIZE - 1); }), {}, WrongSize(second)},
        {"longer", spoil([](auto& f) { f[2]->push_back(0); }), {}, WrongSize(second)},
        {"foreign_identity", spoil([](auto& f) { (*f[3])[SPLIT_TAG_ID] ^= 1; }), {}, Foreign(third)},
        {"wrong_number", spoil([](auto& f) { std::swap(f[2], f[3]); }), {}, Foreign(second)},
        {"wrong_count", spoil([](auto& f) { (*f[2])[SPLIT_TAG_COUNT] = 4; }), {}, Foreign(second)},
        {"bad_magic", spoil([](auto& f) { (*f[1])[0] = 'X'; }), {}, Foreign(first)},
        // There, but another program holds it.
        {"held", spoil(nullptr), {2},
         "Error reading " + second + ".  Possible cause: bad disk or file transfer error."},
        // The largest count is taken: the volumes after the third are missing.
        {"most_volumes", spoil(nullptr, Layout{SPLIT_MAX_VOLUMES}), {}, Missing(SplitVolumePath(4))},
        // The header's own count and flags.
        {"count_0", spoil(nullptr, Layout{0}), {}, kHeaderCorrupt},
        {"count_over_the_most", spoil(nullptr, Layout{SPLIT_MAX_VOLUMES + 1}), {}, kHeaderCorrupt},
        {"not_spanned", spoil(nullptr, Layout{3, SFX_SPLIT}), {}, kHeaderCorrupt},
        {"with_volume_exe", spoil(nullptr, Layout{3, kSplitFlags | SFX_VOLUME_EXE}), {}, kHeaderCorrupt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WalkResult r = StubSplitWalk(c.files, c.held);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.exitCode, 1620);
        EXPECT_TRUE(r.members.empty()) << "nothing may be extracted";
    }
}

// Archive data that runs on past the last volume is damaged data, read
// as far as it goes; no volume after the count is looked for.
TEST(SplitPackage, DataPastTheLastVolumeIsAReadError) {
    Layout s;
    s.archiveEnd = DataStart(Archive(), "three.bin") + 100;
    WalkResult r = StubSplitWalk(MakeSplit(s));
    EXPECT_EQ(r.error, "Error reading C:\\PKG\\SETUP.EXE.  Possible cause: bad disk or file transfer error.");
    EXPECT_EQ(r.exitCode, 1603);
    ASSERT_EQ(r.members.size(), 3u);
    EXPECT_EQ(r.members[2].lastDisk, 3u);
}

}  // namespace
}  // namespace tvsfxtest
