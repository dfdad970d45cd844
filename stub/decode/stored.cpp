/*
 * stored.cpp: the decoder of stored members, which copies the data as it
 * comes, chunk by chunk, until it ends or the output is full.
 */
#include "../core.h"

int DecodeStored(DecodeStream *s)
{
    for (;;) {
        if (s->avail == 0 && s->Refill(s) == 0)
            return 0;
        const uint8_t *bytes = s->next;
        uint32_t count = s->avail;
        s->next += count;
        s->avail = 0;
        if (!s->Emit(s, bytes, count))
            return 0;
    }
}
