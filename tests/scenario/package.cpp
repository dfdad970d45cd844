/*
 * Helpers for the scenario tests: they find the built programs and fixtures, run host shell
 * commands, build packages with tvsfx, make zip archives, read and write files, patch stub header
 * fields and format the message box records that transcripts hold. Every host command goes through
 * Shell, with each word quoted by Sh first. Build, SmallZip and PyZip all work that way. SetField
 * finds the header with HeaderAt, writes the field with PutU32 and then, by default, calls Reseal,
 * which recomputes SelfCrc. Box is OwnedBox with the owner "none".
 */
#include "package.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <sstream>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "bedtext.h"
#include "sfxformat.h"

namespace pkg {

std::string Stub()
{
    return winebed::BuildFile("stub/tvsestub.exe");
}

std::string Driver()
{
    return winebed::BuildFile("tests/driver/tvsedriver.exe");
}

std::string Recorder()
{
    return winebed::BuildFile("tests/wine/tvserecord.exe");
}

// The builder's path comes from the TVSE_TVSFX macro, not from winebed::BuildFile like the other
// programs.
std::string Tvsfx()
{
    return TVSE_TVSFX;
}

std::string Fixture(const std::string &relative)
{
    return std::string(TVSE_FIXTURES) + "/" + relative;
}

// Wraps the word in single quotes and turns each quote inside it into '\'' (close, escaped quote,
// reopen): it's becomes 'it'\''s'. An empty word becomes '' and so still counts as one argument.
std::string Sh(const std::string &word)
{
    std::string out = "'";
    for (char c : word)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

int Shell(const std::string &command, std::string *output)
{
    // Standard error is merged into the pipe, so the output shown on a failure carries the tool's
    // own messages.
    std::string full = command + " 2>&1";
    FILE *pipe = popen(full.c_str(), "r");
    if (pipe == nullptr)
        return -1;
    std::string text;
    std::array<char, 4096> chunk;
    size_t n;
    // The whole output is read before pclose, which waits for the child; a child whose output
    // filled the pipe would otherwise block.
    while ((n = fread(chunk.data(), 1, chunk.size(), pipe)) > 0)
        text.append(chunk.data(), n);
    int status = pclose(pipe);
    if (output != nullptr)
        *output = text;
    // Only a normal exit gives its status; a command killed by a signal returns -1, the same as a
    // failed popen.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Build(const std::string &out, const std::string &archive, const std::vector<std::string> &options)
{
    std::string command = Sh(Tvsfx()) + " build --stub " + Sh(Stub()) + " --archive " + Sh(archive) + " -o " + Sh(out);
    for (const auto &o : options)
        command += " " + Sh(o);
    std::string output;
    // A refusal is recorded as a nonfatal failure with the command and output, then thrown so that
    // the test stops at this point.
    if (Shell(command, &output) != 0) {
        ADD_FAILURE() << "tvsfx refused: " << command << "\n" << output;
        throw std::runtime_error("tvsfx build failed");
    }
    return out;
}

std::string SmallZip(const std::string &folder)
{
    const std::string zip = folder + "/small.zip";
    std::string output;
    // zip runs inside the fixture tree, so the member is stored as plain readme.txt with no folder
    // part; -X leaves out the extra file attributes.
    if (Shell("cd " + Sh(Fixture("tree")) + " && zip -q -X " + Sh(zip) + " readme.txt", &output) != 0)
        throw std::runtime_error("zip failed: " + output);
    return zip;
}

namespace {

/* text for a JSON string: each byte as the character of its value, or,
 * with utf8, the UTF-8 text as its characters. */
std::string Json(const std::string &text, bool utf8)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        if (c < 0x20 || (c >= 0x7F && !utf8)) {
            char u[8];
            std::snprintf(u, sizeof u, "\\u%04x", c);
            out += u;
        } else {
            out += (char)c;
        }
    }
    return out + "\"";
}

}  // namespace

std::string PyZip(const std::string &folder, const std::vector<Member> &members)
{
    std::string spec = "[";
    // spec.size() > 1 means an element already follows the "[", so every member after the first
    // gets a leading comma. A name with encoding "bytes" is written byte by byte, like the text.
    for (const auto &m : members)
        spec += (spec.size() > 1 ? "," : "") + std::string("[") + Json(m.name, m.encoding != "bytes") + "," +
                Json(m.text, false) + "," + std::to_string(m.method) + "," + Json(m.encoding, false) + "]";
    spec += "]";
    const std::string specFile = folder + "/spec.json", zip = folder + "/members.zip";
    Write(specFile, Bytes(spec.begin(), spec.end()));
    std::string output;
    // The script gets the output zip's path first, then the spec file's path.
    if (Shell("python3 " + Sh(TVSE_PYZIP) + " " + Sh(zip) + " " + Sh(specFile), &output) != 0)
        throw std::runtime_error("pyzip.py failed: " + output);
    return zip;
}

Bytes Read(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty result, because the stream yields no characters.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Write(const std::string &path, const Bytes &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), (std::streamsize)bytes.size());
}

// Scans every offset at which a whole HDR_SIZE header still fits and returns the first signature
// match. A signature in the last HDR_SIZE-1 bytes is never found. With no match it throws.
size_t HeaderAt(const Bytes &package)
{
    const uint8_t signature[] = {SFX_SIGNATURE_BYTES};
    for (size_t at = 0; at + HDR_SIZE <= package.size(); at++)
        if (std::equal(signature, signature + SFX_SIGNATURE_SIZE, package.begin() + (long)at))
            return at;
    throw std::runtime_error("no stub header");
}

uint32_t U32(const Bytes &b, size_t at)
{
    // Little-endian: the bytes 01 02 03 04 give 0x04030201. at() throws when the four bytes run
    // past the end.
    return (uint32_t)b.at(at) | (uint32_t)b.at(at + 1) << 8 | (uint32_t)b.at(at + 2) << 16 |
           (uint32_t)b.at(at + 3) << 24;
}

void PutU32(Bytes &b, size_t at, uint32_t value)
{
    // Lowest byte first, matching U32.
    for (int k = 0; k < 4; k++)
        b.at(at + k) = (uint8_t)(value >> (8 * k));
}

void Reseal(Bytes &package)
{
    size_t header = HeaderAt(package);
    // SelfCrc is zeroed first, so the sum is taken with that field at zero wherever it falls in
    // the summed range.
    PutU32(package, header + HDR_SELF_CRC, 0);
    // The sum ends at the archive offset, so it covers the stub and header but not the archive.
    uint32_t length = U32(package, header + HDR_ARCHIVE_OFFSET);
    uint32_t start = 0;
    // With SFX_CHECK_AFTER_HEADERS, the sum starts after the PE headers: the offset stored at
    // PE_POINTER_OFFSET plus PE_HEADERS_SIZE.
    if (U32(package, header + HDR_SFX_FLAGS) & SFX_CHECK_AFTER_HEADERS)
        start = U32(package, PE_POINTER_OFFSET) + PE_HEADERS_SIZE;
    // zlib's CRC-32 started from 0 over the bytes [start, length).
    uLong crc = crc32(0, package.data() + start, length - start);
    PutU32(package, header + HDR_SELF_CRC, (uint32_t)crc);
}

// field is an offset within the header, not within the file. With reseal false the old SelfCrc
// stays, so the package no longer matches its own check.
void SetField(Bytes &package, size_t field, uint32_t value, bool reseal)
{
    PutU32(package, HeaderAt(package) + field, value);
    if (reseal)
        Reseal(package);
}

std::string ReadText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    // rdbuf copies the bytes as they are: no newline conversion, so CRLF stays in the text.
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> List(const std::string &folder)
{
    std::vector<std::string> names;
    // Only the file names and only one level. They are sorted because directory_iterator gives no
    // fixed order.
    if (std::filesystem::is_directory(folder))
        for (const auto &e : std::filesystem::directory_iterator(folder))
            names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

const char *const Caption = "Tarvex Self-Extractor";
const char *const HeaderCorrupt =
    "Tarvex Self-Extractor header corrupt.  Possible cause:  bad disk or file transfer error";
// A button list gives each button as id:"label", in order, with & before the access key as the
// label has it, and then the default button.
const char *const OkOnly = "OK:\"OK\" default=OK";
const char *const YesNo = "Yes:\"&Yes\" No:\"&No\" default=Yes";
const char *const OkCancel = "OK:\"OK\" Cancel:\"Cancel\" default=OK";
const char *const AbortRetryIgnore = "Abort:\"&Abort\" Retry:\"&Retry\" Ignore:\"&Ignore\" default=Abort";
const char *const YesNoCancel = "Yes:\"&Yes\" No:\"&No\" Cancel:\"Cancel\" default=Yes";

std::string Box(int number, const std::string &icon, const std::string &text, const std::string &buttons,
                const std::string &press, const std::string &caption, bool sync)
{
    return OwnedBox("none", number, icon, text, buttons, press, caption, sync);
}

std::string OwnedBox(const std::string &owner, int number, const std::string &icon, const std::string &text,
                     const std::string &buttons, const std::string &press, const std::string &caption, bool sync)
{
    // Layout: a first line with number, quoted caption, icon and owner ("none" bare, any other
    // title quoted); then indented text and buttons lines; a "sync" line only when sync is set;
    // and the press line last.
    return "box " + std::to_string(number) + " caption=" + bedtext::Quote(caption) + " icon=" + icon +
           " owner=" + (owner == "none" ? owner : bedtext::Quote(owner)) + "\n  text=" + bedtext::Quote(text) + "\n  buttons=" + buttons + "\n" + (sync ? "  sync\n" : "") +
           "  press=" + press + "\n";
}

winebed::RunResult Run(const std::string &program, const std::string &tail,
                       const std::vector<winebed::Answer> &answers,
                       const std::vector<std::pair<std::string, std::optional<std::string>>> &env)
{
    // Each env pair with no value stands for a variable to unset, as Place::Env does with TEMP.
    winebed::RunSpec spec;
    spec.program = program;
    spec.tail = tail;
    spec.answers = answers;
    spec.env = env;
    return winebed::RunUnderWine(spec);
}

}  // namespace pkg
