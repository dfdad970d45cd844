// What a package tells Windows about itself: its icon, its version
// information and the execution level of its manifest.  The builder sets
// them in its copy of the stub; inspect reads them back.
#ifndef TVSFX_BRANDING_H
#define TVSFX_BRANDING_H

#include "bytes.h"
#include "peimage.h"

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tvsfx {

// One image of an icon.
struct IconImage {
    unsigned width = 0, height = 0;  // in pixels, 1 to 256
    unsigned bitCount = 0;           // bits per pixel
    bool png = false;                // PNG-compressed rather than a bitmap
    Bytes data;                      // the image as the .ico holds it
};

// The images of an .ico file.  Throws Error, naming `what`, for a file
// that is not an icon or whose images are damaged.
std::vector<IconImage> ReadIconFile(const Bytes& file, const std::string& what);

// The version strings, in the order Explorer lists them.
enum VersionField { VF_PRODUCT_NAME, VF_PRODUCT_VERSION, VF_COMPANY, VF_FILE_DESCRIPTION, VF_COPYRIGHT, VF_COUNT };

struct VersionFieldInfo {
    const char* key;     // the key in the string table ("ProductName")
    const char* option;  // the builder's option, without "--"
};
extern const std::array<VersionFieldInfo, VF_COUNT> kVersionFields;

// "a.b.c.d", each part 0 to 65535.  Throws Error otherwise.
std::array<std::uint16_t, 4> ParseVersionNumber(const std::string& text);

// Which manifest execution level a package asks for.
enum class Elevation { AsInvoker, Highest, Admin };
// "as-invoker", "highest", "admin".  nullopt for anything else.
std::optional<Elevation> ParseElevation(const std::string& option);
const char* ManifestLevel(Elevation e);  // "asInvoker", ...

struct Branding {
    std::optional<std::string> iconFile;                      // an .ico file
    std::array<std::optional<std::string>, VF_COUNT> version;  // UTF-8 texts
    std::optional<Elevation> elevation;
    bool Any() const;
};

// The stub with the branding's resources in place of its own.  Returns
// the stub itself when the branding asks for nothing.  Throws Error for a
// refused icon or text, and for a stub whose resources cannot be
// rewritten.
Bytes ApplyBranding(const Bytes& stub, const Branding& branding);

// What the resources of an image say, for inspect.
struct BrandingReport {
    std::vector<IconImage> icon;  // of icon group 1 (data left empty)
    bool hasIcon = false;
    bool hasVersion = false;
    std::array<std::uint16_t, 4> fileVersion{}, productVersion{};
    std::vector<std::pair<std::string, std::string>> strings;  // key, UTF-8 value
    std::optional<std::string> manifestLevel;                  // of manifest 1
    bool hasManifest = false;
};

// Throws Error when the image or a resource cannot be read.
BrandingReport ReadBranding(const Bytes& file, const std::string& what);

}  // namespace tvsfx

#endif
