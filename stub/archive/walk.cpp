/*
 * walk.cpp: walking the archive's records from the front.
 *
 * Local file headers alone drive the extraction; the central directory is
 * only stepped over (and a spanned set's walk ends at its first central
 * header, since the directory lies on the last disk), and so are the
 * ZIP64 end record and its locator.  The sizes and CRC of a member are
 * those of its local header, the sizes from its ZIP64 field where the
 * header marks them.
 */
#include <string.h>

#include "../stub.h"

/* Move forward by count bytes from the current position, without
 * reading; a skip that would go past the end of the file is a read
 * failure at once. */
static void SkipBytes(uint64_t count)
{
    if (!SourceSkip(count))
        ShowReadError();
}

/* Read count bytes of a record.  A spanned set may end a volume before the
 * record: the bytes of the short read are dropped and the record is read
 * again from the start of the next volume. */
static void ReadRecordPart(uint8_t *buffer, uint32_t count)
{
    if (SourceRead(buffer, count) == count)
        return;
    if (!Spanned)
        ShowReadError();
    SwitchVolume((uint16_t)(CurrentDisk + 1), VolumeExe);
    if (SourceRead(buffer, count) != count)
        ShowReadError();
}

/* The fixed part of the record whose signature was just read, into
 * record (its signature's place left as it is). */
static void ReadFixedPart(uint8_t *record, uint32_t size)
{
    ReadRecordPart(record + ZIP_SIGNATURE_SIZE, size - ZIP_SIGNATURE_SIZE);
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
static int DecodeMemberName(uint16_t flags)
{
    if (flags & ZIP_FLAG_UTF8)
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
    uint8_t raw[ZIP_LOCAL_SIZE];
    ReadFixedPart(raw, ZIP_LOCAL_SIZE);
    MemberContext member;
    ZipDecodeLocal(raw, &member.header);
    const LocalFileHeader *h = &member.header;
    LocalHeadersSeen++;

    /* A name longer than MemberName holds is refused; the box shows as
     * much of it as fits. */
    size_t length = h->NameLength;
    if (length >= NAME_SIZE) {
        ReadExact(NAME_SIZE - 1, MemberName);
        DecodeMemberName(h->Flags);
        RefuseMember(MSG_NAME_TOO_LONG);
    }
    ReadExact((uint32_t)length, MemberName);
    /* The extra field, for a ZIP64 field's sizes: what fits the input
     * buffer (free until the member's data) is read, the rest stepped
     * over.  Marked sizes without a sound field there are damage. */
    uint32_t kept = h->ExtraLength < CHUNK_SIZE ? h->ExtraLength : (uint32_t)CHUNK_SIZE;
    ReadExact(kept, InputBuffer);
    SkipBytes(h->ExtraLength - kept);
    int zip64;
    if (!ZipLocalSizes(h, InputBuffer, kept, &member.packedSize, &member.unpackedSize, &zip64))
        ShowFatal(CatalogEntry(MSG_INVALID_HEADER));

    /* Every later step sees the name only up to its first NUL, so a name
     * that holds one is refused: the bytes that are checked are then all
     * the bytes that are used.  The empty name names no file. */
    if (length == 0 || memchr(MemberName, 0, length) != nullptr)
        RefuseMember(MSG_UNSAFE_NAME);
    int folderEntry = IsSeparator(MemberName[length - 1]);

    if (!DecodeMemberName(h->Flags))
        RefuseMember(MSG_NAME_TOO_LONG);
    if (MemberNameUnsafe(MemberName))
        RefuseMember(MSG_UNSAFE_NAME);

    if (folderEntry) {
        /* Created under the extraction folder; data that a folder should
         * not have is skipped. */
        MakeFolders();
        if (member.unpackedSize == 0 && member.packedSize != 0)
            SkipBytes(member.packedSize);
    } else {
        if (!BuildTargetPath())
            RefuseMember(MSG_NAME_TOO_LONG);
        MakeFolders();
        if (!AskOverwrite())
            SkipBytes(member.packedSize);
        else
            ExtractMember(&member);
    }
    if (h->Flags & ZIP_FLAG_DESCRIPTOR)
        SkipBytes(zip64 ? (uint64_t)ZIP64_DESCRIPTOR_SIZE : (uint64_t)ZIP_DESCRIPTOR_SIZE);
}

void SkipCentralRecord()
{
    uint8_t raw[ZIP_CENTRAL_SIZE];
    ReadFixedPart(raw, ZIP_CENTRAL_SIZE);
    CentralFileHeader entry;
    ZipDecodeCentral(raw, &entry);
    /* The name is not used again; one too long for MemberName is read in
     * part and the rest stepped over. */
    uint32_t kept = entry.NameLength < NAME_SIZE ? entry.NameLength : NAME_SIZE - 1;
    ReadExact(kept, MemberName);
    SkipBytes((uint64_t)(entry.NameLength - kept) + entry.ExtraLength + entry.CommentLength);
}

/* The members that the ZIP64 end record lists, for an end record whose
 * count is marked; none seen yet when it is all ones. */
static uint64_t Zip64Entries;

/* The ZIP64 end record: its count is kept, its extensible data stepped
 * over. */
static void SkipZip64End()
{
    uint8_t raw[ZIP64_END_FIXED];
    ReadFixedPart(raw, ZIP64_END_FIXED);
    uint64_t following = ReadQword(raw + ZIP64_END_FOLLOWING);
    if (following < ZIP64_END_FIXED_AFTER)
        ShowFatal(CatalogEntry(MSG_INVALID_HEADER));
    Zip64Entries = ReadQword(raw + ZIP64_END_ENTRIES);
    SkipBytes(following - ZIP64_END_FIXED_AFTER);
}

/* The end record closes the walk.  It must be the one whose place the
 * header gives, and the archive must have held as many local headers as
 * it lists (the ZIP64 end record's count where its own is marked): an end
 * record met early, or members left out or added, mean a damaged archive,
 * not a finished one. */
void SkipEndRecord()
{
    uint8_t raw[ZIP_END_SIZE];
    ReadFixedPart(raw, ZIP_END_SIZE);
    EndRecord end;
    ZipDecodeEnd(raw, &end);
    uint64_t expected = end.Entries == 0xFFFF && Zip64Entries != ~(uint64_t)0 ? Zip64Entries : end.Entries;
    if (LocalHeadersSeen != expected)
        ShowFatal(FormatText(CatalogEntry(MSG_WRONG_MEMBER_COUNT), (unsigned)expected, (unsigned)LocalHeadersSeen));
    SkipBytes(end.CommentLength);
}

/* Where the record whose signature was just read begins. */
static uint64_t RecordStart()
{
    return SourcePosition() - ZIP_SIGNATURE_SIZE;
}

void WalkRecords()
{
    LocalHeadersSeen = 0;
    Zip64Entries = ~(uint64_t)0;
    for (;;) {
        uint8_t signature[4];
        ReadRecordPart(signature, 4);
        if (SameSignature(signature, LocalSignature)) {
            ReadLocalHeader();
        } else if (SameSignature(signature, DescriptorSignature)) {
            if (!Spanned)
                ShowFatal(CatalogEntry(MSG_INVALID_HEADER));
        } else if (SameSignature(signature, CentralSignature)) {
            if (Spanned)
                return;
            SkipCentralRecord();
        } else if (SameSignature(signature, Zip64EndSignature) && !Spanned) {
            SkipZip64End();
        } else if (SameSignature(signature, Zip64LocatorSignature) && !Spanned) {
            SkipBytes(ZIP64_LOCATOR_SIZE - ZIP_SIGNATURE_SIZE);
        } else if (SameSignature(signature, EndSignature)) {
            if (!Spanned && StubHeader.EndRecordOffset != 0 && RecordStart() != StubHeader.EndRecordOffset)
                ShowFatal(CatalogEntry(MSG_INVALID_HEADER));
            SkipEndRecord();
            return;
        } else if (!SameSignature(signature, MarkerSignature)) {
            ShowFatal(CatalogEntry(MSG_INVALID_HEADER));
        }
    }
}
