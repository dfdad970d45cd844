/*
 * Implements the byte sources, where every Read first checks that the whole range lies inside the
 * source and otherwise throws an Error naming the source, the offset and its size. The memory
 * source copies from the buffer it borrows. The file source reads with pread at the given
 * position, so reads share no file offset. The joined source finds the part that holds a position
 * from the recorded bases and reads across part boundaries. The ByteSource helpers for vectors,
 * little-endian values and signature tests all go through the virtual Read.
 */
#include "bytesource.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tvsfx {

namespace {

[[noreturn]] void Outside(const std::string& name, std::uint64_t pos, std::size_t n, std::uint64_t size) {
    throw Error(name + ": cannot read " + std::to_string(n) + " bytes at offset " + std::to_string(pos) +
                ": the file ends at " + std::to_string(size));
}

// pos <= size is tested first so that size - pos cannot wrap and pos + n is never formed; with
// size 10, pos 8 and n 2 is inside, n 3 is not, and n 0 at pos 10 is inside.
bool Inside(std::uint64_t pos, std::size_t n, std::uint64_t size) { return pos <= size && size - pos >= n; }

}  // namespace

Bytes ByteSource::Read(std::uint64_t pos, std::size_t n) const {
    Bytes b(n);
    // For n 0 no Read happens at all, so an empty vector comes back even for a position past the
    // end.
    if (n) Read(pos, b.data(), n);
    return b;
}

std::uint16_t ByteSource::Get16(std::uint64_t pos) const {
    std::uint8_t b[2];
    Read(pos, b, 2);
    return tvsfx::Get16(b);
}

std::uint32_t ByteSource::Get32(std::uint64_t pos) const {
    std::uint8_t b[4];
    Read(pos, b, 4);
    return tvsfx::Get32(b);
}

bool ByteSource::HasSig(std::uint64_t pos, std::uint32_t sig) const {
    // The range is checked before reading, so a test near or past the end gives false instead of
    // throwing.
    return Inside(pos, 4, Size()) && Get32(pos) == sig;
}

void MemorySource::Read(std::uint64_t pos, void* dst, std::size_t n) const {
    if (!Inside(pos, n, data_.size())) Outside(name_, pos, n, data_.size());
    // memcpy is skipped for n 0, where the buffer's data pointer may be null.
    if (n) std::memcpy(dst, data_.data() + pos, n);
}

FileSource::FileSource(const std::string& path) : path_(path) {
    // O_CLOEXEC keeps the descriptor out of programs started later by this process.
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw Error("cannot open " + path + ": " + std::strerror(errno));
    struct stat st;
    // Only a regular file is taken, so the size from fstat is its length; errno is saved before
    // close can change it, and a folder gets its own message.
    if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int e = errno;
        const bool folder = S_ISDIR(st.st_mode);
        close(fd_);
        throw Error("cannot read " + path + ": " + (folder ? std::string("is a folder") : std::strerror(e)));
    }
    // The size is taken once at open and every Read is checked against it; a file that grows later
    // is read only up to this size.
    size_ = static_cast<std::uint64_t>(st.st_size);
}

FileSource::~FileSource() {
    if (fd_ >= 0) close(fd_);
}

void FileSource::Read(std::uint64_t pos, void* dst, std::size_t n) const {
    if (!Inside(pos, n, size_)) Outside(path_, pos, n, size_);
    auto* out = static_cast<std::uint8_t*>(dst);
    // pread may return fewer bytes than asked, so the loop reads on; EINTR retries, and 0 means
    // the file ended before the size recorded at open.
    while (n > 0) {
        ssize_t got = pread(fd_, out, n, static_cast<off_t>(pos));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw Error("cannot read " + path_ + ": " + std::strerror(errno));
        if (got == 0) throw Error("cannot read " + path_ + ": it became shorter while it was read");
        out += got;
        pos += static_cast<std::uint64_t>(got);
        n -= static_cast<std::size_t>(got);
    }
}

void JoinedSource::Add(std::unique_ptr<ByteSource> part) {
    // The new part starts where the parts so far end: parts of 100, 0 and 50 bytes get bases 0,
    // 100 and 100 and a size of 150.
    bases_.push_back(size_);
    size_ += part->Size();
    parts_.push_back(std::move(part));
}

std::string JoinedSource::Name() const { return parts_.empty() ? "the set" : parts_.front()->Name(); }

void JoinedSource::Read(std::uint64_t pos, void* dst, std::size_t n) const {
    if (!Inside(pos, n, size_)) Outside(Name(), pos, n, size_);
    auto* out = static_cast<std::uint8_t*>(dst);
    // upper_bound finds the first base above pos, and the part before it is the last one starting
    // at or before pos; with bases 0, 100, 100 and pos 100 this is part 2, past the empty part
    // that shares its base.
    std::size_t i = static_cast<std::size_t>(std::upper_bound(bases_.begin(), bases_.end(), pos) - bases_.begin()) - 1;
    while (n > 0) {
        while (pos - bases_[i] >= parts_[i]->Size()) ++i;  // empty parts
        const std::uint64_t inPart = pos - bases_[i];
        // The lesser of what is still wanted and what the part has left: pos 90 of a 100-byte part
        // with n 30 takes 10 here and 20 from the next part.
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, parts_[i]->Size() - inPart));
        parts_[i]->Read(inPart, out, take);
        out += take;
        pos += take;
        n -= take;
    }
}

}  // namespace tvsfx
