/*
 * folder.cpp: choosing and creating the run's extraction folder.
 *
 * When the dialog opens, a name under the user's temporary folder is
 * proved free by creating a probe file of that name and deleting it again.
 * "&Setup" then creates the folder under that name, or the first numbered
 * folder under the Windows folder that can be created.  Whenever the
 * choice falls back to a folder that other software may share, KeepFiles
 * is set so that nothing is removed afterwards.
 *
 * Paths are UTF-8 texts: TMP, TEMP and the Windows folder are read through
 * the platform's Unicode calls, so the folder is made wherever they lead,
 * whatever script their path is in.
 */
#include <string.h>

#include "../stub.h"

int KeepFiles;

/* Delete a file, clearing its attributes when they stand in the way (a
 * read-only file).  Most files go at the first attempt, which saves the
 * attribute change, as costly as the deletion itself. */
int ForceDelete(const WCHAR *path)
{
    if (DeleteFileW(path))
        return 1;
    SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL);
    return DeleteFileW(path) != 0;
}

/* The Windows folder into buffer (PATH_TEXT_SIZE bytes of UTF-8); empty
 * when it cannot be read or is longer than units UTF-16 units. */
static void WindowsFolder(char *buffer, UINT units)
{
    WCHAR folder[PATH_SIZE];
    UINT length = GetWindowsDirectoryW(folder, PATH_SIZE);
    if (length == 0 || length >= units || Utf8FromWide(folder, buffer, PATH_TEXT_SIZE) <= 0)
        buffer[0] = '\0';
}

void UseWindowsTemp(char *path)
{
    WindowsFolder(path, 250);
    lstrcatA(path, CatalogEntry(MSG_TEMP_SUFFIX));
    CreateFolder(path);
}

/* An environment variable into path (PATH_TEXT_SIZE bytes of UTF-8); a
 * value that does not fit leaves path empty, so the next source is
 * tried. */
static void ReadVariable(const WCHAR *name, char *path)
{
    WCHAR value[PATH_SIZE];
    DWORD length = GetEnvironmentVariableW(name, value, PATH_SIZE);
    if (length == 0 || length >= PATH_SIZE || Utf8FromWide(value, path, PATH_TEXT_SIZE) <= 0)
        path[0] = '\0';
}

void GetTempBase(char *path)
{
    path[0] = '\0';
    ReadVariable(L"TMP", path);
    if (path[0] == '\0')
        ReadVariable(L"TEMP", path);
    if (path[0] == '\0')
        UseWindowsTemp(path);
    /* A trailing "\" goes, unless it follows a drive's colon or another
     * "\"; a base of "\" alone becomes empty, so the probe names start at
     * the root of the current drive instead of forming a UNC path. */
    size_t length = strlen(path);
    if (length == 1 && path[0] == '\\')
        path[0] = '\0';
    else if (length >= 2 && path[length - 1] == '\\' && path[length - 2] != '\\' && path[length - 2] != ':')
        path[length - 1] = '\0';
}

/* True when name was free: a new, empty file now stands on it.  The file
 * is created only where nothing stands (CREATE_NEW): anything that exists
 * under the name makes it taken, also a folder or a file that could not
 * be opened (read-only, or in use by other software), and an existing
 * file is never emptied. */
int ProbeNewFile(const char *name)
{
    HANDLE file = CreateFileW(WidePath(name), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    CloseHandle(file);
    return 1;
}

int ReserveTempName(char *path)
{
    /* The longest probe name adds "\TVSE3e7.tmp" to the base. */
    if (Utf16Length(path) + 12 >= PATH_SIZE || strlen(path) + 12 >= PATH_TEXT_SIZE)
        return 0;
    char candidate[PATH_TEXT_SIZE];
    for (unsigned n = 1; n <= 999; n++) {
        wsprintfA(candidate, "%s\\TVSE%x.tmp", path, n);
        if (ProbeNewFile(candidate)) {
            lstrcpyA(path, candidate);
            return 1;
        }
    }
    return 0;
}

void ChooseExtractFolder(char *path)
{
    GetTempBase(path);
    if (ReserveTempName(path) && ForceDelete(WidePath(path)))
        return;
    KeepFiles = 1;
    UseWindowsTemp(path);
}

int CreateExtractFolder()
{
    if (CreateFolder(ExtractFolder))
        return 1;
    char folder[PATH_TEXT_SIZE];
    WindowsFolder(folder, PATH_SIZE);
    size_t length = strlen(folder);
    /* The fallback names add "\TVT00099" to the Windows folder. */
    if (length == 0 || Utf16Length(folder) + 9 >= PATH_SIZE || length + 9 >= PATH_TEXT_SIZE)
        return 0;
    for (unsigned n = 0; n <= 99; n++) {
        wsprintfA(ExtractFolder, "%s\\TVT%05u", folder, n);
        if (CreateFolder(ExtractFolder))
            return 1;
    }
    return 0;
}
