/*
 * status.cpp: the main dialog's status line during extraction.
 */
#include "../stub.h"


void FormatUnzipStatus(char *buffer, size_t size)
{
    char text[NAME_SIZE + 32];
    wsprintfA(text, CatalogEntry(44), LastComponent(OutputName));
    lstrcpynA(buffer, text, (int)size);
}

void ShowUnzipStatus()
{
    if (MeterShown)
        return;
    char text[NAME_SIZE + 32];
    FormatUnzipStatus(text, sizeof text);
    HWND status = GetDlgItem(MainWindow, STATUS_CONTROL);
    SetWindowTextA(status, text);
    InvalidateRect(status, nullptr, FALSE);
}
