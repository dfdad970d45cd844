/*
 * run.cpp: starting the setup command and waiting for a second program.
 *
 * The command starts through the shell with the verb "Install" when the
 * package asks for both shell flags, else as a new process (through the
 * shell, with the user's consent, when it needs elevation).  Some setup
 * programs hand over to a second program and end at once; WaitForProgram
 * then waits until that program's file is no longer in use.
 */
#include <string.h>

#include "../stub.h"

#include <shellapi.h>

enum { STARTED_AS_PROCESS = 33, STARTED = 31, PROGRAM_TIMER = 70, PROGRAM_TIMER_MS = 10000 };

/* The program of a command as the file to start.  A bare name (no folder,
 * no drive) that lies in the current folder, the extraction folder, is
 * given by its full path there, with ".exe" added when it has no
 * extension, as the process start adds it: by itself CreateProcessW would
 * look in the package's own folder first, so a setup.exe that was
 * downloaded next to the package would run instead of the extracted one.
 * Anything else is searched for as the platform does (a command such as
 * "msiexec /i app.msi").  The folder is read in UTF-16, so that it is
 * found in whatever script its path is.  Returns path, or nullptr for the
 * search. */
static const WCHAR *LocateProgram(const char *program, WCHAR *path, DWORD size)
{
    if (program[0] == '\0' || strpbrk(program, "\\/:") != nullptr)
        return nullptr;
    DWORD length = GetCurrentDirectoryW(size, path);
    if (length == 0 || length >= size)
        return nullptr;
    if (path[length - 1] != L'\\')
        path[length++] = L'\\';
    int name = MultiByteToWideChar(CP_ACP, 0, program, -1, path + length, (int)(size - length - 4));
    if (name <= 0)
        return nullptr;
    if (strchr(program, '.') == nullptr)
        memcpy(path + length + name - 1, L".exe", 5 * sizeof(WCHAR));
    DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return nullptr;
    return path;
}

/* The command line (ANSI, as the package and the caller give it) started
 * as a new process in the current folder; its handle, or none with the
 * system's error. */
HANDLE StartProcess(char *commandLine)
{
    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWDEFAULT;
    char program[PATH_SIZE];
    WCHAR path[PATH_SIZE];
    const char *parameters = SplitCommandLine(commandLine, program, sizeof program);
    const WCHAR *located = LocateProgram(program, path, PATH_SIZE);

    int units = MultiByteToWideChar(CP_ACP, 0, commandLine, -1, nullptr, 0);
    WCHAR *line = units > 0 ? (WCHAR *)LocalAlloc(LPTR, (size_t)units * sizeof(WCHAR)) : nullptr;
    if (line == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    MultiByteToWideChar(CP_ACP, 0, commandLine, -1, line, units);
    PROCESS_INFORMATION process;
    BOOL created = CreateProcessW(located, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process);
    DWORD error = GetLastError();
    LocalFree(line);
    if (!created) {
        if (error == ERROR_ELEVATION_REQUIRED)
            return StartElevated(located, program, parameters);
        SetLastError(error);
        return nullptr;
    }
    CloseHandle(process.hThread);
    return process.hProcess;
}

/* The command that "&Setup" runs: the package's silent command in an
 * unattended run, when it has one, else its setup command. */
const char *SetupCommand()
{
    if (RunMode != RUN_ATTENDED && SilentCommandText[0] != '\0')
        return SilentCommandText;
    return CommandText;
}

/* Start the command, with the arguments that followed the switch on the
 * package's own command line appended after a blank.  Returns a value
 * above STARTED when it started (process: its handle, or nullptr when the
 * shell gave none); otherwise shows entry 23 with the system's error
 * number, sets the exit code and returns 0. */
int RunCommand(const char *command, HANDLE *process)
{
    INT_PTR result = 0;
    DWORD error = 0;
    *process = nullptr;
    size_t length = strlen(command), extra = strlen(CommandArguments);
    char *line = (char *)LocalAlloc(LPTR, length + 1 + extra + 1);
    if (line == nullptr) {
        ReportFailure(MainWindow, FormatText(CatalogEntry(MSG_COMMAND_ERROR), (int)ERROR_NOT_ENOUGH_MEMORY, Utf8FromAnsi(command)), MB_OK,
                      EXIT_INSTALL_FAILURE);
        return 0;
    }
    memcpy(line, command, length);
    if (extra != 0) {
        line[length] = ' ';
        memcpy(line + length + 1, CommandArguments, extra + 1);
    }
    const uint32_t shell = SFX_SHELL_INSTALL | SFX_SHELL_EXECUTE;
    if ((StubHeader.SfxFlags & shell) == shell) {
        SHELLEXECUTEINFOA request;
        ZeroMemory(&request, sizeof request);
        request.cbSize = sizeof request;
        request.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_DOENVSUBST | SEE_MASK_FLAG_NO_UI;
        request.hwnd = MainWindow;
        request.lpVerb = "Install";
        request.lpFile = line;
        request.nShow = SW_SHOWNORMAL;
        if (ShellExecuteExProc != nullptr) {
            if (!((BOOL(WINAPI *)(SHELLEXECUTEINFOA *))(void *)ShellExecuteExProc)(&request))
                error = GetLastError();
            result = (INT_PTR)request.hInstApp;
            *process = request.hProcess;
        } else {
            error = ERROR_PROC_NOT_FOUND;
        }
    } else {
        *process = StartProcess(line);
        if (*process != nullptr)
            result = STARTED_AS_PROCESS;
        else
            error = GetLastError();
    }
    if (result > STARTED) {
        LocalFree(line);
        return (int)result;
    }
    /* The system's reason, rather than the shell's small result code (0
     * for most failures), which would read as success. */
    if (error == 0)
        error = (DWORD)result;
    ReportFailure(MainWindow, FormatText(CatalogEntry(MSG_COMMAND_ERROR), (int)error, Utf8FromAnsi(line)), MB_OK, EXIT_INSTALL_FAILURE);
    LocalFree(line);
    return 0;
}

/* True when the program file (name and ".exe", found by the platform's
 * search rules, the current folder among them) does not exist or can be
 * opened exclusively, that is, when no running program holds it.  The
 * search and the opening go through the Unicode calls, which find the
 * file in a folder of any script. */
int ProgramFileFree(const char *name)
{
    char ansi[WAIT_PROGRAM_SIZE + 5];
    lstrcpynA(ansi, name, WAIT_PROGRAM_SIZE);
    lstrcatA(ansi, ".exe");
    WCHAR file[WAIT_PROGRAM_SIZE + 5], found[PATH_SIZE];
    if (MultiByteToWideChar(CP_ACP, 0, ansi, -1, file, WAIT_PROGRAM_SIZE + 5) <= 0)
        return 1;
    DWORD length = SearchPathW(nullptr, file, nullptr, PATH_SIZE, found, nullptr);
    if (length == 0 || length >= PATH_SIZE)
        return 1;
    HANDLE held = CreateFileW(found, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE)
        return 0;
    CloseHandle(held);
    return 1;
}

void WaitForProgram()
{
    UINT_PTR timer = SetTimer(MainWindow, PROGRAM_TIMER, PROGRAM_TIMER_MS, nullptr);
    while (!ProgramFileFree(StubHeader.WaitProgram) && !CancelRequested) {
        if (timer != 0) {
            MSG msg;
            if (GetMessageA(&msg, nullptr, 0, 0) <= 0) {
                PostQuitMessage(1);
                return;
            }
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        PumpMessages();
    }
    if (timer != 0)
        KillTimer(MainWindow, PROGRAM_TIMER);
}
