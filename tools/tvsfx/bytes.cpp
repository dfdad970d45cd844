/*
 * Implements the byte helpers: CRC-32 through zlib, a whole-file read that refuses folders, and
 * descriptor writes that retry after EINTR. An atomic write first makes a hidden mkstemp file
 * beside the target. The caller's callback fills it, its mode is set from the umask, and it is
 * closed and then renamed over the target. A failure at any of these steps closes and unlinks the
 * temporary file before the exception goes on. Escape and Hex32 format bytes and values for
 * messages.
 */
#include "bytes.h"

#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tvsfx {

namespace fs = std::filesystem;

// zlib's crc32 takes a uInt length, so larger input is fed in chunks of at most uInt's maximum;
// crc32(0, Z_NULL, 0) gives the starting value, which is also the result for empty input.
std::uint32_t Crc32(const std::uint8_t* data, std::size_t size) {
    uLong crc = crc32(0L, Z_NULL, 0);
    while (size > 0) {
        uInt chunk = size > std::numeric_limits<uInt>::max() ? std::numeric_limits<uInt>::max()
                                                            : static_cast<uInt>(size);
        crc = crc32(crc, data, chunk);
        data += chunk;
        size -= chunk;
    }
    return static_cast<std::uint32_t>(crc);
}

Bytes ReadFile(const std::string& path) {
    std::error_code ec;
    // A folder is refused by name before the open; the error code is ignored, so a path whose
    // status cannot be read goes on to the open, which reports errno.
    if (fs::is_directory(path, ec)) throw Error("cannot read " + path + ": is a folder");
    std::ifstream in(path, std::ios::binary);
    // errno still holds the reason the open failed.
    if (!in) throw Error("cannot open " + path + ": " + std::strerror(errno));
    // The iterators read up to the end of the stream, so an empty file gives an empty buffer.
    Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Only bad(), a read error, is refused; reaching the end of the file is the normal stop.
    if (in.bad()) throw Error("cannot read " + path);
    return data;
}

namespace {

// The umask can only be read by setting it, so it is set to 0 and put back at once; with umask 022
// the result is 0755 for a program and 0644 otherwise.
mode_t CreationMode(bool executable) {
    mode_t mask = umask(0);
    umask(mask);
    return (executable ? 0777 : 0666) & ~mask;
}

}  // namespace

void WriteAll(int fd, const Bytes& data, const std::string& name) { WriteAll(fd, data.data(), data.size(), name); }

// write may take fewer bytes than asked, so the loop goes on from where it stopped; EINTR retries,
// any other error throws, and a size of 0 writes nothing.
void WriteAll(int fd, const std::uint8_t* data, std::size_t size, const std::string& name) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, data + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw Error("cannot write " + name + ": " + std::strerror(errno));
        }
        done += static_cast<std::size_t>(n);
    }
}

void WriteFileAtomic(const std::string& path, const Bytes& data, bool executable) {
    WriteFileAtomicWith(path, executable, [&](int fd) { WriteAll(fd, data, path); });
}

void WriteFileAtomicWith(const std::string& path, bool executable, const std::function<void(int fd)>& write) {
    fs::path target(path);
    fs::path dir = target.parent_path();
    // A bare file name has an empty parent; "." keeps the temporary file in the current folder,
    // beside the target.
    if (dir.empty()) dir = ".";
    // The temporary file lies in the target's own folder, because rename cannot move a file across
    // file systems; mkstemp needs a writable NUL-terminated buffer, hence the vector.
    std::string tmpl = (dir / ("." + target.filename().string() + ".tmpXXXXXX")).string();
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) throw Error("cannot create a file in " + dir.string() + ": " + std::strerror(errno));
    std::string tmp(name.data());
    try {
        write(fd);
        // The mode is set explicitly with fchmod, which does not apply the umask, because mkstemp
        // creates the file with mode 0600.
        if (fchmod(fd, CreationMode(executable)) != 0)
            throw Error("cannot set the mode of " + path + ": " + std::strerror(errno));
        // close can report a delayed write error, so its failure counts as a failed write; fd
        // becomes -1 first so the catch does not close it a second time.
        if (close(fd) != 0) {
            fd = -1;
            throw Error("cannot write " + path + ": " + std::strerror(errno));
        }
        fd = -1;
        // rename replaces an existing file in one step, so the path shows either the old content
        // or the new, never a partial one.
        if (std::rename(tmp.c_str(), path.c_str()) != 0)
            throw Error("cannot create " + path + ": " + std::strerror(errno));
    } catch (...) {
        if (fd >= 0) close(fd);
        unlink(tmp.c_str());
        throw;
    }
}

// Newline, carriage return, tab, backslash and quote get two-character escapes; other bytes below
// 0x20 and 0x7F become \x with two lowercase digits (0x1B gives "\x1b"); bytes from 0x80 up pass
// unchanged.
std::string Escape(const std::string& text) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                out += "\\x";
                out += digits[c >> 4];
                out += digits[c & 15];
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out;
}

std::string Hex32(std::uint32_t v) {
    char buf[16];
    // Always eight zero-padded digits after 0x: 0x210 gives "0x00000210".
    std::snprintf(buf, sizeof buf, "0x%08x", v);
    return buf;
}

}  // namespace tvsfx
