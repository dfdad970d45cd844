// Reading an archive or a package at 64-bit positions, in pieces: from a
// buffer in memory, from a file, or from several files taken one after
// another (the volumes of a set), so that nothing needs to be held whole.
#ifndef TVSFX_BYTESOURCE_H
#define TVSFX_BYTESOURCE_H

#include "bytes.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tvsfx {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t Size() const = 0;
    // Reads n bytes at pos into dst; throws Error when they are not all
    // there or cannot be read.
    virtual void Read(std::uint64_t pos, void* dst, std::size_t n) const = 0;
    // The name of what is read, for messages.
    virtual std::string Name() const = 0;

    Bytes Read(std::uint64_t pos, std::size_t n) const;
    std::uint16_t Get16(std::uint64_t pos) const;
    std::uint32_t Get32(std::uint64_t pos) const;
    // Whether the four bytes at pos exist and are the signature.
    bool HasSig(std::uint64_t pos, std::uint32_t sig) const;
};

// A buffer that outlives the source.
class MemorySource : public ByteSource {
public:
    explicit MemorySource(const Bytes& data, std::string name = "the archive") : data_(data), name_(std::move(name)) {}
    std::uint64_t Size() const override { return data_.size(); }
    using ByteSource::Read;
    void Read(std::uint64_t pos, void* dst, std::size_t n) const override;
    std::string Name() const override { return name_; }

private:
    const Bytes& data_;
    std::string name_;
};

// A file, opened for reading; throws Error naming it when it cannot be.
class FileSource : public ByteSource {
public:
    explicit FileSource(const std::string& path);
    ~FileSource() override;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;
    std::uint64_t Size() const override { return size_; }
    using ByteSource::Read;
    void Read(std::uint64_t pos, void* dst, std::size_t n) const override;
    std::string Name() const override { return path_; }
    int Descriptor() const { return fd_; }

private:
    std::string path_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

// Sources one after another, as one: the volumes of a set.  Each part's
// start is Base(i).
class JoinedSource : public ByteSource {
public:
    void Add(std::unique_ptr<ByteSource> part);
    std::uint64_t Size() const override { return size_; }
    using ByteSource::Read;
    void Read(std::uint64_t pos, void* dst, std::size_t n) const override;
    std::string Name() const override;
    std::uint64_t Base(std::size_t i) const { return bases_.at(i); }
    std::size_t Parts() const { return parts_.size(); }

private:
    std::vector<std::unique_ptr<ByteSource>> parts_;
    std::vector<std::uint64_t> bases_;
    std::uint64_t size_ = 0;
};

}  // namespace tvsfx

#endif
