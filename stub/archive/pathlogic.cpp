/*
 * pathlogic.cpp: taking paths apart.  Both "\" and "/" separate.
 */
#include <string.h>

#include "../core.h"

/* The text behind the last separator; the whole path when there is none.
 * A separator in the first position does not count. */
const char *LastComponent(const char *path)
{
    size_t length = strlen(path);
    for (size_t k = length; k > 1; k--)
        if (IsSeparator(path[k - 1]))
            return path + k;
    return path;
}

/* work (NAME_SIZE bytes) := the extraction folder, "\\" unless it ends in a
 * separator already, and name without one leading separator (so "/a/b"
 * lies under the folder as "a/b").  False, with work undefined, when the
 * result would be longer than the platform's file calls take
 * (TARGET_PATH_LIMIT UTF-16 units). */
int JoinExtractFolder(char *work, const char *name)
{
    if (IsSeparator(name[0]))
        name++;
    size_t folder = strlen(ExtractFolder), length = strlen(name);
    int addSeparator = folder == 0 || !IsSeparator(ExtractFolder[folder - 1]);
    if (folder + addSeparator + length >= NAME_SIZE ||
        Utf16Length(ExtractFolder) + addSeparator + Utf16Length(name) > TARGET_PATH_LIMIT)
        return 0;
    memcpy(work, ExtractFolder, folder);
    if (addSeparator)
        work[folder++] = '\\';
    memcpy(work + folder, name, length + 1);
    return 1;
}

/* The full target path of a file member: the extraction folder, one "\",
 * and the name without one leading separator, with every "/" turned into
 * "\".  False, with MemberName unchanged, when the result would not fit
 * a path text. */
int BuildTargetPath()
{
    char work[NAME_SIZE];
    if (!JoinExtractFolder(work, MemberName))
        return 0;
    for (char *c = work; *c != '\0'; c++)
        if (*c == '/')
            *c = '\\';
    memcpy(MemberName, work, strlen(work) + 1);
    return 1;
}
