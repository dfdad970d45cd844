// The walk of a folder's tree for --folder: every file and folder, in
// byte order of the names within each folder, with the name the archive
// stores, and the reasons an entry cannot be packed.
#include "foldertree.h"

#include "codepage.h"
#include "membername.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tvsfx {

namespace fs = std::filesystem;

namespace {

std::string Errno() { return std::strerror(errno); }

// Whether a file can be opened for reading (its bytes are read when it
// is packed); false with errno set when not.
bool Readable(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    close(fd);
    return true;
}

// The walk itself: each folder's names sorted, links followed inside the
// root, the folders on the way down kept to refuse a link to one of them.
class TreeWalker {
public:
    TreeWalker(const std::string& folder, int codePage, std::optional<std::time_t> latest)
        : folder_(folder), codePage_(codePage), latest_(latest) {}

    void Run() {
        std::error_code ec;
        struct stat st;
        if (stat(folder_.c_str(), &st) != 0) throw Error("cannot read the folder " + folder_ + ": " + Errno());
        if (!S_ISDIR(st.st_mode)) throw Error(folder_ + " is not a folder");
        root_ = fs::canonical(folder_, ec);
        if (ec) throw Error("cannot read the folder " + folder_ + ": " + ec.message());
        std::vector<fs::path> ancestors = {root_};
        Walk(folder_, "", ancestors);
    }

    std::vector<FolderItem> items;
    std::vector<std::string> problems;

private:
    void Problem(const std::string& path, const std::string& what) { problems.push_back(path + ": " + what); }

    // The stored name of a file or folder (relUtf8 ends in "/" for a
    // folder), or false after a refusal.  A name stays in the OEM code page
    // when the extractor makes the same name of it again, so that every zip
    // tool, old ones included, reads it; any other name is stored as UTF-8
    // with flag bit 11.  (A character of the OEM code page that code page
    // 1252 lacks, such as "░" or "Σ" in code page 437, would become "?"
    // where the extractor converts the name to 1252.)
    bool Name(const std::string& path, const std::string& name, const std::string& relUtf8, FolderItem& item) {
        if (name.find('\\') != std::string::npos) {
            Problem(path, "its name holds \"\\\", which Windows takes for a folder separator");
            return false;
        }
        std::u32string chars;
        std::size_t bad = 0;
        if (!DecodeUtf8(relUtf8, chars, &bad)) {
            Problem(path, "its name is not valid UTF-8 (byte " + std::to_string(bad + 1) + ")");
            return false;
        }
        std::string oem, why;
        item.rel = relUtf8;
        item.utf8 = !Utf8ToOem(relUtf8, codePage_, &oem, &why) || ExtractorName(oem, codePage_, false) != relUtf8;
        item.stored = item.utf8 ? relUtf8 : oem;
        std::string refusal = MemberNameRefusal(item.stored, codePage_, item.utf8);
        if (!refusal.empty()) {
            Problem(path, refusal + ": the extractor refuses it");
            return false;
        }
        return true;
    }

    void Walk(const std::string& dir, const std::string& relDir, std::vector<fs::path>& ancestors) {
        std::error_code ec;
        std::vector<std::string> names;
        fs::directory_iterator it(dir, ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) names.push_back(it->path().filename().string());
        if (ec) {
            Problem(dir, "cannot be read: " + ec.message());
            return;
        }
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            const std::string path = dir + (dir.back() == '/' ? "" : "/") + name;
            const std::string rel = relDir + name;
            struct stat st;
            if (lstat(path.c_str(), &st) != 0) {
                Problem(path, "cannot be read: " + Errno());
                continue;
            }
            if (S_ISLNK(st.st_mode)) {
                fs::path target = fs::canonical(path, ec);
                if (ec) {
                    Problem(path, "is a symbolic link that leads nowhere (" + ec.message() + ")");
                    continue;
                }
                if (!PathInside(target, root_)) {
                    Problem(path, "is a symbolic link that leads out of the folder (to " + target.string() + ")");
                    continue;
                }
                if (stat(path.c_str(), &st) != 0) {
                    Problem(path, "cannot be read: " + Errno());
                    continue;
                }
            }
            FolderItem item;
            item.path = path;
            item.mtime = latest_ ? std::min(st.st_mtime, *latest_) : st.st_mtime;
            if (S_ISDIR(st.st_mode)) {
                fs::path canon = fs::canonical(path, ec);
                if (ec) {
                    Problem(path, "cannot be read: " + ec.message());
                    continue;
                }
                if (std::find(ancestors.begin(), ancestors.end(), canon) != ancestors.end()) {
                    Problem(path, "is a symbolic link to a folder that holds it (" + canon.string() + ")");
                    continue;
                }
                item.folder = true;
                if (!Name(path, name, rel + "/", item)) continue;  // what it holds would be refused too
                items.push_back(std::move(item));
                ancestors.push_back(canon);
                Walk(path, rel + "/", ancestors);
                ancestors.pop_back();
            } else if (S_ISREG(st.st_mode)) {
                if (!Name(path, name, rel, item)) continue;
                item.size = static_cast<std::uint64_t>(st.st_size);
                if (!Readable(path)) {
                    Problem(path, "cannot be read: " + Errno());
                    continue;
                }
                items.push_back(std::move(item));
            } else if (S_ISFIFO(st.st_mode)) {
                Problem(path, "is a named pipe (FIFO), not a file or folder");
            } else if (S_ISSOCK(st.st_mode)) {
                Problem(path, "is a socket, not a file or folder");
            } else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
                Problem(path, "is a device, not a file or folder");
            } else {
                Problem(path, "is not a file or folder");
            }
        }
    }

    std::string folder_;
    int codePage_;
    std::optional<std::time_t> latest_;
    fs::path root_;
};

}  // namespace

bool PathInside(const fs::path& target, const fs::path& root) {
    const std::string t = target.string(), r = root.string();
    if (r == "/" || t == r) return true;
    return t.size() > r.size() && t.compare(0, r.size(), r) == 0 && t[r.size()] == '/';
}

FolderTree WalkFolder(const std::string& folder, int codePage, std::optional<std::time_t> latest) {
    TreeWalker walker(folder, codePage, latest);
    walker.Run();
    return {std::move(walker.items), std::move(walker.problems)};
}

// Names that Windows takes for the same file: each one after the first.
void RefuseCaseTwins(const std::vector<FolderItem>& items, int codePage, std::vector<std::string>& problems) {
    std::map<std::string, const FolderItem*> seen;
    for (const FolderItem& item : items) {
        std::string key = UpperName(ExtractorName(item.stored, codePage, item.utf8));
        if (!key.empty() && key.back() == '/') key.pop_back();
        auto [at, fresh] = seen.emplace(key, &item);
        if (!fresh)
            problems.push_back(item.path + ": its name differs from " + at->second->path +
                               " only in case; Windows takes them for the same name");
    }
}

}  // namespace tvsfx
