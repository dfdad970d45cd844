// The three kinds of resource that branding.cpp sets and reads, each in
// its own file: the icon (icon.cpp), the version information
// (versioninfo.cpp) and the manifest's execution level (manifest.cpp).
#ifndef TVSFX_BRANDINGPARTS_H
#define TVSFX_BRANDINGPARTS_H

#include "branding.h"
#include "peimage.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tvsfx {

// The resource of that numbered type and name, or nullptr (branding.cpp).
Resource* FindResource(std::vector<Resource>& res, std::uint16_t type, std::uint16_t name);
const Resource* FindResource(const std::vector<Resource>& res, std::uint16_t type, std::uint16_t name);

// Icon group 1 and its icons replaced by `images`, in `language`.
void SetIcon(std::vector<Resource>& res, const std::vector<IconImage>& images, std::uint16_t language);
// The images that icon group `group` lists, their data left empty.
// Throws Error for a damaged group or image, or an icon it lacks.
std::vector<IconImage> IconGroupImages(const std::vector<Resource>& res, const Resource& group);

// The version information of every resource replaced by one made of the
// branding's texts, in `language`.  Throws Error for a refused text.
void SetVersion(std::vector<Resource>& res, const Branding& b, std::uint16_t language);
// Reads a version resource into the report.  Throws Error when damaged.
void ReadVersion(const Bytes& d, BrandingReport& r);

// The level of manifest 1's requestedExecutionLevel set to `e`.  Throws
// Error when there is no manifest or no level to set.
void SetExecutionLevel(std::vector<Resource>& res, Elevation e);
// The level that a manifest asks for, none when it names none.
std::optional<std::string> ExecutionLevelOf(const Resource& manifest);

}  // namespace tvsfx

#endif
