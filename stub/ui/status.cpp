/*
 * status.cpp: the main dialog's meter and status line during extraction.
 */
#include "../stub.h"

uint32_t MeterPercent(uint64_t done, uint64_t total)
{
    /* A header that claims nothing was packed gives no progress to show. */
    if (total == 0)
        return 0;
    return (uint32_t)(done * 100 / total);
}

/* What the meter showed at its last repaint: the position and the member
 * whose name it painted. */
static uint32_t MeterPaintedPosition = 0xFFFFFFFFu;
static uint32_t MeterPaintedMember;

void ForgetMeterPaint()
{
    MeterPaintedPosition = 0xFFFFFFFFu;
}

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
        uint32_t position = MeterPercent(BytesWritten, UnpackedTotal());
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


void FormatUnzipStatus(char *buffer, size_t size)
{
    char text[NAME_SIZE + 32];
    wsprintfA(text, CatalogEntry(MSG_UNZIPPING), LastComponent(OutputName));
    CutUtf8(text, size);
    lstrcpynA(buffer, text, (int)size);
}

void ShowUnzipStatus()
{
    if (MeterShown)
        return;
    char text[NAME_SIZE + 32];
    FormatUnzipStatus(text, sizeof text);
    WCHAR units[NAME_SIZE + 32];
    WideFromUtf8(text, units, NAME_SIZE + 32);
    /* Stored as UTF-16 by the default procedure: the control belongs to an
     * ANSI dialog, so SetWindowTextW would pass the name through the ANSI
     * code page.  The control paints its text from what is stored. */
    HWND status = GetDlgItem(MainWindow, STATUS_CONTROL);
    DefWindowProcW(status, WM_SETTEXT, 0, (LPARAM)units);
    InvalidateRect(status, nullptr, FALSE);
}
