// A file to be written, described as pieces: bytes held in memory and
// ranges of a source.  A package is its stub and configuration block in
// memory, then the input archive's member data as ranges of the input,
// with the records that the build changes held in memory; so a package
// of any size is written, checksummed and cut into volumes without being
// held whole.
#ifndef TVSFX_PIECES_H
#define TVSFX_PIECES_H

#include "bytesource.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tvsfx {

class Pieces : public ByteSource {
public:
    // Bytes kept here; a range of src, which must outlive this.
    void Add(Bytes bytes);
    void Add(const ByteSource& src, std::uint64_t pos, std::uint64_t size);
    // The pieces of [begin, end) of other, appended.
    void Add(const Pieces& other, std::uint64_t begin, std::uint64_t end);

    std::uint64_t Size() const override { return size_; }
    using ByteSource::Read;
    void Read(std::uint64_t pos, void* dst, std::size_t n) const override;
    std::string Name() const override { return "the package"; }

    // The bytes of a piece held in memory that begins at pos, to be
    // changed in place (a header); throws when none begins there.
    Bytes& HeldAt(std::uint64_t pos);

    Bytes Materialize() const;
    // Calls each(data, size) for the whole content in order, in chunks.
    template <class F>
    void ForEachChunk(F each) const;

private:
    struct Piece {
        std::uint64_t at = 0;     // where it begins in the file
        std::uint64_t size = 0;
        const ByteSource* src = nullptr;  // none: bytes
        std::uint64_t srcPos = 0;
        std::shared_ptr<Bytes> bytes;
    };
    std::vector<Piece> pieces_;
    std::uint64_t size_ = 0;
};

enum { PIECE_CHUNK = 1 << 20 };

template <class F>
void Pieces::ForEachChunk(F each) const {
    Bytes buf;
    for (const Piece& p : pieces_) {
        if (!p.src) {
            each(p.bytes->data(), p.bytes->size());
            continue;
        }
        buf.resize(static_cast<std::size_t>(std::min<std::uint64_t>(p.size, PIECE_CHUNK)));
        for (std::uint64_t done = 0; done < p.size;) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(p.size - done, PIECE_CHUNK));
            p.src->Read(p.srcPos + done, buf.data(), n);
            each(buf.data(), n);
            done += n;
        }
    }
}

// Writes pieces to path through a temporary file in the same folder that
// is renamed over path at the end, as WriteFileAtomic does.
void WritePiecesAtomic(const std::string& path, const Pieces& pieces, bool executable = false);

}  // namespace tvsfx

#endif
