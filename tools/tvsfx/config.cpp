/*
 * Builds and reads back the configuration block: the texts indexed by the CFG_ constants are each
 * ended with a NUL, joined, and compressed as raw deflate with zlib. MakeConfigBlock checks every
 * text against its kConfigStrings entry, joins the texts with JoinConfigStrings and compresses
 * them with DeflateRaw, throwing Error at the first limit broken. ReadConfigBlock goes the other
 * way through InflateRaw and splits on NULs, collecting every problem as text instead of throwing,
 * so a damaged block can still be reported. kConfigStrings and the texts share the index i, so
 * both must stay in the same order.
 */
#include "config.h"

#include "sfxformat.h"

#include <zlib.h>

#include <cstring>

namespace tvsfx {

// Each entry holds the option name, the wording for messages and a limit that counts the
// terminating NUL, 0 meaning no limit of its own; a limit of 80 allows 79 characters.
const std::array<ConfigStringInfo, CFG_COUNT> kConfigStrings = {{
    {"info", "information text", INFO_TEXT_SIZE},
    {"command", "setup command", COMMAND_TEXT_SIZE},
    {"silent-command", "silent command", SILENT_COMMAND_TEXT_SIZE},
    {"string4", "string 4", 0},
    {"description", "description", DESCRIPTION_TEXT_SIZE},
    {"caption", "caption", CUSTOM_CAPTION_SIZE},
    {"startup", "start-up message", STARTUP_TEXT_SIZE},
    {"info-switch", "-info text", INFO_SWITCH_TEXT_SIZE},
}};

Bytes JoinConfigStrings(const ConfigTexts& texts) {
    Bytes out;
    // Every string, the last included, gets its NUL, so an empty text still takes one byte.
    for (const std::string& s : texts) {
        out.insert(out.end(), s.begin(), s.end());
        out.push_back(0);
    }
    return out;
}

Bytes DeflateRaw(const Bytes& data) {
    z_stream zs;
    std::memset(&zs, 0, sizeof zs);
    // Window bits of -15 select raw deflate with no zlib header or checksum; the memset leaves the
    // allocator fields null so zlib uses its own.
    if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw Error("zlib: deflateInit2 failed");
    // deflateBound plus slack lets one Z_FINISH call take all the input; anything short of
    // Z_STREAM_END counts as failure, thrown only after deflateEnd has freed the stream.
    Bytes out(deflateBound(&zs, static_cast<uLong>(data.size())) + 16);
    zs.next_in = const_cast<Bytef*>(data.data());
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&zs, Z_FINISH);
    std::size_t produced = zs.total_out;
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) throw Error("zlib: deflate did not finish");
    out.resize(produced);
    return out;
}

InflateResult InflateRaw(const std::uint8_t* data, std::size_t size, std::size_t limit) {
    InflateResult r;
    z_stream zs;
    std::memset(&zs, 0, sizeof zs);
    if (inflateInit2(&zs, -15) != Z_OK) {
        r.error = "inflateInit2 failed";
        return r;
    }
    zs.next_in = const_cast<Bytef*>(data);
    zs.avail_in = static_cast<uInt>(size);
    std::uint8_t buf[4096];
    int rc = Z_OK;
    while (true) {
        zs.next_out = buf;
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        std::size_t got = sizeof buf - zs.avail_out;
        // Output is appended before rc is looked at, so bytes produced before an error stay in
        // r.data.
        r.data.insert(r.data.end(), buf, buf + got);
        // Keeps the first limit bytes and stops, so a stream that inflates without end holds at
        // most limit plus one buffer in memory.
        if (r.data.size() > limit) {
            r.data.resize(limit);
            r.error = "inflates to more than " + std::to_string(limit) + " bytes";
            break;
        }
        if (rc == Z_STREAM_END) {
            r.complete = true;
            // unusedInput counts the input bytes left after the end of the deflate stream.
            r.unusedInput = zs.avail_in;
            break;
        }
        // Z_BUF_ERROR, or no output once all input is used, means the input ran out before the end
        // marker.
        if (rc == Z_BUF_ERROR || (rc == Z_OK && zs.avail_in == 0 && got == 0)) {
            r.error = "the deflate stream ends early";
            break;
        }
        if (rc != Z_OK) {
            r.error = zs.msg ? zs.msg : "damaged deflate stream";
            break;
        }
    }
    inflateEnd(&zs);
    return r;
}

Bytes MakeConfigBlock(const ConfigTexts& texts, bool hasCaption) {
    for (std::size_t i = 0; i < CFG_COUNT; ++i) {
        const ConfigStringInfo& info = kConfigStrings[i];
        // NUL separates the strings, so one inside a text would split it in two when read back.
        if (texts[i].find('\0') != std::string::npos)
            throw Error("the " + std::string(info.what) + " contains a NUL byte");
        if (info.limit != 0 && texts[i].size() + 1 > info.limit)
            throw Error("the " + std::string(info.what) + " (--" + info.option + ") has " +
                        std::to_string(texts[i].size()) + " characters; at most " +
                        std::to_string(info.limit - 1) + " fit");
    }
    if (!hasCaption && !texts[CFG_CAPTION].empty())
        throw Error("a caption needs SFX_HAS_CAPTION (--has-caption)");
    Bytes plain = JoinConfigStrings(texts);
    // Both bounds apply: the joined size with NULs before compressing, then the compressed size.
    if (plain.size() > CONFIG_MAX_INFLATED)
        throw Error("the configuration strings take " + std::to_string(plain.size()) +
                    " bytes with their NULs; at most " + std::to_string(CONFIG_MAX_INFLATED) +
                    " fit");
    Bytes packed = DeflateRaw(plain);
    if (packed.size() > CONFIG_MAX_PACKED)
        throw Error("the configuration block compresses to " + std::to_string(packed.size()) +
                    " bytes; at most " + std::to_string(CONFIG_MAX_PACKED) + " fit");
    return packed;
}

ConfigReadBack ReadConfigBlock(const std::uint8_t* data, std::size_t size, bool hasCaption) {
    ConfigReadBack r;
    if (size > CONFIG_MAX_PACKED)
        r.problems.push_back("the block has " + std::to_string(size) + " bytes; at most " +
                             std::to_string(CONFIG_MAX_PACKED) + " are read");
    // Inflated even when oversized, with its own 1 MiB cap, so the problems report the real
    // inflated size up to that cap.
    InflateResult inf = InflateRaw(data, size, 1 << 20);
    r.inflated = inf.data;
    if (!inf.error.empty()) r.problems.push_back("the block does not inflate: " + inf.error);
    if (r.inflated.size() > CONFIG_MAX_INFLATED)
        r.problems.push_back("the block inflates to " + std::to_string(r.inflated.size()) +
                             " bytes; at most " + std::to_string(CONFIG_MAX_INFLATED) + " fit");
    std::size_t pos = 0;
    // Stops after CFG_COUNT strings or when no NUL remains; an unterminated tail is not counted,
    // so "a\0b" gives stringCount 1.
    while (r.stringCount < CFG_COUNT && pos < r.inflated.size()) {
        const std::uint8_t* start = r.inflated.data() + pos;
        const void* nul = std::memchr(start, 0, r.inflated.size() - pos);
        if (!nul) break;
        std::size_t len = static_cast<const std::uint8_t*>(nul) - start;
        r.texts[r.stringCount].assign(reinterpret_cast<const char*>(start), len);
        pos += len + 1;
        ++r.stringCount;
    }
    if (r.stringCount < CFG_COUNT)
        r.problems.push_back("the block holds " + std::to_string(r.stringCount) +
                             " complete strings instead of " + std::to_string(CFG_COUNT));
    else
        r.trailingBytes = r.inflated.size() - pos;
    for (std::size_t i = 0; i < r.stringCount; ++i) {
        const ConfigStringInfo& info = kConfigStrings[i];
        if (info.limit != 0 && r.texts[i].size() + 1 > info.limit)
            r.problems.push_back("the " + std::string(info.what) + " has " +
                                 std::to_string(r.texts[i].size()) + " characters; at most " +
                                 std::to_string(info.limit - 1) + " fit");
    }
    // stringCount > CFG_CAPTION keeps a caption that was never read from being tested.
    if (!hasCaption && r.stringCount > CFG_CAPTION && !r.texts[CFG_CAPTION].empty())
        r.problems.push_back("the caption is not empty but SFX_HAS_CAPTION is clear");
    return r;
}

}  // namespace tvsfx
