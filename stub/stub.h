/*
 * stub.h: the Win32 side of the stub's process-wide state and operations.
 * The portable part lives in core.h; this file adds what needs platform
 * types (handles, windows) and the operations that call the platform.
 */
#ifndef TVSE_STUB_H
#define TVSE_STUB_H

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "catalog_ids.h"
#include "core.h"

/* ---- Start-up state ---- */
extern HINSTANCE AppInstance;
extern HCURSOR WaitCursor;
extern HCURSOR ArrowCursor;
extern HMODULE ShellModule;
extern FARPROC ShellExecuteExProc;
/* The running executable's full path as the platform gives it, in
 * UTF-16, so that a package runs from a folder whatever its script;
 * ModulePath holds it in UTF-8 for texts. */
extern WCHAR ModulePathW[PATH_SIZE];
const WCHAR *LastComponentW(const WCHAR *path);
/* Where the extension of the path's last component begins (its last
 * "."), or the path's end when it has none. */
const WCHAR *ExtensionW(const WCHAR *path);
extern HANDLE OutputFile;   /* the member's file; none while closed */
extern HWND MainWindow;     /* owner of every message box once it exists */
extern HICON PackageIcon;
extern DWORD SystemVersion;

int StubMain(HINSTANCE instance, char *tail);
/* Libraries loaded by name come from the system folder only. */
void RestrictDllSearch();
HMODULE LoadSystemLibrary(const char *name);
int ObtainTextBuffers();
void PrepareWork();
void InitStub();
void ExpandModuleName(WCHAR *path);
void OpenOwnFile();
void ReleaseWorkBuffers();

/* ---- Texts between UTF-8, the ANSI code page and UTF-16 ---- */
/* Both return the units written with the NUL, or 0 (and an empty out)
 * when the text does not fit or cannot be converted. */
int WideFromUtf8(const char *text, WCHAR *out, int size);
int Utf8FromWide(const WCHAR *text, char *out, int size);
/* A UTF-8 path as the platform's Unicode calls take it, in a buffer that
 * the next conversion overwrites. */
const WCHAR *WidePath(const char *path);
/* An ANSI text (the configuration's) as UTF-8, in a buffer that the next
 * conversion overwrites. */
char *Utf8FromAnsi(const char *text);
void CutUtf8(char *text, size_t size);

/* ---- Self-check ---- */
void VerifySelf(uint32_t length, uint32_t expected, const uint8_t *signature);
uint64_t SectionTableOffset(const uint8_t *image);
void ProbeEndRecord();

/* ---- Failures ---- */
/* The one decision point for every message box (text in UTF-8, caption
 * in the ANSI code page): with a person present
 * the box is shown and its answer returned; unattended, the text is
 * logged and policy, the answer that the caller names, is returned.
 * ANSWER_FAIL: a question that only a person can answer; unattended, it
 * fails the run (1603) and unwinds. */
enum { ANSWER_FAIL = -1 };
int Ask(HWND owner, const char *text, const char *caption, UINT type, int policy);
/* Whether a window that waits for input may be shown; unattended it may
 * not: missing is logged and the run's exit code becomes 1603. */
int PromptAllowed(const char *missing);
/* Appends text (and the answer taken, if any) to an unattended run's log. */
void LogLine(const char *text, const char *answer);
/* Logs the outcome of an unattended run and returns the exit code. */
int EndRun();
/* A failure that the run goes on from (or ends on by itself): its box,
 * or its log line, and the run's exit code. */
void ReportFailure(HWND owner, const char *text, UINT type, int exitCode);

BOOL AskOkCancel(const char *text);
const char *FormatText(const char *format, ...);

/* The extraction recovery point is armed while this is non-zero. */
extern int ExtractionArmed;

/*
 * An unwind cannot travel through system code on the i686 build (DWARF
 * unwinding stops at USER32's frames), so every procedure that the system
 * calls catches UnwindException itself and hands it to SettleUnwind.  With
 * no extraction run under way the innermost recovery point is the
 * start-up one, which ends the program at once with exit code 0; during a
 * run the code is kept in PendingUnwind and RaisePendingUnwind, called as
 * soon as the system call returns into the stub's own code, raises it
 * again on the stub's side of the system frames.
 */
extern int PendingUnwind;
void SettleUnwind(int code);
void RaisePendingUnwind();

/* ---- Message catalog ---- */
void LoadCatalog();

/* ---- Configuration block ---- */
void ReadConfigBlock();

/* ---- The source: the package and its volumes ---- */
/* One file is open at a time, the package or the volume in use, read with
 * 64-bit positions.  SourceOpen closes the file open before; 0 when the
 * new one cannot be opened (nothing is open then). */
extern HANDLE ArchiveFile; /* none while closed */
int SourceOpen(const WCHAR *path);
void SourceClose();
/* The bytes read, at most count; 0 on a failure. */
uint32_t SourceRead(void *buffer, uint32_t count);
/* 0 when the position cannot be set. */
int SourceSeek(uint64_t position);
uint64_t SourcePosition();
/* Moves forward by count bytes without reading; 0, not moving, when that
 * would go past the end of the file. */
int SourceSkip(uint64_t count);
/* The next volume of a spanned set: for a split package the file beside
 * it, else the disk asked for by its label. */
void SwitchVolume(uint16_t wanted, int exeNaming);
/* A split package's volumes (split.cpp): every one opened and checked at
 * start-up; the wanted one opened when the walk reaches it, positioned
 * behind its tag (with exeNaming, the package itself).  A volume that is
 * missing, of the wrong size or not this package's is named in a box, and
 * the run ends as a damaged package (1620). */
void CheckSplitVolumes();
void SwitchSplitVolume(uint16_t wanted, int exeNaming);
uint16_t VolumeDiskNumber(const char *drive);
void ReadExact(uint32_t count, void *buffer);
[[noreturn]] void ShowReadError();

/* ---- Record walk ---- */
void WalkRecords();
void ReadLocalHeader();
void SkipCentralRecord();
void SkipEndRecord();

/* ---- Member extraction and output ---- */
enum { MTR_SETRANGE = WM_USER, MTR_GETRANGE = WM_USER + 1, MTR_SETPOS = WM_USER + 2, MTR_GETPOS = WM_USER + 3 };
int ExtractAll();
/* The member whose local header the walk has read: its cipher's header
 * checked, its data decoded into its file and verified. */
void ExtractMember(MemberContext *member);
/* The output side of a member: Emit for its decoder, and the last bytes
 * written and checked when the decoder is done. */
void StartMemberOutput(MemberContext *member);
void FinishMemberOutput(MemberContext *member, int streamFailed);
void CheckWrite(BOOL written, DWORD count, DWORD wanted);
void CreateOutputFile();
void SetMemberFileTime(const LocalFileHeader *header);

/* ---- Target paths and folders ---- */
/* The drive letter (in lower case) last found valid in this run; 0 for
 * none.  ExtractAll clears it. */
extern char ValidDrive;
int DriveIsValid(const char *path);
int MakeFolders();
int AskOverwrite();
int PathMissing(const char *path);
int CreateFolder(const char *path);
int EnterFolder(char *path);

/* ---- Decryption ---- */
extern char *StoredPassword;
int AskPassword(HWND parent);
INT_PTR CALLBACK PasswordDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) noexcept;

/* ---- The installation ---- */
/* How RunInstallation ended. */
enum {
    INSTALL_NOT_STARTED,   /* no extraction folder: a failure was reported */
    INSTALL_DECLINED,      /* no password given: nothing was extracted */
    INSTALL_ABORTED,       /* the extraction failed or was stopped; its files are gone */
    INSTALL_NO_FOLDER,     /* the extraction folder could not be entered */
    INSTALL_WAIT_FOR_DONE, /* the setup program ended; the Done wait and the clean-up follow */
    INSTALL_FINISHED       /* the command ran (or could not start) and the files are gone */
};
/* Runs the whole installation with the front end in FrontEnd. */
int RunInstallation();
/* Leaves the extraction folder and removes it, once per run. */
void CleanUpInstallation();
/* The session is ending: stop every wait and remove the files now (1);
 * during an extraction only ask it to stop at its next write, after which
 * its files go (0). */
int EndSessionNow();
/* A SILENT run: the installation once, with no window to see. */
void RunSilentInstallation();
extern int CancelRequested; /* stop the waits: the run is cancelled */
extern int CommandRunning;  /* the setup command runs or is waited for */

/* ---- Main dialog ---- */
/* Controls of the main dialog that other parts reach. */
enum { STATUS_CONTROL = 109, METER_CONTROL = 201 };
extern int WaitingForDone;
extern UINT_PTR MeterTimer;
INT_PTR CALLBACK MainDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) noexcept;
void RunMainDialog();
void CentreOnScreen(HWND dialog);

/* ---- Progress meter ---- */
void RegisterMeterClass(HINSTANCE instance);
LRESULT CALLBACK MeterWndProc(HWND meter, UINT message, WPARAM wParam, LPARAM lParam) noexcept;
HFONT SelectMeterFont(HDC dc, HFONT previous, int create);

/* ---- Pumping, abort query and status line ---- */
/* Set when the session ends during an extraction: the next look at the
 * queue aborts it. */
extern int EndSessionRequested;
void SetCurrentCursor(HCURSOR cursor);
void PumpMessages();
int AskAbort();
/* "Unzipping NAME" into buffer (size bytes), cut to fit. */
void FormatUnzipStatus(char *buffer, size_t size);
/* The main dialog's meter and status line: the meter brought up to the
 * bytes written, its last paint forgotten for a new run, and the member
 * being unpacked named in the status line while there is no meter. */
void UpdateMeter();
void ForgetMeterPaint();
void ShowUnzipStatus();

/* ---- Extraction folder ---- */
extern int KeepFiles;
int ForceDelete(const WCHAR *path);
void UseWindowsTemp(char *path);
void GetTempBase(char *path);
int ProbeNewFile(const char *name);
int ReserveTempName(char *path);
void ChooseExtractFolder(char *path);
int CreateExtractFolder();

/* ---- Setup command ---- */
HANDLE StartProcess(char *commandLine);
/* A program and its parameters started through the shell, for a program
 * that needs elevation (the process start fails with ERROR_ELEVATION_REQUIRED,
 * which MinGW's headers lack): the user is asked for consent; none when
 * that fails. */
#ifndef ERROR_ELEVATION_REQUIRED
#define ERROR_ELEVATION_REQUIRED 740L
#endif
HANDLE StartElevated(const WCHAR *located, const char *program, const char *parameters);
const char *SetupCommand();
int RunCommand(const char *command, HANDLE *process);
int ProgramFileFree(const char *name);
void WaitForProgram();

/* ---- Clean-up ---- */
int RemoveTree(const char *path);
void DeleteAtReboot(const WCHAR *path);
/* The rename list's entry of a path in the ANSI code page. */
void AddRenameEntry(const char *path);

#endif
