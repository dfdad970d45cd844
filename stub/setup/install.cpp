/*
 * install.cpp: the installation, step by step: make the extraction folder,
 * ask for the password, extract, enter the folder, run the setup command
 * and wait for it, and remove the files again.
 *
 * The steps know nothing of windows.  What a person sees of them (the
 * meter, the status line, the Done wait) is the front end's, reached
 * through FrontEnd; questions and failures go through Ask, the one
 * decision point, whoever answers them.  The run's outcome tells the
 * front end how it ended, so that each front end finishes in its own way.
 *
 * The waits keep the thread's windows alive (PumpMessages) and end early
 * when CancelRequested is set, which a front end's Cancel or the end of
 * the session does.
 */
#include "../stub.h"

enum { PROCESS_SLICE_MS = 50, LINGER_MS = 10000, STARTED = 31 };

int CancelRequested;
int CommandRunning;

/* Set once the clean-up has run, so that a session-end query that ran it
 * nested inside a wait is not followed by a second one when the wait
 * returns. */
static int CleanedUp;

/* Wait for the setup process in slices until it ends or the run is
 * cancelled.  Its exit code becomes the run's.  A start without a process
 * handle (the shell may satisfy a request without starting a process) has
 * nothing to wait for and counts as installed. */
static void WaitForProcess(HANDLE process)
{
    if (process == nullptr) {
        ExitCode = EXIT_INSTALLED;
        return;
    }
    DWORD state;
    while ((state = WaitForSingleObject(process, PROCESS_SLICE_MS)) == WAIT_TIMEOUT && !CancelRequested)
        PumpMessages();
    DWORD code;
    if (state == WAIT_OBJECT_0 && GetExitCodeProcess(process, &code))
        ExitCode = (int)code;
    CloseHandle(process);
}

/* The pause that lets a setup program hand over to its second program. */
static void Linger()
{
    DWORD start = GetTickCount();
    while (!CancelRequested && GetTickCount() - start < LINGER_MS) {
        PumpMessages();
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    }
}

void CleanUpInstallation()
{
    CommandRunning = 0;
    if (CleanedUp)
        return;
    CleanedUp = 1;
    char parent[PATH_TEXT_SIZE + 3];
    wsprintfA(parent, "%s\\..", ExtractFolder);
    if (ExtractFolder[0] != '\0' && EnterFolder(parent)) {
        FrontEnd->Status(CatalogEntry(MSG_DELETING));
        RemoveTree(ExtractFolder);
    }
}

int EndSessionNow()
{
    if (Extracting) {
        EndSessionRequested = 1;
        return 0;
    }
    CancelRequested = 1;
    CleanUpInstallation();
    return 1;
}

int RunInstallation()
{
    const InstallFrontEnd *ui = FrontEnd;
    if (!CreateExtractFolder()) {
        ReportFailure(GetForegroundWindow(), CatalogEntry(MSG_NO_TEMP_FOLDER), MB_ICONERROR, EXIT_INSTALL_FAILURE);
        return INSTALL_NOT_STARTED;
    }
    ui->BeginProgress();
    BytesWritten = 0;
    LastMeterMark = 0;

    if (!AskPassword(MainWindow)) {
        /* Nothing was extracted: the folder made for the run goes. */
        RemoveDirectoryW(WidePath(ExtractFolder));
        return INSTALL_DECLINED;
    }
    int code = ExtractAll();
    ui->EndProgress();

    /* A session that ended while the last member was finishing is an
     * aborted run too: nothing is started after it. */
    if (code != 0 || EndSessionRequested) {
        if (code == 0)
            ExitCode = EXIT_USER_CANCELLED;
        RemoveTree(ExtractFolder);
        return INSTALL_ABORTED;
    }
    if (ExtractFolder[0] == '\0' || !EnterFolder(ExtractFolder)) {
        ReportFailure(MainWindow, CatalogEntry(MSG_FOLDER_ERROR), MB_OK, EXIT_INSTALL_FAILURE);
        return INSTALL_NO_FOLDER;
    }

    HANDLE process = nullptr;
    const char *command = SetupCommand();
    if (command[0] != '\0' && RunCommand(command, &process) > STARTED) {
        CancelRequested = 0;
        CommandRunning = 1;
        WaitForProcess(process);
        /* The clean-up, where there is one, follows the Done wait. */
        if (WaitMode)
            return INSTALL_WAIT_FOR_DONE;
        if ((StubHeader.SfxFlags & SFX_WAIT_FOR_PROGRAM) && StubHeader.WaitProgram[0] != '\0') {
            Linger();
            WaitForProgram();
        }
    } else {
        if (command[0] == '\0')
            ReportFailure(MainWindow, CatalogEntry(MSG_NO_COMMAND), MB_ICONERROR, EXIT_INSTALL_FAILURE);
        /* A person may want to look at the files of a failed start;
         * after an unattended run nobody will. */
        if (RunMode == RUN_ATTENDED)
            KeepFiles = 1;
    }
    CleanUpInstallation();
    return INSTALL_FINISHED;
}
