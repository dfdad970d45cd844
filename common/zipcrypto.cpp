/*
 * zipcrypto.cpp: the traditional ZIP encryption's key schedule and
 * keystream (decryption only).  Decrypting a byte: plain = cipher XOR the
 * keystream byte, then the keys are advanced with plain.
 */
#include "zipcrypto.h"

static void Advance(ZipCryptoKeys *k, uint8_t plain)
{
    const uint32_t *table = k->crcTable;
    k->key[0] = (k->key[0] >> 8) ^ table[(k->key[0] ^ plain) & 0xFF];
    k->key[1] = (k->key[1] + (k->key[0] & 0xFF)) * 134775813u + 1;
    k->key[2] = (k->key[2] >> 8) ^ table[(k->key[2] ^ (k->key[1] >> 24)) & 0xFF];
}

void ZipCryptoSeed(ZipCryptoKeys *k, const uint32_t *crcTable, const char *password, size_t length)
{
    k->crcTable = crcTable;
    k->key[0] = 0x12345678u;
    k->key[1] = 0x23456789u;
    k->key[2] = 0x34567890u;
    for (size_t i = 0; i < length; i++)
        Advance(k, (uint8_t)password[i]);
}

void ZipCryptoDecrypt(ZipCryptoKeys *k, uint8_t *bytes, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        uint32_t t = (k->key[2] | 2) & 0xFFFF;
        uint8_t plain = (uint8_t)(bytes[i] ^ (uint8_t)((t * (t ^ 1)) >> 8));
        Advance(k, plain);
        bytes[i] = plain;
    }
}
