/*
 * fakewin.h: the world that the platform doubles (winapi.cpp) show to the
 * stub's code on the host.
 *
 * Files and folders live in memory.  Read-only files (the package and its
 * volumes) are given whole; files that the stub creates keep what it
 * writes, and a journal (Events) tells what the stub read, created and
 * closed, in order, so that a harness can tell which member went where.
 * Every path that the stub creates, writes or makes a
 * folder of is normalized as Windows would resolve it (separators, "."
 * and ".." components, trailing dots and blanks, case) and must lie below
 * the guarded folder and name no device: anything else is reported as a
 * fault and the process aborts, which is what a fuzzer looks for.  So is
 * a handle closed twice or used after closing, and an endless series of
 * message boxes.
 */
#ifndef TVSE_FAKEWIN_H
#define TVSE_FAKEWIN_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace fakewin {

struct Box {
    std::string caption;
    std::string text;
    unsigned type;
    int answer;
};

/* One step of the stub's run, as the journal keeps it. */
struct Event {
    enum Kind { READ, FILE_CREATED, FOLDER_CREATED, FILE_CLOSED } kind;
    /* READ: the file's normalized path; else the path as the stub gave it
     * (UTF-8, its own case and separators). */
    std::string path;
    /* READ: the bytes read (as many as were read, perhaps fewer than
     * asked for); FILE_CLOSED: the whole content of the file. */
    std::vector<uint8_t> data;
    uint32_t asked;    /* READ: the bytes asked for */
    std::string label; /* the volume label at that moment */
};

/* Forgets every file, folder, handle, box, answer, hook and event. */
void Reset();

/* A read-only file (package or volume) at path. */
void AddFile(const std::string &path, const std::vector<uint8_t> &bytes);
/* The file at path is held by another program: opening it fails with a
 * sharing violation. */
void HoldFile(const std::string &path);
/* A folder, and every folder above it. */
void AddFolder(const std::string &path);
/* Paths that the stub creates or writes must lie below this folder. */
void GuardFolder(const std::string &path);
/* When set, a file below the guarded folder that the stub asks about
 * exists when a hash of its path says so (about one in three), so that
 * the overwrite question comes up. */
void SetPhantomFiles(bool on);

/* Message box answers, one byte each, taken in order; the byte selects
 * one of the box's buttons.  When they are used up, every box is given
 * up on (Cancel, Abort, No, or OK when that is all there is). */
void SetAnswers(const std::vector<uint8_t> &answers);
/* Runs on every message box once its answer is taken from the script,
 * before the stub sees it: it may change the answer, and the world (a
 * file's content, the volume label), as a person who changes the disk
 * and then clicks OK does.  None by default. */
void SetBoxHook(std::function<void(Box &box)> hook);
/* The label that every drive reports; empty: no label can be read. */
void SetVolumeLabel(const std::string &label);
/* The OEM code page's upper half: the ANSI byte of each OEM byte from
 * 0x80 to 0xFF (128 bytes).  Empty: the default, some letters and the
 * punctuation that best-fit conversions give (".", "-", "|", "+", "?"),
 * which the name checks must then refuse. */
void SetOemUpperHalf(const std::string &ansi);
void SetModulePath(const std::string &path);

const std::vector<Box> &Boxes();
/* Handles of files that the stub created and has not closed. */
int OpenOutputFiles();
/* Bytes the stub has written in all. */
uint64_t BytesWrittenToFiles();
/* Every path the stub created a file or folder at, normalized. */
const std::vector<std::string> &CreatedPaths();
/* What the stub read (from the files given with AddFile), created and
 * closed, in order. */
const std::vector<Event> &Events();

/* The normalized form of a Windows path, as the platform would resolve
 * it; exposed for the target's own checks. */
std::string Normalize(const std::string &path);

}  // namespace fakewin

#endif
