/*
 * winebed.h: the Wine test bed that the scenario tests run Win32 programs in.
 *
 * One bed serves a whole test process: an Xvfb display, a fresh Wine prefix
 * that runs 32-bit and 64-bit programs (made after wine32 is installed; set
 * up so that windows close without delay and crashes end the process
 * instead of showing a dialog) and a wineserver kept running between
 * programs.  A GoogleTest environment that this library registers starts it
 * before the first test and stops it after the last one; RunUnderWine also
 * starts it on first use.  Everything it starts is stopped again, also when
 * the test process is killed (a watchdog process then stops the server with
 * every Wine process, the display, and removes the folder; a folder left
 * over all the same is removed by the next bed).  The bed lives in $TMPDIR
 * (or /tmp) as tvse-winebed-XXXXXX.
 *
 * RunUnderWine runs a program under tvseplayer.exe, which plays the user:
 * it records every message box and dialog that the program shows, answers
 * them from a list of answers and returns a transcript that tests compare
 * as a whole string.  The transcript format is described in
 * tests/wine/player.cpp; in short:
 *
 *   box 1 caption="Tarvex Self-Extractor" icon=error owner=none
 *     text="First line\nsecond line"
 *     buttons=OK:"OK" default=OK
 *     press=OK
 *   exit=0
 *
 * Every wait is bounded: the player kills the program when its time is up,
 * and the host kills every Wine process of the bed when the player itself
 * does not end in time.
 *
 * Environment: TVSE_WINEBED_KEEP=1 keeps the bed's folder (prefix, run
 * scripts, transcripts) for inspection; TVSE_WINEDEBUG replaces
 * WINEDEBUG=-all.
 */
#ifndef TVSE_WINEBED_H
#define TVSE_WINEBED_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace winebed {

/* ---- The Windows build under test ---- */

/* The same sources are built twice: "i686", the product (PE32 programs,
 * run by 32-bit Wine), and "x86_64".  Arch() is the build that this test
 * process runs: TVSE_ARCH from the environment (CTest sets it for each
 * scenario test), "x86_64" when it is unset.  SetArch changes it (the
 * demo and the benchmark run both).  The player is always the x86_64
 * program; it reads and answers the windows of 32-bit programs alike. */
const std::string &Arch();
void SetArch(const std::string &arch);
/* Host path of a file of a build's tree, e.g. BuildFile("stub/tvsestub.exe"). */
std::string BuildFile(const std::string &relative, const std::string &arch = Arch());

/* Whether this machine runs 32-bit x86 code, told by running a tiny i386
 * program; when it does not, why is set.  Where it does not, the bed's
 * GoogleTest environment ends an i686 test process at once with
 * SkipStatus, which CTest reports as skipped, after printing why.
 * TVSE_ASSUME_NO_32BIT=REASON makes it answer no, to test that path. */
bool Runs32BitCode(std::string *why = nullptr);
constexpr int SkipStatus = 77;

/* ---- The bed ---- */

/* Starts the bed unless it runs; throws std::runtime_error when it cannot. */
void Start();
/* Stops the wineserver and the display and removes the bed's folder. */
void Stop();

/* Host paths of the bed's folder, the Wine prefix and C:\windows (each
 * starts the bed if needed). */
std::string Folder();
std::string Prefix();
/* The X display the bed's programs show their windows on (":N"). */
std::string Display();
std::string WindowsFolder();
/* A new empty folder under the bed's folder, named after name. */
std::string NewFolder(const std::string &name);

/* "/tmp/a/b" -> "Z:\tmp\a\b" (relative paths are made absolute first). */
std::string WindowsPath(const std::string &hostPath);
/* "Z:\tmp\a" -> "/tmp/a", "C:\windows" -> <prefix>/drive_c/windows; other
 * drive letters through their dosdevices links. */
std::string HostPath(const std::string &windowsPath);

/* ---- Runs ---- */

/* Where a run stands when an answer marked with Sync is reached: the
 * window is shown and recorded, and stays open until the callback returns. */
struct SyncPoint {
    size_t answer;          /* index into RunSpec::answers */
    int window;             /* the window's number in the transcript */
    std::string transcript; /* everything recorded so far */
};
using SyncFn = std::function<void(const SyncPoint &)>;

/* The answer to the next message box or dialog that appears: a press
 * (Press, Leave), a key pressed on the window itself (Key) or the end of
 * the session (EndSession). */
struct Answer {
    enum class Action { Press, Key, EndSession };
    Action action = Action::Press;
    std::string press;  /* Press: button name (OK Cancel Abort Retry Ignore Yes No ...),
                           a control id, or "none" to leave the window alone */
    int key = 0;        /* Key: the virtual-key code */
    SyncFn sync;        /* run on the host before the press, if set */
    std::optional<std::pair<int, std::string>> when;  /* see When */
    std::vector<std::pair<int, std::string>> texts;   /* see Type */
    bool brief = false;
    bool measure = false;
    bool click = false; /* Press: a mouse click on the control instead of a posted command */

    /* Runs fn on the host while the window waits, then presses. */
    Answer &Sync(SyncFn fn);
    /* Instead of waiting for a new window: waits until control id of an open
     * dialog shows text, records the dialog again and acts on it. */
    Answer &When(int id, std::string text);
    /* Puts text into control id (an edit field) before pressing. */
    Answer &Type(int id, std::string text);
    /* Records the dialog by its title line only (for changing dialogs). */
    Answer &Brief();
    /* Records the dialog's size and its controls' places in pixels as
     * "measure" lines (see Measures); also with Brief. */
    Answer &Measure();
};
Answer Press(std::string button);
Answer Leave(); /* Press("none") */
/* Clicks the left mouse button on the middle of control id of the window,
 * through the system's input (SendInput), as a user would, so that the
 * click lands where the control is drawn; recorded as "click=ID". */
Answer Click(int id);
/* Posts WM_KEYDOWN and WM_KEYUP of vk (1 to 254) to the window itself, not
 * to a control, and leaves it open; recorded as "key=VK". */
Answer Key(int vk);
/* Sends WM_QUERYENDSESSION to the window (waiting at most 5 s for its
 * answer) and leaves it open; recorded as "endsession", followed by
 * "endsession unanswered" when the window did not answer in time. */
Answer EndSession();

struct RunSpec {
    std::string program;  /* host path of the .exe, or a Windows path such as
                             "A:\\SETUP.EXE" on a mapped drive */
    std::string tail;     /* command-line tail, passed as it is */
    /* The whole command line instead of "\"<program>\" <tail>". */
    std::optional<std::string> commandLine;
    std::string workDir;  /* host path; empty: the program's folder */
    /* Environment changes for the program: a value sets, nullopt unsets. */
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    std::vector<Answer> answers;
    int timeoutMs = 20000;  /* the program's time; time at sync points not counted */
    int hostTimeoutMs = 0;  /* the player's time; 0: timeoutMs + 30000 */
};

struct RunResult {
    std::string transcript;
    int64_t exitCode = -1;     /* the program's exit code; -1 when it was killed or never ran */
    bool timedOut = false;     /* the program ran out of time and was killed */
    bool playerKilled = false; /* the player itself hung; the bed killed every Wine process */
    bool asScripted = false;   /* every window answered, every answer used, nothing left running */
    int playerStatus = -1;     /* 0 as scripted, 1 not, 2 timeout, 3 start or script failure */
    std::string log;           /* the player's error output and the bed's notes */
};

RunResult RunUnderWine(const RunSpec &spec);

/* ---- Measured dialogs ---- */

/* A dialog as Answer::Measure recorded it, in pixels: the window's outer
 * size, its client area, and each control's place in client coordinates. */
struct Measured {
    struct Control {
        int id = 0, x = 0, y = 0, width = 0, height = 0;
    };
    int window = 0; /* the dialog's number in the transcript */
    int width = 0, height = 0, clientWidth = 0, clientHeight = 0;
    std::vector<Control> controls;
    const Control *Find(int id) const;
};
/* Every measured record of a transcript, in order. */
std::vector<Measured> Measures(const std::string &transcript);
/* The transcript without its "measure" lines: what was read back and done,
 * the same at every resolution. */
std::string WithoutMeasures(const std::string &transcript);
/* What is wrong with a measured dialog's layout, or "" when nothing is:
 * a control that does not lie wholly inside the client area. */
std::string LayoutFault(const Measured &dialog);
/* The one dialog measured in a run's transcript, into *measured, and ""
 * when it is sound: one measure, of dialog number window (0: any), with
 * that many controls and no LayoutFault; else what is wrong. */
std::string MeasuredFault(const std::string &transcript, int window, size_t controls, Measured *measured);
/* How scaled differs from base grown by factor, or "" when it does not:
 * the outer size, the client area and every control of base (found in
 * scaled by id, and not empty) must each be factor times as wide and as
 * high, give or take tolerance. */
std::string ScaleFault(const Measured &base, const Measured &scaled, double factor, double tolerance);

/* ---- Machine set-up ---- */

/* Makes letter (e.g. 'a') a removable drive whose root is hostFolder.
 * Restarts the wineserver, so call it between runs. */
void MapRemovableDrive(char letter, const std::string &hostFolder);
/* Removes the drive letter again (restarts the wineserver). */
void UnmapDrive(char letter);
/* Points a mapped drive at another folder: inserts another disk.  Works
 * while a program runs (from a sync callback). */
void InsertDisk(char letter, const std::string &hostFolder);
/* Sets the volume label of the disk in hostFolder (its file .windows-label;
 * an empty label removes it).  Wine reads a drive's label when the drive
 * is defined, so every mapped drive whose root is hostFolder is defined
 * anew: the next GetVolumeInformationA sees the label, also inside a
 * running program. */
void SetVolumeLabel(const std::string &hostFolder, const std::string &label);

/* The Windows version that Wine reports to programs named exeName
 * ("win31", "win95", "win98", "nt40", "win7", ...); empty: the default. */
void SetWindowsVersion(const std::string &exeName, const std::string &version);

/* The display resolution, in dots per inch, that programs started from now
 * on see (96 for a new bed).  Wine 8 reads it when a process starts, from
 * HKCU\Control Panel\Desktop value LogPixels (REG_DWORD; before
 * HKCC\Software\Fonts value LogPixels); no restart is needed.  Under Wine
 * 8 every program is aware of the system DPI, with or without a manifest
 * that says so: dialog units, fonts, system metrics (SM_CXICON 48 at 144)
 * and GetDeviceCaps(LOGPIXELSY) all follow it, and nothing is stretched. */
void SetDpi(int dpi);
int Dpi();
/* Sets a resolution for its lifetime and puts the one before back. */
class DpiScope {
public:
    explicit DpiScope(int dpi) : previous_(Dpi()) { SetDpi(dpi); }
    ~DpiScope(); /* a failure to put it back is reported on standard error */
    DpiScope(const DpiScope &) = delete;
    DpiScope &operator=(const DpiScope &) = delete;

private:
    int previous_;
};

/* Registry access through Wine's reg.exe.  key like "HKCU\\Software\\Wine". */
struct RegValue {
    std::string type; /* "REG_SZ", "REG_DWORD", "REG_MULTI_SZ", ... */
    std::string data; /* as reg query prints it ("\0" between strings of a multi-string) */
};
std::optional<RegValue> QueryRegistry(const std::string &key, const std::string &name);
void SetRegistry(const std::string &key, const std::string &name, const std::string &type, const std::string &data);
void DeleteRegistry(const std::string &key, const std::string &name);
/* A text value (REG_SZ, or REG_MULTI_SZ with "\n" between its strings) as
 * UTF-8, whatever its script: read from the key's export by "reg export",
 * which keeps every character (reg query prints in the console's code
 * page).  Empty when there is no such value. */
std::string ExportRegistry(const std::string &key, const std::string &name);

}  // namespace winebed

#endif
