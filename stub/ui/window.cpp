/*
 * window.cpp: what the main dialog and the password prompt share.
 */
#include "../stub.h"

/* Centre a dialog on the screen and bring it to the top, without
 * resizing or activating it. */
void CentreOnScreen(HWND dialog)
{
    RECT box;
    GetWindowRect(dialog, &box);
    int x = (GetSystemMetrics(SM_CXSCREEN) - (box.right - box.left)) / 2;
    int y = (GetSystemMetrics(SM_CYSCREEN) - (box.bottom - box.top)) / 2;
    SetWindowPos(dialog, HWND_TOP, x, y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
}
