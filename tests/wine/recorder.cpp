/*
 * tvserecord: a setup program for the scenario tests.  Packaged as a
 * member of a test package and run by the stub as its setup command, it
 * writes what it found to the file named by the environment variable
 * TVSE_RECORD (appending, so that several programs can record into one
 * file) and then does what its command line asks:
 *
 *   (nothing)              record and exit
 *   /sleep MS              record, wait MS milliseconds, exit
 *   /hold FILE MS          record, start a copy of itself that keeps FILE
 *                          (or every file in the folder FILE) open without
 *                          sharing for MS milliseconds, exit at once (the
 *                          copy outlives the setup program)
 *   /spawn PROGRAM MS      record, start PROGRAM.exe from the current
 *                          folder with "/sleep MS", exit at once
 *   /exit CODE ...         record and end with exit code CODE (whatever
 *                          follows is only recorded)
 *
 * The record: "program=NAME", "cwd=FOLDER", "cmdline=LINE", then one line
 * "file=PATH SIZE" or "folder=PATH\" for everything under the current
 * folder (paths relative to it, sorted), and "end=NAME" when the program
 * ends (after its wait); all of it in UTF-8.
 */
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

/* Text of the UTF-16 calls as UTF-8, so that paths of any script are
 * recorded as they are. */
std::string Utf8(const wchar_t *text)
{
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1)
        return "";
    std::string out((size_t)n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], n, nullptr, nullptr);
    out.resize((size_t)n - 1);
    return out;
}

std::wstring Wide(const std::string &text)
{
    int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    if (n <= 1)
        return L"";
    std::wstring out((size_t)n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &out[0], n);
    out.resize((size_t)n - 1);
    return out;
}

std::wstring SelfPath()
{
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return path;
}

std::string ProgramName()
{
    std::wstring path = SelfPath();
    size_t slash = path.rfind(L'\\');
    return Utf8((slash != std::wstring::npos ? path.substr(slash + 1) : path).c_str());
}

void Record(const std::string &text)
{
    wchar_t target[MAX_PATH];
    DWORD n = GetEnvironmentVariableW(L"TVSE_RECORD", target, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return;
    /* Several programs may append at once: retry while another holds it. */
    for (int attempt = 0; attempt < 200; attempt++) {
        HANDLE file = CreateFileW(target, FILE_APPEND_DATA, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            DWORD written;
            WriteFile(file, text.data(), (DWORD)text.size(), &written, nullptr);
            CloseHandle(file);
            return;
        }
        Sleep(10);
    }
}

void ListTree(const std::wstring &folder, const std::string &prefix, std::vector<std::string> &lines)
{
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        std::string name = Utf8(found.cFileName);
        if (name == "." || name == "..")
            continue;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            lines.push_back("folder=" + prefix + name + "\\");
            ListTree(folder + L"\\" + found.cFileName, prefix + name + "\\", lines);
        } else {
            lines.push_back("file=" + prefix + name + " " + std::to_string((unsigned long long)found.nFileSizeHigh << 32 | found.nFileSizeLow));
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

bool Start(const std::string &commandLine)
{
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    std::wstring line = Wide(commandLine);
    if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return false;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    /* The arguments in UTF-8, so that a file of any name can be held. */
    int argc = 0;
    LPWSTR *units = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::vector<std::string> argv;
    for (int k = 0; k < argc; k++)
        argv.push_back(Utf8(units[k]));
    LocalFree(units);
    const std::string name = ProgramName();
    wchar_t cwdUnits[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, cwdUnits);
    const std::string cwd = Utf8(cwdUnits);

    if (argc == 4 && argv[1] == "/child-hold") {
        /* A folder stands for every file in it (whatever their names). */
        std::vector<std::wstring> files;
        const std::wstring target = Wide(argv[2]);
        DWORD attributes = GetFileAttributesW(target.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            WIN32_FIND_DATAW found;
            HANDLE search = FindFirstFileW((target + L"\\*").c_str(), &found);
            if (search != INVALID_HANDLE_VALUE) {
                do {
                    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                        files.push_back(target + L"\\" + found.cFileName);
                } while (FindNextFileW(search, &found));
                FindClose(search);
            }
        } else {
            files.push_back(target);
        }
        std::vector<HANDLE> held;
        for (const auto &file : files) {
            HANDLE h = CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                   nullptr);
            Record("held=" + Utf8(file.c_str()) + (h != INVALID_HANDLE_VALUE ? " yes" : " no") + "\r\n");
            if (h != INVALID_HANDLE_VALUE)
                held.push_back(h);
        }
        Sleep((DWORD)std::atoi(argv[3].c_str()));
        for (HANDLE h : held)
            CloseHandle(h);
        Record("released=" + argv[2] + "\r\n");
        return 0;
    }

    std::string text = "program=" + name + "\r\ncwd=" + cwd + "\r\ncmdline=" + Utf8(GetCommandLineW()) + "\r\n";
    std::vector<std::string> lines;
    ListTree(cwdUnits, "", lines);
    std::sort(lines.begin(), lines.end());
    for (const auto &line : lines)
        text += line + "\r\n";
    Record(text);

    if (argc == 3 && argv[1] == "/sleep") {
        Sleep((DWORD)std::atoi(argv[2].c_str()));
    } else if (argc == 4 && argv[1] == "/hold") {
        Start("\"" + Utf8(SelfPath().c_str()) + "\" /child-hold \"" + argv[2] + "\" " + argv[3]);
        Sleep(300); /* the copy has the file open before the setup program ends */
    } else if (argc == 4 && argv[1] == "/spawn") {
        Start(argv[2] + ".exe /sleep " + argv[3]);
    }
    Record("end=" + name + "\r\n");
    if (argc >= 3 && argv[1] == "/exit")
        return std::atoi(argv[2].c_str());
    return 0;
}
