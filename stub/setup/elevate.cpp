/*
 * elevate.cpp: starting a setup program that needs elevation.
 *
 * A setup program whose manifest asks for administrator rights cannot be
 * created by a package that runs as the invoker: the process start fails
 * with ERROR_ELEVATION_REQUIRED.  The shell can start it, asking the user
 * for consent first; StartElevated hands it the same program (as the
 * process start located it, else as the command names it), parameters
 * and folder, in UTF-16, and returns the new
 * process's handle, which is then waited for like any started process.
 */
#include "../stub.h"

#include <shellapi.h>

HANDLE StartElevated(const WCHAR *located, const char *program, const char *parameters)
{
    if (ShellModule == nullptr)
        return nullptr;
    FARPROC shellExecute = GetProcAddress(ShellModule, "ShellExecuteExW");
    if (shellExecute == nullptr)
        return nullptr;
    WCHAR folder[PATH_SIZE], file[PATH_SIZE], arguments[COMMAND_TEXT_SIZE + MESSAGE_BUFFER_SIZE];
    DWORD length = GetCurrentDirectoryW(PATH_SIZE, folder);
    if (located == nullptr && MultiByteToWideChar(CP_ACP, 0, program, -1, file, PATH_SIZE) <= 0)
        return nullptr;
    if (MultiByteToWideChar(CP_ACP, 0, parameters, -1, arguments, sizeof arguments / sizeof *arguments) <= 0)
        return nullptr;

    SHELLEXECUTEINFOW request;
    ZeroMemory(&request, sizeof request);
    request.cbSize = sizeof request;
    request.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    request.hwnd = MainWindow;
    request.lpFile = located != nullptr ? located : file;
    request.lpParameters = arguments[0] != 0 ? arguments : nullptr;
    request.lpDirectory = length > 0 && length < PATH_SIZE ? folder : nullptr;
    request.nShow = SW_SHOWNORMAL;
    if (!((BOOL(WINAPI *)(SHELLEXECUTEINFOW *))(void (*)())shellExecute)(&request))
        return nullptr;
    return request.hProcess;
}
