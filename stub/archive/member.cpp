/*
 * member.cpp: one member's pipeline, put together from its local header:
 * the source gives its data in chunks of at most 2,048 bytes, the cipher
 * (if the member is encrypted) decrypts each chunk in place, the decoder
 * of its method unpacks them, and the output side writes and verifies
 * what comes out (output.cpp).
 */
#include "../stub.h"

enum { CIPHER_HEADER_LIMIT = ZIP_ENCRYPTION_HEADER_SIZE };

/* The next chunk of the member's data, read into InputBuffer and
 * decrypted.  A volume of a spanned set may end inside the data: what was
 * read is this chunk, and the rest comes from the start of the next
 * volume. */
static uint32_t RefillMember(DecodeStream *s)
{
    MemberContext *m = (MemberContext *)s->owner;
    s->avail = 0;
    if (m->packedLeft == 0)
        return 0;
    uint32_t wanted = m->packedLeft < CHUNK_SIZE ? (uint32_t)m->packedLeft : (uint32_t)CHUNK_SIZE;
    uint32_t got = SourceRead(InputBuffer, wanted);
    if (Spanned && got >= 1 && got < wanted) {
        wanted = got;
        SwitchVolume((uint16_t)(CurrentDisk + 1), VolumeExe);
    }
    if (got != wanted)
        ShowReadError();
    m->packedLeft -= wanted;
    /* Exactly the bytes read, in file order, the keys running on across
     * volume switches. */
    if (m->cipher != nullptr)
        m->cipher->Decrypt(m, InputBuffer, wanted);
    s->next = InputBuffer;
    s->avail = wanted;
    return wanted;
}

/* The cipher's header, read from the front of the data and checked with
 * the password before anything is written. */
static void StartCipher(MemberContext *m)
{
    const CipherKind *cipher = m->cipher;
    uint32_t around = (uint32_t)cipher->headerSize + cipher->trailerSize;
    /* Data too short for the header cannot be a member's: taking the header
     * off would wrap round and read the records behind the member as its
     * data. */
    if (m->packedSize < around)
        ShowFatal(CatalogEntry(MSG_INVALID_HEADER));
    if (StoredPassword == nullptr)
        ShowFatal(CatalogEntry(MSG_NO_PASSWORD));
    uint8_t header[CIPHER_HEADER_LIMIT];
    if (SourceRead(header, cipher->headerSize) != cipher->headerSize)
        ShowReadError();
    m->packedLeft -= around;
    if (!cipher->Start(m, StoredPassword, header))
        ShowFatal(CatalogEntry(MSG_WRONG_PASSWORD));
}

void ExtractMember(MemberContext *m)
{
    m->packedLeft = m->packedSize;
    m->cipher = FindCipher(&m->header);
    if (m->cipher != nullptr)
        StartCipher(m);
    m->decoder = FindDecoder(m->header.Method);

    StartMemberOutput(m);
    int failed = 0;
    if (m->packedLeft != 0) {
        if (m->decoder == nullptr)
            ShowFatal(CatalogEntry(MSG_UNSUPPORTED_METHOD));
        FrontEnd->MemberStarted();
        DecodeStream *s = &m->stream;
        s->next = InputBuffer;
        s->avail = 0;
        s->Refill = RefillMember;
        s->owner = m;
        s->window = InflateWindow;
        /* Damaged data goes on to the check of what was written; the
         * failure itself, or data left behind the end of the stream, is
         * kept for damage that the check lets pass. */
        failed = m->decoder->Decode(s) != 0 || s->avail != 0 || m->packedLeft != 0;
    }
    FinishMemberOutput(m, failed);
}
