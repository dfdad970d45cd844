/*
 * zipformat.h: the ZIP records that the stub and the package builder read
 * and write, in one place: record sizes, field offsets, flag bits, the
 * little-endian numbers, and small portable decoders of the local header,
 * the central directory entry, the end record and the data descriptor,
 * and of the extra fields behind a header's name.
 *
 * Offsets count from the first byte of a record's signature.  Decoders
 * take a pointer to that byte and the record's fixed part whole; they
 * check nothing but copy fields, so every caller decides what damage is.
 * Plain C-style code, so that the Win32 stub (built for size) and the host
 * tools compile the same file.
 */
#ifndef TVSE_ZIPFORMAT_H
#define TVSE_ZIPFORMAT_H

#include <stddef.h>
#include <stdint.h>

/* ---- Little-endian numbers of the ZIP and PE formats ---- */
inline uint16_t ReadWord(const uint8_t *p)
{
    return (uint16_t)(p[0] | p[1] << 8);
}

inline uint32_t ReadDword(const uint8_t *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

inline uint64_t ReadQword(const uint8_t *p)
{
    return ReadDword(p) | (uint64_t)ReadDword(p + 4) << 32;
}

inline void WriteWord(uint8_t *p, uint16_t value)
{
    p[0] = (uint8_t)value;
    p[1] = (uint8_t)(value >> 8);
}

inline void WriteDword(uint8_t *p, uint32_t value)
{
    for (int k = 0; k < 4; k++)
        p[k] = (uint8_t)(value >> (8 * k));
}

/* ---- Record signatures ----
 * As little-endian numbers, for the host tools.  The stub never compares
 * against these constants: its image must not hold a signature whole (a
 * zip tool would take a piece of the stub for a record), so it assembles
 * the bytes at run time and compares bytes. */
enum : uint32_t {
    ZIP_LOCAL_SIG = 0x04034B50,      /* 50 4B 03 04 */
    ZIP_DESCRIPTOR_SIG = 0x08074B50, /* 50 4B 07 08 */
    ZIP_SPAN_SIG = ZIP_DESCRIPTOR_SIG, /* the same bytes begin a spanned set */
    ZIP_CENTRAL_SIG = 0x02014B50,    /* 50 4B 01 02 */
    ZIP_END_SIG = 0x06054B50,        /* 50 4B 05 06 */
    ZIP_MARKER_SIG = 0x30304B50,     /* 50 4B 30 30, "PK00" */
    ZIP64_END_SIG = 0x06064B50,      /* 50 4B 06 06 */
    ZIP64_LOCATOR_SIG = 0x07064B50   /* 50 4B 06 07 */
};
enum { ZIP_SIGNATURE_SIZE = 4 };

/* ---- Fixed sizes ---- */
enum {
    ZIP_LOCAL_SIZE = 30,      /* local header, without name and extra */
    ZIP_CENTRAL_SIZE = 46,    /* central entry, without name, extra and comment */
    ZIP_END_SIZE = 22,        /* end record, without comment */
    ZIP_DESCRIPTOR_SIZE = 16, /* data descriptor with its signature */
    ZIP_ENCRYPTION_HEADER_SIZE = 12, /* traditional encryption's header */
    ZIP_EXTRA_HEADER_SIZE = 4 /* id and size in front of an extra field */
};

/* ---- Field offsets ---- */
enum {
    /* local header */
    LOC_VERSION = 4,
    LOC_FLAGS = 6,
    LOC_METHOD = 8,
    LOC_TIME = 10,
    LOC_DATE = 12,
    LOC_CRC = 14,
    LOC_PACKED = 18,
    LOC_UNPACKED = 22,
    LOC_NAME_LENGTH = 26,
    LOC_EXTRA_LENGTH = 28,
    /* central directory entry */
    CEN_MADE_BY = 4,
    CEN_VERSION = 6,
    CEN_FLAGS = 8,
    CEN_METHOD = 10,
    CEN_TIME = 12,
    CEN_DATE = 14,
    CEN_CRC = 16,
    CEN_PACKED = 20,
    CEN_UNPACKED = 24,
    CEN_NAME_LENGTH = 28,
    CEN_EXTRA_LENGTH = 30,
    CEN_COMMENT_LENGTH = 32,
    CEN_DISK = 34,
    CEN_INTERNAL = 36,
    CEN_EXTERNAL = 38,
    CEN_LOCAL_OFFSET = 42,
    /* end of central directory record */
    END_DISK = 4,
    END_CENTRAL_DISK = 6,
    END_ENTRIES_HERE = 8,
    END_ENTRIES = 10,
    END_CENTRAL_SIZE = 12,
    END_CENTRAL_OFFSET = 16,
    END_COMMENT_LENGTH = 20,
    /* data descriptor (with its signature) */
    DES_CRC = 4,
    DES_PACKED = 8,
    DES_UNPACKED = 12
};

/* ---- General purpose flags, methods, systems, extra field ids ---- */
enum {
    ZIP_FLAG_ENCRYPTED = 0x0001,
    ZIP_FLAG_DESCRIPTOR = 0x0008, /* sizes and CRC follow the data */
    ZIP_FLAG_UTF8 = 0x0800,       /* the name is UTF-8, not OEM */
    ZIP_METHOD_STORED = 0,
    ZIP_METHOD_DEFLATED = 8,
    ZIP_SYSTEM_UNIX = 3,  /* high byte of "version made by" */
    ZIP_SYSTEM_OSX = 19,  /* Darwin: Unix file modes too */
    ZIP_EXTRA_ZIP64 = 0x0001
};

/* The 30-byte local header. */
struct LocalFileHeader {
    uint16_t VersionNeeded;
    uint16_t Flags;
    uint16_t Method;
    uint16_t ModTime;
    uint16_t ModDate;
    uint32_t Crc32;
    uint32_t CompressedSize;
    uint32_t UncompressedSize;
    uint16_t NameLength;
    uint16_t ExtraLength;
};

/* The 46-byte central directory entry. */
struct CentralFileHeader {
    uint16_t MadeBy;
    uint16_t VersionNeeded;
    uint16_t Flags;
    uint16_t Method;
    uint16_t ModTime;
    uint16_t ModDate;
    uint32_t Crc32;
    uint32_t CompressedSize;
    uint32_t UncompressedSize;
    uint16_t NameLength;
    uint16_t ExtraLength;
    uint16_t CommentLength;
    uint16_t DiskStart;
    uint16_t InternalAttributes;
    uint32_t ExternalAttributes;
    uint32_t LocalOffset;
};

/* The 22-byte end of central directory record. */
struct EndRecord {
    uint16_t Disk;
    uint16_t CentralDisk;
    uint16_t EntriesHere;
    uint16_t Entries;
    uint32_t CentralSize;
    uint32_t CentralOffset;
    uint16_t CommentLength;
};

/* The data descriptor's three numbers. */
struct DataDescriptor {
    uint32_t Crc32;
    uint32_t CompressedSize;
    uint32_t UncompressedSize;
};

/* Each takes the record from its signature on, its fixed part whole. */
void ZipDecodeLocal(const uint8_t *record, LocalFileHeader *out);
void ZipDecodeCentral(const uint8_t *record, CentralFileHeader *out);
void ZipDecodeEnd(const uint8_t *record, EndRecord *out);
void ZipDecodeDescriptor(const uint8_t *record, DataDescriptor *out);

/* Where a header's name and extra field begin, for a record held whole. */
inline size_t ZipLocalLength(const LocalFileHeader *h)
{
    return (size_t)ZIP_LOCAL_SIZE + h->NameLength + h->ExtraLength;
}
inline size_t ZipCentralLength(const CentralFileHeader *h)
{
    return (size_t)ZIP_CENTRAL_SIZE + h->NameLength + h->ExtraLength + h->CommentLength;
}

/* Looks for the extra field with the given id among the fields in
 * [extra, extra + length).  1: found, *data and *size give its contents,
 * which lie wholly inside the span; -1: found, but it runs past the span
 * (damage); 0: not there, or only behind another field that runs past the
 * span, where nothing can be read. */
int ZipFindExtra(const uint8_t *extra, size_t length, uint16_t id, const uint8_t **data, uint16_t *size);

/* ---- ZIP64 ----
 * A 32-bit size or offset of 0xFFFFFFFF (a count of 0xFFFF) says that the
 * value is in the ZIP64 records: the ZIP64 extra field behind a header's
 * name, the ZIP64 end record in front of the locator and the end record. */
enum : uint32_t { ZIP64_MARK = 0xFFFFFFFFu };
enum {
    ZIP64_END_FIXED = 56,       /* ZIP64 end record, without its extensible data */
    ZIP64_END_FOLLOWING = 4,    /* 8 bytes: the record's size after this field */
    ZIP64_END_ENTRIES = 32,     /* 8 bytes: the members of the whole archive */
    ZIP64_END_FIXED_AFTER = 44, /* the fixed part after the size field */
    ZIP64_LOCATOR_SIZE = 20,
    ZIP64_DESCRIPTOR_SIZE = 24, /* data descriptor with 8-byte sizes */
    ZIP64_LOCAL_FIELD = 16,     /* the local field: uncompressed, then compressed size */
    /* ZIP64 end record fields */
    Z64_END_DISK = 16,          /* 4 bytes */
    Z64_END_CENTRAL_DISK = 20,  /* 4 bytes */
    Z64_END_ENTRIES_HERE = 24,  /* 8 bytes */
    Z64_END_ENTRIES = 32,       /* 8 bytes */
    Z64_END_CENTRAL_SIZE = 40,  /* 8 bytes */
    Z64_END_CENTRAL_OFFSET = 48,/* 8 bytes */
    /* ZIP64 end locator fields */
    Z64_LOC_DISK = 4,           /* 4 bytes: the disk of the ZIP64 end record */
    Z64_LOC_OFFSET = 8,         /* 8 bytes: its offset on that disk */
    Z64_LOC_DISKS = 16          /* 4 bytes: the number of disks */
};

inline void WriteQword(uint8_t *p, uint64_t value)
{
    WriteDword(p, (uint32_t)value);
    WriteDword(p + 4, (uint32_t)(value >> 32));
}

/* A central entry's values as its ZIP64 extra field gives them: the field
 * holds, in this order, exactly those that the header marks (the sizes
 * and the local header's offset as 0xFFFFFFFF, the disk as 0xFFFF), each
 * in 8 bytes but the disk in 4; unmarked values stay the header's.
 * *offsetAt is where the 8-byte offset lies in [extra, extra + length),
 * or (size_t)-1 when the header holds it.  0 when the field is damage:
 * marked values with no field or one too short for them, or a field that
 * runs past the extra data. */
int ZipCentralZip64(const CentralFileHeader *h, const uint8_t *extra, size_t length, uint64_t *unpacked,
                    uint64_t *packed, uint64_t *offset, uint32_t *disk, size_t *offsetAt);

/* A member's sizes, from its local header and the extra field behind its
 * name, [extra, extra + length): the header's, or where it marks them, the
 * ZIP64 field's (which then holds both).  *zip64 tells whether the field
 * is there, which gives a data descriptor 8-byte sizes.  0 when the field
 * is damage: marked sizes with no field or one too short for them, a field
 * that runs past the extra data, or one whose sizes contradict the header's
 * unmarked ones. */
int ZipLocalSizes(const LocalFileHeader *h, const uint8_t *extra, size_t length, uint64_t *packed, uint64_t *unpacked,
                  int *zip64);

#endif
