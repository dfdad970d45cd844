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
 * or a superscript one, two or three (U+00B9, U+00B2 and U+00B3, which
 * are also what the OEM bytes of those digits become). */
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
    if (strncmp(upper, "COM", 3) == 0 || strncmp(upper, "LPT", 3) == 0) {
        const uint8_t *digit = (const uint8_t *)upper + 3;
        if (stem == 4)
            return digit[0] >= '0' && digit[0] <= '9';
        return stem == 5 && digit[0] == 0xC2 && (digit[1] == 0xB9 || digit[1] == 0xB2 || digit[1] == 0xB3);
    }
    return 0;
}

/* The length of the UTF-8 sequence that starts at text, or 0 when no
 * valid one does: a stray continuation byte, a sequence cut short, an
 * overlong form, a surrogate or a value beyond U+10FFFF. */
static size_t Utf8SequenceLength(const uint8_t *text)
{
    uint8_t lead = text[0];
    if (lead < 0x80)
        return 1;
    size_t length;
    uint32_t value, least;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, value = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, value = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, value = lead & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    for (size_t k = 1; k < length; k++) {
        if ((text[k] & 0xC0) != 0x80)
            return 0;
        value = value << 6 | (text[k] & 0x3F);
    }
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    return length;
}

int Utf8Valid(const char *text)
{
    for (const uint8_t *p = (const uint8_t *)text; *p != 0;) {
        size_t length = Utf8SequenceLength(p);
        if (length == 0)
            return 0;
        p += length;
    }
    return 1;
}

size_t Utf16Length(const char *text)
{
    size_t units = 0;
    for (const uint8_t *p = (const uint8_t *)text; *p != 0; p++)
        if ((*p & 0xC0) != 0x80)
            units += *p >= 0xF0 ? 2 : 1;
    return units;
}

/* Characters that Windows allows in no file name: the control characters
 * and < > : " | ? *.  A "?" or "*" would also make an existence test
 * match other files, and ":" names a drive or a stream. */
int ForbiddenNameChar(char c)
{
    return (uint8_t)c < 0x20 || strchr("<>:\"|?*", c) != nullptr;
}

/* True when a member name (NUL-terminated, in UTF-8) cannot be used: an
 * empty name, text that is not valid UTF-8, a character that no file name may
 * hold, a UNC or device path (two leading separators), a component of
 * dots only that holds "..", which Windows also reads as the parent
 * folder when blanks or more dots follow, a file name of dots and blanks
 * alone, or a device name.  Whatever passes lies below the extraction
 * folder once joined to it.  A name that holds a NUL byte is refused by
 * the caller, which knows its stored length.  A name's characters beyond
 * ASCII pass as they are: Windows takes any of them in a file name. */
int MemberNameUnsafe(const char *name)
{
    if (name[0] == '\0' || !Utf8Valid(name))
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
