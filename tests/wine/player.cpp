/*
 * tvseplayer: plays the user of a Win32 program under Wine.
 *
 *   tvseplayer.exe SCRIPT [TRANSCRIPT]
 *   tvseplayer.exe /drive LETTER UNIX-FOLDER
 *
 * The second form makes LETTER a removable drive whose root is UNIX-FOLDER
 * through Wine's mount manager, which reads the folder's volume label
 * (.windows-label) afresh: that is how the host changes the label or
 * swaps the disk while a program runs (the mount manager keeps the label
 * it read when the drive was defined).
 *
 * It starts the program that SCRIPT names (inside a job object, so that the
 * program's own children are watched and killed with it), watches every
 * visible top-level window of the job's processes, writes each one into the
 * transcript when it appears, answers message boxes and dialogs from the
 * script's steps, and ends with the program's exit code.  The transcript goes
 * to TRANSCRIPT, or to standard output when none is given.
 *
 * Script: one directive a line, words as bedtext::Split reads them.
 *   program "Z:\dir\prog.exe"    the program (required)
 *   cmdline "..."                the whole command line (default: the quoted
 *                                program, a blank and the tail)
 *   tail "..."                   the command-line tail, passed as it is
 *   cwd "Z:\dir"                 working folder (default: the player's)
 *   set "NAME" "value"           environment variable for the program
 *   unset "NAME"                 environment variable removed for it
 *   timeout MS                   run time limit, sync waits not counted
 *   syncwait MS                  longest wait for the host at a sync point
 *   syncdir "Z:\dir"             folder for the sync request/ack files
 *   step press "NAME" [sync] [brief] [measure] [click] [when ID "text"] [set ID "text"]...
 *   step key VK [sync] [brief] [when ID "text"] [set ID "text"]...
 *   step endsession [sync] [brief] [when ID "text"] [set ID "text"]...
 *
 * Each step answers the next message box or dialog that appears.  "press"
 * presses a button: NAME is a button name (OK Cancel Abort Retry Ignore
 * Yes No Close Help TryAgain Continue), a control id, or "none" to leave
 * the window alone.  "key" presses a key on the window itself rather than
 * on one of its controls: it posts WM_KEYDOWN (wParam VK, decimal 1 to
 * 254, lParam 1) and then WM_KEYUP (lParam 0xC0000001) to the window and
 * leaves it open.  "endsession" tells the window that the session is
 * ending: it sends WM_QUERYENDSESSION (wParam 0, lParam 0) with
 * SendMessageTimeoutA (SMTO_ABORTIFHUNG, at most 5 s) and leaves the
 * window open; on a message box it tells the box's owner instead and then
 * presses the box's default button ("endsession owner", "press=NAME").  A window that a key or endsession step opens is answered
 * by the next step, like any other.  A step with "when" does not wait for
 * a new window: it waits until a control of an open dialog shows the
 * given text (and, for a press of a button, until the dialog and that
 * button take input), records that dialog again and acts on it.  "set"
 * puts a text into a control (an edit field) before the step acts.
 * "sync" stops at the window until the host acknowledges: the player writes
 * the transcript so far, creates SYNCDIR\sync.req holding "STEP WINDOW" and
 * waits for SYNCDIR\sync.ack, which it deletes.  "brief" records a dialog by
 * its title line only, for dialogs whose controls change by themselves.
 * "measure" adds the dialog's size in pixels after its record (see
 * Transcript).  "click" presses a control (by id) with the mouse instead
 * of a posted command: the pointer is moved to the middle of the control
 * as it stands on the screen and the left button goes down and up there
 * through SendInput, so the click reaches whatever the system finds at
 * that point; the player first waits (bounded) until WindowFromPoint
 * finds the control there.
 *
 * Transcript: one record a line, texts quoted as bedtext::Quote writes them,
 * windows numbered in order of appearance, so that two runs that showed the
 * user the same things give equal transcripts:
 *   box 1 caption="Tarvex Self-Extractor" icon=error owner=none
 *     text="The file is damaged."
 *     buttons=OK:"OK" default=OK
 *     press=OK
 *   dialog 2 title="Setup" owner=none
 *     control 101 Static "Description" visible enabled
 *     control 1 Button "&Setup" visible enabled default
 *     press=1
 *   dialog 3 title="Setup" owner=none sysmenu=no
 *     control 120 Static "" visible enabled icon=yes
 *     control 2 Button "Cancel" visible enabled
 *     key=27
 *   window 4 class="Foo" title="Bar"
 *   exit=0
 * "box" is a message box: caption, icon (error, question, warning,
 * information, none, or unknown when it cannot be told), owner (none, or
 * the owner window's title), the text, and the buttons left to right as
 * NAME:"label" with the default one.  "dialog" is any other dialog with its
 * child controls in Z order: id, class, text, visible/hidden,
 * enabled/disabled and "default" for a default push button.  The title
 * line ends in "sysmenu=no" when the dialog has no system menu
 * (WS_SYSMENU); an icon static (class Static, style SS_ICON) ends in
 * "icon=yes" or "icon=no" as STM_GETICON returns an icon or none
 * ("icon=unknown" when the control does not answer).  "window" is any
 * other top-level window; it needs no step.  A "when" step records its
 * dialog again as "dialog N again ...".  What the player did follows each
 * record: "sync" (the host ran), "set ID text", "press=NAME" (a box's
 * button by name, a dialog's control by id, or none), "key=VK" (decimal),
 * or "endsession", followed by "endsession unanswered" when the window did
 * not answer within its time.  A window that no step answers gets
 * A measured dialog is followed by "measure window=WxH client=WxH" (outer
 * size and client area) and one "measure control ID at=X,Y size=WxH" a
 * control (its place in the dialog's client coordinates), in pixels.  A
 * click is recorded as "click=ID", or as "cannot click ID: why".
 * "unexpected" and "closed=NAME" (a box by its most cautious button, a
 * dialog by Cancel); a button that is missing, hidden or disabled gives
 * "cannot press NAME: why" and the same closing.  At the end: "unused
 * steps=N" for steps that found no window, "left running=N" for processes
 * of the job still alive (they are killed), and "exit=CODE" (decimal, or
 * 0x%08x from 0x80000000 up).  A run over its time gives "timeout" and
 * "exit=killed"; a failed start "start failed error=N".
 *
 * Exit code: 0 the run went as scripted, 1 it did not (unexpected window,
 * unused steps, a button that could not be pressed, a sync wait that ran
 * out, an unanswered endsession), 2 timeout (program killed), 3 the script
 * or the start failed.
 */
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bedtext.h"

#ifndef IDTRYAGAIN
#define IDTRYAGAIN 10
#endif
#ifndef IDCONTINUE
#define IDCONTINUE 11
#endif

namespace {

using bedtext::Quote;

enum { EXIT_SCRIPTED = 0, EXIT_MISMATCH = 1, EXIT_TIMEOUT = 2, EXIT_ERROR = 3 };
enum {
    POLL_MS = 10,
    ICON_WAIT_MS = 2000,
    MESSAGE_WAIT_MS = 2000,
    END_SESSION_WAIT_MS = 5000,
    CLICK_WAIT_MS = 5000,
    TEXT_MAX = 8192
};

/* What a step does to its window once it is recorded. */
enum Action { ACTION_PRESS, ACTION_KEY, ACTION_END_SESSION };

struct Step {
    Action action = ACTION_PRESS;
    std::string press; /* ACTION_PRESS */
    int key = 0;       /* ACTION_KEY: the virtual-key code */
    bool sync = false;
    bool brief = false;
    bool measure = false;
    bool click = false;
    bool hasWhen = false;
    int whenId = 0;
    std::string whenText;
    std::vector<std::pair<int, std::string>> texts;
};

struct Script {
    std::string program, commandLine, tail, cwd, syncDir;
    bool hasCommandLine = false;
    std::vector<std::pair<std::string, std::string>> set;
    std::vector<std::string> unset;
    ULONGLONG timeoutMs = 20000;
    ULONGLONG syncWaitMs = 120000;
    std::vector<Step> steps;
};

enum Kind { KIND_BOX, KIND_DIALOG, KIND_OTHER };

struct Seen {
    HWND hwnd;
    int index;
    Kind kind;
};

Script Plan;
std::string Transcript;
std::string OutPath;
bool Failed = false;
HANDLE Job = NULL;
HANDLE Process = NULL;
DWORD ProcessId = 0;
ULONGLONG Deadline = 0;
std::vector<Seen> SeenWindows;
size_t NextStep = 0;
int WindowCount = 0;

const struct {
    int id;
    const char *name;
} ButtonNames[] = {
    {IDOK, "OK"},         {IDCANCEL, "Cancel"},      {IDABORT, "Abort"}, {IDRETRY, "Retry"},
    {IDIGNORE, "Ignore"}, {IDYES, "Yes"},            {IDNO, "No"},       {IDCLOSE, "Close"},
    {IDHELP, "Help"},     {IDTRYAGAIN, "TryAgain"}, {IDCONTINUE, "Continue"},
};

std::string ButtonName(int id)
{
    for (const auto &b : ButtonNames)
        if (b.id == id) return b.name;
    return std::to_string(id);
}

/* A button name or a decimal control id; -1 when it is neither. */
int ButtonId(const std::string &name)
{
    for (const auto &b : ButtonNames)
        if (name == b.name) return b.id;
    if (name.empty() || name.size() > 5) return -1;
    for (char c : name)
        if (c < '0' || c > '9') return -1;
    return std::atoi(name.c_str());
}

void Line(const std::string &text)
{
    Transcript += text;
    Transcript += '\n';
}

bool WriteWholeFile(const std::string &path, const std::string &data)
{
    HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, NULL);
    if (f == INVALID_HANDLE_VALUE) return false;
    DWORD done = 0;
    BOOL ok = data.empty() || WriteFile(f, data.data(), static_cast<DWORD>(data.size()), &done, NULL);
    CloseHandle(f);
    return ok && done == data.size();
}

void WriteTranscript()
{
    if (OutPath.empty()) return;
    if (!WriteWholeFile(OutPath, Transcript))
        std::fprintf(stderr, "tvseplayer: cannot write %s (error %lu)\n", OutPath.c_str(), GetLastError());
}

/* ---- Script ---- */

/* A virtual-key code: decimal, 1 to 254; -1 otherwise. */
int KeyCode(const std::string &word)
{
    if (word.empty() || word.size() > 3) return -1;
    for (char c : word)
        if (c < '0' || c > '9') return -1;
    int vk = std::atoi(word.c_str());
    return vk >= 1 && vk <= 254 ? vk : -1;
}

bool ParseStep(const std::vector<std::string> &w, Step &step, std::string &why)
{
    size_t first = 3; /* the first word after the action */
    if (w.size() >= 3 && w[1] == "press") {
        step.press = w[2];
        if (step.press != "none" && ButtonId(step.press) < 0) {
            why = "unknown button " + step.press;
            return false;
        }
    } else if (w.size() >= 3 && w[1] == "key") {
        step.action = ACTION_KEY;
        step.key = KeyCode(w[2]);
        if (step.key < 0) {
            why = "bad key " + w[2];
            return false;
        }
    } else if (w.size() >= 2 && w[1] == "endsession") {
        step.action = ACTION_END_SESSION;
        first = 2;
    } else {
        why = "step needs: press NAME, key VK or endsession";
        return false;
    }
    for (size_t i = first; i < w.size(); ++i) {
        if (w[i] == "sync") {
            step.sync = true;
        } else if (w[i] == "brief") {
            step.brief = true;
        } else if (w[i] == "measure") {
            step.measure = true;
        } else if (w[i] == "click" && step.action == ACTION_PRESS && ButtonId(step.press) >= 0) {
            step.click = true;
        } else if ((w[i] == "when" || w[i] == "set") && i + 2 < w.size()) {
            int id = ButtonId(w[i + 1]);
            if (id < 0) {
                why = "bad control id " + w[i + 1];
                return false;
            }
            if (w[i] == "when") {
                step.hasWhen = true;
                step.whenId = id;
                step.whenText = w[i + 2];
            } else {
                step.texts.emplace_back(id, w[i + 2]);
            }
            i += 2;
        } else {
            why = "bad step word " + w[i];
            return false;
        }
    }
    return true;
}

bool ReadScript(const char *path, std::string &why)
{
    HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (f == INVALID_HANDLE_VALUE) {
        why = "cannot open script " + std::string(path);
        return false;
    }
    std::string data;
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(f, chunk, sizeof chunk, &got, NULL) && got > 0) data.append(chunk, got);
    CloseHandle(f);

    size_t start = 0;
    int lineNo = 0;
    while (start < data.size()) {
        size_t end = data.find('\n', start);
        if (end == std::string::npos) end = data.size();
        std::string line = data.substr(start, end - start);
        start = end + 1;
        ++lineNo;
        std::vector<std::string> w;
        if (!bedtext::Split(line, w)) {
            why = "bad quoting in script line " + std::to_string(lineNo);
            return false;
        }
        if (w.empty()) continue;
        const std::string &key = w[0];
        bool ok = true;
        if (key == "program" && w.size() == 2) Plan.program = w[1];
        else if (key == "cmdline" && w.size() == 2) Plan.commandLine = w[1], Plan.hasCommandLine = true;
        else if (key == "tail" && w.size() == 2) Plan.tail = w[1];
        else if (key == "cwd" && w.size() == 2) Plan.cwd = w[1];
        else if (key == "syncdir" && w.size() == 2) Plan.syncDir = w[1];
        else if (key == "set" && w.size() == 3) Plan.set.emplace_back(w[1], w[2]);
        else if (key == "unset" && w.size() == 2) Plan.unset.push_back(w[1]);
        else if (key == "timeout" && w.size() == 2) Plan.timeoutMs = std::strtoull(w[1].c_str(), NULL, 10);
        else if (key == "syncwait" && w.size() == 2) Plan.syncWaitMs = std::strtoull(w[1].c_str(), NULL, 10);
        else if (key == "step") {
            Step step;
            ok = ParseStep(w, step, why);
            if (ok) Plan.steps.push_back(step);
        } else {
            why = "unknown directive";
            ok = false;
        }
        if (!ok) {
            why = "script line " + std::to_string(lineNo) + ": " + why;
            return false;
        }
    }
    if (Plan.program.empty()) {
        why = "script names no program";
        return false;
    }
    return true;
}

/* ---- Environment of the program ---- */

bool SameName(const std::wstring &entry, const std::wstring &name)
{
    if (entry.size() <= name.size() || entry[name.size()] != L'=') return false;
    return CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, entry.c_str(), static_cast<int>(name.size()),
                          name.c_str(), static_cast<int>(name.size())) == CSTR_EQUAL;
}

std::wstring Wide(const std::string &text);

/* The player's own environment with the script's changes (UTF-8, so a
 * value such as TMP may lie in a folder of any script), as a UTF-16 block
 * for the program (CreateProcessW takes it with CREATE_UNICODE_ENVIRONMENT). */
std::wstring EnvironmentBlock()
{
    std::vector<std::wstring> entries;
    wchar_t *block = GetEnvironmentStringsW();
    for (const wchar_t *p = block; p && *p; p += wcslen(p) + 1) entries.emplace_back(p);
    if (block) FreeEnvironmentStringsW(block);

    auto drop = [&entries](const std::wstring &name) {
        entries.erase(std::remove_if(entries.begin(), entries.end(),
                                     [&name](const std::wstring &e) { return SameName(e, name); }),
                      entries.end());
    };
    for (const auto &name : Plan.unset) drop(Wide(name));
    for (const auto &nv : Plan.set) {
        drop(Wide(nv.first));
        entries.push_back(Wide(nv.first + "=" + nv.second));
    }
    std::wstring out;
    for (const auto &e : entries) {
        out += e;
        out += L'\0';
    }
    out += L'\0';
    return out;
}

/* ---- Reading windows ---- */

std::string ClassOf(HWND h)
{
    char name[256] = "";
    GetClassNameA(h, name, sizeof name);
    return name;
}

/*
 * The text of a window of another process.  GetWindowTextA reads the text
 * that the window manager keeps, which static controls and buttons update;
 * an edit field keeps its text to itself, so it is asked with WM_GETTEXT
 * (bounded, in case its program is busy).
 */
std::string TextOf(HWND h)
{
    std::vector<char> buf(TEXT_MAX, '\0');
    if (CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, ClassOf(h).c_str(), -1, "Edit", -1) == CSTR_EQUAL) {
        DWORD_PTR got = 0;
        if (SendMessageTimeoutA(h, WM_GETTEXT, buf.size(), reinterpret_cast<LPARAM>(buf.data()),
                                SMTO_ABORTIFHUNG, MESSAGE_WAIT_MS, &got))
            return std::string(buf.data(), std::min<size_t>(got, buf.size() - 1));
    }
    int n = GetWindowTextA(h, buf.data(), static_cast<int>(buf.size()));
    return std::string(buf.data(), n > 0 ? n : 0);
}

/* The text of a window as it is shown: a title or a text that the ANSI
 * code page cannot hold (a file name in another script) is read as UTF-16
 * and written as UTF-8; every other is read as TextOf reads it.  Not for
 * an icon's static control, whose text is a resource's ordinal. */
std::string ShownText(HWND h)
{
    std::string text = TextOf(h);
    std::vector<wchar_t> wide(TEXT_MAX, L'\0');
    int w = GetWindowTextW(h, wide.data(), static_cast<int>(wide.size()));
    BOOL lossy = FALSE;
    if (w > 0 && WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), w, nullptr, 0, nullptr, &lossy) > 0 &&
        lossy) {
        int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.data(), w, nullptr, 0, nullptr, nullptr);
        text.assign(static_cast<size_t>(bytes), '\0');
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), w, &text[0], bytes, nullptr, nullptr);
    }
    return text;
}

/* Script text as UTF-16: UTF-8 as the host writes paths, or, where it is
 * no valid UTF-8 (a tail of ANSI bytes), the ANSI code page. */
std::wstring Wide(const std::string &text)
{
    if (text.empty()) return std::wstring();
    UINT codePage = CP_UTF8;
    DWORD flags = MB_ERR_INVALID_CHARS;
    int n = MultiByteToWideChar(codePage, flags, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) {
        codePage = CP_ACP;
        flags = 0;
        n = MultiByteToWideChar(codePage, flags, text.data(), static_cast<int>(text.size()), nullptr, 0);
    }
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(codePage, flags, text.data(), static_cast<int>(text.size()), &out[0], n);
    return out;
}

LONG StyleOf(HWND h) { return GetWindowLongA(h, GWL_STYLE); }

std::vector<HWND> ChildrenOf(HWND h)
{
    std::vector<HWND> out;
    for (HWND c = GetWindow(h, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) out.push_back(c);
    return out;
}

bool IsDefaultButton(HWND h)
{
    return ClassOf(h) == "Button" && (StyleOf(h) & 0x0F) == BS_DEFPUSHBUTTON;
}

/* A message box: a "#32770" dialog whose children are its text (a static
 * with id 0xFFFF), at most one icon static and push buttons. */
bool IsMessageBox(HWND h)
{
    if (ClassOf(h) != "#32770") return false;
    bool text = false;
    int icons = 0;
    for (HWND c : ChildrenOf(h)) {
        std::string cls = ClassOf(c);
        int id = GetDlgCtrlID(c) & 0xFFFF;
        if (cls == "Static" && id == 0xFFFF && !text) text = true;
        else if (cls == "Static" && (StyleOf(c) & SS_TYPEMASK) == SS_ICON) ++icons;
        else if (cls != "Button") return false;
    }
    return text && icons <= 1;
}

std::string OwnerOf(HWND h)
{
    HWND owner = GetWindow(h, GW_OWNER);
    return owner ? Quote(ShownText(owner)) : std::string("none");
}

/* ---- Telling the message box icons apart ----
 *
 * Icon handles belong to the process that loaded them, so neither the
 * handle that STM_GETICON returns nor its bitmaps can be compared from here.
 * What can be compared is the picture: the icon control's pixels on the
 * screen against this process's own drawing of each system icon on the same
 * background.  The match is exact once the box has been painted. */

const int IconMargin = 2;

struct Pixels {
    int w = 0, h = 0;
    std::vector<DWORD> px;
};

HBITMAP NewDib(HDC dc, int w, int h, void **bits)
{
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = -h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    return CreateDIBSection(dc, &bi, DIB_RGB_COLORS, bits, NULL, 0);
}

/* Grabs the screen rectangle (x, y, w, h), or draws icon on bg when icon is
 * given. */
Pixels Render(int x, int y, int w, int h, HICON icon, DWORD bg)
{
    Pixels out;
    HDC screen = GetDC(NULL);
    HDC mem = CreateCompatibleDC(screen);
    void *bits = NULL;
    HBITMAP dib = NewDib(mem, w, h, &bits);
    if (dib && bits) {
        HGDIOBJ old = SelectObject(mem, dib);
        if (icon) {
            std::fill_n(static_cast<DWORD *>(bits), w * h, bg);
            DrawIconEx(mem, IconMargin, IconMargin, icon, 0, 0, 0, NULL, DI_NORMAL);
        } else {
            BitBlt(mem, 0, 0, w, h, screen, x, y, SRCCOPY);
        }
        GdiFlush();
        out.w = w;
        out.h = h;
        out.px.assign(static_cast<DWORD *>(bits), static_cast<DWORD *>(bits) + w * h);
        for (DWORD &p : out.px) p &= 0xFFFFFF;
        SelectObject(mem, old);
        DeleteObject(dib);
    }
    DeleteDC(mem);
    ReleaseDC(NULL, screen);
    return out;
}

std::string IconOf(HWND box)
{
    HWND ctl = NULL;
    for (HWND c : ChildrenOf(box))
        if (ClassOf(c) == "Static" && (StyleOf(c) & SS_TYPEMASK) == SS_ICON) ctl = c;
    if (!ctl) return "none";
    DWORD_PTR handle = 0;
    if (!SendMessageTimeoutA(ctl, STM_GETICON, 0, 0, SMTO_ABORTIFHUNG, MESSAGE_WAIT_MS, &handle))
        return "unknown";
    if (!handle) return "none";

    static const struct {
        LPCSTR id;
        const char *name;
    } kinds[] = {{IDI_HAND, "error"},
                 {IDI_QUESTION, "question"},
                 {IDI_EXCLAMATION, "warning"},
                 {IDI_ASTERISK, "information"}};
    ULONGLONG until = GetTickCount64() + ICON_WAIT_MS;
    do {
        RECT r;
        if (!IsWindow(ctl) || !GetWindowRect(ctl, &r)) return "unknown";
        int w = r.right - r.left + 2 * IconMargin, h = r.bottom - r.top + 2 * IconMargin;
        Pixels shot = Render(r.left - IconMargin, r.top - IconMargin, w, h, NULL, 0);
        if (!shot.px.empty()) {
            for (const auto &k : kinds) {
                Pixels ref = Render(0, 0, w, h, LoadIconA(NULL, k.id), shot.px[0]);
                if (ref.px == shot.px) return k.name;
            }
        }
        Sleep(POLL_MS);
    } while (GetTickCount64() < until);
    return "unknown";
}

/* ---- Records ---- */

void RecordBox(HWND h, int index)
{
    Line("box " + std::to_string(index) + " caption=" + Quote(TextOf(h)) + " icon=" + IconOf(h) +
         " owner=" + OwnerOf(h));
    std::string text;
    std::vector<std::pair<LONG, HWND>> buttons;
    for (HWND c : ChildrenOf(h)) {
        if ((GetDlgCtrlID(c) & 0xFFFF) == 0xFFFF && ClassOf(c) == "Static") text = ShownText(c);
        if (ClassOf(c) == "Button" && (StyleOf(c) & WS_VISIBLE)) {
            RECT r;
            GetWindowRect(c, &r);
            buttons.emplace_back(r.left, c);
        }
    }
    Line("  text=" + Quote(text));
    std::stable_sort(buttons.begin(), buttons.end(),
                     [](const std::pair<LONG, HWND> &a, const std::pair<LONG, HWND> &b) { return a.first < b.first; });
    std::string line = "  buttons=";
    std::string def = "none";
    for (size_t i = 0; i < buttons.size(); ++i) {
        HWND b = buttons[i].second;
        std::string name = ButtonName(GetDlgCtrlID(b));
        if (i) line += ' ';
        line += name + ":" + Quote(TextOf(b));
        if (IsDefaultButton(b)) def = name;
    }
    Line(line + " default=" + def);
}

/* Whether an icon static shows an icon: "yes", "no", or "unknown" when
 * the control does not answer. */
std::string IconShown(HWND ctl)
{
    DWORD_PTR handle = 0;
    if (!SendMessageTimeoutA(ctl, STM_GETICON, 0, 0, SMTO_ABORTIFHUNG, MESSAGE_WAIT_MS, &handle)) return "unknown";
    return handle ? "yes" : "no";
}

std::string Size(LONG width, LONG height) { return std::to_string(width) + "x" + std::to_string(height); }

/* The dialog's size and its controls' places, in pixels. */
void MeasureDialog(HWND h)
{
    RECT outer, client;
    GetWindowRect(h, &outer);
    GetClientRect(h, &client);
    Line("  measure window=" + Size(outer.right - outer.left, outer.bottom - outer.top) +
         " client=" + Size(client.right, client.bottom));
    for (HWND c : ChildrenOf(h)) {
        RECT r;
        GetWindowRect(c, &r);
        MapWindowPoints(NULL, h, reinterpret_cast<POINT *>(&r), 2);
        Line("  measure control " + std::to_string(GetDlgCtrlID(c)) + " at=" + std::to_string(r.left) + "," +
             std::to_string(r.top) + " size=" + Size(r.right - r.left, r.bottom - r.top));
    }
}

void RecordControls(HWND h)
{
    for (HWND c : ChildrenOf(h)) {
        LONG style = StyleOf(c);
        std::string cls = ClassOf(c);
        const bool icon = cls == "Static" && (style & SS_TYPEMASK) == SS_ICON;
        std::string line = "  control " + std::to_string(GetDlgCtrlID(c)) + " " + cls + " " +
                           Quote(icon ? TextOf(c) : ShownText(c)) + ((style & WS_VISIBLE) ? " visible" : " hidden") +
                           (IsWindowEnabled(c) ? " enabled" : " disabled");
        if (IsDefaultButton(c)) line += " default";
        if (icon) line += " icon=" + IconShown(c);
        Line(line);
    }
}

void RecordDialog(HWND h, int index, bool again, bool brief, bool measure)
{
    Line("dialog " + std::to_string(index) + (again ? " again" : "") + " title=" + Quote(ShownText(h)) +
         " owner=" + OwnerOf(h) + ((StyleOf(h) & WS_SYSMENU) ? "" : " sysmenu=no"));
    if (!brief) RecordControls(h);
    if (measure) MeasureDialog(h);
}

/* ---- Acting ---- */

/* Closes a window that no step answers, so that its program does not wait
 * for ever: a box by its most cautious button, a dialog by Cancel. */
void CloseUnanswered(HWND h, Kind kind)
{
    int id = IDCANCEL;
    if (kind == KIND_BOX) {
        static const int order[] = {IDCANCEL, IDABORT, IDNO, IDOK, IDCLOSE, IDIGNORE, IDYES, IDRETRY,
                                    IDTRYAGAIN, IDCONTINUE};
        id = 0;
        for (int candidate : order)
            if (!id && GetDlgItem(h, candidate)) id = candidate;
        if (!id) {
            std::vector<HWND> kids = ChildrenOf(h);
            for (HWND c : kids)
                if (!id && ClassOf(c) == "Button") id = GetDlgCtrlID(c);
        }
    }
    Line("  closed=" + (kind == KIND_BOX ? ButtonName(id) : std::to_string(id)));
    PostMessageA(h, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(h, id)));
    Failed = true;
}

bool FileExists(const std::string &path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

/* Lets the host act while the window waits: see the header comment. */
void SyncWithHost(size_t step, int window)
{
    Line("  sync");
    WriteTranscript();
    if (Plan.syncDir.empty()) {
        Line("  sync failed: no syncdir");
        Failed = true;
        return;
    }
    const std::string request = Plan.syncDir + "\\sync.req";
    const std::string ack = Plan.syncDir + "\\sync.ack";
    const std::string temp = request + ".tmp";
    ULONGLONG began = GetTickCount64();
    if (!WriteWholeFile(temp, std::to_string(step) + " " + std::to_string(window) + "\n") ||
        !MoveFileExA(temp.c_str(), request.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        Line("  sync failed: cannot signal the host");
        Failed = true;
        return;
    }
    bool acknowledged = false;
    while (GetTickCount64() - began < Plan.syncWaitMs) {
        if (FileExists(ack)) {
            DeleteFileA(ack.c_str());
            acknowledged = true;
            break;
        }
        Sleep(5);
    }
    if (!acknowledged) {
        DeleteFileA(request.c_str());
        Line("  sync timed out");
        Failed = true;
    }
    Deadline += GetTickCount64() - began;
}

/* A left click in the middle of control ctl as it stands on the screen,
 * once the system finds the control at that point (the window may not
 * take input the moment it shows). */
void Click(HWND ctl, int id)
{
    RECT r;
    POINT middle = {0, 0};
    bool found = false;
    ULONGLONG until = GetTickCount64() + CLICK_WAIT_MS;
    do {
        if (!IsWindow(ctl) || !GetWindowRect(ctl, &r)) break;
        middle.x = (r.left + r.right) / 2;
        middle.y = (r.top + r.bottom) / 2;
        found = WindowFromPoint(middle) == ctl;
        if (!found) Sleep(POLL_MS);
    } while (!found && GetTickCount64() < until);
    if (!found) {
        Line("  cannot click " + std::to_string(id) + ": not found at its place on the screen");
        Failed = true;
        return;
    }
    /* Absolute input runs from 0 to 65535 across the primary screen.  The
     * pointer is moved first and the click waits until the display has it
     * there; the button events carry the place as well, because Wine may
     * still pass on a motion from the pointer's earlier place. */
    const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
    INPUT input[3] = {};
    const DWORD flags[3] = {0, MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP};
    for (int i = 0; i < 3; i++) {
        input[i].type = INPUT_MOUSE;
        input[i].mi.dx = static_cast<LONG>((middle.x * 65536LL + width / 2) / width);
        input[i].mi.dy = static_cast<LONG>((middle.y * 65536LL + height / 2) / height);
        input[i].mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | flags[i];
    }
    bool sent = SendInput(1, &input[0], sizeof(INPUT)) == 1;
    POINT at = {-1, -1};
    until = GetTickCount64() + CLICK_WAIT_MS;
    while (sent && GetCursorPos(&at) && (at.x != middle.x || at.y != middle.y) && GetTickCount64() < until)
        Sleep(POLL_MS);
    if (sent) sent = SendInput(2, &input[1], sizeof(INPUT)) == 2;
    if (!sent) {
        Line("  cannot click " + std::to_string(id) + ": input refused");
        Failed = true;
        return;
    }
    Line("  click=" + std::to_string(id));
}

void Act(HWND h, Kind kind, const Step &step, size_t stepIndex, int window)
{
    if (step.sync) SyncWithHost(stepIndex, window);
    for (const auto &t : step.texts) {
        Line("  set " + std::to_string(t.first) + " " + Quote(t.second));
        HWND ctl = GetDlgItem(h, t.first);
        DWORD_PTR ignored = 0;
        if (!ctl || !SendMessageTimeoutA(ctl, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(t.second.c_str()),
                                         SMTO_ABORTIFHUNG, MESSAGE_WAIT_MS, &ignored)) {
            Line("  cannot set " + std::to_string(t.first));
            Failed = true;
        }
    }
    if (step.action == ACTION_KEY) {
        /* A key going down and up again, as the keyboard would send it to
         * the window with the focus: repeat count 1, and for the release
         * the previous-state and transition bits (30 and 31). */
        Line("  key=" + std::to_string(step.key));
        PostMessageA(h, WM_KEYDOWN, static_cast<WPARAM>(step.key), 1);
        PostMessageA(h, WM_KEYUP, static_cast<WPARAM>(step.key), static_cast<LPARAM>(0xC0000001u));
        return;
    }
    if (step.action == ACTION_END_SESSION) {
        /* Sent, as the system sends it, but bounded: a program that does
         * not answer in time leaves the player free to go on.  On a message
         * box the session ends while the box is up: the box's owner is told
         * (the box's own loop delivers it), and the box is then answered
         * with its default button. */
        HWND target = kind == KIND_BOX && GetWindow(h, GW_OWNER) ? GetWindow(h, GW_OWNER) : h;
        Line(target == h ? "  endsession" : "  endsession owner");
        DWORD_PTR ignored = 0;
        if (!SendMessageTimeoutA(target, WM_QUERYENDSESSION, 0, 0, SMTO_ABORTIFHUNG, END_SESSION_WAIT_MS, &ignored)) {
            Line("  endsession unanswered");
            Failed = true;
        }
        if (target != h) {
            int id = IDOK;
            for (HWND c : ChildrenOf(h))
                if (IsDefaultButton(c)) id = GetDlgCtrlID(c);
            Line("  press=" + ButtonName(id));
            PostMessageA(h, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(h, id)));
        }
        return;
    }
    if (step.press == "none") {
        Line("  press=none");
        return;
    }
    int id = ButtonId(step.press);
    HWND ctl = GetDlgItem(h, id);
    const char *problem = !ctl ? "missing" : !(StyleOf(ctl) & WS_VISIBLE) ? "hidden" : !IsWindowEnabled(ctl) ? "disabled" : NULL;
    std::string name = kind == KIND_BOX ? ButtonName(id) : std::to_string(id);
    if (problem) {
        Line("  cannot press " + name + ": " + problem);
        CloseUnanswered(h, kind);
        return;
    }
    if (step.click) {
        Click(ctl, id);
        return;
    }
    Line("  press=" + name);
    PostMessageA(h, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(ctl));
}

/* ---- Watching ---- */

std::vector<DWORD> JobProcesses()
{
    struct {
        JOBOBJECT_BASIC_PROCESS_ID_LIST list;
        ULONG_PTR more[255];
    } ids;
    std::vector<DWORD> out;
    if (QueryInformationJobObject(Job, JobObjectBasicProcessIdList, &ids, sizeof ids, NULL)) {
        for (DWORD i = 0; i < ids.list.NumberOfProcessIdsInList; ++i)
            out.push_back(static_cast<DWORD>(ids.list.ProcessIdList[i]));
    }
    return out;
}

struct EnumState {
    std::vector<DWORD> pids;
    std::vector<HWND> fresh;
};

bool AlreadySeen(HWND h)
{
    for (const Seen &s : SeenWindows)
        if (s.hwnd == h) return true;
    return false;
}

BOOL CALLBACK CollectWindow(HWND h, LPARAM param)
{
    EnumState *state = reinterpret_cast<EnumState *>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(h, &pid);
    if (IsWindowVisible(h) && std::find(state->pids.begin(), state->pids.end(), pid) != state->pids.end() &&
        !AlreadySeen(h))
        state->fresh.push_back(h);
    return TRUE;
}

void HandleNewWindow(HWND h)
{
    Kind kind = IsMessageBox(h) ? KIND_BOX : ClassOf(h) == "#32770" ? KIND_DIALOG : KIND_OTHER;
    int index = ++WindowCount;
    SeenWindows.push_back({h, index, kind});
    if (kind == KIND_OTHER) {
        Line("window " + std::to_string(index) + " class=" + Quote(ClassOf(h)) + " title=" + Quote(ShownText(h)));
        return;
    }
    const Step *step = NextStep < Plan.steps.size() ? &Plan.steps[NextStep] : NULL;
    if (kind == KIND_DIALOG && step && step->hasWhen) {
        /* Waits for the step's condition, which this dialog may meet later. */
        RecordDialog(h, index, false, step->brief, false);
        return;
    }
    if (kind == KIND_BOX) RecordBox(h, index);
    else RecordDialog(h, index, false, step && step->brief, step && step->measure);
    if (!step || step->hasWhen) {
        Line("  unexpected");
        CloseUnanswered(h, kind);
        return;
    }
    Act(h, kind, *step, NextStep++, index);
}

/* A pending "when" step: the first open dialog whose control shows the
 * awaited text is recorded again and answered. */
void CheckCondition()
{
    if (NextStep >= Plan.steps.size() || !Plan.steps[NextStep].hasWhen) return;
    const Step &step = Plan.steps[NextStep];
    for (const Seen &s : SeenWindows) {
        if (s.kind != KIND_DIALOG || !IsWindow(s.hwnd) || !IsWindowVisible(s.hwnd)) continue;
        HWND ctl = GetDlgItem(s.hwnd, step.whenId);
        if (!ctl || TextOf(ctl) != step.whenText) continue;
        /* A press waits, too, until the dialog and the button take input
         * again (a modal window over the dialog disables it for a while). */
        if (step.action == ACTION_PRESS && step.press != "none") {
            HWND button = GetDlgItem(s.hwnd, ButtonId(step.press));
            if (!IsWindowEnabled(s.hwnd) || (button && !IsWindowEnabled(button))) continue;
        }
        RecordDialog(s.hwnd, s.index, true, step.brief, step.measure);
        Act(s.hwnd, s.kind, step, NextStep++, s.index);
        return;
    }
}

void Poll()
{
    SeenWindows.erase(std::remove_if(SeenWindows.begin(), SeenWindows.end(),
                                     [](const Seen &s) { return !IsWindow(s.hwnd); }),
                      SeenWindows.end());
    EnumState state;
    state.pids = JobProcesses();
    if (state.pids.empty()) state.pids.push_back(ProcessId);
    EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&state));
    /* EnumWindows lists the top of the Z order first; the newest window of
     * several new ones is usually on top, so take them bottom up. */
    std::reverse(state.fresh.begin(), state.fresh.end());
    for (HWND h : state.fresh)
        if (IsWindow(h) && IsWindowVisible(h)) HandleNewWindow(h);
    CheckCondition();
}

std::string ExitText(DWORD code)
{
    if (code < 0x80000000u) return std::to_string(code);
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08lx", static_cast<unsigned long>(code));
    return buf;
}

int Finish(int status)
{
    WriteTranscript();
    if (OutPath.empty()) std::fputs(Transcript.c_str(), stdout);
    return status;
}

int Play()
{
    /* Wine starts its desktop process on first use; doing that here keeps
     * it out of the program's job. */
    GetDesktopWindow();

    Job = CreateJobObjectA(NULL, NULL);
    std::string commandLine = Plan.hasCommandLine ? Plan.commandLine
                              : "\"" + Plan.program + "\"" + (Plan.tail.empty() ? "" : " " + Plan.tail);
    /* Started through the UTF-16 call, so that a program in a folder of
     * any script can be started. */
    std::wstring cmd = Wide(commandLine);
    std::wstring program = Wide(Plan.program), cwd = Wide(Plan.cwd);
    std::wstring env = EnvironmentBlock();
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!Job || !CreateProcessW(program.c_str(), &cmd[0], NULL, NULL, FALSE, CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT, &env[0],
                                cwd.empty() ? NULL : cwd.c_str(), &si, &pi)) {
        Line("start failed error=" + std::to_string(GetLastError()));
        return Finish(EXIT_ERROR);
    }
    Process = pi.hProcess;
    ProcessId = pi.dwProcessId;
    if (!AssignProcessToJobObject(Job, Process)) {
        TerminateProcess(Process, 1);
        Line("start failed: no job error=" + std::to_string(GetLastError()));
        return Finish(EXIT_ERROR);
    }
    ResumeThread(pi.hThread);
    CloseHandle(pi.hThread);

    Deadline = GetTickCount64() + Plan.timeoutMs;
    for (;;) {
        Poll();
        if (WaitForSingleObject(Process, POLL_MS) == WAIT_OBJECT_0) break;
        if (GetTickCount64() > Deadline) {
            Line("timeout");
            TerminateJobObject(Job, 1);
            WaitForSingleObject(Process, 5000);
            Line("exit=killed");
            return Finish(EXIT_TIMEOUT);
        }
    }
    DWORD code = 0;
    GetExitCodeProcess(Process, &code);
    if (NextStep < Plan.steps.size()) {
        Line("unused steps=" + std::to_string(Plan.steps.size() - NextStep));
        Failed = true;
    }
    std::vector<DWORD> left = JobProcesses();
    left.erase(std::remove(left.begin(), left.end(), ProcessId), left.end());
    if (!left.empty()) {
        Line("left running=" + std::to_string(left.size()));
        TerminateJobObject(Job, 1);
        Failed = true;
    }
    Line("exit=" + ExitText(code));
    return Finish(Failed ? EXIT_MISMATCH : EXIT_SCRIPTED);
}

/* ---- Removable drives ---- */

/* Wine's mount manager request that defines a drive (Wine 8 layout). */
struct UnixDrive {
    ULONG size;
    ULONG type;
    ULONG fsType;
    DWORD serial;
    ULONGLONG unixDev;
    WCHAR letter;
    USHORT mountPointOffset;
    USHORT deviceOffset;
    USHORT labelOffset;
};
const DWORD IOCTL_DEFINE_UNIX_DRIVE = CTL_CODE('m', 32, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);

int DefineDrive(char letter, const char *unixFolder)
{
    std::vector<char> buf(sizeof(UnixDrive) + std::strlen(unixFolder) + 1, '\0');
    UnixDrive *d = reinterpret_cast<UnixDrive *>(buf.data());
    d->size = static_cast<ULONG>(buf.size());
    d->type = DRIVE_REMOVABLE;
    d->letter = static_cast<WCHAR>(letter);
    d->mountPointOffset = sizeof(UnixDrive);
    std::memcpy(buf.data() + sizeof(UnixDrive), unixFolder, std::strlen(unixFolder) + 1);
    HANDLE mgr = CreateFileA("\\\\.\\MountPointManager", GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
    DWORD done = 0;
    BOOL ok = mgr != INVALID_HANDLE_VALUE &&
              DeviceIoControl(mgr, IOCTL_DEFINE_UNIX_DRIVE, buf.data(), static_cast<DWORD>(buf.size()), NULL, 0,
                              &done, NULL);
    if (!ok) std::fprintf(stderr, "tvseplayer: cannot define drive %c: (error %lu)\n", letter, GetLastError());
    if (mgr != INVALID_HANDLE_VALUE) CloseHandle(mgr);
    return ok ? 0 : EXIT_ERROR;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && std::strcmp(argv[1], "/drive") == 0) return DefineDrive(argv[2][0], argv[3]);
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: tvseplayer SCRIPT [TRANSCRIPT] | /drive LETTER UNIX-FOLDER\n");
        return EXIT_ERROR;
    }
    if (argc == 3) OutPath = argv[2];
    std::string why;
    if (!ReadScript(argv[1], why)) {
        std::fprintf(stderr, "tvseplayer: %s\n", why.c_str());
        Line("script error: " + why);
        return Finish(EXIT_ERROR);
    }
    return Play();
}
