#include "builder.h"

#include "buildchecks.h"
#include "codepage.h"
#include "folder.h"
#include "membername.h"
#include "peimage.h"
#include "sfxformat.h"
#include "signature.h"
#include "span.h"
#include "ziparchive.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

namespace tvsfx {

namespace fs = std::filesystem;

namespace {

enum : std::uint64_t { MAX_FILE = 0xFFFFFFFFu };
enum { MAX_DISKS = 999 };

std::string Num(std::uint64_t v) { return std::to_string(v); }

bool SameNameIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::toupper(x) == std::toupper(y);
           });
}

std::size_t FindStubHeader(const Bytes& stub) {
    std::vector<std::size_t> sigs = FindSignatures(stub.data(), stub.size());
    if (sigs.empty()) throw Error("the stub has no header signature (4B 44 52 01 73 66 78 02)");
    if (sigs.size() > 1) {
        std::string where;
        for (std::size_t s : sigs) where += (where.empty() ? "" : ", ") + Num(s);
        throw Error("the stub holds the header signature " + Num(sigs.size()) + " times (at offsets " + where +
                    "); it must occur exactly once");
    }
    if (stub.size() - sigs[0] < HDR_SIZE)
        throw Error("the stub header at offset " + Num(sigs[0]) + " is cut off by the end of the stub");
    return sigs[0];
}

Bytes MakeBlock(const BuildOptions& o, std::uint32_t flags) {
    bool anyText = std::any_of(o.texts.begin(), o.texts.end(), [](const std::string& s) { return !s.empty(); });
    if (o.testConfigRaw && o.testConfigInflated)
        throw Error("give only one of --test-config-raw and --test-config-inflated");
    bool testBlock = o.testConfigRaw || o.testConfigInflated;
    if (o.noConfig && (anyText || testBlock))
        throw Error("--no-config leaves no configuration block for strings or a test block");
    if (testBlock && anyText)
        throw Error("a test configuration block replaces the configuration strings; give one or the other");
    if (o.noConfig) return Bytes();
    if (o.testConfigRaw) return *o.testConfigRaw;
    if (o.testConfigInflated) return DeflateRaw(*o.testConfigInflated);
    return MakeConfigBlock(o.texts, (flags & SFX_HAS_CAPTION) != 0);
}

void CollectWarnings(const ZipArchive& zip, const BuildOptions& o, std::uint32_t flags,
                     std::vector<std::string>& out) {
    bool anyEncrypted = false;
    for (const ZipMember& m : zip.members) {
        if (m.Encrypted()) anyEncrypted = true;
        if (m.method != 0 && m.method != 8 && m.compressedSize != 0 && !m.IsFolder())
            out.push_back(m.name + " uses compression method " + Num(m.method) +
                          "; the extractor unpacks only stored (0) and deflated (8) members");
        if (m.localFlags & 0x40) out.push_back(m.name + " uses strong encryption, which the extractor cannot decrypt");
    }
    if (anyEncrypted && !(flags & SFX_PASSWORD))
        out.push_back("the archive holds encrypted members but SFX_PASSWORD (--archive-is-encrypted) is clear: "
                      "no password will be asked for");
    if (!anyEncrypted && (flags & SFX_PASSWORD))
        out.push_back("SFX_PASSWORD is set but no member is encrypted");
    if (!o.waitProgram.empty() && !(flags & SFX_WAIT_FOR_PROGRAM))
        out.push_back("--wait-program without SFX_WAIT_FOR_PROGRAM (--wait-for-program): the stub will not wait for it");
    // A test block replaces the strings, and its command is unknown.
    if (!o.testConfigRaw && !o.testConfigInflated) CollectCommandWarnings(zip, o.texts, o.codePage, out);
    CollectPathLengthWarnings(zip, o.codePage, out);
}

// Which names the extractor takes as UTF-8.  A name is UTF-8 when flag bit
// 11 is set in either of its headers, or when it was made on a Unix system
// (whose zip tools store the file system's UTF-8 names, most of them
// without the flag) and is valid UTF-8 beyond ASCII, as today's unzip
// tools read it.  The bit is then set in both headers: the extractor reads
// the local one, the zip tools the central one, and both must read the
// same name.  The names keep their bytes, so nothing moves.
void MarkUtf8Names(ZipArchive& za) {
    for (ZipMember& m : za.members) {
        const bool utf8 = ((m.localFlags | m.centralFlags) & ZIP_FLAG_UTF8) != 0 ||
                          ((m.madeBy >> 8) == ZIP_SYSTEM_UNIX && Utf8BeyondAscii(m.name));
        if (!utf8) continue;
        SetMemberFlags(za, m, static_cast<std::uint16_t>(m.localFlags | ZIP_FLAG_UTF8),
                       static_cast<std::uint16_t>(m.centralFlags | ZIP_FLAG_UTF8));
    }
}

// The extractor ends the whole run at the first member name it refuses, so
// a package with one would never install: every such name is listed.
void RefuseMemberNames(const ZipArchive& zip, int codePage) {
    std::vector<std::string> refused;
    for (const ZipMember& m : zip.members) {
        std::string why = MemberNameRefusal(m.name, codePage, m.Utf8Name());
        if (!why.empty()) refused.push_back(why);
    }
    if (refused.empty()) return;
    if (refused.size() == 1) throw Error(refused[0] + ": the extractor refuses it");
    std::string text = "the extractor refuses " + Num(refused.size()) + " member names:";
    for (const std::string& r : refused) text += "\n  " + r;
    throw Error(text);
}

// The image checksum is made true for the finished file where the
// self-check leaves it out.  Where the self-check covers it, each would
// have to be computed before the other, so it is set to 0, "no checksum"
// (the loader checks the checksums of drivers and boot-time DLLs only),
// rather than left holding the stub's, which no longer fits the file.
void FinishHeader(PackagePlan& r, std::size_t hdr, StubHeader h, const BuildOptions& o) {
    Bytes& head = r.exe.HeldAt(0);
    std::optional<PeLayout> pe;
    try {
        pe = ReadPeLayout(head, "the stub");
    } catch (const Error&) {
        // Not a PE image (a test stub): no checksum to keep.
    }
    const bool checksumCovered =
        pe && !o.noCrc && SelfCheckStart(head, h.archiveOffset, h.sfxFlags) <= pe->checksumPos;
    if (checksumCovered) Put32(head, pe->checksumPos, 0);
    h.selfCrc = 0;
    WriteHeader(head, hdr, h);
    if (!o.noCrc) {
        h.selfCrc = ComputeSelfCrc(head, h.archiveOffset, h.sfxFlags);
        WriteHeader(head, hdr, h);
    }
    if (pe && !checksumCovered) {
        Put32(head, pe->checksumPos, 0);
        const std::uint32_t sum = ComputePeChecksum(r.exe, pe->checksumPos);
        Put32(r.exe.HeldAt(0), pe->checksumPos, sum);
    }
    r.headerPos = hdr;
    r.header = ReadHeader(r.exe.HeldAt(0), hdr);
}

// The archive's bytes from `from` to the end of its end record: the
// member data as ranges of the input, every header (as the build has
// changed it) held in memory.
Pieces ArchivePieces(const ByteSource& zip, const ZipArchive& za, std::size_t from) {
    Pieces p;
    std::size_t at = from;
    for (std::size_t idx : za.fileOrder) {
        const ZipMember& m = za.members[idx];
        p.Add(zip, at, m.localPos - at);  // spanning markers
        p.Add(m.local);
        at = m.localPos + m.localLen;
        p.Add(zip, at, m.recordEnd - at);
        at = m.recordEnd;
    }
    p.Add(zip, at, za.centralPos - at);
    p.Add(za.central);
    p.Add(za.zip64End);
    p.Add(za.locator);
    p.Add(za.end);
    return p;
}

// Where a record of the input archive lands: on which disk (0-based), at
// which offset of that disk's file.
struct Place {
    std::uint32_t disk = 0;
    std::uint64_t offset = 0;
};

void PutOffset32(Bytes& b, std::size_t pos, std::uint64_t value, const std::string& what) {
    if (Get32(b, pos) == ZIP64_MARK) return;  // the ZIP64 record holds it
    if (value >= ZIP64_MARK) throw Error(what + " would lie at offset " + Num(value) + ", past what 32 bits hold");
    Put32(b, pos, static_cast<std::uint32_t>(value));
}

void PutDisk16(Bytes& b, std::size_t pos, std::uint32_t disk) {
    if (Get16(b, pos) == 0xFFFF) return;  // the ZIP64 record holds it
    Put16(b, pos, static_cast<std::uint16_t>(disk));
}

// Sets every disk number and offset in the central directory and the end
// records for the places where the build puts the records; `disks` is
// the number of disks.
void PlaceRecords(ZipArchive& za, const std::function<Place(std::size_t)>& place, std::uint32_t disks) {
    Bytes& c = za.central;
    for (const ZipMember& m : za.members) {
        const Place p = place(m.localPos);
        const std::size_t at = za.CentralAt(m);
        PutDisk16(c, at + CEN_DISK, p.disk);
        if (m.centralOffsetAt)
            WriteQword(c.data() + m.centralOffsetAt, p.offset);
        else
            PutOffset32(c, at + CEN_LOCAL_OFFSET, p.offset, "the local header of " + m.name);
    }
    const Place cd = place(za.centralPos), end = place(za.endPos);
    std::uint64_t entriesHere = 0;
    for (const ZipMember& m : za.members)
        if (place(m.centralPos).disk == end.disk) ++entriesHere;
    Bytes& e = za.end;
    PutDisk16(e, END_DISK, end.disk);
    PutDisk16(e, END_CENTRAL_DISK, cd.disk);
    if (Get16(e, END_ENTRIES_HERE) != 0xFFFF) Put16(e, END_ENTRIES_HERE, static_cast<std::uint16_t>(entriesHere));
    PutOffset32(e, END_CENTRAL_OFFSET, cd.offset, "the central directory");
    if (!za.Zip64()) return;
    const Place z64 = place(za.zip64EndPos);
    std::uint8_t* r = za.zip64End.data();
    WriteDword(r + Z64_END_DISK, end.disk);
    WriteDword(r + Z64_END_CENTRAL_DISK, cd.disk);
    WriteQword(r + Z64_END_ENTRIES_HERE, entriesHere);
    WriteQword(r + Z64_END_CENTRAL_OFFSET, cd.offset);
    std::uint8_t* l = za.locator.data();
    WriteDword(l + Z64_LOC_DISK, z64.disk);
    WriteQword(l + Z64_LOC_OFFSET, z64.offset);
    WriteDword(l + Z64_LOC_DISKS, disks);
}

// The regions of the archive as one stream for a set of volumes: the
// spanning signature, the local records, the central directory and the
// end records, where the stream begins with the signature and goes on
// with the input from its first local record (a shift of `shift`).
std::vector<Region> SpanRegions(const ZipArchive& za, std::size_t total, std::ptrdiff_t shift) {
    auto at = [&](std::size_t zipPos) { return static_cast<std::size_t>(static_cast<std::ptrdiff_t>(zipPos) + shift); };
    std::vector<Region> regions;
    std::size_t pos = 0;
    auto add = [&](std::size_t end, RegionKind kind, const std::string& what) {
        if (end > pos) regions.push_back({pos, end, kind, what});
        pos = std::max(pos, end);
    };
    add(4, RegionKind::Whole, "the spanning signature");
    for (std::size_t idx : za.fileOrder) {
        const ZipMember& m = za.members[idx];
        std::size_t local = at(m.localPos);
        add(local, RegionKind::Whole, "a spanning marker");
        std::size_t head = local + m.localLen;
        std::size_t dataEnd = at(m.dataEnd);
        if (m.IsFolder() && m.uncompressedSize == 0)
            head = dataEnd;  // skipped as a whole, never read in chunks
        else if (m.Encrypted())
            head += ZIP_ENCRYPTION_HEADER_SIZE;
        add(head, RegionKind::Whole, "the local header of " + m.name);
        add(dataEnd, RegionKind::Data, "the data of " + m.name);
        add(at(m.recordEnd), RegionKind::Descriptor, "the data descriptor of " + m.name);
    }
    add(at(za.centralPos), RegionKind::Whole, "a spanning marker");
    for (const ZipMember& m : za.members)
        add(at(m.centralPos + m.centralLen), RegionKind::Whole, "the central directory entry of " + m.name);
    add(total, RegionKind::Whole, "the end records");
    // A first volume with nothing but the spanning signature would be of
    // no use: the signature goes with the record behind it.
    if (regions.size() > 1) {
        regions[1].begin = 0;
        regions.erase(regions.begin());
    }
    return regions;
}

// A set of volumes planned over the span stream: where each ends, and
// where each input position lands.
struct VolumePlan {
    std::vector<std::size_t> ends;
    std::ptrdiff_t shift = 0;
    std::vector<std::uint64_t> fileStart;  // where the stream's part begins in each volume file

    std::size_t VolumeOf(std::size_t streamPos) const {
        return static_cast<std::size_t>(std::upper_bound(ends.begin(), ends.end(), streamPos) - ends.begin());
    }
    std::size_t Start(std::size_t v) const { return v == 0 ? 0 : ends[v - 1]; }
    Place At(std::size_t zipPos) const {
        const std::size_t s = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(zipPos) + shift);
        const std::size_t v = VolumeOf(s);
        return Place{static_cast<std::uint32_t>(v), s - Start(v) + fileStart[v]};
    }
};

// The span stream's pieces once the records are placed.
Pieces SpanStream(const ByteSource& zip, const ZipArchive& za) {
    Pieces s;
    Bytes sig(4);
    Put32(sig, 0, ZIP_SPAN_SIG);
    s.Add(std::move(sig));
    s.Add(ArchivePieces(zip, za, za.firstLocal), 0, za.endPos + za.endLen - za.firstLocal);
    return s;
}

std::size_t StreamSize(const ZipArchive& za) { return 4 + (za.endPos + za.endLen - za.firstLocal); }

void PlanSpanned(PackagePlan& r, const ByteSource& zip, ZipArchive& za, std::size_t archiveOffset,
                 const BuildOptions& o, std::uint32_t flags) {
    const bool volumeExe = (flags & SFX_VOLUME_EXE) != 0;
    const std::string zipName = VolumeFileName(o.exeName, false);
    const std::string volName = VolumeFileName(o.exeName, volumeExe);
    if (!volumeExe && SameNameIgnoringCase(zipName, o.exeName))
        throw Error("the executable name " + o.exeName + " leaves no separate name for the volume files");

    const std::size_t total = StreamSize(za);
    VolumePlan vp;
    vp.shift = 4 - static_cast<std::ptrdiff_t>(za.firstLocal);
    std::vector<std::uint64_t> caps = o.spanSizes;
    for (std::size_t i = 0; i < caps.size(); ++i)
        if (caps[i] == 0) throw Error("volume " + Num(i + 1) + " has size 0");
    if (volumeExe) {
        if (caps[0] <= archiveOffset)
            throw Error("volume 1 (" + Num(caps[0]) + " bytes) leaves no room for the archive behind the stub and "
                        "the configuration block (" + Num(archiveOffset) + " bytes)");
        caps[0] -= archiveOffset;
    }
    vp.ends = PlanVolumes(SpanRegions(za, total, vp.shift), total, caps);
    if (vp.ends.size() > MAX_DISKS)
        throw Error("the set would need " + Num(vp.ends.size()) + " disks; labels number at most " + Num(MAX_DISKS));
    vp.fileStart.assign(vp.ends.size(), 0);
    if (volumeExe) vp.fileStart[0] = archiveOffset;
    PlaceRecords(za, [&](std::size_t pos) { return vp.At(pos); }, static_cast<std::uint32_t>(vp.ends.size()));
    const Pieces stream = SpanStream(zip, za);

    for (std::size_t v = 0; v < vp.ends.size(); ++v) {
        Pieces part;
        part.Add(stream, vp.Start(v), vp.ends[v]);
        PlannedDisk disk;
        disk.label = VolumeLabel(static_cast<unsigned>(v + 1));
        if (v == 0) {
            disk.files.push_back({o.exeName, Pieces()});  // the executable, r.exe
            if (volumeExe) {
                r.exe.Add(part, 0, part.Size());
                if (r.exe.Size() > MAX_FILE) throw Error("the executable would exceed 4 GiB");
            } else {
                disk.files.push_back({zipName, std::move(part)});
            }
        } else {
            disk.files.push_back({volName, std::move(part)});
        }
        r.disks.push_back(std::move(disk));
    }
}

// A split package: the volumes beside it, each a tag and a part of the
// span stream; the identity and the count go into the header.
void PlanSplit(PackagePlan& r, const ByteSource& zip, ZipArchive& za, const BuildOptions& o, StubHeader& h) {
    const std::uint64_t limit = std::min<std::uint64_t>(o.splitSize, MAX_FILE);
    if (limit <= SPLIT_TAG_SIZE) throw Error("--split " + Num(o.splitSize) + " leaves no room in a volume");
    const std::size_t total = StreamSize(za);
    VolumePlan vp;
    vp.shift = 4 - static_cast<std::ptrdiff_t>(za.firstLocal);
    const std::vector<std::uint64_t> caps(SPLIT_MAX_VOLUMES + 1, limit - SPLIT_TAG_SIZE);
    vp.ends = PlanVolumes(SpanRegions(za, total, vp.shift), total, caps);
    if (vp.ends.size() > SPLIT_MAX_VOLUMES)
        throw Error("the package would need " + Num(vp.ends.size()) + " volumes of at most " + Num(limit) +
                    " bytes; at most " + Num(SPLIT_MAX_VOLUMES) + " are possible: give a larger --split size");
    vp.fileStart.assign(vp.ends.size(), SPLIT_TAG_SIZE);
    const std::uint32_t count = static_cast<std::uint32_t>(vp.ends.size());
    PlaceRecords(za, [&](std::size_t pos) { return vp.At(pos); }, count);
    const std::uint32_t id = Crc32(za.central.data(), za.central.size());
    const Pieces stream = SpanStream(zip, za);
    for (std::size_t v = 0; v < vp.ends.size(); ++v) {
        const std::uint64_t size = SPLIT_TAG_SIZE + (vp.ends[v] - vp.Start(v));
        Bytes tag = {SPLIT_TAG_MAGIC_BYTES};
        tag.resize(SPLIT_TAG_SIZE);
        Put16(tag, SPLIT_TAG_NUMBER, static_cast<std::uint16_t>(v + 1));
        Put16(tag, SPLIT_TAG_COUNT, static_cast<std::uint16_t>(count));
        Put32(tag, SPLIT_TAG_ID, id);
        WriteQword(tag.data() + SPLIT_TAG_VOLUME_SIZE, size);
        PlannedFile f{SplitVolumeName(o.exeName, static_cast<unsigned>(v + 1)), Pieces()};
        f.pieces.Add(std::move(tag));
        f.pieces.Add(stream, vp.Start(v), vp.ends[v]);
        r.volumes.push_back(std::move(f));
    }
    Put32(h.reserved.data(), id);
    Put16(h.reserved.data() + 4, static_cast<std::uint16_t>(count));
}

}  // namespace

std::string VolumeLabel(unsigned disk) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s %03u", SPAN_LABEL_PREFIX, disk);
    return buf;
}

std::string VolumeFileName(const std::string& exeName, bool exeNaming) {
    std::size_t dot = exeName.rfind('.');
    if (dot == std::string::npos)
        throw Error("the executable name " + exeName + " has no \".\"; the volume names replace its extension");
    return exeName.substr(0, dot) + (exeNaming ? ".EXE" : ".ZIP");
}

std::string SplitVolumeName(const std::string& exeName, unsigned n) {
    char ext[8];
    std::snprintf(ext, sizeof ext, ".%03u", n);
    const std::size_t slash = exeName.find_last_of('/');
    const std::size_t dot = exeName.rfind('.');
    const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (hasExt ? exeName.substr(0, dot) : exeName) + ext;
}

PackagePlan PlanPackage(const Bytes& plainStub, const ByteSource& zip, const BuildOptions& o) {
    PackagePlan r;
    RefusePackageAsStub(plainStub);
    Bytes head = ApplyBranding(plainStub, o.branding);
    const std::size_t hdr = FindStubHeader(head);

    if (o.waitProgram.find('\0') != std::string::npos) throw Error("the wait program name contains a NUL byte");
    if (o.waitProgram.size() > WAIT_PROGRAM_SIZE - 1)
        throw Error("the wait program name \"" + o.waitProgram + "\" has " + Num(o.waitProgram.size()) +
                    " characters; at most " + Num(WAIT_PROGRAM_SIZE - 1) + " fit");

    std::uint32_t flags = o.flags;
    if (!o.texts[CFG_CAPTION].empty()) flags |= SFX_HAS_CAPTION;
    const bool spanned = !o.spanSizes.empty();
    const bool split = o.splitSize != 0;
    if (spanned && split) throw Error("a package is split into volumes beside it or spanned over disks, not both");
    if (spanned) flags |= SFX_SPANNED;
    if (split) {
        if (flags & SFX_VOLUME_EXE)
            throw Error("SFX_VOLUME_EXE does not go with --split: a split package's executable holds no archive");
        flags |= SFX_SPANNED | SFX_SPLIT;
    }

    const Bytes block = MakeBlock(o, flags);

    ZipParseOptions po;
    po.label = "the archive";
    ZipArchive za = ParseZip(zip, po);
    MarkUtf8Names(za);
    RefuseUnusableArchive(zip, za);
    RefuseMemberNames(za, o.codePage);
    NormalizeLocalHeaders(za);
    CollectWarnings(za, o, flags, r.warnings);
    if (o.strict) RefuseWarnings(r.warnings);

    Append(head, block);
    const std::size_t archiveOffset = head.size();
    const std::size_t stubSize = head.size() - block.size();
    r.exe.Add(std::move(head));

    StubHeader h;
    h.archiveOffset = static_cast<std::uint32_t>(archiveOffset);
    h.configOffset = o.noConfig ? 0 : static_cast<std::uint32_t>(stubSize);
    // Below 4 GiB the total is TotalUnpacked alone, as every stub reads it;
    // a larger one (which only a stub that reads ZIP64 archives can take)
    // puts its high 32 bits into the field behind CompleteMark.
    h.totalUnpacked = static_cast<std::uint32_t>(za.TotalUnpacked64());
    h.totalUnpackedHigh = static_cast<std::uint32_t>(za.TotalUnpacked64() >> 32);
    h.sfxFlags = flags;
    std::copy(o.waitProgram.begin(), o.waitProgram.end(), h.waitProgram.begin());
    h.completeMark = o.incomplete ? 0 : 1;

    if (split) {
        PlanSplit(r, zip, za, o, h);
        h.endRecordOffset = 0;  // never probed for a package of volumes
        FinishHeader(r, hdr, h, o);
        return r;
    }
    if (!spanned) {
        const std::uint64_t archiveEnd = za.endPos + za.endLen;
        if (archiveOffset + archiveEnd > MAX_FILE)
            throw Error("the package would be " + Num(archiveOffset + archiveEnd) +
                        " bytes, and Windows starts no program of 4 GiB or more: split it into volumes beside the "
                        "package with --split SIZE (for example --split 3.9g)");
        PlaceRecords(za, [&](std::size_t pos) { return Place{0, pos + archiveOffset}; }, 1);
        r.exe.Add(ArchivePieces(zip, za, 0), 0, archiveEnd);
        h.endRecordOffset = static_cast<std::uint32_t>(archiveOffset + za.endPos);
        FinishHeader(r, hdr, h, o);
        return r;
    }

    if (archiveOffset > MAX_FILE) throw Error("the executable would exceed 4 GiB");
    PlanSpanned(r, zip, za, archiveOffset, o, flags);
    h.endRecordOffset = 0;  // never probed for a spanned package
    FinishHeader(r, hdr, h, o);
    return r;
}

BuildResult BuildPackage(const Bytes& stub, const Bytes& zip, const BuildOptions& o) {
    const MemorySource src(zip);
    PackagePlan plan = PlanPackage(stub, src, o);
    BuildResult r;
    r.exe = plan.exe.Materialize();
    for (const PlannedDisk& d : plan.disks) {
        Disk disk;
        disk.label = d.label;
        for (const PlannedFile& f : d.files)
            disk.files.push_back({f.name, f.pieces.Size() == 0 && &f == &d.files.front() ? r.exe : f.pieces.Materialize()});
        r.disks.push_back(std::move(disk));
    }
    for (const PlannedFile& f : plan.volumes) r.volumes.push_back({f.name, f.pieces.Materialize()});
    r.headerPos = plan.headerPos;
    r.header = plan.header;
    r.warnings = plan.warnings;
    return r;
}

namespace {

void WriteFilePlain(const fs::path& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    out.close();
    if (!out) throw Error("cannot write " + path.string() + ": " + std::strerror(errno));
}

}  // namespace

void WriteSpannedSet(const std::string& dir, const std::vector<Disk>& disks) {
    std::vector<PlannedDisk> planned;
    for (const Disk& d : disks) {
        PlannedDisk p{d.label, {}};
        for (const OutputFile& f : d.files) {
            p.files.push_back({f.name, Pieces()});
            p.files.back().pieces.Add(f.data);
        }
        planned.push_back(std::move(p));
    }
    WriteSpannedSet(dir, planned, nullptr);
}

void WriteSpannedSet(const std::string& dir, const std::vector<PlannedDisk>& disks, const Pieces* exe) {
    fs::path target(dir);
    while (!target.empty() && !target.has_filename()) target = target.parent_path();  // "out/" -> "out"
    std::error_code ec;
    if (fs::exists(target, ec)) {
        if (!fs::is_directory(target, ec)) throw Error(dir + " exists and is not a folder");
        if (!fs::is_empty(target, ec)) throw Error(dir + " exists and is not empty");
    }
    fs::path parent = target.parent_path();
    if (parent.empty()) parent = ".";
    if (!fs::is_directory(parent, ec)) throw Error("the folder " + parent.string() + " does not exist");

    std::string tmpl = (parent / ("." + target.filename().string() + ".tmpXXXXXX")).string();
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    if (!mkdtemp(name.data())) throw Error("cannot create a folder in " + parent.string() + ": " + std::strerror(errno));
    fs::path tmp(name.data());
    try {
        mode_t mask = umask(0);
        umask(mask);
        if (chmod(tmp.c_str(), 0777 & ~mask) != 0) throw Error("cannot set the mode of " + tmp.string());
        for (std::size_t i = 0; i < disks.size(); ++i) {
            fs::path sub = tmp / ("disk" + Num(i + 1));
            if (!fs::create_directory(sub, ec)) throw Error("cannot create " + sub.string() + ": " + ec.message());
            for (const PlannedFile& f : disks[i].files) {
                const bool isExe = exe && i == 0 && &f == &disks[i].files.front();
                WritePiecesAtomic((sub / f.name).string(), isExe ? *exe : f.pieces);
            }
            const std::string& label = disks[i].label;
            WriteFilePlain(sub / ".windows-label", Bytes(label.begin(), label.end()));
        }
        if (std::rename(tmp.c_str(), target.c_str()) != 0)
            throw Error("cannot create " + dir + ": " + std::strerror(errno));
    } catch (...) {
        fs::remove_all(tmp, ec);
        throw;
    }
}

namespace {

// The first line of a text, without its line end ("\n" or "\r\n").
std::string FirstLine(std::string text) {
    std::size_t nl = text.find('\n');
    if (nl != std::string::npos) text.resize(nl);
    if (!text.empty() && text.back() == '\r') text.pop_back();
    return text;
}

bool EndsWithExe(const std::string& name) {
    if (name.size() < 4) return false;
    std::string ext = name.substr(name.size() - 4);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".exe";
}

// The executables of a written set get the mode of a program, as a single
// package does (WriteFileAtomic).
void MakeSetExecutable(const std::string& dir, const std::vector<PlannedDisk>& disks) {
    mode_t mask = umask(0);
    umask(mask);
    for (std::size_t i = 0; i < disks.size(); ++i)
        for (const PlannedFile& f : disks[i].files)
            if (EndsWithExe(f.name)) {
                std::string path = (fs::path(dir) / ("disk" + Num(i + 1)) / f.name).string();
                if (chmod(path.c_str(), 0777 & ~mask) != 0)
                    throw Error("cannot set the mode of " + path + ": " + std::strerror(errno));
            }
}

// The stub shows its texts, and starts its commands, in the ANSI code
// page: the UTF-8 texts are converted to it.
void TextsToAnsi(ConfigTexts& texts) {
    for (std::size_t k = 0; k < CFG_COUNT; ++k) {
        std::string ansi, why;
        if (!Utf8ToAnsi(texts[k], &ansi, &why))
            throw Error(std::string("--") + kConfigStrings[k].option + ": the text " + why +
                        " (configuration texts are given in UTF-8 and kept in the ANSI code page 1252, "
                        "which the stub shows them in; --texts-raw keeps the bytes as given)");
        texts[k] = ansi;
    }
}

}  // namespace

std::string ReadSecret(const SecretSource& source, std::istream& in, const std::string& what) {
    switch (source.from) {
    case SecretSource::From::Text: return source.text;
    case SecretSource::From::File: {
        Bytes raw = ReadFile(source.text);
        return FirstLine(std::string(raw.begin(), raw.end()));
    }
    case SecretSource::From::Stdin: {
        std::string line;
        if (!std::getline(in, line)) throw Error("no " + what + " on standard input");
        return FirstLine(line);
    }
    case SecretSource::From::Nowhere: break;
    }
    throw Error("no " + what + " given");
}

namespace {

// A file of the build's own next to what it writes, removed when done.
class ScratchFile {
public:
    explicit ScratchFile(const std::string& nextTo, const std::string& what) {
        fs::path dir = fs::path(nextTo).parent_path();
        if (dir.empty()) dir = ".";
        std::string tmpl = (dir / (".tvsfx-" + what + ".XXXXXX")).string();
        std::vector<char> name(tmpl.begin(), tmpl.end());
        name.push_back('\0');
        int fd = mkstemp(name.data());
        if (fd < 0) throw Error("cannot create a file in " + dir.string() + ": " + std::strerror(errno));
        close(fd);
        path_ = name.data();
    }
    ~ScratchFile() { unlink(path_.c_str()); }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// Writes the executable: signed through a file of its own when signing.
void WriteExecutable(const std::string& path, const Pieces& exe, const PackageRequest& req, const SignOptions& sign) {
    if (!req.Signing()) {
        WritePiecesAtomic(path, exe, true);
        return;
    }
    ScratchFile unsignedExe(path, "unsigned");
    WritePiecesAtomic(unsignedExe.Path(), exe);
    ScratchFile signedExe(path, "signed");
    unlink(signedExe.Path().c_str());  // osslsigncode writes only a file that is not there yet
    SignFile(unsignedExe.Path(), signedExe.Path(), sign);
    const FileSource result(signedExe.Path());
    Pieces all;
    all.Add(result, 0, result.Size());
    WritePiecesAtomic(path, all, true);
}

// Removes the volumes of an earlier build beyond the `count` just written,
// so that none of another build lies beside the package.
void RemoveStaleVolumes(const std::string& exe, unsigned count) {
    static const std::uint8_t magic[] = {SPLIT_TAG_MAGIC_BYTES};
    for (unsigned n = count + 1; n <= SPLIT_MAX_VOLUMES; ++n) {
        const std::string path = SplitVolumeName(exe, n);
        std::error_code ec;
        if (!fs::exists(path, ec)) break;
        try {
            const FileSource f(path);
            if (f.Size() < sizeof magic || f.Read(0, sizeof magic) != Bytes(magic, magic + sizeof magic)) break;
        } catch (const Error&) {
            break;
        }
        unlink(path.c_str());
    }
}

}  // namespace

void BuildPackage(const PackageRequest& req, std::istream& in, std::ostream& out, std::ostream& err) {
    const bool spanned = req.Spanned();
    BuildOptions opts = req.opts;
    // The package or the set's folder inside the folder packed: the next
    // build would pack the package into itself.  Refused before anything
    // is read.
    if (!req.folder.empty()) CheckOutputOutsideFolder(req.folder, req.output, spanned ? req.spanDir : "");
    const Bytes stub = ReadFile(req.stub);
    std::unique_ptr<ScratchFile> folderZip;
    std::unique_ptr<FileSource> zip;
    if (!req.folder.empty()) {
        FolderOptions fo;
        fo.codePage = opts.codePage;
        if (req.password.Given()) {
            fo.password = PasswordBytes(ReadSecret(req.password, in, "password"), req.passwordRaw);
            opts.flags |= SFX_PASSWORD;
        }
        folderZip = std::make_unique<ScratchFile>(spanned ? req.spanDir : req.output, "archive");
        PackFolderToFile(req.folder, fo, folderZip->Path());
        zip = std::make_unique<FileSource>(folderZip->Path());
    } else {
        zip = std::make_unique<FileSource>(req.archive);
    }
    SignOptions sign;
    if (req.Signing()) {
        sign.certificate = req.signCert;
        sign.key = req.signKey;
        if (req.signPassphrase.Given()) sign.passphrase = ReadSecret(req.signPassphrase, in, "key passphrase");
        if (!(opts.flags & SFX_CHECK_AFTER_HEADERS)) {
            opts.flags |= SFX_CHECK_AFTER_HEADERS;
            out << "signing: SFX_CHECK_AFTER_HEADERS set, so that the self-check leaves out the PE header that "
                   "signing changes\n";
        }
    }
    if (!req.testConfigRaw.empty()) opts.testConfigRaw = ReadFile(req.testConfigRaw);
    if (!req.testConfigInflated.empty()) opts.testConfigInflated = ReadFile(req.testConfigInflated);
    if (!req.textsRaw) TextsToAnsi(opts.texts);
    if (spanned) opts.exeName = req.output;
    if (opts.splitSize) opts.exeName = req.output;

    const PackagePlan r = PlanPackage(stub, *zip, opts);
    for (const std::string& w : r.warnings) err << "tvsfx: warning: " << w << "\n";
    if (spanned) {
        const std::vector<PlannedDisk>& disks = r.disks;
        if (req.Signing()) {
            // The executable is signed on its own, then written into the set.
            ScratchFile signedExe(req.spanDir, "exe");
            WriteExecutable(signedExe.Path(), r.exe, req, sign);
            const FileSource exe(signedExe.Path());
            Pieces signedPieces;
            signedPieces.Add(exe, 0, exe.Size());
            WriteSpannedSet(req.spanDir, disks, &signedPieces);
        } else {
            WriteSpannedSet(req.spanDir, disks, &r.exe);
        }
        MakeSetExecutable(req.spanDir, disks);
        out << "wrote " << req.spanDir << ": " << disks.size() << " disk(s)";
        for (std::size_t i = 0; i < disks.size(); ++i)
            for (const PlannedFile& f : disks[i].files) {
                const bool isExe = i == 0 && &f == &disks[i].files.front();
                const std::uint64_t size =
                    isExe ? fs::file_size(fs::path(req.spanDir) / "disk1" / f.name) : f.pieces.Size();
                out << (&f == &disks[i].files.front() ? "; disk " + Num(i + 1) + ": " : ", ") << f.name << " "
                    << size;
            }
        out << "\n";
    } else {
        for (const PlannedFile& v : r.volumes) WritePiecesAtomic(v.name, v.pieces);
        WriteExecutable(req.output, r.exe, req, sign);
        const std::uint64_t size = fs::file_size(req.output);
        if (!r.volumes.empty()) {
            RemoveStaleVolumes(req.output, static_cast<unsigned>(r.volumes.size()));
            out << "wrote " << req.output << ": " << size << " bytes, and " << r.volumes.size() << " volume(s) beside it:";
            for (const PlannedFile& v : r.volumes)
                out << " " << fs::path(v.name).filename().string() << " " << v.pieces.Size();
            out << "\n";
        } else {
            out << "wrote " << req.output << ": " << size << " bytes, archive at " << r.header.archiveOffset
                << ", end record at " << r.header.endRecordOffset << "\n";
        }
    }
    if (req.Signing())
        out << "signed by " << SignerSubject(spanned ? (fs::path(req.spanDir) / "disk1" / req.output).string() : req.output)
            << "\n";
}

}  // namespace tvsfx
