/*
 * unwind.cpp: failure reporting and unwinding.
 *
 * A failure that cannot be worked around is shown in a message box (or,
 * unattended, logged), sets the run's exit code and then abandons
 * everything up to the innermost recovery point by raising an
 * UnwindException.  There are two recovery points: the start-up one in
 * StubMain (the program ends with the exit code) and the extraction one
 * in ExtractAll (the run ends and its code goes to the main dialog).
 */
#include <stdarg.h>

#include "../stub.h"

const char ProductCaption[24] = "Tarvex Self-Extractor";
const char HeaderCorruptText[] =
    "Tarvex Self-Extractor header corrupt.  Possible cause:  bad disk or file transfer error";

int ExtractionArmed;
int PendingUnwind;

void Unwind(int code)
{
    throw UnwindException{code};
}

void ReportFailure(HWND owner, const char *text, UINT type, int exitCode)
{
    ExitCode = exitCode;
    Ask(owner, text, ProductCaption, type, IDOK);
}

void ShowFailure(const char *text, int exitCode)
{
    ReportFailure(MainWindow, text, MB_OK | MB_ICONERROR, exitCode);
    Unwind(UNWIND_FAILED);
}

/* The installation failed: damaged member data, a file that cannot be
 * written, a wrong password, ... */
void ShowFatal(const char *text)
{
    ShowFailure(text, EXIT_INSTALL_FAILURE);
}

/* The package itself is damaged or incomplete. */
void ShowHeaderCorrupt()
{
    ShowFailure(HeaderCorruptText, EXIT_PACKAGE_DAMAGED);
}

/* A disk prompt: only a person can put a disk in the drive. */
BOOL AskOkCancel(const char *text)
{
    return Ask(MainWindow, text, ProductCaption, MB_OKCANCEL, ANSWER_FAIL) == IDOK;
}

/* Called by every procedure that the system calls, with the code of an
 * unwind that reached it.  Outside an extraction run the innermost
 * recovery point is the start-up one, whose whole action is to end the
 * program at once with the run's exit code: do exactly that here, without
 * letting the exception travel through the system's frames.  During a
 * run, keep the code until control is back in the stub's own code. */
void SettleUnwind(int code)
{
    if (!ExtractionArmed)
        ExitProcess((UINT)EndRun());
    if (PendingUnwind == 0)
        PendingUnwind = code;
}

void RaisePendingUnwind()
{
    int code = PendingUnwind;
    if (code != 0) {
        PendingUnwind = 0;
        Unwind(code);
    }
}

/* Format a catalog text, with names and other texts in UTF-8, into
 * MessageBuffer.  The platform formatter writes at most 1024 bytes, which
 * MessageBuffer holds, so no argument can overrun it; a character that
 * the cut divided is dropped whole. */
const char *FormatText(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    wvsprintfA(MessageBuffer, format, args);
    va_end(args);
    CutUtf8(MessageBuffer, MESSAGE_BUFFER_SIZE - 1);
    return MessageBuffer;
}
