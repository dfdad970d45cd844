/*
 * traditional.cpp: the traditional ZIP encryption as a cipher of the
 * member pipeline.  Its 12-byte header, decrypted with keys seeded from
 * the password, must end in the member's check byte (common/zipcrypto.h);
 * the data follow, decrypted in file order with the keys running on.
 */
#include <string.h>

#include "../core.h"

static int StartTraditional(MemberContext *m, const char *password, uint8_t *header)
{
    ZipCryptoSeed(&m->keys.traditional, CrcTable, password, strlen(password));
    ZipCryptoDecrypt(&m->keys.traditional, header, ZIP_ENCRYPTION_HEADER_SIZE);
    const LocalFileHeader *h = &m->header;
    return header[ZIP_ENCRYPTION_HEADER_SIZE - 1] == ZipCryptoCheckByte(h->Flags, h->ModTime, h->Crc32);
}

static void DecryptTraditional(MemberContext *m, uint8_t *bytes, uint32_t count)
{
    ZipCryptoDecrypt(&m->keys.traditional, bytes, count);
}

const CipherKind TraditionalCipher = {ZIP_ENCRYPTION_HEADER_SIZE, 0, StartTraditional, DecryptTraditional};
