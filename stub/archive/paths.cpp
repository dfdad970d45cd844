/*
 * paths.cpp: target folders, the drive check, the overwrite question and
 * the small file-system operations that other parts share.  Paths are
 * UTF-8 texts, handed to the platform's Unicode calls.
 */
#include <string.h>

#include "../stub.h"

/* Asks for the path's attributes rather than searching for it, so that
 * no character of the path is ever taken as a pattern. */
int PathMissing(const char *path)
{
    return GetFileAttributesW(WidePath(path)) == INVALID_FILE_ATTRIBUTES;
}

int CreateFolder(const char *path)
{
    return CreateDirectoryW(WidePath(path), nullptr) != 0;
}

char ValidDrive;

int DriveIsValid(const char *path)
{
    char root[4] = {path[0], ':', '\\', '\0'};
    UINT type = GetDriveTypeA(root);
    return type != DRIVE_UNKNOWN && type != DRIVE_NO_ROOT_DIR;
}

/* Make a folder current; a trailing "\" is left out for the call unless
 * the path is a drive root such as D:\. */
int EnterFolder(char *path)
{
    size_t length = strlen(path);
    int trimmed = length > 3 && path[length - 1] == '\\';
    if (trimmed)
        path[length - 1] = '\0';
    int entered = SetCurrentDirectoryW(WidePath(path)) != 0;
    if (trimmed)
        path[length - 1] = '\\';
    return entered;
}

/* Create every missing folder on the way to the member: for a file entry
 * the folders above its target, for a folder entry the folder itself too.
 * A UNC path's server and share are passed over, never created. */
int MakeFolders()
{
    char work[NAME_SIZE];
    size_t length = strlen(MemberName);
    if (length != 0 && IsSeparator(MemberName[length - 1])) {
        /* A folder entry, joined as a file entry is. */
        if (!JoinExtractFolder(work, MemberName))
            ShowFatal(FormatText(CatalogEntry(MSG_NAME_TOO_LONG), MemberName));
    } else {
        memcpy(work, MemberName, length + 1);
    }

    /* Asking for a drive's type is slow on some systems (under Wine it
     * costs more than creating the member's file), and every target of a
     * run lies on the extraction folder's drive: a drive found valid is
     * not asked about again in the same run. */
    if (work[0] != '\0' && work[1] == ':' && (work[0] | 0x20) != ValidDrive) {
        if (!DriveIsValid(work)) {
            work[1] = '\0';
            ShowFatal(FormatText(CatalogEntry(MSG_INVALID_DRIVE), work));
        }
        ValidDrive = (char)(work[0] | 0x20);
    }

    size_t at = 0;
    if (work[0] == '\\' && work[1] == '\\') {
        at = 2;
        for (int part = 0; part < 2; part++) {
            while (work[at] != '\0' && !IsSeparator(work[at]))
                at++;
            if (part == 0 && work[at] != '\0')
                at++;
        }
    }
    if (IsSeparator(work[at]))
        at++;

    size_t last = (size_t)(LastComponent(work) - work);
    while (at < last) {
        while (!IsSeparator(work[at]))
            at++;
        work[at] = '\0';
        int bareDrive = at == 2 && work[1] == ':';
        if (!bareDrive && PathMissing(work) && !CreateFolder(work))
            ShowFatal(FormatText(CatalogEntry(MSG_CANT_CREATE_FOLDER), work));
        work[at++] = '\\';
    }
    return 1;
}

/* True to extract the member, false to skip it; Cancel ends the run. */
int AskOverwrite()
{
    if (PathMissing(MemberName))
        return 1;
    if (MeterShown)
        FrontEnd->Progress();
    lstrcpynA(OutputName, MemberName, NAME_SIZE);
    /* Unattended, the later member wins, as an unzip told to overwrite. */
    int answer = Ask(MainWindow, FormatText(CatalogEntry(MSG_OVERWRITE), OutputName), ProductCaption, MB_YESNOCANCEL, IDYES);
    if (answer == IDCANCEL) {
        ExitCode = EXIT_USER_CANCELLED;
        Unwind(UNWIND_CANCELLED);
    }
    return answer == IDYES;
}
