/*
 * winapi.cpp: platform doubles for the stub's sources on the host (see
 * windows.h and fakewin.h).  Only what the stub's code relies on is
 * modelled: byte-exact reads and seeks of the package, file and folder
 * creation with the platform's rules (a file needs its folder; a folder
 * that exists cannot be created again), the content of the files made,
 * existence tests, message boxes answered from a script (and a hook),
 * and the text functions with their limits (wvsprintfA writes at most
 * 1024 characters).
 */
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fakewin.h"
#include "../../common/utf8text.h"

namespace fakewin {
namespace {

// An entry of the world, keyed by normalized path: a folder sets only folder; a file from AddFile
// points bytes at its copy in World::contents; a file the stub created keeps bytes null and grows
// made, with size following made's length.
struct Node {
    bool folder = false;
    // Points into World::contents, a std::map whose elements stay where they are as other keys are
    // added, so the pointer holds until Reset clears both maps.
    const std::vector<uint8_t> *bytes = nullptr; /* read-only content */
    uint64_t size = 0;
    std::vector<uint8_t> made; /* what the stub wrote to a file it created */
};

// key finds the Node; output marks a file the stub created (writable, journaled on close) as
// against a read-only one; position is the next byte to read or write.
struct Handle {
    std::string key;
    bool output = false;
    uint64_t position = 0;
    std::string given; /* the path as the stub gave it, for the journal */
};

// The whole simulated state; Reset puts each field back to the value it starts with here, and the
// two lists must be kept alike.
struct World {
    std::map<std::string, Node> nodes;
    std::map<std::string, std::vector<uint8_t>> contents;
    std::map<int, Handle> handles;
    // Numbers only grow, so a closed number is never handed out again within a run and a later use
    // of it faults instead of reaching another file.
    int nextHandle = 3;
    std::string guard;
    bool phantoms = false;
    std::vector<uint8_t> answers;
    size_t nextAnswer = 0;
    std::string label;
    std::string modulePath = "C:\\PKG\\SETUP.EXE";
    std::vector<Box> boxes;
    std::vector<std::string> created;
    uint64_t written = 0;
    std::vector<Event> events;
    std::function<void(Box &)> boxHook;
    std::string oemUpper;
    std::vector<std::string> held; /* files that cannot be opened */
    DWORD lastError = 0;
};

// A function-local static, built on first use, so every double sees the same world however early
// it is called.
World &W()
{
    static World world;
    return world;
}

// Aborts so that the fuzzer records a crash; since it never returns, callers such as Open need no
// return after it.
[[noreturn]] void Fault(const char *what, const std::string &detail)
{
    std::fprintf(stderr, "fakewin: %s: %s\n", what, detail.c_str());
    std::abort();
}

char Upper(char c)
{
    // Folds ASCII letters only; bytes above 0x7F (UTF-8 or OEM) stay as they are.
    return c >= 'a' && c <= 'z' ? (char)(c - 32) : c;
}

bool DeviceComponent(const std::string &component)
{
    // Callers pass normalized, upper-case components; the stem is what comes before the first dot
    // with trailing blanks dropped, so "NUL .TXT" gives "NUL" and counts as a device.
    std::string stem = component.substr(0, component.find('.'));
    while (!stem.empty() && stem.back() == ' ')
        stem.pop_back();
    for (const char *device : {"CON", "PRN", "AUX", "NUL", "CLOCK$", "CONIN$", "CONOUT$"})
        if (stem == device)
            return true;
    // COM or LPT followed by one more byte: an ASCII digit or one of three listed bytes above 0x7F
    // makes it a port, so "LPT1.LOG" is refused and "LPT10" is not.
    if (stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0)) {
        uint8_t d = (uint8_t)stem[3];
        return (d >= '0' && d <= '9') || d == 0xB9 || d == 0xB2 || d == 0xB3;
    }
    return false;
}

const Handle &Open(HFILE file)
{
    // A handle never opened, or already closed, is not in the map, so a second close or a use
    // after close aborts here.
    auto it = W().handles.find(file);
    if (it == W().handles.end())
        Fault("use of a file handle that is not open", std::to_string(file));
    return it->second;
}

Handle &OpenMutable(HFILE file)
{
    // The same check as Open, giving a writable entry so that callers can move its position.
    return const_cast<Handle &>(Open(file));
}

HFILE HandleOf(HANDLE h)
{
    // The HANDLE values that CreateFileW hands out are HFILE numbers cast to pointers; this
    // reverses that cast.
    return (HFILE)(LONG_PTR)h;
}

/* A path that the stub makes something at: below the guarded folder,
 * naming no device, holding no character that Windows refuses. */
std::string CheckMade(const char *path, const char *what)
{
    // Normalizing first means separators, dots, blanks and case cannot hide a path from the prefix
    // test below.
    std::string key = Normalize(path);
    const std::string &guard = W().guard;
    // The key must start with the guard, go on with a backslash and then hold more: for guard
    // "C:\OUT", "C:\OUT\A" passes while "C:\OUT" and "C:\OUTER\A" fault. With no guard set,
    // everything faults.
    if (guard.empty() || key.size() <= guard.size() + 1 || key.compare(0, guard.size(), guard) != 0 ||
        key[guard.size()] != '\\')
        Fault("made outside the extraction folder", std::string(what) + " " + path + " -> " + key);
    // Only the components below the guard are checked; the guard's own components are not.
    size_t start = guard.size() + 1;
    while (start < key.size()) {
        size_t end = key.find('\\', start);
        if (end == std::string::npos)
            end = key.size();
        std::string component = key.substr(start, end - start);
        if (DeviceComponent(component))
            Fault("a device name", std::string(what) + " " + path);
        for (unsigned char c : component)
            if (c < 0x20 || std::strchr("<>:\"|?*", c) != nullptr)
                Fault("a character that no file name may hold", std::string(what) + " " + path);
        start = end + 1;
    }
    return key;
}

bool ParentExists(const std::string &key)
{
    // cut at 2 is the backslash after "C:", so "C:\A" has the root as parent, which always exists;
    // "C:\A\B" needs "C:\A" to be a folder node.
    size_t cut = key.rfind('\\');
    if (cut == std::string::npos || cut <= 2)
        return true; /* the drive's root */
    auto it = W().nodes.find(key.substr(0, cut));
    return it != W().nodes.end() && it->second.folder;
}

}  // namespace

std::string Normalize(const std::string &path)
{
    // For example "c:/Out/./x/../Name. " becomes "C:\OUT\.\X\..\NAME. " here and "C:\OUT\NAME" at
    // the end.
    std::string p;
    for (char c : path)
        p += c == '/' ? '\\' : Upper(c);
    // "x\y", "C:x" and "\\server\share" all come back with "?" in front, so none can match a guard
    // that begins with a drive letter.
    if (p.size() < 2 || p[1] != ':' || (p.size() > 2 && p[2] != '\\'))
        return "?" + p; /* relative, drive-relative or UNC: never below a folder */
    std::vector<std::string> parts;
    size_t start = 3;
    // The <= takes the last component too; for "C:\" the single component is empty and dropped,
    // giving "C:".
    while (start <= p.size()) {
        size_t end = p.find('\\', start);
        if (end == std::string::npos)
            end = p.size();
        std::string c = p.substr(start, end - start);
        start = end + 1;
        // Counts dots and other bytes, blanks counting as neither, to sort out components that
        // Windows treats as current or parent folder.
        size_t dots = 0, other = 0;
        for (char ch : c) {
            if (ch == '.')
                dots++;
            else if (ch != ' ')
                other++;
        }
        // Empty (doubled separators), blanks only, or one dot: the current folder, dropped.
        if (c.empty() || (other == 0 && dots <= 1))
            continue;
        // Two or more dots and nothing else (".." or "...") go up one level; at the root there is
        // nothing to pop and the path stays there.
        if (other == 0) {
            if (!parts.empty())
                parts.pop_back();
            continue;
        }
        // Trailing dots and blanks are trimmed as Windows trims them: "A. ." becomes "A".
        while (!c.empty() && (c.back() == '.' || c.back() == ' '))
            c.pop_back();
        parts.push_back(c);
    }
    std::string out = p.substr(0, 2);
    for (const auto &part : parts)
        out += "\\" + part;
    return out;
}

void Reset()
{
    // To be called between runs; handle numbers start again at 3 because the handle map is emptied
    // too.
    World &w = W();
    w.nodes.clear();
    w.contents.clear();
    w.handles.clear();
    w.nextHandle = 3;
    w.guard.clear();
    w.phantoms = false;
    w.answers.clear();
    w.nextAnswer = 0;
    w.label.clear();
    w.modulePath = "C:\\PKG\\SETUP.EXE";
    w.boxes.clear();
    w.created.clear();
    w.written = 0;
    w.events.clear();
    w.boxHook = nullptr;
    w.oemUpper.clear();
    w.held.clear();
    w.lastError = 0;
}

void AddFile(const std::string &path, const std::vector<uint8_t> &bytes)
{
    // Makes every folder above the file, replaces whatever node stood at the key (a folder too)
    // and copies the bytes into contents for the node to point at.
    std::string key = Normalize(path);
    size_t cut = key.rfind('\\');
    if (cut != std::string::npos)
        AddFolder(key.substr(0, cut));
    W().contents[key] = bytes;
    Node node;
    node.bytes = &W().contents[key];
    node.size = bytes.size();
    W().nodes[key] = node;
}

void HoldFile(const std::string &path)
{
    // Only CreateFileW looks at this list; _lopen opens a held file as usual.
    W().held.push_back(Normalize(path));
}

void AddFolder(const std::string &path)
{
    std::string key = Normalize(path);
    // Adds each prefix that ends at a separator, and the whole key, as folders: "C:\A\B" adds
    // "C:\A" and "C:\A\B"; an existing node at either key becomes a folder.
    for (size_t at = 3; at <= key.size(); at++) {
        if (at == key.size() || key[at] == '\\') {
            Node node;
            node.folder = true;
            W().nodes[key.substr(0, at)] = node;
        }
    }
}

void GuardFolder(const std::string &path)
{
    // Kept normalized so that CheckMade and the phantom test compare like with like.
    W().guard = Normalize(path);
}

void SetPhantomFiles(bool on)
{
    W().phantoms = on;
}

void SetAnswers(const std::vector<uint8_t> &answers)
{
    W().answers = answers;
    W().nextAnswer = 0;
}

void SetBoxHook(std::function<void(Box &box)> hook)
{
    W().boxHook = std::move(hook);
}

void SetVolumeLabel(const std::string &label)
{
    W().label = label;
}

void SetOemUpperHalf(const std::string &ansi)
{
    // Empty is allowed and means the default mapping; any other length than 128 faults.
    if (!ansi.empty() && ansi.size() != 128)
        Fault("an OEM upper half that is not 128 bytes", std::to_string(ansi.size()));
    W().oemUpper = ansi;
}

void SetModulePath(const std::string &path)
{
    W().modulePath = path;
}

const std::vector<Box> &Boxes()
{
    return W().boxes;
}

int OpenOutputFiles()
{
    int count = 0;
    // Read-only handles left open are not counted.
    for (const auto &h : W().handles)
        count += h.second.output;
    return count;
}

uint64_t BytesWrittenToFiles()
{
    return W().written;
}

const std::vector<std::string> &CreatedPaths()
{
    return W().created;
}

const std::vector<Event> &Events()
{
    return W().events;
}

static void Journal(Event::Kind kind, const std::string &path, std::vector<uint8_t> data = {}, uint32_t asked = 0)
{
    // The label is copied at each event, so a harness can see which volume was in when a member
    // was read or written.
    W().events.push_back({kind, path, std::move(data), asked, W().label});
}

}  // namespace fakewin

using fakewin::W;

// Size of the narrow buffer that GetWindowsDirectoryW fills first.
enum { MAX_FAKE_PATH = 1024 };

static std::string Utf8Of(LPCWSTR text);

/* ---- Files ---- */

HFILE _lopen(LPCSTR path, int)
{
    // Only files given with AddFile open: folders, missing paths and files the stub created (bytes
    // null) give HFILE_ERROR. The handle's given path stays empty because reads journal the
    // normalized key.
    auto it = W().nodes.find(fakewin::Normalize(path));
    if (it == W().nodes.end() || it->second.folder || it->second.bytes == nullptr)
        return HFILE_ERROR;
    HFILE file = W().nextHandle++;
    W().handles[file] = {it->first, false, 0, {}};
    return file;
}

HFILE _lcreat(LPCSTR path, int)
{
    // CheckMade faults on a path outside the guard before anything is looked up.
    std::string key = fakewin::CheckMade(path, "file");
    auto it = W().nodes.find(key);
    // A folder at the path or a missing parent fails; an existing file, read-only or not, is
    // replaced below by an empty node, as creating truncates.
    if ((it != W().nodes.end() && it->second.folder) || !fakewin::ParentExists(key))
        return HFILE_ERROR;
    W().nodes[key] = fakewin::Node{};
    // Appended on every creation, so a file created twice appears twice.
    W().created.push_back(key);
    HFILE file = W().nextHandle++;
    W().handles[file] = {key, true, 0, path};
    fakewin::Journal(fakewin::Event::FILE_CREATED, path);
    return file;
}

UINT _lread(HFILE file, LPVOID buffer, UINT count)
{
    // A read from a created file or an output handle gives HFILE_ERROR.
    fakewin::Handle &h = fakewin::OpenMutable(file);
    const fakewin::Node &node = W().nodes.at(h.key);
    if (h.output || node.bytes == nullptr)
        return (UINT)HFILE_ERROR;
    uint64_t size = node.bytes->size();
    // Clamped to what is left: size 10, position 8, count 5 reads 2; a position at or past the end
    // reads 0.
    uint64_t n = h.position >= size ? 0 : std::min<uint64_t>(count, size - h.position);
    std::vector<uint8_t> read;
    if (n != 0) {
        std::memcpy(buffer, node.bytes->data() + h.position, n);
        read.assign(node.bytes->data() + h.position, node.bytes->data() + h.position + n);
    }
    // Every read is journaled, empty ones too, with the count asked for so short reads can be told
    // apart.
    fakewin::Journal(fakewin::Event::READ, h.key, std::move(read), count);
    h.position += n;
    return (UINT)n;
}

/* Written at the handle's position, as the platform writes; a file that
 * was deleted while open takes nothing. */
UINT _lwrite(HFILE file, LPCCH buffer, UINT count)
{
    fakewin::Handle &h = fakewin::OpenMutable(file);
    auto it = W().nodes.find(h.key);
    if (!h.output || it == W().nodes.end())
        return (UINT)HFILE_ERROR;
    std::vector<uint8_t> &made = it->second.made;
    // Writing past the end grows made with zero bytes: at position 10 of a 4-byte file, 2 bytes
    // make it 12 long, with bytes 4 to 9 zero.
    if (made.size() < h.position + count)
        made.resize(h.position + count);
    std::memcpy(made.data() + h.position, buffer, count);
    h.position += count;
    // Keeps size in step so FileSizeOf and seeks from the end see what was written.
    it->second.size = made.size();
    // Counts each call's bytes, overwritten ones included, so the total can exceed the sum of the
    // files' sizes.
    W().written += count;
    return count;
}

static uint64_t FileSizeOf(const fakewin::Handle &h)
{
    auto it = W().nodes.find(h.key);
    // A file deleted while open reports size 0.
    return it == W().nodes.end() ? 0 : it->second.size;
}

/* Moves the position by a signed 64-bit distance; false, leaving it, when
 * it would fall before the start of the file. */
static bool MovePosition(fakewin::Handle &h, int64_t distance, DWORD method)
{
    // FILE_BEGIN starts at 0, FILE_CURRENT at the position, and any other method at the file's
    // size; going past the end is allowed. From position 5, FILE_CURRENT and -7 give -2, so it
    // fails and 5 stays.
    int64_t base = method == FILE_BEGIN ? 0 : method == FILE_CURRENT ? (int64_t)h.position : (int64_t)FileSizeOf(h);
    int64_t target = base + distance;
    if (target < 0)
        return false;
    h.position = (uint64_t)target;
    return true;
}

LONG _llseek(HFILE file, LONG offset, int origin)
{
    fakewin::Handle &h = fakewin::OpenMutable(file);
    // The origin is taken as a FILE_ method value; the return keeps only the low 32 bits of the
    // position.
    if (!MovePosition(h, offset, (DWORD)origin))
        return HFILE_ERROR;
    return (LONG)(DWORD)h.position;
}

HFILE _lclose(HFILE file)
{
    // An unknown handle faults in Open. Only output files leave a FILE_CLOSED event, with the path
    // as given and the whole content, or no bytes when the file was deleted while open.
    const fakewin::Handle &h = fakewin::Open(file);
    if (h.output) {
        auto it = W().nodes.find(h.key);
        fakewin::Journal(fakewin::Event::FILE_CLOSED, h.given,
                         it == W().nodes.end() ? std::vector<uint8_t>{} : it->second.made);
    }
    W().handles.erase(file);
    return 0;
}

DWORD GetFileSize(HANDLE file, LPDWORD high)
{
    uint64_t size = FileSizeOf(fakewin::Open(fakewin::HandleOf(file)));
    // The high half goes through the pointer when one is given; the low half is returned.
    if (high != nullptr)
        *high = (DWORD)(size >> 32);
    return (DWORD)size;
}

BOOL ReadFile(HANDLE file, void *buffer, DWORD count, DWORD *read, void *)
{
    UINT got = _lread(fakewin::HandleOf(file), buffer, count);
    *read = got == (UINT)HFILE_ERROR ? 0 : got;
    return got != (UINT)HFILE_ERROR;
}

BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER *position, DWORD method)
{
    fakewin::Handle &h = fakewin::OpenMutable(fakewin::HandleOf(file));
    if (!MovePosition(h, distance.QuadPart, method))
        return FALSE;
    if (position != nullptr)
        position->QuadPart = (LONGLONG)h.position;
    return TRUE;
}

BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER *size)
{
    // size must not be null; the call cannot fail once the handle is open.
    size->QuadPart = (LONGLONG)FileSizeOf(fakewin::Open(fakewin::HandleOf(file)));
    return TRUE;
}

DWORD SetFilePointer(HANDLE file, LONG low, PLONG high, DWORD method)
{
    fakewin::Handle &h = fakewin::OpenMutable(fakewin::HandleOf(file));
    // With high, the two halves form one signed 64-bit distance: high 0xFFFFFFFF and low
    // 0xFFFFFFFE give -2. Without it, low is sign-extended.
    int64_t distance = high != nullptr ? (int64_t)((uint64_t)(uint32_t)*high << 32 | (uint32_t)low) : (int64_t)low;
    if (!MovePosition(h, distance, method))
        return INVALID_SET_FILE_POINTER;
    if (high != nullptr)
        *high = (LONG)(h.position >> 32);
    return (DWORD)h.position;
}

BOOL SetFileTime(HANDLE file, const FILETIME *, const FILETIME *, const FILETIME *)
{
    // The times are ignored; the only rule checked is that the handle is one the stub created.
    if (!fakewin::Open(fakewin::HandleOf(file)).output)
        fakewin::Fault("file time set on a file the stub did not create", std::to_string(fakewin::HandleOf(file)));
    return TRUE;
}

BOOL DosDateTimeToFileTime(WORD date, WORD time, FILETIME *out)
{
    // Keeps both words unchanged, date above time: date 0x1234 and time 0x5678 give 0x12345678, so
    // distinct stamps stay distinct.
    out->dwLowDateTime = (DWORD)date << 16 | time;
    out->dwHighDateTime = 0;
    return TRUE;
}

BOOL LocalFileTimeToFileTime(const FILETIME *local, FILETIME *utc)
{
    *utc = *local;
    // Copied with no offset, so local and UTC times are the same here.
    return TRUE;
}

DWORD GetFileAttributesA(LPCSTR path)
{
    std::string key = fakewin::Normalize(path);
    auto it = W().nodes.find(key);
    if (it != W().nodes.end())
        return it->second.folder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    const std::string &guard = W().guard;
    // With phantoms on, a path below the guard whose std::hash is divisible by 3 exists as a file.
    // It has no node, so it can be created over but not deleted or opened.
    if (W().phantoms && key.size() > guard.size() + 1 && key.compare(0, guard.size(), guard) == 0 &&
        std::hash<std::string>()(key) % 3 == 0)
        return FILE_ATTRIBUTE_NORMAL;
    return INVALID_FILE_ATTRIBUTES;
}

BOOL SetFileAttributesA(LPCSTR path, DWORD)
{
    fakewin::CheckMade(path, "attributes of");
    // The path must still pass CheckMade; the attributes are ignored, and only a real node gives
    // TRUE, so a phantom gives FALSE.
    return W().nodes.count(fakewin::Normalize(path)) != 0;
}

BOOL CreateDirectoryA(LPCSTR path, void *)
{
    std::string key = fakewin::CheckMade(path, "folder");
    // Fails when anything at all stands there, or the parent is missing, so folders must be made
    // from the top down.
    if (W().nodes.count(key) != 0 || !fakewin::ParentExists(key))
        return FALSE;
    fakewin::Node node;
    node.folder = true;
    W().nodes[key] = node;
    W().created.push_back(key);
    fakewin::Journal(fakewin::Event::FOLDER_CREATED, path);
    return TRUE;
}

BOOL SetCurrentDirectoryA(LPCSTR path)
{
    // Changes nothing: later relative paths still normalize to the "?" form.
    auto it = W().nodes.find(fakewin::Normalize(path));
    return it != W().nodes.end() && it->second.folder;
}

BOOL DeleteFileA(LPCSTR path)
{
    // Deleting outside the guard faults like creating; any node goes, a folder included, and open
    // handles to it stay open.
    std::string key = fakewin::CheckMade(path, "deleted");
    return W().nodes.erase(key) != 0;
}

HANDLE FindFirstFileA(LPCSTR, WIN32_FIND_DATAA *)
{
    // No search ever finds a file.
    return INVALID_HANDLE_VALUE;
}

BOOL FindClose(HANDLE)
{
    return TRUE;
}

UINT GetDriveTypeA(LPCSTR root)
{
    // Only drive C exists, as a fixed disk.
    return fakewin::Upper(root[0]) == 'C' ? DRIVE_FIXED : DRIVE_NO_ROOT_DIR;
}

BOOL GetVolumeInformationA(LPCSTR, LPSTR label, DWORD labelSize, LPDWORD, LPDWORD, LPDWORD, LPSTR, DWORD)
{
    // An empty label reads as failure; the other outputs are left untouched.
    if (W().label.empty() || labelSize == 0)
        return FALSE;
    // snprintf cuts the label to labelSize - 1 bytes and terminates it.
    std::snprintf(label, labelSize, "%s", W().label.c_str());
    return TRUE;
}

UINT GetWindowsDirectoryA(LPSTR buffer, UINT size)
{
    // Returns the full length even when size cut the text short, as snprintf counts.
    return (UINT)std::snprintf(buffer, size, "C:\\WINDOWS");
}

DWORD GetEnvironmentVariableA(LPCSTR, LPSTR buffer, DWORD size)
{
    // No variable is ever set: an empty string and 0.
    if (size != 0)
        buffer[0] = '\0';
    return 0;
}

DWORD GetModuleFileNameA(HMODULE, LPSTR buffer, DWORD size)
{
    // A size too small cuts the path, while the full length is still returned.
    return (DWORD)std::snprintf(buffer, size, "%s", W().modulePath.c_str());
}

/* Set by the calls that fail with a reason (opening a file). */
DWORD GetLastError()
{
    // Only CreateFileW and SetLastError change it; other failures leave the last value.
    return W().lastError;
}

void SetLastError(DWORD error)
{
    W().lastError = error;
}

/* ---- Memory: a request the platform could not meet gives none ---- */

void *LocalAlloc(UINT, size_t bytes)
{
    // A request over 64 MiB gives null, and the stub must then carry on without it.
    if (bytes > (64u << 20))
        return nullptr;
    // Zero-filled; a request for 0 bytes still gets a block of its own.
    return std::calloc(bytes != 0 ? bytes : 1, 1);
}

void *LocalFree(void *block)
{
    // Returns null, which stands for success on the platform.
    std::free(block);
    return nullptr;
}

/* ---- Texts ---- */

int wvsprintfA(LPSTR out, LPCSTR format, va_list args)
{
    /* The platform writes at most 1024 characters and the NUL. */
    int n = std::vsnprintf(out, 1025, format, args);
    // vsnprintf returns the length it would have written, so a 1500-character result leaves 1024
    // characters and the NUL in out, and 1024 is returned; out must hold 1025 bytes.
    return n > 1024 ? 1024 : n;
}

int wsprintfA(LPSTR out, LPCSTR format, ...)
{
    va_list args;
    va_start(args, format);
    int n = wvsprintfA(out, format, args);
    va_end(args);
    return n;
}

LPSTR lstrcpynA(LPSTR out, LPCSTR in, int size)
{
    // size counts the NUL: "ABCDE" with size 4 gives "ABC", size 1 gives "", and 0 or less leaves
    // out untouched.
    if (size <= 0)
        return out;
    int k = 0;
    for (; k < size - 1 && in[k] != '\0'; k++)
        out[k] = in[k];
    out[k] = '\0';
    return out;
}

LPSTR lstrcpyA(LPSTR out, LPCSTR in)
{
    // No limit is applied here: out must be large enough for the whole text and its NUL.
    return std::strcpy(out, in);
}

LPSTR lstrcatA(LPSTR out, LPCSTR in)
{
    return std::strcat(out, in);
}

int lstrlenA(LPCSTR text)
{
    return (int)std::strlen(text);
}

/* The OEM code page's upper half: the one set with SetOemUpperHalf, else
 * letters and the punctuation that best-fit conversions give (".", "-",
 * "|", "+", "?"), some of which the name checks must then refuse. */
static char OemToAnsi(char c)
{
    // The ASCII half passes unchanged.
    uint8_t b = (uint8_t)c;
    if (b < 0x80)
        return c;
    // A table set with SetOemUpperHalf is indexed from 0x80.
    if (!W().oemUpper.empty())
        return W().oemUpper[b - 0x80];
    static const char punctuation[] = ".-|+?";
    // By default a low nibble of 0 to 4 picks punctuation (0xA0 gives ".", 0x94 gives "?") and
    // other bytes flip bit 0x40 (0x85 gives 0xC5).
    if (b % 16 < 5)
        return punctuation[b % 16];
    return (char)(b ^ 0x40);
}

BOOL OemToCharA(LPCSTR in, LPSTR out)
{
    // Each output byte depends only on the input byte at the same place, so in and out may be one
    // buffer; out needs room for the NUL.
    size_t k = 0;
    for (; in[k] != '\0'; k++)
        out[k] = OemToAnsi(in[k]);
    out[k] = '\0';
    return TRUE;
}

BOOL OemToCharBuffA(LPCSTR in, LPSTR out, DWORD length)
{
    // Converts exactly length bytes, NULs included, and adds no terminator.
    for (DWORD k = 0; k < length; k++)
        out[k] = OemToAnsi(in[k]);
    return TRUE;
}

/* ---- Windows, boxes and messages ---- */

int MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT type)
{
    fakewin::World &w = W();
    // More than 10000 boxes since Reset fault, so a loop that keeps asking ends in a crash report.
    if (w.boxes.size() > 10000)
        fakewin::Fault("message boxes without end", text);
    int answer;
    // -1 once the script is used up, which selects the give-up answer of each case.
    int pick = w.nextAnswer < w.answers.size() ? w.answers[w.nextAnswer++] : -1;
    // The low four bits pick the button set; a byte selects a button modulo their number, so 5 on
    // MB_ABORTRETRYIGNORE gives Ignore. Other types answer IDOK yet still use up a byte.
    switch (type & 0xF) {
    case MB_OKCANCEL:
        answer = pick >= 0 && pick % 2 == 0 ? IDOK : IDCANCEL;
        break;
    case MB_ABORTRETRYIGNORE: {
        static const int buttons[] = {IDABORT, IDRETRY, IDIGNORE};
        answer = pick >= 0 ? buttons[pick % 3] : IDABORT;
        break;
    }
    case MB_YESNOCANCEL: {
        static const int buttons[] = {IDYES, IDNO, IDCANCEL};
        answer = pick >= 0 ? buttons[pick % 3] : IDCANCEL;
        break;
    }
    case MB_YESNO:
        answer = pick >= 0 && pick % 2 == 0 ? IDYES : IDNO;
        break;
    default:
        answer = IDOK;
    }
    // The hook sees the scripted answer and may replace it; the box is recorded after the hook, so
    // Boxes() holds the answer the stub received.
    fakewin::Box box{caption, text, type, answer};
    if (w.boxHook)
        w.boxHook(box);
    w.boxes.push_back(box);
    return box.answer;
}

HWND GetDlgItem(HWND, int)
{
    // No dialog controls exist; the calls below on windows do nothing and report success.
    return nullptr;
}

HWND GetParent(HWND)
{
    return nullptr;
}

LRESULT SendMessageA(HWND, UINT, WPARAM, LPARAM)
{
    return 0;
}

BOOL InvalidateRect(HWND, const RECT *, BOOL)
{
    return TRUE;
}

BOOL UpdateWindow(HWND)
{
    return TRUE;
}

BOOL SetWindowTextA(HWND, LPCSTR text)
{
    (void)std::strlen(text);
    // Reads the text to its end without keeping it, so the text must be terminated.
    return TRUE;
}

LRESULT DefWindowProcW(HWND, UINT message, WPARAM, LPARAM lParam)
{
    // Only WM_SETTEXT looks at lParam, reading the wide text to its end.
    if (message == WM_SETTEXT)
        (void)lstrlenW((LPCWSTR)lParam);
    return TRUE;
}

/* Shown as the ANSI box is, with the text and caption in UTF-8. */
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type)
{
    // The Box records UTF-8 strings, whatever form the stub passed.
    return MessageBoxA(owner, Utf8Of(text).c_str(), Utf8Of(caption).c_str(), type);
}

BOOL PeekMessageA(MSG *, HWND, UINT, UINT, UINT)
{
    // No message ever arrives, so message pumps run once and return.
    return FALSE;
}

BOOL TranslateMessage(const MSG *)
{
    return FALSE;
}

LRESULT DispatchMessageA(const MSG *)
{
    return 0;
}

HCURSOR SetCursor(HCURSOR cursor)
{
    // Returns the cursor given rather than the one before it.
    return cursor;
}

HCURSOR LoadCursorA(HINSTANCE, LPCSTR)
{
    return nullptr;
}

HICON LoadIconA(HINSTANCE, LPCSTR)
{
    return nullptr;
}

/* The password prompt is never shown on the host: the fuzz target sets
 * the stored password itself. */
UINT GetDlgItemTextA(HWND, int, LPSTR text, int size)
{
    // Any text the stub asks for comes back empty.
    if (size > 0)
        text[0] = '\0';
    return 0;
}

BOOL EndDialog(HWND, INT_PTR)
{
    return TRUE;
}

BOOL GetWindowRect(HWND, RECT *rect)
{
    *rect = RECT{0, 0, 100, 50};
    // Every window measures 100 by 50.
    return TRUE;
}

int GetSystemMetrics(int)
{
    // Every metric is 1024, whatever is asked.
    return 1024;
}

BOOL SetWindowPos(HWND, HWND, int, int, int, int, UINT)
{
    return TRUE;
}

INT_PTR DialogBoxIndirectParamA(HINSTANCE, LPCDLGTEMPLATEA, HWND, DLGPROC, LPARAM)
{
    // The dialog procedure is never called; 0 is returned at once.
    return 0;
}

HGLOBAL GlobalAlloc(UINT, SIZE_T bytes)
{
    // Zero-filled and at least one byte; GlobalLock hands back the same pointer, as for fixed
    // memory.
    return std::calloc(bytes != 0 ? bytes : 1, 1);
}

void *GlobalLock(HGLOBAL block)
{
    return block;
}

BOOL GlobalUnlock(HGLOBAL)
{
    return TRUE;
}

HGLOBAL GlobalFree(HGLOBAL block)
{
    std::free(block);
    return nullptr;
}

/* ---- Process ---- */

void ExitProcess(UINT code)
{
    // Leaving through ExitProcess is reported as a fault with the exit code.
    fakewin::Fault("ExitProcess", std::to_string(code));
}

DWORD GetVersion()
{
    // A fixed value, the same in every run.
    return 0x1db10106;
}

UINT SetErrorMode(UINT)
{
    return 0;
}

HMODULE LoadLibraryA(LPCSTR)
{
    // No library loads, so no entry point is ever found through GetProcAddress.
    return nullptr;
}

BOOL FreeLibrary(HMODULE)
{
    return TRUE;
}

FARPROC GetProcAddress(HMODULE, LPCSTR)
{
    return nullptr;
}

DWORD FormatMessageA(DWORD, LPCVOID, DWORD, DWORD, LPSTR, DWORD, va_list *)
{
    return 0;
}

DWORD GetTickCount()
{
    // Rises by 16 on each call from the first; Reset does not touch it, so it keeps rising across
    // runs.
    static DWORD tick;
    return tick += 16;
}

/* The log of an unattended run is not kept: it cannot be opened. */
HANDLE CreateFileA(LPCSTR, DWORD, DWORD, void *, DWORD, DWORD, HANDLE)
{
    // Every open through the ANSI call fails.
    return INVALID_HANDLE_VALUE;
}

/* Wide texts on the host hold one character in each unit (wchar_t has 32
 * bits); the doubles keep their files under the UTF-8 of the paths. */
static std::string Utf8Of(LPCWSTR text)
{
    // Defined here but declared near the top, so the wide doubles above can use it.
    return utf8text::Of(text);
}

/* Opening for reading as _lopen opens (the handle is the HFILE value);
 * creating as _lcreat creates, a new file only where nothing stands. */
HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD, void *, DWORD disposition, DWORD, HANDLE)
{
    std::string path = Utf8Of(name);
    HFILE file = HFILE_ERROR;
    const std::vector<std::string> &held = W().held;
    // A held path fails first, whatever access or disposition is asked for.
    if (std::find(held.begin(), held.end(), fakewin::Normalize(path)) != held.end()) {
        W().lastError = ERROR_SHARING_VIOLATION;
        return INVALID_HANDLE_VALUE;
    }
    // Only GENERIC_READ with OPEN_EXISTING opens an existing file; other combinations that are not
    // CREATE_ALWAYS or CREATE_NEW fail without setting lastError.
    if (access == GENERIC_READ && disposition == OPEN_EXISTING) {
        file = _lopen(path.c_str(), 0);
        if (file == HFILE_ERROR)
            W().lastError = ERROR_FILE_NOT_FOUND;
    } else if (disposition == CREATE_ALWAYS || (disposition == CREATE_NEW && GetFileAttributesA(path.c_str()) ==
                                                                               INVALID_FILE_ATTRIBUTES))
        file = _lcreat(path.c_str(), 0);
    // The handle is the HFILE number cast to a pointer, which HandleOf and CloseHandle reverse.
    return file == HFILE_ERROR ? INVALID_HANDLE_VALUE : (HANDLE)(INT_PTR)file;
}

HANDLE FindFirstFileW(LPCWSTR, WIN32_FIND_DATAW *)
{
    return INVALID_HANDLE_VALUE;
}

DWORD GetFileAttributesW(LPCWSTR path)
{
    return GetFileAttributesA(Utf8Of(path).c_str());
}

BOOL SetFileAttributesW(LPCWSTR path, DWORD attributes)
{
    return SetFileAttributesA(Utf8Of(path).c_str(), attributes);
}

BOOL CreateDirectoryW(LPCWSTR path, void *security)
{
    return CreateDirectoryA(Utf8Of(path).c_str(), security);
}

BOOL SetCurrentDirectoryW(LPCWSTR path)
{
    return SetCurrentDirectoryA(Utf8Of(path).c_str());
}

BOOL DeleteFileW(LPCWSTR path)
{
    return DeleteFileA(Utf8Of(path).c_str());
}

UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size)
{
    char narrow[MAX_FAKE_PATH];
    UINT length = GetWindowsDirectoryA(narrow, sizeof narrow);
    // "C:\WINDOWS" is 10 long: size 10 gets 11 back and nothing written; size 11 or more gets each
    // byte widened, the NUL too, and 10 back.
    if (length + 1 > size)
        return length + 1;
    for (UINT k = 0; k <= length; k++)
        buffer[k] = (WCHAR)(unsigned char)narrow[k];
    return length;
}

DWORD GetEnvironmentVariableW(LPCWSTR, LPWSTR buffer, DWORD size)
{
    if (size != 0)
        buffer[0] = 0;
    return 0;
}

int lstrlenW(LPCWSTR text)
{
    // text must end with a 0 unit.
    int n = 0;
    while (text[n] != 0)
        n++;
    return n;
}

/* CP_UTF8 decodes (an invalid sequence gives U+FFFD for its first byte);
 * any other code page takes each byte as the character of its value. */
int MultiByteToWideChar(UINT codePage, DWORD, LPCSTR in, int inSize, LPWSTR out, int outSize)
{
    // A negative inSize takes the text up to and including its NUL, which is converted and counted
    // too.
    size_t n = inSize < 0 ? std::strlen(in) + 1 : (size_t)inSize;
    std::vector<WCHAR> units;
    for (size_t i = 0; i < n;) {
        unsigned char b = (unsigned char)in[i];
        size_t length = 1;
        uint32_t c = b;
        if (codePage == CP_UTF8 && b >= 0x80) {
            // A lead byte from 0xF0 takes 4 bytes, from 0xE0 3, from 0xC0 2; 0x80 to 0xBF cannot
            // lead and falls to U+FFFD below.
            length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
            // 0x7F >> length keeps the lead byte's payload: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
            c = length == 0 ? 0 : b & (0x7F >> length);
            for (size_t k = 1; k < length; k++) {
                if (i + k >= n || ((unsigned char)in[i + k] & 0xC0) != 0x80) {
                    length = 0;
                    break;
                }
                c = c << 6 | ((unsigned char)in[i + k] & 0x3F);
            }
            // A short or broken sequence gives U+FFFD for the lead byte only; the next byte starts
            // afresh.
            if (length == 0) {
                length = 1;
                c = 0xFFFD;
            }
        }
        units.push_back((WCHAR)c);
        i += length;
    }
    // outSize 0 asks for the count needed; a buffer too small gives 0 and receives nothing.
    if (outSize == 0)
        return (int)units.size();
    if (units.size() > (size_t)outSize)
        return 0;
    std::copy(units.begin(), units.end(), out);
    return (int)units.size();
}

/* CP_UTF8 encodes; any other code page keeps characters below 0x100 as
 * their bytes and makes the rest "?". */
int WideCharToMultiByte(UINT codePage, DWORD, LPCWSTR in, int inSize, LPSTR out, int outSize, LPCSTR, BOOL *)
{
    // A negative inSize includes the NUL, as for MultiByteToWideChar.
    std::vector<WCHAR> units(in, in + (inSize < 0 ? (size_t)lstrlenW(in) + 1 : (size_t)inSize));
    std::string text;
    for (WCHAR c : units) {
        WCHAR one[2] = {c, 0};
        if (codePage == CP_UTF8)
            text += c == 0 ? std::string(1, '\0') : Utf8Of(one);
        else
            text += (uint32_t)c < 0x100 ? (char)c : '?';
    }
    // The same sizing rules as MultiByteToWideChar: 0 asks, too small gives 0.
    if (outSize == 0)
        return (int)text.size();
    if (text.size() > (size_t)outSize)
        return 0;
    std::memcpy(out, text.data(), text.size());
    return (int)text.size();
}

/* Writes to a member's file count as _lwrite counts them; anything else
 * (the log of an unattended run is never opened here) fails. */
BOOL WriteFile(HANDLE file, const void *data, DWORD size, DWORD *written, void *)
{
    *written = 0;
    HFILE h = fakewin::HandleOf(file);
    // A handle not in the table, such as the INVALID_HANDLE_VALUE of the unopened log, fails here
    // before _lwrite can fault on it; _lwrite then refuses read-only handles.
    if (W().handles.count(h) == 0)
        return FALSE;
    UINT done = _lwrite(h, (LPCCH)data, size);
    if (done == (UINT)HFILE_ERROR)
        return FALSE;
    *written = done;
    return TRUE;
}

/* A file made by CreateFileW closes as _lclose closes it. */
BOOL CloseHandle(HANDLE handle)
{
    HFILE file = (HFILE)(INT_PTR)handle;
    // Handles not in the table are passed over and still give TRUE.
    if (W().handles.count(file) != 0)
        _lclose(file);
    return TRUE;
}

void GetLocalTime(SYSTEMTIME *time)
{
    // A fixed date at midnight, every other field zero, so any time stamp the stub makes is the
    // same in every run.
    std::memset(time, 0, sizeof *time);
    time->wYear = 2026;
    time->wMonth = 1;
    time->wDay = 1;
}
