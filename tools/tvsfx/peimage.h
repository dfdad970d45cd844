// The PE image of a stub: its headers and sections, its resource tree read
// and written back, and the image checksum.  The builder rewrites the
// resources of its copy of the stub (icon, version information, manifest)
// with this code, so that no outside tool and no Windows is needed.
#ifndef TVSFX_PEIMAGE_H
#define TVSFX_PEIMAGE_H

#include "bytes.h"
#include "bytesource.h"

#include <string>
#include <vector>

namespace tvsfx {

// Well-known resource types.
enum : std::uint16_t {
    RT_ICON_TYPE = 3,
    RT_GROUP_ICON_TYPE = 14,
    RT_VERSION_TYPE = 16,
    RT_MANIFEST_TYPE = 24,
};

// A resource type or name: a number, or (when `text` is not empty) a
// string of UTF-16 code units.
struct ResourceId {
    std::uint16_t number = 0;
    std::u16string text;

    static ResourceId Number(std::uint16_t n) { return ResourceId{n, {}}; }
    bool IsText() const { return !text.empty(); }
    bool operator==(const ResourceId& o) const { return number == o.number && text == o.text; }
    bool operator!=(const ResourceId& o) const { return !(*this == o); }
    // The order of a resource directory: strings first, in code-unit
    // order, then numbers in ascending order.
    bool operator<(const ResourceId& o) const;
    std::string ToString() const;
};

struct Resource {
    ResourceId type;
    ResourceId name;
    std::uint16_t language = 0;
    std::uint32_t codePage = 0;
    Bytes data;
};

// What the builder needs to know of a PE file's layout.
struct PeLayout {
    struct Section {
        std::string name;
        std::size_t headerPos = 0;  // file offset of its 40-byte entry
        std::uint32_t virtualSize = 0, virtualAddress = 0;
        std::uint32_t rawSize = 0, rawPos = 0;
        std::uint32_t characteristics = 0;
    };
    bool plus = false;               // PE32+ (64-bit)
    std::size_t peHeader = 0;        // offset of "PE\0\0"
    std::size_t optionalHeader = 0;  // offset of the optional header
    std::size_t checksumPos = 0;     // offset of the CheckSum field
    std::size_t directoriesPos = 0;  // offset of the data directories
    std::uint32_t directoryCount = 0;
    std::uint32_t fileAlignment = 0, sectionAlignment = 0;
    std::vector<Section> sections;

    // The data directory `index` as (RVA or file offset, size); (0, 0)
    // when the image has no such entry.
    std::pair<std::uint32_t, std::uint32_t> Directory(const Bytes& file, std::uint32_t index) const;
    // The file offset of `size` bytes at `rva`, within one section's raw
    // data.  Throws Error when they do not lie there.
    std::size_t RvaToOffset(std::uint32_t rva, std::uint32_t size) const;
};

enum : std::uint32_t { DIR_RESOURCE = 2, DIR_SECURITY = 4, DIR_BASERELOC = 5 };

// Throws Error (naming `what`) when the file is no PE image or its headers
// or section table are cut off or inconsistent.
PeLayout ReadPeLayout(const Bytes& file, const std::string& what);

// Every resource of the image, in directory order.  An image without a
// resource directory has none.  Throws Error when the tree is damaged.
std::vector<Resource> ReadResources(const Bytes& file, const std::string& what);

// The resource section laid out for a section at `sectionRva`.
Bytes WriteResourceSection(const std::vector<Resource>& resources, std::uint32_t sectionRva);

// A copy of `file` whose resource section holds `resources`.  The section
// grows or shrinks in place; the base-relocation section, the only one
// that may follow it, moves behind it.  The section table, SizeOfImage,
// SizeOfInitializedData, the data directories and the checksum are
// brought up to date.  Refused (Error) for an image whose layout gives no
// room to do that safely: another section behind the resources, a data
// directory that points into what moves, data behind the last section
// (a package or a signed file rather than a bare stub).
Bytes ReplaceResources(const Bytes& file, const std::vector<Resource>& resources, const std::string& what);

// The image checksum as the loader's check computes it: the 16-bit
// one's-complement sum of the file (the CheckSum field taken as 0) plus
// the file's length.
std::uint32_t ComputePeChecksum(const Bytes& file, std::size_t checksumPos);
std::uint32_t ComputePeChecksum(const ByteSource& file, std::uint64_t checksumPos);

// Sets the CheckSum field of a PE file to the value of its bytes.
void UpdatePeChecksum(Bytes& file);

}  // namespace tvsfx

#endif
