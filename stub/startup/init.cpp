/*
 * init.cpp: the process-wide state of start-up and the checks that run
 * before any window is shown.
 *
 * InitStub assembles the ZIP signatures, builds the CRC-32 table, opens
 * the executable and checks it against its header, obtains the work
 * buffers, loads the message catalog, checks the volumes of a split
 * package, reaches disk 1 of a spanned set, reads the configuration block
 * and probes the archive's end record.  Any failure shows its box and
 * unwinds to the start-up recovery point.
 */
#include <string.h>

#include "../stub.h"

HINSTANCE AppInstance;
HCURSOR WaitCursor;
HCURSOR ArrowCursor;
HMODULE ShellModule;
FARPROC ShellExecuteExProc;
HANDLE OutputFile;
HWND MainWindow;
WCHAR ModulePathW[PATH_SIZE];
HICON PackageIcon;
DWORD SystemVersion;

/* Replace the last component of path, in place, by the file's long name.
 * Folder names stay as the system gave them; a path that is not found, or
 * whose long name would not fit, stays as it was. */
void ExpandModuleName(WCHAR *path)
{
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(path, &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    FindClose(search);
    size_t folder = (size_t)(LastComponentW(path) - path);
    size_t name = (size_t)lstrlenW(found.cFileName);
    if (folder + name < PATH_SIZE)
        memcpy(path + folder, found.cFileName, (name + 1) * sizeof(WCHAR));
}

const WCHAR *LastComponentW(const WCHAR *path)
{
    const WCHAR *last = path;
    for (const WCHAR *p = path; *p != 0; p++)
        if (*p == L'\\' || *p == L'/')
            last = p + 1;
    return last;
}

const WCHAR *ExtensionW(const WCHAR *path)
{
    const WCHAR *dot = nullptr, *p = LastComponentW(path);
    for (; *p != 0; p++)
        if (*p == L'.')
            dot = p;
    return dot != nullptr ? dot : p;
}

void OpenOwnFile()
{
    if (!SourceOpen(ModulePathW))
        ShowHeaderCorrupt();
}

void ReleaseWorkBuffers()
{
    if (InflateWindow != nullptr)
        LocalFree(InflateWindow);
    if (InputBuffer != nullptr)
        LocalFree(InputBuffer);
    if (OutputBuffer != nullptr)
        LocalFree(OutputBuffer);
    InflateWindow = InputBuffer = OutputBuffer = nullptr;
    SourceClose();
    if (OutputFile != nullptr) {
        CloseHandle(OutputFile);
        OutputFile = nullptr;
    }
}

/* What the stub needs of its own before it looks at the package: the
 * record signatures, the CRC table, the work buffers and the message
 * catalog, which also holds the switches' keywords. */
void PrepareWork()
{
    AssembleSignatures();
    BuildCrcTable();
    InflateWindow = (uint8_t *)LocalAlloc(LPTR, INFLATE_WINDOW_ALLOC);
    InputBuffer = (uint8_t *)LocalAlloc(LPTR, IO_BUFFER_ALLOC);
    OutputBuffer = (uint8_t *)LocalAlloc(LPTR, IO_BUFFER_ALLOC);
    if (InflateWindow == nullptr || InputBuffer == nullptr || OutputBuffer == nullptr)
        ShowHeaderCorrupt();
    LoadCatalog();
}

void InitStub()
{
    OpenOwnFile();
    if (StubHeader.SelfCrc != 0)
        VerifySelf(StubHeader.ArchiveOffset, StubHeader.SelfCrc, StubHeader.Signature);
    Spanned = (StubHeader.SfxFlags & SFX_SPANNED) != 0;
    VolumeExe = (StubHeader.SfxFlags & SFX_VOLUME_EXE) != 0;
    Split = (StubHeader.SfxFlags & SFX_SPLIT) != 0;

    if (Split)
        CheckSplitVolumes();
    if (Spanned)
        SwitchVolume(1, 1);
    ReadConfigBlock();
    if (!Spanned && StubHeader.EndRecordOffset != 0)
        ProbeEndRecord();
}

/* The seven text buffers, zero-filled, in a fixed order. */
int ObtainTextBuffers()
{
    DescriptionText = (char *)LocalAlloc(LPTR, DESCRIPTION_TEXT_SIZE);
    CustomCaption = (char *)LocalAlloc(LPTR, CUSTOM_CAPTION_SIZE);
    CommandText = (char *)LocalAlloc(LPTR, COMMAND_TEXT_SIZE);
    SilentCommandText = (char *)LocalAlloc(LPTR, SILENT_COMMAND_TEXT_SIZE);
    InfoSwitchText = (char *)LocalAlloc(LPTR, INFO_SWITCH_TEXT_SIZE);
    InfoText = (char *)LocalAlloc(LPTR, INFO_TEXT_SIZE);
    MessageBuffer = (char *)LocalAlloc(LPTR, MESSAGE_BUFFER_SIZE);
    return DescriptionText != nullptr && CustomCaption != nullptr && CommandText != nullptr && SilentCommandText != nullptr &&
           InfoSwitchText != nullptr && InfoText != nullptr && MessageBuffer != nullptr;
}
