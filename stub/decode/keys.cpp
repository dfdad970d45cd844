/*
 * keys.cpp: the traditional ZIP encryption's key schedule and keystream.
 *
 * Three 32-bit keys are seeded from the password and then advanced with
 * every plain byte; each keystream byte comes from the third key.  The
 * key update uses the CRC-32 table of the stub directly.  Decrypting a
 * byte: plain = cipher XOR KeyStreamByte(), then MixKeys(plain).
 */
#include "../core.h"

static uint32_t Keys[3];

void MixKeys(uint8_t plain)
{
    Keys[0] = (Keys[0] >> 8) ^ CrcTable[(Keys[0] ^ plain) & 0xFF];
    Keys[1] = (Keys[1] + (Keys[0] & 0xFF)) * 134775813u + 1;
    Keys[2] = (Keys[2] >> 8) ^ CrcTable[(Keys[2] ^ (Keys[1] >> 24)) & 0xFF];
}

uint8_t KeyStreamByte()
{
    uint32_t t = (Keys[2] | 2) & 0xFFFF;
    return (uint8_t)((t * (t ^ 1)) >> 8);
}

void SeedKeys(const char *password)
{
    Keys[0] = 0x12345678u;
    Keys[1] = 0x23456789u;
    Keys[2] = 0x34567890u;
    for (const char *p = password; *p != '\0'; p++)
        MixKeys((uint8_t)*p);
}

/* Decrypt count bytes in place, in order, the keys running on. */
void DecryptBytes(uint8_t *bytes, uint32_t count)
{
    for (uint32_t k = 0; k < count; k++) {
        uint8_t plain = (uint8_t)(bytes[k] ^ KeyStreamByte());
        MixKeys(plain);
        bytes[k] = plain;
    }
}
