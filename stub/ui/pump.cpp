/*
 * pump.cpp: keeping the window alive during long work.
 *
 * PumpMessages drains the queue without blocking.  AskAbort is the
 * extraction's own pump: a key press or click aimed at the main dialog
 * asks whether to abort, mouse movement keeps the hourglass, and every
 * other message is dispatched as usual.
 */
#include "../stub.h"

enum { QUEUE_LOOK_INTERVAL_MS = 10 };

void SetCurrentCursor(HCURSOR cursor)
{
    SetCursor(cursor);
}

void PumpMessages()
{
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT)
            return;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
        RaisePendingUnwind();
    }
}

int EndSessionRequested;

/* The tick count at AskAbort's last look at the queue. */
static DWORD LastQueueLook;

int AskAbort()
{
    if (EndSessionRequested)
        return 1;
    /* A look at the queue is a round trip to the window system (under Wine,
     * to its server), dear next to a 2,048-byte write: look at most once
     * every 10 ms.  No user can tell a question that comes 10 ms later. */
    DWORD now = GetTickCount();
    if (now - LastQueueLook < QUEUE_LOOK_INTERVAL_MS)
        return 0;
    LastQueueLook = now;
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        switch (msg.message) {
        case WM_SETCURSOR:
        case WM_NCMOUSEMOVE:
        case WM_MOUSEMOVE:
            SetCurrentCursor(WaitCursor);
            continue;
        case WM_CHAR:
            /* A character whose transition bit is clear comes from a key
             * going down, whose WM_KEYDOWN asks already; it is dropped. */
            if (!(msg.lParam & 0x80000000))
                continue;
            [[fallthrough]];
        case WM_VKEYTOITEM:
        case WM_NCLBUTTONDOWN:
        case WM_NCLBUTTONDBLCLK:
        case WM_KEYDOWN:
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
            if (MainWindow == nullptr || (msg.hwnd != MainWindow && GetParent(msg.hwnd) != MainWindow))
                continue;
            return Ask(MainWindow, CatalogEntry(MSG_ABORT_QUESTION), ProductCaption, MB_DEFBUTTON2 | MB_ICONQUESTION | MB_YESNO,
                       IDNO) == IDYES;
        default:
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
            RaisePendingUnwind();
        }
    }
    return 0;
}
