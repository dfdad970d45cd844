/*
 * windows.h for host builds of the stub's sources: the few Win32 types,
 * constants and calls that the archive, decode, start-up and pumping code
 * uses, declared with the platform's names and widths (LONG and DWORD are
 * 32 bits, as on Windows).  The calls are implemented by the platform
 * doubles in winapi.cpp, which keep an in-memory file system and answer
 * message boxes from a script, so that the stub's own code runs unchanged
 * under libFuzzer and the sanitizers.
 */
#ifndef TVSE_HOST_WINDOWS_H
#define TVSE_HOST_WINDOWS_H

#include <stddef.h>
#include <stdint.h>
#include <stdarg.h>
#include <string.h>

#define WINAPI
#define CALLBACK
#define APIENTRY

/* BOOL is a plain int, not bool, so TRUE and FALSE below are the ints 1 and 0 and any nonzero
   result counts as true when tested. */
typedef int BOOL;
typedef unsigned char BYTE;
typedef uint16_t WORD;
/* DWORD and LONG come from the fixed-width stdint types because long is 64 bits on LP64 hosts;
   with 32 bits, (DWORD)-1 is 0xFFFFFFFF and sums wrap as they do on Windows, and structures
   holding them keep their Windows sizes. */
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef unsigned int UINT;
typedef int INT;
typedef char CHAR;
/* UTF-16 text: on the host a wchar_t, whose size does not matter to the
 * doubles, which narrow it. */
typedef wchar_t WCHAR;
typedef const WCHAR *LPCWSTR;
typedef WCHAR *LPWSTR;
/* The pointer-sized types use intptr_t and uintptr_t, so a pointer passed through LPARAM, WPARAM
   or LRESULT comes back unchanged on a 64-bit host. */
typedef intptr_t INT_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t UINT_PTR;
typedef intptr_t LPARAM;
typedef uintptr_t WPARAM;
typedef intptr_t LRESULT;
typedef void *HANDLE;
typedef void *LPVOID;
typedef const void *LPCVOID;
typedef char *LPSTR;
typedef const char *LPCSTR;
typedef const char *LPCCH;
typedef DWORD *LPDWORD;
typedef LONG *PLONG;
typedef int HFILE;
typedef size_t SIZE_T;
typedef void *HGLOBAL;
typedef const void *LPCDLGTEMPLATEA;

/* The handle structs are declared but never defined, so each handle is a distinct pointer type:
   passing an HICON where an HWND is wanted fails to compile, and only pointers to them can exist. */
struct HWND__;
struct HINSTANCE__;
struct HICON__;
struct HCURSOR__;
struct HDC__;
struct HFONT__;
typedef HWND__ *HWND;
typedef HINSTANCE__ *HINSTANCE;
/* HMODULE and HINSTANCE are one type here, so either may be passed where the other is declared. */
typedef HINSTANCE HMODULE;
typedef HICON__ *HICON;
typedef HCURSOR__ *HCURSOR;
typedef HDC__ *HDC;
typedef HFONT__ *HFONT;
/* FARPROC takes no parameters; a result of GetProcAddress has to be cast to the function's real
   type before it is called. */
typedef INT_PTR (*FARPROC)();

#define TRUE 1
#define FALSE 0

/* HFILE_ERROR is the int -1 that the _l calls return for a failed open, create or close. */
#define HFILE_ERROR ((HFILE)-1)
#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2
#define OF_READ 0x0000
#define OF_WRITE 0x0001
#define OF_READWRITE 0x0002
#define OF_SHARE_EXCLUSIVE 0x0010
#define OF_SHARE_DENY_WRITE 0x0020
#define OF_SHARE_DENY_NONE 0x0040

/* Going through LONG_PTR makes -1 an all-ones pointer of full width, so INVALID_HANDLE_VALUE
   differs from a null handle on a 64-bit host too. */
#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)
/* Each of these three failure values is 0xFFFFFFFF because DWORD is 32 bits here. */
#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)
#define INVALID_FILE_SIZE ((DWORD)0xFFFFFFFF)
#define INVALID_SET_FILE_POINTER ((DWORD)-1)
#define NO_ERROR 0
#define FILE_ATTRIBUTE_DIRECTORY 0x10
#define FILE_ATTRIBUTE_NORMAL 0x80

#define DRIVE_UNKNOWN 0
#define DRIVE_NO_ROOT_DIR 1
#define DRIVE_REMOVABLE 2
#define DRIVE_FIXED 3

#define LPTR 0x0040
#define SEM_FAILCRITICALERRORS 0x0001
#define SEM_NOOPENFILEERRORBOX 0x8000
#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x0100
#define FORMAT_MESSAGE_FROM_SYSTEM 0x1000

/* The MB_ values combine by OR: the low nibble picks the buttons and the higher bits the icon and
   default button, so MB_YESNO | MB_ICONQUESTION is 0x24. */
#define MB_OK 0x0
#define MB_OKCANCEL 0x1
#define MB_ABORTRETRYIGNORE 0x2
#define MB_YESNOCANCEL 0x3
#define MB_YESNO 0x4
#define MB_RETRYCANCEL 0x5
#define MB_ICONERROR 0x10
#define MB_ICONQUESTION 0x20
#define MB_ICONINFORMATION 0x40
#define MB_DEFBUTTON2 0x100
/* MB_TYPEMASK isolates the button set: 0x24 & 0xF is 4, MB_YESNO, whatever icon bits are set. */
#define MB_TYPEMASK 0xF
/* IDOK to IDNO are the button identifiers a message box returns; IDCANCEL is also used as a
   dialog's Cancel command. */
#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7

/* Message numbers from WM_USER up are free for a program's own messages. */
#define WM_USER 0x0400
#define WM_SETCURSOR 0x0020
#define WM_NCMOUSEMOVE 0x00A0
#define WM_NCLBUTTONDOWN 0x00A1
#define WM_NCLBUTTONDBLCLK 0x00A3
#define WM_KEYDOWN 0x0100
#define WM_CHAR 0x0102
#define WM_MOUSEMOVE 0x0200
#define WM_LBUTTONDOWN 0x0201
#define WM_LBUTTONDBLCLK 0x0203
#define WM_VKEYTOITEM 0x002E
#define WM_QUIT 0x0012
/* PM_NOREMOVE leaves the message in the queue for a later GetMessageA or PeekMessageA; PM_REMOVE
   takes it out. */
#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
#define GMEM_MOVEABLE 0x0002
#define GMEM_ZEROINIT 0x0040
#define SWP_NOSIZE 0x0001
#define SWP_NOACTIVATE 0x0010
#define SM_CXSCREEN 0
#define SM_CYSCREEN 1
/* HWND_TOP is a null window handle, used as the insert-after argument of SetWindowPos. */
#define HWND_TOP ((HWND)0)
/* CopyMemory is memcpy, so overlapping source and destination are undefined here. */
#define CopyMemory(d, s, n) memcpy((d), (s), (n))

/* LOBYTE and LOWORD name DWORD_PTR_ before its typedef; that works because a macro is expanded
   only where it is used, after the typedef. Masking through a pointer-width integer lets them take
   pointers and LPARAMs, e.g. LOWORD(0x12345678) is 0x5678. */
#define LOBYTE(w) ((BYTE)((DWORD_PTR_)(w) & 0xff))
#define LOWORD(l) ((WORD)((DWORD_PTR_)(l) & 0xffff))
typedef uintptr_t DWORD_PTR_;
/* The id is cut to 16 bits and carried as the pointer's value, not as text: IDC_ARROW is a pointer
   whose value is 32512, so a callee must not read through it as a string. */
#define MAKEINTRESOURCEA(i) ((LPSTR)(uintptr_t)((WORD)(i)))
#define IDC_ARROW MAKEINTRESOURCEA(32512)
#define IDC_WAIT MAKEINTRESOURCEA(32514)

/* The long is widened through LONG_PTR with its sign, so LongToHandle(-1) equals
   INVALID_HANDLE_VALUE. */
inline HANDLE LongToHandle(long h)
{
    return (HANDLE)(LONG_PTR)h;
}

/* FILETIME keeps a 64-bit time as two 32-bit halves, low then high. */
typedef struct _FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
} FILETIME;

typedef struct tagPOINT {
    LONG x, y;
} POINT;

typedef struct tagRECT {
    LONG left, top, right, bottom;
} RECT;

/* A queued message as GetMessageA and PeekMessageA fill it and TranslateMessage and
   DispatchMessageA take it. */
typedef struct tagMSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
} MSG;

/* cFileName holds up to 259 characters and its NUL; cAlternateFileName holds a short 8.3 name in
   14 bytes. */
typedef struct _WIN32_FIND_DATAA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    CHAR cFileName[260];
    CHAR cAlternateFileName[14];
} WIN32_FIND_DATAA;

/* Files. */
HFILE _lopen(LPCSTR path, int mode);
HFILE _lcreat(LPCSTR path, int attributes);
UINT _lread(HFILE file, LPVOID buffer, UINT count);
UINT _lwrite(HFILE file, LPCCH buffer, UINT count);
LONG _llseek(HFILE file, LONG offset, int origin);
HFILE _lclose(HFILE file);
typedef int64_t LONGLONG;
/* LARGE_INTEGER has only QuadPart here; code that uses LowPart or HighPart does not compile
   against this header. */
typedef union _LARGE_INTEGER {
    LONGLONG QuadPart;
} LARGE_INTEGER;
BOOL ReadFile(HANDLE file, void *buffer, DWORD count, DWORD *read, void *overlapped);
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER *position, DWORD method);
BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER *size);
DWORD GetFileSize(HANDLE file, LPDWORD high);
/* SetFilePointer takes a signed low part and an optional pointer to the high part, as in Win32;
   GetFileSize likewise returns the low part and takes a pointer for the high one. */
DWORD SetFilePointer(HANDLE file, LONG low, PLONG high, DWORD method);
BOOL SetFileTime(HANDLE file, const FILETIME *creation, const FILETIME *access, const FILETIME *write);
BOOL DosDateTimeToFileTime(WORD date, WORD time, FILETIME *out);
BOOL LocalFileTimeToFileTime(const FILETIME *local, FILETIME *utc);
DWORD GetFileAttributesA(LPCSTR path);
BOOL SetFileAttributesA(LPCSTR path, DWORD attributes);
BOOL CreateDirectoryA(LPCSTR path, void *security);
BOOL SetCurrentDirectoryA(LPCSTR path);
BOOL DeleteFileA(LPCSTR path);
HANDLE FindFirstFileA(LPCSTR path, WIN32_FIND_DATAA *found);
typedef struct _WIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime, ftLastAccessTime, ftLastWriteTime;
    DWORD nFileSizeHigh, nFileSizeLow, dwReserved0, dwReserved1;
    WCHAR cFileName[260];
    WCHAR cAlternateFileName[14];
} WIN32_FIND_DATAW;
HANDLE FindFirstFileW(LPCWSTR path, WIN32_FIND_DATAW *found);
int lstrlenW(LPCWSTR text);
#define CP_ACP 0
/* CP_UTF8 is the code page for UTF-8 conversions; CP_ACP is the ANSI code page. */
#define CP_UTF8 65001
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR in, int inSize, LPWSTR out, int outSize);
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR in, int inSize, LPSTR out, int outSize,
                        LPCSTR defaultChar, BOOL *usedDefault);
/* GENERIC_READ and GENERIC_WRITE are the top two bits of an access mask; the dispositions below
   are small counters, not flags, and are not ORed. */
#define GENERIC_READ 0x80000000
#define GENERIC_WRITE 0x40000000
#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
/* The Unicode file calls; the doubles take the UTF-8 of their paths. */
DWORD GetFileAttributesW(LPCWSTR path);
BOOL SetFileAttributesW(LPCWSTR path, DWORD attributes);
BOOL CreateDirectoryW(LPCWSTR path, void *security);
BOOL RemoveDirectoryW(LPCWSTR path);
BOOL SetCurrentDirectoryW(LPCWSTR path);
BOOL DeleteFileW(LPCWSTR path);
UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size);
DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size);
DWORD GetCurrentDirectoryW(DWORD size, LPWSTR buffer);
DWORD SearchPathW(LPCWSTR path, LPCWSTR file, LPCWSTR extension, DWORD size, LPWSTR buffer, LPWSTR *filePart);
/* SetLastError and GetLastError carry a call's failure code from the double to the caller. */
void SetLastError(DWORD error);
BOOL FindClose(HANDLE search);
UINT GetDriveTypeA(LPCSTR root);
BOOL GetVolumeInformationA(LPCSTR root, LPSTR label, DWORD labelSize, LPDWORD serial, LPDWORD maxComponent,
                           LPDWORD flags, LPSTR fileSystem, DWORD fileSystemSize);
UINT GetWindowsDirectoryA(LPSTR buffer, UINT size);
DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size);
DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size);
DWORD GetLastError();

/* Memory. */
void *LocalAlloc(UINT flags, size_t bytes);
void *LocalFree(void *block);

/* Texts. */
int wsprintfA(LPSTR out, LPCSTR format, ...);
int wvsprintfA(LPSTR out, LPCSTR format, va_list args);
/* lstrcpynA's size counts the terminating NUL, so at most size - 1 characters are copied. */
LPSTR lstrcpynA(LPSTR out, LPCSTR in, int size);
LPSTR lstrcpyA(LPSTR out, LPCSTR in);
LPSTR lstrcatA(LPSTR out, LPCSTR in);
int lstrlenA(LPCSTR text);
BOOL OemToCharA(LPCSTR in, LPSTR out);
BOOL OemToCharBuffA(LPCSTR in, LPSTR out, DWORD length);

/* Windows, boxes and messages. */
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
HWND GetDlgItem(HWND dialog, int id);
HWND GetParent(HWND window);
LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL InvalidateRect(HWND window, const RECT *rect, BOOL erase);
BOOL UpdateWindow(HWND window);
BOOL SetWindowTextA(HWND window, LPCSTR text);
#define WM_SETTEXT 0x000C
LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);
/* The last argument is PM_REMOVE or PM_NOREMOVE. */
BOOL PeekMessageA(MSG *msg, HWND window, UINT first, UINT last, UINT remove);
BOOL TranslateMessage(const MSG *msg);
LRESULT DispatchMessageA(const MSG *msg);
HCURSOR SetCursor(HCURSOR cursor);
HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name);
HICON LoadIconA(HINSTANCE instance, LPCSTR name);

/* A dialog procedure returns nonzero for a message it handled. */
typedef INT_PTR (*DLGPROC)(HWND, UINT, WPARAM, LPARAM);
UINT GetDlgItemTextA(HWND dialog, int id, LPSTR text, int size);
BOOL EndDialog(HWND dialog, INT_PTR result);
BOOL GetWindowRect(HWND window, RECT *rect);
int GetSystemMetrics(int index);
BOOL SetWindowPos(HWND window, HWND after, int x, int y, int cx, int cy, UINT flags);
/* The template is a DLGTEMPLATE in memory; the call returns the value the procedure gave
   EndDialog. */
INT_PTR DialogBoxIndirectParamA(HINSTANCE instance, LPCDLGTEMPLATEA dialogTemplate, HWND parent, DLGPROC proc,
                                LPARAM param);
/* GlobalAlloc returns a handle; GlobalLock turns it into a pointer that is valid until
   GlobalUnlock. */
HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
void *GlobalLock(HGLOBAL block);
BOOL GlobalUnlock(HGLOBAL block);
HGLOBAL GlobalFree(HGLOBAL block);

/* Process. */
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_SHARING_VIOLATION 32L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_PROC_NOT_FOUND 127L
#define ERROR_CANCELLED 1223L
#define STARTF_USESHOWWINDOW 0x00000001
#define SW_SHOWNORMAL 1
#define SW_SHOWDEFAULT 10
#define ZeroMemory(d, n) memset((d), 0, (n))

/* As in Win32, cb is to be set to sizeof(STARTUPINFOA) before the structure is passed to
   CreateProcessA. */
typedef struct _STARTUPINFOA {
    DWORD cb;
    LPSTR lpReserved, lpDesktop, lpTitle;
    DWORD dwX, dwY, dwXSize, dwYSize, dwXCountChars, dwYCountChars, dwFillAttribute, dwFlags;
    WORD wShowWindow, cbReserved2;
    BYTE *lpReserved2;
    HANDLE hStdInput, hStdOutput, hStdError;
} STARTUPINFOA;

typedef struct _PROCESS_INFORMATION {
    HANDLE hProcess, hThread;
    DWORD dwProcessId, dwThreadId;
} PROCESS_INFORMATION;

/* szPathName holds at most 127 characters and its NUL. */
typedef struct _OFSTRUCT {
    BYTE cBytes, fFixedDisk;
    WORD nErrCode, Reserved1, Reserved2;
    CHAR szPathName[128];
} OFSTRUCT;
#define OF_EXIST 0x4000

typedef struct _STARTUPINFOW {
    DWORD cb;
    LPWSTR lpReserved, lpDesktop, lpTitle;
    DWORD dwX, dwY, dwXSize, dwYSize, dwXCountChars, dwYCountChars, dwFillAttribute, dwFlags;
    WORD wShowWindow, cbReserved2;
    BYTE *lpReserved2;
    HANDLE hStdInput, hStdOutput, hStdError;
} STARTUPINFOW;
/* commandLine is non-const because the Win32 call may write into that buffer, so it must not be a
   string literal. */
BOOL CreateProcessW(LPCWSTR application, LPWSTR commandLine, void *processAttributes, void *threadAttributes,
                    BOOL inherit, DWORD flags, LPVOID environment, LPCWSTR folder, STARTUPINFOW *startup,
                    PROCESS_INFORMATION *process);
BOOL CreateProcessA(LPCSTR application, LPSTR commandLine, void *processAttributes, void *threadAttributes,
                    BOOL inherit, DWORD flags, LPVOID environment, LPCSTR folder, STARTUPINFOA *startup,
                    PROCESS_INFORMATION *process);
BOOL CloseHandle(HANDLE handle);

/* The log of an unattended run (files opened by handle). */
#define FILE_APPEND_DATA 0x0004
#define FILE_SHARE_READ 0x00000001
#define OPEN_ALWAYS 4
typedef struct _SYSTEMTIME {
    WORD wYear, wMonth, wDayOfWeek, wDay, wHour, wMinute, wSecond, wMilliseconds;
} SYSTEMTIME;
void GetLocalTime(SYSTEMTIME *time);
HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, void *security, DWORD disposition, DWORD attributes,
                   HANDLE model);
HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, void *security, DWORD disposition, DWORD attributes,
                   HANDLE model);
BOOL WriteFile(HANDLE file, const void *data, DWORD size, DWORD *written, void *overlapped);
DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer);
HFILE OpenFile(LPCSTR name, OFSTRUCT *found, UINT style);
UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT ms, void *proc);
BOOL KillTimer(HWND window, UINT_PTR id);
BOOL GetMessageA(MSG *msg, HWND window, UINT first, UINT last);
void PostQuitMessage(int code);
/* [[noreturn]] lets the compiler treat code after ExitProcess as unreachable, so a double of it
   must end the run rather than return. */
[[noreturn]] void ExitProcess(UINT code);
DWORD GetVersion();
UINT SetErrorMode(UINT mode);
HMODULE LoadLibraryA(LPCSTR name);
BOOL FreeLibrary(HMODULE module);
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
/* With FORMAT_MESSAGE_ALLOCATE_BUFFER, buffer really receives a pointer to text the call
   allocates, as in Win32. */
DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD id, DWORD language, LPSTR buffer, DWORD size,
                     va_list *args);
/* GetTickCount is a 32-bit millisecond count that wraps after 2^32 ms, about 49.7 days, so
   intervals are taken by unsigned subtraction. */
DWORD GetTickCount();

#endif
