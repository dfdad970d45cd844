// Packing a folder (--folder): the checks around the walk of its tree
// (foldertree.cpp) and the writing of its archive (folderzip.cpp), and the
// password as the extractor compares it.
#include "folder.h"

#include "foldertree.h"
#include "folderzip.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include <unistd.h>

namespace tvsfx {

namespace fs = std::filesystem;

void CheckOutputOutsideFolder(const std::string& folder, const std::string& output, const std::string& spanDir) {
    std::error_code ec;
    const fs::path root = fs::canonical(folder, ec);
    if (ec) return;
    const bool set = !spanDir.empty();
    const std::string& given = set ? spanDir : output;
    if (given.empty()) return;
    // The folder the file goes into, resolved, and the file's own name:
    // the file need not exist, and a link of that name would be replaced.
    fs::path path = fs::absolute(given, ec);
    while (!path.has_filename() && path.has_relative_path()) path = path.parent_path();  // "out/" is "out"
    fs::path parent = fs::weakly_canonical(path.parent_path(), ec);
    if (ec) return;
    fs::path resolved = (parent / path.filename()).lexically_normal();
    if (!PathInside(resolved, root)) return;
    if (set)
        throw Error("the spanned set's folder " + spanDir + " lies inside the folder " + folder + " that it packs (" +
                    resolved.string() + " in " + root.string() +
                    "): the next build would pack the set into itself; write the set outside the folder");
    throw Error("the package " + output + " would be written inside the folder " + folder + " that it packs (" +
                resolved.string() + " in " + root.string() +
                "): the next build would pack this package into itself, and a file of the folder of that name would "
                "be replaced; write the package outside the folder");
}

void PackFolderToFile(const std::string& folder, const FolderOptions& opts, const std::string& zipPath) {
    if (!IsOemCodePage(opts.codePage)) throw Error("code page " + std::to_string(opts.codePage) + " is not supported");
    CheckOutputOutsideFolder(folder, opts.output, opts.spanDir);
    FolderTree tree = WalkFolder(folder, opts.codePage, SourceDateEpoch());
    std::vector<FolderItem>& items = tree.items;
    // In byte order of the UTF-8 paths, whatever each name is stored in, so
    // a folder comes before what it holds.
    std::sort(items.begin(), items.end(), [](const FolderItem& a, const FolderItem& b) { return a.rel < b.rel; });
    RefuseCaseTwins(items, opts.codePage, tree.problems);
    const std::vector<std::string>& problems = tree.problems;
    if (problems.size() == 1) throw Error(problems[0]);
    if (!problems.empty()) {
        std::string text = std::to_string(problems.size()) + " entries of " + folder + " cannot be packed:";
        for (const std::string& p : problems) text += "\n  " + p;
        throw Error(text);
    }
    if (items.empty()) throw Error("the folder " + folder + " holds nothing to pack");
    ZipFolderItems(items, opts.password, zipPath);
}

Bytes PackFolder(const std::string& folder, const FolderOptions& opts) {
    std::error_code ec;
    const fs::path dir = fs::temp_directory_path(ec);
    std::string tmpl = ((ec ? fs::path("/tmp") : dir) / "tvsfx-folder.XXXXXX").string();
    const int fd = mkstemp(tmpl.data());
    if (fd < 0) throw Error("cannot create a file in " + dir.string() + ": " + std::strerror(errno));
    close(fd);
    try {
        PackFolderToFile(folder, opts, tmpl);
        Bytes zip = ReadFile(tmpl);
        unlink(tmpl.c_str());
        return zip;
    } catch (...) {
        unlink(tmpl.c_str());
        throw;
    }
}

std::string PasswordBytes(const std::string& text, bool raw) {
    if (text.empty()) throw Error("the password is empty; the extractor takes no empty password");
    if (text.find('\0') != std::string::npos) throw Error("the password holds a NUL byte");
    std::string bytes = text, why;
    if (!raw && !Utf8ToAnsi(text, &bytes, &why))
        throw Error("the password " + why + " (the extractor compares the code page 1252 bytes the user types; "
                    "--password-raw takes the bytes as given)");
    if (bytes.size() > PASSWORD_MAX)
        throw Error("the password has " + std::to_string(bytes.size()) + " characters; the extractor takes at most " +
                    std::to_string(PASSWORD_MAX));
    return bytes;
}

}  // namespace tvsfx
