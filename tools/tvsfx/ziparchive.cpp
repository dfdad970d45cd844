/*
 * Parses a ZIP archive held in a ByteSource into a ZipArchive. It reads the end record, any ZIP64
 * end record, the central directory and then each local record in file order. Along the way it
 * checks that these parts agree and that the records follow one another without gaps. Offsets are
 * taken relative to the diskBase entry of their disk, so several volumes joined in one source are
 * read as well. Each member's local header bytes are kept for later edits. NormalizeLocalHeaders
 * rewrites their CRC and sizes from the central directory, and SetMemberFlags changes flags in
 * both copies. LocalHeaderMismatches lists where the local and central records disagree.
 */
#include "ziparchive.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <numeric>

namespace tvsfx {

namespace {

std::string Num(std::uint64_t v) { return std::to_string(v); }

[[noreturn]] void Inconsistent(const std::string& label, const std::string& why) {
    throw Error(label + ": inconsistent central directory: " + why);
}

[[noreturn]] void Unwalkable(const std::string& label, const std::string& why) {
    throw Error(label + ": the extractor cannot walk this archive: " + why);
}

[[noreturn]] void OneVolume(const std::string& label) {
    throw Error(label + " is one volume of a split or spanned archive; give a single-file archive");
}

// The search runs back from the very end of the source, so an end record whose comment stops short
// of that end is not found.
std::size_t FindEndRecord(const ByteSource& d, std::size_t from, const std::string& label) {
    std::optional<std::size_t> pos = EndRecordEndingAt(d, from, d.Size());
    if (!pos) throw Error(label + " is not a ZIP file: no end-of-central-directory record");
    return *pos;
}

// The ZIP64 end record that the locator in front of the end record points
// to: read into z, its values taken where the end record marks them.
struct EndValues {
    // These start with the end record's values. ReadZip64End replaces them one by one wherever the
    // end record holds a placeholder.
    std::uint64_t entriesHere = 0, entries = 0, centralSize = 0, centralOffset = 0;
};

void ReadZip64End(const ByteSource& d, const ZipParseOptions& o, ZipArchive& z, EndValues& v, const EndRecord& er) {
    const std::string& label = o.label;
    // The locator is a fixed-size record right before the end record. Its disk field picks the
    // diskBase entry that its offset is relative to.
    const std::size_t locatorPos = z.endPos - ZIP64_LOCATOR_SIZE;
    z.locator = d.Read(locatorPos, ZIP64_LOCATOR_SIZE);
    const std::uint32_t disk = Get32(z.locator, Z64_LOC_DISK);
    const std::uint64_t offset = ReadQword(z.locator.data() + Z64_LOC_OFFSET);
    // Disk numbers count from 0, while messages count from 1.
    if (disk >= o.diskBase.size())
        Inconsistent(label, "the ZIP64 end locator names disk " + Num(disk + 1ull) + " of " + Num(o.diskBase.size()));
    const std::uint64_t pos = o.diskBase[disk] + offset;
    // The record must lie inside the archive and before the locator, with room for its fixed part
    // and its signature.
    if (pos < o.archiveStart || pos > locatorPos || locatorPos - pos < ZIP64_END_FIXED || !d.HasSig(pos, ZIP64_END_SIG))
        Inconsistent(label, "the ZIP64 end locator points to offset " + Num(offset) +
                                ", where no ZIP64 end record lies in front of it");
    Bytes fixed = d.Read(pos, ZIP64_END_FIXED);
    const std::uint64_t following = ReadQword(fixed.data() + ZIP64_END_FOLLOWING);
    // The size field counts the bytes after the first 12 (the signature and the size field
    // itself). A 56-byte record right before the locator must therefore state 44.
    if (following < ZIP64_END_FIXED_AFTER || following != locatorPos - pos - 12)
        Inconsistent(label, "the ZIP64 end record at offset " + Num(pos) + " does not end where its locator begins");
    z.zip64EndPos = static_cast<std::size_t>(pos);
    z.zip64EndLen = static_cast<std::size_t>(locatorPos - pos);
    z.zip64End = d.Read(pos, z.zip64EndLen);
    const std::uint8_t* r = z.zip64End.data();
    // Only fields that the end record marks as overflowing are taken from the ZIP64 record.
    if (er.Disk == 0xFFFF) z.endDisk = ReadDword(r + Z64_END_DISK);
    if (er.CentralDisk == 0xFFFF) z.centralDisk = ReadDword(r + Z64_END_CENTRAL_DISK);
    if (er.EntriesHere == 0xFFFF) v.entriesHere = ReadQword(r + Z64_END_ENTRIES_HERE);
    if (er.Entries == 0xFFFF) v.entries = ReadQword(r + Z64_END_ENTRIES);
    if (er.CentralSize == ZIP64_MARK) v.centralSize = ReadQword(r + Z64_END_CENTRAL_SIZE);
    if (er.CentralOffset == ZIP64_MARK) v.centralOffset = ReadQword(r + Z64_END_CENTRAL_OFFSET);
}

}  // namespace

std::optional<std::size_t> EndRecordEndingAt(const ByteSource& d, std::size_t from, std::size_t end) {
    // When there is no room for an end record between from and end, the result is empty rather
    // than an error.
    if (end > d.Size() || end < from || end - from < ZIP_END_SIZE) return std::nullopt;
    const std::size_t last = end - ZIP_END_SIZE;
    // A comment holds at most 65535 bytes, so the record starts no further back than that from its
    // last possible place, and never below from. With a 22-byte record, end 100000 and from 0,
    // last is 99978 and lowest is 34443.
    const std::size_t lowest = last - std::min<std::size_t>(last - from, 0xFFFF);
    const Bytes w = d.Read(lowest, end - lowest);
    for (std::size_t pos = last;; --pos) {
        const std::size_t i = pos - lowest;
        // A signature counts only when its comment length makes the record end exactly at end.
        // This skips the same bytes when they appear inside a comment or inside data.
        if (Get32(w, i) == ZIP_END_SIG && pos + ZIP_END_SIZE + Get16(w, i + END_COMMENT_LENGTH) == end) return pos;
        if (pos == lowest) return std::nullopt;
    }
}

std::optional<std::size_t> EndRecordEndingAt(const Bytes& d, std::size_t from, std::size_t end) {
    return EndRecordEndingAt(MemorySource(d), from, end);
}

std::uint64_t ZipArchive::TotalUnpacked64() const {
    std::uint64_t sum = 0;
    for (const ZipMember& m : members) sum += m.uncompressedSize;
    return sum;
}

std::uint32_t ZipArchive::TotalUnpacked() const {
    std::uint64_t sum = TotalUnpacked64();
    // The 32-bit total saturates at 0xFFFFFFFF instead of wrapping.
    return sum > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(sum);
}

ZipArchive ParseZip(const Bytes& d, const ZipParseOptions& o) { return ParseZip(MemorySource(d, o.label), o); }

ZipArchive ParseZip(const ByteSource& d, const ZipParseOptions& o) {
    const std::string& label = o.label;
    ZipArchive z;
    z.archiveStart = o.archiveStart;
    const std::size_t disks = o.diskBase.size();

    // End record, and the ZIP64 end record where a locator stands in front.
    const std::size_t end = FindEndRecord(d, o.archiveStart, label);
    z.endPos = end;
    // Reading runs to the end of the source, so the comment is included.
    z.end = d.Read(end, d.Size() - end);
    EndRecord er;
    ZipDecodeEnd(z.end.data(), &er);
    z.endLen = ZIP_END_SIZE + er.CommentLength;
    z.endDisk = er.Disk;
    z.centralDisk = er.CentralDisk;
    EndValues v;
    v.entriesHere = er.EntriesHere;
    v.entries = er.Entries;
    v.centralSize = er.CentralSize;
    v.centralOffset = er.CentralOffset;
    // A ZIP64 locator right in front of the end record brings in the ZIP64 record. The central
    // directory must then end where that record begins.
    const std::size_t recordsEnd =
        end >= o.archiveStart + ZIP64_LOCATOR_SIZE && d.HasSig(end - ZIP64_LOCATOR_SIZE, ZIP64_LOCATOR_SIG)
            ? (ReadZip64End(d, o, z, v, er), z.zip64EndPos)
            : end;
    // With one volume, any disk other than 0, or a count here that differs from the total, marks
    // the archive as part of a split set. With several volumes, the end record must lie on the
    // last one.
    if (disks == 1) {
        if (z.endDisk != 0 || z.centralDisk != 0 || v.entriesHere != v.entries) OneVolume(label);
    } else {
        if (z.endDisk != disks - 1)
            Inconsistent(label, "the end record names disk " + Num(z.endDisk + 1ull) + " as its own, but it lies on disk " + Num(disks));
        if (z.centralDisk >= disks)
            Inconsistent(label, "the central directory starts on disk " + Num(z.centralDisk + 1ull) + " of " + Num(disks));
    }
    // A single volume ignores diskBase, so the offset counts from the source's start.
    const std::uint64_t cdPos64 = (disks == 1 ? 0 : o.diskBase[z.centralDisk]) + v.centralOffset;
    // The directory must end exactly where the end records begin. For example, offset 1000 with
    // size 200 needs recordsEnd 1200.
    if (cdPos64 < o.archiveStart || cdPos64 > recordsEnd || recordsEnd - cdPos64 != v.centralSize)
        Inconsistent(label, "the central directory (offset " + Num(v.centralOffset) + ", " + Num(v.centralSize) +
                                " bytes) does not end where the end record begins");
    const std::size_t cdPos = static_cast<std::size_t>(cdPos64);
    z.centralPos = cdPos;
    z.centralSize = static_cast<std::size_t>(v.centralSize);
    // Every entry takes at least ZIP_CENTRAL_SIZE bytes, so a larger count cannot be true.
    // Checking it first also bounds the loop below.
    if (v.entries > z.centralSize / ZIP_CENTRAL_SIZE)
        Inconsistent(label, "the end record counts " + Num(v.entries) + " entries, more than " + Num(z.centralSize) +
                                " bytes of central directory hold");
    z.central = d.Read(cdPos, z.centralSize);

    // Central directory.
    const Bytes& c = z.central;
    std::size_t p = 0;
    for (std::uint64_t i = 0; i < v.entries; ++i) {
        // p never passes c.size(), because each entry's length is checked before p moves, so the
        // subtraction cannot wrap.
        if (c.size() - p < ZIP_CENTRAL_SIZE || Get32(c, p) != ZIP_CENTRAL_SIG)
            Inconsistent(label, "entry " + Num(i + 1) + " of " + Num(v.entries) + " is missing at offset " + Num(cdPos + p));
        CentralFileHeader ce;
        ZipDecodeCentral(c.data() + p, &ce);
        ZipMember m;
        m.centralPos = cdPos + p;
        m.madeBy = ce.MadeBy;
        m.centralFlags = ce.Flags;
        m.method = ce.Method;
        m.crc = ce.Crc32;
        m.externalAttributes = ce.ExternalAttributes;
        m.centralLen = ZipCentralLength(&ce);
        if (c.size() - p < m.centralLen)
            Inconsistent(label, "entry " + Num(i + 1) + " runs past the end of the central directory");
        m.name.assign(reinterpret_cast<const char*>(c.data() + p + ZIP_CENTRAL_SIZE), ce.NameLength);
        const std::uint8_t* extra = c.data() + p + ZIP_CENTRAL_SIZE + ce.NameLength;
        std::uint64_t localOffset = 0;
        std::size_t offsetAt = 0;
        // ZIP64 values replace marked fixed fields here. offsetAt, when set, says where the local
        // offset lies in the extra data, and it is kept relative to the directory's start.
        if (!ZipCentralZip64(&ce, extra, ce.ExtraLength, &m.uncompressedSize, &m.compressedSize, &localOffset, &m.disk,
                             &offsetAt))
            Inconsistent(label, "the ZIP64 field of " + m.name + "'s entry is missing, short or runs past its extra data");
        if (offsetAt != static_cast<std::size_t>(-1))
            m.centralOffsetAt = p + ZIP_CENTRAL_SIZE + ce.NameLength + offsetAt;
        // With a single volume, a member on any later disk marks a split set.
        if (m.disk >= disks) {
            if (disks == 1) OneVolume(label);
            Inconsistent(label, "member " + m.name + " starts on disk " + Num(m.disk + 1ull) + " of " + Num(disks));
        }
        m.localPos = static_cast<std::size_t>(o.diskBase[m.disk] + localOffset);
        z.members.push_back(m);
        p += m.centralLen;
    }
    if (p != c.size())
        Inconsistent(label, "the central directory holds more than the " + Num(v.entries) +
                                " entries that the end record counts");
    if (o.centralOnly) return z;

    // Local records, one after another, as the extractor walks them.
    z.fileOrder.resize(z.members.size());
    // Members are visited by local header position. stable_sort keeps central order for equal
    // positions, and the second of two equal positions then fails as overlapping.
    std::iota(z.fileOrder.begin(), z.fileOrder.end(), 0);
    std::stable_sort(z.fileOrder.begin(), z.fileOrder.end(),
                     [&](std::size_t a, std::size_t b) { return z.members[a].localPos < z.members[b].localPos; });
    p = o.archiveStart;
    // A spanned archive must begin with the 4-byte spanning signature, and a single-file archive
    // must not.
    if (o.spanned) {
        if (!d.HasSig(p, ZIP_SPAN_SIG)) Unwalkable(label, "it does not begin with the spanning signature");
        p += 4;
    } else if (d.HasSig(p, ZIP_SPAN_SIG)) {
        throw Error(label + " begins with the spanning signature: it is the first volume of a spanned archive; give a single-file archive");
    }
    // Skips 4-byte marker signatures between records, never past the central directory.
    auto skipMarkers = [&] {
        while (p + 4 <= cdPos && d.Get32(p) == ZIP_MARKER_SIG) p += 4;
    };
    skipMarkers();
    z.firstLocal = p;
    for (std::size_t idx : z.fileOrder) {
        ZipMember& m = z.members[idx];
        skipMarkers();
        // Records must follow one another exactly. A header before p overlaps the previous record,
        // and one after p leaves bytes unread.
        if (m.localPos < p)
            Unwalkable(label, "the local header of " + m.name + " (offset " + Num(m.localPos) +
                                  ") lies inside the record before it");
        if (m.localPos > p)
            Unwalkable(label, "unexpected bytes at offset " + Num(p) + ", before the local header of " +
                                  m.name + " at offset " + Num(m.localPos));
        // p stays at or below cdPos, since each record is checked to end before the directory, so
        // cdPos - p cannot wrap.
        if (cdPos - p < ZIP_LOCAL_SIZE || d.Get32(p) != ZIP_LOCAL_SIG)
            Inconsistent(label, "no local header for " + m.name + " at offset " + Num(p));
        // The fixed header is read first to learn the name and extra lengths, and then the header
        // is read again in full.
        m.local = d.Read(p, ZIP_LOCAL_SIZE);
        LocalFileHeader lh;
        ZipDecodeLocal(m.local.data(), &lh);
        m.localFlags = lh.Flags;
        const std::size_t nameLen = lh.NameLength;
        m.localLen = ZipLocalLength(&lh);
        if (cdPos - p < m.localLen)
            Inconsistent(label, "the local header of " + m.name + " runs into the central directory");
        m.local = d.Read(p, m.localLen);
        // The local name must match the central name byte for byte.
        if (nameLen != m.name.size() ||
            std::memcmp(m.name.data(), m.local.data() + ZIP_LOCAL_SIZE, nameLen) != 0)
            Inconsistent(label, "the local header at offset " + Num(p) + " does not name " + m.name);
        std::uint64_t packed = 0, unpacked = 0;
        int zip64 = 0;
        if (!ZipLocalSizes(&lh, m.local.data() + ZIP_LOCAL_SIZE + nameLen, lh.ExtraLength, &packed, &unpacked, &zip64))
            Inconsistent(label, "the ZIP64 field of the local header of " + m.name +
                                    " is missing, short, runs past its extra data or contradicts the header");
        m.localZip64 = zip64 != 0;
        const std::size_t dataStart = p + m.localLen;
        // The compressed size from the central directory decides where this member's data ends.
        if (cdPos - dataStart < m.compressedSize)
            Inconsistent(label, "the data of " + m.name + " runs into the central directory");
        // Encrypted data begins with a 12-byte encryption header, so shorter data cannot hold one.
        if (m.Encrypted() && m.compressedSize < ZIP_ENCRYPTION_HEADER_SIZE)
            Inconsistent(label, m.name + " is encrypted but has fewer than 12 bytes of data");
        m.dataEnd = dataStart + static_cast<std::size_t>(m.compressedSize);
        m.recordEnd = m.dataEnd;
        if (m.HasDescriptor()) {
            // The descriptor's size depends on whether the local header had a ZIP64 field. Its
            // signature has the same value as the spanning signature.
            const std::size_t size = m.localZip64 ? std::size_t(ZIP64_DESCRIPTOR_SIZE) : std::size_t(ZIP_DESCRIPTOR_SIZE);
            if (cdPos - m.dataEnd < size || d.Get32(m.dataEnd) != ZIP_SPAN_SIG)
                Unwalkable(label, "the data descriptor of " + m.name + " is not a " + Num(size) +
                                      "-byte descriptor with its signature");
            m.recordEnd += size;
        }
        p = m.recordEnd;
    }
    skipMarkers();
    // After the last record and any markers, the walk must land exactly on the central directory.
    if (p != cdPos)
        Unwalkable(label, "unexpected bytes at offset " + Num(p) + ", before the central directory at offset " +
                              Num(cdPos));
    return z;
}

// Rewrites each kept local header from the central directory. The CRC always goes into the fixed
// field. The sizes go into the ZIP64 field, with ZIP64_MARK in the fixed fields, when such a field
// is there, and into the fixed fields alone otherwise.
void NormalizeLocalHeaders(ZipArchive& z) {
    for (ZipMember& m : z.members) {
        Bytes& l = m.local;
        Put32(l, LOC_CRC, m.crc);
        const std::uint8_t* field = nullptr;
        std::uint16_t size = 0;
        const std::size_t extraAt = ZIP_LOCAL_SIZE + Get16(l, LOC_NAME_LENGTH);
        const bool zip64 = ZipFindExtra(l.data() + extraAt, l.size() - extraAt, ZIP_EXTRA_ZIP64, &field, &size) == 1 &&
                           size >= ZIP64_LOCAL_FIELD;
        if (zip64) {
            // field points into l, so its offset turns it back into a writable pointer.
            std::uint8_t* f = l.data() + (field - l.data());
            WriteQword(f, m.uncompressedSize);
            WriteQword(f + 8, m.compressedSize);
            Put32(l, LOC_PACKED, ZIP64_MARK);
            Put32(l, LOC_UNPACKED, ZIP64_MARK);
            continue;
        }
        // Without a ZIP64 field, a size at or above ZIP64_MARK has no place it could be written
        // correctly.
        if (m.compressedSize >= ZIP64_MARK || m.uncompressedSize >= ZIP64_MARK)
            throw Error(m.name + " is 4 GiB or more, but its local header has no ZIP64 field to hold its sizes, "
                                 "and the extractor takes a member's sizes from its local header; write the archive "
                                 "with a tool that puts ZIP64 fields into local headers");
        Put32(l, LOC_PACKED, static_cast<std::uint32_t>(m.compressedSize));
        Put32(l, LOC_UNPACKED, static_cast<std::uint32_t>(m.uncompressedSize));
    }
}

// Returns one text line for each member whose local header differs from the central directory in
// CRC or in either size.
std::vector<std::string> LocalHeaderMismatches(const ZipArchive& z) {
    std::vector<std::string> out;
    for (const ZipMember& m : z.members) {
        LocalFileHeader lh;
        ZipDecodeLocal(m.local.data(), &lh);
        std::uint64_t cs = 0, us = 0;
        int zip64 = 0;
        ZipLocalSizes(&lh, m.local.data() + ZIP_LOCAL_SIZE + lh.NameLength, lh.ExtraLength, &cs, &us, &zip64);
        if (lh.Crc32 != m.crc || cs != m.compressedSize || us != m.uncompressedSize)
            out.push_back(m.name + ": local header has CRC " + Hex32(lh.Crc32) + ", sizes " + Num(cs) + "/" + Num(us) +
                          "; central directory has " + Hex32(m.crc) + ", " + Num(m.compressedSize) + "/" +
                          Num(m.uncompressedSize));
    }
    return out;
}

// local is empty after a parse with centralOnly, so only the central directory's copy is written
// then. The central copy is found at the member's own entry.
void SetMemberFlags(ZipArchive& z, ZipMember& m, std::uint16_t localFlags, std::uint16_t centralFlags) {
    m.localFlags = localFlags;
    m.centralFlags = centralFlags;
    if (!m.local.empty()) Put16(m.local, LOC_FLAGS, localFlags);
    Put16(z.central, z.CentralAt(m) + CEN_FLAGS, centralFlags);
}

}  // namespace tvsfx
