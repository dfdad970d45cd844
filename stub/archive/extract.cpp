/*
 * extract.cpp: one extraction run, and the writing of each member.
 *
 * ExtractAll holds the extraction recovery point: every failure on the way
 * (a box has been shown) or the user's decision to stop unwinds to it, and
 * the run's code goes back to the main dialog.  Output passes through the
 * 2,048-byte OutputBuffer; every flush updates the member's CRC-32, the
 * progress meter and the file, then lets the user abort.
 */
#include "../stub.h"

enum { METER_MARK = 0x10000 };

uint32_t MeterPercent(uint32_t done, uint32_t total)
{
    /* A header that claims nothing was packed gives no progress to show. */
    if (total == 0)
        return 0;
    return (uint32_t)((uint64_t)done * 100 / total);
}

/* What the meter showed at its last repaint: the position and the member
 * whose name it painted. */
static uint32_t MeterPaintedPosition = 0xFFFFFFFFu;
static uint32_t MeterPaintedMember;

/* Bring the meter up to the bytes written so far and repaint at once.
 * A repaint costs far more than the 64 KiB written between two marks
 * (under Wine several times more), and a large archive passes a thousand
 * marks for every hundred positions: a shown meter is repainted only when
 * it would show something new, another position or another member's
 * name.  The position message repaints it at once. */
void UpdateMeter()
{
    HWND meter = GetDlgItem(MainWindow, METER_CONTROL);
    if (MeterShown) {
        uint32_t position = MeterPercent(BytesWritten, StubHeader.TotalUnpacked);
        if (position == MeterPaintedPosition && LocalHeadersSeen == MeterPaintedMember)
            return;
        MeterPaintedPosition = position;
        MeterPaintedMember = LocalHeadersSeen;
        SendMessageA(meter, MTR_SETPOS, position, 0);
        return;
    }
    InvalidateRect(meter, nullptr, FALSE);
    UpdateWindow(MainWindow);
}

void CheckWrite(UINT written)
{
    if (written == (UINT)HFILE_ERROR || written != (UINT)OutputCount)
        ShowFatal(FormatText(CatalogEntry(45), OutputName));
    if (AskAbort()) {
        ExitCode = EXIT_USER_CANCELLED;
        Unwind(UNWIND_FAILED);
    }
}

/* Count OutputCount more bytes of the member.  Nothing beyond the size
 * in its header is written, so a damaged or hostile member cannot fill
 * the disk: the excess is dropped and OutputFull stops the copy or the
 * decoder; the member then fails when it ends. */
static void CountMemberOutput()
{
    uint32_t room = LocalHeader.UncompressedSize - MemberOutput;
    if ((uint32_t)OutputCount > room) {
        OutputCount = (int32_t)room;
        OutputFull = 1;
    }
    MemberOutput += (uint32_t)OutputCount;
}

[[noreturn]] static void ShowBadLength()
{
    ShowFatal(FormatText(CatalogEntry(CATALOG_BAD_LENGTH), OutputName, (unsigned long)LocalHeader.UncompressedSize));
}

/* A member ends with the comparison of its CRC-32, which catches nearly
 * every kind of damage.  Damage that the CRC alone lets pass (a stored
 * CRC that happens to match what was written, such as 0 over no output)
 * is still damage: data that unpacks to more than the member's size (the
 * decoder was stopped there, so this comes before its failure), a stream
 * that failed or ended before the member's data did, or output shorter
 * than the size. */
static void CheckMember(int streamFailed)
{
    uint32_t crc = ~RunningCrc;
    if (crc != LocalHeader.Crc32)
        ShowFatal(FormatText(CatalogEntry(40), OutputName, (unsigned long)crc, (unsigned long)LocalHeader.Crc32));
    if (OutputFull)
        ShowBadLength();
    if (streamFailed)
        ShowFatal(FormatText(CatalogEntry(CATALOG_BAD_DATA), OutputName));
    if (MemberOutput != LocalHeader.UncompressedSize)
        ShowBadLength();
}

void FlushOutput()
{
    if (InflateToMemory) {
        OutputCount = 0;
        return;
    }
    CountMemberOutput();
    BytesWritten += (uint32_t)OutputCount;
    if (BytesWritten >= LastMeterMark + METER_MARK) {
        LastMeterMark = BytesWritten;
        UpdateMeter();
    }
    Crc32Update(OutputBuffer, (uint32_t)OutputCount);
    CheckWrite(_lwrite(OutputFile, (LPCCH)OutputBuffer, (UINT)OutputCount));
    OutputCursor = OutputBuffer;
    OutputCount = 0;
}

/* The member's file, created empty (an existing file of the name is
 * emptied), for writing through the HFILE calls. */
void CreateOutputFile()
{
    lstrcpynA(OutputName, MemberName, NAME_SIZE);
    HANDLE file = CreateFileW(WidePath(OutputName), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        ShowFatal(FormatText(CatalogEntry(38), OutputName));
    OutputFile = (HFILE)(INT_PTR)file;
}

/* The archive's DOS date and time are local time; the file gets the same
 * moment, in UTC, as all three of its times. */
void SetMemberFileTime()
{
    FILETIME local, utc;
    DosDateTimeToFileTime(LocalHeader.ModDate, LocalHeader.ModTime, &local);
    LocalFileTimeToFileTime(&local, &utc);
    SetFileTime(LongToHandle(OutputFile), &utc, &utc, &utc);
}

void ExtractMember()
{
    InputAvail = 0;
    OutputCount = 0;
    OutputCursor = OutputBuffer;
    MemberOutput = 0;
    OutputFull = 0;
    RunningCrc = 0xFFFFFFFFu;
    int streamFailed = 0;
    CreateOutputFile();

    if (LocalHeader.CompressedSize != 0) {
        if (LocalHeader.Method == 0) {
            ShowUnzipStatus();
            uint16_t byte;
            while (!OutputFull && ReadInputByte(&byte)) {
                *OutputCursor++ = (uint8_t)byte;
                if (++OutputCount == CHUNK_SIZE)
                    FlushOutput();
            }
        } else if (LocalHeader.Method == 8) {
            ShowUnzipStatus();
            /* Damaged data goes on to the CRC comparison with what was
             * written; the failure itself is kept for damage that the
             * comparison lets pass. */
            streamFailed = InflateStream() != 0 || InputAvail != 0 || LocalHeader.CompressedSize != 0;
        } else {
            ShowFatal(CatalogEntry(39));
        }
    }
    CountMemberOutput();
    if (OutputCount > 0) {
        Crc32Update(OutputBuffer, (uint32_t)OutputCount);
        CheckWrite(_lwrite(OutputFile, (LPCCH)OutputBuffer, (UINT)OutputCount));
    }
    SetMemberFileTime();
    _lclose(OutputFile);
    OutputFile = 0;
    CheckMember(streamFailed);
}

int ExtractAll()
{
    int code = 0;
    Extracting = 1;
    ValidDrive = 0;
    MeterPaintedPosition = 0xFFFFFFFFu;
    ExtractionArmed++;
    SetCurrentCursor(WaitCursor);
    try {
        if (Spanned)
            SwitchVolume(1, VolumeExe);
        if (!Spanned || VolumeExe) {
            uint32_t start = StubHeader.ArchiveOffset;
            if ((uint32_t)_llseek(ArchiveFile, (LONG)start, FILE_BEGIN) != start)
                ShowFatal(CatalogEntry(47));
        }
        WalkRecords();
    } catch (const UnwindException &unwind) {
        if (OutputFile != 0) {
            _lclose(OutputFile);
            OutputFile = 0;
        }
        code = unwind.code;
    }
    ExtractionArmed--;
    /* No member data is pending once the run is over, so a later memory
     * decode cannot mistake the rest of a member for its own input. */
    LocalHeader.CompressedSize = 0;
    InputAvail = 0;
    SetCurrentCursor(ArrowCursor);
    Extracting = 0;
    return code;
}
