/*
 * Pieces builds a file as a list of contiguous byte ranges. Each range is either bytes it holds
 * through a shared pointer or a range of a ByteSource it only points to, and that source must
 * outlive it. Each piece records its start offset in the whole. Empty pieces are never added, so
 * starts strictly increase, which Read's binary search needs. Ranges of another Pieces can be
 * copied in, sharing held bytes, and HeldAt hands out held bytes for editing, copying them first
 * when they are shared.
 */
#include "pieces.h"

#include <algorithm>
#include <cstring>

namespace tvsfx {

void Pieces::Add(Bytes bytes) {
    if (bytes.empty()) return;
    Piece p;
    p.at = size_;
    p.size = bytes.size();
    p.bytes = std::make_shared<Bytes>(std::move(bytes));
    size_ += p.size;
    pieces_.push_back(std::move(p));
}

// The range is checked against the source when it is added, so later reads of it stay in bounds.
void Pieces::Add(const ByteSource& src, std::uint64_t pos, std::uint64_t size) {
    if (size == 0) return;
    if (pos > src.Size() || src.Size() - pos < size)
        throw Error(src.Name() + ": " + std::to_string(size) + " bytes at offset " + std::to_string(pos) +
                    " lie beyond its end");
    Piece p;
    p.at = size_;
    p.size = size;
    p.src = &src;
    p.srcPos = pos;
    size_ += size;
    pieces_.push_back(std::move(p));
}

// Copies the overlap of [begin, end) with each piece of other. A source range is referred to
// again, a held piece taken whole shares its bytes, and a part of a held piece is copied.
void Pieces::Add(const Pieces& other, std::uint64_t begin, std::uint64_t end) {
    for (const Piece& p : other.pieces_) {
        const std::uint64_t from = std::max(begin, p.at), to = std::min(end, p.at + p.size);
        if (from >= to) continue;
        if (p.src) {
            Add(*p.src, p.srcPos + (from - p.at), to - from);
        } else if (from == p.at && to == p.at + p.size) {
            Piece q = p;  // shares the bytes
            q.at = size_;
            size_ += q.size;
            pieces_.push_back(std::move(q));
        } else {
            Add(Bytes(p.bytes->begin() + static_cast<std::ptrdiff_t>(from - p.at),
                      p.bytes->begin() + static_cast<std::ptrdiff_t>(to - p.at)));
        }
    }
}

// upper_bound finds the first piece that starts after pos; the step back at the top of the loop
// lands on the piece that holds it.
void Pieces::Read(std::uint64_t pos, void* dst, std::size_t n) const {
    if (pos > size_ || size_ - pos < n)
        throw Error("cannot read " + std::to_string(n) + " bytes of the package at offset " + std::to_string(pos));
    auto* out = static_cast<std::uint8_t*>(dst);
    auto it = std::upper_bound(pieces_.begin(), pieces_.end(), pos,
                               [](std::uint64_t v, const Piece& p) { return v < p.at; });
    while (n > 0) {
        --it;
        const Piece& p = *it;
        const std::uint64_t in = pos - p.at;
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, p.size - in));
        if (p.src)
            p.src->Read(p.srcPos + in, out, take);
        else
            std::memcpy(out, p.bytes->data() + in, take);
        out += take;
        pos += take;
        n -= take;
        // Together with the next --it this moves one piece on; since pieces are contiguous, pos is
        // now that piece's start.
        it += 2;
    }
}

// Only a held piece that starts exactly at pos qualifies. The caller may change the bytes but not
// their length, since size_ and the later pieces' starts are not recomputed.
Bytes& Pieces::HeldAt(std::uint64_t pos) {
    for (Piece& p : pieces_)
        if (p.at == pos && !p.src) {
            if (p.bytes.use_count() > 1) p.bytes = std::make_shared<Bytes>(*p.bytes);  // changed here alone
            return *p.bytes;
        }
    throw Error("internal error: no bytes held at offset " + std::to_string(pos));
}

// Gathers every chunk, in order, into one buffer reserved at the full size.
Bytes Pieces::Materialize() const {
    Bytes out;
    out.reserve(static_cast<std::size_t>(size_));
    ForEachChunk([&](const std::uint8_t* d, std::size_t n) { out.insert(out.end(), d, d + n); });
    return out;
}

// Streams each chunk to the descriptor that WriteFileAtomicWith supplies, without first building
// the whole file in memory.
void WritePiecesAtomic(const std::string& path, const Pieces& pieces, bool executable) {
    WriteFileAtomicWith(path, executable, [&](int fd) {
        pieces.ForEachChunk([&](const std::uint8_t* d, std::size_t n) { WriteAll(fd, d, n, path); });
    });
}

}  // namespace tvsfx
