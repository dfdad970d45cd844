/*
 * status.cpp: the main dialog's status line during extraction.
 */
#include "../stub.h"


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
