/*
 * unicode.cpp: the stub's texts between their encodings.
 *
 * Names and paths (member names, the extraction folder, the package's own
 * path) and every text built from them, the boxes' texts among them, are
 * kept in UTF-8, so that a name in any script reaches the file system and
 * the boxes that name it unchanged.  The catalog's and the
 * configuration's texts are in the ANSI code page, as packages carry
 * them; the platform's calls take UTF-16.  A text is converted where it
 * crosses from one of these to another.
 */
#include "../stub.h"

enum { ANSI_TEXT_UNITS = 1024 };

int WideFromUtf8(const char *text, WCHAR *out, int size)
{
    int length = MultiByteToWideChar(CP_UTF8, 0, text, -1, out, size);
    if (length <= 0)
        out[0] = 0;
    return length;
}

int Utf8FromWide(const WCHAR *text, char *out, int size)
{
    int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, out, size, nullptr, nullptr);
    if (length <= 0)
        out[0] = '\0';
    return length;
}

/* One path for one platform call.  A UTF-8 text of NAME_SIZE bytes takes
 * at most NAME_SIZE UTF-16 units, so every path of the stub fits. */
static WCHAR PathUnits[NAME_SIZE];

const WCHAR *WidePath(const char *path)
{
    WideFromUtf8(path, PathUnits, NAME_SIZE);
    return PathUnits;
}

/* An ANSI text (the configuration's or the system's) as UTF-8, for a box
 * or a text formatted with names; cut to what the buffer holds. */
static char AnsiAsUtf8[3 * ANSI_TEXT_UNITS];

char *Utf8FromAnsi(const char *text)
{
    WCHAR units[ANSI_TEXT_UNITS];
    int length = MultiByteToWideChar(CP_ACP, 0, text, -1, units, ANSI_TEXT_UNITS);
    if (length <= 0) {
        /* Too long for the buffer: the part that fits. */
        length = MultiByteToWideChar(CP_ACP, 0, text, ANSI_TEXT_UNITS - 1, units, ANSI_TEXT_UNITS - 1);
        units[length > 0 ? length : 0] = 0;
    }
    Utf8FromWide(units, AnsiAsUtf8, sizeof AnsiAsUtf8);
    return AnsiAsUtf8;
}

/* Shorten text to less than size bytes, at the start of a character. */
void CutUtf8(char *text, size_t size)
{
    size_t length = 0;
    while (length < size && text[length] != '\0')
        length++;
    if (length < size)
        return;
    length = size - 1;
    while (length > 0 && ((uint8_t)text[length] & 0xC0) == 0x80)
        length--;
    text[length] = '\0';
}
