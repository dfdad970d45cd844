/*
 * source.cpp: reading the package, or the volume file of a spanned set
 * that is in use, through one open file with 64-bit positions, so that
 * every offset of a package is reachable whatever its size.
 *
 * The file is shared for reading only: nothing may change the package
 * while it is read.
 */
#include "../stub.h"

HANDLE ArchiveFile;

int SourceOpen(const WCHAR *path)
{
    SourceClose();
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    ArchiveFile = file;
    return 1;
}

void SourceClose()
{
    if (ArchiveFile != nullptr)
        CloseHandle(ArchiveFile);
    ArchiveFile = nullptr;
}

uint32_t SourceRead(void *buffer, uint32_t count)
{
    /* Nothing to read (a header without an extra field) costs no call. */
    if (count == 0)
        return 0;
    DWORD got = 0;
    if (!ReadFile(ArchiveFile, buffer, count, &got, nullptr))
        return 0;
    return got;
}

int SourceSeek(uint64_t position)
{
    LARGE_INTEGER to;
    to.QuadPart = (LONGLONG)position;
    return position <= (uint64_t)INT64_MAX && SetFilePointerEx(ArchiveFile, to, nullptr, FILE_BEGIN);
}

uint64_t SourcePosition()
{
    LARGE_INTEGER zero, at;
    zero.QuadPart = 0;
    if (!SetFilePointerEx(ArchiveFile, zero, &at, FILE_CURRENT))
        return 0;
    return (uint64_t)at.QuadPart;
}

int SourceSkip(uint64_t count)
{
    if (count == 0)
        return 1;
    LARGE_INTEGER size;
    if (!GetFileSizeEx(ArchiveFile, &size))
        return 0;
    uint64_t at = SourcePosition();
    if (at > (uint64_t)size.QuadPart || count > (uint64_t)size.QuadPart - at)
        return 0;
    return SourceSeek(at + count);
}
