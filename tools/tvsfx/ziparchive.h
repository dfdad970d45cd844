// Reading a ZIP archive for packaging: the end record, the central
// directory, and a walk over the local records exactly as the stub makes
// it (record after record from the front), so that an archive the stub
// cannot walk is refused when the package is built.
#ifndef TVSFX_ZIPARCHIVE_H
#define TVSFX_ZIPARCHIVE_H

#include "bytes.h"
#include "bytesource.h"

#include <optional>
#include <string>
#include <vector>

namespace tvsfx {

struct ZipMember {
    std::string name;
    std::uint16_t method = 0;
    std::uint16_t madeBy = 0;       // central header "version made by": system (high byte), version
    std::uint16_t centralFlags = 0;
    std::uint16_t localFlags = 0;  // what the stub acts on
    std::uint32_t crc = 0;
    std::uint64_t compressedSize = 0;    // from the ZIP64 field where the header marks it
    std::uint64_t uncompressedSize = 0;
    std::uint32_t disk = 0;         // disk of the local header (0-based)
    std::uint32_t externalAttributes = 0;  // central header; Unix mode in the high half when made on Unix
    std::size_t centralPos = 0;     // central header in the source
    std::size_t centralLen = 0;     // its length with name, extra and comment
    std::size_t centralOffsetAt = 0;  // where its 8-byte ZIP64 local offset lies in central (0: none)
    std::size_t localPos = 0;       // local header in the source
    std::size_t localLen = 0;       // 30 + name + extra
    std::size_t dataEnd = 0;        // end of the compressed data
    std::size_t recordEnd = 0;      // end of the record, data descriptor included
    bool localZip64 = false;        // the local header has a ZIP64 field (a descriptor's sizes take 8 bytes)
    Bytes local;                    // the local header with name and extra field, as it is to be written

    bool HasDescriptor() const { return (localFlags & ZIP_FLAG_DESCRIPTOR) != 0; }
    bool Encrypted() const { return (localFlags & ZIP_FLAG_ENCRYPTED) != 0; }
    // Whether the extractor takes the name as UTF-8 (flag bit 11 in the
    // local header) rather than in the OEM code page.
    bool Utf8Name() const { return (localFlags & ZIP_FLAG_UTF8) != 0; }
    bool IsFolder() const { return !name.empty() && (name.back() == '/' || name.back() == '\\'); }
    // Whether "version made by" names a system whose external attributes
    // carry a Unix file mode in their high 16 bits.
    bool UnixMode() const { return (madeBy >> 8) == ZIP_SYSTEM_UNIX || (madeBy >> 8) == ZIP_SYSTEM_OSX; }
    // A symbolic link as Unix zip tools store one: its data is the link's
    // target text.
    bool IsSymlink() const { return UnixMode() && ((externalAttributes >> 16) & 0170000) == 0120000; }
};

struct ZipArchive {
    std::size_t archiveStart = 0;   // first byte of the archive in the source
    std::size_t firstLocal = 0;     // where the local records begin (behind any marker)
    std::size_t centralPos = 0;     // central directory in the source
    std::size_t centralSize = 0;
    std::size_t zip64EndPos = 0;    // ZIP64 end record in the source (0: none)
    std::size_t zip64EndLen = 0;
    std::size_t endPos = 0;         // end-of-central-directory record in the source
    std::size_t endLen = 0;         // 22 + comment
    std::uint32_t endDisk = 0;      // number of the disk holding the end record
    std::uint32_t centralDisk = 0;  // disk where the central directory starts
    std::vector<ZipMember> members; // in central-directory order
    std::vector<std::size_t> fileOrder; // member indices in the order of their local records
    // The records behind the members, as they are to be written: the
    // central directory, the ZIP64 end record and its locator (both empty
    // in a plain archive) and the end record with its comment.
    Bytes central, zip64End, locator, end;

    bool Zip64() const { return !locator.empty(); }
    std::uint32_t TotalUnpacked() const;  // saturates at 0xFFFFFFFF
    std::uint64_t TotalUnpacked64() const;
    // Where a member's central header lies in `central`.
    std::size_t CentralAt(const ZipMember& m) const { return m.centralPos - centralPos; }
};

struct ZipParseOptions {
    std::size_t archiveStart = 0;    // where the first record stands
    // Start of each disk's volume file in the source (one entry: one file).
    // A disk's offsets in the central directory count from there.
    std::vector<std::size_t> diskBase = {0};
    bool spanned = false;            // the archive begins with the spanning signature
    std::string label = "the archive";  // names the input in messages
    // Read the end record and the central directory only: no walk over the
    // local records, whose fields (localFlags, localLen, dataEnd,
    // recordEnd, local) and fileOrder stay unset.  For reading what can be
    // read of a damaged archive.
    bool centralOnly = false;
};

// Parses and checks the archive, reading only its records (never member
// data); throws Error for anything that is not an archive whose local
// records follow one another from archiveStart to the central directory.
// ZIP64 records are read as APPNOTE 4.3.14 to 4.5.3 define them.
ZipArchive ParseZip(const ByteSource& data, const ZipParseOptions& opts = ZipParseOptions());
ZipArchive ParseZip(const Bytes& data, const ZipParseOptions& opts = ZipParseOptions());

// Where an end-of-central-directory record lies whose comment ends exactly
// at end, searching no further back than from (and than the longest
// comment allows); none when there is no such record.
std::optional<std::size_t> EndRecordEndingAt(const ByteSource& data, std::size_t from, std::size_t end);
std::optional<std::size_t> EndRecordEndingAt(const Bytes& data, std::size_t from, std::size_t end);

// Puts each member's CRC-32 and sizes from the central directory into its
// local header (ZipMember::local): into its ZIP64 field where it has one.
// The flags (bit 3 included) and any data descriptor stay.  Throws Error
// for a member of 4 GiB or more whose local header has no ZIP64 field to
// hold its sizes.
void NormalizeLocalHeaders(ZipArchive& zip);

// Members whose local header disagrees with the central directory in CRC
// or sizes, described one per line.
std::vector<std::string> LocalHeaderMismatches(const ZipArchive& zip);

// Sets a member's flags in both its headers.
void SetMemberFlags(ZipArchive& zip, ZipMember& m, std::uint16_t localFlags, std::uint16_t centralFlags);

}  // namespace tvsfx

#endif
