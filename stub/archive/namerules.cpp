/*
 * namerules.cpp: which member names the stub takes.  A name is refused
 * when it could lead anywhere but below the extraction folder, when it
 * names a device, or when Windows allows it for no file.  Kept apart from
 * the path building and free of process-wide state, so that the package
 * builder links the very same rules and refuses every name that the stub
 * would refuse.
 */
#include <string.h>

#include "../core.h"

int IsSeparator(char c)
{
    return c == '\\' || c == '/';
}

/* Names that Windows takes for devices in every folder, in any case, with
 * or without an extension and with blanks before it: a member of that
 * name would be written to the device.  COM and LPT take a digit 0 to 9
 * or a superscript one, two or three (bytes 0xB9, 0xB2 and 0xB3 of the
 * ANSI code page, which the OEM bytes of those digits become). */
static int IsDeviceName(const char *component, size_t length)
{
    static const char *const devices[] = {"CON", "PRN", "AUX", "NUL", "CLOCK$", "CONIN$", "CONOUT$"};
    size_t stem = 0;
    while (stem < length && component[stem] != '.')
        stem++;
    while (stem > 0 && component[stem - 1] == ' ')
        stem--;
    char upper[8];
    if (stem == 0 || stem >= sizeof upper)
        return 0;
    for (size_t k = 0; k < stem; k++)
        upper[k] = (char)(component[k] >= 'a' && component[k] <= 'z' ? component[k] - 32 : component[k]);
    upper[stem] = '\0';
    for (const char *device : devices)
        if (strcmp(upper, device) == 0)
            return 1;
    if (stem == 4 && (strncmp(upper, "COM", 3) == 0 || strncmp(upper, "LPT", 3) == 0)) {
        uint8_t digit = (uint8_t)upper[3];
        return (digit >= '0' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
    }
    return 0;
}

/* Characters that Windows allows in no file name: the control characters
 * and < > : " | ? *.  A "?" or "*" would also make an existence test
 * match other files, and ":" names a drive or a stream. */
int ForbiddenNameChar(char c)
{
    return (uint8_t)c < 0x20 || strchr("<>:\"|?*", c) != nullptr;
}

/* True when a member name (NUL-terminated, converted to the ANSI code
 * page) cannot be used: an empty name, a character that no file name may
 * hold, a UNC or device path (two leading separators), a component of
 * dots only that holds "..", which Windows also reads as the parent
 * folder when blanks or more dots follow, a file name of dots and blanks
 * alone, or a device name.  Whatever passes lies below the extraction
 * folder once joined to it.  A name that holds a NUL byte is refused by
 * the caller, which knows its stored length. */
int MemberNameUnsafe(const char *name)
{
    if (name[0] == '\0')
        return 1;
    if (IsSeparator(name[0]) && IsSeparator(name[1]))
        return 1;
    const char *p = name;
    while (*p != '\0') {
        const char *start = p;
        int dots = 0, other = 0;
        while (*p != '\0' && !IsSeparator(*p)) {
            if (ForbiddenNameChar(*p))
                return 1;
            if (*p == '.')
                dots++;
            else if (*p != ' ')
                other = 1;
            p++;
        }
        if (!other && dots >= 2)
            return 1;
        /* A file's own name made of dots and blanks alone would name the
         * folder it stands in. */
        if (!other && *p == '\0')
            return 1;
        if (IsDeviceName(start, (size_t)(p - start)))
            return 1;
        if (*p != '\0')
            p++;
    }
    return 0;
}
