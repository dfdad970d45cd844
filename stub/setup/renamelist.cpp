/*
 * renamelist.cpp: the edit of the rename list file ("\WinInit.Ini"),
 * which older systems read at start-up to delete files that were in use.
 *
 * The edit works on the file's bytes in memory (a mapped view of the file
 * lengthened by the entry and a section line); cleanup.cpp does the file
 * handling.  Kept free of platform calls so that it is tested on the host.
 */
#include <string.h>

#include "../core.h"

static const char SectionLine[] = "[Rename]\r\n";
enum { SECTION_LINE_LENGTH = 10 };

/* view holds the file's size bytes followed by at least length + 10 zero
 * bytes.  The entry (length bytes, no terminator) goes directly after the
 * first "[Rename]" section line, spelled exactly and ending in CR LF,
 * before the entries already there; without one, the section line and the
 * entry are added at the end.  The search reads the view as one text, so
 * it ends at the first zero byte.  Returns the file's new size. */
uint32_t InsertRenameEntry(char *view, uint32_t size, const char *entry, uint32_t length)
{
    const char *section = strstr(view, SectionLine);
    if (section == nullptr) {
        memcpy(view + size, SectionLine, SECTION_LINE_LENGTH);
        memcpy(view + size + SECTION_LINE_LENGTH, entry, length);
        return size + SECTION_LINE_LENGTH + length;
    }
    uint32_t at = (uint32_t)(section - view) + SECTION_LINE_LENGTH;
    memmove(view + at + length, view + at, size - at);
    memcpy(view + at, entry, length);
    return size + length;
}
