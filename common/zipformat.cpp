/*
 * zipformat.cpp: decoders of the ZIP records declared in zipformat.h.
 */
#include "zipformat.h"

// Copies the fixed fields of the ZIP records out of little-endian bytes, and reads the ZIP64
// values that a header marks as 0xFFFFFFFF. ZipFindExtra is the shared walk over the extra fields
// behind a header's name. ZipLocalSizes and ZipCentralZip64 both use it to find the ZIP64 field,
// then take the field's 8-byte values in place of the marked 32-bit ones. The four decoders check
// nothing; the two ZIP64 readers return 0 on damage, and callers must test that result before
// using their outputs.
void ZipDecodeLocal(const uint8_t *r, LocalFileHeader *h)
{
    h->VersionNeeded = ReadWord(r + LOC_VERSION);
    h->Flags = ReadWord(r + LOC_FLAGS);
    h->Method = ReadWord(r + LOC_METHOD);
    h->ModTime = ReadWord(r + LOC_TIME);
    h->ModDate = ReadWord(r + LOC_DATE);
    h->Crc32 = ReadDword(r + LOC_CRC);
    h->CompressedSize = ReadDword(r + LOC_PACKED);
    h->UncompressedSize = ReadDword(r + LOC_UNPACKED);
    h->NameLength = ReadWord(r + LOC_NAME_LENGTH);
    h->ExtraLength = ReadWord(r + LOC_EXTRA_LENGTH);
}

void ZipDecodeCentral(const uint8_t *r, CentralFileHeader *h)
{
    h->MadeBy = ReadWord(r + CEN_MADE_BY);
    h->VersionNeeded = ReadWord(r + CEN_VERSION);
    h->Flags = ReadWord(r + CEN_FLAGS);
    h->Method = ReadWord(r + CEN_METHOD);
    h->ModTime = ReadWord(r + CEN_TIME);
    h->ModDate = ReadWord(r + CEN_DATE);
    h->Crc32 = ReadDword(r + CEN_CRC);
    h->CompressedSize = ReadDword(r + CEN_PACKED);
    h->UncompressedSize = ReadDword(r + CEN_UNPACKED);
    h->NameLength = ReadWord(r + CEN_NAME_LENGTH);
    h->ExtraLength = ReadWord(r + CEN_EXTRA_LENGTH);
    h->CommentLength = ReadWord(r + CEN_COMMENT_LENGTH);
    h->DiskStart = ReadWord(r + CEN_DISK);
    h->InternalAttributes = ReadWord(r + CEN_INTERNAL);
    h->ExternalAttributes = ReadDword(r + CEN_EXTERNAL);
    h->LocalOffset = ReadDword(r + CEN_LOCAL_OFFSET);
}

void ZipDecodeEnd(const uint8_t *r, EndRecord *e)
{
    e->Disk = ReadWord(r + END_DISK);
    e->CentralDisk = ReadWord(r + END_CENTRAL_DISK);
    e->EntriesHere = ReadWord(r + END_ENTRIES_HERE);
    e->Entries = ReadWord(r + END_ENTRIES);
    e->CentralSize = ReadDword(r + END_CENTRAL_SIZE);
    e->CentralOffset = ReadDword(r + END_CENTRAL_OFFSET);
    e->CommentLength = ReadWord(r + END_COMMENT_LENGTH);
}

void ZipDecodeDescriptor(const uint8_t *r, DataDescriptor *d)
{
    d->Crc32 = ReadDword(r + DES_CRC);
    d->CompressedSize = ReadDword(r + DES_PACKED);
    d->UncompressedSize = ReadDword(r + DES_UNPACKED);
}

int ZipFindExtra(const uint8_t *extra, size_t length, uint16_t id, const uint8_t **data, uint16_t *size)
{
    size_t at = 0;
    // at only moves past fields that were seen to fit, so length - at cannot wrap; one to three
    // trailing bytes too few for a field header end the walk with 0.
    while (length - at >= ZIP_EXTRA_HEADER_SIZE) {
        uint16_t fieldId = ReadWord(extra + at);
        uint16_t fieldSize = ReadWord(extra + at + 2);
        // Subtracting instead of adding at + 4 + fieldSize keeps the test from overflowing.
        // Example: length 10, at 0, fieldSize 8 gives 6 < 8, so the field does not fit.
        int fits = length - at - ZIP_EXTRA_HEADER_SIZE >= fieldSize;
        if (fieldId == id) {
            if (!fits)
                return -1;
            *data = extra + at + ZIP_EXTRA_HEADER_SIZE;
            *size = fieldSize;
            return 1;
        }
        // A field that runs past the span hides whatever may follow it, so the search ends as not
        // found rather than as damage.
        if (!fits)
            return 0;
        at += ZIP_EXTRA_HEADER_SIZE + fieldSize;
    }
    return 0;
}

int ZipLocalSizes(const LocalFileHeader *h, const uint8_t *extra, size_t length, uint64_t *packed, uint64_t *unpacked,
                  int *zip64)
{
    const uint8_t *data = nullptr;
    uint16_t size = 0;
    int found = ZipFindExtra(extra, length, ZIP_EXTRA_ZIP64, &data, &size);
    int marked = h->UncompressedSize == ZIP64_MARK || h->CompressedSize == ZIP64_MARK;
    *packed = h->CompressedSize;
    *unpacked = h->UncompressedSize;
    *zip64 = found == 1;
    if (found < 0)
        return 0;
    // Without a usable field, the header's 32-bit sizes hold only if neither is marked; a field
    // shorter than 16 bytes is treated as no field.
    if (found == 0 || size < ZIP64_LOCAL_FIELD)
        return !marked;
    uint64_t fieldUnpacked = ReadQword(data), fieldPacked = ReadQword(data + 8);
    // An unmarked header size must equal the field's copy. Example: header packed 500 with field
    // packed 501 returns 0.
    if ((h->UncompressedSize != ZIP64_MARK && h->UncompressedSize != fieldUnpacked) ||
        (h->CompressedSize != ZIP64_MARK && h->CompressedSize != fieldPacked))
        return 0;
    *packed = fieldPacked;
    *unpacked = fieldUnpacked;
    return 1;
}

int ZipCentralZip64(const CentralFileHeader *h, const uint8_t *extra, size_t length, uint64_t *unpacked,
                    uint64_t *packed, uint64_t *offset, uint32_t *disk, size_t *offsetAt)
{
    const uint8_t *data = nullptr;
    uint16_t size = 0;
    int found = ZipFindExtra(extra, length, ZIP_EXTRA_ZIP64, &data, &size);
    *unpacked = h->UncompressedSize;
    *packed = h->CompressedSize;
    *offset = h->LocalOffset;
    *disk = h->DiskStart;
    *offsetAt = (size_t)-1;
    if (found < 0)
        return 0;
    // at is the read position inside the field; it only grows after a check leaves at most size,
    // so size - at never wraps.
    size_t at = 0;
    if (h->UncompressedSize == ZIP64_MARK) {
        // Example: both sizes marked with a field of size 8: the first read leaves at 8, then 8 -
        // 8 < 8 returns 0.
        if (found == 0 || size - at < 8)
            return 0;
        *unpacked = ReadQword(data + at);
        at += 8;
    }
    if (h->CompressedSize == ZIP64_MARK) {
        if (found == 0 || size - at < 8)
            return 0;
        *packed = ReadQword(data + at);
        at += 8;
    }
    if (h->LocalOffset == ZIP64_MARK) {
        if (found == 0 || size - at < 8)
            return 0;
        *offset = ReadQword(data + at);
        *offsetAt = (size_t)(data - extra) + at;
        at += 8;
    }
    // The disk is marked with the 16-bit 0xFFFF but read as 4 bytes; nothing comes after it, so at
    // is not moved on.
    if (h->DiskStart == 0xFFFF) {
        if (found == 0 || size - at < 4)
            return 0;
        *disk = ReadDword(data + at);
    }
    return 1;
}
