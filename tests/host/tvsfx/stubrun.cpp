// The stub's own extraction run on the host, over the platform doubles of
// tests/fuzz/winapi: the package (or a spanned set's volumes, swapped in
// when the stub asks for the next disk, or a split package's volumes
// beside it) is given to the stub as files, and the run's journal of
// reads, files and folders tells what became of each member.
#include "stubrun.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "codepage.h"
#include "fakewin.h"
#include "stub.h"

namespace tvsfxtest {

const char kStubFolder[] = "C:\\TEMP\\TVSE1.tmp";

namespace {

const char kExe[] = "C:\\PKG\\SETUP.EXE";
const char kZip[] = "C:\\PKG\\SETUP.ZIP";
const char kInsertDisk[] = "Please insert disk ";

// No window: progress goes to the meter's bookkeeping only, and the stop
// question is the stub's own.
const InstallFrontEnd kFront = {ShowNothing, UpdateMeter, AskAbort, ShowNothing, ShowNoText, ShowUnzipStatus};

bool Prepare() {
    AssembleSignatures();
    BuildCrcTable();
    if (!ObtainTextBuffers()) return false;
    InflateWindow = static_cast<uint8_t*>(LocalAlloc(LPTR, INFLATE_WINDOW_ALLOC));
    InputBuffer = static_cast<uint8_t*>(LocalAlloc(LPTR, IO_BUFFER_ALLOC));
    OutputBuffer = static_cast<uint8_t*>(LocalAlloc(LPTR, IO_BUFFER_ALLOC));
    LoadCatalog();
    return true;
}

// The stub's buffers and tables, made once for every walk of the process.
bool Ready() {
    static const bool ready = Prepare();
    return ready;
}

// The ANSI (code page 1252) byte of each OEM byte from 0x80 up, as the
// builder's name checks take Windows to convert names without the UTF-8
// flag ("?" for a character that code page 1252 lacks).
std::string OemUpperHalf(int codePage) {
    std::string half;
    for (int b = 0x80; b <= 0xFF; ++b) half += tvsfx::OemToAnsi(std::string(1, static_cast<char>(b)), codePage);
    return half;
}

uint32_t Le32At(const Bytes& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// The stub header in front of the archive, when the first volume has one.
void LoadStubHeader(const Bytes& first, std::size_t startOffset) {
    std::memset(&StubHeader, 0, sizeof StubHeader);
    StubHeader.ArchiveOffset = static_cast<uint32_t>(startOffset);
    static const uint8_t signature[] = {SFX_SIGNATURE_BYTES};
    for (std::size_t at = 0; at + HDR_SIZE <= startOffset; ++at) {
        if (std::memcmp(first.data() + at, signature, sizeof signature) != 0) continue;
        StubHeader.EndRecordOffset = Le32At(first, at + HDR_END_RECORD_OFFSET);
        StubHeader.TotalUnpacked = Le32At(first, at + HDR_TOTAL_UNPACKED);
        return;
    }
}

std::string Label(std::size_t disk) {
    char label[32];
    std::snprintf(label, sizeof label, "PKBACK# %03zu", disk);
    return label;
}

unsigned DiskOfLabel(const std::string& label) {
    return label.empty() ? 1 : LabelDiskNumber(label.c_str());
}

// The disk of a read: the label of the disk in the drive, or for a split
// package the number that the volume file's name ends in.
unsigned DiskOfRead(const fakewin::Event& e) {
    if (!e.label.empty()) return DiskOfLabel(e.label);
    const std::size_t dot = e.path.rfind('.');
    if (dot != std::string::npos && e.path.size() - dot == 4 &&
        e.path.find_first_not_of("0123456789", dot + 1) == std::string::npos)
        return static_cast<unsigned>(std::stoul(e.path.substr(dot + 1)));
    return 1;
}

// A path that the stub gave, below the extraction folder, with "/"
// between its parts.
std::string BelowFolder(const std::string& path) {
    std::string rest = path.rfind(kStubFolder, 0) == 0 ? path.substr(std::strlen(kStubFolder)) : path;
    if (!rest.empty() && rest[0] == '\\') rest.erase(0, 1);
    for (char& c : rest)
        if (c == '\\') c = '/';
    return rest;
}

// The members, from the journal: a local header is its signature read
// whole, its fixed part and its name; its file or folder and content are
// what the stub made until the next record.
std::vector<WalkedMember> MembersOf(const std::vector<fakewin::Event>& events) {
    enum { SIGNATURE, FIXED, NAME, CONTENT } expect = SIGNATURE;
    std::vector<WalkedMember> members;
    bool folderEntry = false;
    for (const fakewin::Event& e : events) {
        switch (e.kind) {
        case fakewin::Event::READ: {
            if (e.data.size() != e.asked) break;  // a short read at a volume's end is read again
            if (expect == SIGNATURE && e.asked == ZIP_SIGNATURE_SIZE &&
                std::memcmp(e.data.data(), LocalSignature, ZIP_SIGNATURE_SIZE) == 0) {
                members.emplace_back();
                members.back().disk = members.back().lastDisk = DiskOfRead(e);
                expect = FIXED;
                break;
            }
            if (expect == SIGNATURE || members.empty()) break;
            WalkedMember& m = members.back();
            m.lastDisk = DiskOfRead(e);
            if (expect == FIXED && e.asked == ZIP_LOCAL_SIZE - ZIP_SIGNATURE_SIZE) {
                m.utf8 = (e.data[LOC_FLAGS - ZIP_SIGNATURE_SIZE + 1] & (ZIP_FLAG_UTF8 >> 8)) != 0;
                expect = NAME;
            } else if (expect == NAME) {
                m.name.assign(e.data.begin(), e.data.end());
                folderEntry = !m.name.empty() && (m.name.back() == '/' || m.name.back() == '\\');
                // A folder entry's data is skipped, not read.
                expect = folderEntry ? SIGNATURE : CONTENT;
            }
            break;
        }
        case fakewin::Event::FOLDER_CREATED:
            if (!members.empty() && folderEntry) members.back().path = BelowFolder(e.path) + "/";
            break;
        case fakewin::Event::FILE_CREATED:
            if (!members.empty()) members.back().path = BelowFolder(e.path);
            break;
        case fakewin::Event::FILE_CLOSED:
            if (!members.empty()) members.back().data = e.data;
            expect = SIGNATURE;
            break;
        }
    }
    return members;
}

// The process-wide state that one run of the stub starts from.
void StartRun(const std::vector<char>& secret) {
    lstrcpynA(ModulePath, kExe, PATH_SIZE);
    MultiByteToWideChar(CP_ACP, 0, ModulePath, -1, ModulePathW, PATH_SIZE);
    lstrcpynA(ExtractFolder, kStubFolder, PATH_SIZE);
    Spanned = VolumeExe = Split = 0;
    MeterShown = 0;
    CurrentDisk = 0;
    BytesWritten = 0;
    LastMeterMark = 0;
    MainWindow = nullptr;
    ExitCode = EXIT_INSTALLED;
    StoredPassword = secret.size() > 1 ? const_cast<char*>(secret.data()) : nullptr;
    FrontEnd = &kFront;
}

WalkResult FinishRun(int code) {
    SourceClose();
    StoredPassword = nullptr;
    WalkResult result;
    result.members = MembersOf(fakewin::Events());
    for (const fakewin::Box& box : fakewin::Boxes())
        if (box.text.rfind(kInsertDisk, 0) != 0) result.error = box.text;
    if (code != 0 && result.error.empty()) result.error = "the run ended with code " + std::to_string(code);
    result.exitCode = ExitCode;
    return result;
}

}  // namespace

std::string SplitVolumePath(unsigned n) {
    char path[32];
    std::snprintf(path, sizeof path, "C:\\PKG\\SETUP.%03u", n);
    return path;
}

WalkResult StubWalk(const std::vector<Bytes>& volumes, std::size_t startOffset, bool spanned,
                    const std::string& password, int oemCodePage) {
    const bool ready = Ready();
    if (!ready) throw std::runtime_error("the stub's start-up failed on the host");
    if (volumes.empty()) throw std::invalid_argument("no volume to run");

    const bool exeVolumes = startOffset > 0;
    const std::string volumePath = spanned && !exeVolumes ? kZip : kExe;
    fakewin::Reset();
    fakewin::SetModulePath(kExe);
    fakewin::AddFile(kExe, volumes[0]);
    fakewin::AddFile(volumePath, volumes[0]);
    fakewin::AddFolder(kStubFolder);
    fakewin::GuardFolder(kStubFolder);
    fakewin::SetOemUpperHalf(OemUpperHalf(oemCodePage));
    if (spanned) {
        fakewin::SetVolumeLabel(Label(1));
        // The user puts the disk asked for in the drive and clicks OK.
        fakewin::SetBoxHook([&](fakewin::Box& box) {
            unsigned disk = 0;
            if (box.text.rfind(kInsertDisk, 0) != 0 ||
                std::sscanf(box.text.c_str() + std::strlen(kInsertDisk), "%u", &disk) != 1 || disk < 1 ||
                disk > volumes.size())
                return;
            fakewin::AddFile(volumePath, volumes[disk - 1]);
            fakewin::SetVolumeLabel(Label(disk));
            box.answer = IDOK;
        });
    }

    std::vector<char> secret(password.begin(), password.end());
    secret.push_back('\0');
    StartRun(secret);
    LoadStubHeader(volumes[0], startOffset);
    Spanned = spanned;
    VolumeExe = exeVolumes;

    OpenOwnFile();
    return FinishRun(ExtractAll());
}

WalkResult StubSplitWalk(const std::vector<std::optional<Bytes>>& files, const std::vector<unsigned>& held) {
    const bool ready = Ready();
    if (!ready) throw std::runtime_error("the stub's start-up failed on the host");
    if (files.empty() || !files[0]) throw std::invalid_argument("no package to run");

    fakewin::Reset();
    fakewin::SetModulePath(kExe);
    fakewin::AddFile(kExe, *files[0]);
    for (std::size_t n = 1; n < files.size(); ++n)
        if (files[n]) fakewin::AddFile(SplitVolumePath(static_cast<unsigned>(n)), *files[n]);
    for (unsigned n : held) fakewin::HoldFile(SplitVolumePath(n));
    fakewin::AddFolder(kStubFolder);
    fakewin::GuardFolder(kStubFolder);
    fakewin::SetOemUpperHalf(OemUpperHalf(437));

    StartRun({'\0'});
    std::memset(&StubHeader, 0, sizeof StubHeader);
    static const uint8_t signature[] = {SFX_SIGNATURE_BYTES};
    const Bytes& package = *files[0];
    for (std::size_t at = 0; at + HDR_SIZE <= package.size(); ++at) {
        if (std::memcmp(package.data() + at, signature, sizeof signature) != 0) continue;
        std::memcpy(&StubHeader, package.data() + at, HDR_SIZE);
        break;
    }
    try {
        InitStub();
    } catch (const UnwindException& unwind) {
        return FinishRun(unwind.code);
    }
    return FinishRun(ExtractAll());
}

}  // namespace tvsfxtest
