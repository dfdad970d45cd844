// The archive of a folder's items, written with libzip.
#ifndef TVSFX_FOLDERZIP_H
#define TVSFX_FOLDERZIP_H

#include "bytes.h"
#include "foldertree.h"

#include <string>
#include <vector>

namespace tvsfx {

// The archive of `items`, in their order: each file deflated, or stored
// when deflating does not make it smaller, folders stored; with a
// `password` (code page 1252 bytes) every file encrypted with the
// traditional ZIP encryption.  Flag bit 11 is set on exactly the UTF-8
// names, and each member's time is its item's DOS time in UTC
// (DosTimeUtc).  Throws Error when libzip fails.
Bytes ZipFolderItems(const std::vector<FolderItem>& items, const std::string& password);

}  // namespace tvsfx

#endif
