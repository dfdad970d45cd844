/*
 * core.h: the stub's process-wide state and operations that need no
 * platform types.  Everything declared here can be compiled for the host
 * as well, which is how the portable logic (command line, CRC-32, the
 * deflate decoder, volume labels, target paths, configuration strings) is
 * tested outside Windows.  stub.h adds the Win32 side.
 *
 * The program runs on one thread; all state is plain process-wide data.
 */
#ifndef TVSE_CORE_H
#define TVSE_CORE_H

#include <stddef.h>
#include <stdint.h>

#include "../common/sfxformat.h"
#include "../common/zipcrypto.h"
#include "../common/zipformat.h"

/* ---- Fixed buffer sizes (each counts the terminating NUL) ---- */
enum {
    PATH_SIZE = 261,          /* a path in UTF-16 units (MAX_PATH and one) */
    /* Names and paths are kept in UTF-8, where a UTF-16 unit takes up to
     * three bytes. */
    PATH_TEXT_SIZE = 3 * PATH_SIZE, /* ModulePath, ExtractFolder */
    NAME_SIZE = 3 * 264,      /* MemberName, OutputName and path work texts */
    TARGET_PATH_LIMIT = 259,  /* longest path the file calls take, in UTF-16 units (MAX_PATH counts the NUL) */
    MESSAGE_BUFFER_SIZE = 1025, /* what the platform formatter writes at most */
    WINDOW_SIZE = 32768,      /* the part of InflateWindow that is used */
    INFLATE_WINDOW_ALLOC = 32776,
    IO_BUFFER_ALLOC = 2068,   /* InputBuffer and OutputBuffer */
    CHUNK_SIZE = 2048,        /* largest input chunk and output write */
    CATALOG_BUFFER_SIZE = 5313,
    CATALOG_ENTRIES = 61,
    CATALOG_TEMPLATE_ENTRY = 60,
    TEMPLATE_COPY_SIZE = 1024,
    PASSWORD_TEMPLATE_BUFFER = 600
};

/* ---- Stub header (56 bytes in the initialised data) ---- */
#pragma pack(push, 1)
struct StubHeaderBlock {
    uint8_t Signature[8];
    uint32_t SelfCrc;
    uint32_t ArchiveOffset;
    uint32_t ConfigOffset;
    uint32_t EndRecordOffset;
    uint32_t TotalUnpacked;
    uint32_t SfxFlags;
    char WaitProgram[WAIT_PROGRAM_SIZE];
    uint16_t CompleteMark;
    uint32_t TotalUnpackedHigh; /* the total's high 32 bits: 0 below 4 GiB */
    uint8_t Reserved[8];
};
#pragma pack(pop)
static_assert(sizeof(StubHeaderBlock) == HDR_SIZE, "stub header is 56 bytes");

/* The builder fills this block in the file after compilation, so the code
 * reads it at run time and never treats a field as a known constant. */
extern StubHeaderBlock StubHeader;

/* What the members unpack to: TotalUnpacked, with its high 32 bits in the
 * field after CompleteMark, which packages below 4 GiB leave 0. */
inline uint64_t UnpackedTotal()
{
    return (uint64_t)StubHeader.TotalUnpackedHigh << 32 | StubHeader.TotalUnpacked;
}

/* ---- Failures and unwinding ---- */
enum { UNWIND_CANCELLED = 1, UNWIND_FAILED = 2 };

/* Carries the unwind code to the innermost recovery point; any message has
 * been shown before it is raised. */
struct UnwindException {
    int code;
};

[[noreturn]] void Unwind(int code);
[[noreturn]] void ShowFailure(const char *text, int exitCode);
[[noreturn]] void ShowFatal(const char *text);
[[noreturn]] void ShowHeaderCorrupt();

extern const char ProductCaption[24];
extern const char HeaderCorruptText[];

/* ---- CRC-32 ---- */
extern uint32_t CrcTable[256];
void BuildCrcTable();
/* The register after count more bytes; a check starts it at all ones and
 * complements the result. */
uint32_t Crc32Update(uint32_t crc, const uint8_t *buffer, uint32_t count);

/* ---- Process-wide texts (obtained zero-filled at start-up) ---- */
extern char *DescriptionText;  /* DESCRIPTION_TEXT_SIZE */
extern char *CustomCaption;    /* CUSTOM_CAPTION_SIZE */
extern char *CommandText;      /* COMMAND_TEXT_SIZE */
extern char *InfoSwitchText;   /* INFO_SWITCH_TEXT_SIZE */
extern char *InfoText;         /* INFO_TEXT_SIZE */
extern char *MessageBuffer;    /* MESSAGE_BUFFER_SIZE */
extern char *StartupText;      /* STARTUP_TEXT_SIZE, or none */
extern char ModulePath[PATH_TEXT_SIZE]; /* UTF-8 */

/* ---- Modes ---- */
extern char *SilentCommandText; /* SILENT_COMMAND_TEXT_SIZE */
extern const char *CommandArguments; /* what the tail holds behind its switch */

extern int AutoMode;
extern int WaitMode;

/* Who answers the stub's questions: a person at its windows, or policy,
 * with the dialog shown (PASSIVE) or no window at all (SILENT). */
enum { RUN_ATTENDED, RUN_PASSIVE, RUN_SILENT };
extern int RunMode;

/* The process's exit code, as deployment tools read it. */
enum {
    EXIT_INSTALLED = 0,
    EXIT_USER_CANCELLED = 1602,
    EXIT_INSTALL_FAILURE = 1603,
    EXIT_PACKAGE_DAMAGED = 1620,
    EXIT_PLATFORM_UNSUPPORTED = 1633
};
extern int ExitCode;

/* ---- Command line ---- */
char *CommandTail(char *commandLine);
const char *SplitCommandLine(const char *line, char *program, size_t size);
int InfoSwitchPresent(const char *tail);
void ParseSwitches(char *tail);
int UnattendedSwitch(char *tail);
const char *SwitchArguments(const char *tail);

/* ---- Message catalog ---- */
extern uint8_t *CatalogBuffer;
extern const uint8_t MessageCatalog[];
extern const uint32_t MessageCatalogSize;
extern const uint32_t OffsetTable[CATALOG_ENTRIES];
extern const uint8_t PasswordTemplate[];
extern const uint32_t PasswordTemplateSize;
/* Entry n of the loaded catalog; callers name it, CatalogEntry(MSG_NAME),
 * with the names that the catalog compiler writes into catalog_ids.h. */
inline const char *CatalogEntry(int n)
{
    return (const char *)CatalogBuffer + OffsetTable[n];
}

/* ---- Archive input ---- */
extern uint8_t *InputBuffer; /* one chunk of member data (CHUNK_SIZE) */
extern int Spanned;
extern int VolumeExe;
/* The volumes are files beside the package (SETUP.001, ...), each behind
 * a tag that names the package, rather than files on labelled disks. */
extern int Split;
extern uint16_t CurrentDisk;
uint16_t LabelDiskNumber(const char *label);

/* ---- The current member ---- */
/* In UTF-8, whatever the name was stored as. */
extern char MemberName[NAME_SIZE];
extern char OutputName[NAME_SIZE];
extern uint32_t LocalHeadersSeen; /* local headers met by this run's walk */

/* ZIP record signatures, assembled at start-up so that the image holds
 * none of them whole. */
extern uint8_t LocalSignature[4];
extern uint8_t DescriptorSignature[4]; /* also the spanning signature */
extern uint8_t CentralSignature[4];
extern uint8_t EndSignature[4];
extern uint8_t MarkerSignature[4];
extern uint8_t Zip64EndSignature[4];
extern uint8_t Zip64LocatorSignature[4];
void AssembleSignatures();

/* ---- Progress of the run ---- */
extern uint8_t *OutputBuffer; /* a member's output on its way to the file */
extern uint64_t BytesWritten;
extern uint64_t LastMeterMark;
extern int MeterShown;
extern int Extracting;
uint32_t MeterPercent(uint64_t done, uint64_t total);

/* ---- The installation's front end ---- */
/* What a front end (the main dialog, the SILENT run) shows of the
 * installation: the progress of the extraction, called at every 64 KiB
 * written and before a question about a member, the member whose data
 * begins (OutputName names its file), and the steps' status texts.
 * StopRequested, asked at every write, tells whether to stop the
 * extraction. */
struct InstallFrontEnd {
    void (*BeginProgress)();
    void (*Progress)();
    int (*StopRequested)();
    void (*EndProgress)();
    void (*Status)(const char *text);
    void (*MemberStarted)();
};
/* The front end of this run: NoFrontEnd, until a front end takes over. */
extern const InstallFrontEnd *FrontEnd;
/* Shows nothing and never stops the extraction; its steps serve any
 * front end that has nothing to show at a step. */
extern const InstallFrontEnd NoFrontEnd;
void ShowNothing();
void ShowNoText(const char *text);

/*
 * ---- A member's way from the package to its file ----
 *
 * source (the package and its volumes) -> cipher filter -> decoder ->
 * output with its verifier.  The cipher and the decoder are chosen once
 * for each member from its local header, from small tables; all the
 * member's state lives in the MemberContext that the walk owns.
 *
 * A decoder sees its input as a span that Refill renews and hands its
 * output to Emit; the same decoder serves a member (the span comes from
 * the package through the cipher, the output goes to the member's file)
 * and a block in memory (the catalog, the configuration, a template).
 */
struct DecodeStream {
    const uint8_t *next; /* input not yet taken */
    uint32_t avail;
    /* Renews the span when it is used up; 0 when the data has ended. */
    uint32_t (*Refill)(DecodeStream *stream);
    /* Takes count bytes of output; 0 when the destination is full, which
     * stops the decoder (what did not fit is dropped). */
    int (*Emit)(DecodeStream *stream, const uint8_t *bytes, uint32_t count);
    void *owner;     /* the member or the memory destination */
    uint8_t *window; /* the decoder's output area, WINDOW_SIZE bytes */
};

/* Runs the whole stream: 0 when it ended as its format says, 1 when it
 * failed (damaged, cut off, or the output was full). */
typedef int (*DecodeFunction)(DecodeStream *stream);
struct DecoderKind {
    uint16_t method; /* the ZIP compression method */
    DecodeFunction Decode;
};
/* The decoder of a method, or none. */
const DecoderKind *FindDecoder(uint16_t method);
int DecodeStored(DecodeStream *stream);
int DecodeDeflate(DecodeStream *stream);

struct MemberContext;
struct CipherKind {
    uint16_t headerSize;  /* bytes in front of the data */
    uint16_t trailerSize; /* bytes behind the data (an authentication code) */
    /* Takes the header (read whole into header) with the password: 0 when
     * the password is wrong. */
    int (*Start)(MemberContext *member, const char *password, uint8_t *header);
    /* Decrypts count bytes in place, in file order. */
    void (*Decrypt)(MemberContext *member, uint8_t *bytes, uint32_t count);
};
/* The cipher that a member's general purpose flags name; none for plain
 * members. */
const CipherKind *FindCipher(const LocalFileHeader *header);
extern const CipherKind TraditionalCipher;

struct MemberContext {
    LocalFileHeader header;   /* sizes and CRC as its local header gives them */
    uint64_t packedSize;      /* the sizes: the header's, or its ZIP64 field's */
    uint64_t unpackedSize;
    uint64_t packedLeft;      /* member data still to be read from the source */
    const CipherKind *cipher; /* none for plain members */
    const DecoderKind *decoder;
    union {
        ZipCryptoKeys traditional;
    } keys;
    DecodeStream stream;
    /* The output side: OutputBuffer holds count bytes not yet written;
     * written counts the member's bytes so far, which never pass its size:
     * full is set when more would come. */
    uint32_t count;
    uint64_t written;
    int full;
    int verifyCrc; /* the CRC-32 is the member's check (a cipher with its own may clear it) */
    uint32_t crc;  /* the running register */
};

/* ---- Deflate decoder, memory mode ---- */
extern uint8_t *InflateWindow;
/* A block in memory as a stream: its input is the span [input, input +
 * length), its output goes to destination and never at or past limit
 * (output that would is cut there and stops the decoder). */
struct MemoryStream {
    DecodeStream stream;
    uint8_t *cursor; /* where the next byte of output goes */
    uint8_t *limit;
};
void StartMemoryStream(MemoryStream *m, const uint8_t *input, uint32_t length, uint8_t *destination, uint8_t *limit);
/* The span inflated into destination; returns where the output ended. */
uint8_t *InflateBlob(const uint8_t *input, uint32_t length, uint8_t *destination, uint8_t *limit);

/* ---- Configuration block ---- */
/* Copy the string at *cursor (ending at its NUL or at end) into dest, cut
 * to size bytes with the NUL, and move *cursor past it; dest may be none
 * to read past a string. */
void TakeConfigString(const uint8_t **cursor, const uint8_t *end, char *dest, size_t size);

/* ---- Target paths ---- */
extern char ExtractFolder[PATH_TEXT_SIZE]; /* UTF-8 */
const char *LastComponent(const char *path);
int IsSeparator(char c);
int ForbiddenNameChar(char c);
int MemberNameUnsafe(const char *name);
/* Whether text is valid UTF-8 (no overlong form, surrogate or value beyond
 * U+10FFFF), and the UTF-16 units that valid text takes. */
int Utf8Valid(const char *text);
size_t Utf16Length(const char *text);
int JoinExtractFolder(char *work, const char *name);
int BuildTargetPath();

/* ---- Rename list file ---- */
uint32_t InsertRenameEntry(char *view, uint32_t size, const char *entry, uint32_t length);

#endif
