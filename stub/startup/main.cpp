/*
 * main.cpp: the life of the process, from start-up to the exit.
 *
 * StubMain prepares the process-wide state, runs the checks that can end
 * the program before any window is shown, asks the optional start-up
 * question, reads the switches, runs the main dialog and releases what it
 * prepared.  The exit code tells a caller how the run ended: 0 installed
 * (or the setup program's own code), 1602 cancelled by the user, 1603
 * failed, 1620 a damaged package, 1633 an unsupported system.
 *
 * The SILENT and PASSIVE switches are read as soon as the catalog that
 * holds their keywords is loaded, before the stub opens its own file, so
 * that no box of the start-up appears in an unattended run.
 */
#include <string.h>

#include "../stub.h"

/* The system's text for the last error, shown when ShellExecuteEx cannot
 * be found; the program goes on without it. */
static void ReportMissingShellExecute()
{
    DWORD error = GetLastError();
    char *text = nullptr;
    FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr, error, 0x400,
                   (char *)&text, 0, nullptr);
    if (text != nullptr) {
        Ask(nullptr, Utf8FromAnsi(text), ProductCaption, MB_ICONINFORMATION | MB_OK, IDOK);
        LocalFree(text);
    } else {
        char fallback[80];
        wsprintfA(fallback, "ShellExecuteEx is not available (error %lu).", (unsigned long)error);
        Ask(nullptr, fallback, ProductCaption, MB_ICONINFORMATION | MB_OK, IDOK);
    }
}

/* The optional start-up message; false when the user declined.
 * Unattended, it counts as answered Yes or OK. */
static int ConfirmStartup()
{
    UINT type = MB_OK;
    int policy = IDOK;
    if (StubHeader.SfxFlags & SFX_STARTUP_QUERY) {
        type = (StubHeader.SfxFlags & SFX_STARTUP_OKCANCEL) ? MB_OKCANCEL : MB_YESNO;
        policy = type == MB_YESNO ? IDYES : IDOK;
    }
    const char *caption =
        (StubHeader.SfxFlags & SFX_HAS_CAPTION) && CustomCaption[0] != '\0' ? CustomCaption : ProductCaption;
    int answer = Ask(nullptr, Utf8FromAnsi(StartupText), caption, type, policy);
    if (answer == IDNO || answer == IDCANCEL)
        return 0;
    LocalFree(StartupText);
    StartupText = nullptr;
    return 1;
}

int StubMain(HINSTANCE instance, char *tail)
{
    RestrictDllSearch();
    WaitCursor = LoadCursorA(nullptr, IDC_WAIT);
    ArrowCursor = LoadCursorA(nullptr, IDC_ARROW);
    AppInstance = instance;
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    SystemVersion = GetVersion();

    ShellModule = LoadSystemLibrary("Shell32.dll");
    int shellMissing = 0;
    if (StubHeader.SfxFlags & SFX_SHELL_EXECUTE) {
        if (ShellModule != nullptr)
            ShellExecuteExProc = GetProcAddress(ShellModule, "ShellExecuteEx");
        shellMissing = ShellExecuteExProc == nullptr;
    }
    /* Reported once the run mode is known, with the error of the lookup. */
    DWORD shellError = GetLastError();

    if (!ObtainTextBuffers()) {
        /* Nothing can be shown from the catalog yet; say it plainly. */
        MessageBoxA(nullptr, "not enough memory", ProductCaption, MB_OK | MB_ICONERROR);
        return EXIT_INSTALL_FAILURE;
    }

    GetModuleFileNameW(nullptr, ModulePathW, PATH_SIZE);
    ModulePathW[PATH_SIZE - 1] = 0;
    ExpandModuleName(ModulePathW);
    Utf8FromWide(ModulePathW, ModulePath, PATH_TEXT_SIZE);

    /* The start-up recovery point: an unwind that reaches it ends the
     * program at once, without the release steps below. */
    try {
        PrepareWork();
        RunMode = UnattendedSwitch(tail);
        if (RunMode != RUN_ATTENDED) {
            char started[PATH_TEXT_SIZE + 16];
            wsprintfA(started, "Started: %s", ModulePath);
            LogLine(started, nullptr);
        }
        if (shellMissing) {
            SetLastError(shellError);
            ReportMissingShellExecute();
        }
        InitStub();

        if (InfoSwitchPresent(tail)) {
            ExitCode = EXIT_INSTALLED;
            Ask(nullptr, Utf8FromAnsi(InfoSwitchText), ProductCaption, MB_OK, IDOK);
            return EndRun();
        }
        /* Systems outside the NT family need version 4 (Windows 95) or later. */
        if ((SystemVersion & 0x80000000u) && LOBYTE(LOWORD(SystemVersion)) < 4) {
            ReportFailure(nullptr, CatalogEntry(MSG_SYSTEM_UNSUPPORTED), MB_OK, EXIT_PLATFORM_UNSUPPORTED);
            return EndRun();
        }
        if (StubHeader.CompleteMark == 0) {
            ReportFailure(nullptr, CatalogEntry(MSG_INCOMPLETE), MB_ICONERROR, EXIT_PACKAGE_DAMAGED);
            return EndRun();
        }
        WaitMode = (StubHeader.SfxFlags & SFX_WAIT_DEFAULT) != 0;

        RegisterMeterClass(AppInstance);
        if (StartupText != nullptr && !ConfirmStartup())
            return EndRun();
        if (StubHeader.SfxFlags & SFX_AUTO_DEFAULT)
            AutoMode = 1;
        ParseSwitches(tail);
        CommandArguments = SwitchArguments(tail);
        if (RunMode == RUN_SILENT)
            RunSilentInstallation();
        else
            RunMainDialog();
    } catch (const UnwindException &) {
        return EndRun();
    }

    ReleaseWorkBuffers();
    LocalFree(DescriptionText);
    LocalFree(CommandText);
    LocalFree(SilentCommandText);
    LocalFree(CustomCaption);
    LocalFree(InfoSwitchText);
    LocalFree(InfoText);
    LocalFree(MessageBuffer);
    if (CatalogBuffer != nullptr)
        LocalFree(CatalogBuffer);
    if (ShellModule != nullptr)
        FreeLibrary(ShellModule);
    return EndRun();
}
