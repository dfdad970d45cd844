// The stub's portable logic: command line, switches, volume labels,
// configuration strings, paths and the CRC-32.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <zlib.h>

#include <string>
#include <vector>

#include "core.h"
#include "../loadedcatalog.h"

namespace {

const auto *const catalogEnvironment = ::testing::AddGlobalTestEnvironment(new LoadedCatalog);

struct TailCase {
    const char *commandLine;
    const char *tail;
};

TEST(CommandTail, CutsTheProgramName)
{
    const TailCase cases[] = {
        {"\"C:\\Program Files\\setup.exe\" /auto", " /auto"},
        {"setup.exe /auto", "/auto"},
        {"setup.exe  two", " two"},
        {"setup.exe", ""},
        {"", ""},
        {"\"C:\\a b\\setup.exe\"", ""},
        {"\"C:\\a b\\setup.exe\"x -info", "x -info"},
        {"\"unterminated quote", ""},
        {"\"\" /wait", " /wait"},
        {" /wait", ""},  // a leading blank is the first character
    };
    for (const auto &c : cases) {
        std::string line = c.commandLine;
        EXPECT_STREQ(CommandTail(line.data()), c.tail) << "command line: " << c.commandLine;
    }
}

// The program and the parameters of a setup command, for a start through
// the shell when the program needs elevation.
TEST(SplitCommandLine, ProgramAndParameters)
{
    const struct {
        const char *line;
        size_t size;
        const char *program;
        const char *parameters;
    } cases[] = {
        {"setup.exe", 65, "setup.exe", ""},
        {"setup.exe /q /norestart", 65, "setup.exe", "/q /norestart"},
        {"  setup.exe \t /q", 65, "setup.exe", "/q"},
        {"\"my setup.exe\" /q", 65, "my setup.exe", "/q"},
        {"\"my setup.exe\"", 65, "my setup.exe", ""},
        {"\"unterminated quote /q", 65, "unterminated quote /q", ""},
        {"\"\" /q", 65, "", "/q"},
        {"", 65, "", ""},
        {"setup.exe\t/q", 65, "setup.exe", "/q"},
        {"verylongprogramname.exe /q", 8, "verylon", "/q"},  // cut to the buffer, NUL included
    };
    for (const auto &c : cases) {
        char program[65];
        memset(program, 'x', sizeof program);
        const char *parameters = SplitCommandLine(c.line, program, c.size);
        EXPECT_STREQ(program, c.program) << c.line;
        EXPECT_STREQ(parameters, c.parameters) << c.line;
    }
}

TEST(InfoSwitch, MatchesExactlyAnywhere)
{
    const struct {
        const char *tail;
        int present;
    } cases[] = {
        {"x-information", 1}, {" -info", 1}, {"-info", 1}, {"a/b-infox", 1}, {"-INFO", 0},
        {"-inf", 0},          {"-Info", 0},  {"", 0},      {"info", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(InfoSwitchPresent(c.tail), c.present) << "tail: " << c.tail;
}

TEST(Switches, FirstSwitchSelectsAMode)
{
    const struct {
        const char *tail;
        int autoBefore;
        int autoAfter;
        int waitAfter;
        int runMode = RUN_ATTENDED;
        const char *arguments = "";  // what the setup command receives
    } cases[] = {
        {" /auto", 0, 1, 0},
        {"/Wait", 0, 0, 1},
        {"/WAIT /NOAUTO", 1, 1, 1, RUN_ATTENDED, "/NOAUTO"},  // only the first switch counts
        {"my-file /AUTO", 0, 0, 0, RUN_ATTENDED, "/AUTO"},    // the hyphen in my-file is the first switch character
        {"-INFO", 1, 1, 0},
        {"/automatic", 0, 1, 0},
        {"/NOAUTOSTART", 1, 0, 0},
        {"-noauto", 1, 0, 0},
        {"/aut", 0, 0, 0},  // shorter than every keyword
        {"/wai", 0, 0, 0},
        {"", 1, 1, 0},
        {"no switch at all", 0, 0, 0},
        {"/autx", 0, 0, 0},
        // The unattended runs start at once and wait for no Done.
        {"/SILENT", 0, 1, 0, RUN_SILENT},
        {" -silent", 0, 1, 0, RUN_SILENT},
        {"/Silently", 0, 1, 0, RUN_SILENT},
        {"/passive", 0, 1, 0, RUN_PASSIVE},
        {"/PASSIVEMODE", 0, 1, 0, RUN_PASSIVE},
        {"/silen", 0, 0, 0},
        {"/SILENT INSTALLDIR=\"C:\\Program Files\\Example\"", 0, 1, 0, RUN_SILENT,
         "INSTALLDIR=\"C:\\Program Files\\Example\""},
        {" /AUTO   /qn  /norestart", 0, 1, 0, RUN_ATTENDED, "/qn  /norestart"},
        {"/passive-x a", 0, 1, 0, RUN_PASSIVE, "a"},
        {"-silent /passive", 0, 1, 0, RUN_SILENT, "/passive"},
    };
    for (const auto &c : cases) {
        std::string tail = c.tail;
        AutoMode = c.autoBefore;
        WaitMode = 0;
        RunMode = RUN_ATTENDED;
        std::string early = c.tail;
        EXPECT_EQ(UnattendedSwitch(early.data()), c.runMode) << "tail: " << c.tail;
        EXPECT_EQ(early, c.tail) << "the early look leaves the tail as it is";
        ParseSwitches(tail.data());
        EXPECT_EQ(AutoMode, c.autoAfter) << "tail: " << c.tail;
        EXPECT_EQ(WaitMode, c.waitAfter) << "tail: " << c.tail;
        EXPECT_EQ(RunMode, c.runMode) << "tail: " << c.tail;
        EXPECT_STREQ(SwitchArguments(tail.data()), c.arguments) << "tail: " << c.tail;
    }
    RunMode = RUN_ATTENDED;
}

TEST(Switches, UnattendedRunsWaitForNoDone)
{
    for (const char *tail : {"/SILENT", "/PASSIVE"}) {
        std::string t = tail;
        WaitMode = 1;  // SFX_WAIT_DEFAULT
        ParseSwitches(t.data());
        EXPECT_EQ(WaitMode, 0) << tail;
    }
    RunMode = RUN_ATTENDED;
}

TEST(Switches, SwitchWordIsCapitalisedInPlaceUpToTheBlank)
{
    std::string tail = " /auto rest";
    ParseSwitches(tail.data());
    EXPECT_EQ(tail, " /AUTO rest");
}

TEST(VolumeLabel, DiskNumber)
{
    const struct {
        const char *label;
        uint16_t disk;
    } cases[] = {
        {"PKBACK# 001", 1},   {"PKBACK# 012", 12},  {"PKBACK#.002", 2},    {"PKBACK# 1 A", 1},
        {"PKBACK# ", 0},      {"PKBACK# A", 0},     {"PKBACK#", 0xFFFF},   {"pkback# 001", 0xFFFF},
        {"", 0xFFFF},         {"DATA 001", 0xFFFF}, {"PKBACK# 65537", 1},  {"PKBACKUP 3", 0xFFFF},
        {"PKBACK#x 7z", 7},   {"PKBACK#002", 0xFFFF},
    };
    for (const auto &c : cases)
        EXPECT_EQ(LabelDiskNumber(c.label), c.disk) << "label: \"" << c.label << "\"";
}

// Runs the string walk of the configuration block over raw bytes.
std::vector<std::string> TakeAll(const std::string &block, const std::vector<size_t> &sizes)
{
    const uint8_t *p = reinterpret_cast<const uint8_t *>(block.data());
    const uint8_t *end = p + block.size();
    std::vector<std::string> out;
    for (size_t size : sizes) {
        std::vector<char> dest(size, 'X');
        TakeConfigString(&p, end, dest.data(), size);
        out.emplace_back(dest.data());
    }
    return out;
}

TEST(ConfigStrings, CutToDestinationAndBoundedByTheBlock)
{
    using V = std::vector<std::string>;
    // Strings that fit, one cut to its destination, a walk past the end.
    EXPECT_EQ(TakeAll(std::string("ab\0cd\0", 6), {8, 8, 8}), (V{"ab", "cd", ""}));
    EXPECT_EQ(TakeAll(std::string("abcdefgh\0z\0", 11), {4, 8}), (V{"abc", "z"}));
    // A last string without its NUL ends at the block's end.
    EXPECT_EQ(TakeAll(std::string("ab\0cde", 6), {8, 8, 8}), (V{"ab", "cde", ""}));
    // Eight empty strings.
    EXPECT_EQ(TakeAll(std::string(8, '\0'), {4, 4, 4, 4, 4, 4, 4, 4}), V(8, ""));
    // A destination of exactly the string's length plus its NUL.
    EXPECT_EQ(TakeAll(std::string("abc\0", 4), {4}), (V{"abc"}));
}

TEST(ConfigStrings, ReadingPastAStringNeedsNoDestination)
{
    std::string block("skip\0keep\0", 10);
    const uint8_t *p = reinterpret_cast<const uint8_t *>(block.data());
    const uint8_t *end = p + block.size();
    TakeConfigString(&p, end, nullptr, 0);
    char dest[8];
    TakeConfigString(&p, end, dest, sizeof dest);
    EXPECT_STREQ(dest, "keep");
    EXPECT_EQ(p, end);
}

TEST(Paths, LastComponent)
{
    const struct {
        const char *path;
        const char *last;
    } cases[] = {
        {"D:\\a\\b.txt", "b.txt"}, {"a/b.txt", "b.txt"}, {"D:\\a\\", ""}, {"b.txt", "b.txt"},
        {"\\b.txt", "\\b.txt"},    {"", ""},             {"a\\b/c", "c"},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(LastComponent(c.path), c.last) << "path: " << c.path;
}

// The path limit counts UTF-16 units, as the platform's calls do, not the
// bytes of the UTF-8 in which the stub keeps names: a name of three-byte
// characters fits up to 259 units, a character beyond the BMP takes two.
TEST(Paths, TargetLimitCountsUtf16Units)
{
    const std::string japanese = "\xe8\xaa\xac";  // one unit, three bytes
    const std::string emoji = "\xf0\x9f\x98\x80";  // two units, four bytes
    std::string japaneseName;
    for (int k = 0; k < 254; k++)
        japaneseName += japanese;
    std::snprintf(ExtractFolder, sizeof ExtractFolder, "C:\\T");  // 4 units, then "\\"
    const struct {
        std::string name;
        bool fits;
    } cases[] = {
        {std::string(254, 'a'), true},  // 4 + 1 + 254 = 259 units
        {std::string(255, 'a'), false},
        {japaneseName, true},  // 762 bytes, 254 units
        {japaneseName + japanese, false},
        {emoji + std::string(252, 'a'), true},   // 254 units
        {emoji + std::string(253, 'a'), false},  // 255 units in 257 bytes
    };
    for (const auto &c : cases) {
        char work[NAME_SIZE];
        EXPECT_EQ(JoinExtractFolder(work, c.name.c_str()) != 0, c.fits) << c.name.size() << " bytes";
        if (c.fits) {
            EXPECT_EQ(std::string(work), "C:\\T\\" + c.name);
        }
    }
    EXPECT_EQ(Utf16Length("caf\xc3\xa9"), 4u);
    EXPECT_TRUE(Utf8Valid(("a" + emoji + japanese).c_str()));
    for (const char *bad : {"\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\x80", "\xe8\xaa"})
        EXPECT_FALSE(Utf8Valid(bad)) << bad;
}

TEST(Crc32, StandardCheckValues)
{
    BuildCrcTable();
    const struct {
        std::string data;
        uint32_t crc;
    } cases[] = {{"", 0}, {"123456789", 0xCBF43926u}, {std::string("\0", 1), 0xD202EF8Du}};
    for (const auto &c : cases)
        EXPECT_EQ(~Crc32Update(0xFFFFFFFFu, reinterpret_cast<const uint8_t *>(c.data.data()), (uint32_t)c.data.size()),
                  c.crc)
            << c.data;
}

// The stored decoder: a stream of chunks as Refill hands them out, and an
// output that is full after a given number of bytes.
struct ChunkedStream {
    DecodeStream stream{};
    std::vector<std::vector<uint8_t>> chunks;
    size_t nextChunk = 0;
    size_t room = 0;
    std::vector<uint8_t> out;

    static uint32_t Refill(DecodeStream *s)
    {
        auto *self = static_cast<ChunkedStream *>(s->owner);
        if (self->nextChunk == self->chunks.size())
            return 0;
        const auto &chunk = self->chunks[self->nextChunk++];
        s->next = chunk.data();
        s->avail = (uint32_t)chunk.size();
        return s->avail;
    }
    static int Emit(DecodeStream *s, const uint8_t *bytes, uint32_t count)
    {
        auto *self = static_cast<ChunkedStream *>(s->owner);
        size_t taken = std::min<size_t>(count, self->room - self->out.size());
        self->out.insert(self->out.end(), bytes, bytes + taken);
        return taken == count;
    }
    ChunkedStream(std::vector<std::vector<uint8_t>> c, size_t r) : chunks(std::move(c)), room(r)
    {
        stream.Refill = Refill;
        stream.Emit = Emit;
        stream.owner = this;
    }
};

TEST(StoredDecoder, CopiesEveryChunkAndStopsWhenTheOutputIsFull)
{
    ChunkedStream all({{1, 2, 3}, {4}, {5, 6}}, 100);
    EXPECT_EQ(DecodeStored(&all.stream), 0);
    EXPECT_EQ(all.out, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(all.nextChunk, 3u);
    ChunkedStream full({{1, 2, 3}, {4}, {5, 6}}, 2);
    EXPECT_EQ(DecodeStored(&full.stream), 0);
    EXPECT_EQ(full.out, (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(full.nextChunk, 1u);  // nothing more is read once the output is full
}

// The table of methods and ciphers that a member's header chooses from.
TEST(MemberPipeline, MethodsAndCiphersComeFromTheHeader)
{
    EXPECT_EQ(FindDecoder(ZIP_METHOD_STORED)->Decode, DecodeStored);
    EXPECT_EQ(FindDecoder(ZIP_METHOD_DEFLATED)->Decode, DecodeDeflate);
    for (uint16_t unknown : {1, 6, 9, 12, 14, 99})
        EXPECT_EQ(FindDecoder(unknown), nullptr) << unknown;
    LocalFileHeader h{};
    EXPECT_EQ(FindCipher(&h), nullptr);
    h.Flags = ZIP_FLAG_ENCRYPTED | ZIP_FLAG_DESCRIPTOR;
    EXPECT_EQ(FindCipher(&h), &TraditionalCipher);
    EXPECT_EQ(TraditionalCipher.headerSize, ZIP_ENCRYPTION_HEADER_SIZE);
    EXPECT_EQ(TraditionalCipher.trailerSize, 0);
}

}  // namespace

namespace {

// The rename list edit on a file's bytes, as the mapped view holds them:
// the file, then room for the entry and a section line, zero-filled.
std::string EditRenameList(const std::string &file, const std::string &entry)
{
    std::string view = file + std::string(entry.size() + 10, '\0');
    uint32_t end = InsertRenameEntry(view.data(), (uint32_t)file.size(), entry.data(), (uint32_t)entry.size());
    return view.substr(0, end);
}

TEST(RenameList, EntryGoesFirstUnderTheSectionLine)
{
    const std::string entry = "NUL=C:\\TEMP\\TVSE1.tmp\\setup.exe\r\n";
    const struct {
        const char *name;
        std::string file;
        std::string after;
    } cases[] = {
        {"missing file", "", "[Rename]\r\n" + entry},
        {"section present", "[boot]\r\nx=1\r\n[Rename]\r\nNUL=C:\\old.txt\r\n[end]\r\n",
         "[boot]\r\nx=1\r\n[Rename]\r\n" + entry + "NUL=C:\\old.txt\r\n[end]\r\n"},
        {"section last, no entries", "[Rename]\r\n", "[Rename]\r\n" + entry},
        {"section absent", "[boot]\r\nx=1\r\n", "[boot]\r\nx=1\r\n[Rename]\r\n" + entry},
        // The search is exact: other letter case, or no CR LF, is no section.
        {"other case", "[rename]\r\n", "[rename]\r\n[Rename]\r\n" + entry},
        {"no cr lf", "[Rename]\n", "[Rename]\n[Rename]\r\n" + entry},
        // The search reads the file as one text: a zero byte ends it.
        {"zero byte before the section", std::string("a\0b\r\n[Rename]\r\n", 15),
         std::string("a\0b\r\n[Rename]\r\n", 15) + "[Rename]\r\n" + entry},
        // Only the first section line counts.
        {"two sections", "[Rename]\r\nA\r\n[Rename]\r\n", "[Rename]\r\n" + entry + "A\r\n[Rename]\r\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(EditRenameList(c.file, entry), c.after) << c.name;
}

}  // namespace

namespace {

// The traditional cipher against archives that Info-ZIP zip and 7-Zip
// encrypted with the password "secret": every member's 12-byte header
// passes the cipher's check (the time's high byte when a data descriptor
// follows, else the CRC's) and a wrong password fails it, and the data
// then decrypts, and inflates, to bytes with the member's CRC.
TEST(Decryption, ArchivesThatRealToolsEncrypted)
{
    BuildCrcTable();
    for (const char *name : {"infozip-password.zip", "7zip-zipcrypto.zip"}) {
        std::FILE *f = std::fopen((std::string(TVSE_FIXTURES "/zip/") + name).c_str(), "rb");
        ASSERT_NE(f, nullptr) << name;
        std::vector<uint8_t> zip;
        for (int c; (c = std::fgetc(f)) != EOF;)
            zip.push_back((uint8_t)c);
        std::fclose(f);
        int encrypted = 0;
        for (size_t at = 0; at + ZIP_LOCAL_SIZE <= zip.size() && ReadDword(&zip[at]) == ZIP_LOCAL_SIG;) {
            MemberContext m{};
            ZipDecodeLocal(&zip[at], &m.header);
            const uint16_t flags = m.header.Flags, method = m.header.Method;
            const uint32_t size = m.header.CompressedSize;
            const size_t data = at + ZipLocalLength(&m.header);
            // Info-ZIP sets the local sizes even with a data descriptor;
            // the CRC is in the descriptor behind the data.
            DataDescriptor descriptor{};
            if (flags & ZIP_FLAG_DESCRIPTOR)
                ZipDecodeDescriptor(&zip[data + size], &descriptor);
            const uint32_t crc = (flags & ZIP_FLAG_DESCRIPTOR) ? descriptor.Crc32 : m.header.Crc32;
            if (FindCipher(&m.header) != nullptr) {
                encrypted++;
                std::vector<uint8_t> bytes(zip.begin() + (long)data, zip.begin() + (long)(data + size));
                std::vector<uint8_t> header(bytes.begin(), bytes.begin() + ZIP_ENCRYPTION_HEADER_SIZE);
                MemberContext wrong = m;
                EXPECT_FALSE(TraditionalCipher.Start(&wrong, "Secret", header.data())) << name << " at " << at;
                header.assign(bytes.begin(), bytes.begin() + ZIP_ENCRYPTION_HEADER_SIZE);
                EXPECT_TRUE(TraditionalCipher.Start(&m, "secret", header.data())) << name << " at " << at;
                std::vector<uint8_t> plain(bytes.begin() + ZIP_ENCRYPTION_HEADER_SIZE, bytes.end());
                TraditionalCipher.Decrypt(&m, plain.data(), (uint32_t)plain.size());
                if (method == 8) {
                    std::vector<uint8_t> out(1 << 20);
                    z_stream z{};
                    inflateInit2(&z, -15);
                    z.next_in = plain.data();
                    z.avail_in = (uInt)plain.size();
                    z.next_out = out.data();
                    z.avail_out = (uInt)out.size();
                    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END) << name << " at " << at;
                    out.resize(z.total_out);
                    inflateEnd(&z);
                    plain = out;
                }
                EXPECT_EQ(~Crc32Update(0xFFFFFFFFu, plain.data(), (uint32_t)plain.size()), crc) << name << " at " << at;
            }
            at = data + size + ((flags & ZIP_FLAG_DESCRIPTOR) ? ZIP_DESCRIPTOR_SIZE : 0);
        }
        EXPECT_GE(encrypted, 6) << name;
    }
}

}  // namespace

namespace {

// The byte-at-a-time definition of the CRC-32 register update.
uint32_t BytewiseCrc(uint32_t r, const uint8_t *p, size_t n)
{
    while (n--)
        r = (r >> 8) ^ CrcTable[(r ^ *p++) & 0xFF];
    return r;
}

// The eight-bytes-a-step update gives the byte-at-a-time values, and
// zlib's, for every length from 0 to 64 at every start alignment, from
// any register value, and across a long buffer fed in odd pieces.
TEST(Crc32, EightBytesAStepEqualsTheDefinition)
{
    BuildCrcTable();
    std::vector<uint8_t> random(4096 + 8);
    uint32_t x = 20261212;
    for (auto &b : random)
        b = (uint8_t)((x = x * 1103515245u + 12345u) >> 24);
    for (size_t align = 0; align < 8; align++) {
        for (size_t length = 0; length <= 64; length++) {
            const uint8_t *p = random.data() + align;
            for (uint32_t start : {0xFFFFFFFFu, 0u, 0x12345678u})
                ASSERT_EQ(Crc32Update(start, p, (uint32_t)length), BytewiseCrc(start, p, length)) << align << " " << length;
            ASSERT_EQ(~Crc32Update(0xFFFFFFFFu, p, (uint32_t)length), crc32(0, p, (uInt)length)) << align << " " << length;
        }
    }
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t at = 0, piece = 1; at < 4096; at += piece, piece = piece * 3 % 97 + 1)
        crc = Crc32Update(crc, random.data() + at, (uint32_t)std::min<size_t>(piece, 4096 - at));
    EXPECT_EQ(~crc, crc32(0, random.data(), 4096));
}

}  // namespace
