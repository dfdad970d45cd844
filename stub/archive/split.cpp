/*
 * split.cpp: a package split into volume files beside itself.
 *
 * The package SETUP.EXE holds the stub and its configuration, and no
 * archive, so that it alone can be signed; the archive lies in SETUP.001,
 * SETUP.002, ... in the same folder, each a 24-byte tag and then the
 * archive going on as on the next disk of a spanned set.  The tag carries
 * the volume's number, the count, the package's identity (the header's
 * reserved bytes hold the same count and identity) and the file's whole
 * size.  Start-up opens every volume and checks it before anything is
 * extracted, so that a missing, cut-off or foreign file is named at once
 * rather than halfway through an installation; the walk checks each again
 * as it reaches it.
 */
#include <string.h>

#include "../stub.h"

static const uint8_t TagMagic[8] = {SPLIT_TAG_MAGIC_BYTES};

static uint16_t SplitCount()
{
    return ReadWord(StubHeader.Reserved + (HDR_SPLIT_COUNT - HDR_RESERVED));
}

[[noreturn]] static void RefuseVolume(int entry, const WCHAR *path)
{
    char name[PATH_TEXT_SIZE];
    Utf8FromWide(path, name, PATH_TEXT_SIZE);
    ShowFailure(FormatText(CatalogEntry(entry), name), EXIT_PACKAGE_DAMAGED);
}

static void OpenSplitVolume(uint16_t number)
{
    /* The package's path with its extension replaced by the number in
     * three digits; a name without an extension gets one. */
    WCHAR path[PATH_SIZE];
    size_t stem = (size_t)(ExtensionW(ModulePathW) - ModulePathW);
    if (stem + 4 >= PATH_SIZE)
        ShowHeaderCorrupt();
    memcpy(path, ModulePathW, stem * sizeof(WCHAR));
    path[stem] = L'.';
    path[stem + 4] = 0;
    for (unsigned n = number, k = 3; k != 0; k--, n /= 10)
        path[stem + k] = (WCHAR)(L'0' + n % 10);

    if (!SourceOpen(path)) {
        /* A file that is there but cannot be opened (another program
         * holds it) is a read failure, not a missing volume. */
        DWORD error = GetLastError();
        RefuseVolume(error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? MSG_VOLUME_MISSING
                                                                                     : MSG_READ_ERROR,
                     path);
    }
    /* The tag up to its size field, as this package's volume of that
     * number has it: the magic, the number, then the count and the
     * identity from the header. */
    uint8_t expected[SPLIT_TAG_VOLUME_SIZE];
    memcpy(expected, TagMagic, sizeof TagMagic);
    WriteWord(expected + SPLIT_TAG_NUMBER, number);
    memcpy(expected + SPLIT_TAG_COUNT, StubHeader.Reserved + (HDR_SPLIT_COUNT - HDR_RESERVED), 2);
    memcpy(expected + SPLIT_TAG_ID, StubHeader.Reserved + (HDR_SPLIT_ID - HDR_RESERVED), 4);

    uint8_t tag[SPLIT_TAG_SIZE];
    if (SourceRead(tag, SPLIT_TAG_SIZE) != SPLIT_TAG_SIZE)
        RefuseVolume(MSG_VOLUME_SIZE, path);
    if (memcmp(tag, expected, sizeof expected) != 0)
        RefuseVolume(MSG_VOLUME_FOREIGN, path);
    LARGE_INTEGER size;
    if (!GetFileSizeEx(ArchiveFile, &size) || (uint64_t)size.QuadPart != ReadQword(tag + SPLIT_TAG_VOLUME_SIZE))
        RefuseVolume(MSG_VOLUME_SIZE, path);
}

void CheckSplitVolumes()
{
    /* The split flag comes with the spanned set's and never with
     * executable volumes, and with 1 to SPLIT_MAX_VOLUMES volumes:
     * anything else is a damaged header. */
    uint16_t count = SplitCount();
    if ((StubHeader.SfxFlags & (SFX_SPANNED | SFX_VOLUME_EXE)) != SFX_SPANNED || count == 0 ||
        count > SPLIT_MAX_VOLUMES)
        ShowHeaderCorrupt();
    for (uint16_t number = 1; number <= count; number++)
        OpenSplitVolume(number);
}

void SwitchSplitVolume(uint16_t wanted, int exeNaming)
{
    CurrentDisk = wanted;
    /* Start-up reads the configuration from the package itself. */
    if (exeNaming) {
        OpenOwnFile();
        return;
    }
    /* The archive's data runs on past the last volume: it is damaged. */
    if (wanted > SplitCount())
        ShowReadError();
    OpenSplitVolume(wanted);
}
