// `tvsfx inspect --test`: every member of a package unpacked as the stub
// would unpack it, and checked against its headers, so that a damaged
// package or a wrong password is found before a user's machine finds it.
#include "inspect.h"

#include "codepage.h"
#include "header.h"
#include "inspectparts.h"
#include "membername.h"
#include "pieces.h"
#include "progress.h"
#include "sfxformat.h"
#include "signature.h"
#include "ziparchive.h"

#include "zipcrypto.h"

#include <zlib.h>

#include <algorithm>

namespace tvsfx {

namespace {

std::string Num(std::uint64_t v) { return std::to_string(v); }

// get_crc_table's z_crc_t table is read through a std::uint32_t pointer when seeding the ZipCrypto
// keys, which needs the two types to be the same size.
static_assert(sizeof(z_crc_t) == sizeof(std::uint32_t), "zlib's CRC table serves the ZIP keys");

// When problem is set, size and crc are not compared with the headers.
struct Unpacked {
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    std::string problem;  // the data cannot be unpacked
};

// Data is read and decrypted in pieces of at most 1 MiB.
enum { TEST_CHUNK = 1 << 20 };

// Unpacks a member's data fed in chunks, with `method` (0 stored, 8
// deflated): its CRC-32 and size.  Inflating stops once it passes
// `expected` bytes.
class Unpacker {
public:
    // Negative window bits select raw deflate, the form ZIP stores; an unsupported method records
    // a problem at once, so Feed ignores every chunk.
    Unpacker(std::uint16_t method, std::uint64_t expected) : method_(method), expected_(expected) {
        u_.crc = static_cast<std::uint32_t>(crc32(0L, Z_NULL, 0));
        if (method == 8 && inflateInit2(&zs_, -MAX_WBITS) != Z_OK) throw Error("zlib cannot start inflating");
        if (method != 0 && method != 8)
            u_.problem = "it uses compression method " + Num(method) +
                         ", which the extractor cannot unpack (it takes stored, 0, and deflated, 8)";
    }
    ~Unpacker() {
        // Ending only for method 8 matches the constructor, which throws before a failed init
        // could reach the destructor.
        if (method_ == 8) inflateEnd(&zs_);
    }
    Unpacker(const Unpacker&) = delete;
    Unpacker& operator=(const Unpacker&) = delete;

    bool Failed() const { return !u_.problem.empty(); }

    void Feed(const std::uint8_t* data, std::size_t len) {
        if (Failed()) return;
        // Stored data is only counted; its size is judged against the headers once the whole
        // member has been fed.
        if (method_ == 0) {
            Count(data, len);
            return;
        }
        // After the end of the stream, further input is only counted, and Finish reports it.
        if (ended_) {
            trailing_ += len;
            return;
        }
        zs_.next_in = const_cast<Bytef*>(data);
        zs_.avail_in = static_cast<uInt>(len);
        // Inflating repeats while input remains or the output buffer came back full, since a full
        // buffer can mean more output is waiting.
        do {
            zs_.next_out = out_.data();
            zs_.avail_out = static_cast<uInt>(out_.size());
            rc_ = inflate(&zs_, Z_NO_FLUSH);
            // Each buffer of output is counted at once, so oversized output is caught within 64
            // KiB of passing the expected size.
            Count(out_.data(), out_.size() - zs_.avail_out);
            if (Failed()) return;
            if (rc_ == Z_STREAM_END) {
                ended_ = true;
                // Input left in this chunk after the stream's end is trailing data.
                trailing_ += zs_.avail_in;
                return;
            }
        } while (rc_ == Z_OK && (zs_.avail_in > 0 || zs_.avail_out == 0));
        // Z_BUF_ERROR only means no progress with the input given, so the next chunk continues;
        // any other code, such as Z_DATA_ERROR or Z_NEED_DICT, is damage.
        if (rc_ != Z_OK && rc_ != Z_BUF_ERROR)
            u_.problem = std::string("its deflate data is damaged (zlib: ") + (zs_.msg ? zs_.msg : "error " + Num(rc_)) +
                         ")";
    }

    // For deflate, the whole stream must end exactly at the end of the data: 10 bytes after the
    // end give "10 bytes of its data follow...", and no end gives "cut off".
    Unpacked Finish() {
        if (!Failed() && method_ == 8) {
            if (ended_ && trailing_ != 0)
                u_.problem = Num(trailing_) + " bytes of its data follow the end of its deflate stream";
            else if (!ended_)
                u_.problem = "its deflate data ends before the deflate stream does (the member is cut off)";
        }
        return u_;
    }

private:
    void Count(const std::uint8_t* data, std::size_t n) {
        u_.crc = static_cast<std::uint32_t>(crc32(u_.crc, data, static_cast<uInt>(n)));
        u_.size += n;
        // Output equal to the expected size passes; one byte more fails.
        if (method_ == 8 && u_.size > expected_)
            u_.problem = "it unpacks to more than the " + Num(expected_) + " bytes its headers give";
    }

    std::uint16_t method_;
    std::uint64_t expected_;
    Unpacked u_;
    z_stream zs_ = {};
    std::vector<Bytef> out_ = std::vector<Bytef>(1 << 16);
    int rc_ = Z_OK;
    bool ended_ = false;
    std::uint64_t trailing_ = 0;
};

// A member with no problems is OK; untested members also carry a problem, so they count as bad.
struct Verdict {
    std::vector<std::string> problems;
    bool encrypted = false;  // and unpacked with the password
    bool untested = false;   // encrypted, and no password given
};

// One member's local header, data and data descriptor (if any), within
// `d` up to `limit`, where the central directory begins.
Verdict TestMember(const ByteSource& d, const ZipMember& m, std::size_t limit,
                   const std::optional<std::string>& password, Progress& progress) {
    Verdict v;
    auto bad = [&](const std::string& what) { v.problems.push_back(what); };
    const std::size_t p = m.localPos;
    // p > limit is checked first so that limit - p cannot wrap; the fixed header must fit before
    // the central directory and begin with the local signature.
    if (p > limit || limit - p < ZIP_LOCAL_SIZE || d.Get32(p) != ZIP_LOCAL_SIG) {
        bad("no local header at offset " + Num(p));
        return v;
    }
    LocalFileHeader lh;
    const Bytes fixed = d.Read(p, ZIP_LOCAL_SIZE);
    ZipDecodeLocal(fixed.data(), &lh);
    const std::uint16_t flags = lh.Flags, method = lh.Method, time = lh.ModTime;
    const std::uint32_t crc = lh.Crc32;
    // The data starts after the fixed header, the name and the extra field.
    const std::size_t start = p + ZipLocalLength(&lh);
    if (start > limit) {
        bad("its local header runs into the central directory");
        return v;
    }
    const Bytes header = d.Read(p, start - p);
    const std::string localName(header.begin() + ZIP_LOCAL_SIZE, header.begin() + ZIP_LOCAL_SIZE + lh.NameLength);
    // Each mismatch with the central directory is recorded and checking goes on, so one member can
    // show several problems.
    if (localName != m.name) bad("its local header names " + QuoteName(localName, true));
    if (method != m.method)
        bad("its local header gives compression method " + Num(method) + ", the central directory " + Num(m.method));
    // The XOR keeps the encryption bit only where the two headers disagree.
    if ((flags ^ m.centralFlags) & ZIP_FLAG_ENCRYPTED)
        bad("it is encrypted by its " + std::string(flags & ZIP_FLAG_ENCRYPTED ? "local" : "central") +
            " header only");
    // The stub reads the CRC and sizes of the local header (from its ZIP64
    // field where it marks them), the zip tools those of the central
    // directory.
    std::uint64_t packed = 0, size = 0;
    int zip64 = 0;
    // zip64 is set by ZipLocalSizes and tells the descriptor check below to expect 8-byte sizes.
    if (!ZipLocalSizes(&lh, header.data() + ZIP_LOCAL_SIZE + lh.NameLength, lh.ExtraLength, &packed, &size, &zip64)) {
        bad("the ZIP64 field of its local header is missing, short, runs past its extra data or contradicts the header");
        return v;
    }
    // A mismatch is reported, but the data is then read with the central directory's sizes.
    if (crc != m.crc || packed != m.compressedSize || size != m.uncompressedSize)
        bad("its local header gives CRC " + Hex32(crc) + " and sizes " + Num(packed) + "/" + Num(size) +
            ", the central directory " + Hex32(m.crc) + " and " + Num(m.compressedSize) + "/" +
            Num(m.uncompressedSize));
    // start <= limit here, so limit - start cannot wrap.
    if (limit - start < m.compressedSize) {
        bad("its " + Num(m.compressedSize) + " bytes of data at offset " + Num(start) +
            " run into the central directory (the member is cut off)");
        return v;
    }
    const std::size_t end = start + static_cast<std::size_t>(m.compressedSize);
    if (flags & ZIP_FLAG_DESCRIPTOR) {
        // The descriptor's signature is optional; without it the three
        // numbers start where it would have ended.  Its sizes take 8 bytes
        // each behind a local ZIP64 field.
        const std::size_t length = zip64 ? std::size_t(ZIP64_DESCRIPTOR_SIZE) : std::size_t(ZIP_DESCRIPTOR_SIZE);
        // Without a signature q is moved back 4 bytes, so that the numbers sit at the same offsets
        // in both cases; e.g. the CRC is at q + 4 either way.
        const std::size_t q = end - (d.HasSig(end, ZIP_DESCRIPTOR_SIG) ? 0 : ZIP_SIGNATURE_SIZE);
        // The first test keeps limit - q from wrapping when q + 4 passes limit.
        const bool present = limit >= q + ZIP_SIGNATURE_SIZE && limit - q >= length;
        std::uint32_t dcrc = 0;
        std::uint64_t dpacked = 0, dsize = 0;
        if (present) {
            const Bytes dd = d.Read(q, length);
            dcrc = Get32(dd, DES_CRC);
            // With ZIP64 the sizes follow the signature and CRC at offsets 8 and 16, 8 bytes each.
            dpacked = zip64 ? ReadQword(dd.data() + 8) : Get32(dd, DES_PACKED);
            dsize = zip64 ? ReadQword(dd.data() + 16) : Get32(dd, DES_UNPACKED);
        }
        if (!present)
            bad("its data descriptor (flag bit 3) is missing");
        else if (dcrc != m.crc || dpacked != m.compressedSize || dsize != m.uncompressedSize)
            bad("its data descriptor gives CRC " + Hex32(dcrc) + " and sizes " + Num(dpacked) + "/" + Num(dsize) +
                ", the central directory " + Hex32(m.crc) + " and " + Num(m.compressedSize) + "/" +
                Num(m.uncompressedSize));
    }

    std::size_t at = start, len = static_cast<std::size_t>(m.compressedSize);
    ZipCryptoKeys keys;
    const bool encrypted = (flags & ZIP_FLAG_ENCRYPTED) != 0;
    if (encrypted) {
        // Without a password the member's bytes are still added to progress, so the progress total
        // is reached.
        if (!password) {
            bad("encrypted: give the password");
            v.untested = true;
            progress.AddBytes(m.compressedSize);
            return v;
        }
        // The 12-byte encryption header is part of the compressed size, so smaller data cannot be
        // encrypted.
        if (len < ZIP_ENCRYPTION_HEADER_SIZE) {
            bad("it is encrypted, but its " + Num(len) + " bytes of data cannot hold the 12-byte encryption header");
            return v;
        }
        Bytes head = d.Read(at, ZIP_ENCRYPTION_HEADER_SIZE);
        // The keys are seeded from the password bytes with zlib's CRC table.
        ZipCryptoSeed(&keys, reinterpret_cast<const std::uint32_t*>(get_crc_table()), password->data(),
                      password->size());
        ZipCryptoDecrypt(&keys, head.data(), head.size());
        // The check byte, from the local header, as the stub checks it.
        if (head[ZIP_ENCRYPTION_HEADER_SIZE - 1] != ZipCryptoCheckByte(flags, time, crc)) {
            bad("wrong password (the check byte of its encryption header does not match)");
            return v;
        }
        // This flag adds the note that a wrong password can still pass the check byte.
        v.encrypted = true;
        // The encryption header is dropped from the data to be unpacked.
        at += ZIP_ENCRYPTION_HEADER_SIZE;
        len -= ZIP_ENCRYPTION_HEADER_SIZE;
    }
    // Inflating is held to the central directory's uncompressed size.
    Unpacker unpacker(method, m.uncompressedSize);
    Bytes chunk;
    for (std::size_t done = 0; done < len && !unpacker.Failed();) {
        chunk.resize(std::min<std::size_t>(len - done, TEST_CHUNK));
        d.Read(at + done, chunk.data(), chunk.size());
        // The chunks must be decrypted in order, since the keys change with each byte and continue
        // from the header.
        if (encrypted) ZipCryptoDecrypt(&keys, chunk.data(), chunk.size());
        unpacker.Feed(chunk.data(), chunk.size());
        done += chunk.size();
        progress.AddBytes(chunk.size());
    }
    const Unpacked u = unpacker.Finish();
    // After a problem in unpacking, the size and CRC are not compared.
    if (!u.problem.empty()) {
        bad(u.problem);
    } else {
        if (u.size != m.uncompressedSize)
            bad("it unpacks to " + Num(u.size) + " bytes, its headers give " + Num(m.uncompressedSize));
        if (u.crc != m.crc) bad("its data's CRC-32 is " + Hex32(u.crc) + ", its headers give " + Hex32(m.crc));
    }
    return v;
}


// Tests the archive that `po` finds in `data`, member by member.  The
// members are tested also when the stub could not walk the archive, so that
// the damage is named where it lies.
int TestArchive(const ByteSource& data, ZipParseOptions po, const std::optional<std::string>& password,
                std::ostream& out) {
    // walk keeps the error of the first parse; it stays empty when the archive could be walked.
    std::string walk;
    ZipArchive za;
    try {
        za = ParseZip(data, po);
    } catch (const Error& e) {
        walk = e.what();
        // The second try sets centralOnly, so that the members can still be listed and each tested
        // where its damage lies.
        po.centralOnly = true;
        try {
            za = ParseZip(data, po);
        } catch (const Error&) {
            out << "BAD (archive): " << walk << "\nresult: the archive cannot be read\n";
            return 1;
        }
        out << "BAD (archive): " << walk << "\n";
    }
    std::size_t bad = 0, untested = 0;
    std::uint64_t total = 0;
    // Progress is measured in compressed bytes over all members.
    for (const ZipMember& m : za.members) total += m.compressedSize;
    Progress progress("testing", za.members.size(), total);
    for (const ZipMember& m : za.members) {
        // The central directory's offset is the limit no member may run into.
        const Verdict v = TestMember(data, m, za.centralPos, password, progress);
        progress.AddMember();
        const std::string name = ShownName(m, DEFAULT_OEM_CODE_PAGE);
        progress.Done();
        if (v.problems.empty()) {
            out << "OK  " << name << "\n";
            continue;
        }
        ++bad;
        // untested is a bool, so it adds 0 or 1.
        untested += v.untested;
        out << "BAD " << name << ": ";
        for (std::size_t i = 0; i < v.problems.size(); ++i) out << (i ? "; " : "") << v.problems[i];
        if (v.encrypted) out << " (or the password is wrong: one wrong password in 256 passes the check byte)";
        out << "\n";
    }
    // Success needs every member sound and the first walk to have worked; a failed walk gives 1
    // even if every member passes.
    if (bad == 0 && walk.empty()) {
        out << "result: ok, " << za.members.size() << " member(s) sound\n";
        return 0;
    }
    out << "result: " << bad << " of " << za.members.size() << " member(s) bad";
    if (untested) out << " (" << untested << " of them encrypted and not tested: give the password)";
    out << (walk.empty() ? "" : "; the extractor cannot walk the archive") << "\n";
    return 1;
}

}  // namespace

// Works out which bytes hold the archive, either the package file, the joined volumes of a spanned
// or split set, or a signed file cut before its certificate table, and where the archive starts,
// then tests it; returns 0 only when TestArchive does.
int TestPackage(const std::string& path, const std::optional<std::string>& password, std::ostream& out,
                std::ostream& err) {
    OpenedPackage package;
    if (!OpenPackageFor(path, err, &package)) return 1;
    const StubHeader& h = package.header;

    std::shared_ptr<ByteSource> data = package.source;
    SpannedVolumes set;
    ZipParseOptions po;
    po.archiveStart = h.archiveOffset;
    if (h.sfxFlags & SFX_SPANNED) {
        const bool split = (h.sfxFlags & SFX_SPLIT) != 0;
        // A spanned set that is not split must be named through its DIR/disk1 folder, since its
        // volumes are found beside that folder.
        if (!split && !InDiskOneFolder(path)) {
            err << "tvsfx: error: " << path
                << " is the executable of a spanned set; its volumes are read beside it in DIR/disk1, DIR/disk2, "
                   "...: give the executable in DIR/disk1\n";
            return 1;
        }
        try {
            set = split ? ReadSplitVolumes(path, h) : ReadSpannedVolumes(path, package.source, h);
        } catch (const Error& e) {
            err << "tvsfx: error: " << e.what() << "\n";
            return 1;
        }
        // The message names the set's own problem if it has one, else the lack of any disk folder,
        // else the last volume whose file is missing.
        if (!set.Complete()) {
            out << "BAD (archive): "
                << (!set.problem.empty()  ? set.problem
                    : set.volumes.empty() ? std::string("no disk folders beside the executable")
                                          : "disk " + Num(set.volumes.back().disk) + " has no volume file " +
                                                set.volumes.back().fileName)
                << "\nresult: the " << (split ? "package" : "set") << " is incomplete\n";
            return 1;
        }
        data = set.joined;
        po.diskBase = set.diskBase;
        po.spanned = true;
        // The archive starts at offset 0 of the joined data when the set is split or when the
        // executable is not marked as a volume.
        if (split || !(h.sfxFlags & SFX_VOLUME_EXE)) po.archiveStart = 0;
    } else {
        // A signed package: the archive ends before the certificate table.
        try {
            // FindCertificateTable throws for a file that is not PE; the catch below then leaves
            // the whole file as the data.
            CertificateTable table = FindCertificateTable(package.file);
            if (table.Present()) {
                auto body = std::make_shared<Pieces>();
                // The data ends where ArchiveEndBeforeTable finds the archive's end, else at the
                // table's offset, capped at the file size.
                body->Add(*package.source, 0,
                          ArchiveEndBeforeTable(*package.source, table.offset)
                              .value_or(std::min<std::uint64_t>(table.offset, package.source->Size())));
                data = body;
            }
        } catch (const Error&) {
            // No PE file: no table.
        }
    }
    // An offset equal to the size is let through, and parsing then reports the missing archive.
    if (po.archiveStart > data->Size()) {
        out << "BAD (archive): ArchiveOffset " << po.archiveStart << " lies beyond the end of the file\n"
            << "result: no archive to test\n";
        return 1;
    }

    try {
        // Errors thrown outside the archive parse go to err with code 1.
        return TestArchive(*data, po, password, out);
    } catch (const Error& e) {
        err << "tvsfx: error: " << e.what() << "\n";
        return 1;
    }
}

}  // namespace tvsfx
