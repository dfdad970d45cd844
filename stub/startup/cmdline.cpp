/*
 * cmdline.cpp: the command-line tail and the switches it carries.
 *
 * The tail is what follows the program's own name.  Two things are looked
 * for in it: "-info" anywhere (the package's "-info" text is shown and the
 * program ends), and the first switch after "-" or "/", which may select
 * AUTO, NOAUTO, WAIT, SILENT or PASSIVE; whatever follows the switch word
 * is passed on to the setup command.
 */
#include <string.h>

#include "../core.h"
#include "catalog_ids.h"

/* Cut the program name off a command line.  A quoted name ends at the
 * closing quote, an unquoted one at the first blank; the delimiter itself
 * is stepped over, so after a quoted name the tail usually starts with a
 * blank.  A command line without a further delimiter gives an empty tail. */
char *CommandTail(char *p)
{
    if (*p == '\0')
        return p;
    char delimiter = *p == '"' ? '"' : ' ';
    p++;
    while (*p != '\0' && *p != delimiter)
        p++;
    if (*p != '\0')
        p++;
    return p;
}

/* True when "-info" stands anywhere in the tail, also inside a word.  The
 * comparison is exact and stops at the first differing character, so it
 * never reads past the end of the tail. */
int InfoSwitchPresent(const char *tail)
{
    for (const char *p = tail; *p != '\0'; p++)
        if (strncmp(p, "-info", 5) == 0)
            return 1;
    return 0;
}

/* The first switch word of the tail: the characters behind its first "-"
 * or "/".  nullptr when the tail has no switch, or fewer characters behind
 * it than the shortest keyword has. */
static char *SwitchWord(char *tail)
{
    char *word = strpbrk(tail, "-/");
    if (word == nullptr)
        return nullptr;
    word++;
    return strlen(word) < 4 ? nullptr : word;
}

/* True when the switch word begins with the keyword of catalog entry
 * `entry`, its letters up to the first blank taken as capitals: the
 * comparison that ParseSwitches makes after turning them to capitals in
 * place, here without changing the tail. */
static int Selects(const char *word, int entry)
{
    const char *keyword = CatalogEntry(entry);
    int inWord = 1;
    for (size_t i = 0; keyword[i] != '\0'; i++) {
        char c = word[i];
        if (c == '\0')
            return 0;
        if (c == ' ')
            inWord = 0;
        if (inWord)
            c = (char)(c & ~0x20);
        if (c != keyword[i])
            return 0;
    }
    return 1;
}

/* The run mode that the first switch selects: SILENT or PASSIVE, else
 * attended.  The same comparison as ParseSwitches, made before any box
 * could be shown; the tail is left as it is, so that "-info" is still
 * found in it. */
int UnattendedSwitch(char *tail)
{
    char *word = SwitchWord(tail);
    if (word == nullptr || Selects(word, MSG_KEYWORD_WAIT) || Selects(word, MSG_KEYWORD_NOAUTO) || Selects(word, MSG_KEYWORD_AUTO))
        return RUN_ATTENDED;
    if (Selects(word, MSG_KEYWORD_SILENT))
        return RUN_SILENT;
    if (Selects(word, MSG_KEYWORD_PASSIVE))
        return RUN_PASSIVE;
    return RUN_ATTENDED;
}

/* Set AutoMode, WaitMode and RunMode from the first switch of the tail.
 * Only the first "-" or "/" counts; the word behind it is turned to
 * capitals in place and need only begin with a keyword.  SILENT and
 * PASSIVE start the installation at once, as AUTO does, and nobody waits
 * to say when the setup program is done. */
void ParseSwitches(char *tail)
{
    const int mode = UnattendedSwitch(tail);
    char *word = SwitchWord(tail);
    if (word == nullptr)
        return;
    for (char *p = word; *p != '\0' && *p != ' '; p++)
        *p = (char)(*p & ~0x20);
    if (Selects(word, MSG_KEYWORD_WAIT)) {
        WaitMode = 1;
    } else if (Selects(word, MSG_KEYWORD_NOAUTO)) {
        AutoMode = 0;
    } else if (Selects(word, MSG_KEYWORD_AUTO)) {
        AutoMode = 1;
    } else if (mode != RUN_ATTENDED) {
        RunMode = mode;
        AutoMode = 1;
        WaitMode = 0;
    }
}

/* What the tail holds behind its first switch word, from the next
 * character that is not a blank: the arguments that the setup command
 * receives.  Empty when the tail has no switch. */
const char *SwitchArguments(const char *tail)
{
    const char *p = strpbrk(tail, "-/");
    if (p == nullptr)
        return "";
    while (*p != '\0' && *p != ' ')
        p++;
    while (*p == ' ')
        p++;
    return p;
}

/* Split a command line into its program and its parameters, as the shell
 * takes them: a quoted program name ends at its closing quote (the quotes
 * are not part of it), an unquoted one at the first blank or tab.  The
 * program is copied into program, cut to size bytes with its NUL; the
 * result points at the parameters within line, with the blanks before
 * them skipped (an empty text when there are none). */
const char *SplitCommandLine(const char *line, char *program, size_t size)
{
    while (*line == ' ' || *line == '\t')
        line++;
    const char *start = line, *end;
    if (*line == '"') {
        start = ++line;
        while (*line != '\0' && *line != '"')
            line++;
        end = line;
        if (*line == '"')
            line++;
    } else {
        while (*line != '\0' && *line != ' ' && *line != '\t')
            line++;
        end = line;
    }
    size_t length = (size_t)(end - start);
    if (size > 0) {
        if (length > size - 1)
            length = size - 1;
        memcpy(program, start, length);
        program[length] = '\0';
    }
    while (*line == ' ' || *line == '\t')
        line++;
    return line;
}
