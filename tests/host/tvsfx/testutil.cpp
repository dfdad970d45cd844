/*
 * Support code for the package builder's tests, built around byte vectors. MakeZip writes ZIP
 * archives from ZipEntry values, using Deflate for packed data and RefCrc32 for checksums. Tests
 * read fields back with Le16/Le32, patch them with SetLe32, and locate structures with
 * FindEndRecord and FindSig. TempDir gives each test a folder that is removed on destruction.
 * Shell runs external tools under a time limit, and Cli runs the command line in the same process
 * with its streams captured.
 */
#include "testutil.h"

#include "cli.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <sys/wait.h>
#include <unistd.h>

namespace tvsfxtest {

namespace fs = std::filesystem;

TempDir::TempDir() {
    // mkdtemp fills in the six X's in place, so the name must be a writable array; the filled-in
    // name becomes path_.
    char name[] = "/tmp/tvsfx-test-XXXXXX";
    if (!mkdtemp(name)) throw std::runtime_error("mkdtemp failed");
    path_ = name;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when removal fails.
    fs::remove_all(path_, ec);
}

std::vector<std::string> TempDir::List() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(path_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

Bytes ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    // The extra parentheses around the first iterator stop this from parsing as a function
    // declaration.
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    // A failed open leaves the stream failed, so both open and write failures are reported by this
    // one check.
    if (!out) throw std::runtime_error("cannot write " + path);
}

void WriteText(const std::string& path, const std::string& text) { WriteBytes(path, Bytes(text.begin(), text.end())); }

bool Exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

std::uint16_t Le16(const Bytes& b, std::size_t pos) {
    // at() throws std::out_of_range when fewer than two bytes remain from pos.
    return static_cast<std::uint16_t>(b.at(pos) | (b.at(pos + 1) << 8));
}

std::uint32_t Le32(const Bytes& b, std::size_t pos) {
    return static_cast<std::uint32_t>(Le16(b, pos)) | (static_cast<std::uint32_t>(Le16(b, pos + 2)) << 16);
}

void SetLe32(Bytes& b, std::size_t pos, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.at(pos + i) = static_cast<std::uint8_t>(v >> (8 * i));
}

std::size_t FindEndRecord(const Bytes& zip) {
    // The scan runs backward from the last position where a 22-byte record fits, so the last
    // matching record wins. For example, a 30-byte input whose record at 8 declares an 8-byte
    // comment matches, because 8 + 22 + 8 = 30. Input shorter than 22 bytes skips the test and
    // throws.
    for (std::size_t p = zip.size() >= 22 ? zip.size() - 22 : 0;; --p) {
        if (zip.size() >= 22 && Le32(zip, p) == 0x06054B50u && p + 22 + Le16(zip, p + 20) == zip.size()) return p;
        if (p == 0) throw std::runtime_error("no end record");
    }
}

std::uint32_t RefCrc32(const std::uint8_t* data, std::size_t size) {
    std::uint32_t r = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        r ^= data[i];
        // This is the reflected polynomial with initial and final inversion, which gives the same
        // value as zlib's crc32.
        for (int k = 0; k < 8; ++k) r = (r & 1) ? (r >> 1) ^ 0xEDB88320u : r >> 1;
    }
    return ~r;
}

const Bytes kSignature = {0x4B, 0x44, 0x52, 0x01, 0x73, 0x66, 0x78, 0x02};

std::vector<std::size_t> FindSig(const Bytes& data) {
    std::vector<std::size_t> found;
    for (auto it = data.begin();;) {
        it = std::search(it, data.end(), kSignature.begin(), kSignature.end());
        if (it == data.end()) break;
        found.push_back(static_cast<std::size_t>(it - data.begin()));
        // Moving on by one byte instead of the signature's length also finds overlapping
        // occurrences.
        ++it;
    }
    return found;
}

Bytes FakeStub::Make() const {
    Bytes b(size);
    // i * 7 is truncated to a byte, so the pattern repeats every 256 bytes; for example, i = 40
    // gives 280, which becomes 24.
    for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(i * 7);
    b[0] = 'M';
    b[1] = 'Z';
    // SetLe32 uses at(), so a size below 64 throws here.
    SetLe32(b, 60, peOffset);
    if (peOffset + 4 <= size) std::memcpy(&b[peOffset], "PE\0\0", 4);
    if (sigPos + kSignature.size() <= size) {
        std::copy(kSignature.begin(), kSignature.end(), b.begin() + static_cast<std::ptrdiff_t>(sigPos));
        // The 48 bytes of 0xEE end at sigPos + 56 or at the end of the image, whichever comes
        // first.
        for (std::size_t i = sigPos + 8; i < sigPos + 56 && i < size; ++i) b[i] = 0xEE;
    }
    return b;
}

Bytes Deflate(const Bytes& data) {
    z_stream zs{};
    // A negative windowBits selects raw deflate, with no zlib header or trailer.
    deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    // The buffer is sized from deflateBound, so the single Z_FINISH call below has room for the
    // whole stream.
    Bytes out(deflateBound(&zs, static_cast<uLong>(data.size())) + 16);
    zs.next_in = const_cast<Bytef*>(data.data());
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    // total_out trims the buffer to the bytes actually produced.
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

Bytes Inflate(const Bytes& data) {
    z_stream zs{};
    inflateInit2(&zs, -15);
    zs.next_in = const_cast<Bytef*>(data.data());
    zs.avail_in = static_cast<uInt>(data.size());
    Bytes out;
    std::uint8_t buf[8192];
    int rc;
    do {
        zs.next_out = buf;
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        out.insert(out.end(), buf, buf + (sizeof buf - zs.avail_out));
    } while (rc == Z_OK);
    inflateEnd(&zs);
    if (rc != Z_STREAM_END) throw std::runtime_error("damaged deflate stream");
    return out;
}

namespace {

void Put16(Bytes& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(Bytes& b, std::uint32_t v) {
    Put16(b, static_cast<std::uint16_t>(v));
    Put16(b, static_cast<std::uint16_t>(v >> 16));
}

}  // namespace

ZipEntry Utf8Entry(std::string name, Bytes data) {
    ZipEntry e(std::move(name), std::move(data));
    // Bit 11 marks the name as UTF-8 in both the local and the central header.
    e.localFlags = e.centralFlags = 0x800;
    return e;
}

Bytes MakeZip(const std::vector<ZipEntry>& entries, const std::string& comment) {
    Bytes out, central;
    for (const ZipEntry& e : entries) {
        Bytes packed = e.deflate ? Deflate(e.data) : e.data;
        std::uint32_t crc = RefCrc32(e.data.data(), e.data.size());
        // Bit 3 is set in both headers whenever a data descriptor follows the data, with or
        // without its signature.
        std::uint16_t flags = e.descriptor != ZipEntry::NONE ? 0x8 : 0;
        std::uint16_t method = e.deflate ? 8 : 0;
        // The offset is taken before the local header is written, so any earlier gapAfter bytes
        // are already counted.
        std::uint32_t offset = static_cast<std::uint32_t>(out.size());
        // Only the local header gets zeros; the central header below always carries the real CRC
        // and sizes.
        bool zero = e.zeroLocalSizes;
        Put32(out, 0x04034B50);
        Put16(out, 20);
        Put16(out, static_cast<std::uint16_t>(flags | e.localFlags));
        Put16(out, method);
        Put16(out, 0x6000);  // 12:00:00
        Put16(out, 0x5A21);  // 2025-01-01
        // The CRC covers the uncompressed data, not the packed bytes.
        Put32(out, zero ? 0 : crc);
        Put32(out, zero ? 0 : static_cast<std::uint32_t>(packed.size()));
        Put32(out, zero ? 0 : static_cast<std::uint32_t>(e.data.size()));
        Put16(out, static_cast<std::uint16_t>(e.name.size()));
        Put16(out, 0);
        out.insert(out.end(), e.name.begin(), e.name.end());
        out.insert(out.end(), packed.begin(), packed.end());
        // A descriptor repeats the CRC and both sizes; only WITH_SIGNATURE puts 0x08074B50 in
        // front of them.
        if (e.descriptor == ZipEntry::WITH_SIGNATURE) Put32(out, 0x08074B50);
        if (e.descriptor != ZipEntry::NONE) {
            Put32(out, crc);
            Put32(out, static_cast<std::uint32_t>(packed.size()));
            Put32(out, static_cast<std::uint32_t>(e.data.size()));
        }
        // Gap bytes follow the record and are counted in no size field; the next entry's offset
        // still comes from out.size().
        out.insert(out.end(), e.gapAfter.begin(), e.gapAfter.end());

        // Central headers collect in a separate buffer and are appended only after all local
        // records.
        Put32(central, 0x02014B50);
        Put16(central, e.madeBy);
        Put16(central, 20);
        Put16(central, static_cast<std::uint16_t>(flags | e.centralFlags));
        Put16(central, method);
        Put16(central, 0x6000);
        Put16(central, 0x5A21);
        Put32(central, crc);
        Put32(central, static_cast<std::uint32_t>(packed.size()));
        Put32(central, static_cast<std::uint32_t>(e.data.size()));
        Put16(central, static_cast<std::uint16_t>(e.name.size()));
        // The extra field length, comment length, start disk and internal attributes are all zero.
        Put16(central, 0);
        Put16(central, 0);
        Put16(central, 0);
        Put16(central, 0);
        Put32(central, e.externalAttributes);
        Put32(central, offset);
        central.insert(central.end(), e.name.begin(), e.name.end());
    }
    std::uint32_t cdOffset = static_cast<std::uint32_t>(out.size());
    out.insert(out.end(), central.begin(), central.end());
    Put32(out, 0x06054B50);
    // Both disk numbers are zero, and the entry count is written twice, for this disk and in
    // total, truncated to 16 bits.
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, static_cast<std::uint16_t>(entries.size()));
    Put16(out, static_cast<std::uint16_t>(entries.size()));
    Put32(out, static_cast<std::uint32_t>(central.size()));
    Put32(out, cdOffset);
    Put16(out, static_cast<std::uint16_t>(comment.size()));
    out.insert(out.end(), comment.begin(), comment.end());
    return out;
}

int Shell(const std::string& command, std::string* output, int timeoutSeconds) {
    char name[] = "/tmp/tvsfx-shell-XXXXXX";
    // mkstemp creates the file; only its name is needed for the redirection, so the descriptor is
    // closed at once.
    int fd = mkstemp(name);
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    close(fd);
    std::string quoted;
    for (char c : command) {
        // Each quote becomes '\'' so the command survives inside single quotes. For example, echo
        // 'a' becomes echo '\''a'\''.
        if (c == '\'') quoted += "'\\''";
        else quoted += c;
    }
    // timeout sends a kill 5 seconds after the limit if the command has not ended. stdout and
    // stderr go to the temporary file, and stdin is /dev/null.
    std::string full = "timeout -k 5 " + std::to_string(timeoutSeconds) + " sh -c '" + quoted + "' >" + name +
                       " 2>&1 </dev/null";
    int rc = std::system(full.c_str());
    if (output) {
        Bytes b = ReadBytes(name);
        output->assign(b.begin(), b.end());
    }
    unlink(name);
    // A run that did not end through a normal exit reports -1.
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

CliResult Cli(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    // The builder's output and error streams are captured as strings, and no process is started.
    int status = tvsfx::RunTvsfx(args, out, err);
    return {status, out.str(), err.str()};
}

std::string Repeat(char c, std::size_t n) { return std::string(n, c); }

}  // namespace tvsfxtest
