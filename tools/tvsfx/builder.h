// Building a package (or a spanned set) in memory, and writing it out.
#ifndef TVSFX_BUILDER_H
#define TVSFX_BUILDER_H

#include "branding.h"
#include "bytes.h"
#include "config.h"
#include "header.h"
#include "pieces.h"

#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tvsfx {

struct BuildOptions {
    std::uint32_t flags = 0;          // SfxFlags bits asked for
    std::string waitProgram;          // at most 9 characters
    ConfigTexts texts;                // the eight configuration strings
    bool noCrc = false;               // SelfCrc 0
    bool noConfig = false;            // ConfigOffset 0, no block
    bool incomplete = false;          // CompleteMark 0
    // Testing aids: a block written verbatim, or bytes compressed into the
    // block as they are.  Neither is checked against any limit.
    std::optional<Bytes> testConfigRaw;
    std::optional<Bytes> testConfigInflated;
    // Spanned set: the largest size of each disk's volume file; volumes
    // beyond the list take the rest.  Empty: a single-file package.
    std::vector<std::uint64_t> spanSizes;
    std::string exeName = "SETUP.EXE";  // file name of the executable in a set
    // Split package: volumes beside it (NAME.001, ...) of at most this
    // many bytes each.  0: none.
    std::uint64_t splitSize = 0;
    int codePage = 437;                 // OEM code page of the member names (437 or 850)
    Branding branding;                  // icon, version information, execution level
    bool strict = false;                // warnings refuse the build
};

struct OutputFile {
    std::string name;
    Bytes data;
};

struct Disk {
    std::string label;               // volume label, "PKBACK# 001" ...
    std::vector<OutputFile> files;
};

struct BuildResult {
    Bytes exe;                       // the package (the executable on disk 1 for a set)
    std::vector<Disk> disks;         // empty for a single-file package
    std::vector<OutputFile> volumes; // a split package's volumes, NAME.001 on
    std::size_t headerPos = 0;       // where StubHeader lies in exe
    StubHeader header;               // as written
    std::vector<std::string> warnings;
};

// Throws Error for every refusal: among them a stub that is a package
// already, an archive without members or with symbolic links, and with
// `strict` any warning.  Warned about (BuildResult::warnings): members the
// stub cannot unpack, a password flag that does not fit the members, no
// setup command or one whose program the archive lacks, member paths too
// long for a user's temporary folder.
BuildResult BuildPackage(const Bytes& stub, const Bytes& zip, const BuildOptions& opts);

// The same build, planned rather than made: each file as pieces, the
// archive's member data as ranges of `zip`, which must outlive the plan.
struct PlannedFile {
    std::string name;
    Pieces pieces;
};
struct PlannedDisk {
    std::string label;
    std::vector<PlannedFile> files;  // on disk 1 the executable first, its pieces those of exe
};
struct PackagePlan {
    Pieces exe;
    std::vector<PlannedDisk> disks;
    std::vector<PlannedFile> volumes;
    std::size_t headerPos = 0;
    StubHeader header;
    std::vector<std::string> warnings;
};
PackagePlan PlanPackage(const Bytes& stub, const ByteSource& zip, const BuildOptions& opts);

// The name of a split package's volume n (1-based) for the package's
// file name: its extension replaced by n in three digits ("Setup.001").
std::string SplitVolumeName(const std::string& exeName, unsigned n);

// Where a secret (a password, a key's passphrase) comes from.
struct SecretSource {
    enum class From { Nowhere, Text, File, Stdin };
    From from = From::Nowhere;
    std::string text;  // Text: the secret itself; File: the file's path

    bool Given() const { return from != From::Nowhere; }
};

// The secret: the text as given, or the first line of the file or of `in`
// without its line end ("\n" or "\r\n").  `what` names the secret in the
// refusal of standard input without a line ("no password on standard
// input").  Throws Error, also for a file that cannot be read.
std::string ReadSecret(const SecretSource& source, std::istream& in, const std::string& what);

// Everything a build is asked for, as `tvsfx build` has checked it: where
// the parts come from, where the package goes, and its options.
struct PackageRequest {
    std::string stub;                 // the stub executable
    std::string archive;              // the ZIP archive to append, or
    std::string folder;               // the folder to pack into the archive
    // The package; of a spanned set (opts.spanSizes not empty) the file
    // name of the executable, written into spanDir.
    std::string output;
    std::string spanDir;
    SecretSource password;            // with folder: encrypts its files, sets SFX_PASSWORD
    bool passwordRaw = false;         // the password's bytes as given, not converted to code page 1252
    bool textsRaw = false;            // the configuration texts' bytes as given, not converted
    std::string signCert, signKey;    // both, or neither for no signing
    SecretSource signPassphrase;      // the key's passphrase, if any
    std::string testConfigRaw;        // a file whose bytes are the block, verbatim
    std::string testConfigInflated;   // a file whose bytes are compressed into the block
    BuildOptions opts;

    bool Spanned() const { return !opts.spanSizes.empty(); }
    bool Signing() const { return !signCert.empty(); }
};

// The whole build of `tvsfx build`: refuses an output inside the folder
// packed before anything is read; reads the stub, the secrets (from `in`
// for a standard input source), and the archive or packs the folder;
// converts the configuration texts from UTF-8 to code page 1252 (unless
// textsRaw); builds; signs, setting SFX_CHECK_AFTER_HEADERS first; and
// writes the package, or the spanned set, with the mode of a program.
// What it did goes to `out` ("wrote ..."), each warning to `err`.  Throws
// Error for every refusal, with nothing written.
void BuildPackage(const PackageRequest& request, std::istream& in, std::ostream& out, std::ostream& err);

// The label of disk n (1-based).
std::string VolumeLabel(unsigned disk);

// The volume file name for an executable name: everything from its last
// "." replaced by ".ZIP" or ".EXE".  Throws Error when the name has no ".".
std::string VolumeFileName(const std::string& exeName, bool exeNaming);

// Writes DIR/disk1/, DIR/disk2/, ... each with its files and a
// .windows-label file.  The set is made in a temporary folder next to DIR
// and renamed to DIR at the end; DIR must not exist or be empty.
void WriteSpannedSet(const std::string& dir, const std::vector<Disk>& disks);
// The same of a plan: with `exe`, the executable on disk 1 is written from
// it rather than from the disk's first file.
void WriteSpannedSet(const std::string& dir, const std::vector<PlannedDisk>& disks, const Pieces* exe);

}  // namespace tvsfx

#endif
