// The archive of a folder's items, written with libzip into memory, then
// its headers set as the builder wants them: flag bit 11 on exactly the
// UTF-8 names, and every member's time in UTC.
#include "folderzip.h"

#include "dostime.h"
#include "ziparchive.h"

#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace tvsfx {

namespace {

enum : std::uint32_t { DOS_ATTR_FOLDER = 0x10, DOS_ATTR_ARCHIVE = 0x20 };

// libzip makes the check byte of an encrypted member's header, the high
// byte of its DOS time (the hour and the upper bits of the minute), of its
// source's time taken in the machine's local time zone, not of the time
// set on the member.  So with a password the source is given a time whose
// local clock shows the member's hour and minute (LocalClockTime); without
// one, the item's own.
std::time_t SourceTime(const FolderItem& item, const std::string& password) {
    return password.empty() ? item.mtime : LocalClockTime(DosTimeUtc(item.mtime));
}

// A libzip source over a file's bytes whose time is the file's: libzip
// takes the check byte of an encrypted member from its source's time, so
// that time must be the member's own.
struct MemSource {
    const Bytes* data = nullptr;
    std::size_t pos = 0;
    std::time_t mtime = 0;
    zip_error_t error;
};

zip_int64_t MemSourceCallback(void* user, void* buf, zip_uint64_t len, zip_source_cmd_t cmd) {
    MemSource* m = static_cast<MemSource*>(user);
    switch (cmd) {
    case ZIP_SOURCE_OPEN:
        m->pos = 0;
        return 0;
    case ZIP_SOURCE_READ: {
        std::size_t n = static_cast<std::size_t>(std::min<zip_uint64_t>(len, m->data->size() - m->pos));
        if (n) std::memcpy(buf, m->data->data() + m->pos, n);
        m->pos += n;
        return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE:
        return 0;
    case ZIP_SOURCE_STAT: {
        zip_stat_t* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, buf, len, &m->error);
        if (!st) return -1;
        zip_stat_init(st);
        st->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME;
        st->size = m->data->size();
        st->mtime = m->mtime;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&m->error, buf, len);
    case ZIP_SOURCE_FREE:
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
        zip_error_set(&m->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

// Writes the archive into memory: deflate[i] says whether items[i] (a file)
// is deflated or stored.
Bytes WriteArchive(const std::vector<FolderItem>& items, const std::vector<bool>& deflate, const std::string& password) {
    zip_error_t ze;
    zip_error_init(&ze);
    zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &ze);
    zip_t* za = out ? zip_open_from_source(out, ZIP_TRUNCATE, &ze) : nullptr;
    if (!za) {
        std::string msg = zip_error_strerror(&ze);
        zip_error_fini(&ze);
        if (out) zip_source_free(out);
        throw Error("libzip cannot make an archive in memory: " + msg);
    }
    zip_error_fini(&ze);
    zip_source_keep(out);  // the archive's bytes stay in it after zip_close
    std::vector<std::unique_ptr<MemSource>> sources;
    auto fail = [&](const std::string& what) {
        std::string msg = "libzip: " + what + ": " + zip_strerror(za);
        zip_discard(za);
        for (auto& s : sources) zip_error_fini(&s->error);
        zip_source_free(out);
        throw Error(msg);
    };
    for (std::size_t i = 0; i < items.size(); ++i) {
        const FolderItem& item = items[i];
        zip_int64_t idx;
        if (item.folder) {
            idx = zip_dir_add(za, item.stored.c_str(), item.utf8 ? ZIP_FL_ENC_UTF_8 : ZIP_FL_ENC_RAW);
            if (idx < 0) fail("cannot add " + item.path);
        } else {
            sources.push_back(std::make_unique<MemSource>());
            MemSource& m = *sources.back();
            m.data = &item.data;
            m.mtime = SourceTime(item, password);
            zip_error_init(&m.error);
            zip_source_t* src = zip_source_function(za, MemSourceCallback, &m);
            if (!src) fail("cannot add " + item.path);
            idx = zip_file_add(za, item.stored.c_str(), src, item.utf8 ? ZIP_FL_ENC_UTF_8 : ZIP_FL_ENC_RAW);
            if (idx < 0) {
                zip_source_free(src);
                fail("cannot add " + item.path);
            }
            if (zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), deflate[i] ? ZIP_CM_DEFLATE : ZIP_CM_STORE,
                                         deflate[i] ? 9 : 0) != 0)
                fail("cannot set the compression of " + item.path);
            if (!password.empty() &&
                zip_file_set_encryption(za, static_cast<zip_uint64_t>(idx), ZIP_EM_TRAD_PKWARE, password.c_str()) != 0)
                fail("cannot encrypt " + item.path);
        }
        zip_uint64_t u = static_cast<zip_uint64_t>(idx);
        // The member's time in UTC is put into its headers afterwards
        // (SetDosTimes): libzip converts times in the local time zone.
        if (zip_file_set_mtime(za, u, SourceTime(item, password), 0) != 0) fail("cannot set the time of " + item.path);
        // The same DOS attributes either way; a member of a UTF-8 name is
        // said to be made on VFAT rather than FAT, since Info-ZIP's unzip
        // converts the name of a FAT member from the OEM code page even when
        // flag bit 11 marks it as UTF-8.  (VFAT is 14 for every zip tool;
        // the number of NTFS is 10 for some and 11 for others.)
        if (zip_file_set_external_attributes(za, u, 0, item.utf8 ? ZIP_OPSYS_VFAT : ZIP_OPSYS_DOS,
                                             item.folder ? DOS_ATTR_FOLDER : DOS_ATTR_ARCHIVE) != 0)
            fail("cannot set the attributes of " + item.path);
    }
    if (zip_close(za) != 0) fail("cannot write the archive");
    for (auto& s : sources) zip_error_fini(&s->error);

    Bytes bytes;
    bool ok = zip_source_open(out) == 0;
    if (ok) {
        ok = zip_source_seek(out, 0, SEEK_END) == 0;
        zip_int64_t size = ok ? zip_source_tell(out) : -1;
        ok = size >= 0 && zip_source_seek(out, 0, SEEK_SET) == 0;
        if (ok) {
            bytes.resize(static_cast<std::size_t>(size));
            ok = zip_source_read(out, bytes.data(), bytes.size()) == size;
        }
        zip_source_close(out);
    }
    zip_source_free(out);
    if (!ok) throw Error("libzip: cannot read back the archive it wrote");
    return bytes;
}

// Each member's time in UTC (DosTimeUtc) in its local and central header.
void SetDosTimes(Bytes& zip, const ZipArchive& za, const std::vector<FolderItem>& items) {
    for (std::size_t i = 0; i < items.size(); ++i) {
        const ZipMember& m = za.members.at(i);
        const DosTime dos = DosTimeUtc(items[i].mtime);
        for (std::size_t pos : {m.localPos + 10, m.centralPos + 12}) {
            Put16(zip, pos, dos.time);
            Put16(zip, pos + 2, dos.date);
        }
    }
}

// Flag bit 11 on exactly the UTF-8 names, in the local and the central
// header.  libzip takes an OEM name whose bytes happen to form valid UTF-8
// (code page 850's "ãé" is C6 82) for UTF-8 and sets the bit on it, asking
// readers to decode it so; on such a name it is taken off again.
void SetUtf8Flags(Bytes& zip, const ZipArchive& za, const std::vector<FolderItem>& items) {
    for (std::size_t i = 0; i < items.size(); ++i) {
        const ZipMember& m = za.members.at(i);
        for (std::size_t pos : {m.localPos + 6, m.centralPos + 8}) {
            std::uint16_t flags = Get16(zip, pos) & static_cast<std::uint16_t>(~ZIP_FLAG_UTF8);
            Put16(zip, pos, static_cast<std::uint16_t>(flags | (items[i].utf8 ? ZIP_FLAG_UTF8 : 0)));
        }
    }
}

}  // namespace

Bytes ZipFolderItems(const std::vector<FolderItem>& items, const std::string& password) {
    // Every file deflated first; one that deflating does not make smaller
    // is then stored.  libzip's own deflate output decides, byte for byte.
    std::vector<bool> deflate(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) deflate[i] = !items[i].folder;
    Bytes zip = WriteArchive(items, deflate, "");
    ZipArchive za = ParseZip(zip);
    bool anyStored = false;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const ZipMember& m = za.members.at(i);
        if (m.name != items[i].stored) throw Error("libzip wrote the members in an order of its own");
        if (deflate[i] && m.compressedSize >= m.uncompressedSize) {
            deflate[i] = false;
            anyStored = true;
        }
    }
    if (anyStored || !password.empty()) {
        zip = WriteArchive(items, deflate, password);
        za = ParseZip(zip);
    }
    SetUtf8Flags(zip, za, items);
    SetDosTimes(zip, za, items);
    return zip;
}

}  // namespace tvsfx
