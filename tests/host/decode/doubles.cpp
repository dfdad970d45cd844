/*
 * doubles.cpp: stand-ins for a member's source and output side and for
 * the failure reporting, for the decoder tests.
 */
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "harness.h"

namespace dtest {

DecodeStream FileStream;
Bytes ArchiveData;
size_t ArchivePos;
uint64_t Remaining;
uint32_t ChunkLimit = CHUNK_SIZE;
int RefillCalls;
int EndRefills;

uint32_t Pending;
std::vector<int32_t> FlushCounts;
Bytes Flushed;
size_t ThrowOnFlush;

std::string FatalText;
int FatalCalls;

int TrackAllocations;
int AllocCalls;
int FailAllocAt;
int LiveBlocks;

enum { MAX_TRACKED = 64 };
// At most 64 live blocks are remembered; a block allocated while every slot is taken is not
// counted in LiveBlocks.
static void *Tracked[MAX_TRACKED];

// Restores every double to its starting state; it leaves FileStream alone, which StartFileStream
// resets.
void ResetDoubles()
{
    ArchiveData.clear();
    ArchivePos = 0;
    Remaining = 0;
    Pending = 0;
    ChunkLimit = CHUNK_SIZE;
    RefillCalls = 0;
    EndRefills = 0;
    FlushCounts.clear();
    Flushed.clear();
    ThrowOnFlush = 0;
    FatalText.clear();
    FatalCalls = 0;
    TrackAllocations = 0;
    AllocCalls = 0;
    FailAllocAt = 0;
    LiveBlocks = 0;
    memset(Tracked, 0, sizeof Tracked);
}


/* As the member's source for a member of a single-file archive. */
static uint32_t RefillFromArchive(DecodeStream *s)
{
    ++RefillCalls;
    s->avail = 0;
    // At the end of the member, avail stays 0 and 0 is returned. After 1000 such calls it throws
    // instead, so a decoder that keeps asking fails rather than hangs.
    if (Remaining == 0) {
        if (++EndRefills > 1000)
            throw std::runtime_error("the decoder keeps asking for input after its end");
        return 0;
    }
    // The chunk is min(Remaining, ChunkLimit). Example: 5000 bytes with a 2048 limit are handed
    // out as 2048, 2048 and 904.
    uint32_t wanted = Remaining < ChunkLimit ? (uint32_t)Remaining : ChunkLimit;
    if (ArchivePos + wanted > ArchiveData.size())
        throw std::logic_error("test archive is shorter than its compressed size");
    memcpy(InputBuffer, ArchiveData.data() + ArchivePos, wanted);
    ArchivePos += wanted;
    Remaining -= wanted;
    s->next = InputBuffer;
    s->avail = wanted;
    return wanted;
}

// Takes the Pending bytes and empties the buffer before any throw, so a failing flush still counts
// as delivered output.
static void Flush()
{
    FlushCounts.push_back((int32_t)Pending);
    if (FlushCounts.size() > 100000)
        throw std::runtime_error("output flushed without end");
    Flushed.insert(Flushed.end(), OutputBuffer, OutputBuffer + Pending);
    Pending = 0;
    if (ThrowOnFlush && FlushCounts.size() == ThrowOnFlush)
        throw UnwindException{UNWIND_FAILED};
}

/* As a member's output side, with room for any size. */
static int EmitToBuffer(DecodeStream *, const uint8_t *bytes, uint32_t count)
{
    while (count > 0) {
        // Fills OutputBuffer up to CHUNK_SIZE and flushes it once full, so Pending stays below
        // CHUNK_SIZE between calls. Example: with Pending at 2000, 100 bytes give a piece of 48, a
        // flush, and then 52 pending.
        uint32_t piece = CHUNK_SIZE - Pending;
        if (piece > count)
            piece = count;
        memcpy(OutputBuffer + Pending, bytes, piece);
        Pending += piece;
        if (Pending == CHUNK_SIZE)
            Flush();
        bytes += piece;
        count -= piece;
    }
    return 1;
}

// Does not reset ArchivePos or ArchiveData; the caller sets them before starting.
void StartFileStream(uint64_t compressedSize)
{
    Remaining = compressedSize;
    Pending = 0;
    FileStream = DecodeStream{};
    FileStream.next = InputBuffer;
    FileStream.Refill = RefillFromArchive;
    FileStream.Emit = EmitToBuffer;
    FileStream.window = InflateWindow;
}

} // namespace dtest

using namespace dtest;

// Records the text and unwinds; it never returns to the decoder.
void ShowFatal(const char *text)
{
    FatalText = text;
    ++FatalCalls;
    throw UnwindException{UNWIND_FAILED};
}

void ShowHeaderCorrupt()
{
    FatalText = "header corrupt";
    ++FatalCalls;
    throw UnwindException{UNWIND_FAILED};
}

/* Linked with --wrap=calloc --wrap=free: every calloc and free of the
 * statically linked code (the decoder's zlib allocators among them) comes
 * here. */
extern "C" void *__real_calloc(size_t count, size_t size);
extern "C" void __real_free(void *block);

extern "C" void *__wrap_calloc(size_t count, size_t size)
{
    // When tracking is off, calls go straight through and are not counted. AllocCalls is
    // incremented before the compare and so starts at 1, which means FailAllocAt 0 never fails a
    // call.
    if (!TrackAllocations)
        return __real_calloc(count, size);
    if (++AllocCalls == FailAllocAt)
        return nullptr;
    void *block = __real_calloc(count, size);
    if (block) {
        for (int i = 0; i < MAX_TRACKED; i++) {
            if (!Tracked[i]) {
                Tracked[i] = block;
                ++LiveBlocks;
                break;
            }
        }
    }
    return block;
}

extern "C" void __wrap_free(void *block)
{
    // Only blocks recorded in Tracked lower LiveBlocks; every block, recorded or not, is still
    // freed.
    if (block) {
        for (int i = 0; i < MAX_TRACKED; i++) {
            if (Tracked[i] == block) {
                Tracked[i] = nullptr;
                --LiveBlocks;
                break;
            }
        }
    }
    __real_free(block);
}
