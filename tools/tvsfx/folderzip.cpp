// The archive of a folder's items.  Compressing is the build's long work,
// so it runs first, on every core: each file is deflated in blocks of a
// megabyte (BlockDeflater; the same bytes whatever the number of threads)
// into a spool file shared by the threads.  libzip then writes the archive from
// that spool, taking each member's data as compressed already, or reading
// the file again for one that is stored.  Then its headers are set as
// the builder wants them: flag bit 11 on exactly the UTF-8 names, and
// every member's time in UTC.
#include "folderzip.h"

#include "bytesource.h"
#include "dostime.h"
#include "progress.h"
#include "ziparchive.h"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace tvsfx {

namespace {

namespace fs = std::filesystem;

enum : std::uint32_t { DOS_ATTR_FOLDER = 0x10, DOS_ATTR_ARCHIVE = 0x20 };
enum { CHUNK = 1 << 20, DEFLATE_LEVEL = 9, BLOCK = 1 << 20, DICTIONARY = 32 << 10 };

// libzip makes the check byte of an encrypted member's header, the high
// byte of its DOS time (the hour and the upper bits of the minute), of its
// source's time taken in the machine's local time zone, not of the time
// set on the member.  So with a password the source is given a time whose
// local clock shows the member's hour and minute (LocalClockTime); without
// one, the item's own.
std::time_t SourceTime(const FolderItem& item, const std::string& password) {
    return password.empty() ? item.mtime : LocalClockTime(DosTimeUtc(item.mtime));
}

std::string Errno() { return std::strerror(errno); }

// A file that only this build reads and writes, gone when it is closed.
class SpoolFile {
public:
    explicit SpoolFile(const std::string& nextTo) {
        fs::path dir = fs::path(nextTo).parent_path();
        if (dir.empty()) dir = ".";
        std::string tmpl = (dir / ".tvsfx-spool.XXXXXX").string();
        std::vector<char> name(tmpl.begin(), tmpl.end());
        name.push_back('\0');
        fd_ = mkstemp(name.data());
        if (fd_ < 0) throw Error("cannot create a file in " + dir.string() + ": " + Errno());
        unlink(name.data());
    }
    ~SpoolFile() { close(fd_); }
    SpoolFile(const SpoolFile&) = delete;
    SpoolFile& operator=(const SpoolFile&) = delete;

    // Appends n bytes; returns where they went.
    std::uint64_t Append(const std::uint8_t* data, std::size_t n) {
        std::uint64_t at;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            at = end_;
            end_ += n;
        }
        for (std::size_t done = 0; done < n;) {
            ssize_t w = pwrite(fd_, data + done, n - done, static_cast<off_t>(at + done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) throw Error("cannot write the build's spool file: " + Errno());
            done += static_cast<std::size_t>(w);
        }
        return at;
    }
    // Gives the space of a range back (a member that is stored after all).
    void Release(std::uint64_t at, std::uint64_t n) {
        fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(at), static_cast<off_t>(n));
    }
    void Read(std::uint64_t at, std::uint8_t* data, std::size_t n) const {
        for (std::size_t done = 0; done < n;) {
            ssize_t r = pread(fd_, data + done, n - done, static_cast<off_t>(at + done));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) throw Error("cannot read the build's spool file: " + (r < 0 ? Errno() : "it is short"));
            done += static_cast<std::size_t>(r);
        }
    }

private:
    int fd_ = -1;
    std::mutex mutex_;
    std::uint64_t end_ = 0;
};

struct Segment {
    std::uint64_t at = 0, size = 0;
};

// A file as compressed: its CRC and size as read, and where its deflated
// data lies in the spool, or none when it is stored.
struct Packed {
    bool deflated = false;
    std::uint32_t crc = 0;
    std::uint64_t size = 0, packedSize = 0;
    std::vector<Segment> segments;
};

// One block of a file, deflated on its own: the last 32 KiB of the
// block before it as its dictionary, so that matches reach back across
// the boundary as in one stream, and ended with a sync flush (an empty
// stored block) so that the next block's deflate data follows on a byte
// boundary.  The last block of a file finishes the stream.  The blocks
// one after another are one raw deflate stream, the same bytes whatever
// the number of threads.
class BlockDeflater {
public:
    BlockDeflater() {
        if (deflateInit2(&z_, DEFLATE_LEVEL, Z_DEFLATED, -MAX_WBITS, MAX_MEM_LEVEL, Z_DEFAULT_STRATEGY) != Z_OK)
            throw Error("zlib cannot start deflating");
        out_.resize(deflateBound(&z_, BLOCK) + 64);
    }
    ~BlockDeflater() { deflateEnd(&z_); }
    BlockDeflater(const BlockDeflater&) = delete;
    BlockDeflater& operator=(const BlockDeflater&) = delete;

    // Deflates in[dictLen, size), after the dictionary in[0, dictLen);
    // the output stays valid until the next call.
    std::pair<const std::uint8_t*, std::size_t> Deflate(const std::uint8_t* in, std::size_t dictLen, std::size_t size,
                                                        bool last) {
        if (deflateReset(&z_) != Z_OK) throw Error("zlib cannot deflate");
        if (dictLen && deflateSetDictionary(&z_, in, static_cast<uInt>(dictLen)) != Z_OK)
            throw Error("zlib cannot deflate");
        z_.next_in = const_cast<Bytef*>(in + dictLen);
        z_.avail_in = static_cast<uInt>(size - dictLen);
        z_.next_out = out_.data();
        z_.avail_out = static_cast<uInt>(out_.size());
        const int rc = deflate(&z_, last ? Z_FINISH : Z_SYNC_FLUSH);
        if ((last && rc != Z_STREAM_END) || (!last && rc != Z_OK) || z_.avail_in != 0)
            throw Error("zlib failed to deflate");
        return {out_.data(), out_.size() - z_.avail_out};
    }

private:
    z_stream z_ = {};
    Bytes out_;
};

struct Block {
    std::size_t item = 0;
    std::uint64_t at = 0;  // where the block begins in the file
    std::size_t size = 0;
    bool last = false;
    std::size_t index = 0;  // in the file's blocks
};

// Reads n bytes of the file at `at`; throws when the file ends before.
void ReadBlock(const FolderItem& item, std::uint64_t at, std::uint8_t* out, std::size_t n) {
    const int fd = open(item.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw Error(item.path + ": cannot be read: " + Errno());
    std::size_t done = 0;
    while (done < n) {
        ssize_t got = pread(fd, out + done, n - done, static_cast<off_t>(at + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            const std::string why = got < 0 ? Errno() : std::string("it became shorter while it was packed");
            close(fd);
            throw Error(item.path + ": cannot be read: " + why);
        }
        done += static_cast<std::size_t>(got);
    }
    close(fd);
}

// Every file of items compressed, block by block on every core.
std::vector<Packed> CompressAll(const std::vector<FolderItem>& items, SpoolFile& spool, Progress& progress) {
    std::vector<Packed> packed(items.size());
    std::vector<Block> blocks;
    std::vector<std::vector<std::uint32_t>> crcs(items.size());
    std::vector<std::vector<std::uint64_t>> lengths(items.size());
    std::unique_ptr<std::atomic<std::size_t>[]> left(new std::atomic<std::size_t>[items.size()]);
    for (std::size_t i = 0; i < items.size(); ++i) {
        left[i] = 0;
        if (items[i].folder) continue;
        packed[i].size = items[i].size;
        const std::uint64_t n = (items[i].size + BLOCK - 1) / BLOCK;
        for (std::uint64_t k = 0; k < n; ++k) {
            const std::uint64_t at = k * BLOCK;
            blocks.push_back({i, at, static_cast<std::size_t>(std::min<std::uint64_t>(BLOCK, items[i].size - at)),
                              k + 1 == n, static_cast<std::size_t>(k)});
        }
        left[i] = static_cast<std::size_t>(n);
        packed[i].segments.resize(static_cast<std::size_t>(n));
        crcs[i].resize(static_cast<std::size_t>(n));
        lengths[i].resize(static_cast<std::size_t>(n));
        if (n == 0) progress.AddMember();
    }
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::string error;
    std::mutex errorMutex;
    auto work = [&] {
        try {
            BlockDeflater deflater;
            Bytes in(DICTIONARY + BLOCK);
            for (;;) {
                const std::size_t j = next++;
                if (j >= blocks.size() || failed) return;
                const Block& b = blocks[j];
                const FolderItem& item = items[b.item];
                const std::size_t dict = static_cast<std::size_t>(std::min<std::uint64_t>(b.at, DICTIONARY));
                ReadBlock(item, b.at - dict, in.data(), dict + b.size);
                const auto [data, n] = deflater.Deflate(in.data(), dict, dict + b.size, b.last);
                packed[b.item].segments[b.index] = {spool.Append(data, n), n};
                crcs[b.item][b.index] = static_cast<std::uint32_t>(crc32(0L, in.data() + dict, static_cast<uInt>(b.size)));
                lengths[b.item][b.index] = b.size;
                progress.AddBytes(b.size);
                if (--left[b.item] == 0) progress.AddMember();
            }
        } catch (const std::exception& e) {
            std::lock_guard<std::mutex> lock(errorMutex);
            if (!failed) error = e.what();
            failed = true;
        }
    };
    const unsigned threads = std::max(1u, std::min<unsigned>(std::thread::hardware_concurrency(), 64));
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (std::thread& t : pool) t.join();
    if (failed) throw Error(error);

    // Each file's CRC from its blocks'; stored when deflating did not
    // make it smaller (the spool gives that space back).
    for (std::size_t i = 0; i < items.size(); ++i) {
        Packed& p = packed[i];
        uLong crc = crc32(0L, Z_NULL, 0);
        for (std::size_t k = 0; k < crcs[i].size(); ++k)
            crc = crc32_combine(crc, crcs[i][k], static_cast<z_off_t>(lengths[i][k]));
        p.crc = static_cast<std::uint32_t>(crc);
        for (const Segment& seg : p.segments) p.packedSize += seg.size;
        p.deflated = !items[i].folder && p.packedSize < p.size;
        if (!p.deflated) {
            for (const Segment& seg : p.segments) spool.Release(seg.at, seg.size);
            p.segments.clear();
        }
    }
    return packed;
}

// A libzip source of one member's data: its deflated data from the spool,
// or the file itself for a stored member, whose CRC libzip computes.
struct MemberSource {
    const FolderItem* item = nullptr;
    const Packed* packed = nullptr;
    const SpoolFile* spool = nullptr;
    std::time_t mtime = 0;
    std::size_t segment = 0;
    std::uint64_t inSegment = 0;
    std::uint64_t storedLeft = 0;  // of a stored member: the bytes it was packed with
    int fd = -1;
    zip_error_t error;
};

zip_int64_t MemberSourceCallback(void* user, void* buf, zip_uint64_t len, zip_source_cmd_t cmd) {
    MemberSource* m = static_cast<MemberSource*>(user);
    try {
        switch (cmd) {
        case ZIP_SOURCE_OPEN:
            m->segment = 0;
            m->inSegment = 0;
            m->storedLeft = m->packed->size;
            if (!m->packed->deflated) {
                m->fd = open(m->item->path.c_str(), O_RDONLY | O_CLOEXEC);
                if (m->fd < 0) {
                    zip_error_set(&m->error, ZIP_ER_OPEN, errno);
                    return -1;
                }
            }
            return 0;
        case ZIP_SOURCE_READ: {
            if (!m->packed->deflated) {
                // Exactly the bytes it had when it was compressed: a file
                // that grew since keeps the size it was packed with.
                ssize_t got;
                do got = read(m->fd, buf, static_cast<std::size_t>(std::min<zip_uint64_t>({len, CHUNK, m->storedLeft})));
                while (got < 0 && errno == EINTR);
                if (got < 0) zip_error_set(&m->error, ZIP_ER_READ, errno);
                if (got > 0) m->storedLeft -= static_cast<std::uint64_t>(got);
                return got;
            }
            const std::vector<Segment>& segs = m->packed->segments;
            if (m->segment >= segs.size()) return 0;
            const Segment& s = segs[m->segment];
            const std::size_t n = static_cast<std::size_t>(std::min<zip_uint64_t>(len, s.size - m->inSegment));
            m->spool->Read(s.at + m->inSegment, static_cast<std::uint8_t*>(buf), n);
            m->inSegment += n;
            if (m->inSegment == s.size) {
                ++m->segment;
                m->inSegment = 0;
            }
            return static_cast<zip_int64_t>(n);
        }
        case ZIP_SOURCE_CLOSE:
            if (m->fd >= 0) close(m->fd);
            m->fd = -1;
            return 0;
        case ZIP_SOURCE_STAT: {
            zip_stat_t* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, buf, len, &m->error);
            if (!st) return -1;
            zip_stat_init(st);
            st->valid = ZIP_STAT_MTIME;
            st->mtime = m->mtime;
            if (m->packed->deflated) {
                st->valid |= ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC;
                st->size = m->packed->size;
                st->comp_size = m->packed->packedSize;
                st->comp_method = ZIP_CM_DEFLATE;
                st->crc = m->packed->crc;
            } else {
                st->valid |= ZIP_STAT_SIZE | ZIP_STAT_COMP_METHOD;
                st->size = m->packed->size;
                st->comp_method = ZIP_CM_STORE;
            }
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
    } catch (const std::exception&) {
        zip_error_set(&m->error, ZIP_ER_READ, EIO);
        return -1;
    }
}

void WriteArchive(const std::vector<FolderItem>& items, const std::vector<Packed>& packed, const SpoolFile& spool,
                  const std::string& password, const std::string& zipPath) {
    int zerr = 0;
    zip_t* za = zip_open(zipPath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &zerr);
    if (!za) {
        zip_error_t ze;
        zip_error_init_with_code(&ze, zerr);
        std::string msg = zip_error_strerror(&ze);
        zip_error_fini(&ze);
        throw Error("libzip cannot make the archive " + zipPath + ": " + msg);
    }
    std::vector<std::unique_ptr<MemberSource>> sources;
    auto fail = [&](const std::string& what) {
        std::string msg = "libzip: " + what + ": " + zip_strerror(za);
        zip_discard(za);
        for (auto& s : sources) zip_error_fini(&s->error);
        throw Error(msg);
    };
    for (std::size_t i = 0; i < items.size(); ++i) {
        const FolderItem& item = items[i];
        zip_int64_t idx;
        if (item.folder) {
            idx = zip_dir_add(za, item.stored.c_str(), item.utf8 ? ZIP_FL_ENC_UTF_8 : ZIP_FL_ENC_RAW);
            if (idx < 0) fail("cannot add " + item.path);
        } else {
            sources.push_back(std::make_unique<MemberSource>());
            MemberSource& m = *sources.back();
            m.item = &item;
            m.packed = &packed[i];
            m.spool = &spool;
            m.mtime = SourceTime(item, password);
            zip_error_init(&m.error);
            zip_source_t* src = zip_source_function(za, MemberSourceCallback, &m);
            if (!src) fail("cannot add " + item.path);
            idx = zip_file_add(za, item.stored.c_str(), src, item.utf8 ? ZIP_FL_ENC_UTF_8 : ZIP_FL_ENC_RAW);
            if (idx < 0) {
                zip_source_free(src);
                fail("cannot add " + item.path);
            }
            const bool deflated = packed[i].deflated;
            if (zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), deflated ? ZIP_CM_DEFLATE : ZIP_CM_STORE,
                                         deflated ? DEFLATE_LEVEL : 0) != 0)
                fail("cannot set the compression of " + item.path);
            if (!password.empty() &&
                zip_file_set_encryption(za, static_cast<zip_uint64_t>(idx), ZIP_EM_TRAD_PKWARE, password.c_str()) != 0)
                fail("cannot encrypt " + item.path);
        }
        zip_uint64_t u = static_cast<zip_uint64_t>(idx);
        // The member's time in UTC is put into its headers afterwards
        // (FixHeaders): libzip converts times in the local time zone.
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
}

void PutAt(int fd, std::uint64_t pos, const std::uint8_t* data, std::size_t n, const std::string& name) {
    if (pwrite(fd, data, n, static_cast<off_t>(pos)) != static_cast<ssize_t>(n))
        throw Error("cannot write " + name + ": " + Errno());
}

// In the written archive: flag bit 11 on exactly the UTF-8 names, in the
// local and the central header (libzip takes an OEM name whose bytes
// happen to form valid UTF-8, code page 850's "ãé" being C6 82, for UTF-8
// and sets the bit on it, asking readers to decode it so), and each
// member's time in UTC (DosTimeUtc).
enum : std::uint16_t { ZIP_FLAG_MAXIMUM = 0x0002 };

void FixHeaders(const std::string& zipPath, const std::vector<FolderItem>& items) {
    ZipArchive za;
    {
        const FileSource src(zipPath);
        za = ParseZip(src);
    }
    int fd = open(zipPath.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) throw Error("cannot write " + zipPath + ": " + Errno());
    try {
        for (std::size_t i = 0; i < items.size(); ++i) {
            const ZipMember& m = za.members.at(i);
            if (m.name != items[i].stored) throw Error("libzip wrote the members in an order of its own");
            const DosTime dos = DosTimeUtc(items[i].mtime);
            // Bit 1 with deflate: compressed at the highest level, as
            // libzip marks what it deflates itself.
            const std::uint16_t bit = static_cast<std::uint16_t>((items[i].utf8 ? ZIP_FLAG_UTF8 : 0) |
                                                                 (m.method == ZIP_METHOD_DEFLATED ? ZIP_FLAG_MAXIMUM : 0));
            std::uint8_t local[8], central[8];
            Put16(local, static_cast<std::uint16_t>((m.localFlags & ~ZIP_FLAG_UTF8) | bit));
            Put16(local + 2, Get16(m.local, LOC_METHOD));
            Put16(local + 4, dos.time);
            Put16(local + 6, dos.date);
            Put16(central, static_cast<std::uint16_t>((m.centralFlags & ~ZIP_FLAG_UTF8) | bit));
            Put16(central + 2, m.method);
            Put16(central + 4, dos.time);
            Put16(central + 6, dos.date);
            PutAt(fd, m.localPos + LOC_FLAGS, local, sizeof local, zipPath);
            PutAt(fd, m.centralPos + CEN_FLAGS, central, sizeof central, zipPath);
        }
    } catch (...) {
        close(fd);
        throw;
    }
    if (close(fd) != 0) throw Error("cannot write " + zipPath + ": " + Errno());
}

}  // namespace

void ZipFolderItems(const std::vector<FolderItem>& items, const std::string& password, const std::string& zipPath) {
    SpoolFile spool(zipPath);
    std::uint64_t total = 0, files = 0;
    for (const FolderItem& item : items)
        if (!item.folder) {
            total += item.size;
            ++files;
        }
    Progress progress("compressing", files, total);
    const std::vector<Packed> packed = CompressAll(items, spool, progress);
    progress.Done();
    WriteArchive(items, packed, spool, password, zipPath);
    FixHeaders(zipPath, items);
}

}  // namespace tvsfx
