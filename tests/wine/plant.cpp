/*
 * plant.cpp: tvseplant.dll, a library planted in a package's folder under
 * the name of a system library.  Its DllMain leaves a marker beside
 * itself (NAME.dll.loaded), so a test sees whether the stub, or a system
 * library on its behalf, ran its code.  It exports nothing; a loader that
 * takes it in place of the real library may fail afterwards, but its
 * DllMain has already told.
 */
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) noexcept
{
    if (reason != DLL_PROCESS_ATTACH)
        return TRUE;
    char path[MAX_PATH + 16];
    DWORD length = GetModuleFileNameA(self, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return TRUE;
    lstrcatA(path, ".loaded");
    HANDLE marker = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (marker != INVALID_HANDLE_VALUE)
        CloseHandle(marker);
    return TRUE;
}
