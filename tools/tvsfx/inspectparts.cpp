// What `tvsfx inspect` and its member test both read of a package.
#include "inspectparts.h"

#include "builder.h"
#include "codepage.h"
#include "membername.h"
#include "sfxformat.h"

#include <cctype>
#include <cstdio>

namespace tvsfx {

namespace fs = std::filesystem;

namespace {

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A file in folder named `name`, or failing that one whose name differs
// only in case.
fs::path FindFile(const fs::path& folder, const std::string& name) {
    std::error_code ec;
    if (fs::exists(folder / name, ec)) return folder / name;
    for (const auto& e : fs::directory_iterator(folder, ec))
        if (Lower(e.path().filename().string()) == Lower(name)) return e.path();
    return fs::path();
}

}  // namespace

OpenedPackage OpenPackage(const std::string& path) {
    OpenedPackage p;
    p.file = ReadFile(path);
    p.signatures = FindSignatures(p.file.data(), p.file.size());
    if (p.signatures.empty()) throw Error(path + " is not a package: it holds no stub header signature");
    if (p.file.size() - p.signatures[0] < HDR_SIZE)
        throw Error(path + " is not a package: the stub header at offset " + std::to_string(p.signatures[0]) +
                    " is cut off by the end of the file");
    p.header = ReadHeader(p.file, p.signatures[0]);
    return p;
}

bool OpenPackageFor(const std::string& path, std::ostream& err, OpenedPackage* package) {
    try {
        *package = OpenPackage(path);
        return true;
    } catch (const Error& e) {
        err << "tvsfx: error: " << e.what() << "\n";
        return false;
    }
}

std::optional<std::size_t> ArchiveEndBeforeTable(const Bytes& f, std::size_t tableOffset) {
    for (std::size_t pad = 0; pad < 8 && pad <= tableOffset && tableOffset <= f.size(); ++pad) {
        if (pad > 0 && f[tableOffset - pad] != 0) break;
        if (EndRecordEndingAt(f, 0, tableOffset - pad)) return tableOffset - pad;
    }
    return std::nullopt;
}

bool InDiskOneFolder(const std::string& path) {
    return Lower(fs::path(path).parent_path().filename().string()) == "disk1";
}

SpannedVolumes ReadSpannedVolumes(const std::string& path, const Bytes& exe, const StubHeader& h) {
    SpannedVolumes s;
    const fs::path pkg(path);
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
    for (unsigned n = 1;; ++n) {
        const fs::path disk = root / ("disk" + std::to_string(n));
        if (!fs::is_directory(disk, ec)) break;
        SetVolume v;
        v.disk = n;
        try {
            Bytes raw = ReadFile((disk / ".windows-label").string());
            v.label.assign(raw.begin(), raw.end());
            while (!v.label.empty() && (v.label.back() == '\n' || v.label.back() == '\r')) v.label.pop_back();
        } catch (const Error&) {
            v.label = "(none)";
        }
        v.fileName = n == 1 ? (volumeExe ? exeName : VolumeFileName(exeName, false)) : volName;
        v.file = (n == 1 && volumeExe) ? pkg : FindFile(disk, v.fileName);
        if (v.file.empty()) {
            s.volumes.push_back(v);
            return s;
        }
        Bytes part = n == 1 && volumeExe ? exe : ReadFile(v.file.string());
        v.size = part.size();
        s.volumes.push_back(v);
        s.diskBase.push_back(s.joined.size());
        Append(s.joined, part);
    }
    return s;
}

std::string ShownName(const ZipMember& m, int codePage) {
    const std::string name = ExtractorName(m.name, codePage, m.Utf8Name());
    std::string shown;
    for (std::size_t i = 0; i < name.size();) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        std::size_t len = c >= 0x80 ? Utf8SequenceAt(name, i) : 1;
        if (len == 0) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            shown += hex;
            len = 1;
        } else {
            shown += c < 0x80 ? Escape(name.substr(i, 1)) : name.substr(i, len);
        }
        i += len;
    }
    return shown;
}

}  // namespace tvsfx
