/*
 * extract.cpp: one extraction run, and the progress meter.
 *
 * ExtractAll holds the extraction recovery point: every failure on the way
 * (a box has been shown) or the user's decision to stop unwinds to it, and
 * the run's code goes back to its caller.
 */
#include "../stub.h"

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
        if ((!Spanned || VolumeExe) && !SourceSeek(StubHeader.ArchiveOffset))
            ShowFatal(CatalogEntry(MSG_IO_ERROR));
        WalkRecords();
    } catch (const UnwindException &unwind) {
        if (OutputFile != nullptr) {
            CloseHandle(OutputFile);
            OutputFile = nullptr;
        }
        code = unwind.code;
    }
    ExtractionArmed--;
    SetCurrentCursor(ArrowCursor);
    Extracting = 0;
    return code;
}
