/*
 * unattended.cpp: who answers the stub's questions, the run's exit code,
 * and the log of an unattended run.
 *
 * Every message box of the stub goes through Ask, the one place that
 * decides whether a person answers it or policy does.  With a person
 * present (no SILENT or PASSIVE switch) Ask shows the box.  Unattended,
 * nothing waits for input: the box's text is appended to the run's log,
 * with the answer that the caller's policy gives, and a question that
 * nobody but a person can answer (a disk to insert, a password) fails the
 * run instead.
 *
 * The log is named after the package (Setup.exe gives Setup.log) and lies
 * in the folder in which the extraction folder is made, one line for each
 * text, each question with its answer, and the outcome with its exit code,
 * each line with the local date and time, in UTF-8 like the texts.
 */
#include <string.h>

#include "../stub.h"

enum { LOG_LINE_SIZE = 1100 };

/* The log's path: "<base>\<package name without extension>.log", the
 * name as it is in whatever script; empty when it does not fit.  Made
 * once, at the run's first line. */
static WCHAR LogFile[PATH_SIZE];
static int LogFileKnown;

static void LogPath(WCHAR *path)
{
    char base[PATH_TEXT_SIZE];
    GetTempBase(base);
    int length = WideFromUtf8(base, path, PATH_SIZE);
    if (length <= 0) {
        path[0] = 0;
        return;
    }
    length--; /* the NUL */
    const WCHAR *name = LastComponentW(ModulePathW);
    int stem = (int)(ExtensionW(name) - name);
    if (length + 1 + stem + 4 >= PATH_SIZE) {
        path[0] = 0;
        return;
    }
    if (length == 0 || path[length - 1] != L'\\')
        path[length++] = L'\\';
    memcpy(path + length, name, (size_t)stem * sizeof(WCHAR));
    memcpy(path + length + stem, L".log", 5 * sizeof(WCHAR));
}

void LogLine(const char *text, const char *answer)
{
    if (RunMode == RUN_ATTENDED)
        return;
    char line[LOG_LINE_SIZE];
    SYSTEMTIME now;
    GetLocalTime(&now);
    int length = wsprintfA(line, "%04u-%02u-%02u %02u:%02u:%02u ", now.wYear, now.wMonth, now.wDay, now.wHour,
                           now.wMinute, now.wSecond);
    /* One line for each text: its line ends become blanks. */
    for (const char *p = text; *p != '\0' && length < LOG_LINE_SIZE - 64; p++)
        line[length++] = *p == '\r' || *p == '\n' || *p == '\t' ? ' ' : *p;
    line[length] = '\0';
    if (answer != nullptr) {
        lstrcatA(line, " -> ");
        lstrcatA(line, answer);
    }
    lstrcatA(line, "\r\n");

    if (!LogFileKnown) {
        LogPath(LogFile);
        LogFileKnown = 1;
    }
    if (LogFile[0] == 0)
        return;
    HANDLE log = CreateFileW(LogFile, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                             nullptr);
    if (log == INVALID_HANDLE_VALUE)
        return;
    DWORD written;
    WriteFile(log, line, (DWORD)lstrlenA(line), &written, nullptr);
    CloseHandle(log);
}

static const char *AnswerName(int answer)
{
    switch (answer) {
    case IDOK: return "OK";
    case IDCANCEL: return "Cancel";
    case IDABORT: return "Abort";
    case IDRETRY: return "Retry";
    case IDIGNORE: return "Ignore";
    case IDYES: return "Yes";
    case IDNO: return "No";
    default: return "?";
    }
}

int Ask(HWND owner, const char *text, const char *caption, UINT type, int policy)
{
    if (RunMode == RUN_ATTENDED) {
        WCHAR wideText[3 * MESSAGE_BUFFER_SIZE], wideCaption[CUSTOM_CAPTION_SIZE];
        WideFromUtf8(text, wideText, sizeof wideText / sizeof *wideText);
        if (MultiByteToWideChar(CP_ACP, 0, caption, -1, wideCaption, CUSTOM_CAPTION_SIZE) <= 0)
            wideCaption[0] = 0;
        return MessageBoxW(owner, wideText, wideCaption, type);
    }
    if (policy == ANSWER_FAIL) {
        LogLine(text, "nobody to answer: the installation fails");
        ExitCode = EXIT_INSTALL_FAILURE;
        Unwind(UNWIND_FAILED);
    }
    LogLine(text, (type & MB_TYPEMASK) == MB_OK ? nullptr : AnswerName(policy));
    return policy;
}

int PromptAllowed(const char *missing)
{
    if (RunMode == RUN_ATTENDED)
        return 1;
    LogLine(missing, nullptr);
    ExitCode = EXIT_INSTALL_FAILURE;
    return 0;
}

int EndRun()
{
    char text[40];
    wsprintfA(text, "Finished: exit code %d", ExitCode);
    LogLine(text, nullptr);
    return ExitCode;
}
