// tvsemeterpaint RESULT
//
// Paints the stub's progress meter (the window class "Meter" of
// stub/ui/meter.cpp, linked from the stub's own modules) and checks it
// pixel by pixel.  For each case a new meter with a client area of
// 200 x 20 pixels is made inside a visible top-level window, given its
// range and position with the meter messages and painted; its pixels are
// copied from its window DC.  Then the same is done with the meter where
// the stub has it: in its main dialog, made from the stub's own template
// (catalog entry 60), at the size that the dialog manager gives it at the
// display's resolution.  The program carries the stub's manifest, so it
// runs with the stub's DPI awareness.  (PrintWindow would not do: it asks the
// window to draw into another DC, and the meter paints only through
// BeginPaint; under Wine 8 it copies nothing.)  The text band, the meter
// font's cell a quarter of the way down the free height, where the status
// text is drawn, is left out; on every other row each pixel left of the
// split (position * width / range, at most the width, 0 when the range is
// 0) must be the highlight colour and each pixel from the split on the
// highlight text colour.
//
// RESULT receives first the display's resolution and the meter font's
// height, "dpi=N font=H" (LOGPIXELSY and the font's lfHeight), then one
// line a case:
//   NAME range=R pos=P split=S filled=ok rest=ok
//   dialog-NAME range=R pos=P filled=ok rest=ok
// where R and P are what MTR_GETRANGE and MTR_GETPOS answer, and a wrong
// pixel shows as "filled=bad(X,Y=RRGGBB)".  (The split in the dialog
// depends on the meter's width there, so it is not reported.)  Exit code: 0 every case
// passed, 1 a case failed, 2 the set-up failed (catalog, windows, font,
// capture), 3 no RESULT was named.
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "stub.h"

namespace {

const int Width = 200, Height = 20;
const char *const HostClass = "TvseMeterHost";

INT_PTR CALLBACK DialogProc(HWND, UINT message, WPARAM, LPARAM) noexcept
{
    return message == WM_INITDIALOG;
}

LRESULT CALLBACK HostProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept
{
    return DefWindowProcA(window, message, wParam, lParam);
}

void Pump()
{
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

// A COLORREF (0x00BBGGRR) as a 32-bit DIB pixel (0x00RRGGBB).
DWORD DibPixel(COLORREF colour)
{
    return (DWORD)GetRValue(colour) << 16 | (DWORD)GetGValue(colour) << 8 | GetBValue(colour);
}

// The meter's client area, top row first; empty when it cannot be copied.
std::vector<DWORD> Grab(HWND meter, int width, int height)
{
    std::vector<DWORD> out;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void *bits = nullptr;
    HBITMAP dib = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (dib != nullptr && bits != nullptr) {
        HGDIOBJ old = SelectObject(memory, dib);
        memset(bits, 0x5A, (size_t)width * height * 4); // a colour the meter never paints
        HDC source = GetDC(meter);
        BOOL copied = BitBlt(memory, 0, 0, width, height, source, 0, 0, SRCCOPY);
        ReleaseDC(meter, source);
        GdiFlush();
        if (copied) {
            out.assign((DWORD *)bits, (DWORD *)bits + width * height);
            for (DWORD &p : out)
                p &= 0xFFFFFF;
        }
        SelectObject(memory, old);
        DeleteObject(dib);
    }
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return out;
}

// The rows that the status text may cover: the meter font's cell, placed
// a quarter of the way down the free height.
bool TextBand(HWND meter, int height, int *top, int *bottom)
{
    HDC dc = GetDC(meter);
    HFONT previous = SelectMeterFont(dc, nullptr, 1);
    SIZE extent;
    BOOL measured = GetTextExtentPoint32A(dc, "X", 1, &extent);
    SelectMeterFont(dc, previous, 0);
    ReleaseDC(meter, dc);
    if (!measured || previous == nullptr)
        return false;
    *top = (height - extent.cy) / 4;
    if (*top < 0)
        *top = 0;
    *bottom = *top + extent.cy;
    return true;
}

// "ok", or the first pixel of columns [from, to) on the free rows that is
// not colour.
std::string Check(const std::vector<DWORD> &pixels, int width, int height, int from, int to, DWORD colour,
                  int bandTop, int bandBottom)
{
    for (int y = 0; y < height; y++) {
        if (y >= bandTop && y < bandBottom)
            continue;
        for (int x = from; x < to; x++) {
            DWORD p = pixels[(size_t)y * width + x];
            if (p != colour) {
                char text[64];
                snprintf(text, sizeof text, "bad(%d,%d=%06lx)", x, y, (unsigned long)p);
                return text;
            }
        }
    }
    return "ok";
}

struct Case {
    const char *name;
    bool set;        // false: as WM_CREATE leaves it
    unsigned range;  // what is set, or what WM_CREATE sets
    unsigned position;
    bool longName = false;  // a file name far longer than the meter's text holds
};

const Case Cases[] = {
    {"fresh", false, 100, 50},
    {"quarter", true, 100, 25},
    {"no-range", true, 0, 30},
    {"beyond", true, 100, 150},
    {"full", true, 100, 100},
    {"wide", true, 65536 + 100, 65536 * 3 + 25},
    // "Unzipping " and a name of 240 characters: the text is cut to what the
    // meter's 100-byte buffer holds, and the meter paints as ever.
    {"long-name", true, 100, 60, true},
};

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    if (__argc != 2)
        return 3;
    const char *resultPath = __argv[1];
    AppInstance = instance;
    try {
        AssembleSignatures();
        BuildCrcTable();
        if (!ObtainTextBuffers())
            return 2;
        InflateWindow = (uint8_t *)LocalAlloc(LPTR, INFLATE_WINDOW_ALLOC);
        if (InflateWindow == nullptr)
            return 2;
        LoadCatalog();
    } catch (const UnwindException &) {
        return 2;
    }
    lstrcpyA(OutputName, "C:\\pkg\\readme.txt");

    RegisterMeterClass(instance);
    WNDCLASSA hostClass = {};
    hostClass.lpfnWndProc = HostProc;
    hostClass.hInstance = instance;
    hostClass.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
    hostClass.lpszClassName = HostClass;
    RegisterClassA(&hostClass);
    HWND host = CreateWindowExA(0, HostClass, "Meter paint", WS_POPUP | WS_VISIBLE, 40, 40, Width + 40, Height + 40,
                                nullptr, nullptr, instance, nullptr);
    if (host == nullptr)
        return 2;
    UpdateWindow(host);
    Pump();

    const DWORD filledColour = DibPixel(GetSysColor(COLOR_HIGHLIGHT));
    const DWORD restColour = DibPixel(GetSysColor(COLOR_HIGHLIGHTTEXT));
    std::string report;
    {
        HDC dc = GetDC(host);
        HFONT previous = SelectMeterFont(dc, nullptr, 1);
        LOGFONTA font = {};
        GetObjectA(GetCurrentObject(dc, OBJ_FONT), sizeof font, &font);
        char line[64];
        snprintf(line, sizeof line, "dpi=%d font=%ld\r\n", GetDeviceCaps(dc, LOGPIXELSY), (long)font.lfHeight);
        report += line;
        SelectMeterFont(dc, previous, 0);
        ReleaseDC(host, dc);
    }

    // One case on a fresh meter: "" when it could not be set up, else the
    // report line; *failed tells whether it showed a fault.
    auto paint = [&](HWND meter, const Case &c, const std::string &name, bool reportSplit, bool *failed) {
        RECT client;
        int bandTop = 0, bandBottom = 0;
        if (meter == nullptr || !GetClientRect(meter, &client) || client.right <= 0 ||
            !TextBand(meter, client.bottom, &bandTop, &bandBottom) || bandBottom >= client.bottom)
            return std::string();
        const int width = client.right, height = client.bottom;
        if (c.longName)
            lstrcpyA(OutputName, ("C:\\pkg\\" + std::string(240, 'n')).c_str());
        else
            lstrcpyA(OutputName, "C:\\pkg\\readme.txt");
        if (c.set) {
            SendMessageA(meter, MTR_SETRANGE, c.range, 0);
            SendMessageA(meter, MTR_SETPOS, c.position, 0);
        }
        Pump();
        unsigned range = (unsigned)SendMessageA(meter, MTR_GETRANGE, 0, 0);
        unsigned position = (unsigned)SendMessageA(meter, MTR_GETPOS, 0, 0);
        // The meter keeps 16-bit values.
        const unsigned wantRange = c.range & 0xFFFF, wantPosition = c.position & 0xFFFF;
        int split = 0;
        if (wantRange != 0) {
            split = (int)(wantPosition * width / wantRange);
            if (split > width)
                split = width;
        }
        std::vector<DWORD> pixels = Grab(meter, width, height);
        if (pixels.empty())
            return std::string();
        std::string filled = Check(pixels, width, height, 0, split, filledColour, bandTop, bandBottom);
        std::string rest = Check(pixels, width, height, split, width, restColour, bandTop, bandBottom);
        char splitText[32] = "";
        if (reportSplit)
            snprintf(splitText, sizeof splitText, " split=%d", split);
        char line[256];
        snprintf(line, sizeof line, "%s range=%u pos=%u%s filled=%s rest=%s\r\n", name.c_str(), range, position,
                 splitText, filled.c_str(), rest.c_str());
        *failed = range != wantRange || position != wantPosition || filled != "ok" || rest != "ok";
        return std::string(line);
    };

    int status = 0;
    for (const Case &c : Cases) {
        HWND meter = CreateWindowExA(0, "Meter", "", WS_CHILD | WS_VISIBLE, 20, 20, Width, Height, host, nullptr,
                                     instance, nullptr);
        RECT client = {};
        GetClientRect(meter, &client);
        bool failed = false;
        std::string line = client.right == Width && client.bottom == Height ? paint(meter, c, c.name, true, &failed)
                                                                            : std::string();
        if (line.empty()) {
            status = 2;
            break;
        }
        report += line;
        if (failed)
            status = 1;
        DestroyWindow(meter);
    }

    // The meter in the stub's main dialog: a new dialog a case, from a copy
    // of the template as the stub makes one.  The dialog is made a child of
    // the host window (its style is the only change), so that it is no
    // top-level dialog that the player would answer; dialog units, and so
    // every control's size, do not depend on it.
    static uint8_t dialogTemplate[TEMPLATE_COPY_SIZE];
    CopyMemory(dialogTemplate, CatalogEntry(CATALOG_TEMPLATE_ENTRY), TEMPLATE_COPY_SIZE);
    DWORD style;
    CopyMemory(&style, dialogTemplate, sizeof style);
    style = (style & ~(DWORD)(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME)) | WS_CHILD;
    CopyMemory(dialogTemplate, &style, sizeof style);
    SetWindowPos(host, nullptr, 0, 0, 1200, 600, SWP_NOMOVE | SWP_NOZORDER);
    for (const Case &c : Cases) {
        if (status == 2)
            break;
        HWND dialog = CreateDialogIndirectParamA(instance, (LPCDLGTEMPLATEA)dialogTemplate, host, DialogProc, 0);
        if (dialog == nullptr) {
            status = 2;
            break;
        }
        SetWindowPos(dialog, HWND_TOP, 10, 10, 0, 0, SWP_NOSIZE);
        UpdateWindow(dialog);
        Pump();
        bool failed = false;
        std::string line = paint(GetDlgItem(dialog, METER_CONTROL), c, std::string("dialog-") + c.name, false, &failed);
        DestroyWindow(dialog);
        if (line.empty()) {
            status = 2;
            break;
        }
        report += line;
        if (failed)
            status = 1;
    }
    DestroyWindow(host);
    if (status == 2)
        report += "set-up failed\r\n";

    HFILE file = _lcreat(resultPath, 0);
    if (file == HFILE_ERROR)
        return 2;
    _lwrite(file, report.data(), (UINT)report.size());
    _lclose(file);
    return status;
}
