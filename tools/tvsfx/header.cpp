/*
 * Reads, writes and checks the stub header that sits behind the signature bytes in a stub file.
 * FindSignatures locates candidate headers, ReadHeader and WriteHeader copy the 56 header bytes
 * field by field at a given offset, and FlagNames turns the flag word into text using kFlags.
 * ComputeSelfCrc copies the covered region, clears the four bytes after the first signature, and
 * asks SelfCheckStart where the checksum begins. Every function that fails throws Error and leaves
 * the caller's bytes untouched.
 */
#include "header.h"

#include "sfxformat.h"

#include <algorithm>
#include <cstdio>

namespace tvsfx {

std::string StubHeader::WaitProgramText() const {
    // If no NUL is present, find returns end(), so all ten bytes become the text.
    auto end = std::find(waitProgram.begin(), waitProgram.end(), 0);
    return std::string(waitProgram.begin(), end);
}

const Bytes& SignatureBytes() {
    // Built once on first call; every caller shares this one vector.
    static const Bytes sig = {SFX_SIGNATURE_BYTES};
    return sig;
}

std::vector<std::size_t> FindSignatures(const std::uint8_t* data, std::size_t size) {
    const Bytes& sig = SignatureBytes();
    std::vector<std::size_t> found;
    const std::uint8_t* end = data + size;
    // The search restarts one byte past each hit, so overlapping occurrences are all reported. An
    // empty range returns an empty list.
    for (const std::uint8_t* p = data;;) {
        p = std::search(p, end, sig.begin(), sig.end());
        if (p == end) break;
        found.push_back(static_cast<std::size_t>(p - data));
        ++p;
    }
    return found;
}

StubHeader ReadHeader(const Bytes& file, std::size_t pos) {
    // pos is tested first so that file.size() - pos cannot wrap below zero. For example, with a
    // 100-byte file and pos 60, only 40 bytes remain, fewer than 56, so this throws.
    if (pos > file.size() || file.size() - pos < HDR_SIZE)
        throw Error("the stub header at offset " + std::to_string(pos) + " is cut off by the end of the file");
    const std::uint8_t* p = file.data() + pos;
    StubHeader h;
    h.selfCrc = Get32(p + HDR_SELF_CRC);
    h.archiveOffset = Get32(p + HDR_ARCHIVE_OFFSET);
    h.configOffset = Get32(p + HDR_CONFIG_OFFSET);
    h.endRecordOffset = Get32(p + HDR_END_RECORD_OFFSET);
    h.totalUnpacked = Get32(p + HDR_TOTAL_UNPACKED);
    h.sfxFlags = Get32(p + HDR_SFX_FLAGS);
    // The wait-program bytes are copied raw, NULs included; WaitProgramText trims them.
    std::copy(p + HDR_WAIT_PROGRAM, p + HDR_WAIT_PROGRAM + WAIT_PROGRAM_SIZE, h.waitProgram.begin());
    h.completeMark = Get16(p + HDR_COMPLETE_MARK);
    h.totalUnpackedHigh = Get32(p + HDR_TOTAL_UNPACKED_HIGH);
    std::copy(p + HDR_RESERVED, p + HDR_SIZE, h.reserved.begin());
    return h;
}

void WriteHeader(Bytes& file, std::size_t pos, const StubHeader& h) {
    // Uses the same bounds rule as ReadHeader; only the header's own bytes are overwritten.
    if (pos > file.size() || file.size() - pos < HDR_SIZE)
        throw Error("the stub header at offset " + std::to_string(pos) + " is cut off by the end of the file");
    std::uint8_t* p = file.data() + pos;
    Put32(p + HDR_SELF_CRC, h.selfCrc);
    Put32(p + HDR_ARCHIVE_OFFSET, h.archiveOffset);
    Put32(p + HDR_CONFIG_OFFSET, h.configOffset);
    Put32(p + HDR_END_RECORD_OFFSET, h.endRecordOffset);
    Put32(p + HDR_TOTAL_UNPACKED, h.totalUnpacked);
    Put32(p + HDR_SFX_FLAGS, h.sfxFlags);
    std::copy(h.waitProgram.begin(), h.waitProgram.end(), p + HDR_WAIT_PROGRAM);
    Put16(p + HDR_COMPLETE_MARK, h.completeMark);
    Put32(p + HDR_TOTAL_UNPACKED_HIGH, h.totalUnpackedHigh);
    std::copy(h.reserved.begin(), h.reserved.end(), p + HDR_RESERVED);
}

// The order here is the order FlagNames prints names in; option and help supply the command-line
// spelling and text.
const std::vector<FlagInfo> kFlags = {
    {SFX_WAIT_FOR_PROGRAM, "SFX_WAIT_FOR_PROGRAM", "wait-for-program", "then wait for the --wait-program program"},
    {SFX_HAS_CAPTION, "SFX_HAS_CAPTION", "has-caption", "the block has a caption (--caption sets it)"},
    {SFX_WAIT_DEFAULT, "SFX_WAIT_DEFAULT", "wait-default", "wait mode starts on"},
    {SFX_PASSWORD, "SFX_PASSWORD", "archive-is-encrypted", "ask for a password: the --archive is encrypted"},
    {SFX_AUTO_DEFAULT, "SFX_AUTO_DEFAULT", "auto", "auto mode starts on"},
    {SFX_CHECK_AFTER_HEADERS, "SFX_CHECK_AFTER_HEADERS", "check-after-headers",
     "self-check starts at the PE section table"},
    {SFX_SPANNED, "SFX_SPANNED", "spanned", "the archive spans disks (--span sets it)"},
    {SFX_INFO_BUTTON, "SFX_INFO_BUTTON", "info-button", "the About button reads \"&Info...\""},
    {SFX_VOLUME_EXE, "SFX_VOLUME_EXE", "volume-exe", "volume files are .EXE (see --span)"},
    {SFX_SHELL_INSTALL, "SFX_SHELL_INSTALL", "shell-install", "with --shell-execute: the verb \"Install\""},
    {SFX_SHELL_EXECUTE, "SFX_SHELL_EXECUTE", "shell-execute", "look up ShellExecuteEx at start-up"},
    {SFX_TITLE_FROM_CAPTION, "SFX_TITLE_FROM_CAPTION", "title-from-caption", "the dialog title is the caption"},
    {SFX_STARTUP_QUERY, "SFX_STARTUP_QUERY", "startup-query", "the start-up message asks a question"},
    {SFX_STARTUP_OKCANCEL, "SFX_STARTUP_OKCANCEL", "startup-okcancel",
     "with --startup-query: OK/Cancel, not Yes/No"},
};

std::string FlagNames(std::uint32_t flags) {
    std::string out;
    // known collects the union of all listed bits, so whatever is left of flags outside it is
    // shown as one "unknown" hex value.
    std::uint32_t known = 0;
    for (const FlagInfo& f : kFlags) {
        known |= f.bit;
        if (flags & f.bit) {
            if (!out.empty()) out += ' ';
            out += f.name;
        }
    }
    if (flags & ~known) {
        if (!out.empty()) out += ' ';
        out += "unknown " + Hex32(flags & ~known);
    }
    // A flag word of 0 gives "(none)" rather than an empty string.
    return out.empty() ? "(none)" : out;
}

std::size_t SelfCheckStart(const Bytes& file, std::size_t covered, std::uint32_t flags) {
    if (!(flags & SFX_CHECK_AFTER_HEADERS)) return 0;
    // A covered length past the end of the file is cut to the file's size before the checks below.
    if (covered > file.size()) covered = file.size();
    if (covered < PE_POINTER_OFFSET + 4)
        throw Error("SFX_CHECK_AFTER_HEADERS: the covered region (" + std::to_string(covered) +
                    " bytes) is too short to hold the PE header pointer at offset 60");
    // The sum is done in 64 bits so that a large PE pointer plus the header size cannot wrap
    // around before it is compared with covered.
    std::uint64_t start = std::uint64_t(Get32(file, PE_POINTER_OFFSET)) + PE_HEADERS_SIZE;
    // A start equal to covered is accepted and leaves an empty range to checksum.
    if (start > covered)
        throw Error("SFX_CHECK_AFTER_HEADERS: the section table would start at " +
                    std::to_string(start) + ", beyond the covered region (" +
                    std::to_string(covered) + " bytes)");
    return static_cast<std::size_t>(start);
}

std::uint32_t ComputeSelfCrc(const Bytes& file, std::size_t covered, std::uint32_t flags) {
    if (covered > file.size())
        throw Error("the covered region (" + std::to_string(covered) +
                    " bytes) is longer than the file (" + std::to_string(file.size()) + " bytes)");
    // Signatures are searched for only inside [0, covered), so a signature beyond the covered
    // region does not count.
    std::vector<std::size_t> sigs = FindSignatures(file.data(), covered);
    if (sigs.empty()) throw Error("no header signature within the covered region");
    // The checksum runs over a copy, so the caller's file keeps its stored CRC bytes.
    Bytes region(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(covered));
    // The loop also stops at covered, so a signature near the end of the region clears fewer than
    // four bytes instead of writing outside it.
    for (std::size_t i = sigs[0] + SFX_SIGNATURE_SIZE; i < sigs[0] + SFX_SIGNATURE_SIZE + 4 && i < covered; ++i)
        region[i] = 0;
    // The start is taken from the cleared copy, so the PE pointer is read from the same bytes that
    // are checksummed.
    std::size_t start = SelfCheckStart(region, covered, flags);
    return Crc32(region.data() + start, covered - start);
}

}  // namespace tvsfx
