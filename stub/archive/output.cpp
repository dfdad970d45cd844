/*
 * output.cpp: the output side of a member.  What the decoder emits passes
 * through the 2,048-byte OutputBuffer; every full buffer updates the
 * member's CRC-32 (its verifier), the front end's progress and the file,
 * then asks the front end whether to stop.  Nothing beyond the member's
 * size is written, so a damaged or hostile member cannot fill the disk: the
 * excess is dropped, the decoder is stopped, and the member fails when it
 * ends.
 */
#include <string.h>

#include "../stub.h"

enum { METER_MARK = 0x10000 };

void CheckWrite(BOOL written, DWORD count, DWORD wanted)
{
    if (!written || count != wanted)
        ShowFatal(FormatText(CatalogEntry(MSG_WRITE_ERROR), OutputName));
    if (FrontEnd->StopRequested()) {
        ExitCode = EXIT_USER_CANCELLED;
        Unwind(UNWIND_FAILED);
    }
}

/* The member's file, created empty (an existing file of the name is
 * emptied). */
void CreateOutputFile()
{
    lstrcpynA(OutputName, MemberName, NAME_SIZE);
    HANDLE file = CreateFileW(WidePath(OutputName), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        ShowFatal(FormatText(CatalogEntry(MSG_CANT_CREATE_FILE), OutputName));
    OutputFile = file;
}

/* The archive's DOS date and time are local time; the file gets the same
 * moment, in UTC, as all three of its times. */
void SetMemberFileTime(const LocalFileHeader *header)
{
    FILETIME local, utc;
    DosDateTimeToFileTime(header->ModDate, header->ModTime, &local);
    LocalFileTimeToFileTime(&local, &utc);
    SetFileTime(OutputFile, &utc, &utc, &utc);
}

/* The bytes of OutputBuffer that the member's size leaves room for. */
static uint32_t CountMemberOutput(MemberContext *m)
{
    uint64_t room = m->unpackedSize - m->written;
    if (m->count > room) {
        m->count = (uint32_t)room;
        m->full = 1;
    }
    m->written += m->count;
    return m->count;
}

static void WriteOutput(MemberContext *m, uint32_t count)
{
    m->crc = Crc32Update(m->crc, OutputBuffer, count);
    DWORD done = 0;
    BOOL ok = WriteFile(OutputFile, OutputBuffer, count, &done, nullptr);
    CheckWrite(ok, done, count);
    m->count = 0;
}

static void FlushMember(MemberContext *m)
{
    uint32_t count = CountMemberOutput(m);
    BytesWritten += count;
    if (BytesWritten >= LastMeterMark + METER_MARK) {
        LastMeterMark = BytesWritten;
        FrontEnd->Progress();
    }
    WriteOutput(m, count);
}

static int EmitMember(DecodeStream *s, const uint8_t *bytes, uint32_t count)
{
    MemberContext *m = (MemberContext *)s->owner;
    while (count > 0) {
        uint32_t piece = CHUNK_SIZE - m->count;
        if (piece > count)
            piece = count;
        memcpy(OutputBuffer + m->count, bytes, piece);
        m->count += piece;
        if (m->count == CHUNK_SIZE)
            FlushMember(m);
        if (m->full)
            return 0;
        bytes += piece;
        count -= piece;
    }
    return 1;
}

void StartMemberOutput(MemberContext *m)
{
    m->count = 0;
    m->written = 0;
    m->full = 0;
    m->verifyCrc = 1;
    m->crc = 0xFFFFFFFFu;
    m->stream.Emit = EmitMember;
    CreateOutputFile();
}

[[noreturn]] static void ShowBadLength(const MemberContext *m)
{
    /* The size in decimal: it may pass 32 bits, which the box's
     * formatting does not take. */
    char digits[24];
    char *p = digits + sizeof digits - 1;
    *p = '\0';
    uint64_t size = m->unpackedSize;
    do {
        *--p = (char)('0' + size % 10);
        size /= 10;
    } while (size != 0);
    ShowFatal(FormatText(CatalogEntry(MSG_BAD_LENGTH), OutputName, p));
}

/* A member ends with its verifier, the comparison of its CRC-32, which
 * catches nearly every kind of damage.  Damage that the CRC alone lets
 * pass (a stored CRC that happens to match what was written, such as 0
 * over no output) is still damage: data that unpacks to more than the
 * member's size (the decoder was stopped there, so this comes before its
 * failure), a stream that failed or ended before the member's data did,
 * or output shorter than the size. */
static void CheckMember(const MemberContext *m, int streamFailed)
{
    uint32_t crc = ~m->crc;
    if (m->verifyCrc && crc != m->header.Crc32)
        ShowFatal(FormatText(CatalogEntry(MSG_BAD_CRC), OutputName, (unsigned long)crc, (unsigned long)m->header.Crc32));
    if (m->full)
        ShowBadLength(m);
    if (streamFailed)
        ShowFatal(FormatText(CatalogEntry(MSG_BAD_DATA), OutputName));
    if (m->written != m->unpackedSize)
        ShowBadLength(m);
}

void FinishMemberOutput(MemberContext *m, int streamFailed)
{
    uint32_t count = CountMemberOutput(m);
    if (count > 0)
        WriteOutput(m, count);
    SetMemberFileTime(&m->header);
    CloseHandle(OutputFile);
    OutputFile = nullptr;
    CheckMember(m, streamFailed);
}
