/*
 * meter.cpp: the progress meter, window class "Meter".
 *
 * The control keeps two 16-bit window words, its range (index 0) and its
 * position (index 2), and paints itself from them: a bar filling from the
 * left with the unzip status text centred across it, in inverse video
 * where the bar has filled.  Two opaque, clipped draws of the same text at
 * the same point cover the whole client area, so no background erase is
 * ever needed.
 *
 * MeterWndProc is called by the system: an unwind never leaves it.
 */
#include "../stub.h"

enum { RANGE_WORD = 0, POSITION_WORD = 2, METER_TEXT_SIZE = 300 }; /* bytes of UTF-8 */

/* With create set: make the 6-point "Helv" meter font for the display,
 * select it into dc and return the font it replaced (none when the font
 * cannot be made).  With create clear: select previous back and delete
 * the meter font that this deselects. */
HFONT SelectMeterFont(HDC dc, HFONT previous, int create)
{
    if (!create) {
        if (previous != nullptr) {
            HGDIOBJ meterFont = SelectObject(dc, previous);
            if (meterFont != nullptr)
                DeleteObject(meterFont);
        }
        return nullptr;
    }
    /* The display's resolution does not change while the program runs;
     * a display context is costly to make (under Wine about a millisecond),
     * so the font height is worked out once. */
    static LONG height;
    if (height == 0) {
        HDC display = CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
        height = GetDeviceCaps(display, LOGPIXELSY) * 6 / -72;
        DeleteDC(display);
    }
    LOGFONTA font;
    ZeroMemory(&font, sizeof font);
    lstrcpyA(font.lfFaceName, "Helv");
    font.lfHeight = height;
    HFONT made = CreateFontIndirectA(&font);
    if (made == nullptr)
        return nullptr;
    return (HFONT)SelectObject(dc, made);
}

static void SwapColours(HDC dc)
{
    COLORREF text = GetTextColor(dc);
    SetTextColor(dc, GetBkColor(dc));
    SetBkColor(dc, text);
}

static void Paint(HWND meter)
{
    UINT range = (UINT)SendMessageA(meter, MTR_GETRANGE, 0, 0);
    UINT position = (UINT)SendMessageA(meter, MTR_GETPOS, 0, 0);
    if (range == 0) {
        range = 1;
        position = 0;
    }
    char text[METER_TEXT_SIZE];
    FormatUnzipStatus(text, sizeof text);
    WCHAR units[METER_TEXT_SIZE];
    int length = WideFromUtf8(text, units, METER_TEXT_SIZE);
    if (length > 0)
        length--; /* the NUL */

    PAINTSTRUCT paint;
    HDC dc = BeginPaint(meter, &paint);
    HFONT previous = SelectMeterFont(dc, nullptr, 1);
    SetBkColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
    SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHT));
    SetTextAlign(dc, TA_CENTER | TA_TOP);
    SwapColours(dc);

    RECT client;
    GetClientRect(meter, &client);
    RECT filled = client;
    filled.right = (LONG)((long long)position * client.right / range);

    /* Without a measurement the text stands at the top; the two rectangles
     * are still flooded, so the meter always shows its position. */
    SIZE extent;
    int measured = GetTextExtentPoint32A(dc, "X", 1, &extent);
    int height = measured ? extent.cy : 0;
    int x = client.right / 2;
    int y = (client.bottom - height) >> 2;
    if (y < 0)
        y = 0;
    ExtTextOutW(dc, x, y, ETO_OPAQUE | ETO_CLIPPED, &filled, units, (UINT)length, nullptr);

    RECT rest = client;
    rest.left = filled.right;
    SwapColours(dc);
    ExtTextOutW(dc, x, y, ETO_OPAQUE | ETO_CLIPPED, &rest, units, (UINT)length, nullptr);

    SelectMeterFont(dc, previous, 0);
    EndPaint(meter, &paint);
}

static LRESULT Handle(HWND meter, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case MTR_SETRANGE:
    case MTR_SETPOS:
        SetWindowWord(meter, message == MTR_SETRANGE ? RANGE_WORD : POSITION_WORD, (WORD)wParam);
        InvalidateRect(meter, nullptr, FALSE);
        UpdateWindow(meter);
        return 0;
    case MTR_GETRANGE:
        return (WORD)GetWindowWord(meter, RANGE_WORD);
    case MTR_GETPOS:
        return (WORD)GetWindowWord(meter, POSITION_WORD);
    case WM_CREATE:
        SendMessageA(meter, MTR_SETRANGE, 100, 0);
        SendMessageA(meter, MTR_SETPOS, 50, 0);
        return 0;
    case WM_PAINT:
        Paint(meter);
        return 0;
    case WM_GETDLGCODE:
        return DLGC_STATIC;
    default:
        return DefWindowProcA(meter, message, wParam, lParam);
    }
}

LRESULT CALLBACK MeterWndProc(HWND meter, UINT message, WPARAM wParam, LPARAM lParam) noexcept
{
    try {
        return Handle(meter, message, wParam, lParam);
    } catch (const UnwindException &unwind) {
        SettleUnwind(unwind.code);
        return 0;
    }
}

void RegisterMeterClass(HINSTANCE instance)
{
    WNDCLASSA meterClass;
    ZeroMemory(&meterClass, sizeof meterClass);
    meterClass.style = CS_HREDRAW | CS_VREDRAW;
    meterClass.lpfnWndProc = MeterWndProc;
    meterClass.cbWndExtra = 4;
    meterClass.hInstance = instance;
    meterClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    meterClass.lpszClassName = "Meter";
    RegisterClassA(&meterClass);
}
