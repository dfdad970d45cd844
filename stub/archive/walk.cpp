/*
 * walk.cpp: walking the archive's records from the front.
 *
 * Local file headers alone drive the extraction; the central directory is
 * only stepped over (and a spanned set's walk ends at its first central
 * header, since the directory lies on the last disk).  The sizes and CRC
 * of a member are those of its local header.
 */
#include <string.h>

#include "../stub.h"

/* Move forward by count bytes from the current position, without
 * reading.  The move is made from the position and the file's size in 64
 * bits, so no count can turn into a step backwards; a skip that would go
 * past the end of the file is a read failure at once. */
static void SkipBytes(uint32_t count)
{
    if (count == 0)
        return;
    HANDLE file = LongToHandle(ArchiveFile);
    DWORD sizeHigh = 0;
    DWORD sizeLow = GetFileSize(file, &sizeHigh);
    if (sizeLow == INVALID_FILE_SIZE && GetLastError() != NO_ERROR)
        ShowReadError();
    LONG high = 0;
    DWORD low = SetFilePointer(file, 0, &high, FILE_CURRENT);
    uint64_t target = ((uint64_t)(DWORD)high << 32 | low) + count;
    if (target > ((uint64_t)sizeHigh << 32 | sizeLow))
        ShowReadError();
    high = (LONG)(target >> 32);
    SetFilePointer(file, (LONG)(DWORD)target, &high, FILE_BEGIN);
}

/* Read count bytes of a record.  A spanned set may end a volume before the
 * record: the bytes of the short read are dropped and the record is read
 * again from the start of the next volume. */
static void ReadRecordPart(uint8_t *buffer, uint32_t count)
{
    if (_lread(ArchiveFile, buffer, count) == count)
        return;
    if (!Spanned)
        ShowReadError();
    SwitchVolume((uint16_t)(CurrentDisk + 1), VolumeExe);
    if (_lread(ArchiveFile, buffer, count) != count)
        ShowReadError();
}

static int SameSignature(const uint8_t *a, const uint8_t *b)
{
    return memcmp(a, b, 4) == 0;
}

/* A member the walk cannot place safely ends the run with a box that
 * names it. */
[[noreturn]] static void RefuseMember(int entry)
{
    ShowFatal(FormatText(CatalogEntry(entry), MemberName));
}

/* The member's name, NUL-terminated in MemberName, made UTF-8: as stored
 * when the header's flag says UTF-8; else it is in the OEM code page and
 * is converted to the ANSI code page, as names always were, and from that
 * to UTF-8, so folder and file names are converted alike and a file lands
 * in the folder that its folder entry made.  False when the converted
 * name does not fit MemberName; it then holds the part that does, for the
 * box that refuses it. */
static int DecodeMemberName()
{
    if (LocalHeader.Flags & ZIP_FLAG_UTF8)
        return 1;
    OemToCharA(MemberName, OutputName);
    /* The ANSI name (less than NAME_SIZE bytes) fits the conversion's
     * buffer whole, so its length tells whether it fits MemberName. */
    char *text = Utf8FromAnsi(OutputName);
    size_t length = strlen(text);
    CutUtf8(text, NAME_SIZE);
    lstrcpynA(MemberName, text, NAME_SIZE);
    return length < NAME_SIZE;
}

void ReadLocalHeader()
{
    uint8_t raw[LOCAL_HEADER_SIZE];
    ReadRecordPart(raw, LOCAL_HEADER_SIZE);
    DecodeLocalHeader(raw);
    MemberEncrypted = (LocalHeader.Flags & 1) != 0;
    MemberHasDescriptor = (LocalHeader.Flags & 8) != 0;
    LocalHeadersSeen++;

    /* A name longer than MemberName holds is refused; the box shows as
     * much of it as fits. */
    size_t length = LocalHeader.NameLength;
    if (length >= NAME_SIZE) {
        ReadExact(NAME_SIZE - 1, MemberName);
        DecodeMemberName();
        RefuseMember(CATALOG_NAME_TOO_LONG);
    }
    ReadExact((uint32_t)length, MemberName);
    SkipBytes(LocalHeader.ExtraLength);

    /* Every later step sees the name only up to its first NUL, so a name
     * that holds one is refused: the bytes that are checked are then all
     * the bytes that are used.  The empty name names no file. */
    if (length == 0 || memchr(MemberName, 0, length) != nullptr)
        RefuseMember(CATALOG_UNSAFE_NAME);
    int folderEntry = IsSeparator(MemberName[length - 1]);

    if (!DecodeMemberName())
        RefuseMember(CATALOG_NAME_TOO_LONG);
    if (MemberNameUnsafe(MemberName))
        RefuseMember(CATALOG_UNSAFE_NAME);

    if (folderEntry) {
        /* Created under the extraction folder; data that a folder should
         * not have is skipped. */
        MakeFolders();
        if (LocalHeader.UncompressedSize == 0 && LocalHeader.CompressedSize != 0)
            SkipBytes(LocalHeader.CompressedSize);
    } else {
        if (!BuildTargetPath())
            RefuseMember(CATALOG_NAME_TOO_LONG);
        MakeFolders();
        if (!AskOverwrite()) {
            SkipBytes(LocalHeader.CompressedSize);
        } else {
            if (MemberEncrypted) {
                /* Fewer than 12 bytes cannot hold the encryption header:
                 * taking 12 off would wrap round and read the records
                 * behind the member as its data. */
                if (LocalHeader.CompressedSize < ENCRYPTION_HEADER_SIZE)
                    ShowFatal(CatalogEntry(41));
                if (!CheckEncryptionHeader())
                    ShowFatal(CatalogEntry(StoredPassword != nullptr ? 6 : 5));
            }
            ExtractMember();
        }
    }
    if (LocalHeader.Flags & 8)
        SkipBytes(16);
}

void SkipCentralRecord()
{
    uint8_t raw[42 + 1];
    if (_lread(ArchiveFile, raw, 42) != 42)
        ShowReadError();
    uint32_t nameLength = ReadWord(raw + 24);
    uint32_t extraLength = ReadWord(raw + 26);
    uint32_t commentLength = ReadWord(raw + 28);
    /* The name is not used again; one too long for MemberName is read in
     * part and the rest stepped over. */
    uint32_t kept = nameLength < NAME_SIZE ? nameLength : NAME_SIZE - 1;
    ReadExact(kept, MemberName);
    SkipBytes(nameLength - kept + extraLength + commentLength);
}

/* The end record closes the walk.  It must be the one whose place the
 * header gives, and the archive must have held as many local headers as
 * it lists: an end record met early, or members left out or added, mean
 * a damaged archive, not a finished one. */
void SkipEndRecord()
{
    uint8_t raw[18 + 1];
    if (_lread(ArchiveFile, raw, 18) != 18)
        ShowReadError();
    uint32_t listed = ReadWord(raw + 6);
    if (LocalHeadersSeen != listed)
        ShowFatal(FormatText(CatalogEntry(CATALOG_WRONG_MEMBER_COUNT), (unsigned)listed, (unsigned)LocalHeadersSeen));
    SkipBytes(ReadWord(raw + 16));
}

/* Where the record whose signature was just read begins. */
static uint32_t RecordStart()
{
    return (uint32_t)_llseek(ArchiveFile, 0, FILE_CURRENT) - 4;
}

void WalkRecords()
{
    LocalHeadersSeen = 0;
    for (;;) {
        uint8_t signature[4];
        ReadRecordPart(signature, 4);
        if (SameSignature(signature, LocalSignature)) {
            ReadLocalHeader();
        } else if (SameSignature(signature, DescriptorSignature)) {
            if (!Spanned)
                ShowFatal(CatalogEntry(41));
        } else if (SameSignature(signature, CentralSignature)) {
            if (Spanned)
                return;
            SkipCentralRecord();
        } else if (SameSignature(signature, EndSignature)) {
            if (!Spanned && StubHeader.EndRecordOffset != 0 && RecordStart() != StubHeader.EndRecordOffset)
                ShowFatal(CatalogEntry(41));
            SkipEndRecord();
            return;
        } else if (!SameSignature(signature, MarkerSignature)) {
            ShowFatal(CatalogEntry(41));
        }
    }
}
