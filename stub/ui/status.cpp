/*
 * status.cpp: the main dialog's status line during extraction.
 */
#include "../stub.h"


void FormatUnzipStatus(char *buffer, size_t size)
{
    char text[NAME_SIZE + 32];
    wsprintfA(text, CatalogEntry(44), LastComponent(OutputName));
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
    HWND status = GetDlgItem(MainWindow, STATUS_CONTROL);
    SetWindowTextW(status, units);
    InvalidateRect(status, nullptr, FALSE);
}
