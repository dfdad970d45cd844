// What a package tells Windows about itself: the stub's resources read,
// the icon (icon.cpp), the version information (versioninfo.cpp) and the
// execution level (manifest.cpp) put in, and the resources written back;
// and the same three read back for inspect.
#include "branding.h"

#include "brandingparts.h"
#include "header.h"

#include <algorithm>

namespace tvsfx {

Resource* FindResource(std::vector<Resource>& res, std::uint16_t type, std::uint16_t name) {
    for (Resource& r : res)
        if (r.type == ResourceId::Number(type) && r.name == ResourceId::Number(name)) return &r;
    return nullptr;
}

const Resource* FindResource(const std::vector<Resource>& res, std::uint16_t type, std::uint16_t name) {
    return FindResource(const_cast<std::vector<Resource>&>(res), type, name);
}

bool Branding::Any() const {
    return iconFile || elevation || std::any_of(version.begin(), version.end(), [](const auto& v) { return v; });
}

Bytes ApplyBranding(const Bytes& stub, const Branding& b) {
    if (!b.Any()) return stub;
    std::vector<Resource> res = ReadResources(stub, "the stub");
    // New resources take the language of the stub's own.
    std::uint16_t language = 0;
    for (std::uint16_t type : {RT_GROUP_ICON_TYPE, RT_MANIFEST_TYPE, RT_VERSION_TYPE})
        if (const Resource* r = FindResource(res, type, 1)) {
            language = r->language;
            break;
        }

    std::vector<std::string> holders;  // what was put in, for the signature check
    if (b.iconFile) {
        SetIcon(res, ReadIconFile(ReadFile(*b.iconFile), *b.iconFile), language);
        holders.push_back("the icon " + *b.iconFile);
    }
    if (std::any_of(b.version.begin(), b.version.end(), [](const auto& v) { return v; })) {
        SetVersion(res, b, language);
        holders.push_back("the version texts");
    }
    if (b.elevation) SetExecutionLevel(res, *b.elevation);

    Bytes out = ReplaceResources(stub, res, "the stub");
    // The stub finds its header by the signature: a second one brought in
    // with the new resources would make the header ambiguous.
    if (FindSignatures(out.data(), out.size()).size() > FindSignatures(stub.data(), stub.size()).size()) {
        std::string from;
        for (const std::string& h : holders) from += (from.empty() ? "" : " or ") + h;
        throw Error(from + " holds the stub header signature (4B 44 52 01 73 66 78 02), which must occur only "
                           "once in a package");
    }
    return out;
}

BrandingReport ReadBranding(const Bytes& file, const std::string& what) {
    const std::vector<Resource> res = ReadResources(file, what);
    BrandingReport r;
    if (const Resource* g = FindResource(res, RT_GROUP_ICON_TYPE, 1)) {
        r.hasIcon = true;
        r.icon = IconGroupImages(res, *g);
    }
    if (const Resource* v = FindResource(res, RT_VERSION_TYPE, 1)) ReadVersion(v->data, r);
    if (const Resource* m = FindResource(res, RT_MANIFEST_TYPE, 1)) {
        r.hasManifest = true;
        r.manifestLevel = ExecutionLevelOf(*m);
    }
    return r;
}

}  // namespace tvsfx
