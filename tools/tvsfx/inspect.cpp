/*
 * Implements `tvsfx inspect`. InspectPackage opens the package and prints its stub header,
 * configuration block, resources and any signature. It then runs the checks the stub makes and
 * inspects the archive in one of four ways, chosen from the header's flags and the folder the file
 * lies in. One Checker is passed through every step: its Ok and Note lines only inform, while each
 * Fail line is counted, and that count alone decides the final "result:" line and the exit code.
 * Errors thrown by ParseZip are caught inside each archive step and become one failure each.
 */
#include "inspect.h"

#include "branding.h"
#include "builder.h"
#include "codepage.h"
#include "config.h"
#include "header.h"
#include "inspectparts.h"
#include "pieces.h"
#include "membername.h"
#include "sfxformat.h"
#include "signature.h"
#include "ziparchive.h"

#include <cstdio>

namespace tvsfx {

namespace {

// Decimal text of any count or offset, used to build the check messages.
std::string Num(std::uint64_t v) { return std::to_string(v); }

// Writes each check's outcome as an indented line and counts the failures; InspectPackage's result
// and return value depend only on that count.
class Checker {
public:
    explicit Checker(std::ostream& out) : out_(out) {}
    // Passed checks are printed but never counted.
    void Ok(const std::string& what) { out_ << "  ok: " << what << "\n"; }
    // A note marks something absent or unusual that is not an error, such as a missing block, so
    // it leaves the result "ok".
    void Note(const std::string& what) { out_ << "  note: " << what << "\n"; }
    // The only call that makes InspectPackage return 1.
    void Fail(const std::string& what) {
        out_ << "  FAILED: " << what << "\n";
        ++failures_;
    }
    int failures() const { return failures_; }

private:
    std::ostream& out_;
    int failures_ = 0;
};

// `pos` is the offset of the first signature found, which is taken as the header; each field name
// is left-aligned in 16 columns so the values line up.
void PrintHeader(std::ostream& out, const StubHeader& h, std::size_t pos) {
    char line[160];
    out << "header at offset " << pos << ":\n";
    std::snprintf(line, sizeof line, "  %-16s %s\n", "SelfCrc", Hex32(h.selfCrc).c_str());
    out << line;
    // The four plain numeric fields share one format line, so they are printed in this loop rather
    // than one by one.
    const std::pair<const char*, std::uint32_t> fields[] = {
        {"ArchiveOffset", h.archiveOffset},
        {"ConfigOffset", h.configOffset},
        {"EndRecordOffset", h.endRecordOffset},
        {"TotalUnpacked", h.totalUnpacked},
    };
    for (const auto& f : fields) {
        std::snprintf(line, sizeof line, "  %-16s %u\n", f.first, f.second);
        out << line;
    }
    // The flags are shown in hex and then by name, so a maintainer can match bits against names.
    std::snprintf(line, sizeof line, "  %-16s %s ", "SfxFlags", Hex32(h.sfxFlags).c_str());
    out << line << FlagNames(h.sfxFlags) << "\n";
    std::snprintf(line, sizeof line, "  %-16s \"", "WaitProgram");
    // The program text is escaped so that control characters or quotes in it cannot break the
    // quoted output line.
    out << line << Escape(h.WaitProgramText()) << "\"\n";
    std::snprintf(line, sizeof line, "  %-16s %u\n", "CompleteMark", h.completeMark);
    out << line;
    std::snprintf(line, sizeof line, "  %-16s %s\n", "TotalHigh", Hex32(h.totalUnpackedHigh).c_str());
    out << line;
}

// The configuration block lies between ConfigOffset and ArchiveOffset. Its strings are decoded by
// ReadConfigBlock, and each decoding problem becomes one failure.
void PrintConfig(std::ostream& out, Checker& check, const Bytes& f, const StubHeader& h) {
    out << "configuration:\n";
    // A zero offset means the package has no block, which is reported as a note and not as a
    // failure.
    if (h.configOffset == 0) {
        check.Note("no configuration block (ConfigOffset 0)");
        return;
    }
    // Rejects a block that would start after the archive or end past the file. Without this, the
    // subtraction below could wrap, or the read could run beyond `f`.
    if (h.configOffset > h.archiveOffset || h.archiveOffset > f.size()) {
        check.Fail("the block (ConfigOffset " + Num(h.configOffset) + " to ArchiveOffset " + Num(h.archiveOffset) +
                   ") does not lie within the file");
        return;
    }
    std::size_t len = h.archiveOffset - h.configOffset;
    // The caption flag tells ReadConfigBlock how to treat the strings it decodes.
    ConfigReadBack rb = ReadConfigBlock(f.data() + h.configOffset, len, (h.sfxFlags & SFX_HAS_CAPTION) != 0);
    out << "  block of " << len << " bytes at offset " << h.configOffset << ", inflates to " << rb.inflated.size()
        << " bytes\n";
    // Only the strings that were decoded are printed; each gets a 1-based number and its label
    // from kConfigStrings at the same index.
    for (std::size_t i = 0; i < rb.stringCount; ++i) {
        char label[64];
        std::snprintf(label, sizeof label, "  %zu %-18s ", i + 1, kConfigStrings[i].what);
        // Kept in code page 1252, in which the stub shows them; printed in
        // UTF-8 like every other text of the tool.
        out << label << "\"" << Escape(AnsiToUtf8(rb.texts[i])) << "\"\n";
    }
    for (const std::string& p : rb.problems) check.Fail(p);
    // Data left over after the strings is tolerated, so it gives a note and not a failure.
    if (rb.trailingBytes) check.Note(Num(rb.trailingBytes) + " inflated bytes follow the eighth string");
}

// "no", or for an encrypted member where the check byte of its
// encryption header comes from: the high byte of its time when flag bit 3
// (data descriptor) is set, else the high byte of its CRC.
const char* EncryptionText(const ZipMember& m) {
    if (!m.Encrypted()) return "no";
    return m.HasDescriptor() ? "yes (time)" : "yes (crc)";
}

// Lists the members from the central directory, one row each. `disks` adds a disk column for
// multi-volume sets. The function also sums the ZIP64 and encryption cases into summary lines.
void PrintMembers(std::ostream& out, const ZipArchive& za, bool disks, int codePage) {
    out << "members (central directory): " << za.members.size() << ", unpacked total " << za.TotalUnpacked64()
        << "\n";
    if (za.members.empty()) return;
    // The disk column header is printed only when the rows will carry one, so the columns stay
    // aligned.
    out << (disks ? "  disk" : "") << "  method  compressed  uncompressed  crc32       flags   encrypted   name\n";
    std::size_t byTime = 0, byCrc = 0;
    for (const ZipMember& m : za.members) {
        char line[128];
        if (disks) {
            // The disk number is stored 0-based and shown 1-based: a member on disk 0 prints as
            // "1".
            std::snprintf(line, sizeof line, "  %4u", m.disk + 1u);
            out << line;
        }
        std::snprintf(line, sizeof line, "  %6u  %10llu  %12llu  %s  0x%04x  %-10s  ", m.method,
                      static_cast<unsigned long long>(m.compressedSize),
                      static_cast<unsigned long long>(m.uncompressedSize), Hex32(m.crc).c_str(), m.localFlags,
                      EncryptionText(m));
        out << line << ShownName(m, codePage) << "\n";
        // Counts encrypted members by the source of their check byte, matching EncryptionText's
        // choice.
        if (m.Encrypted()) ++(m.HasDescriptor() ? byTime : byCrc);
    }
    std::size_t zip64 = 0;
    // A bool adds as 0 or 1, so each member counts once if any of the three ZIP64 signs holds.
    for (const ZipMember& m : za.members) zip64 += m.localZip64 || m.centralOffsetAt || m.compressedSize >= ZIP64_MARK;
    // The ZIP64 summary appears only when some member or the end record uses ZIP64.
    if (zip64 || za.Zip64())
        out << "  ZIP64: " << zip64 << " of " << za.members.size() << " members with ZIP64 fields"
            << (za.Zip64() ? "; a ZIP64 end record" : "") << "\n";
    if (byTime + byCrc)
        out << "  encrypted: " << byTime + byCrc << " of " << za.members.size()
            << " members; the check byte of the encryption header is the high byte of the time for " << byTime
            << " (flag bit 3, data descriptor), of the CRC for " << byCrc << "\n";
}

// Checks what the extractor would refuse or misread: refused names, a UTF-8 flag that differs
// between the two headers, local headers that disagree with the central directory, and the
// header's total size.
void CheckArchive(Checker& check, const ZipArchive& za, const StubHeader& h, int codePage) {
    for (const ZipMember& m : za.members) {
        std::string why = MemberNameRefusal(m.name, codePage, m.Utf8Name());
        // A refused name is a failure, because the extractor stops the whole run at that member.
        if (!why.empty()) check.Fail(why + ": the extractor refuses it and ends the run");
        // XOR keeps only the bits that differ between the local and central flags; masked with bit
        // 11, it is non-zero exactly when one header has the UTF-8 flag and the other does not.
        if ((m.localFlags ^ m.centralFlags) & ZIP_FLAG_UTF8)
            check.Note("member " + QuoteName(m.name, true) + ": flag bit 11 (UTF-8 name) is set in the " +
                       (m.Utf8Name() ? "local header only: the extractor reads the name as UTF-8, the zip tools"
                                     : "central directory only: the zip tools read the name as UTF-8, the extractor") +
                       " in the OEM code page");
    }
    for (const std::string& m : LocalHeaderMismatches(za)) check.Fail(m);
    // Joins the two 32-bit halves into one 64-bit total: high 1 and low 5 give 4294967301, which
    // is then compared with the members' sum.
    const std::uint64_t total = std::uint64_t(h.totalUnpackedHigh) << 32 | h.totalUnpacked;
    if (total != za.TotalUnpacked64())
        check.Fail("TotalUnpacked is " + Num(total) + ", the members unpack to " + Num(za.TotalUnpacked64()));
}

// Inspects an archive held in `f`, which InspectPackage limits to the bytes before any certificate
// table. The end-record probe runs first, since it needs only the header's offset.
void InspectSingle(std::ostream& out, Checker& check, const ByteSource& f, const StubHeader& h, int codePage) {
    out << "archive:\n";
    // A spanned package's end record is on another volume, so no probe is made for it here.
    if (h.sfxFlags & SFX_SPANNED) {
        check.Note("no end-record probe (SFX_SPANNED)");
    } else if (h.endRecordOffset == 0) {
        check.Note("no end-record probe (EndRecordOffset 0)");
    } else if (f.HasSig(h.endRecordOffset, ZIP_END_SIG)) {
        check.Ok("end record at EndRecordOffset " + Num(h.endRecordOffset));
    } else {
        check.Fail("no end-of-central-directory signature at EndRecordOffset " + Num(h.endRecordOffset));
    }
    // A start past the end of the file leaves nothing to parse, so the members are neither listed
    // nor checked.
    if (h.archiveOffset > f.Size()) {
        check.Fail("ArchiveOffset " + Num(h.archiveOffset) + " lies beyond the end of the file");
        return;
    }
    try {
        ZipParseOptions po;
        po.archiveStart = h.archiveOffset;
        ZipArchive za = ParseZip(f, po);
        // Compares the header's offset with where the parser actually found the end record; a zero
        // offset was already noted above and is not compared.
        if (h.endRecordOffset != 0 && h.endRecordOffset != za.endPos)
            check.Fail("the archive's end record is at offset " + Num(za.endPos) + ", EndRecordOffset says " +
                       Num(h.endRecordOffset));
        PrintMembers(out, za, false, codePage);
        CheckArchive(check, za, h, codePage);
    } catch (const Error& e) {
        check.Fail(e.what());
    }
}

// Inspects a spanned set whose executable lies in DIR/disk1. It lists every volume found and then
// parses the volumes joined into one source.
void InspectSpanned(std::ostream& out, Checker& check, const std::string& path, const std::shared_ptr<FileSource>& f,
                    const StubHeader& h, int codePage) {
    const SpannedVolumes set = ReadSpannedVolumes(path, f, h);
    if (!set.problem.empty()) {
        check.Fail(set.problem);
        return;
    }
    for (const SetVolume& v : set.volumes) {
        // A disk folder's label file must match the expected label for that disk; a mismatch is a
        // failure, but the volume is still read.
        if (v.label != VolumeLabel(v.disk))
            check.Fail("disk " + Num(v.disk) + " has the label \"" + v.label + "\", not \"" + VolumeLabel(v.disk) +
                       "\"");
        // A missing volume file ends the listing, because the joined source would lack the
        // following volumes.
        if (v.file.empty()) {
            check.Fail("disk " + Num(v.disk) + " has no volume file " + v.fileName);
            return;
        }
        out << "  disk " << v.disk << ": label \"" << Escape(v.label) << "\", " << v.file.filename().string() << ", "
            << v.size << " bytes\n";
    }
    // No volumes were read at all, so there is nothing to parse.
    if (set.diskBase.empty()) {
        check.Fail("no disk folders beside the executable");
        return;
    }
    const bool volumeExe = (h.sfxFlags & SFX_VOLUME_EXE) != 0;
    const ByteSource& joined = *set.joined;
    const std::vector<std::size_t>& diskBase = set.diskBase;
    try {
        ZipParseOptions po;
        // With SFX_VOLUME_EXE the executable is volume 1 and its archive starts at ArchiveOffset;
        // otherwise the archive starts at the beginning of the joined volumes.
        po.archiveStart = volumeExe ? h.archiveOffset : 0;
        po.diskBase = diskBase;
        po.spanned = true;
        ZipArchive za = ParseZip(joined, po);
        check.Ok("the set is a spanned archive of " + Num(diskBase.size()) + " volume(s)");
        PrintMembers(out, za, true, codePage);
        CheckArchive(check, za, h, codePage);
    } catch (const Error& e) {
        check.Fail(e.what());
    }
}

// Inspects a split package, whose tagged volumes lie beside the executable. Their tags have
// already been checked by ReadSplitVolumes, and their bodies are parsed as one spanned archive.
void InspectSplit(std::ostream& out, Checker& check, const std::string& path, const StubHeader& h, int codePage) {
    SpannedVolumes set;
    try {
        // ReadSplitVolumes reports bad volumes in `problem`, but other errors can still be thrown,
        // so they are caught and counted as one failure.
        set = ReadSplitVolumes(path, h);
    } catch (const Error& e) {
        check.Fail(e.what());
        return;
    }
    // The volumes found are listed before any problem is reported, so the output shows how far the
    // set could be read.
    for (const SetVolume& v : set.volumes)
        if (!v.file.empty())
            out << "  volume " << v.disk << ": " << v.file.filename().string() << ", " << v.size << " bytes\n";
    if (!set.problem.empty()) {
        check.Fail(set.problem);
        return;
    }
    try {
        ZipParseOptions po;
        po.diskBase = set.diskBase;
        po.spanned = true;
        ZipArchive za = ParseZip(*set.joined, po);
        check.Ok("the package is split into " + Num(set.diskBase.size()) + " volume(s) beside it");
        PrintMembers(out, za, true, codePage);
        CheckArchive(check, za, h, codePage);
    } catch (const Error& e) {
        check.Fail(e.what());
    }
}

std::string VersionText(const std::array<std::uint16_t, 4>& v) {
    return Num(v[0]) + "." + Num(v[1]) + "." + Num(v[2]) + "." + Num(v[3]);
}

// What the package tells Windows: its icon, version information and
// manifest, and whether its image checksum fits the file.
void PrintBranding(std::ostream& out, Checker& check, const Bytes& f, const ByteSource& whole) {
    out << "resources:\n";
    // Both are declared before the try blocks, because the checksum step at the end uses them.
    PeLayout pe;
    BrandingReport r;
    try {
        pe = ReadPeLayout(f, "the package");
    } catch (const Error& e) {
        // A file that is not a PE image simply has no resources, so this is a note and not a
        // failure.
        check.Note(std::string(e.what()) + "; no resources to show");
        return;
    }
    try {
        r = ReadBranding(f, "the package");
    } catch (const Error& e) {
        check.Fail(e.what());
        return;
    }
    if (r.hasIcon) {
        std::string sizes;
        // Builds a comma-separated list, adding ", " only before the second and later entries,
        // e.g. "32x32 32-bit, 256x256 32-bit PNG".
        for (const IconImage& img : r.icon)
            sizes += (sizes.empty() ? "" : ", ") + Num(img.width) + "x" + Num(img.height) + " " + Num(img.bitCount) +
                     "-bit" + (img.png ? " PNG" : "");
        out << "  icon 1: " << sizes << "\n";
    } else {
        out << "  icon 1: none\n";
    }
    if (r.hasVersion) {
        out << "  version: file " << VersionText(r.fileVersion) << ", product " << VersionText(r.productVersion)
            << "\n";
        for (const auto& [key, value] : r.strings) out << "    " << key << ": " << value << "\n";
    } else {
        out << "  version: none\n";
    }
    if (!r.hasManifest) out << "  manifest: none\n";
    else out << "  manifest: execution level " << (r.manifestLevel ? *r.manifestLevel : "(not given)") << "\n";

    // The checksum stored in the file head is compared with one computed over the whole file; a
    // stored zero means no checksum was set and gives only a note.
    std::uint32_t stored = Get32(f, pe.checksumPos);
    std::uint32_t computed = ComputePeChecksum(whole, pe.checksumPos);
    if (stored == 0)
        check.Note("no image checksum (0)");
    else if (stored == computed)
        check.Ok("image checksum " + Hex32(stored));
    else
        check.Fail("the image checksum is " + Hex32(stored) + "; the file's is " + Hex32(computed));
}

// The signature of a signed package: where its table lies, who signed it,
// and whether the stub can still check itself.  Returns how much of the
// file comes before the table and its alignment, the part that the
// archive checks then read.
std::size_t InspectSignature(std::ostream& out, Checker& check, const ByteSource& f, const CertificateTable& t,
                             const StubHeader& h) {
    out << "signature:\n";
    out << "  certificate table at offset " << t.offset << ", " << t.size << " bytes\n";
    // The size is used as both the bound and the fallback return value.
    const std::size_t size = static_cast<std::size_t>(f.Size());
    // The end is tested as `size - t.offset < t.size` instead of adding offset and size, so a huge
    // table size cannot wrap around and pass the test.
    if (t.offset > size || size - t.offset < t.size) {
        check.Fail("the certificate table does not lie within the file (" + Num(size) + " bytes)");
        return size;
    }
    // Misplacement is a failure, but the signer and the archive end are still checked.
    if (t.offset + t.size != size)
        check.Fail("the certificate table ends at offset " + Num(t.offset + t.size) + ", not at the end of the file (" +
                   Num(size) + ")");
    try {
        check.Ok("signed by " + SignerSubject(f.Read(t.offset, t.size)));
    } catch (const Error& e) {
        check.Fail(e.what());
    }
    if (!(h.sfxFlags & SFX_CHECK_AFTER_HEADERS))
        check.Fail("the package is signed, but SFX_CHECK_AFTER_HEADERS is not set: the self-check covers the PE "
                   "header, whose checksum and certificate entry signing changed, so the stub refuses the package "
                   "as corrupt (sign with tvsfx build --sign-cert and --sign-key, which sets the flag)");
    // A spanned package's archive is not in this file, so its body simply ends at the table.
    if (h.sfxFlags & SFX_SPANNED) return t.offset;
    if (std::optional<std::size_t> end = ArchiveEndBeforeTable(f, t.offset)) {
        // Counts the zero bytes of alignment: an archive ending at offset 998 before a table at
        // 1000 has 2.
        const std::size_t pad = t.offset - *end;
        check.Ok("the archive ends where the certificate table begins" +
                 (pad ? " (after " + Num(pad) + (pad == 1 ? " zero byte" : " zero bytes") + " of alignment)"
                      : std::string()));
        return *end;
    }
    // With no archive end found, the body is cut at the table offset, so the archive check still
    // skips the table.
    check.Fail("no end-of-central-directory record ends where the certificate table begins (offset " +
               Num(t.offset) + ")");
    return t.offset;
}

}  // namespace

// Order matters: the signature step sets `bodyEnd`, which limits the single-file archive check, so
// it runs before the archive dispatch.
int InspectPackage(const std::string& path, std::ostream& out, std::ostream& err, int codePage) {
    OpenedPackage package;
    if (!OpenPackageFor(path, err, &package)) return 1;
    const Bytes& f = package.file;
    const ByteSource& whole = *package.source;
    const std::vector<std::size_t>& sigs = package.signatures;
    const StubHeader& h = package.header;
    out << "package " << path << " (" << whole.Size() << " bytes)\n";
    // OpenPackage has already thrown if no signature was found, so `sigs[0]` exists here.
    PrintHeader(out, h, sigs[0]);

    Checker check(out);
    PrintConfig(out, check, f, h);
    PrintBranding(out, check, f, whole);

    // A signed package: the archive checks read what lies before the
    // certificate table.  A file that is no PE file has no table.
    CertificateTable table;
    // FindCertificateTable fails for a file that is not a PE image; the error is ignored, and the
    // table is then used only if `Present()` reports it.
    try {
        table = FindCertificateTable(f);
    } catch (const Error&) {
    }
    const std::size_t bodyEnd =
        table.Present() ? InspectSignature(out, check, whole, table, h) : static_cast<std::size_t>(whole.Size());

    out << "checks:\n";
    // A zero SelfCrc means the stub makes no self-check, so this is a note.
    if (h.selfCrc == 0) {
        check.Note("no self-check (SelfCrc 0)");
    } else {
        try {
            std::uint32_t crc = ComputeSelfCrc(f, h.archiveOffset, h.sfxFlags);
            // The range is computed separately only so that the message can name the bytes the CRC
            // covers, which start at SelfCheckStart and end at ArchiveOffset.
            std::size_t start = SelfCheckStart(f, h.archiveOffset, h.sfxFlags);
            std::string range = "bytes [" + Num(start) + ", " + Num(h.archiveOffset) + ")";
            if (crc == h.selfCrc)
                check.Ok("self-check CRC " + Hex32(crc) + " over " + range);
            else
                check.Fail("self-check: SelfCrc is " + Hex32(h.selfCrc) + ", the CRC over " + range + " is " + Hex32(crc));
        } catch (const Error& e) {
            check.Fail(std::string("self-check: ") + e.what());
        }
    }
    if (h.completeMark == 0) check.Fail("CompleteMark is 0: the stub refuses to run the package");
    // Only the first occurrence was read as the header; later ones are mentioned because they are
    // unusual but not an error.
    if (sigs.size() > 1) check.Note("the signature occurs " + Num(sigs.size()) + " times; the first one is the header");

    bool inSet = InDiskOneFolder(path);
    // Split is tested first, since a split package also carries SFX_SPANNED.
    if ((h.sfxFlags & SFX_SPANNED) && (h.sfxFlags & SFX_SPLIT)) {
        out << "archive (volumes beside the package):\n";
        InspectSplit(out, check, path, h, codePage);
    } else if ((h.sfxFlags & SFX_SPANNED) && inSet) {
        out << "archive (spanned set):\n";
        InspectSpanned(out, check, path, package.source, h, codePage);
    } else if ((h.sfxFlags & SFX_SPANNED) && h.archiveOffset >= bodyEnd) {
        out << "archive (spanned set):\n";
        check.Note("the volumes are not listed: this executable does not lie in a folder named disk1");
    } else {
        // All other cases, including a spanned package whose archive lies within this file, are
        // parsed over a view that stops at `bodyEnd`, which leaves out any certificate table.
        Pieces body;
        body.Add(whole, 0, bodyEnd);
        InspectSingle(out, check, body, h, codePage);
    }

    if (check.failures() == 0)
        out << "result: ok\n";
    else
        out << "result: " << check.failures() << " check(s) failed\n";
    return check.failures() == 0 ? 0 : 1;
}

}  // namespace tvsfx
