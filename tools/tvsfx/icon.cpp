// The package's icon: the images of an .ico file, checked as Windows
// reads them, put in as icon group 1 with its icons, and read back for
// inspect.
#include "brandingparts.h"

#include <algorithm>
#include <set>

namespace tvsfx {

namespace {

// Byte sizes of the .ico file header, of one .ico directory entry, and of one group-icon resource
// entry, which drops the .ico entry's 4-byte offset and replaces it with a 2-byte icon number.
enum : std::size_t {
    ICONDIR_SIZE = 6,
    ICONDIRENTRY_SIZE = 16,
    GRPICONDIRENTRY_SIZE = 14,
};

// The standard eight-byte PNG file signature.
const std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

std::string Num(std::uint64_t v) { return std::to_string(v); }

bool IsPng(const std::uint8_t* p, std::size_t size) {
    // The size test comes first, so data shorter than 8 bytes is never compared.
    return size >= 8 && std::equal(kPngSignature, kPngSignature + 8, p);
}

// PNG stores its numbers big-endian, unlike the little-endian Get32 used for the bitmap and icon
// structures.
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
        // Channels per pixel for PNG colour types 0 to 6; types 1 and 5 do not exist and map to 0.
        // For example, 8-bit colour type 6 (RGBA) gives bitCount 8 × 4 = 32.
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
    // Only the 40-, 108- and 124-byte info headers are accepted; a file shorter than 40 bytes
    // fails here no matter what its first word says.
    if (n < 40 || (headerSize != 40 && headerSize != 108 && headerSize != 124))
        throw Error(where + " is neither a PNG image nor a bitmap");
    std::int32_t w = static_cast<std::int32_t>(Get32(p + 4)), h2 = static_cast<std::int32_t>(Get32(p + 8));
    unsigned planes = Get16(p + 12), bits = Get16(p + 14);
    // The stored height must be positive and even, and half of it at most 256. A 32×32 icon stores
    // 64, so a negative (top-down) height is rejected.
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

// The icon numbers that a group icon lists.
std::vector<std::uint16_t> GroupMembers(const Bytes& group) {
    if (group.size() < ICONDIR_SIZE) throw Error("icon group 1 is damaged: it is cut off");
    std::size_t count = Get16(group, 4);
    if (group.size() < ICONDIR_SIZE + count * GRPICONDIRENTRY_SIZE)
        throw Error("icon group 1 is damaged: its " + Num(count) + " entries are cut off");
    std::vector<std::uint16_t> ids;
    // Each 14-byte group entry carries its icon number in the last two bytes, at +12.
    for (std::size_t i = 0; i < count; ++i) ids.push_back(Get16(group, ICONDIR_SIZE + i * GRPICONDIRENTRY_SIZE + 12));
    return ids;
}

}  // namespace

void SetIcon(std::vector<Resource>& res, const std::vector<IconImage>& images, std::uint16_t language) {
    // Collects the members of the existing icon group 1 so that they can be removed together with
    // the group.
    std::set<std::uint16_t> old;
    for (const Resource& r : res)
        if (r.type == ResourceId::Number(RT_GROUP_ICON_TYPE) && r.name == ResourceId::Number(1))
            for (std::uint16_t id : GroupMembers(r.data)) old.insert(id);
    res.erase(std::remove_if(res.begin(), res.end(),
                             [&](const Resource& r) {
                                 bool group = r.type == ResourceId::Number(RT_GROUP_ICON_TYPE) &&
                                              r.name == ResourceId::Number(1);
                                 // Only numbered RT_ICON entries listed by the old group are
                                 // dropped; icons belonging to other groups stay.
                                 bool member = r.type == ResourceId::Number(RT_ICON_TYPE) && !r.name.IsText() &&
                                               old.count(r.name.number);
                                 return group || member;
                             }),
              res.end());
    // Numbers still used by the remaining icons are skipped, so new icons never clash with other
    // groups.
    std::set<std::uint16_t> used;
    for (const Resource& r : res)
        if (r.type == ResourceId::Number(RT_ICON_TYPE) && !r.name.IsText()) used.insert(r.name.number);

    Bytes group(ICONDIR_SIZE, 0);
    // The group header is reserved 0, type 1 (icon), then the image count.
    Put16(group, 2, 1);
    Put16(group, 4, static_cast<std::uint16_t>(images.size()));
    // Numbers are handed out from 1 upward into the gaps. With 1 and 2 still taken, three images
    // get 3, 4 and 5.
    std::uint16_t next = 1;
    for (const IconImage& img : images) {
        while (used.count(next)) ++next;
        // next is 16 bits, so after 65535 is taken it wraps to 0, which means no number is left.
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
        // The colour count is 2^bits below 8 bits (4 bits gives 16) and 0 for 8 bits or more.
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
    // The new group is appended after its icons, with the same language.
    res.push_back(g);
}

// The image bytes are needed only by DescribeImage and are cleared afterwards, so the result
// carries size and depth but no data.
std::vector<IconImage> IconGroupImages(const std::vector<Resource>& res, const Resource& group) {
    std::vector<IconImage> images;
    for (std::uint16_t id : GroupMembers(group.data)) {
        const Resource* icon = FindResource(res, RT_ICON_TYPE, id);
        // A member that names an icon the resource list lacks stops the read instead of being
        // skipped.
        if (!icon) throw Error("icon group 1 lists icon " + Num(id) + ", which the file does not hold");
        IconImage img;
        img.data = icon->data;
        DescribeImage(img, "icon " + Num(id));
        img.data.clear();
        images.push_back(img);
    }
    return images;
}

std::vector<IconImage> ReadIconFile(const Bytes& f, const std::string& what) {
    // PNG input is caught first so that it gets a specific message instead of the generic
    // directory error.
    if (IsPng(f.data(), f.size()))
        throw Error(what + " is a PNG image, not an icon (.ico) file; an .ico file holds the images of each size "
                           "(icotool -c from icoutils makes one from PNG images)");
    // A valid header is reserved 0 and type 1; type 2 marks a cursor, which is reported by name.
    if (f.size() < ICONDIR_SIZE || Get16(f, 0) != 0 || Get16(f, 2) != 1) {
        if (f.size() >= ICONDIR_SIZE && Get16(f, 0) == 0 && Get16(f, 2) == 2)
            throw Error(what + " is a cursor (.cur) file, not an icon (.ico) file");
        throw Error(what + " is not an icon (.ico) file: it does not begin with an icon directory (00 00 01 00)");
    }
    std::size_t count = Get16(f, 4);
    if (count == 0) throw Error(what + " is an icon file without images");
    // count is at most 65535, so the product cannot overflow before it is compared with the file
    // size.
    if (f.size() < ICONDIR_SIZE + count * ICONDIRENTRY_SIZE)
        throw Error(what + " is cut off: its directory of " + Num(count) + " images does not fit in " +
                    Num(f.size()) + " bytes");
    std::vector<IconImage> images;
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t entry = ICONDIR_SIZE + i * ICONDIRENTRY_SIZE;
        // Only the size and offset of each entry are read; width, height and depth are taken from
        // the image data by DescribeImage rather than trusted from the directory.
        std::uint32_t size = Get32(f, entry + 8), offset = Get32(f, entry + 12);
        std::string where = what + ": image " + Num(i + 1) + " of " + Num(count);
        if (size == 0) throw Error(where + " is empty");
        // offset is checked before f.size() - offset so that the subtraction cannot wrap below
        // zero.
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

}  // namespace tvsfx
