// Mistakes in what a package is built of, caught while it is built: a
// package given as the stub, an archive without members or with symbolic
// links, a setup command whose program the archive does not hold, no setup
// command at all, and member paths too long for a user's temporary folder.
#ifndef TVSFX_BUILDCHECKS_H
#define TVSFX_BUILDCHECKS_H

#include "bytes.h"
#include "config.h"
#include "ziparchive.h"

#include <string>
#include <vector>

namespace tvsfx {

// The extraction folder of a typical user, as the stub makes it: the
// temporary folder of a profile with a 20-character user name, and the
// stub's first folder name there.  Member paths are measured under it.
extern const char kTypicalExtractFolder[];

// Throws Error when `stub` is a finished package (or a spanned set's
// executable) rather than a bare stub: bytes behind its last PE section,
// a stub header whose offsets have been filled in, or a ZIP end record
// that ends the file.
void RefusePackageAsStub(const Bytes& stub);

// Throws Error for an archive (`data` holds it as `zip` reads it) that
// would install nothing, or not what was archived: one without members,
// or one holding symbolic links, which Windows would receive as small text
// files holding the links' targets.
void RefuseUnusableArchive(const ByteSource& data, const ZipArchive& zip);

// Warnings about the setup commands in `texts` (code page 1252 bytes, as
// the stub reads them): none at all, or a program that the archive does
// not hold and that is no program of the system.  Member names are read
// as the extractor reads them, in the OEM code page `codePage` unless
// flagged UTF-8.
void CollectCommandWarnings(const ZipArchive& zip, const ConfigTexts& texts, int codePage,
                            std::vector<std::string>& out);

// A warning naming the longest member whose path under
// kTypicalExtractFolder the stub would refuse as too long.
void CollectPathLengthWarnings(const ZipArchive& zip, int codePage, std::vector<std::string>& out);

// The program of a command as the stub splits it off: a quoted first word
// without its quotes, else everything up to the first blank or tab.
std::string CommandProgram(const std::string& command);

// Throws one Error listing every warning, when there are any.
void RefuseWarnings(const std::vector<std::string>& warnings);

}  // namespace tvsfx

#endif
