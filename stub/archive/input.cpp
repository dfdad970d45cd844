/*
 * input.cpp: reading the archive, and the disks of a spanned set.
 *
 * The archive is appended to the executable, or spread over volume files
 * on removable disks whose labels ("PKBACK# 001", ...) say which disk of
 * the set they are, or over volume files beside the package (split.cpp).
 * The open file is the source (source.cpp).
 */
#include <string.h>

#include "../stub.h"

uint16_t VolumeDiskNumber(const char *drive)
{
    char root[4] = {drive[0], ':', '\\', '\0'};
    char label[32];
    if (!GetVolumeInformationA(root, label, sizeof label, nullptr, nullptr, nullptr, nullptr, 0))
        return 0xFFFF;
    label[sizeof label - 1] = '\0';
    return LabelDiskNumber(label);
}

/* Make sure the wanted disk is in the drive, asking the user as needed,
 * and open its volume file: the executable's path with its extension
 * replaced by ".EXE" or ".ZIP". */
void SwitchVolume(uint16_t wanted, int exeNaming)
{
    if (Split) {
        SwitchSplitVolume(wanted, exeNaming);
        return;
    }
    SourceClose();
    char drive[3] = {(char)ModulePathW[0], ':', '\0'};
    for (;;) {
        uint16_t number = VolumeDiskNumber(drive);
        if (number == 0xFFFF) {
            int answer = Ask(MainWindow, FormatText(CatalogEntry(MSG_WRONG_DISK), wanted), ProductCaption,
                             MB_ABORTRETRYIGNORE | MB_ICONQUESTION, ANSWER_FAIL);
            if (answer == IDRETRY)
                continue;
            if (answer != IDIGNORE) {
                ExitCode = EXIT_USER_CANCELLED;
                Unwind(UNWIND_FAILED);
            }
            number = wanted;
        }
        CurrentDisk = number;
        if (number == wanted)
            break;
        if (!AskOkCancel(FormatText(CatalogEntry(MSG_INSERT_DISK), wanted, drive))) {
            ExitCode = EXIT_USER_CANCELLED;
            Unwind(UNWIND_FAILED);
        }
    }

    /* The extension is replaced from the last "." of the file name; a name
     * without one gets the extension added.  A name that would not fit
     * cannot be opened. */
    WCHAR volume[PATH_SIZE];
    size_t stem = (size_t)(ExtensionW(ModulePathW) - ModulePathW);
    if (stem + 4 >= PATH_SIZE)
        ShowHeaderCorrupt();
    memcpy(volume, ModulePathW, stem * sizeof(WCHAR));
    memcpy(volume + stem, exeNaming ? L".EXE" : L".ZIP", 5 * sizeof(WCHAR));

    if (!SourceOpen(volume))
        ShowHeaderCorrupt();
}

void ReadExact(uint32_t count, void *buffer)
{
    if (SourceRead(buffer, count) != count)
        ShowReadError();
    ((uint8_t *)buffer)[count] = 0;
}

void ShowReadError()
{
    ShowFatal(FormatText(CatalogEntry(MSG_READ_ERROR), ModulePath));
}
