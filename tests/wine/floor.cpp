/*
 * tvsefloor: the plainest Win32 program that does the file work of an
 * installation, for the benchmark to set next to the stub.  It shows a
 * window (so that the display's start-up is paid as the stub pays it),
 * writes the files of a list into a new folder under %TEMP%, with zeros,
 * in writes of a given size, sets each file's time, and removes the whole
 * folder again.  Nothing is read or decoded: what it takes under Wine is
 * a floor that no installer writing the same files can go below.
 *
 *   tvsefloor LIST WRITE_SIZE
 *
 * LIST holds one line per file: "SIZE PATH", PATH relative with "\".
 * Exit code 0 when everything was written and removed, 1 otherwise, 2 for
 * a wrong command line.
 */
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool Failed = false;

void MakeParents(const std::string &path)
{
    for (size_t at = path.find('\\', 3); at != std::string::npos; at = path.find('\\', at + 1))
        CreateDirectoryA(path.substr(0, at).c_str(), nullptr);
}

void WriteOne(const std::string &path, unsigned long long size, const std::vector<char> &zeros)
{
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        MakeParents(path);
        file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    if (file == INVALID_HANDLE_VALUE) {
        Failed = true;
        return;
    }
    while (size > 0) {
        DWORD piece = size < zeros.size() ? (DWORD)size : (DWORD)zeros.size(), written = 0;
        if (!WriteFile(file, zeros.data(), piece, &written, nullptr) || written != piece)
            Failed = true;
        size -= piece;
    }
    FILETIME time;
    GetSystemTimeAsFileTime(&time);
    SetFileTime(file, &time, &time, &time);
    CloseHandle(file);
}

void RemoveAll(const std::string &folder)
{
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if (std::strcmp(found.cFileName, ".") == 0 || std::strcmp(found.cFileName, "..") == 0)
                continue;
            const std::string path = folder + "\\" + found.cFileName;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveAll(path);
            else if (!DeleteFileA(path.c_str()))
                Failed = true;
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }
    if (!RemoveDirectoryA(folder.c_str()))
        Failed = true;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    HWND window = CreateWindowExA(0, "STATIC", "floor", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300, 100, nullptr,
                                  nullptr, GetModuleHandleA(nullptr), nullptr);
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageA(&message);

    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    const std::string folder = std::string(temp) + "tvsefloor";
    CreateDirectoryA(folder.c_str(), nullptr);
    const int writeSize = std::atoi(argv[2]);
    if (writeSize < 1)
        return 2;
    std::vector<char> zeros((size_t)writeSize, 0);

    FILE *list = std::fopen(argv[1], "r");
    if (list == nullptr)
        return 2;
    unsigned long long size;
    char path[MAX_PATH];
    while (std::fscanf(list, "%llu %259[^\n]", &size, path) == 2)
        WriteOne(folder + "\\" + path, size, zeros);
    std::fclose(list);

    RemoveAll(folder);
    DestroyWindow(window);
    return Failed ? 1 : 0;
}
