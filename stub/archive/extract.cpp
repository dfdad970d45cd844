/*
 * extract.cpp: one extraction run.
 *
 * ExtractAll holds the extraction recovery point: every failure on the way
 * (a box has been shown) or the user's decision to stop unwinds to it, and
 * the run's code goes back to its caller.
 */
#include "../stub.h"

int ExtractAll()
{
    int code = 0;
    Extracting = 1;
    ValidDrive = 0;
    ExtractionArmed++;
    SetCurrentCursor(WaitCursor);
    try {
        if (Spanned)
            SwitchVolume(1, VolumeExe);
        if ((!Spanned || VolumeExe) && !SourceSeek(StubHeader.ArchiveOffset))
            ShowFatal(CatalogEntry(MSG_IO_ERROR));
        WalkRecords();
    } catch (const UnwindException &unwind) {
        if (OutputFile != nullptr) {
            CloseHandle(OutputFile);
            OutputFile = nullptr;
        }
        code = unwind.code;
    }
    ExtractionArmed--;
    SetCurrentCursor(ArrowCursor);
    Extracting = 0;
    return code;
}
