/*
 * zipcrypto.h: the traditional ZIP encryption's keys, shared by the stub
 * and the builder's member test.
 *
 * Three 32-bit keys are seeded from the password and then advanced with
 * every plain byte; each keystream byte comes from the third key.  The key
 * update takes its CRC-32 steps from a table the caller gives (the stub
 * builds its own, the host tools take zlib's), so this file needs nothing
 * but the table.  All state lives in the caller's ZipCryptoKeys.
 */
#ifndef TVSE_ZIPCRYPTO_H
#define TVSE_ZIPCRYPTO_H

#include <stddef.h>
#include <stdint.h>

struct ZipCryptoKeys {
    uint32_t key[3];
    const uint32_t *crcTable; /* the 256 entries of the reflected CRC-32 */
};

/* Seeds the keys with the length bytes of password. */
void ZipCryptoSeed(ZipCryptoKeys *keys, const uint32_t *crcTable, const char *password, size_t length);
/* Decrypts count bytes in place, in order, the keys running on. */
void ZipCryptoDecrypt(ZipCryptoKeys *keys, uint8_t *bytes, size_t count);
/* The byte that the last byte of a member's 12-byte encryption header must
 * decrypt to: the high byte of the time when a data descriptor follows the
 * data (the CRC was not known when the header was written), else of the
 * CRC. */
inline uint8_t ZipCryptoCheckByte(uint16_t flags, uint16_t modTime, uint32_t crc)
{
    return (flags & 0x0008) ? (uint8_t)(modTime >> 8) : (uint8_t)(crc >> 24);
}

#endif
