// fuzz_tvsfx: the package builder's readers on arbitrary bytes.
//
// Each input is taken three ways:
//   1. as an archive: ParseZip.  A parsed archive must be laid out as the
//      parser says (records inside the buffer, in walk order, without
//      overlap), and NormalizeLocalHeaders on a copy must leave no
//      mismatch for LocalHeaderMismatches and change nothing the parser
//      reads;
//   2. as a package: InspectPackage on a file holding the input, placed in
//      a folder named disk1 so that spanned packages are read as sets;
//   3. as the archive of a new package: a package (and a spanned set) that
//      BuildPackage makes of it must pass inspect;
//   4. as an icon file (ReadIconFile) and as a PE image whose resources
//      are read (ReadBranding).
// A refusal (tvsfx::Error) of ParseZip, BuildPackage, ReadIconFile or
// ReadBranding is a fine result.
// Any other exception, any exception out of InspectPackage (which reports
// faults in its output and throws nothing), and any broken expectation
// above abort: that is a finding.
#include "branding.h"
#include "builder.h"
#include "bytes.h"
#include "header.h"
#include "inspect.h"
#include "membername.h"
#include "ziparchive.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

namespace fs = std::filesystem;
using tvsfx::Bytes;

namespace {

fs::path WorkDir;  // per process, removed at exit

[[noreturn]] void Finding(const std::string& what) {
    std::fprintf(stderr, "fuzz_tvsfx: %s\n", what.c_str());
    std::abort();
}

void Expect(bool ok, const char* what) {
    if (!ok) Finding(std::string("broken expectation: ") + what);
}

void RemoveWorkDir() {
    std::error_code ec;
    fs::remove_all(WorkDir, ec);
}

void WriteWhole(const fs::path& path, const std::uint8_t* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    out.close();
    if (!out) Finding("cannot write " + path.string());
}

// A small stub: "MZ", the PE pointer, "PE\0\0" and the header signature
// once, followed by room for the header fields.
Bytes FakeStub() {
    Bytes stub(512);
    for (std::size_t i = 0; i < stub.size(); ++i) stub[i] = static_cast<std::uint8_t>(i * 7);
    stub[0] = 'M';
    stub[1] = 'Z';
    tvsfx::Put32(stub, 60, 64);
    std::copy_n("PE\0\0", 4, stub.begin() + 64);
    const Bytes& sig = tvsfx::SignatureBytes();
    std::copy(sig.begin(), sig.end(), stub.begin() + 300);
    std::fill(stub.begin() + 308, stub.begin() + 356, 0);
    return stub;
}

// Runs inspect; its verdict line, its exit status and its list of failed
// checks must agree.
int Inspect(const fs::path& path, std::string* report) {
    std::ostringstream out, err;
    int status = tvsfx::InspectPackage(path.string(), out, err);
    const std::string text = out.str();
    if (!text.empty()) {
        bool ok = text.find("\nresult: ok\n") != std::string::npos;
        Expect(ok == (status == 0), "inspect's verdict line matches its status");
        Expect(ok == (text.find("FAILED: ") == std::string::npos), "inspect lists a failure exactly when not ok");
    } else {
        Expect(status == 1 && !err.str().empty(), "inspect without a report says why on err");
    }
    if (report) *report = text + err.str();
    return status;
}

// The layout that ParseZip reports lies inside the buffer, record after
// record, and normalizing the local headers of a copy leaves no mismatch
// and nothing else changed for the parser.
void CheckArchive(const Bytes& data, const tvsfx::ZipArchive& z, const tvsfx::ZipParseOptions& opts) {
    const std::size_t n = data.size();
    Expect(z.endPos <= n && n - z.endPos == z.endLen, "the end record reaches the end of the buffer");
    const std::size_t recordsEnd = z.Zip64() ? z.zip64EndPos : z.endPos;
    Expect(z.centralPos <= recordsEnd && recordsEnd - z.centralPos == z.centralSize,
           "the central directory ends where the end records begin");
    Expect(!z.Zip64() || (z.zip64EndPos + z.zip64EndLen + 20 == z.endPos && z.zip64End.size() == z.zip64EndLen),
           "the ZIP64 end record and its locator lie in front of the end record");
    Expect(z.fileOrder.size() == z.members.size(), "every member has a place in the walk");
    std::vector<bool> seen(z.members.size());
    std::size_t walked = z.firstLocal;
    for (std::size_t idx : z.fileOrder) {
        Expect(idx < z.members.size() && !seen[idx], "the walk order is a permutation");
        seen[idx] = true;
        const tvsfx::ZipMember& m = z.members[idx];
        Expect(m.localPos >= walked, "local records do not overlap");
        Expect(m.localPos + m.localLen <= m.dataEnd && m.dataEnd <= m.recordEnd && m.recordEnd <= z.centralPos,
               "a local record lies in front of the central directory");
        Expect(m.dataEnd - (m.localPos + m.localLen) == m.compressedSize, "the data has the central size");
        Expect(m.recordEnd - m.dataEnd == (m.HasDescriptor() ? (m.localZip64 ? 24u : 16u) : 0u),
               "a descriptor is 16 bytes, 24 behind a local ZIP64 field");
        Expect(m.localLen >= 30 + m.name.size() &&
                   std::memcmp(m.name.data(), data.data() + m.localPos + 30, m.name.size()) == 0,
               "the local header holds the member's name");
        Expect(m.centralPos >= z.centralPos && m.centralPos + m.centralLen <= recordsEnd,
               "a central entry lies in the central directory");
        walked = m.recordEnd;
        tvsfx::MemberNameRefusal(m.name, 437, m.Utf8Name());
    }

    tvsfx::ZipArchive normalized = z;
    try {
        tvsfx::NormalizeLocalHeaders(normalized);
    } catch (const tvsfx::Error&) {
        return;  // a member of 4 GiB or more without a local ZIP64 field
    }
    Expect(tvsfx::LocalHeaderMismatches(normalized).empty(), "no mismatch is left after normalizing");
    Bytes copy = data;
    for (const tvsfx::ZipMember& m : normalized.members)
        std::copy(m.local.begin(), m.local.end(), copy.begin() + static_cast<std::ptrdiff_t>(m.localPos));
    tvsfx::ZipArchive again = tvsfx::ParseZip(copy, opts);  // an Error here is a finding too
    Expect(again.members.size() == z.members.size() && again.fileOrder == z.fileOrder,
           "normalizing changes nothing the parser reads");
}

void BuildAndInspect(const Bytes& stub, const Bytes& zip) {
    tvsfx::BuildOptions single;
    tvsfx::BuildResult r;
    try {
        r = tvsfx::BuildPackage(stub, zip, single);
    } catch (const tvsfx::Error&) {
        return;
    }
    fs::path pkg = WorkDir / "built.exe";
    WriteWhole(pkg, r.exe.data(), r.exe.size());
    std::string report;
    if (Inspect(pkg, &report) != 0) Finding("inspect fails a package that the builder made:\n" + report);

    // The same archive as a spanned set of three volumes (or more when a
    // volume has to end early), with volume-exe naming for odd sizes.
    tvsfx::BuildOptions spanned;
    const bool volumeExe = zip.size() % 2 == 1;
    if (volumeExe) spanned.flags |= 0x8000;  // SFX_VOLUME_EXE
    std::uint64_t third = zip.size() / 3 + 1;
    spanned.spanSizes = {volumeExe ? r.header.archiveOffset + third : third, third};
    tvsfx::BuildResult s;
    try {
        s = tvsfx::BuildPackage(stub, zip, spanned);
    } catch (const tvsfx::Error&) {
        return;  // a volume too small for a record, or too many disks
    }
    fs::path set = WorkDir / "set";
    std::error_code ec;
    fs::remove_all(set, ec);
    tvsfx::WriteSpannedSet(set.string(), s.disks);
    if (Inspect(set / "disk1" / spanned.exeName, &report) != 0)
        Finding("inspect fails a spanned set that the builder made:\n" + report);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz_tvsfx-XXXXXX";
    if (!mkdtemp(pattern.data())) Finding("cannot create a work folder");
    WorkDir = pattern;
    std::atexit(RemoveWorkDir);
    fs::create_directory(WorkDir / "disk1");
    const std::string label = "PKBACK# 001";
    WriteWhole(WorkDir / "disk1" / ".windows-label", reinterpret_cast<const std::uint8_t*>(label.data()),
               label.size());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Bytes stub = FakeStub();
    const Bytes input(data, data + size);
    try {
        tvsfx::ZipParseOptions opts;
        opts.spanned = tvsfx::HasSig(input, 0, tvsfx::ZIP_SPAN_SIG);
        tvsfx::ZipArchive zip;
        bool parsed = false;
        try {
            zip = tvsfx::ParseZip(input, opts);
            parsed = true;
        } catch (const tvsfx::Error&) {
        }
        if (parsed) CheckArchive(input, zip, opts);

        WriteWhole(WorkDir / "disk1" / "SETUP.EXE", data, size);
        Inspect(WorkDir / "disk1" / "SETUP.EXE", nullptr);

        BuildAndInspect(stub, input);

        try {
            tvsfx::ReadIconFile(input, "input");
        } catch (const tvsfx::Error&) {
        }
        try {
            tvsfx::ReadBranding(input, "input");
        } catch (const tvsfx::Error&) {
        }
    } catch (const std::exception& e) {
        Finding(std::string("unexpected exception: ") + e.what());
    } catch (...) {
        Finding("unexpected exception of an unknown type");
    }
    return 0;
}
