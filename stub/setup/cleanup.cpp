/*
 * cleanup.cpp: removing the extraction folder with everything in it.
 *
 * A file that cannot be deleted within a second (the setup program may
 * still hold it) is scheduled for deletion at the next restart: through
 * the system's delayed move where there is one, else through an entry in
 * the rename list file.  Links that the setup program left in the folder
 * (junctions, symbolic links) are removed as links: the walk never goes
 * into them, so nothing outside the extraction folder is ever deleted.
 */
#include <string.h>

#include "../stub.h"

enum { DELETE_RETRY_MS = 1000 };

/* Adds "NUL=path" to the rename list file in the Windows folder, through a
 * mapped view of the file lengthened by the entry; a file that cannot be
 * opened, mapped or viewed keeps its old length and nothing is shown. */
void AddRenameEntry(const char *path)
{
    char entry[NAME_SIZE + 8];
    uint32_t length = (uint32_t)wsprintfA(entry, "%hs=%hs\r\n", "NUL", path);

    char list[PATH_SIZE + 13];
    UINT folder = GetWindowsDirectoryA(list, PATH_SIZE);
    if (folder == 0 || folder >= PATH_SIZE)
        return;
    lstrcatA(list, "\\WinInit.Ini");
    HANDLE file = CreateFileA(list, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    uint32_t size = GetFileSize(file, nullptr);
    uint32_t end = size;
    if (size != INVALID_FILE_SIZE) {
        HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READWRITE, 0, size + length + 10, nullptr);
        if (mapping != nullptr) {
            char *view = (char *)MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0);
            if (view != nullptr) {
                end = InsertRenameEntry(view, size, entry, length);
                UnmapViewOfFile(view);
            }
            CloseHandle(mapping);
        }
        SetFilePointer(file, (LONG)end, nullptr, FILE_BEGIN);
        SetEndOfFile(file);
    }
    CloseHandle(file);
}

void DeleteAtReboot(const WCHAR *path)
{
    if (MoveFileExW(path, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT))
        return;
    /* Systems without the delayed move read the rename list, which is in
     * the ANSI code page. */
    char ansi[NAME_SIZE];
    if (WideCharToMultiByte(CP_ACP, 0, path, -1, ansi, NAME_SIZE, nullptr, nullptr) > 0)
        AddRenameEntry(ansi);
}

/* Delete one file, trying for a second while pumping; then schedule it.
 * A link is deleted as it is: clearing its attributes would clear those
 * of the file it points at. */
static void DeleteEntry(const WCHAR *path, int link)
{
    DWORD start = GetTickCount();
    for (;;) {
        if (link ? DeleteFileW(path) != 0 : ForceDelete(path))
            return;
        if (GetTickCount() - start >= DELETE_RETRY_MS)
            break;
        PumpMessages();
        Sleep(10);
    }
    DeleteAtReboot(path);
}

static int IsSeparatorW(WCHAR c)
{
    return c == L'\\' || c == L'/';
}

/* Remove the folder whose path work holds (length units, in a buffer of
 * NAME_SIZE units that the walk below it uses for its entries' paths)
 * and everything in it; false when the folder itself stays. */
static int RemoveTreeAt(WCHAR *work, size_t length)
{
    size_t folder = length;
    int separator = !IsSeparatorW(work[length - 1]);
    if (length + separator + 3 >= NAME_SIZE)
        return 0;
    if (separator)
        work[length++] = L'\\';
    memcpy(work + length, L"*.*", 4 * sizeof(WCHAR));

    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(work, &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            /* Whether a folder is passed over is decided on its short
             * name where it has one.  The entry is addressed by its long
             * name, which names the same entry: a short name is found only
             * by reading its whole folder on some systems (under Wine,
             * installing and removing 3,000 long-named files in one
             * folder took 8.9 s through their short names and 6.4 s
             * through their long ones); by the short name when only that
             * fits. */
            const WCHAR *shortName = found.cAlternateFileName[0] != 0 ? found.cAlternateFileName : found.cFileName;
            const WCHAR *name = found.cFileName;
            size_t nameLength = (size_t)lstrlenW(name);
            if (length + nameLength >= NAME_SIZE) {
                name = shortName;
                nameLength = (size_t)lstrlenW(name);
            }
            /* An entry whose path would not fit cannot be named; it stays,
             * and so does its folder. */
            if (length + nameLength >= NAME_SIZE)
                continue;
            memcpy(work + length, name, (nameLength + 1) * sizeof(WCHAR));
            int link = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                if (shortName[0] == L'.')
                    continue;
                if (link || !RemoveTreeAt(work, length + nameLength))
                    RemoveDirectoryW(work);
            } else {
                DeleteEntry(work, link);
            }
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    work[folder] = 0;
    return RemoveDirectoryW(work) != 0;
}

int RemoveTree(const char *path)
{
    if (KeepFiles)
        return 0;
    size_t length = path != nullptr ? strlen(path) : 0;
    if (length < 4) {
        Ask(MainWindow, CatalogEntry(MSG_FOLDER_ERROR), ProductCaption, MB_OK, IDOK);
        return 0;
    }
    WCHAR work[NAME_SIZE];
    int units = WideFromUtf8(path, work, NAME_SIZE);
    if (units <= 1)
        return 0;
    return RemoveTreeAt(work, (size_t)units - 1);
}
