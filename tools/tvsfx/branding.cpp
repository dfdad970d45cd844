#include "branding.h"

#include "codepage.h"
#include "header.h"

#include <algorithm>
#include <set>

namespace tvsfx {

const std::array<VersionFieldInfo, VF_COUNT> kVersionFields = {{
    {"ProductName", "product-name"},
    {"ProductVersion", "product-version"},
    {"CompanyName", "company"},
    {"FileDescription", "file-description"},
    {"LegalCopyright", "copyright"},
}};

namespace {

enum : std::size_t {
    ICONDIR_SIZE = 6,
    ICONDIRENTRY_SIZE = 16,
    GRPICONDIRENTRY_SIZE = 14,
    FIXED_FILE_INFO_SIZE = 52,
    // A version text longer than this is no name or notice but a mistake;
    // it also keeps the whole resource within its 16-bit length fields.
    MAX_VERSION_TEXT = 1024,
};
enum : std::uint32_t {
    FIXED_SIGNATURE = 0xFEEF04BDu,
    VOS_NT_WINDOWS32 = 0x00040004u,
    VFT_APP = 1,
    LANG_EN_US = 0x0409,
    CP_UTF16 = 1200,
};

const std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

std::string Num(std::uint64_t v) { return std::to_string(v); }

bool IsPng(const std::uint8_t* p, std::size_t size) {
    return size >= 8 && std::equal(kPngSignature, kPngSignature + 8, p);
}

std::uint32_t Get32BE(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// Size and depth of one image; throws Error with `where` for anything an
// icon cannot hold.
void DescribeImage(IconImage& img, const std::string& where) {
    const std::uint8_t* p = img.data.data();
    const std::size_t n = img.data.size();
    if (IsPng(p, n)) {
        // The IHDR chunk comes first: length 13, "IHDR", width, height,
        // bit depth, colour type.
        if (n < 8 + 8 + 13 || Get32BE(p + 8) != 13 || !std::equal(p + 12, p + 16, "IHDR"))
            throw Error(where + " is a PNG image without its IHDR header");
        std::uint32_t w = Get32BE(p + 16), h = Get32BE(p + 20);
        if (w == 0 || h == 0 || w > 256 || h > 256)
            throw Error(where + " is a PNG image of " + Num(w) + "x" + Num(h) + " pixels; an icon image is 1 to 256 "
                        "pixels wide and high");
        static const unsigned channels[7] = {1, 0, 3, 1, 2, 0, 4};
        unsigned type = p[25];
        if (type > 6 || channels[type] == 0) throw Error(where + " is a PNG image of unknown colour type " + Num(type));
        img.png = true;
        img.width = w;
        img.height = h;
        img.bitCount = p[24] * channels[type];
        return;
    }
    // A device-independent bitmap: the colour image and the mask one above
    // the other, so the header gives twice the height.
    std::uint32_t headerSize = n >= 4 ? Get32(p) : 0;
    if (n < 40 || (headerSize != 40 && headerSize != 108 && headerSize != 124))
        throw Error(where + " is neither a PNG image nor a bitmap");
    std::int32_t w = static_cast<std::int32_t>(Get32(p + 4)), h2 = static_cast<std::int32_t>(Get32(p + 8));
    unsigned planes = Get16(p + 12), bits = Get16(p + 14);
    if (w <= 0 || w > 256 || h2 <= 0 || h2 % 2 || h2 / 2 > 256)
        throw Error(where + " is a bitmap of " + Num(std::uint32_t(w)) + "x" + Num(std::uint32_t(h2)) +
                    " (width x twice the height); an icon image is 1 to 256 pixels wide and high");
    if (planes != 1 || (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32))
        throw Error(where + " is a bitmap of " + Num(planes) + " plane(s) of " + Num(bits) +
                    " bits, which no icon has");
    img.width = static_cast<unsigned>(w);
    img.height = static_cast<unsigned>(h2 / 2);
    img.bitCount = bits;
}

// ---- version information ------------------------------------------------
//
// A version resource is a tree of nodes, each: its length, its value's
// length, its type (1 text, 0 binary), a NUL-terminated UTF-16 key, its
// value and its children, value and children aligned to 4 bytes.

void Pad4(Bytes& b) {
    while (b.size() % 4) b.push_back(0);
}

void PutText(Bytes& b, const std::u16string& text) {
    for (char16_t c : text) {
        b.push_back(static_cast<std::uint8_t>(c));
        b.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    b.push_back(0);
    b.push_back(0);
}

Bytes VersionNode(const std::u16string& key, std::uint16_t type, const Bytes& value, std::uint16_t valueLength,
                  const std::vector<Bytes>& children) {
    Bytes node(6, 0);
    PutText(node, key);
    Pad4(node);
    Append(node, value);
    for (const Bytes& child : children) {
        Pad4(node);
        Append(node, child);
    }
    if (node.size() > 0xFFFF) throw Error("the version information would exceed 65535 bytes");
    Put16(node, 0, static_cast<std::uint16_t>(node.size()));
    Put16(node, 2, valueLength);
    Put16(node, 4, type);
    return node;
}

std::u16string Ascii16(const char* s) { return std::u16string(s, s + std::char_traits<char>::length(s)); }

std::u16string Utf16(const std::string& utf8, const std::string& option) {
    std::u32string chars;
    std::size_t bad = 0;
    if (!DecodeUtf8(utf8, chars, &bad))
        throw Error("--" + option + ": the text is not valid UTF-8 (byte " + Num(bad + 1) + ")");
    std::u16string out;
    for (char32_t c : chars) {
        if (c < 0x20 || c == 0x7F)
            throw Error("--" + option + ": the text holds the control character U+" +
                        Hex32(static_cast<std::uint32_t>(c)).substr(6));
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    if (out.empty()) throw Error("--" + option + ": the text is empty");
    if (out.size() > MAX_VERSION_TEXT)
        throw Error("--" + option + ": the text has " + Num(out.size()) + " UTF-16 units; at most " +
                    Num(MAX_VERSION_TEXT) + " fit");
    return out;
}

std::string Utf8Of(const std::u16string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        out += EncodeUtf8(c);
    }
    return out;
}

Bytes MakeVersionResource(const Branding& b) {
    std::array<std::uint16_t, 4> number{};
    if (b.version[VF_PRODUCT_VERSION]) number = ParseVersionNumber(*b.version[VF_PRODUCT_VERSION]);
    Bytes fixed(FIXED_FILE_INFO_SIZE, 0);
    Put32(fixed, 0, FIXED_SIGNATURE);
    Put32(fixed, 4, 0x00010000u);
    const std::uint32_t ms = (std::uint32_t(number[0]) << 16) | number[1];
    const std::uint32_t ls = (std::uint32_t(number[2]) << 16) | number[3];
    Put32(fixed, 8, ms);   // file version
    Put32(fixed, 12, ls);
    Put32(fixed, 16, ms);  // product version
    Put32(fixed, 20, ls);
    Put32(fixed, 24, 0x3F);  // every flag bit is meaningful, none set
    Put32(fixed, 32, VOS_NT_WINDOWS32);
    Put32(fixed, 36, VFT_APP);

    std::vector<std::pair<std::string, std::u16string>> texts;
    for (std::size_t f = 0; f < VF_COUNT; ++f) {
        if (!b.version[f]) continue;
        std::u16string text = Utf16(*b.version[f], kVersionFields[f].option);
        texts.push_back({kVersionFields[f].key, text});
        // Explorer shows the file's version text beside the product's.
        if (f == VF_PRODUCT_VERSION) texts.push_back({"FileVersion", text});
    }
    std::vector<Bytes> strings;
    for (const auto& [key, text] : texts) {
        Bytes value;
        PutText(value, text);
        strings.push_back(VersionNode(Ascii16(key.c_str()), 1, value, static_cast<std::uint16_t>(text.size() + 1), {}));
    }
    Bytes table = VersionNode(u"040904B0", 1, {}, 0, strings);
    Bytes stringInfo = VersionNode(u"StringFileInfo", 1, {}, 0, {table});
    Bytes translation(4, 0);
    Put16(translation, 0, LANG_EN_US);
    Put16(translation, 2, CP_UTF16);
    Bytes var = VersionNode(u"Translation", 0, translation, 4, {});
    Bytes varInfo = VersionNode(u"VarFileInfo", 1, {}, 0, {var});
    return VersionNode(u"VS_VERSION_INFO", 0, fixed, FIXED_FILE_INFO_SIZE, {stringInfo, varInfo});
}

struct VersionNodeView {
    std::u16string key;
    std::uint16_t type = 0, valueLength = 0;
    std::size_t value = 0, valueEnd = 0, end = 0;  // value is [value, valueEnd); children [valueEnd', end)
    std::size_t children = 0;
};

std::size_t Align4(std::size_t v) { return (v + 3) & ~std::size_t(3); }

VersionNodeView ReadVersionNode(const Bytes& d, std::size_t pos, std::size_t limit) {
    auto damaged = [](const std::string& why) { return Error("the version information is damaged: " + why); };
    if (pos + 6 > limit) throw damaged("a node is cut off");
    VersionNodeView n;
    std::uint16_t length = Get16(d, pos);
    n.valueLength = Get16(d, pos + 2);
    n.type = Get16(d, pos + 4);
    if (length < 6 || pos + length > limit) throw damaged("a node's length does not fit");
    n.end = pos + length;
    std::size_t at = pos + 6;
    for (;; at += 2) {
        if (at + 2 > n.end) throw damaged("a key has no end");
        char16_t c = static_cast<char16_t>(Get16(d, at));
        if (c == 0) break;
        n.key.push_back(c);
    }
    n.value = std::min(Align4(at + 2), n.end);
    std::size_t valueBytes = n.type == 1 ? 2u * n.valueLength : n.valueLength;
    n.valueEnd = std::min(n.value + valueBytes, n.end);
    n.children = std::min(Align4(n.valueEnd), n.end);
    return n;
}

std::vector<VersionNodeView> VersionChildren(const Bytes& d, const VersionNodeView& n) {
    std::vector<VersionNodeView> out;
    for (std::size_t at = n.children; at + 6 <= n.end; at = Align4(out.back().end)) {
        out.push_back(ReadVersionNode(d, at, n.end));
        if (out.size() > 4096) throw Error("the version information is damaged: too many nodes");
    }
    return out;
}

void ReadVersion(const Bytes& d, BrandingReport& r) {
    VersionNodeView root = ReadVersionNode(d, 0, d.size());
    if (root.valueEnd - root.value >= FIXED_FILE_INFO_SIZE && Get32(d, root.value) == FIXED_SIGNATURE) {
        for (int i = 0; i < 2; ++i) {
            std::uint32_t ms = Get32(d, root.value + 8 + 8 * i), ls = Get32(d, root.value + 12 + 8 * i);
            std::array<std::uint16_t, 4>& v = i == 0 ? r.fileVersion : r.productVersion;
            v = {static_cast<std::uint16_t>(ms >> 16), static_cast<std::uint16_t>(ms),
                 static_cast<std::uint16_t>(ls >> 16), static_cast<std::uint16_t>(ls)};
        }
    }
    for (const VersionNodeView& info : VersionChildren(d, root)) {
        if (info.key != u"StringFileInfo") continue;
        for (const VersionNodeView& table : VersionChildren(d, info)) {
            for (const VersionNodeView& s : VersionChildren(d, table)) {
                std::u16string text;
                for (std::size_t at = s.value; at + 2 <= s.end; at += 2) {
                    char16_t c = static_cast<char16_t>(Get16(d, at));
                    if (c == 0) break;
                    text.push_back(c);
                }
                r.strings.push_back({Utf8Of(s.key), Utf8Of(text)});
            }
            break;  // the first table is the one Explorer shows
        }
    }
    r.hasVersion = true;
}

// ---- manifest ----------------------------------------------------------

// Where the value of the level attribute of requestedExecutionLevel lies
// in the manifest text: [first, second).  (npos, npos) when it has none.
std::pair<std::size_t, std::size_t> LevelValue(const std::string& text) {
    const std::size_t none = std::string::npos;
    std::size_t element = text.find("<requestedExecutionLevel");
    if (element == none) return {none, none};
    std::size_t close = text.find('>', element);
    if (close == none) return {none, none};
    for (std::size_t at = text.find("level", element); at != none && at < close; at = text.find("level", at + 1)) {
        if (text[at - 1] != ' ' && text[at - 1] != '\t' && text[at - 1] != '\n' && text[at - 1] != '\r') continue;
        std::size_t p = at + 5;
        while (p < close && (text[p] == ' ' || text[p] == '\t')) ++p;
        if (p >= close || text[p] != '=') continue;
        ++p;
        while (p < close && (text[p] == ' ' || text[p] == '\t')) ++p;
        if (p >= close || (text[p] != '"' && text[p] != '\'')) continue;
        std::size_t end = text.find(text[p], p + 1);
        if (end == none || end > close) return {none, none};
        return {p + 1, end};
    }
    return {none, none};
}

Resource* Find(std::vector<Resource>& res, std::uint16_t type, std::uint16_t name) {
    for (Resource& r : res)
        if (r.type == ResourceId::Number(type) && r.name == ResourceId::Number(name)) return &r;
    return nullptr;
}

const Resource* Find(const std::vector<Resource>& res, std::uint16_t type, std::uint16_t name) {
    return Find(const_cast<std::vector<Resource>&>(res), type, name);
}

// The icon numbers that a group icon lists.
std::vector<std::uint16_t> GroupMembers(const Bytes& group) {
    if (group.size() < ICONDIR_SIZE) throw Error("icon group 1 is damaged: it is cut off");
    std::size_t count = Get16(group, 4);
    if (group.size() < ICONDIR_SIZE + count * GRPICONDIRENTRY_SIZE)
        throw Error("icon group 1 is damaged: its " + Num(count) + " entries are cut off");
    std::vector<std::uint16_t> ids;
    for (std::size_t i = 0; i < count; ++i) ids.push_back(Get16(group, ICONDIR_SIZE + i * GRPICONDIRENTRY_SIZE + 12));
    return ids;
}

void SetIcon(std::vector<Resource>& res, const std::vector<IconImage>& images, std::uint16_t language) {
    std::set<std::uint16_t> old;
    for (const Resource& r : res)
        if (r.type == ResourceId::Number(RT_GROUP_ICON_TYPE) && r.name == ResourceId::Number(1))
            for (std::uint16_t id : GroupMembers(r.data)) old.insert(id);
    res.erase(std::remove_if(res.begin(), res.end(),
                             [&](const Resource& r) {
                                 bool group = r.type == ResourceId::Number(RT_GROUP_ICON_TYPE) &&
                                              r.name == ResourceId::Number(1);
                                 bool member = r.type == ResourceId::Number(RT_ICON_TYPE) && !r.name.IsText() &&
                                               old.count(r.name.number);
                                 return group || member;
                             }),
              res.end());
    std::set<std::uint16_t> used;
    for (const Resource& r : res)
        if (r.type == ResourceId::Number(RT_ICON_TYPE) && !r.name.IsText()) used.insert(r.name.number);

    Bytes group(ICONDIR_SIZE, 0);
    Put16(group, 2, 1);
    Put16(group, 4, static_cast<std::uint16_t>(images.size()));
    std::uint16_t next = 1;
    for (const IconImage& img : images) {
        while (used.count(next)) ++next;
        if (next == 0) throw Error("no free icon number is left in the stub");
        used.insert(next);
        Resource icon;
        icon.type = ResourceId::Number(RT_ICON_TYPE);
        icon.name = ResourceId::Number(next);
        icon.language = language;
        icon.data = img.data;
        res.push_back(icon);

        std::size_t at = group.size();
        group.resize(at + GRPICONDIRENTRY_SIZE, 0);
        group[at] = static_cast<std::uint8_t>(img.width & 0xFF);  // 256 is written as 0
        group[at + 1] = static_cast<std::uint8_t>(img.height & 0xFF);
        group[at + 2] = static_cast<std::uint8_t>(img.bitCount < 8 ? 1u << img.bitCount : 0);
        Put16(group, at + 4, 1);
        Put16(group, at + 6, static_cast<std::uint16_t>(img.bitCount));
        Put32(group, at + 8, static_cast<std::uint32_t>(img.data.size()));
        Put16(group, at + 12, next);
    }
    Resource g;
    g.type = ResourceId::Number(RT_GROUP_ICON_TYPE);
    g.name = ResourceId::Number(1);
    g.language = language;
    g.data = group;
    res.push_back(g);
}

}  // namespace

std::vector<IconImage> ReadIconFile(const Bytes& f, const std::string& what) {
    if (IsPng(f.data(), f.size()))
        throw Error(what + " is a PNG image, not an icon (.ico) file; an .ico file holds the images of each size "
                           "(icotool -c from icoutils makes one from PNG images)");
    if (f.size() < ICONDIR_SIZE || Get16(f, 0) != 0 || Get16(f, 2) != 1) {
        if (f.size() >= ICONDIR_SIZE && Get16(f, 0) == 0 && Get16(f, 2) == 2)
            throw Error(what + " is a cursor (.cur) file, not an icon (.ico) file");
        throw Error(what + " is not an icon (.ico) file: it does not begin with an icon directory (00 00 01 00)");
    }
    std::size_t count = Get16(f, 4);
    if (count == 0) throw Error(what + " is an icon file without images");
    if (f.size() < ICONDIR_SIZE + count * ICONDIRENTRY_SIZE)
        throw Error(what + " is cut off: its directory of " + Num(count) + " images does not fit in " +
                    Num(f.size()) + " bytes");
    std::vector<IconImage> images;
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t entry = ICONDIR_SIZE + i * ICONDIRENTRY_SIZE;
        std::uint32_t size = Get32(f, entry + 8), offset = Get32(f, entry + 12);
        std::string where = what + ": image " + Num(i + 1) + " of " + Num(count);
        if (size == 0) throw Error(where + " is empty");
        if (offset > f.size() || f.size() - offset < size)
            throw Error(where + " (" + Num(size) + " bytes at offset " + Num(offset) +
                        ") lies beyond the end of the file (" + Num(f.size()) + " bytes)");
        IconImage img;
        img.data.assign(f.begin() + offset, f.begin() + offset + size);
        DescribeImage(img, where);
        images.push_back(std::move(img));
    }
    return images;
}

std::array<std::uint16_t, 4> ParseVersionNumber(const std::string& text) {
    std::array<std::uint16_t, 4> v{};
    std::size_t part = 0, digits = 0;
    std::uint32_t value = 0;
    auto bad = [&] {
        return Error("--product-version: \"" + text + "\" is not a version a.b.c.d of four numbers from 0 to 65535");
    };
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '.') {
            if (digits == 0 || part > 3) throw bad();
            v[part++] = static_cast<std::uint16_t>(value);
            value = 0;
            digits = 0;
        } else if (text[i] >= '0' && text[i] <= '9' && digits < 5) {
            value = value * 10 + static_cast<std::uint32_t>(text[i] - '0');
            ++digits;
            if (value > 0xFFFF) throw bad();
        } else {
            throw bad();
        }
    }
    if (part != 4) throw bad();
    return v;
}

std::optional<Elevation> ParseElevation(const std::string& option) {
    if (option == "as-invoker") return Elevation::AsInvoker;
    if (option == "highest") return Elevation::Highest;
    if (option == "admin") return Elevation::Admin;
    return std::nullopt;
}

const char* ManifestLevel(Elevation e) {
    switch (e) {
        case Elevation::Highest: return "highestAvailable";
        case Elevation::Admin: return "requireAdministrator";
        case Elevation::AsInvoker: break;
    }
    return "asInvoker";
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
        if (const Resource* r = Find(res, type, 1)) {
            language = r->language;
            break;
        }

    std::vector<std::string> holders;  // what was put in, for the signature check
    if (b.iconFile) {
        SetIcon(res, ReadIconFile(ReadFile(*b.iconFile), *b.iconFile), language);
        holders.push_back("the icon " + *b.iconFile);
    }
    if (std::any_of(b.version.begin(), b.version.end(), [](const auto& v) { return v; })) {
        Resource v;
        v.type = ResourceId::Number(RT_VERSION_TYPE);
        v.name = ResourceId::Number(1);
        v.language = language;
        v.data = MakeVersionResource(b);
        res.erase(std::remove_if(res.begin(), res.end(),
                                 [](const Resource& r) { return r.type == ResourceId::Number(RT_VERSION_TYPE); }),
                  res.end());
        res.push_back(v);
        holders.push_back("the version texts");
    }
    if (b.elevation) {
        Resource* m = Find(res, RT_MANIFEST_TYPE, 1);
        if (!m) throw Error("the stub carries no manifest, so --elevation has nothing to set");
        std::string text(m->data.begin(), m->data.end());
        auto [first, last] = LevelValue(text);
        if (first == std::string::npos)
            throw Error("the stub's manifest has no requestedExecutionLevel with a level, so --elevation has "
                        "nothing to set");
        text.replace(first, last - first, ManifestLevel(*b.elevation));
        m->data.assign(text.begin(), text.end());
    }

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
    if (const Resource* g = Find(res, RT_GROUP_ICON_TYPE, 1)) {
        r.hasIcon = true;
        for (std::uint16_t id : GroupMembers(g->data)) {
            const Resource* icon = Find(res, RT_ICON_TYPE, id);
            if (!icon) throw Error("icon group 1 lists icon " + Num(id) + ", which the file does not hold");
            IconImage img;
            img.data = icon->data;
            DescribeImage(img, "icon " + Num(id));
            img.data.clear();
            r.icon.push_back(img);
        }
    }
    if (const Resource* v = Find(res, RT_VERSION_TYPE, 1)) ReadVersion(v->data, r);
    if (const Resource* m = Find(res, RT_MANIFEST_TYPE, 1)) {
        r.hasManifest = true;
        std::string text(m->data.begin(), m->data.end());
        auto [first, last] = LevelValue(text);
        if (first != std::string::npos) r.manifestLevel = text.substr(first, last - first);
    }
    return r;
}

}  // namespace tvsfx
