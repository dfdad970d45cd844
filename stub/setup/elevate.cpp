/*
 * elevate.cpp: starting a setup program that needs elevation.
 *
 * A setup program whose manifest asks for administrator rights cannot be
 * created by a package that runs as the invoker: CreateProcessA fails
 * with ERROR_ELEVATION_REQUIRED.  The shell can start it, asking the user
 * for consent first; StartElevated hands it the same program (as the
 * process start located it), parameters and folder, and returns the new
 * process's handle, which is then waited for like any started process.
 */
#include "../stub.h"

#include <shellapi.h>

HANDLE StartElevated(const char *program, const char *parameters)
{
    if (ShellModule == nullptr)
        return nullptr;
    FARPROC shellExecute = GetProcAddress(ShellModule, "ShellExecuteExA");
    if (shellExecute == nullptr)
        return nullptr;
    char folder[PATH_SIZE];
    DWORD length = GetCurrentDirectoryA(sizeof folder, folder);

    SHELLEXECUTEINFOA request;
    ZeroMemory(&request, sizeof request);
    request.cbSize = sizeof request;
    request.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    request.hwnd = MainWindow;
    request.lpFile = program;
    request.lpParameters = *parameters != '\0' ? parameters : nullptr;
    request.lpDirectory = length > 0 && length < sizeof folder ? folder : nullptr;
    request.nShow = SW_SHOWNORMAL;
    if (!((BOOL(WINAPI *)(SHELLEXECUTEINFOA *))(void (*)())shellExecute)(&request))
        return nullptr;
    return request.hProcess;
}
