// What `tvsfx inspect` and its member test (`inspect --test`) both read of
// a package: the end of a signed package's archive, the volumes of a
// spanned set joined into one buffer, and member names as the extractor
// reads them.
#ifndef TVSFX_INSPECTPARTS_H
#define TVSFX_INSPECTPARTS_H

#include "bytes.h"
#include "header.h"
#include "ziparchive.h"

#include <memory>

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
    std::shared_ptr<FileSource> source;  // the whole file, read in pieces
    Bytes file;                          // its head: stub and configuration block (HeadSize)
    std::vector<std::size_t> signatures; // in the whole file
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
std::optional<std::size_t> ArchiveEndBeforeTable(const ByteSource& file, std::size_t tableOffset);

// A spanned set read back from its disk folders: the executable `path`
// lies in DIR/disk1, the volumes in DIR/disk1, DIR/disk2, ...
struct SetVolume {
    unsigned disk = 0;      // 1-based
    std::string label;      // of .windows-label, "(none)" without one
    std::string fileName;   // the volume file looked for
    std::filesystem::path file;  // where it was found; empty when it is missing
    std::uint64_t size = 0;
};

struct SpannedVolumes {
    std::string problem;             // why no volume can be looked for
    std::vector<SetVolume> volumes;  // in disk order; reading stops at a missing one
    // The volumes found, one after another (a split package's without their
    // tags), and where each one's offsets count from in joined.
    std::shared_ptr<JoinedSource> joined;
    std::vector<std::size_t> diskBase;
    std::vector<std::shared_ptr<ByteSource>> files;  // what joined reads
    bool Complete() const { return problem.empty() && !volumes.empty() && !volumes.back().file.empty(); }
};

// Reads the volumes of the set whose executable (`exe`, with header `h`)
// is `path`.  With SFX_VOLUME_EXE the executable is the first volume.
// Throws Error when a volume file cannot be read.
SpannedVolumes ReadSpannedVolumes(const std::string& path, const std::shared_ptr<FileSource>& exe, const StubHeader& h);

// The volumes of a split package (SFX_SPLIT) beside its executable `path`:
// each one's tag checked against the package's header; a missing volume
// ends the list, with the problem said.  Never throws for a bad volume.
SpannedVolumes ReadSplitVolumes(const std::string& path, const StubHeader& h);

// Whether `path` lies in a folder named disk1 (in any case), where a
// spanned set's executable is read with its volumes.
bool InDiskOneFolder(const std::string& path);

// A member's name as the extractor reads it, in UTF-8 (an OEM name
// converted as the extractor converts it), with control characters and
// bytes that form no valid UTF-8 shown as \xNN.
std::string ShownName(const ZipMember& m, int codePage);

}  // namespace tvsfx

#endif
