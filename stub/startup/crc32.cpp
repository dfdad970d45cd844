/*
 * crc32.cpp: the ZIP CRC-32 (reflected polynomial 0xEDB88320, register
 * started at all ones, final complement done by the caller).  One table,
 * built once at start-up, serves the self-check, the member check and the
 * key update of the decryption.
 *
 * The update takes eight bytes a step ("slicing by eight"): seven more
 * tables, derived from the first, give the effect of each of the eight
 * bytes on the register at once, so a step costs eight table lookups and
 * no dependency chain of eight shifts.  Entry n of table k is the
 * register that the byte n leaves after k further zero bytes.  The result
 * is the same as the byte-at-a-time definition for every buffer.
 */
#include "../core.h"

uint32_t CrcTable[256];

static uint32_t CrcSlices[7][256];

void BuildCrcTable()
{
    for (uint32_t n = 0; n < 256; n++) {
        uint32_t c = n;
        for (int k = 0; k < 8; k++)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        CrcTable[n] = c;
    }
    for (uint32_t n = 0; n < 256; n++) {
        uint32_t c = CrcTable[n];
        for (int k = 0; k < 7; k++) {
            c = (c >> 8) ^ CrcTable[c & 0xFF];
            CrcSlices[k][n] = c;
        }
    }
}

uint32_t Crc32Update(uint32_t r, const uint8_t *buffer, uint32_t count)
{
    while (count >= 8) {
        uint32_t low = r ^ ((uint32_t)buffer[0] | (uint32_t)buffer[1] << 8 | (uint32_t)buffer[2] << 16 |
                            (uint32_t)buffer[3] << 24);
        uint32_t high = (uint32_t)buffer[4] | (uint32_t)buffer[5] << 8 | (uint32_t)buffer[6] << 16 |
                        (uint32_t)buffer[7] << 24;
        r = CrcSlices[6][low & 0xFF] ^ CrcSlices[5][(low >> 8) & 0xFF] ^ CrcSlices[4][(low >> 16) & 0xFF] ^
            CrcSlices[3][low >> 24] ^ CrcSlices[2][high & 0xFF] ^ CrcSlices[1][(high >> 8) & 0xFF] ^
            CrcSlices[0][(high >> 16) & 0xFF] ^ CrcTable[high >> 24];
        buffer += 8;
        count -= 8;
    }
    while (count--)
        r = (r >> 8) ^ CrcTable[(r ^ *buffer++) & 0xFF];
    return r;
}
