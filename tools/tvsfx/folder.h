// Packing a folder: the ZIP archive of a folder's tree, written with
// libzip, for BuildPackage to take like any other archive.
#ifndef TVSFX_FOLDER_H
#define TVSFX_FOLDER_H

#include "bytes.h"
#include "codepage.h"
#include "dostime.h"  // SourceDateEpoch

#include <string>

namespace tvsfx {

// The extractor's password field takes at most 254 characters.
enum { PASSWORD_MAX = 254 };

struct FolderOptions {
    int codePage = DEFAULT_OEM_CODE_PAGE;  // the OEM code page of the names
    std::string password;  // code page 1252 bytes (PasswordBytes); empty: nothing encrypted
    // Where the build writes: the package (-o) or, for a spanned set, the
    // set's folder (--span-dir).  Checked with CheckOutputOutsideFolder
    // when given.
    std::string output;
    std::string spanDir;
};

// The archive of everything under `folder`, written to zipPath, the files
// read in pieces and compressed on every core:
//   - a member for every file and every folder (empty ones included, their
//     names ending in "/"), named by its path relative to `folder` with "/"
//     between the parts: converted from UTF-8 to the OEM code page when
//     that code page holds the name and the extractor converts it back to
//     the same name (no UTF-8 flag), else kept in UTF-8 with flag bit 11
//     set in both headers; no extra fields;
//   - in byte order of the UTF-8 paths, so a folder comes before what it
//     holds;
//   - each member's time the modification time of its file or folder, no
//     later than SOURCE_DATE_EPOCH when that is set (SourceDateEpoch in
//     dostime.h), as
//     a DOS time in UTC, whatever the build machine's time zone (TZ):
//     rounded down to an even second, a time before 1980 becoming
//     1980-01-01 00:00:00;
//   - each file deflated, or stored when deflating does not make it
//     smaller; folders stored; ZIP64 records where sizes, offsets or the
//     count of members need them;
//   - with a password, every file (no folder) encrypted with the traditional
//     ZIP encryption.  Its 12-byte header is random, so only a build
//     without password gives the same bytes every time (in any time zone).
// A symbolic link whose target lies inside `folder` is packed as that
// target (a file's content, or a folder and what it holds); one that leads
// out of `folder`, to nothing, or to a folder that holds the link itself is
// refused.  So is anything that is neither a file nor a folder (a named
// pipe, a socket, a device), a name that is not valid UTF-8, that holds a
// backslash, or that the extractor refuses (MemberNameProblem, its length
// limit included), and two names that Windows takes for the same one (they
// differ only in the case of letters).  Every refusal is listed
// with the path of its file; nothing is packed then.  So is an output
// inside the folder (opts.output, opts.spanDir).  Throws Error.
void PackFolderToFile(const std::string& folder, const FolderOptions& opts, const std::string& zipPath);
// The same archive in memory (for tests and small folders).
Bytes PackFolder(const std::string& folder, const FolderOptions& opts);

// Throws Error, naming both paths, when what a build writes lies inside
// the folder it packs: the package `output` (its folder compared, since it
// need not exist yet) or, when `spanDir` is not empty, the spanned set's
// folder `spanDir` (and `output` is only the executable's name in it).
// The next build would pack the package into itself, and a file of the
// folder of that name would be replaced.  Paths are compared canonical,
// links resolved.  Reads nothing but the paths; a folder that does not
// exist is left to PackFolder to report.
void CheckOutputOutsideFolder(const std::string& folder, const std::string& output, const std::string& spanDir);

// The password as the extractor compares it: UTF-8 text converted to code
// page 1252 or, with `raw`, the bytes as given.  Throws Error for an empty
// password, a NUL byte, a character that code page 1252 lacks, and more
// than PASSWORD_MAX bytes.
std::string PasswordBytes(const std::string& text, bool raw);

}  // namespace tvsfx

#endif
