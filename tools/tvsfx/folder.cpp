#include "folder.h"

#include "membername.h"
#include "ziparchive.h"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tvsfx {

namespace fs = std::filesystem;

namespace {

enum : std::uint64_t { MAX_MEMBER = 0xFFFFFFFFu };
enum : std::uint32_t { DOS_ATTR_FOLDER = 0x10, DOS_ATTR_ARCHIVE = 0x20 };

struct Item {
    std::string rel;     // UTF-8 path below the folder, "/" between the parts and at the end of a folder
    std::string stored;  // the name in the archive: rel in the OEM code page, or rel itself when utf8
    bool utf8 = false;   // stored with flag bit 11
    std::string path;    // where it was found, for messages
    bool folder = false;
    std::time_t mtime = 0;  // capped at SOURCE_DATE_EPOCH
    Bytes data;
};

std::string Errno() { return std::strerror(errno); }

bool Inside(const fs::path& target, const fs::path& root) {
    const std::string t = target.string(), r = root.string();
    if (r == "/" || t == r) return true;
    return t.size() > r.size() && t.compare(0, r.size(), r) == 0 && t[r.size()] == '/';
}

bool ReadWhole(const std::string& path, std::uint64_t size, Bytes& data) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    data.resize(static_cast<std::size_t>(size));
    std::size_t got = 0;
    while (true) {
        if (got == data.size()) data.resize(got + 65536);  // the file grew: read on to its end
        ssize_t n = read(fd, data.data() + got, data.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int saved = errno;
            close(fd);
            errno = saved;
            return false;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    close(fd);
    data.resize(got);
    return true;
}

struct DosTime {
    std::uint16_t time = 0, date = 0;
};

// A moment as a DOS time in UTC, so that the same tree gives the same
// archive in every time zone: rounded down to an even second, clamped to
// the years 1980 to 2107 that a DOS date holds.
DosTime DosTimeUtc(std::time_t t) {
    struct tm tm;
    if (!gmtime_r(&t, &tm) || tm.tm_year < 80) return {0, (1 << 5) | 1};  // 1980-01-01 00:00:00
    if (tm.tm_year > 207) return {(23 << 11) | (59 << 5) | 29, (127 << 9) | (12 << 5) | 31};
    return {static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2)),
            static_cast<std::uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday)};
}

// libzip makes the check byte of an encrypted member's header, the high
// byte of its DOS time (the hour and the upper bits of the minute), of its
// source's time taken in the machine's local time zone, not of the time
// set on the member.  The source is given a time whose local clock shows
// the member's hour and minute: on a day in January or, where that clock
// time falls into a change of daylight saving time, in July.
std::time_t LocalClockTime(DosTime dos) {
    for (int month : {0, 6}) {
        struct tm tm = {};
        tm.tm_year = 101;
        tm.tm_mon = month;
        tm.tm_mday = 15;
        tm.tm_hour = dos.time >> 11;
        tm.tm_min = (dos.time >> 5) & 63;
        tm.tm_sec = (dos.time & 31) * 2;
        tm.tm_isdst = -1;
        std::time_t t = std::mktime(&tm);
        struct tm back;
        if (t != static_cast<std::time_t>(-1) && localtime_r(&t, &back) && back.tm_hour == (dos.time >> 11) &&
            back.tm_min == ((dos.time >> 5) & 63))
            return t;
    }
    throw Error("the local time zone (TZ) shows no clock time " + std::to_string(dos.time >> 11) + ":" +
                std::to_string((dos.time >> 5) & 63) + " in January or July, which libzip needs to encrypt");
}

// The time libzip is given for an item.
std::time_t SourceTime(const Item& item, const std::string& password) {
    return password.empty() ? item.mtime : LocalClockTime(DosTimeUtc(item.mtime));
}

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

    std::vector<Item> items;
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
    bool Name(const std::string& path, const std::string& name, const std::string& relUtf8, Item& item) {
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
                if (!Inside(target, root_)) {
                    Problem(path, "is a symbolic link that leads out of the folder (to " + target.string() + ")");
                    continue;
                }
                if (stat(path.c_str(), &st) != 0) {
                    Problem(path, "cannot be read: " + Errno());
                    continue;
                }
            }
            Item item;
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
                if (static_cast<std::uint64_t>(st.st_size) > MAX_MEMBER) {
                    Problem(path, "has " + std::to_string(st.st_size) + " bytes; a member holds at most 4 GiB");
                    continue;
                }
                if (!ReadWhole(path, static_cast<std::uint64_t>(st.st_size), item.data)) {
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

// Names that Windows takes for the same file: each one after the first.
void RefuseCaseTwins(const std::vector<Item>& items, int codePage, std::vector<std::string>& problems) {
    std::map<std::string, const Item*> seen;
    for (const Item& item : items) {
        std::string key = UpperName(ExtractorName(item.stored, codePage, item.utf8));
        if (!key.empty() && key.back() == '/') key.pop_back();
        auto [at, fresh] = seen.emplace(key, &item);
        if (!fresh)
            problems.push_back(item.path + ": its name differs from " + at->second->path +
                               " only in case; Windows takes them for the same name");
    }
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
Bytes WriteArchive(const std::vector<Item>& items, const std::vector<bool>& deflate, const std::string& password) {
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
        const Item& item = items[i];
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
void SetDosTimes(Bytes& zip, const ZipArchive& za, const std::vector<Item>& items) {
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
void SetUtf8Flags(Bytes& zip, const ZipArchive& za, const std::vector<Item>& items) {
    for (std::size_t i = 0; i < items.size(); ++i) {
        const ZipMember& m = za.members.at(i);
        for (std::size_t pos : {m.localPos + 6, m.centralPos + 8}) {
            std::uint16_t flags = Get16(zip, pos) & static_cast<std::uint16_t>(~ZIP_FLAG_UTF8_NAME);
            Put16(zip, pos, static_cast<std::uint16_t>(flags | (items[i].utf8 ? ZIP_FLAG_UTF8_NAME : 0)));
        }
    }
}

}  // namespace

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
    if (!Inside(resolved, root)) return;
    if (set)
        throw Error("the spanned set's folder " + spanDir + " lies inside the folder " + folder + " that it packs (" +
                    resolved.string() + " in " + root.string() +
                    "): the next build would pack the set into itself; write the set outside the folder");
    throw Error("the package " + output + " would be written inside the folder " + folder + " that it packs (" +
                resolved.string() + " in " + root.string() +
                "): the next build would pack this package into itself, and a file of the folder of that name would "
                "be replaced; write the package outside the folder");
}

std::optional<std::time_t> SourceDateEpoch() {
    const char* text = std::getenv("SOURCE_DATE_EPOCH");
    if (!text || !*text) return std::nullopt;
    const std::string s = text;
    std::time_t value = 0;
    const bool ok = s.size() <= 18 && s.find_first_not_of("0123456789") == std::string::npos;
    if (ok)
        for (char c : s) value = value * 10 + (c - '0');
    else
        throw Error("SOURCE_DATE_EPOCH is \"" + Escape(s) +
                    "\", not a decimal count of seconds since 1970-01-01 00:00:00 UTC (such as 1700000000); "
                    "set it to one, or unset it");
    return value;
}

Bytes PackFolder(const std::string& folder, const FolderOptions& opts) {
    if (!IsOemCodePage(opts.codePage)) throw Error("code page " + std::to_string(opts.codePage) + " is not supported");
    CheckOutputOutsideFolder(folder, opts.output, opts.spanDir);
    TreeWalker walker(folder, opts.codePage, SourceDateEpoch());
    walker.Run();
    std::vector<Item>& items = walker.items;
    // In byte order of the UTF-8 paths, whatever each name is stored in, so
    // a folder comes before what it holds.
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.rel < b.rel; });
    RefuseCaseTwins(items, opts.codePage, walker.problems);
    const std::vector<std::string>& problems = walker.problems;
    if (problems.size() == 1) throw Error(problems[0]);
    if (!problems.empty()) {
        std::string text = std::to_string(problems.size()) + " entries of " + folder + " cannot be packed:";
        for (const std::string& p : problems) text += "\n  " + p;
        throw Error(text);
    }
    if (items.empty()) throw Error("the folder " + folder + " holds nothing to pack");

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
    if (anyStored || !opts.password.empty()) {
        zip = WriteArchive(items, deflate, opts.password);
        za = ParseZip(zip);
    }
    SetUtf8Flags(zip, za, items);
    SetDosTimes(zip, za, items);
    return zip;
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
