/*
 * inflate.cpp: the deflate decoder (raw deflate: no zlib or gzip wrapper,
 * no check value) on top of zlib's inflate, and memory mode for the
 * blocks that start-up and the dialogs inflate.
 *
 * zlib does all the bit-level work and keeps its own 32K history; this
 * file only connects it to a DecodeStream, whose state (and zlib's, which
 * lives on the stack of DecodeDeflate) belongs to the caller.
 *
 * Input.  zlib is handed the stream's span and after every call the span
 * is set back from next_in and avail_in, so the owner always knows exactly
 * how much was used.  Only when the span is empty and zlib wants more is
 * Refill called; when it has nothing more before the final block, the
 * stream has failed; there is no waiting.  zlib never reads past
 * avail_in, and on Z_STREAM_END it leaves next_in just behind the last
 * byte holding bits of the stream, so whatever follows the stream stays
 * in the span for the owner to see.
 *
 * Output.  The stream's window (WINDOW_SIZE bytes) is zlib's output area.
 * Each time zlib has filled it, the whole window goes to Emit and zlib
 * goes on at its start; after the final block the part filled so far goes
 * to Emit.  On bad data the stream stops at once and the window filled
 * since the last full one is dropped.  (A window that zlib completed in
 * the same call that ran into the bad data is still handed on: those bytes
 * came before the fault.)  When Emit says the destination is full, the
 * stream stops and fails.
 *
 * Memory.  zlib's state and history come from calloc, are taken when a
 * stream starts and given back on every way out, also when Emit or
 * ShowFatal unwinds through here.  zlib running out of memory is fatal
 * ("not enough memory").
 */
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include "../core.h"

static voidpf InflateAlloc(voidpf, uInt items, uInt size)
{
    return calloc(items, size);
}

static void InflateFree(voidpf, voidpf address)
{
    free(address);
}

/* Runs zlib over the input until the final block is done (0) or the
 * stream has failed (1). */
static int InflateBlocks(DecodeStream *s, z_stream *z)
{
    int wantInput = 1; /* zlib stopped for input, not for output room */

    for (;;) {
        if (wantInput && s->avail == 0 && s->Refill(s) == 0)
            return 1; /* input ended before the final block */

        z->next_in = const_cast<Bytef *>(s->next);
        z->avail_in = (uInt)s->avail;
        int rc = inflate(z, Z_NO_FLUSH);
        s->next = z->next_in;
        s->avail = (uint32_t)z->avail_in;

        if (rc == Z_MEM_ERROR)
            ShowFatal("not enough memory");

        /* With room left in the window zlib has used up its input. */
        wantInput = z->avail_out != 0;
        if (!wantInput) {
            if (!s->Emit(s, s->window, WINDOW_SIZE))
                return 1;
            z->next_out = s->window;
            z->avail_out = WINDOW_SIZE;
        }

        if (rc == Z_STREAM_END)
            return !s->Emit(s, s->window, WINDOW_SIZE - z->avail_out);
        if (rc != Z_OK && rc != Z_BUF_ERROR)
            return 1; /* Z_DATA_ERROR and the like: drop the window */
    }
}

int DecodeDeflate(DecodeStream *s)
{
    z_stream z;
    memset(&z, 0, sizeof z);
    z.zalloc = InflateAlloc;
    z.zfree = InflateFree;
    if (inflateInit2(&z, -15) != Z_OK) /* raw, 32K history */
        ShowFatal("not enough memory");

    z.next_out = s->window;
    z.avail_out = WINDOW_SIZE;

    int result;
    try {
        result = InflateBlocks(s, &z);
    } catch (...) {
        inflateEnd(&z);
        throw;
    }
    inflateEnd(&z);
    return result;
}

/* ---- Memory mode ---- */

static uint32_t NoMoreInput(DecodeStream *)
{
    return 0;
}

/* Output that would go past the limit is cut there and stops the stream;
 * output exactly as long as the destination fits. */
static int EmitToMemory(DecodeStream *s, const uint8_t *bytes, uint32_t count)
{
    MemoryStream *m = (MemoryStream *)s->owner;
    uintptr_t room = (uintptr_t)m->limit > (uintptr_t)m->cursor ? (uintptr_t)m->limit - (uintptr_t)m->cursor : 0;
    uint32_t piece = count < room ? count : (uint32_t)room;
    if (piece > 0) {
        memcpy(m->cursor, bytes, piece);
        m->cursor += piece;
    }
    return piece == count;
}

void StartMemoryStream(MemoryStream *m, const uint8_t *input, uint32_t length, uint8_t *destination, uint8_t *limit)
{
    m->stream.next = input;
    m->stream.avail = length;
    m->stream.Refill = NoMoreInput;
    m->stream.Emit = EmitToMemory;
    m->stream.owner = m;
    m->stream.window = InflateWindow;
    m->cursor = destination;
    m->limit = limit;
}

uint8_t *InflateBlob(const uint8_t *input, uint32_t length, uint8_t *destination, uint8_t *limit)
{
    MemoryStream m;
    StartMemoryStream(&m, input, length, destination, limit);
    DecodeDeflate(&m.stream);
    return m.cursor;
}
