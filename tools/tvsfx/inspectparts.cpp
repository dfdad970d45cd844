// What `tvsfx inspect` and its member test both read of a package.
#include "inspectparts.h"

#include "builder.h"
#include "codepage.h"
#include "membername.h"
#include "pieces.h"
#include "sfxformat.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace tvsfx {

namespace fs = std::filesystem;

namespace {

// The cast to unsigned char keeps bytes at or above 0x80 valid input for tolower.
std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A file in folder named `name`, or failing that one whose name differs
// only in case.
fs::path FindFile(const fs::path& folder, const std::string& name) {
    // Filesystem errors go to `ec` and are not thrown, so an unreadable folder gives an empty
    // path, the same result as a missing file.
    std::error_code ec;
    // The exact name is tried first; a scan of the folder happens only when that fails.
    if (fs::exists(folder / name, ec)) return folder / name;
    for (const auto& e : fs::directory_iterator(folder, ec))
        if (Lower(e.path().filename().string()) == Lower(name)) return e.path();
    return fs::path();
}

}  // namespace

OpenedPackage OpenPackage(const std::string& path) {
    // The amount of the file head read into memory is bounded below by HEAD_LEAST and above by
    // HEAD_MOST, each in MiB; the signature is searched for in CHUNK-sized reads.
    enum : std::uint64_t { HEAD_LEAST = 16u << 20, HEAD_MOST = 256u << 20, CHUNK = 1u << 20 };
    OpenedPackage p;
    p.source = std::make_shared<FileSource>(path);
    const FileSource& f = *p.source;
    // The signature anywhere in the file, read a chunk at a time with the
    // signature's length less one of overlap.
    for (std::uint64_t at = 0; at < f.Size();) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(f.Size() - at, CHUNK));
        const Bytes chunk = f.Read(at, n);
        // Offsets found in a chunk are relative to it, so `at` is added to them. An offset not
        // past the last one recorded lies in the overlap with the previous chunk and is skipped,
        // so no signature is listed twice.
        for (std::size_t s : FindSignatures(chunk.data(), chunk.size()))
            if (p.signatures.empty() || at + s > p.signatures.back()) p.signatures.push_back(static_cast<std::size_t>(at + s));
        // Stops at the last chunk, which reaches the end of the file; moving back by the overlap
        // here would read the same tail again without end.
        if (at + n == f.Size()) break;
        // Moving back by one byte less than the signature's length lets a signature that straddles
        // two chunks be found whole in the next one.
        at += n - (SFX_SIGNATURE_SIZE - 1);
    }
    if (p.signatures.empty()) throw Error(path + " is not a package: it holds no stub header signature");
    // A header whose full HDR_SIZE bytes do not fit after the signature is refused before
    // ReadHeader is reached.
    if (f.Size() - p.signatures[0] < HDR_SIZE)
        throw Error(path + " is not a package: the stub header at offset " + std::to_string(p.signatures[0]) +
                    " is cut off by the end of the file");
    p.header = ReadHeader(f.Read(p.signatures[0], HDR_SIZE), 0);
    // The head covers the archive offset within these bounds, and always the whole header. With a
    // 100 MiB file: an ArchiveOffset of 40 MiB gives 40 MiB, and one of 2 MiB gives 16 MiB. The
    // result never exceeds the file size.
    const std::uint64_t head = std::min<std::uint64_t>(
        f.Size(), std::max<std::uint64_t>({HEAD_LEAST, std::min<std::uint64_t>(p.header.archiveOffset, HEAD_MOST),
                                           p.signatures[0] + HDR_SIZE}));
    p.file = f.Read(0, static_cast<std::size_t>(head));
    return p;
}

// Turns OpenPackage's Error into the command's "tvsfx: error:" line and a false return; `package`
// is assigned only on success.
bool OpenPackageFor(const std::string& path, std::ostream& err, OpenedPackage* package) {
    try {
        *package = OpenPackage(path);
        return true;
    } catch (const Error& e) {
        err << "tvsfx: error: " << e.what() << "\n";
        return false;
    }
}

std::optional<std::size_t> ArchiveEndBeforeTable(const ByteSource& f, std::size_t tableOffset) {
    // Tries up to 8 ending points, from the table offset back over zero bytes only. With a table
    // at 1000, zeros at 998 and 999, and an end record ending at 998, the function returns 998.
    // The guards on `pad` and `tableOffset` keep each read inside the file.
    for (std::size_t pad = 0; pad < 8 && pad <= tableOffset && tableOffset <= f.Size(); ++pad) {
        // A non-zero byte cannot be alignment padding, so the search ends there.
        if (pad > 0 && f.Read(tableOffset - pad, 1)[0] != 0) break;
        if (EndRecordEndingAt(f, 0, tableOffset - pad)) return tableOffset - pad;
    }
    return std::nullopt;
}

// Only the name of the immediate parent folder counts, compared in lower case, so
// ".../Disk1/setup.exe" matches.
bool InDiskOneFolder(const std::string& path) {
    return Lower(fs::path(path).parent_path().filename().string()) == "disk1";
}

SpannedVolumes ReadSpannedVolumes(const std::string& path, const std::shared_ptr<FileSource>& exe, const StubHeader& h) {
    SpannedVolumes s;
    s.joined = std::make_shared<JoinedSource>();
    const fs::path pkg(path);
    // `root` is DIR, the folder that holds disk1, disk2 and so on.
    const fs::path root = pkg.parent_path().parent_path();
    const bool volumeExe = (h.sfxFlags & SFX_VOLUME_EXE) != 0;
    const std::string exeName = pkg.filename().string();
    std::string volName;
    try {
        volName = VolumeFileName(exeName, volumeExe);
    } catch (const Error& e) {
        s.problem = e.what();
        return s;
    }
    std::error_code ec;
    // Reads disk folders 1, 2, ... in turn until a folder is missing; there is no other upper
    // bound.
    for (unsigned n = 1;; ++n) {
        const fs::path disk = root / ("disk" + std::to_string(n));
        if (!fs::is_directory(disk, ec)) break;
        SetVolume v;
        v.disk = n;
        try {
            // Trailing CR and LF are trimmed, so a label file that ends with a newline still
            // matches its expected label.
            Bytes raw = ReadFile((disk / ".windows-label").string());
            v.label.assign(raw.begin(), raw.end());
            while (!v.label.empty() && (v.label.back() == '\n' || v.label.back() == '\r')) v.label.pop_back();
        } catch (const Error&) {
            v.label = "(none)";
        }
        // Volume 1 is the executable itself under SFX_VOLUME_EXE, and otherwise a volume named
        // from the executable; every later disk uses `volName`.
        v.fileName = n == 1 ? (volumeExe ? exeName : VolumeFileName(exeName, false)) : volName;
        v.file = (n == 1 && volumeExe) ? pkg : FindFile(disk, v.fileName);
        // The missing volume is still recorded, with an empty `file`, so the caller can name it,
        // and reading stops.
        if (v.file.empty()) {
            s.volumes.push_back(v);
            return s;
        }
        // Under SFX_VOLUME_EXE the already-open executable is shared instead of being opened a
        // second time.
        std::shared_ptr<ByteSource> part = n == 1 && volumeExe ? std::shared_ptr<ByteSource>(exe)
                                                               : std::make_shared<FileSource>(v.file.string());
        v.size = part->Size();
        s.volumes.push_back(v);
        // The volume's base is the joined size before it is appended, so volume 1 starts at 0 and
        // volume 2 starts at the size of volume 1.
        s.diskBase.push_back(static_cast<std::size_t>(s.joined->Size()));
        s.files.push_back(part);
        auto whole = std::make_unique<Pieces>();
        whole->Add(*part, 0, part->Size());
        s.joined->Add(std::move(whole));
    }
    return s;
}

SpannedVolumes ReadSplitVolumes(const std::string& path, const StubHeader& h) {
    static const std::uint8_t magic[] = {SPLIT_TAG_MAGIC_BYTES};
    SpannedVolumes s;
    s.joined = std::make_shared<JoinedSource>();
    // The split set's id and volume count are kept in the header's reserved bytes: 4 bytes of id
    // followed by 2 bytes of count.
    const std::uint32_t id = Get32(h.reserved.data());
    const unsigned count = Get16(h.reserved.data() + 4);
    if (count == 0 || count > SPLIT_MAX_VOLUMES) {
        s.problem = "the header counts " + std::to_string(count) + " volumes";
        return s;
    }
    for (unsigned n = 1; n <= count; ++n) {
        SetVolume v;
        v.disk = n;
        v.label = "(none)";
        v.fileName = SplitVolumeName(path, n);
        std::error_code ec;
        if (!fs::exists(v.fileName, ec)) {
            s.volumes.push_back(v);
            s.problem = "volume " + std::to_string(n) + " of " + std::to_string(count) + ", " + v.fileName +
                        ", is missing";
            return s;
        }
        v.file = v.fileName;
        auto file = std::make_shared<FileSource>(v.fileName);
        v.size = file->Size();
        s.volumes.push_back(v);
        // A file shorter than a tag yields an empty tag, which the first test below rejects.
        Bytes tag = file->Size() >= SPLIT_TAG_SIZE ? file->Read(0, SPLIT_TAG_SIZE) : Bytes();
        std::string why;
        // The tests go from general to specific: the magic bytes, then the package id and count,
        // then the volume number, then the recorded size. Only the first mismatch is reported.
        if (tag.empty() || !std::equal(magic, magic + sizeof magic, tag.begin()))
            why = "it is no volume of a split package";
        else if (Get32(tag, SPLIT_TAG_ID) != id || Get16(tag, SPLIT_TAG_COUNT) != count)
            why = "it belongs to another package";
        else if (Get16(tag, SPLIT_TAG_NUMBER) != n)
            why = "it is volume " + std::to_string(Get16(tag, SPLIT_TAG_NUMBER)) + " of the package";
        else if (ReadQword(tag.data() + SPLIT_TAG_VOLUME_SIZE) != file->Size())
            why = "it has " + std::to_string(file->Size()) + " bytes, its tag says " +
                  std::to_string(ReadQword(tag.data() + SPLIT_TAG_VOLUME_SIZE));
        if (!why.empty()) {
            s.problem = "volume " + std::to_string(n) + " of " + std::to_string(count) + ", " + v.fileName + ": " + why;
            return s;
        }
        // The joined source holds only the bodies, without their tags, so the base is moved back
        // by the tag size; a base plus an offset counted from the start of the volume file then
        // lands on that byte in `joined`. For volume 1 the subtraction wraps in size_t, and adding
        // an offset of at least the tag size wraps back.
        s.diskBase.push_back(static_cast<std::size_t>(s.joined->Size()) - SPLIT_TAG_SIZE);
        s.files.push_back(file);
        auto body = std::make_unique<Pieces>();
        body->Add(*file, SPLIT_TAG_SIZE, file->Size() - SPLIT_TAG_SIZE);
        s.joined->Add(std::move(body));
    }
    return s;
}

// Walks the extractor's reading of the name one UTF-8 sequence at a time. For example, "a\xff" is
// shown as "a\\xff".
std::string ShownName(const ZipMember& m, int codePage) {
    const std::string name = ExtractorName(m.name, codePage, m.Utf8Name());
    std::string shown;
    for (std::size_t i = 0; i < name.size();) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        // Utf8SequenceAt gives the byte length of a valid sequence starting at `i`, or 0 when the
        // bytes there are invalid.
        std::size_t len = c >= 0x80 ? Utf8SequenceAt(name, i) : 1;
        // An invalid byte is shown in hex and skipped alone, so the walk continues with the next
        // byte.
        if (len == 0) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            shown += hex;
            len = 1;
        } else {
            // Single ASCII bytes go through Escape, so control characters become visible; a valid
            // multi-byte sequence is copied unchanged.
            shown += c < 0x80 ? Escape(name.substr(i, 1)) : name.substr(i, len);
        }
        i += len;
    }
    return shown;
}

}  // namespace tvsfx
