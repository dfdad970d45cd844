// The archive of a folder's items, written with libzip into a file: the
// files compressed first, on every core, into a spool file, then handed to
// libzip as data that is compressed already.
#ifndef TVSFX_FOLDERZIP_H
#define TVSFX_FOLDERZIP_H

#include "bytes.h"
#include "foldertree.h"

#include <string>
#include <vector>

namespace tvsfx {

// Writes the archive of `items`, in their order, to `zipPath`: each file
// deflated, or stored when deflating does not make it smaller, folders
// stored; with a `password` (code page 1252 bytes) every file encrypted
// with the traditional ZIP encryption.  Flag bit 11 is set on exactly the
// UTF-8 names, and each member's time is its item's DOS time in UTC
// (DosTimeUtc).  Members of 4 GiB or more, and archives past 4 GiB or of
// more than 65,535 members, get ZIP64 records.  The files are read in
// pieces; what is held in memory does not grow with their size.  Throws
// Error when a file cannot be read or libzip fails.
void ZipFolderItems(const std::vector<FolderItem>& items, const std::string& password, const std::string& zipPath);

}  // namespace tvsfx

#endif
