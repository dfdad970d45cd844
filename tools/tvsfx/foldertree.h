// The walk of a folder's tree for --folder: what it holds, each entry's
// name as the archive stores it, and every entry that cannot be packed.
#ifndef TVSFX_FOLDERTREE_H
#define TVSFX_FOLDERTREE_H

#include "bytes.h"

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tvsfx {

// A file or folder found in the tree.
struct FolderItem {
    std::string rel;     // UTF-8 path below the folder, "/" between the parts and at the end of a folder
    std::string stored;  // the name in the archive: rel in the OEM code page, or rel itself when utf8
    bool utf8 = false;   // stored with flag bit 11
    std::string path;    // where it was found, for messages
    bool folder = false;
    std::time_t mtime = 0;  // capped at SOURCE_DATE_EPOCH
    std::uint64_t size = 0;  // a file's size when it was looked at
};

struct FolderTree {
    std::vector<FolderItem> items;      // in the order found: by name within each folder
    std::vector<std::string> problems;  // "PATH: why it cannot be packed"
};

// Walks `folder`: every file (read whole) and folder below it, a symbolic
// link to something inside it taken as its target, each mtime no later
// than `latest`.  A name stays in the OEM code page `codePage` when the
// extractor makes the same name of it again, else it is stored as UTF-8.
// Refused, each as a problem with its path: a link out of the folder, to
// nothing or to a folder that holds it; anything neither a file nor a
// folder; a name that is not UTF-8, holds "\", or that the extractor
// refuses; a file that cannot be opened.  Throws Error only when
// `folder` itself cannot be read or is no folder.
FolderTree WalkFolder(const std::string& folder, int codePage, std::optional<std::time_t> latest);

// Adds a problem for every item whose name Windows takes for that of an
// item before it (the names differ only in case).
void RefuseCaseTwins(const std::vector<FolderItem>& items, int codePage, std::vector<std::string>& problems);

// Whether `target` is `root` or lies below it (both canonical).
bool PathInside(const std::filesystem::path& target, const std::filesystem::path& root);

}  // namespace tvsfx

#endif
