/*
 * dllsearch.cpp: libraries come from the system folder only.
 *
 * A package is usually run from a download folder, which may hold any DLL
 * that was downloaded with it, and often with administrator rights.  The
 * default search looks in the program's own folder first, so a DLL named
 * after a system library there (a dependency of Shell32, say) would run
 * its code inside the stub.  RestrictDllSearch, the first thing the
 * process does, makes the system folder the only place that libraries
 * loaded by name come from, for the stub's own loads and for those that
 * system DLLs make on its behalf.  SetDefaultDllDirectories is looked up
 * at run time, so the stub still starts where it does not exist; there
 * LoadSystemLibrary names the library by its full path under the system
 * folder, and SetDllDirectoryA("") (where that exists) takes the current
 * folder out of the search.  The setup command is a process of its own and
 * keeps its own search.
 */
#include "../stub.h"

#ifndef LOAD_LIBRARY_SEARCH_SYSTEM32
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#endif

/* Set when the default search has been restricted to the system folder,
 * which also means that LoadLibraryExA takes LOAD_LIBRARY_SEARCH_SYSTEM32. */
static int SystemSearchOnly;

void RestrictDllSearch()
{
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    if (kernel == nullptr)
        return;
    FARPROC setDefault = GetProcAddress(kernel, "SetDefaultDllDirectories");
    if (setDefault != nullptr &&
        ((BOOL(WINAPI *)(DWORD))(void (*)())setDefault)(LOAD_LIBRARY_SEARCH_SYSTEM32)) {
        SystemSearchOnly = 1;
        return;
    }
    FARPROC setDirectory = GetProcAddress(kernel, "SetDllDirectoryA");
    if (setDirectory != nullptr)
        ((BOOL(WINAPI *)(LPCSTR))(void (*)())setDirectory)("");
}

HMODULE LoadSystemLibrary(const char *name)
{
    if (SystemSearchOnly)
        return LoadLibraryExA(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    char path[MAX_PATH];
    UINT length = GetSystemDirectoryA(path, MAX_PATH);
    if (length == 0 || length + 1 + (UINT)lstrlenA(name) >= MAX_PATH)
        return nullptr;
    lstrcatA(path, "\\");
    lstrcatA(path, name);
    return LoadLibraryA(path);
}
