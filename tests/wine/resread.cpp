/*
 * resread.cpp: tvseresread.exe PACKAGE ICON OUTPUT, which reads back
 * through the platform's own calls what a package tells Windows, and
 * writes it to OUTPUT, one item a line:
 *
 *   fixed file=A.B.C.D product=A.B.C.D   VS_FIXEDFILEINFO (GetFileVersionInfoA)
 *   string KEY=TEXT                      each version text of the first translation
 *   manifest level=LEVEL                 manifest 1 (FindResourceA), its execution level
 *   icon N same|differs|...              icon 1 loaded from the package at N x N
 *                                        pixels, compared pixel by pixel (colour and
 *                                        mask) with the same size loaded from ICON
 *   icon N pixel X,Y=RRGGBB              one pixel of the package's image
 *
 * A line "error ..." says what could not be read.  It exits 0 when every
 * item could be read, 1 otherwise.
 */
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The whole report is built up here in memory and written to OUTPUT only once, at the end of main;
// each entry ends in CRLF.
std::string out;
// Set by every Fail. It makes main exit 1 even though OUTPUT is still written with all the lines
// that could be read.
bool failed = false;

void Line(const std::string &text) { out += text + "\r\n"; }
void Fail(const std::string &text)
{
    Line("error " + text);
    failed = true;
}

// The fixed block and the strings are read independently, so a missing VS_FIXEDFILEINFO still lets
// the strings be listed. A missing translation table ends the function. A size of 0 means no
// version data could be had, and the platform's error code is reported.
void ReadVersion(const char *package)
{
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeA(package, &ignored);
    if (size == 0) {
        Fail("GetFileVersionInfoSizeA " + std::to_string(GetLastError()));
        return;
    }
    std::vector<char> info(size);
    if (!GetFileVersionInfoA(package, 0, size, info.data())) {
        Fail("GetFileVersionInfoA " + std::to_string(GetLastError()));
        return;
    }
    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT length = 0;
    // The query "\\" names the root block, which holds VS_FIXEDFILEINFO. The length check rejects
    // a block too short to hold the whole structure.
    if (!VerQueryValueA(info.data(), "\\", reinterpret_cast<void **>(&fixed), &length) || length < sizeof *fixed) {
        Fail("no VS_FIXEDFILEINFO");
    } else {
        char text[120];
        // Each 32-bit half packs two 16-bit parts, high part first. For example, dwFileVersionMS
        // 0x00020005 and dwFileVersionLS 0x00010000 print as file=2.5.1.0.
        std::snprintf(text, sizeof text, "fixed file=%lu.%lu.%lu.%lu product=%lu.%lu.%lu.%lu",
                      fixed->dwFileVersionMS >> 16, fixed->dwFileVersionMS & 0xFFFF, fixed->dwFileVersionLS >> 16,
                      fixed->dwFileVersionLS & 0xFFFF, fixed->dwProductVersionMS >> 16,
                      fixed->dwProductVersionMS & 0xFFFF, fixed->dwProductVersionLS >> 16,
                      fixed->dwProductVersionLS & 0xFFFF);
        Line(text);
    }
    WORD *translation = nullptr;
    // Translation is an array of language/code-page WORD pairs. A length under 4 bytes means not
    // even one pair, and only the first pair is used.
    if (!VerQueryValueA(info.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void **>(&translation), &length) ||
        length < 4) {
        Fail("no translation");
        return;
    }
    static const char *const keys[] = {"ProductName", "ProductVersion", "FileVersion", "CompanyName",
                                       "FileDescription", "LegalCopyright"};
    for (const char *key : keys) {
        char query[100];
        // Language 0x0409 with code page 0x04b0 gives \StringFileInfo\040904b0\ProductName. A key
        // the package lacks is skipped silently and is not a failure.
        std::snprintf(query, sizeof query, "\\StringFileInfo\\%04x%04x\\%s", translation[0], translation[1], key);
        char *value = nullptr;
        if (VerQueryValueA(info.data(), query, reinterpret_cast<void **>(&value), &length) && value)
            Line(std::string("string ") + key + "=" + value);
    }
}

void ReadManifest(HMODULE module)
{
    // Type 24 is RT_MANIFEST. Each step runs only if the one before succeeded, so any break in the
    // chain ends in the single "no manifest 1" error.
    HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));
    HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
    const char *text = loaded ? static_cast<const char *>(LockResource(loaded)) : nullptr;
    if (!text) {
        Fail("no manifest 1");
        return;
    }
    // The resource is not NUL-terminated, so its length comes from SizeofResource.
    std::string manifest(text, SizeofResource(module, found));
    size_t element = manifest.find("<requestedExecutionLevel");
    // The level attribute is searched for from the element onward. If the element is missing,
    // element is npos, this find also gives npos, and the check below catches both cases.
    size_t level = manifest.find("level=\"", element);
    if (element == std::string::npos || level == std::string::npos) {
        Fail("no requestedExecutionLevel");
        return;
    }
    // 7 skips the text level=" itself. The value runs up to the next quote, so level="asInvoker"
    // yields asInvoker.
    level += 7;
    Line("manifest level=" + manifest.substr(level, manifest.find('"', level) - level));
}

/* The colour and mask pixels of an icon as 32-bit top-down rows. */
bool IconPixels(HICON icon, int size, std::vector<DWORD> &colour, std::vector<DWORD> &mask)
{
    // The bitmaps that GetIconInfo hands back belong to the caller; they are deleted below whether
    // or not the reads succeed.
    ICONINFO info = {};
    if (!GetIconInfo(icon, &info))
        return false;
    HDC dc = GetDC(nullptr);
    BITMAPINFO bmi = {};
    bmi.bmiHeader.biSize = sizeof bmi.bmiHeader;
    bmi.bmiHeader.biWidth = size;
    // A negative height asks for top-down rows, so index y * size + x is row y counted from the
    // top, as CompareIcon assumes.
    bmi.bmiHeader.biHeight = -size;
    bmi.bmiHeader.biPlanes = 1;
    bmi.bmiHeader.biBitCount = 32;
    bmi.bmiHeader.biCompression = BI_RGB;
    colour.assign(size * size, 0);
    mask.assign(size * size, 0);
    // Both bitmaps use the same 32-bit header, and each read must return all size scan lines.
    // Short-circuiting means the mask is not read once the colour read fails, and an icon with no
    // colour bitmap counts as a failure.
    bool ok = info.hbmColor && GetDIBits(dc, info.hbmColor, 0, size, colour.data(), &bmi, DIB_RGB_COLORS) == size &&
              info.hbmMask && GetDIBits(dc, info.hbmMask, 0, size, mask.data(), &bmi, DIB_RGB_COLORS) == size;
    ReleaseDC(nullptr, dc);
    if (info.hbmColor)
        DeleteObject(info.hbmColor);
    if (info.hbmMask)
        DeleteObject(info.hbmMask);
    return ok;
}

void CompareIcon(HMODULE module, const char *iconFile, int size)
{
    std::string name = "icon " + std::to_string(size);
    // Both icons are requested at exactly size x size pixels, so their pixel arrays line up index
    // for index.
    HICON fromPackage = static_cast<HICON>(LoadImageA(module, MAKEINTRESOURCEA(1), IMAGE_ICON, size, size, 0));
    HICON fromFile = static_cast<HICON>(LoadImageA(nullptr, iconFile, IMAGE_ICON, size, size, LR_LOADFROMFILE));
    std::vector<DWORD> pc, pm, fc, fm;
    if (!fromPackage || !IconPixels(fromPackage, size, pc, pm)) {
        Fail(name + " cannot be loaded from the package");
    } else if (!fromFile || !IconPixels(fromFile, size, fc, fm)) {
        Fail(name + " cannot be loaded from the icon file");
    } else {
        // A pixel counts once, whether its colour, its mask or both differ.
        size_t differ = 0;
        for (size_t i = 0; i < pc.size(); ++i)
            if (pc[i] != fc[i] || pm[i] != fm[i])
                ++differ;
        Line(name + (differ ? " differs in " + std::to_string(differ) + " pixels" : " same"));
        char text[80];
        // The sample sits a quarter of the way in: pixel 4,4 at 16 pixels and 64,64 at 256. The
        // mask keeps the low 24 bits, which hold the colour as 0xRRGGBB.
        int at = size / 4;
        std::snprintf(text, sizeof text, "%s pixel %d,%d=%06lx", name.c_str(), at, at, pc[at * size + at] & 0xFFFFFF);
        Line(text);
    }
    if (fromPackage)
        DestroyIcon(fromPackage);
    if (fromFile)
        DestroyIcon(fromFile);
}

}  // namespace

// Exit status 2 marks wrong usage, apart from 1 for items that could not be read.
int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: tvseresread PACKAGE ICON OUTPUT\n");
        return 2;
    }
    ReadVersion(argv[1]);
    HMODULE module = LoadLibraryExA(argv[1], nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!module) {
        Fail("LoadLibraryExA " + std::to_string(GetLastError()));
    } else {
        ReadManifest(module);
        // Each size is compared on its own, so a failure at one size does not stop the others.
        for (int size : {16, 32, 48, 256})
            CompareIcon(module, argv[2], size);
        FreeLibrary(module);
    }
    // OUTPUT is written even after failures, so the error lines can be read. A failure to write
    // OUTPUT returns 1 with no error line anywhere.
    HANDLE file = CreateFileA(argv[3], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    if (file == INVALID_HANDLE_VALUE || !WriteFile(file, out.data(), static_cast<DWORD>(out.size()), &written, nullptr))
        return 1;
    CloseHandle(file);
    return failed ? 1 : 0;
}
