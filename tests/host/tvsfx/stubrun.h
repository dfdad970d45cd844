// A package or spanned set extracted by the stub's own code on the host
// (stubrun.cpp): its record walk, volume switches, decryption, decoders and
// checks, over the platform doubles of tests/fuzz/winapi.  What the run
// read, made and showed is what the builder's tests check.
#ifndef TVSFX_STUBRUN_H
#define TVSFX_STUBRUN_H

#include "testutil.h"

#include <optional>
#include <string>
#include <vector>

namespace tvsfxtest {

struct WalkedMember {
    std::string name;      // the name's bytes as the stub read them from the local header
    bool utf8 = false;     // flag bit 11 of that header: the name is UTF-8, not OEM
    // What the stub made of the member below the extraction folder, "/"
    // between parts: its file, or a folder entry's folder (ending in "/");
    // "" when it made nothing (a folder that was there already).
    std::string path;
    Bytes data;            // what the stub wrote to the member's file
    unsigned disk = 0;     // the disk from which the stub read its local header (1 unless spanned)
    unsigned lastDisk = 0; // the disk on which its data ended
};

struct WalkResult {
    // The text of the box that ended the run (or of any box but a disk
    // prompt in a run that went to the end); "" for a clean run.
    std::string error;
    std::vector<WalkedMember> members;  // every local header the stub read, in order
    int exitCode = 0;                   // the exit code that the run left for the process
};

// The extraction folder of these runs; the stub's texts name files below it.
extern const char kStubFolder[];

// volumes[0] is read from startOffset, every later volume from its start.
// A single package is the running executable; a spanned set's volumes are
// "SETUP.EXE" files when startOffset is past 0 (the first one holds the
// stub), else "SETUP.ZIP" files, each on a disk labelled "PKBACK# 00N" that
// is put in the drive when the stub asks for it.  The package's stub header,
// found by its signature, gives the end record's place for the walk's check.
// Names without flag bit 11 are read in the OEM code page oemCodePage (437
// or 850) and converted to code page 1252, as Windows converts them.
WalkResult StubWalk(const std::vector<Bytes>& volumes, std::size_t startOffset, bool spanned,
                    const std::string& password = "", int oemCodePage = 437);

// A package split into volume files beside it: files[0] is the package,
// "C:\PKG\SETUP.EXE", files[n] its volume n, "C:\PKG\SETUP.00n"
// (none: that file is not there); the volumes numbered in held are there
// but held by another program, so that they cannot be opened.  The stub's
// start-up runs (InitStub, with the header found in the package: its
// self-check, the volumes' check, the configuration block), then, unless
// it ended the run, one extraction.  A member's disk is the volume it
// was read from.
WalkResult StubSplitWalk(const std::vector<std::optional<Bytes>>& files, const std::vector<unsigned>& held = {});
// Where the stub looks for volume n of that package.
std::string SplitVolumePath(unsigned n);

}  // namespace tvsfxtest

#endif
