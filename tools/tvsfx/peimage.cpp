/*
 * Parses the PE headers and section table into a PeLayout, which the other functions use to find
 * data directories and turn RVAs into file offsets. ReadResources walks the three-level resource
 * tree through TreeReader, checking every offset against the directory's size.
 * WriteResourceSection lays a set of resources out as a fresh tree for a given RVA.
 * ReplaceResources joins the two: it checks that the stub's layout lets the resource section
 * change size, splices a new tree in, moves the base relocations behind it, fixes the headers, and
 * last recomputes the checksum with UpdatePeChecksum, which must follow every other header write.
 */
#include "peimage.h"

#include <algorithm>
#include <map>

namespace tvsfx {

namespace {

// Offsets and sizes of the PE/COFF format. DOS_PE_POINTER is the MZ header field that holds the PE
// header's offset, and SECTION_ENTRY is one section table entry. The RESOURCE_ sizes are a
// directory header, one of its entries and a data entry. SUBDIRECTORY_BIT is the top bit: in a
// name field it marks a string offset, and in a target field it marks a subdirectory.
enum : std::size_t {
    DOS_PE_POINTER = 0x3C,
    COFF_SIZE = 20,
    SECTION_ENTRY = 40,
    PE32_MAGIC = 0x10B,
    PE32_PLUS_MAGIC = 0x20B,
    // Offsets within the optional header.
    OPT_SIZE_OF_INITIALIZED_DATA = 8,
    OPT_SECTION_ALIGNMENT = 32,
    OPT_FILE_ALIGNMENT = 36,
    OPT_SIZE_OF_IMAGE = 56,
    OPT_SIZE_OF_HEADERS = 60,
    OPT_CHECKSUM = 64,
    OPT_DIR_COUNT_32 = 92,
    OPT_DIR_COUNT_64 = 108,
    RESOURCE_DIR_SIZE = 16,
    RESOURCE_ENTRY_SIZE = 8,
    RESOURCE_DATA_ENTRY = 16,
    SUBDIRECTORY_BIT = 0x80000000u,
    SCN_INITIALIZED_DATA = 0x40,
    // No stub has more than a few dozen resources; a tree that claims
    // more is damaged (or built to make a reader loop for long).
    MAX_RESOURCES = 4096,
};

std::string Num(std::uint64_t v) { return std::to_string(v); }

// Rounds v up to a multiple of a, e.g. AlignUp(98, 8) = 104; an alignment of 0 leaves v as it is.
std::uint32_t AlignUp(std::uint32_t v, std::uint32_t a) { return a == 0 ? v : (v + a - 1) / a * a; }

// True when len bytes from pos lie inside b; testing pos <= size first and then subtracting keeps
// a huge pos or len from wrapping.
bool Within(const Bytes& b, std::size_t pos, std::size_t len) { return pos <= b.size() && b.size() - pos >= len; }

// Reads the three-level resource tree (type, name, language) of the
// section whose raw data is `rsrc` and whose RVA is `base`.
class TreeReader {
public:
    // Every offset the reader follows is relative to rsrcPos, the file offset of the tree, and
    // bounded by rsrcSize, the size the data directory gives. file, pe and what are held by
    // reference and must outlive the reader.
    TreeReader(const Bytes& file, const PeLayout& pe, std::size_t rsrcPos, std::uint32_t rsrcSize,
               const std::string& what)
        : file_(file), pe_(pe), pos_(rsrcPos), size_(rsrcSize), what_(what) {}

    // Starts at the root directory at offset 0 with an empty Resource and collects one leaf per
    // language entry, in the order the directories list them.
    std::vector<Resource> Read() {
        Directory(0, 0, Resource());
        return std::move(out_);
    }

private:
    [[noreturn]] void Damaged(const std::string& why) const {
        throw Error(what_ + ": the resource directory is damaged: " + why);
    }

    // Throws unless len bytes at offset lie within the tree; the first test keeps size_ - offset
    // from wrapping.
    void Need(std::uint32_t offset, std::uint32_t len, const char* item) const {
        if (offset > size_ || size_ - offset < len)
            Damaged(std::string(item) + " at offset " + Num(offset) + " lies beyond the directory's " +
                    Num(size_) + " bytes");
    }

    std::uint32_t At32(std::uint32_t offset) const { return Get32(file_, pos_ + offset); }
    std::uint16_t At16(std::uint32_t offset) const { return Get16(file_, pos_ + offset); }

    // Decodes a type or name field. With the top bit clear it is a number, which must fit the 16
    // bits of ResourceId. With the top bit set, the low bits give the tree offset of a 16-bit
    // length followed by that many UTF-16 code units. An empty name is refused because a
    // ResourceId with empty text would read back as the number 0.
    ResourceId Id(std::uint32_t field) const {
        if (!(field & SUBDIRECTORY_BIT)) {
            if (field > 0xFFFF) Damaged("a resource number above 65535");
            return ResourceId::Number(static_cast<std::uint16_t>(field));
        }
        std::uint32_t at = field & ~SUBDIRECTORY_BIT;
        Need(at, 2, "a name");
        std::uint16_t len = At16(at);
        if (len == 0) Damaged("an empty resource name");
        Need(at + 2, 2u * len, "a name");
        ResourceId id;
        for (std::uint16_t i = 0; i < len; ++i) id.text.push_back(static_cast<char16_t>(At16(at + 2 + 2u * i)));
        return id;
    }

    // Reads the directory at offset for level 0 (types), 1 (names) or 2 (languages). r is taken by
    // value so that each branch carries its own type and name into the recursion. The depth is
    // bounded at three levels because level 2 entries must point to data.
    void Directory(std::uint32_t offset, int level, Resource r) {
        Need(offset, RESOURCE_DIR_SIZE, "a directory");
        // The entry count is the named count at byte 12 plus the numbered count at byte 14; both
        // are 16 bits, so count * 8 stays far below 2^32.
        std::uint32_t count = std::uint32_t(At16(offset + 12)) + At16(offset + 14);
        Need(offset + RESOURCE_DIR_SIZE, count * RESOURCE_ENTRY_SIZE, "a directory's entries");
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint32_t entry = offset + RESOURCE_DIR_SIZE + i * RESOURCE_ENTRY_SIZE;
            std::uint32_t nameField = At32(entry), target = At32(entry + 4);
            bool sub = (target & SUBDIRECTORY_BIT) != 0;
            target &= ~SUBDIRECTORY_BIT;
            if (level == 0) r.type = Id(nameField);
            else if (level == 1) r.name = Id(nameField);
            else if (nameField & SUBDIRECTORY_BIT) Damaged("a language given by name");
            else if (nameField > 0xFFFF) Damaged("a language number above 65535");
            else r.language = static_cast<std::uint16_t>(nameField);

            // Above the language level every entry must lead to a subdirectory.
            if (level < 2) {
                if (!sub) Damaged("data where a directory belongs (level " + Num(level + 1) + ")");
                Directory(target, level + 1, r);
                continue;
            }
            if (sub) Damaged("a fourth level of directories");
            // A data entry holds the data's RVA, its size and its code page at bytes 0, 4 and 8.
            Need(target, RESOURCE_DATA_ENTRY, "a data entry");
            std::uint32_t rva = At32(target), len = At32(target + 4);
            std::size_t at = 0;
            // RvaToOffset returns only an offset whose len bytes lie in one section's raw data,
            // which ReadPeLayout has checked against the file's end, so the copy below stays in
            // bounds.
            try {
                at = pe_.RvaToOffset(rva, len);
            } catch (const Error&) {
                Damaged("the data of resource " + r.type.ToString() + "/" + r.name.ToString() + " (RVA " +
                        Num(rva) + ", " + Num(len) + " bytes) lies outside the file's sections");
            }
            r.codePage = At32(target + 8);
            r.data.assign(file_.begin() + static_cast<std::ptrdiff_t>(at),
                          file_.begin() + static_cast<std::ptrdiff_t>(at + len));
            // Checked before each push, so a tree that lists the same data entry over and over
            // stops at 4096 leaves instead of growing without end.
            if (out_.size() >= MAX_RESOURCES) Damaged("more than " + Num(MAX_RESOURCES) + " resources");
            out_.push_back(r);
        }
    }

    const Bytes& file_;
    const PeLayout& pe_;
    std::size_t pos_;
    std::uint32_t size_;
    const std::string& what_;
    std::vector<Resource> out_;
};

}  // namespace

// Every text id sorts before every number, matching the directory rule that named entries precede
// numbered ones; WriteResourceSection relies on this order when it writes the two counts.
bool ResourceId::operator<(const ResourceId& o) const {
    if (IsText() != o.IsText()) return IsText();
    if (IsText()) return text < o.text;
    return number < o.number;
}

// Numbers print in decimal. Text prints in quotes, with each code unit outside printable ASCII
// shown as '?'.
std::string ResourceId::ToString() const {
    if (!IsText()) return Num(number);
    std::string s = "\"";
    for (char16_t c : text) s += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
    return s + "\"";
}

// Each data directory entry is 8 bytes (RVA, size). ReadPeLayout has checked that directoryCount
// entries fit in the optional header, so any index below the count reads within the file.
std::pair<std::uint32_t, std::uint32_t> PeLayout::Directory(const Bytes& file, std::uint32_t index) const {
    if (index >= directoryCount) return {0, 0};
    std::size_t at = directoriesPos + 8u * index;
    return {Get32(file, at), Get32(file, at + 4)};
}

// Returns the first section, in table order, whose raw data holds the whole range. The size counts
// against rawSize, not virtualSize. Example: RVA 0x3010 in a section at 0x3000 whose raw data
// starts at 0x1400 gives 0x1410. rel is 64-bit, so rel + size cannot wrap.
std::size_t PeLayout::RvaToOffset(std::uint32_t rva, std::uint32_t size) const {
    for (const Section& s : sections) {
        if (rva < s.virtualAddress) continue;
        std::uint64_t rel = rva - s.virtualAddress;
        if (rel + size <= s.rawSize) return s.rawPos + static_cast<std::size_t>(rel);
    }
    throw Error("RVA " + Num(rva) + " (" + Num(size) + " bytes) lies in no section's file data");
}

// Each field is read only after a Within check covers it: first the MZ header up to the PE
// pointer, then the signature and COFF header, then the optional header at the size the COFF
// header gives, then the section table.
PeLayout ReadPeLayout(const Bytes& file, const std::string& what) {
    auto fail = [&](const std::string& why) -> Error { return Error(what + " is not a valid PE image: " + why); };
    if (!Within(file, 0, DOS_PE_POINTER + 4) || file[0] != 'M' || file[1] != 'Z') throw fail("no MZ header");
    PeLayout pe;
    pe.peHeader = Get32(file, DOS_PE_POINTER);
    // 0x00004550 is "PE\0\0" read little-endian.
    if (!Within(file, pe.peHeader, 4 + COFF_SIZE) || Get32(file, pe.peHeader) != 0x00004550u)
        throw fail("no PE signature where the MZ header points");
    std::size_t coff = pe.peHeader + 4;
    // NumberOfSections sits at byte 2 of the COFF header and SizeOfOptionalHeader at byte 16.
    std::uint16_t sectionCount = Get16(file, coff + 2);
    std::uint16_t optionalSize = Get16(file, coff + 16);
    pe.optionalHeader = coff + COFF_SIZE;
    if (!Within(file, pe.optionalHeader, optionalSize) || optionalSize < 2) throw fail("the optional header is cut off");
    std::uint16_t magic = Get16(file, pe.optionalHeader);
    if (magic != PE32_MAGIC && magic != PE32_PLUS_MAGIC) throw fail("an unknown optional header magic");
    pe.plus = magic == PE32_PLUS_MAGIC;
    std::size_t countField = pe.plus ? OPT_DIR_COUNT_64 : OPT_DIR_COUNT_32;
    // The count field lies further in for PE32+, whose header has wider fields before it.
    // Requiring the count field also guarantees that the CheckSum field at byte 64 lies inside the
    // header.
    if (optionalSize < countField + 4) throw fail("the optional header is too short");
    pe.checksumPos = pe.optionalHeader + OPT_CHECKSUM;
    pe.fileAlignment = Get32(file, pe.optionalHeader + OPT_FILE_ALIGNMENT);
    pe.sectionAlignment = Get32(file, pe.optionalHeader + OPT_SECTION_ALIGNMENT);
    pe.directoriesPos = pe.optionalHeader + countField + 4;
    pe.directoryCount = Get32(file, pe.optionalHeader + countField);
    // Example: a PE32 optional header of 224 bytes leaves room for (224 - 96) / 8 = 16 directory
    // entries.
    if (pe.directoryCount > (optionalSize - countField - 4) / 8) throw fail("more data directories than fit");
    // The section table starts right after the optional header, at the size the COFF header gives
    // rather than at the end of the directories.
    std::size_t table = pe.optionalHeader + optionalSize;
    if (!Within(file, table, std::size_t(sectionCount) * SECTION_ENTRY)) throw fail("the section table is cut off");
    for (std::uint16_t i = 0; i < sectionCount; ++i) {
        std::size_t at = table + i * SECTION_ENTRY;
        PeLayout::Section s;
        s.headerPos = at;
        // A section name fills 8 bytes and is NUL-padded; a name of exactly 8 bytes has no
        // terminator.
        for (std::size_t k = 0; k < 8 && file[at + k]; ++k) s.name += static_cast<char>(file[at + k]);
        s.virtualSize = Get32(file, at + 8);
        s.virtualAddress = Get32(file, at + 12);
        s.rawSize = Get32(file, at + 16);
        s.rawPos = Get32(file, at + 20);
        s.characteristics = Get32(file, at + 36);
        // A section without raw data (rawSize 0) may point anywhere. Every other section must lie
        // within the file, which TreeReader and ReplaceResources rely on when they copy raw data.
        if (s.rawSize && !Within(file, s.rawPos, s.rawSize))
            throw fail("the data of section " + s.name + " lies beyond the end of the file");
        pe.sections.push_back(s);
    }
    return pe;
}

// An RVA of 0 means there is no resource directory. The directory's whole size must lie in one
// section's raw data, and that size then bounds every offset TreeReader follows.
std::vector<Resource> ReadResources(const Bytes& file, const std::string& what) {
    PeLayout pe = ReadPeLayout(file, what);
    auto dir = pe.Directory(file, DIR_RESOURCE);
    if (dir.first == 0) return {};
    std::size_t pos = 0;
    try {
        pos = pe.RvaToOffset(dir.first, dir.second);
    } catch (const Error&) {
        throw Error(what + ": the resource directory lies outside the file's sections");
    }
    return TreeReader(file, pe, pos, dir.second, what).Read();
}

// Builds the tree from scratch. Resources with the same type, name and language collapse to the
// last one given, and the maps sort every level into directory order.
Bytes WriteResourceSection(const std::vector<Resource>& resources, std::uint32_t sectionRva) {
    // type -> name -> language -> resource
    std::map<ResourceId, std::map<ResourceId, std::map<std::uint16_t, const Resource*>>> tree;
    for (const Resource& r : resources) tree[r.type][r.name][r.language] = &r;

    // The layout: every directory (root, types, names), then the data
    // entries, then the name strings, then the data, each item 8-aligned.
    std::uint32_t dirBytes = RESOURCE_DIR_SIZE + RESOURCE_ENTRY_SIZE * std::uint32_t(tree.size());
    std::uint32_t dataEntries = 0;
    std::uint32_t stringBytes = 0;
    auto stringSize = [](const ResourceId& id) { return id.IsText() ? 2 + 2 * std::uint32_t(id.text.size()) : 0; };
    for (const auto& [type, names] : tree) {
        dirBytes += RESOURCE_DIR_SIZE + RESOURCE_ENTRY_SIZE * std::uint32_t(names.size());
        stringBytes += stringSize(type);
        for (const auto& [name, langs] : names) {
            dirBytes += RESOURCE_DIR_SIZE + RESOURCE_ENTRY_SIZE * std::uint32_t(langs.size());
            stringBytes += stringSize(name);
            dataEntries += std::uint32_t(langs.size());
        }
    }
    // Every directory and data entry is a multiple of 8 bytes, so the strings begin 8-aligned.
    // Example: one resource of type 24, name 1, one language and 10 bytes gives three 24-byte
    // directories (72 bytes) and one data entry ending at 88. With no strings, the data starts at
    // 88 and the total is 104.
    std::uint32_t entryPos = dirBytes;
    std::uint32_t stringPos = entryPos + RESOURCE_DATA_ENTRY * dataEntries;
    std::uint32_t dataPos = AlignUp(stringPos + stringBytes, 8);
    std::uint32_t total = dataPos;
    // The total is sized from every resource given, duplicates included; the resize at the end
    // trims it to what was written.
    for (const Resource& r : resources) total = AlignUp(total + std::uint32_t(r.data.size()), 8);
    Bytes out(total, 0);

    std::uint32_t nextDir = 0;
    // Allocates the next directory in sequence, records its named and numbered counts at bytes 12
    // and 14, and returns the offset of its first entry. Directories are allocated in the same
    // order dirBytes counted them, so they end exactly at entryPos.
    auto directory = [&](std::size_t named, std::size_t numbered) {
        std::uint32_t at = nextDir;
        Put16(out, at + 12, static_cast<std::uint16_t>(named));
        Put16(out, at + 14, static_cast<std::uint16_t>(numbered));
        nextDir += RESOURCE_DIR_SIZE + RESOURCE_ENTRY_SIZE * std::uint32_t(named + numbered);
        return at + RESOURCE_DIR_SIZE;
    };
    // A number goes into the field as it is. A text is written at the next string slot as a length
    // followed by UTF-16 units, and the field holds that offset with the top bit set.
    auto idField = [&](const ResourceId& id) -> std::uint32_t {
        if (!id.IsText()) return id.number;
        std::uint32_t at = stringPos;
        Put16(out, at, static_cast<std::uint16_t>(id.text.size()));
        for (std::size_t i = 0; i < id.text.size(); ++i) Put16(out, at + 2 + 2 * i, id.text[i]);
        stringPos += stringSize(id);
        return at | SUBDIRECTORY_BIT;
    };
    auto countNamed = [](const auto& m) {
        return static_cast<std::size_t>(
            std::count_if(m.begin(), m.end(), [](const auto& kv) { return kv.first.IsText(); }));
    };

    // Breadth first: the root, then every type directory, then every name
    // directory, so each directory's entries can point to children that
    // are laid out later.
    std::uint32_t rootEntries = directory(countNamed(tree), tree.size() - countNamed(tree));
    std::vector<std::pair<std::uint32_t, const std::map<ResourceId, std::map<std::uint16_t, const Resource*>>*>> types;
    for (const auto& [type, names] : tree) {
        Put32(out, rootEntries, idField(type));
        // The target field, 4 bytes into the entry, is filled in once the type's directory is
        // allocated.
        types.push_back({rootEntries + 4, &names});
        rootEntries += RESOURCE_ENTRY_SIZE;
    }
    std::vector<std::pair<std::uint32_t, const std::map<std::uint16_t, const Resource*>*>> names;
    for (auto& [slot, nameMap] : types) {
        // The slot gets nextDir before directory() advances it, so it points at the directory
        // allocated on the next line.
        Put32(out, slot, nextDir | SUBDIRECTORY_BIT);
        std::uint32_t e = directory(countNamed(*nameMap), nameMap->size() - countNamed(*nameMap));
        for (const auto& [name, langs] : *nameMap) {
            Put32(out, e, idField(name));
            names.push_back({e + 4, &langs});
            e += RESOURCE_ENTRY_SIZE;
        }
    }
    for (auto& [slot, langs] : names) {
        Put32(out, slot, nextDir | SUBDIRECTORY_BIT);
        // Language directories hold only numbered entries.
        std::uint32_t e = directory(0, langs->size());
        for (const auto& [lang, r] : *langs) {
            Put32(out, e, lang);
            // The target has no top bit and points to a data entry. That entry holds the data's
            // RVA (the section's RVA plus the data's offset in the tree), its size and its code
            // page. Data is placed in tree order, not in the order given, each start 8-aligned.
            Put32(out, e + 4, entryPos);
            Put32(out, entryPos, sectionRva + dataPos);
            Put32(out, entryPos + 4, static_cast<std::uint32_t>(r->data.size()));
            Put32(out, entryPos + 8, r->codePage);
            std::copy(r->data.begin(), r->data.end(), out.begin() + dataPos);
            dataPos = AlignUp(dataPos + std::uint32_t(r->data.size()), 8);
            entryPos += RESOURCE_DATA_ENTRY;
            e += RESOURCE_ENTRY_SIZE;
        }
    }
    out.resize(dataPos);
    return out;
}

// The resource section keeps its RVA and file position and only its size changes, so nothing
// before it moves. The checks below make sure that nothing behind it needs changing except the
// relocation section.
Bytes ReplaceResources(const Bytes& file, const std::vector<Resource>& resources, const std::string& what) {
    PeLayout pe = ReadPeLayout(file, what);
    auto refuse = [&](const std::string& why) -> Error {
        return Error("cannot rewrite the resources of " + what + ": " + why);
    };
    auto rsrcDir = pe.Directory(file, DIR_RESOURCE);
    auto relocDir = pe.Directory(file, DIR_BASERELOC);
    // The security directory's first field is a file offset; any non-zero value means a signature
    // is attached.
    if (pe.Directory(file, DIR_SECURITY).first != 0)
        throw refuse("it is signed (a bare stub is not; was a package or a signed file given as the stub?)");
    if (rsrcDir.first == 0) throw refuse("it has no resource section");
    // x & (x - 1) is zero only for powers of two, so 0x200 passes and 0x300 does not.
    if (pe.fileAlignment == 0 || pe.sectionAlignment == 0 || (pe.fileAlignment & (pe.fileAlignment - 1)) ||
        (pe.sectionAlignment & (pe.sectionAlignment - 1)))
        throw refuse("its section or file alignment is not a power of two");

    // ri ends at the last section whose RVA equals the directory's, or stays at the count when
    // none does.
    std::size_t ri = pe.sections.size();
    for (std::size_t i = 0; i < pe.sections.size(); ++i)
        if (pe.sections[i].virtualAddress == rsrcDir.first) ri = i;
    if (ri == pe.sections.size()) throw refuse("its resource directory does not begin a section");
    // Only the base relocations may follow: nothing refers to their
    // place but their data directory entry.
    for (std::size_t i = ri + 1; i < pe.sections.size(); ++i)
        if (i != ri + 1 || relocDir.first != pe.sections[i].virtualAddress || relocDir.first == 0)
            throw refuse("section " + pe.sections[i].name + " follows the resource section");
    // The RVAs must ascend, and so must the file ranges wherever both sections have raw data.
    // Cutting the file at the resource section's raw position then keeps every earlier section
    // whole.
    for (std::size_t i = 0; i + 1 < pe.sections.size(); ++i)
        if (pe.sections[i].virtualAddress >= pe.sections[i + 1].virtualAddress ||
            (pe.sections[i].rawSize && pe.sections[i + 1].rawSize &&
             pe.sections[i].rawPos + pe.sections[i].rawSize > pe.sections[i + 1].rawPos))
            throw refuse("its sections are not in ascending order");
    const PeLayout::Section rsrc = pe.sections[ri];
    const std::uint32_t movedFrom = rsrc.virtualAddress;
    // Any other directory at or past movedFrom would point into bytes that move or change; empty
    // (0, 0) entries are allowed.
    for (std::uint32_t d = 0; d < pe.directoryCount; ++d) {
        if (d == DIR_RESOURCE || d == DIR_BASERELOC || d == DIR_SECURITY) continue;
        auto [rva, size] = pe.Directory(file, d);
        if (rva >= movedFrom && (rva != 0 || size != 0))
            throw refuse("data directory " + Num(d) + " points into the resource section or behind it");
    }
    const PeLayout::Section& last = pe.sections.back();
    std::size_t imageEnd = std::size_t(last.rawPos) + last.rawSize;
    // The rebuild copies only up to the resource section and then the relocations, so bytes after
    // the last section would be lost.
    if (file.size() > imageEnd)
        throw refuse(Num(file.size() - imageEnd) +
                     " bytes follow its last section (a bare stub has none; was a package given as the stub?)");
    // A non-zero raw position that is a multiple of fileAlignment keeps the file's end after the
    // padded tree aligned, and with it the relocation section's new raw position.
    if (rsrc.rawPos == 0 || rsrc.rawPos % pe.fileAlignment) throw refuse("its resource section is not aligned");

    // The tree is written for the section's unchanged RVA, so the RVAs in its data entries are
    // correct as built.
    Bytes tree = WriteResourceSection(resources, rsrc.virtualAddress);
    const std::uint32_t newRaw = AlignUp(static_cast<std::uint32_t>(tree.size()), pe.fileAlignment);
    Bytes out(file.begin(), file.begin() + rsrc.rawPos);
    Append(out, tree);
    out.resize(rsrc.rawPos + newRaw, 0);

    // VirtualSize at byte 8 of the section entry is the exact tree size, and SizeOfRawData at byte
    // 16 is that size rounded up to the file alignment. The resource directory's size field
    // follows its RVA.
    Put32(out, rsrc.headerPos + 8, static_cast<std::uint32_t>(tree.size()));
    Put32(out, rsrc.headerPos + 16, newRaw);
    Put32(out, pe.directoriesPos + 8 * DIR_RESOURCE + 4, static_cast<std::uint32_t>(tree.size()));
    std::uint32_t imageEndRva = rsrc.virtualAddress + static_cast<std::uint32_t>(tree.size());
    // The relocation section moves to the first section-aligned RVA after the new tree and is
    // appended at the aligned end of the file. Example: a tree at 0x5000 of 0x1234 bytes with
    // section alignment 0x1000 puts it at 0x7000. The relocation directory keeps its offset within
    // the section.
    if (ri + 1 < pe.sections.size()) {
        const PeLayout::Section& reloc = pe.sections[ri + 1];
        std::uint32_t va = AlignUp(imageEndRva, pe.sectionAlignment);
        std::uint32_t pos = static_cast<std::uint32_t>(out.size());
        out.insert(out.end(), file.begin() + reloc.rawPos, file.begin() + reloc.rawPos + reloc.rawSize);
        Put32(out, reloc.headerPos + 12, va);
        Put32(out, reloc.headerPos + 20, reloc.rawSize ? pos : 0);
        Put32(out, pe.directoriesPos + 8 * DIR_BASERELOC, va + (relocDir.first - reloc.virtualAddress));
        // The image ends at the larger of the section's virtual and raw sizes.
        imageEndRva = va + std::max(reloc.virtualSize, reloc.rawSize);
    }
    Put32(out, pe.optionalHeader + OPT_SIZE_OF_IMAGE, AlignUp(imageEndRva, pe.sectionAlignment));
    // SizeOfInitializedData changes by the change in raw size; the unsigned arithmetic wraps the
    // same way whether the section grows or shrinks.
    if (rsrc.characteristics & SCN_INITIALIZED_DATA) {
        std::size_t at = pe.optionalHeader + OPT_SIZE_OF_INITIALIZED_DATA;
        Put32(out, at, Get32(out, at) - rsrc.rawSize + newRaw);
    }
    // Runs last, since every write above changes the sum.
    UpdatePeChecksum(out);
    return out;
}

// Words are little-endian, and an odd final byte counts as a word with a zero high byte. Folding
// after each addition keeps sum at most 0x10000, and the final fold brings it below that before
// the size is added. Example: bytes 01 02 03 give 0x0201 + 0x0003 = 0x0204, plus 3 for the size,
// so 0x0207.
std::uint32_t ComputePeChecksum(const ByteSource& file, std::uint64_t checksumPos) {
    // 16-bit words summed with their carries folded back in, read in
    // chunks of an even size so that no word straddles two of them.
    std::uint64_t sum = 0;
    const std::uint64_t size = file.Size();
    Bytes chunk;
    for (std::uint64_t base = 0; base < size; base += chunk.size()) {
        // Chunks are 1 MiB, an even size, so each chunk starts on a word boundary.
        chunk.resize(static_cast<std::size_t>(std::min<std::uint64_t>(size - base, 1 << 20)));
        file.Read(base, chunk.data(), chunk.size());
        for (std::size_t j = 0; j < chunk.size(); j += 2) {
            const std::uint64_t i = base + j;
            // Skipping both 16-bit halves of the CheckSum field counts it as 0.
            if (i == checksumPos || i == checksumPos + 2) continue;
            std::uint32_t word = chunk[j] | (j + 1 < chunk.size() ? chunk[j + 1] << 8 : 0);
            sum += word;
            sum = (sum & 0xFFFF) + (sum >> 16);
        }
    }
    sum = (sum & 0xFFFF) + (sum >> 16);
    // The file's length is added after the final fold, and the result is truncated to 32 bits.
    return static_cast<std::uint32_t>(sum + size);
}

// Wraps the buffer in a MemorySource that lives for the duration of the call.
std::uint32_t ComputePeChecksum(const Bytes& file, std::size_t checksumPos) {
    return ComputePeChecksum(MemorySource(file), checksumPos);
}

// Parses the headers again to find the field, so it throws Error for a file that is not a PE
// image.
void UpdatePeChecksum(Bytes& file) {
    PeLayout pe = ReadPeLayout(file, "the image");
    Put32(file, pe.checksumPos, ComputePeChecksum(file, pe.checksumPos));
}

}  // namespace tvsfx
