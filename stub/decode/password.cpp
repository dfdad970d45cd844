/*
 * password.cpp: the password prompt.
 *
 * A package has one password for all its members.  The prompt asks for it
 * once, before extraction, when the package says that it is protected;
 * each encrypted member's cipher then checks it against the member's
 * header.
 *
 * PasswordDialogProc is called by the system: an unwind never leaves it.
 */
#include "../stub.h"

enum { PASSWORD_FIELD = 402, PASSWORD_LIMIT = 255 };

char *StoredPassword;

/* OK: keep the field's text (at most 254 characters) as the password,
 * replacing any earlier one; an empty field does nothing. */
static void TakePassword(HWND dialog)
{
    char text[PASSWORD_LIMIT];
    int length = GetDlgItemTextA(dialog, PASSWORD_FIELD, text, PASSWORD_LIMIT);
    if (length <= 0)
        return;
    if (StoredPassword != nullptr)
        LocalFree(StoredPassword);
    StoredPassword = (char *)LocalAlloc(LPTR, (SIZE_T)length + 1);
    if (StoredPassword == nullptr)
        return;
    CopyMemory(StoredPassword, text, (SIZE_T)length);
    EndDialog(dialog, 1);
}

INT_PTR CALLBACK PasswordDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) noexcept
{
    try {
        switch (message) {
        case WM_INITDIALOG:
            CentreOnScreen(dialog);
            return TRUE;
        case WM_COMMAND:
            if (wParam == IDOK)
                TakePassword(dialog);
            else if (wParam == IDCANCEL)
                EndDialog(dialog, 0);
            return FALSE;
        default:
            return FALSE;
        }
    } catch (const UnwindException &unwind) {
        SettleUnwind(unwind.code);
        return FALSE;
    }
}

/* True to extract, false when the user cancelled.  A prompt that the
 * system cannot create at all lets the extraction go on: an encrypted
 * member then ends it with "No password specified", which tells the user
 * more than a "&Setup" button that silently does nothing. */
int AskPassword(HWND parent)
{
    if (!(StubHeader.SfxFlags & SFX_PASSWORD))
        return 1;
    /* Nobody can type a password into an unattended run. */
    if (!PromptAllowed(CatalogEntry(MSG_NO_PASSWORD)))
        return 0;
    uint8_t *block = (uint8_t *)LocalAlloc(LPTR, PASSWORD_TEMPLATE_BUFFER);
    if (block == nullptr)
        ShowFatal("no memory for resources");
    InflateBlob(PasswordTemplate, PasswordTemplateSize, block, block + PASSWORD_TEMPLATE_BUFFER);

    int result = 0;
    HGLOBAL global = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, PASSWORD_TEMPLATE_BUFFER);
    void *locked = global != nullptr ? GlobalLock(global) : nullptr;
    if (locked != nullptr) {
        CopyMemory(locked, block, PASSWORD_TEMPLATE_BUFFER);
        INT_PTR answer = DialogBoxIndirectParamA(AppInstance, (LPCDLGTEMPLATEA)locked, parent, PasswordDialogProc, 0);
        GlobalUnlock(global);
        result = answer == 1 || answer == -1;
    }
    if (global != nullptr)
        GlobalFree(global);
    LocalFree(block);
    if (!result)
        ExitCode = EXIT_USER_CANCELLED;
    return result;
}
