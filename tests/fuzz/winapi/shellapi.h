/*
 * shellapi.h for host builds of the stub's sources: the shell's request
 * record for ShellExecuteEx, with the platform's member order.
 */
#ifndef TVSE_HOST_SHELLAPI_H
#define TVSE_HOST_SHELLAPI_H

#include "windows.h"

/* Each flag is a distinct single bit, so the stub may OR any of them together into fMask. */
#define SEE_MASK_NOCLOSEPROCESS 0x00000040
#define SEE_MASK_FLAG_NO_UI 0x00000400
#define SEE_MASK_DOENVSUBST 0x00000200
#define SEE_MASK_NOASYNC 0x00000100

/* Code built for the platform reaches these fields by their place in the record, so their order
   and types must not change; cbSize is where a caller puts the size of the whole record. */
typedef struct _SHELLEXECUTEINFOA {
    DWORD cbSize;
    unsigned long fMask;
    HWND hwnd;
    LPCSTR lpVerb;
    LPCSTR lpFile;
    LPCSTR lpParameters;
    LPCSTR lpDirectory;
    int nShow;
    HINSTANCE hInstApp;
    void *lpIDList;
    LPCSTR lpClass;
    void *hkeyClass;
    DWORD dwHotKey;
    HANDLE hIconOrMonitor;
    HANDLE hProcess;
} SHELLEXECUTEINFOA;

/* The wide twin has the same members in the same order, with wide strings in place of the ANSI
   ones, so code can fill either record the same way. */
typedef struct _SHELLEXECUTEINFOW {
    DWORD cbSize;
    unsigned long fMask;
    HWND hwnd;
    LPCWSTR lpVerb;
    LPCWSTR lpFile;
    LPCWSTR lpParameters;
    LPCWSTR lpDirectory;
    int nShow;
    HINSTANCE hInstApp;
    void *lpIDList;
    LPCWSTR lpClass;
    void *hkeyClass;
    DWORD dwHotKey;
    HANDLE hIconOrMonitor;
    HANDLE hProcess;
} SHELLEXECUTEINFOW;

#endif
