/*
 * password.cpp: the check of an encrypted member's header.
 *
 * This build reads no encrypted members: no password is ever stored, so
 * the check fails before any byte of the member is read and the walk
 * reports that no password was specified.
 */
#include "../stub.h"

char *StoredPassword;

int CheckEncryptionHeader()
{
    return 0;
}

/* No password is asked for yet: extraction goes on, and an encrypted
 * member then stops it with "No password specified". */
int AskPassword(HWND)
{
    return 1;
}
