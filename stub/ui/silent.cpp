/*
 * silent.cpp: the front end of a SILENT run.  Nobody watches: there is no
 * dialog, meter or status line, every question is answered by policy
 * (Ask), and the installation runs once and the program ends with it.
 *
 * A hidden window of its own receives the end of the session, which
 * stops the run and removes its files as the dialog does.
 */
#include "../stub.h"

static const InstallFrontEnd SilentFrontEnd = {ShowNothing, ShowNothing, AskAbort, ShowNothing, ShowNoText, ShowNothing};

static WNDPROC StaticProc;

static LRESULT CALLBACK SessionWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept
{
    if (message == WM_QUERYENDSESSION) {
        try {
            EndSessionNow();
        } catch (const UnwindException &unwind) {
            SettleUnwind(unwind.code);
        }
    }
    return CallWindowProcA(StaticProc, window, message, wParam, lParam);
}

void RunSilentInstallation()
{
    HWND window = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, AppInstance, nullptr);
    if (window != nullptr)
        StaticProc = (WNDPROC)SetWindowLongPtrA(window, GWLP_WNDPROC, (LONG_PTR)SessionWindowProc);
    MainWindow = window;
    CommandRunning = 0;
    Extracting = 0;
    FrontEnd = &SilentFrontEnd;
    ChooseExtractFolder(ExtractFolder);
    RunInstallation();
    if (window != nullptr)
        DestroyWindow(window);
    MainWindow = nullptr;
}
