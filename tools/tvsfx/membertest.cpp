// `tvsfx inspect --test`: every member of a package unpacked as the stub
// would unpack it, and checked against its headers, so that a damaged
// package or a wrong password is found before a user's machine finds it.
#include "inspect.h"

#include "codepage.h"
#include "header.h"
#include "inspectparts.h"
#include "membername.h"
#include "sfxformat.h"
#include "signature.h"
#include "ziparchive.h"

#include "zipcrypto.h"

#include <zlib.h>

#include <algorithm>

namespace tvsfx {

namespace {

std::string Num(std::uint64_t v) { return std::to_string(v); }

static_assert(sizeof(z_crc_t) == sizeof(std::uint32_t), "zlib's CRC table serves the ZIP keys");

struct Unpacked {
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    std::string problem;  // the data cannot be unpacked
};

// The CRC-32 and size of what `len` bytes of member data unpack to, with
// `method` (0 stored, 8 deflated).  Inflating stops once it passes
// `expected` bytes.
Unpacked Unpack(const std::uint8_t* data, std::size_t len, std::uint16_t method, std::uint64_t expected) {
    Unpacked u;
    uLong crc = crc32(0L, Z_NULL, 0);
    if (method == 0) {
        for (std::size_t done = 0; done < len;) {
            const uInt chunk = static_cast<uInt>(std::min<std::size_t>(len - done, 1u << 30));
            crc = crc32(crc, data + done, chunk);
            done += chunk;
        }
        u.size = len;
        u.crc = static_cast<std::uint32_t>(crc);
        return u;
    }
    if (method != 8) {
        u.problem = "it uses compression method " + Num(method) +
                    ", which the extractor cannot unpack (it takes stored, 0, and deflated, 8)";
        return u;
    }
    z_stream zs = {};
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) throw Error("zlib cannot start inflating");
    zs.next_in = const_cast<Bytef*>(data);
    zs.avail_in = static_cast<uInt>(len);  // a member's data holds at most 4 GiB - 1 bytes
    std::vector<Bytef> out(1 << 16);
    int rc;
    do {
        zs.next_out = out.data();
        zs.avail_out = static_cast<uInt>(out.size());
        rc = inflate(&zs, Z_NO_FLUSH);
        const std::size_t got = out.size() - zs.avail_out;
        crc = crc32(crc, out.data(), static_cast<uInt>(got));
        u.size += got;
        if (u.size > expected) {
            u.problem = "it unpacks to more than the " + Num(expected) + " bytes its headers give";
            break;
        }
    } while (rc == Z_OK);
    if (u.problem.empty()) {
        if (rc == Z_STREAM_END && zs.avail_in != 0)
            u.problem = Num(zs.avail_in) + " bytes of its data follow the end of its deflate stream";
        else if (rc == Z_BUF_ERROR)
            u.problem = "its deflate data ends before the deflate stream does (the member is cut off)";
        else if (rc != Z_STREAM_END)
            u.problem = std::string("its deflate data is damaged (zlib: ") + (zs.msg ? zs.msg : "error " + Num(rc)) +
                        ")";
    }
    inflateEnd(&zs);
    u.crc = static_cast<std::uint32_t>(crc);
    return u;
}

struct Verdict {
    std::vector<std::string> problems;
    bool encrypted = false;  // and unpacked with the password
    bool untested = false;   // encrypted, and no password given
};

// One member's local header, data and data descriptor (if any), within
// `d` up to `limit`, where the central directory begins.
Verdict TestMember(const Bytes& d, const ZipMember& m, std::size_t limit, const std::optional<std::string>& password) {
    Verdict v;
    auto bad = [&](const std::string& what) { v.problems.push_back(what); };
    const std::size_t p = m.localPos;
    if (p > limit || limit - p < ZIP_LOCAL_SIZE || Get32(d, p) != ZIP_LOCAL_SIG) {
        bad("no local header at offset " + Num(p));
        return v;
    }
    LocalFileHeader lh;
    ZipDecodeLocal(d.data() + p, &lh);
    const std::uint16_t flags = lh.Flags, method = lh.Method, time = lh.ModTime;
    const std::uint32_t crc = lh.Crc32, packed = lh.CompressedSize, size = lh.UncompressedSize;
    const std::size_t start = p + ZipLocalLength(&lh);
    if (start > limit) {
        bad("its local header runs into the central directory");
        return v;
    }
    const std::string localName(d.begin() + static_cast<std::ptrdiff_t>(p + ZIP_LOCAL_SIZE),
                                d.begin() + static_cast<std::ptrdiff_t>(p + ZIP_LOCAL_SIZE + lh.NameLength));
    if (localName != m.name) bad("its local header names " + QuoteName(localName, true));
    if (method != m.method)
        bad("its local header gives compression method " + Num(method) + ", the central directory " + Num(m.method));
    if ((flags ^ m.centralFlags) & ZIP_FLAG_ENCRYPTED)
        bad("it is encrypted by its " + std::string(flags & ZIP_FLAG_ENCRYPTED ? "local" : "central") +
            " header only");
    // The stub reads the CRC and sizes of the local header, the zip tools
    // those of the central directory.
    if (crc != m.crc || packed != m.compressedSize || size != m.uncompressedSize)
        bad("its local header gives CRC " + Hex32(crc) + " and sizes " + Num(packed) + "/" + Num(size) +
            ", the central directory " + Hex32(m.crc) + " and " + Num(m.compressedSize) + "/" +
            Num(m.uncompressedSize));
    if (limit - start < m.compressedSize) {
        bad("its " + Num(m.compressedSize) + " bytes of data at offset " + Num(start) +
            " run into the central directory (the member is cut off)");
        return v;
    }
    const std::size_t end = start + m.compressedSize;
    if (flags & ZIP_FLAG_DESCRIPTOR) {
        // The descriptor's signature is optional; without it the three
        // numbers start where it would have ended.
        const std::size_t q = end - (HasSig(d, end, ZIP_DESCRIPTOR_SIG) ? 0 : ZIP_SIGNATURE_SIZE);
        DataDescriptor dd{};
        const bool present = limit >= q + ZIP_SIGNATURE_SIZE && limit - q >= ZIP_DESCRIPTOR_SIZE;
        if (present) ZipDecodeDescriptor(d.data() + q, &dd);
        if (!present)
            bad("its data descriptor (flag bit 3) is missing");
        else if (dd.Crc32 != m.crc || dd.CompressedSize != m.compressedSize || dd.UncompressedSize != m.uncompressedSize)
            bad("its data descriptor gives CRC " + Hex32(dd.Crc32) + " and sizes " + Num(dd.CompressedSize) + "/" +
                Num(dd.UncompressedSize) + ", the central directory " + Hex32(m.crc) + " and " +
                Num(m.compressedSize) + "/" + Num(m.uncompressedSize));
    }

    const std::uint8_t* data = d.data() + start;
    std::size_t len = m.compressedSize;
    Bytes plain;
    if (flags & ZIP_FLAG_ENCRYPTED) {
        if (!password) {
            bad("encrypted: give the password");
            v.untested = true;
            return v;
        }
        if (len < ZIP_ENCRYPTION_HEADER_SIZE) {
            bad("it is encrypted, but its " + Num(len) + " bytes of data cannot hold the 12-byte encryption header");
            return v;
        }
        plain.assign(data, data + len);
        ZipCryptoKeys keys;
        ZipCryptoSeed(&keys, reinterpret_cast<const std::uint32_t*>(get_crc_table()), password->data(),
                      password->size());
        ZipCryptoDecrypt(&keys, plain.data(), plain.size());
        // The check byte, from the local header, as the stub checks it.
        if (plain[ZIP_ENCRYPTION_HEADER_SIZE - 1] != ZipCryptoCheckByte(flags, time, crc)) {
            bad("wrong password (the check byte of its encryption header does not match)");
            return v;
        }
        v.encrypted = true;
        data = plain.data() + ZIP_ENCRYPTION_HEADER_SIZE;
        len -= ZIP_ENCRYPTION_HEADER_SIZE;
    }
    const Unpacked u = Unpack(data, len, method, m.uncompressedSize);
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
int TestArchive(const Bytes& data, ZipParseOptions po, const std::optional<std::string>& password,
                std::ostream& out) {
    std::string walk;
    ZipArchive za;
    try {
        za = ParseZip(data, po);
    } catch (const Error& e) {
        walk = e.what();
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
    for (const ZipMember& m : za.members) {
        const Verdict v = TestMember(data, m, za.centralPos, password);
        const std::string name = ShownName(m, DEFAULT_OEM_CODE_PAGE);
        if (v.problems.empty()) {
            out << "OK  " << name << "\n";
            continue;
        }
        ++bad;
        untested += v.untested;
        out << "BAD " << name << ": ";
        for (std::size_t i = 0; i < v.problems.size(); ++i) out << (i ? "; " : "") << v.problems[i];
        if (v.encrypted) out << " (or the password is wrong: one wrong password in 256 passes the check byte)";
        out << "\n";
    }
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

int TestPackage(const std::string& path, const std::optional<std::string>& password, std::ostream& out,
                std::ostream& err) {
    OpenedPackage package;
    if (!OpenPackageFor(path, err, &package)) return 1;
    Bytes& f = package.file;
    const StubHeader& h = package.header;

    Bytes spanned;
    const Bytes* data = &f;
    ZipParseOptions po;
    po.archiveStart = h.archiveOffset;
    if (h.sfxFlags & SFX_SPANNED) {
        if (!InDiskOneFolder(path)) {
            err << "tvsfx: error: " << path
                << " is the executable of a spanned set; its volumes are read beside it in DIR/disk1, DIR/disk2, "
                   "...: give the executable in DIR/disk1\n";
            return 1;
        }
        SpannedVolumes set;
        try {
            set = ReadSpannedVolumes(path, f, h);
        } catch (const Error& e) {
            err << "tvsfx: error: " << e.what() << "\n";
            return 1;
        }
        if (!set.Complete()) {
            out << "BAD (archive): "
                << (!set.problem.empty()  ? set.problem
                    : set.volumes.empty() ? std::string("no disk folders beside the executable")
                                          : "disk " + Num(set.volumes.back().disk) + " has no volume file " +
                                                set.volumes.back().fileName)
                << "\nresult: the set is incomplete\n";
            return 1;
        }
        spanned = std::move(set.joined);
        data = &spanned;
        po.diskBase = set.diskBase;
        po.spanned = true;
        if (!(h.sfxFlags & SFX_VOLUME_EXE)) po.archiveStart = 0;
    } else {
        // A signed package: the archive ends before the certificate table.
        try {
            CertificateTable table = FindCertificateTable(f);
            if (table.Present()) f.resize(ArchiveEndBeforeTable(f, table.offset).value_or(std::min(table.offset, f.size())));
        } catch (const Error&) {
            // No PE file: no table.
        }
    }
    if (po.archiveStart > data->size()) {
        out << "BAD (archive): ArchiveOffset " << po.archiveStart << " lies beyond the end of the file\n"
            << "result: no archive to test\n";
        return 1;
    }

    try {
        return TestArchive(*data, po, password, out);
    } catch (const Error& e) {
        err << "tvsfx: error: " << e.what() << "\n";
        return 1;
    }
}

}  // namespace tvsfx
