/*
 * harness.h: what the decoder tests share with their doubles.
 *
 * The doubles stand in for the parts of the stub that the decoder talks
 * to in file mode: FileStream's Refill serves a member's compressed data
 * from ArchiveData in chunks, as the member's source does, and its Emit
 * collects the output in OutputBuffer and records each full buffer as the
 * member's output side would write it; ShowFatal and ShowHeaderCorrupt
 * unwind.  calloc and free are wrapped at link time so that the tests can
 * count zlib's blocks and make an allocation fail.
 */
#ifndef TVSE_DECODE_HARNESS_H
#define TVSE_DECODE_HARNESS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core.h"

using Bytes = std::vector<uint8_t>;

namespace dtest {

/* The file-mode stream, its owner the test.  StartFileStream sets it up
 * for a member of compressedSize bytes. */
extern DecodeStream FileStream;
void StartFileStream(uint64_t compressedSize);

/* Refill: the member's data starts at ArchiveData[0]; chunks are at most
 * ChunkLimit bytes (2048, as for a file; smaller imitates a volume that
 * ends inside a chunk).  Remaining counts what is not handed out yet; a
 * refill with Remaining at 0 returns 0; too many of those in one run mean
 * the decoder keeps asking after the end, and the double throws instead
 * of letting the test hang. */
extern Bytes ArchiveData;
extern size_t ArchivePos;
extern uint64_t Remaining;
extern uint32_t ChunkLimit;
extern int RefillCalls;
extern int EndRefills;

/* Emit: the output fills OutputBuffer (Pending bytes not yet flushed);
 * each full buffer is flushed: its count recorded in FlushCounts and its
 * bytes in Flushed.  With ThrowOnFlush at n, the n-th flush throws
 * UnwindException{UNWIND_FAILED} after taking its bytes, as a failed write
 * or a confirmed abort does. */
extern uint32_t Pending;
extern std::vector<int32_t> FlushCounts;
extern Bytes Flushed;
extern size_t ThrowOnFlush;

/* ShowFatal / ShowHeaderCorrupt. */
extern std::string FatalText;
extern int FatalCalls;

/* calloc/free while TrackAllocations is set: AllocCalls counts the
 * calloc calls, the call numbered FailAllocAt returns NULL, LiveBlocks
 * counts blocks obtained and not yet freed. */
extern int TrackAllocations;
extern int AllocCalls;
extern int FailAllocAt;
extern int LiveBlocks;

void ResetDoubles();

} // namespace dtest

#endif
