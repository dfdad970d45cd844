/*
 * fuzz_extract: one whole extraction run of the stub's own code (record
 * walk, source, a member's pipeline, target paths and folders)
 * on an archive from the input, with the platform doubles of fakewin.
 *
 * Input: four bytes, then the archive.
 *   byte 0  bit 0: a spanned set (the volumes are the archive itself)
 *           bit 1: ".EXE" volumes, else ".ZIP"
 *           bit 2: the header gives the end record's place (the last
 *                  end-record signature in the archive), else none
 *           bit 3: the meter is shown
 *           bit 4: some files that the stub asks about exist already
 *           bits 5-7: TotalUnpacked is 0, small, or the archive's size
 *   bytes 1-3: answers to the message boxes, in order; bit 7 of byte 3
 *              also stores the password "secret" for encrypted members
 *
 * Never allowed: a sanitizer report, a path made outside the extraction
 * folder or naming a device (the doubles abort), a run code other than
 * 0, 1 or 2, a file left open, a box text that overruns its buffer.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fakewin.h"
#include "stub.h"

namespace {

const char *const Folder = "C:\\TEMP\\TVSE1.tmp";
char Password[] = "secret";

[[noreturn]] void Finding(const char *what)
{
    std::fprintf(stderr, "fuzz_extract: %s\n", what);
    std::abort();
}

/* The dialog's progress and abort question, without its window. */
const InstallFrontEnd Front = {ShowNothing, UpdateMeter, AskAbort, ShowNothing, ShowNoText, ShowUnzipStatus};

bool Prepare()
{
    AssembleSignatures();
    BuildCrcTable();
    if (!ObtainTextBuffers())
        return false;
    InflateWindow = (uint8_t *)LocalAlloc(LPTR, INFLATE_WINDOW_ALLOC);
    InputBuffer = (uint8_t *)LocalAlloc(LPTR, IO_BUFFER_ALLOC);
    OutputBuffer = (uint8_t *)LocalAlloc(LPTR, IO_BUFFER_ALLOC);
    LoadCatalog();
    return true;
}

uint32_t LastEndRecord(const std::vector<uint8_t> &archive)
{
    for (size_t at = archive.size() >= 4 ? archive.size() - 4 : 0; at-- > 0;)
        if (std::memcmp(archive.data() + at, EndSignature, 4) == 0)
            return (uint32_t)at;
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool ready = Prepare();
    if (!ready)
        Finding("start-up failed");
    if (size < 4)
        return 0;
    const uint8_t flags = data[0];
    std::vector<uint8_t> archive(data + 4, data + size);

    fakewin::Reset();
    fakewin::SetModulePath("C:\\PKG\\SETUP.EXE");
    fakewin::AddFile("C:\\PKG\\SETUP.EXE", archive);
    fakewin::AddFile("C:\\PKG\\SETUP.ZIP", archive);
    fakewin::AddFolder(Folder);
    fakewin::GuardFolder(Folder);
    fakewin::SetPhantomFiles(flags & 0x10);
    fakewin::SetAnswers({data[1], data[2], data[3]});
    fakewin::SetVolumeLabel("PKBACK# 001");
    lstrcpynA(ModulePath, "C:\\PKG\\SETUP.EXE", PATH_SIZE);
    MultiByteToWideChar(CP_ACP, 0, ModulePath, -1, ModulePathW, PATH_SIZE);
    lstrcpynA(ExtractFolder, Folder, PATH_SIZE);

    std::memset(&StubHeader, 0, sizeof StubHeader);
    StubHeader.ArchiveOffset = 0;
    StubHeader.EndRecordOffset = (flags & 4) ? LastEndRecord(archive) : 0;
    const uint32_t totals[] = {0, 1, 1000, (uint32_t)archive.size(), 65536, 0xFFFFFFFFu, 3, 100000};
    StubHeader.TotalUnpacked = totals[flags >> 5];
    Spanned = flags & 1;
    VolumeExe = (flags & 2) != 0;
    MeterShown = (flags & 8) != 0;
    CurrentDisk = 0;
    BytesWritten = 0;
    LastMeterMark = 0;
    MainWindow = nullptr;
    StoredPassword = (data[3] & 0x80) ? Password : nullptr;
    FrontEnd = &Front;

    OpenOwnFile();
    int code = ExtractAll();

    if (code < 0 || code > 2)
        Finding("a run code other than 0, 1 or 2");
    if (OutputFile != nullptr || fakewin::OpenOutputFiles() != 0)
        Finding("an output file left open");
    if (Extracting || ExtractionArmed != 0 || PendingUnwind != 0)
        Finding("run state left behind");
    /* A box shows its UTF-8 text through the Unicode call, where a byte
     * that is no UTF-8 becomes U+FFFD (three bytes again in the record):
     * the text's characters, not its recorded bytes, are what the buffer
     * held at most. */
    for (const auto &box : fakewin::Boxes()) {
        size_t characters = 0;
        for (unsigned char c : box.text)
            characters += (c & 0xC0) != 0x80;
        if (characters >= MESSAGE_BUFFER_SIZE && box.text != HeaderCorruptText)
            Finding("a box text longer than its buffer");
    }
    if (code == 0 && !fakewin::Boxes().empty() && fakewin::Boxes().back().type == (MB_OK | MB_ICONERROR))
        Finding("a failure box, and then a run reported as a success");
    SourceClose();
    return 0;
}
