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
 *                          open without sharing for MS milliseconds, exit
 *                          at once (the copy outlives the setup program)
 *   /spawn PROGRAM MS      record, start PROGRAM.exe from the current
 *                          folder with "/sleep MS", exit at once
 *   /exit CODE ...         record and end with exit code CODE (whatever
 *                          follows is only recorded)
 *
 * The record: "program=NAME", "cwd=FOLDER", "cmdline=LINE", then one line
 * "file=PATH SIZE" or "folder=PATH\" for everything under the current
 * folder (paths relative to it, sorted), and "end=NAME" when the program
 * ends (after its wait).
 */
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string ProgramName()
{
    char path[MAX_PATH];
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    const char *name = std::strrchr(path, '\\');
    return name != nullptr ? name + 1 : path;
}

void Record(const std::string &text)
{
    char target[MAX_PATH];
    DWORD n = GetEnvironmentVariableA("TVSE_RECORD", target, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return;
    /* Several programs may append at once: retry while another holds it. */
    for (int attempt = 0; attempt < 200; attempt++) {
        HANDLE file = CreateFileA(target, FILE_APPEND_DATA, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            DWORD written;
            WriteFile(file, text.data(), (DWORD)text.size(), &written, nullptr);
            CloseHandle(file);
            return;
        }
        Sleep(10);
    }
}

void ListTree(const std::string &folder, const std::string &prefix, std::vector<std::string> &lines)
{
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        std::string name = found.cFileName;
        if (name == "." || name == "..")
            continue;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            lines.push_back("folder=" + prefix + name + "\\");
            ListTree(folder + "\\" + name, prefix + name + "\\", lines);
        } else {
            lines.push_back("file=" + prefix + name + " " + std::to_string(found.nFileSizeLow));
        }
    } while (FindNextFileA(search, &found));
    FindClose(search);
}

bool Start(const std::string &commandLine)
{
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    std::vector<char> line(commandLine.begin(), commandLine.end());
    line.push_back('\0');
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return false;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    const int argc = __argc;
    char **const argv = __argv;
    const std::string name = ProgramName();
    char cwd[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, cwd);

    if (argc == 4 && std::strcmp(argv[1], "/child-hold") == 0) {
        HANDLE held = CreateFileA(argv[2], GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        Record("held=" + std::string(argv[2]) + (held != INVALID_HANDLE_VALUE ? " yes" : " no") + "\r\n");
        Sleep((DWORD)std::atoi(argv[3]));
        if (held != INVALID_HANDLE_VALUE)
            CloseHandle(held);
        Record("released=" + std::string(argv[2]) + "\r\n");
        return 0;
    }

    std::string text = "program=" + name + "\r\ncwd=" + cwd + "\r\ncmdline=" + GetCommandLineA() + "\r\n";
    std::vector<std::string> lines;
    ListTree(cwd, "", lines);
    std::sort(lines.begin(), lines.end());
    for (const auto &line : lines)
        text += line + "\r\n";
    Record(text);

    if (argc == 3 && std::strcmp(argv[1], "/sleep") == 0) {
        Sleep((DWORD)std::atoi(argv[2]));
    } else if (argc == 4 && std::strcmp(argv[1], "/hold") == 0) {
        char self[MAX_PATH];
        GetModuleFileNameA(nullptr, self, MAX_PATH);
        Start(std::string("\"") + self + "\" /child-hold \"" + argv[2] + "\" " + argv[3]);
        Sleep(300); /* the copy has the file open before the setup program ends */
    } else if (argc == 4 && std::strcmp(argv[1], "/spawn") == 0) {
        Start(std::string(argv[2]) + ".exe /sleep " + argv[3]);
    }
    Record("end=" + name + "\r\n");
    if (argc >= 3 && std::strcmp(argv[1], "/exit") == 0)
        return std::atoi(argv[2]);
    return 0;
}
