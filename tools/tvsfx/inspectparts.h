// What `tvsfx inspect` and its member test (`inspect --test`) both read of
// a package: the end of a signed package's archive, the volumes of a
// spanned set joined into one buffer, and member names as the extractor
// reads them.
#ifndef TVSFX_INSPECTPARTS_H
#define TVSFX_INSPECTPARTS_H

#include "bytes.h"
#include "header.h"
#include "ziparchive.h"

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tvsfx {

// A package as `inspect` and its member test open it: the whole file,
// where the stub header's signature occurs (the first one is the header),
// and the header.  Throws Error saying why the file is no package (it
// cannot be read, holds no signature, or its header is cut off).
struct OpenedPackage {
    Bytes file;
    std::vector<std::size_t> signatures;
    StubHeader header;
};
OpenedPackage OpenPackage(const std::string& path);
// OpenPackage for a command: why the file is no package goes to err as
// the command's error, and false is returned.
bool OpenPackageFor(const std::string& path, std::ostream& err, OpenedPackage* package);

// Where the archive of a signed single-file package ends: signing aligns
// the certificate table at `tableOffset` to 8 bytes with zeros behind the
// archive.  Returns the end of the archive's end record, or none when no
// end record ends within those zeros.
std::optional<std::size_t> ArchiveEndBeforeTable(const Bytes& file, std::size_t tableOffset);

// A spanned set read back from its disk folders: the executable `path`
// lies in DIR/disk1, the volumes in DIR/disk1, DIR/disk2, ...
struct SetVolume {
    unsigned disk = 0;      // 1-based
    std::string label;      // of .windows-label, "(none)" without one
    std::string fileName;   // the volume file looked for
    std::filesystem::path file;  // where it was found; empty when it is missing
    std::size_t size = 0;
};

struct SpannedVolumes {
    std::string problem;             // why no volume can be looked for
    std::vector<SetVolume> volumes;  // in disk order; reading stops at a missing one
    Bytes joined;                    // the volumes found, one after another
    std::vector<std::size_t> diskBase;  // where each one starts in joined
    bool Complete() const { return problem.empty() && !volumes.empty() && !volumes.back().file.empty(); }
};

// Reads the volumes of the set whose executable (`exe`, with header `h`)
// is `path`.  With SFX_VOLUME_EXE the executable is the first volume.
// Throws Error when a volume file cannot be read.
SpannedVolumes ReadSpannedVolumes(const std::string& path, const Bytes& exe, const StubHeader& h);

// Whether `path` lies in a folder named disk1 (in any case), where a
// spanned set's executable is read with its volumes.
bool InDiskOneFolder(const std::string& path);

// A member's name as the extractor reads it, in UTF-8 (an OEM name
// converted as the extractor converts it), with control characters and
// bytes that form no valid UTF-8 shown as \xNN.
std::string ShownName(const ZipMember& m, int codePage);

}  // namespace tvsfx

#endif
