// Starting the setup command over platform doubles: a program extracted
// into the current folder is started by its full path there (never one of
// the same name beside the package); a program that needs elevation
// (the process start fails with ERROR_ELEVATION_REQUIRED) is started through
// the shell with the same program, parameters and folder, and its process
// is the one the dialog waits for; any other failure, and a declined
// consent, end in the box that names the command.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "stub.h"
#include "../loadedcatalog.h"
#include "../../common/utf8text.h"

#include <shellapi.h>

namespace {

struct ShellCall {
    std::string verb, file, parameters, folder;
    unsigned long mask;
    HWND owner;
    int show;
};

DWORD CreateError;        // 0: CreateProcessW succeeds
BOOL ShellSucceeds;       // what the ShellExecuteExW double returns
std::vector<std::string> Created;    // "APPLICATION|COMMAND LINE" given to CreateProcessW, in UTF-8
// The current folder, the extraction folder, and the files in it.
std::wstring Folder;
const std::vector<std::wstring> ExtractedNames = {L"setup.exe", L"my setup.exe", L"readme"};
std::vector<ShellCall> ShellCalls;
std::vector<std::string> Boxes;
DWORD LastError;

HANDLE const ProcessHandle = reinterpret_cast<HANDLE>(0x1234);
HANDLE const ShellProcessHandle = reinterpret_cast<HANDLE>(0x5678);
HWND const Dialog = reinterpret_cast<HWND>(0x99);
HMODULE const Shell = reinterpret_cast<HMODULE>(0x77);

// The host's wchar_t holds a whole character.
std::string Text(const wchar_t *s)
{
    return s != nullptr ? utf8text::Of(s) : "(none)";
}

INT_PTR ShellExecuteExDouble(SHELLEXECUTEINFOW *request)
{
    ShellCalls.push_back({Text(request->lpVerb), Text(request->lpFile), Text(request->lpParameters),
                          Text(request->lpDirectory), request->fMask, request->hwnd, request->nShow});
    EXPECT_EQ(request->cbSize, sizeof *request);
    request->hProcess = ShellSucceeds ? ShellProcessHandle : nullptr;
    request->hInstApp = reinterpret_cast<HINSTANCE>(ShellSucceeds ? 42 : 5);
    LastError = ShellSucceeds ? 0 : ERROR_CANCELLED;
    return ShellSucceeds;
}

const auto *const catalogEnvironment = ::testing::AddGlobalTestEnvironment(new LoadedCatalog);

class StartCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        CreateError = 0;
        ShellSucceeds = TRUE;
        Created.clear();
        ShellCalls.clear();
        Boxes.clear();
        ExitCode = EXIT_USER_CANCELLED;
        Folder = L"C:\\TEMP\\TVSE1.tmp";
        CommandArguments = "";
        MainWindow = Dialog;
        ShellModule = Shell;
        StubHeader.SfxFlags = 0;
    }
    static int Run(const char *command, HANDLE *process)
    {
        char line[COMMAND_TEXT_SIZE];
        std::snprintf(line, sizeof line, "%s", command);
        return RunCommand(line, process);
    }
};

TEST_F(StartCommand, AnExtractedProgramStartsFromTheExtractionFolder)
{
    const struct {
        const char *command, *application;
    } cases[] = {
        {"setup.exe /q", "C:\\TEMP\\TVSE1.tmp\\setup.exe"},
        {"setup /q", "C:\\TEMP\\TVSE1.tmp\\setup.exe"},  // ".exe" added, as CreateProcessA adds it
        {"\"my setup.exe\" /s", "C:\\TEMP\\TVSE1.tmp\\my setup.exe"},
        {"msiexec /i app.msi", "(none)"},  // not extracted: the platform's search
        {"readme", "(none)"},              // "readme.exe" is not there
        {"docs\\setup.exe", "(none)"},     // a path is the platform's to resolve
        {"C:setup.exe", "(none)"},
    };
    for (const auto &c : cases) {
        Created.clear();
        HANDLE process = nullptr;
        EXPECT_EQ(Run(c.command, &process), 33) << c.command;
        EXPECT_EQ(process, ProcessHandle);
        EXPECT_EQ(Created, std::vector<std::string>{std::string(c.application) + "|" + c.command});
        EXPECT_TRUE(ShellCalls.empty());
        EXPECT_TRUE(Boxes.empty());
    }
}

// An extraction folder whose path the ANSI code page cannot hold (a user
// named in Japanese): the program is still found there, by its path in
// UTF-16, and not searched for beside the package.
TEST_F(StartCommand, TheProgramIsFoundInAFolderOfAnyScript)
{
    Folder = L"C:\\Users\\\u7530\u4E2D\\AppData\\Local\\Temp\\TVSE1.tmp";
    HANDLE process = nullptr;
    EXPECT_EQ(Run("setup /q", &process), 33);
    EXPECT_EQ(Created,
              std::vector<std::string>{"C:\\Users\\\xE7\x94\xB0\xE4\xB8\xAD\\AppData\\Local\\Temp\\TVSE1.tmp\\setup.exe|setup /q"});
    CreateError = ERROR_ELEVATION_REQUIRED;
    ShellCalls.clear();
    EXPECT_EQ(Run("setup /q", &process), 33);
    ASSERT_EQ(ShellCalls.size(), 1u);
    EXPECT_EQ(ShellCalls[0].folder, "C:\\Users\\\xE7\x94\xB0\xE4\xB8\xAD\\AppData\\Local\\Temp\\TVSE1.tmp");
}

// What followed the switch on the package's own command line follows the
// command, after a blank; a command of the full 259 characters keeps all
// of them.
TEST_F(StartCommand, ArgumentsFromThePackagesCommandLineFollowTheCommand)
{
    const std::string longCommand = "setup.exe " + std::string(249, 'x');
    const struct {
        std::string command, arguments, line;
    } cases[] = {
        {"setup.exe /s", "INSTALLDIR=\"C:\\Program Files\\Example\" /qn",
         "setup.exe /s INSTALLDIR=\"C:\\Program Files\\Example\" /qn"},
        {"setup.exe", "", "setup.exe"},
        {longCommand, "/qn", longCommand + " /qn"},
    };
    for (const auto &c : cases) {
        Created.clear();
        CommandArguments = c.arguments.c_str();
        HANDLE process = nullptr;
        EXPECT_EQ(Run(c.command.c_str(), &process), 33) << c.command;
        EXPECT_EQ(Created, std::vector<std::string>{"C:\\TEMP\\TVSE1.tmp\\setup.exe|" + c.line});
    }
    CommandArguments = "";
}

TEST_F(StartCommand, AProgramThatNeedsElevationStartsThroughTheShell)
{
    const struct {
        const char *command, *file, *parameters;
    } cases[] = {
        {"setup.exe", "C:\\TEMP\\TVSE1.tmp\\setup.exe", "(none)"},
        {"setup.exe /q /norestart", "C:\\TEMP\\TVSE1.tmp\\setup.exe", "/q /norestart"},
        {"\"my setup.exe\" /s", "C:\\TEMP\\TVSE1.tmp\\my setup.exe", "/s"},
        {"msiexec /i app.msi", "msiexec", "/i app.msi"},
    };
    for (const auto &c : cases) {
        ShellCalls.clear();
        Created.clear();
        CreateError = ERROR_ELEVATION_REQUIRED;
        HANDLE process = nullptr;
        EXPECT_EQ(Run(c.command, &process), 33) << c.command;
        EXPECT_EQ(process, ShellProcessHandle) << c.command;
        ASSERT_EQ(Created.size(), 1u);
        EXPECT_EQ(Created[0].substr(Created[0].find('|') + 1), c.command);
        ASSERT_EQ(ShellCalls.size(), 1u) << c.command;
        const ShellCall &call = ShellCalls[0];
        EXPECT_EQ(call.verb, "(none)");  // the default verb, which asks for consent
        EXPECT_EQ(call.file, c.file);
        EXPECT_EQ(call.parameters, c.parameters);
        EXPECT_EQ(call.folder, "C:\\TEMP\\TVSE1.tmp");
        EXPECT_EQ(call.owner, Dialog);
        EXPECT_EQ(call.show, SW_SHOWNORMAL);
        // the process handle is kept for the wait; no error box of the shell's own
        EXPECT_TRUE(call.mask & SEE_MASK_NOCLOSEPROCESS);
        EXPECT_TRUE(call.mask & SEE_MASK_FLAG_NO_UI);
        EXPECT_TRUE(Boxes.empty()) << c.command;
    }
}

TEST_F(StartCommand, DeclinedConsentAndOtherFailuresShowTheBox)
{
    const struct {
        DWORD createError;
        BOOL shellSucceeds;
        size_t shellCalls;
        const char *box;  // with the system's reason, never "Error 0"
    } cases[] = {
        {ERROR_ELEVATION_REQUIRED, FALSE, 1, "Error 1223 running command setup.exe /q"},  // the user said no
        {ERROR_FILE_NOT_FOUND, TRUE, 0, "Error 2 running command setup.exe /q"},  // no second try when missing
    };
    for (const auto &c : cases) {
        ShellCalls.clear();
        Boxes.clear();
        CreateError = c.createError;
        ShellSucceeds = c.shellSucceeds;
        HANDLE process = reinterpret_cast<HANDLE>(1);
        EXPECT_EQ(Run("setup.exe /q", &process), 0);
        EXPECT_EQ(process, nullptr);
        EXPECT_EQ(ShellCalls.size(), c.shellCalls);
        EXPECT_EQ(Boxes, std::vector<std::string>{c.box});
        EXPECT_EQ(ExitCode, EXIT_INSTALL_FAILURE);
    }
}

}  // namespace

// ---- The platform and the rest of the stub, as far as these files use them ----

HMODULE ShellModule;
FARPROC ShellExecuteExProc;
HWND MainWindow;
StubHeaderBlock StubHeader;
const char ProductCaption[24] = "Tarvex Self-Extractor";
int CancelRequested;

const char *FormatText(const char *format, ...)
{
    static char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

void PumpMessages() {}

BOOL CreateProcessW(LPCWSTR application, LPWSTR commandLine, void *, void *, BOOL, DWORD, LPVOID, LPCWSTR,
                    STARTUPINFOW *startup, PROCESS_INFORMATION *process)
{
    Created.push_back(Text(application) + "|" + Text(commandLine));
    EXPECT_EQ(startup->cb, sizeof *startup);
    if (CreateError != 0) {
        LastError = CreateError;
        return FALSE;
    }
    LastError = 0;
    process->hProcess = ProcessHandle;
    process->hThread = reinterpret_cast<HANDLE>(0x4321);
    return TRUE;
}

DWORD GetLastError() { return LastError; }
void SetLastError(DWORD error) { LastError = error; }
BOOL CloseHandle(HANDLE) { return TRUE; }

DWORD GetCurrentDirectoryW(DWORD size, LPWSTR buffer)
{
    if (size < Folder.size() + 1)
        return (DWORD)Folder.size() + 1;
    std::copy(Folder.c_str(), Folder.c_str() + Folder.size() + 1, buffer);
    return (DWORD)Folder.size();
}

DWORD GetFileAttributesW(LPCWSTR path)
{
    for (const auto &name : ExtractedNames)
        if (Folder + L"\\" + name == path)
            return FILE_ATTRIBUTE_NORMAL;
    return INVALID_FILE_ATTRIBUTES;
}

// The package's texts are ASCII here: each byte its character.
int MultiByteToWideChar(UINT, DWORD, LPCSTR in, int inSize, LPWSTR out, int outSize)
{
    int n = inSize < 0 ? (int)std::strlen(in) + 1 : inSize;
    if (outSize == 0)
        return n;
    if (n > outSize)
        return 0;
    for (int i = 0; i < n; i++)
        out[i] = (WCHAR)(unsigned char)in[i];
    return n;
}

char *Utf8FromAnsi(const char *text)
{
    static std::string copy;
    copy = text;
    return &copy[0];
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name)
{
    if (module == Shell && std::strcmp(name, "ShellExecuteExW") == 0)
        return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&ShellExecuteExDouble));
    return nullptr;
}

void ReportFailure(HWND owner, const char *text, UINT, int exitCode)
{
    EXPECT_EQ(owner, Dialog);
    Boxes.push_back(text);
    ExitCode = exitCode;
}
void *LocalAlloc(UINT, size_t size) { return std::calloc(1, size); }
void *LocalFree(void *block)
{
    std::free(block);
    return nullptr;
}

// WaitForProgram and ProgramFileFree share run.cpp; nothing here calls them.
DWORD SearchPathW(LPCWSTR, LPCWSTR, LPCWSTR, DWORD, LPWSTR, LPWSTR *) { return 0; }
HANDLE CreateFileW(LPCWSTR, DWORD, DWORD, void *, DWORD, DWORD, HANDLE) { return INVALID_HANDLE_VALUE; }
UINT_PTR SetTimer(HWND, UINT_PTR, UINT, void *) { return 0; }
BOOL KillTimer(HWND, UINT_PTR) { return TRUE; }
BOOL GetMessageA(MSG *, HWND, UINT, UINT) { return FALSE; }
BOOL TranslateMessage(const MSG *) { return FALSE; }
LRESULT DispatchMessageA(const MSG *) { return 0; }
void PostQuitMessage(int) {}
LPSTR lstrcpynA(LPSTR out, LPCSTR in, int size)
{
    std::snprintf(out, (size_t)size, "%s", in);
    return out;
}
LPSTR lstrcatA(LPSTR out, LPCSTR in) { return std::strcat(out, in); }
int lstrlenA(LPCSTR text) { return (int)std::strlen(text); }
