/*
 * fuzz_config: the stub's start-up over a package from the input: the
 * self-check, the message catalog, the configuration block and its texts,
 * the end-record probe and, for a spanned package, the disk prompts
 * (PrepareWork and InitStub, the stub's own code, with the platform
 * doubles of fakewin),
 * then the command-line tail and a volume label.
 *
 * Input: three bytes, the tail, the label, then the package file.
 *   byte 0  bit 0: seal the package: put the CRC that the self-check
 *                  expects into its header, so the check can pass
 *   byte 1  the tail's length; byte 2 the label's length (at most 31)
 * The stub header is the first occurrence of its signature in the file;
 * a file without one is of no interest.
 *
 * Never allowed: a sanitizer report, a text longer than its buffer or
 * without its NUL, an unwind that is not the stub's own, a disk prompt
 * without end.
 */
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fakewin.h"
#include "stub.h"

namespace {

[[noreturn]] void Finding(const char *what)
{
    std::fprintf(stderr, "fuzz_config: %s\n", what);
    std::abort();
}

void CheckText(const char *text, size_t size, const char *name)
{
    if (text != nullptr && strnlen(text, size) == size)
        Finding(name);
}

/* The builder's seal: the CRC-32 of the file before the archive with the
 * SelfCrc field taken as 0, from the section table on when only the part
 * after the PE headers is checked. */
void Seal(std::vector<uint8_t> &file, size_t header)
{
    std::memset(file.data() + header + HDR_SELF_CRC, 0, 4);
    StubHeaderBlock h;
    std::memcpy(&h, file.data() + header, sizeof h);
    uint64_t length = h.ArchiveOffset;
    uint64_t start = 0;
    if ((h.SfxFlags & SFX_CHECK_AFTER_HEADERS) && file.size() >= PE_POINTER_OFFSET + 4)
        start = SectionTableOffset(file.data());
    if (length > file.size() || start > length)
        return;
    uint32_t crc = (uint32_t)crc32(0, file.data() + start, (uInt)(length - start));
    std::memcpy(file.data() + header + HDR_SELF_CRC, &crc, 4);
}

void Release()
{
    ReleaseWorkBuffers();
    if (CatalogBuffer != nullptr)
        LocalFree(CatalogBuffer);
    CatalogBuffer = nullptr;
    if (StartupText != nullptr)
        LocalFree(StartupText);
    StartupText = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool ready = ObtainTextBuffers() != 0;
    if (!ready)
        Finding("no text buffers");
    if (size < 3 || size - 3 < (size_t)data[1] + data[2] || data[2] > 31)
        return 0;
    const uint8_t flags = data[0];
    std::string tail((const char *)data + 3, data[1]);
    std::string label((const char *)data + 3 + data[1], data[2]);
    std::vector<uint8_t> file(data + 3 + data[1] + data[2], data + size);

    const uint8_t signature[SFX_SIGNATURE_SIZE] = {SFX_SIGNATURE_BYTES};
    size_t header = 0;
    while (header + HDR_SIZE <= file.size() && std::memcmp(file.data() + header, signature, SFX_SIGNATURE_SIZE) != 0)
        header++;
    if (header + HDR_SIZE > file.size())
        return 0;
    if (flags & 1)
        Seal(file, header);
    std::memcpy(&StubHeader, file.data() + header, HDR_SIZE);

    fakewin::Reset();
    fakewin::SetModulePath("A:\\SETUP.EXE");
    fakewin::AddFile("A:\\SETUP.EXE", file);
    fakewin::AddFile("A:\\SETUP.ZIP", file);
    fakewin::SetVolumeLabel(label);
    fakewin::SetAnswers({flags, (uint8_t)(flags >> 2), (uint8_t)(flags >> 4)});
    lstrcpynA(ModulePath, "A:\\SETUP.EXE", PATH_SIZE);
    MultiByteToWideChar(CP_ACP, 0, ModulePath, -1, ModulePathW, PATH_SIZE);
    MessageBuffer[0] = '\0';
    std::memset(DescriptionText, 0, DESCRIPTION_TEXT_SIZE);
    std::memset(CustomCaption, 0, CUSTOM_CAPTION_SIZE);
    std::memset(CommandText, 0, COMMAND_TEXT_SIZE);
    std::memset(SilentCommandText, 0, SILENT_COMMAND_TEXT_SIZE);
    std::memset(InfoSwitchText, 0, INFO_SWITCH_TEXT_SIZE);
    std::memset(InfoText, 0, INFO_TEXT_SIZE);
    CurrentDisk = 0;
    AutoMode = 0;
    WaitMode = 0;
    MainWindow = nullptr;

    try {
        PrepareWork();
        RunMode = UnattendedSwitch(&tail[0]);
        InitStub();
    } catch (const UnwindException &unwind) {
        if (unwind.code != UNWIND_FAILED && unwind.code != UNWIND_CANCELLED)
            Finding("an unwind with a code of no recovery point");
    }

    CheckText(DescriptionText, DESCRIPTION_TEXT_SIZE, "description text without its NUL");
    CheckText(CustomCaption, CUSTOM_CAPTION_SIZE, "caption without its NUL");
    CheckText(CommandText, COMMAND_TEXT_SIZE, "command without its NUL");
    CheckText(SilentCommandText, SILENT_COMMAND_TEXT_SIZE, "silent command without its NUL");
    CheckText(InfoSwitchText, INFO_SWITCH_TEXT_SIZE, "-info text without its NUL");
    CheckText(InfoText, INFO_TEXT_SIZE, "information text without its NUL");
    CheckText(StartupText, STARTUP_TEXT_SIZE, "start-up message without its NUL");
    for (const auto &box : fakewin::Boxes())
        if (box.text.size() >= MESSAGE_BUFFER_SIZE && box.text != HeaderCorruptText)
            Finding("a box text longer than its buffer");

    /* The command line, in a buffer exactly as long as the tail, and the
     * label as the platform would give it. */
    if (CatalogBuffer != nullptr) {
        std::vector<char> line(tail.begin(), tail.end());
        line.push_back('\0');
        char *rest = CommandTail(line.data());
        InfoSwitchPresent(rest);
        ParseSwitches(rest);
    }
    LabelDiskNumber(label.c_str());

    Release();
    return 0;
}
