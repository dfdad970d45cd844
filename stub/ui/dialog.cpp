/*
 * dialog.cpp: the main dialog, a front end of the installation
 * (setup/install.cpp): its "&Setup" command runs the installation, whose
 * steps the dialog shows with its meter and status line; the dialog ends
 * each run as its outcome says, and holds the Done wait.
 *
 * Everything runs on the one thread.  The long steps of the installation
 * drain the message queue themselves, so the dialog's other commands, its
 * meter timer and the session-end query reach MainDialogProc again, nested
 * inside the running command; they talk to it only through the flags
 * CancelRequested, WaitingForDone, CommandRunning and Extracting.
 *
 * MainDialogProc is called by the system: an unwind never leaves it (see
 * SettleUnwind).
 */
#include "../stub.h"

enum {
    ID_SETUP = IDOK,
    ID_CANCEL = IDCANCEL,
    ID_ABOUT = 112,
    ID_ICON = 120,
    ID_DESCRIPTION = 101,
    ID_STATUS = STATUS_CONTROL,
    ID_METER = METER_CONTROL,
    METER_TIMER = 69,
    LARGE_ARCHIVE = 0x80000
};

int WaitingForDone;
UINT_PTR MeterTimer;

static void EndMainDialog(HWND dialog)
{
    EndDialog(dialog, 0);
}

static HWND Item(int id)
{
    return GetDlgItem(MainWindow, id);
}

static void SetStatus(const char *text)
{
    SetDlgItemTextA(MainWindow, ID_STATUS, text);
}

/* Show the meter in place of the status line. */
static void ShowMeter()
{
    ShowWindow(Item(ID_STATUS), SW_HIDE);
    MeterShown = 1;
    ShowWindow(Item(ID_METER), SW_SHOW);
    InvalidateRect(Item(ID_METER), nullptr, FALSE);
}

static void StopMeterTimer()
{
    if (MeterTimer != 0)
        KillTimer(MainWindow, METER_TIMER);
    MeterTimer = 0;
}

/* A step of the installation in the status line, shown at once. */
static void ShowStatus(const char *text)
{
    HWND status = Item(ID_STATUS);
    if (status == nullptr)
        return;
    ShowWindow(status, SW_SHOW);
    SetStatus(text);
    UpdateWindow(MainWindow);
    PumpMessages();
}

/* The clean-up path: the installation's clean-up, then the dialog ends. */
static void CleanUp(HWND dialog)
{
    CleanUpInstallation();
    EndMainDialog(dialog);
}

/* What every end of the "&Setup" sequence does last. */
static void CommonTail(HWND dialog)
{
    if (AutoMode)
        PostMessageA(dialog, WM_COMMAND, ID_CANCEL, 0);
    EnableWindow(Item(ID_SETUP), TRUE);
}

/* The Done wait: the user says when the setup program has finished. */
static void WaitForDone()
{
    SetDlgItemTextA(MainWindow, ID_SETUP, CatalogEntry(MSG_DONE_BUTTON));
    EnableWindow(Item(ID_SETUP), TRUE);
    WaitingForDone = 1;
    while (!CancelRequested) {
        PumpMessages();
        if (!WaitingForDone)
            break;
        /* Sleep until something arrives rather than spin. */
        if (!CancelRequested)
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
    }
}

static void PrepareMeter()
{
    HWND dialog = MainWindow;
    MeterShown = 0;
    ForgetMeterPaint();
    HWND meter = Item(ID_METER);
    if (meter != nullptr) {
        SendMessageA(meter, MTR_SETPOS, 0, 0);
        SendMessageA(meter, MTR_SETRANGE, 100, 0);
    }
    MeterTimer = 0;
    if (StubHeader.EndRecordOffset < LARGE_ARCHIVE && !(StubHeader.SfxFlags & SFX_SPANNED))
        MeterTimer = SetTimer(dialog, METER_TIMER, 10, nullptr);
    if (MeterTimer == 0 && meter != nullptr)
        ShowMeter();
}

static void FinishMeter()
{
    HWND dialog = MainWindow;
    HWND meter = Item(ID_METER);
    SendMessageA(meter, MTR_SETPOS, 100, 0);
    InvalidateRect(dialog, nullptr, FALSE);
    if (meter != nullptr && MeterShown)
        ShowWindow(meter, SW_HIDE);
    InvalidateRect(dialog, nullptr, FALSE);
    StopMeterTimer();
    SetStatus("");
}

static const InstallFrontEnd DialogFrontEnd = {PrepareMeter, UpdateMeter, AskAbort, FinishMeter, ShowStatus, ShowUnzipStatus};

/* The "&Setup" command: the installation, and the end that its outcome
 * gives the dialog. */
static void RunSetup(HWND dialog)
{
    if (!WaitMode) {
        SendMessageA(dialog, DM_SETDEFID, ID_CANCEL, 0);
        SendMessageA(Item(ID_SETUP), BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
        SendMessageA(Item(ID_CANCEL), BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
    }
    EnableWindow(Item(ID_SETUP), FALSE);

    switch (RunInstallation()) {
    case INSTALL_NOT_STARTED:
        return;
    case INSTALL_DECLINED:
        EnableWindow(Item(ID_SETUP), TRUE);
        return;
    case INSTALL_ABORTED:
        SetStatus(CatalogEntry(MSG_ABORTED));
        EndMainDialog(dialog);
        EnableWindow(Item(ID_SETUP), TRUE);
        return;
    case INSTALL_NO_FOLDER:
        CommonTail(dialog);
        return;
    case INSTALL_WAIT_FOR_DONE:
        /* The clean-up, where there is one, is run by the handler that
         * ends the Done wait. */
        WaitForDone();
        return;
    default:
        EndMainDialog(dialog);
        CommonTail(dialog);
        return;
    }
}

/* An unattended run makes one attempt and ends with it, whatever its
 * outcome. */
static void Setup(HWND dialog)
{
    RunSetup(dialog);
    if (RunMode != RUN_ATTENDED && !WaitingForDone)
        EndMainDialog(dialog);
}

/* The About box: the package's information, then the product credit. */
static void About(HWND dialog)
{
    const char *text = CatalogEntry(MSG_CREDITS);
    if (InfoText[0] != '\0')
        text = FormatText(CatalogEntry(MSG_INFO_FORMAT), Utf8FromAnsi(InfoText), CatalogEntry(MSG_CREDITS));
    Ask(dialog, text, ProductCaption, MB_OK, IDOK);
}

/* Cancel: while the setup program runs or the Done wait lasts, only
 * after the question, whose Yes makes the run a cancelled one.  (Pressed
 * in a PASSIVE run, the person meant it: policy says Yes.) */
static void Cancel(HWND dialog)
{
    if (WaitingForDone) {
        if (Ask(MainWindow, CatalogEntry(MSG_CONFIRM_CANCEL_WAIT), ProductCaption, MB_DEFBUTTON2 | MB_ICONQUESTION | MB_YESNO, IDYES) !=
            IDYES)
            return;
        ExitCode = EXIT_USER_CANCELLED;
    } else if (CommandRunning) {
        if (Ask(MainWindow, FormatText(CatalogEntry(MSG_STILL_RUNNING), Utf8FromAnsi(CommandText)), ProductCaption,
                MB_DEFBUTTON2 | MB_ICONQUESTION | MB_YESNO, IDYES) != IDYES)
            return;
        ExitCode = EXIT_USER_CANCELLED;
    }
    CancelRequested = 1;
    EndMainDialog(dialog);
}

static void Done(HWND dialog)
{
    if (Ask(MainWindow, CatalogEntry(MSG_CONFIRM_DONE), ProductCaption, MB_ICONQUESTION | MB_YESNO, IDYES) != IDYES)
        return;
    WaitingForDone = 0;
    CleanUp(dialog);
    CommonTail(dialog);
}

/* The meter timer: the first usable tick shows the meter for a small
 * archive while less than a third of it is written. */
static void MeterTick(HWND dialog)
{
    if (GetLastActivePopup(dialog) != dialog)
        return;
    StopMeterTimer();
    if (Item(ID_METER) != nullptr && Extracting && BytesWritten < UnpackedTotal() / 3)
        ShowMeter();
}

static void Open(HWND dialog)
{
    CentreOnScreen(dialog);
    HWND meter = GetDlgItem(dialog, ID_METER);
    if (meter != nullptr)
        ShowWindow(meter, SW_HIDE);
    if (PackageIcon != nullptr) {
        SendDlgItemMessageA(dialog, ID_ICON, STM_SETICON, (WPARAM)PackageIcon, 0);
        SetWindowLongA(dialog, GWL_EXSTYLE, GetWindowLongA(dialog, GWL_EXSTYLE) | WS_EX_APPWINDOW);
        SetWindowLongA(dialog, GWL_STYLE, GetWindowLongA(dialog, GWL_STYLE) & ~WS_SYSMENU);
        SendMessageA(dialog, WM_SETICON, ICON_BIG, (LPARAM)PackageIcon);
    }
    CommandRunning = 0;
    Extracting = 0;
    FrontEnd = &DialogFrontEnd;
    SetDlgItemTextA(dialog, ID_DESCRIPTION, DescriptionText);
    /* The package's name as it is, in whatever script: set as UTF-16
     * straight through the default procedure, since the ANSI window's own
     * WM_SETTEXT would pass it through the ANSI code page. */
    WCHAR title[sizeof ProductCaption + PATH_SIZE + 3];
    wsprintfW(title, L"%hs - %ls", ProductCaption, LastComponentW(ModulePathW));
    DefWindowProcW(dialog, WM_SETTEXT, 0, (LPARAM)title);
    if (StubHeader.SfxFlags & SFX_INFO_BUTTON)
        SetDlgItemTextA(dialog, ID_ABOUT, "&Info...");
    if (StubHeader.SfxFlags & SFX_TITLE_FROM_CAPTION)
        SetWindowTextA(dialog, CustomCaption[0] != '\0' ? CustomCaption : CatalogEntry(MSG_SETUP_CAPTION));
    ChooseExtractFolder(ExtractFolder);
    MainWindow = dialog;
    if (AutoMode)
        PostMessageA(dialog, WM_COMMAND, ID_SETUP, 0);
}

/* The session is ending: run the clean-up path now and tell every wait of
 * a "&Setup" command still under way to stop, so that the program never
 * goes on without its window.  An extraction under way is aborted at its
 * next write (AskAbort), after which "&Setup" removes what it wrote. */
static void EndSession(HWND dialog)
{
    if (!EndSessionNow())
        return;
    WaitingForDone = 0;
    EndMainDialog(dialog);
}

static INT_PTR Handle(HWND dialog, UINT message, WPARAM wParam)
{
    switch (message) {
    case WM_INITDIALOG:
        Open(dialog);
        return TRUE;
    case WM_COMMAND:
        if (wParam == ID_SETUP) {
            if (WaitingForDone)
                Done(dialog);
            else
                Setup(dialog);
        } else if (wParam == ID_CANCEL) {
            Cancel(dialog);
        } else if (wParam == ID_ABOUT) {
            About(dialog);
        }
        return FALSE;
    case WM_TIMER:
        if (wParam == METER_TIMER)
            MeterTick(dialog);
        return FALSE;
    case WM_QUERYENDSESSION:
        EndSession(dialog);
        return FALSE;
    default:
        return FALSE;
    }
}

INT_PTR CALLBACK MainDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) noexcept
{
    try {
        return Handle(dialog, message, wParam);
    } catch (const UnwindException &unwind) {
        SettleUnwind(unwind.code);
        return FALSE;
    }
}

/* Runs the main dialog from its template in the catalog, in a movable
 * block of its own; without the block no dialog is shown. */
void RunMainDialog()
{
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, TEMPLATE_COPY_SIZE);
    if (block == nullptr)
        return;
    void *dialogTemplate = GlobalLock(block);
    if (dialogTemplate != nullptr) {
        CopyMemory(dialogTemplate, CatalogEntry(CATALOG_TEMPLATE_ENTRY), TEMPLATE_COPY_SIZE);
        DialogBoxIndirectParamA(AppInstance, (LPCDLGTEMPLATEA)dialogTemplate, nullptr, MainDialogProc, 0);
        GlobalUnlock(block);
    }
    GlobalFree(block);
}
