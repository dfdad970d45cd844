/*
 * signatures.cpp: the ZIP record signatures as the stub holds them.
 *
 * The stub's own image must hold none of the four-byte signatures whole,
 * or a zip tool reading the package would take a piece of the stub for an
 * archive record.  Each signature is therefore put together at start-up
 * from the byte 0x50 and a three-byte remainder kept apart; the remainders
 * are read through volatile so that the compiler cannot fold the pieces
 * into one four-byte constant.
 */
#include "../core.h"

static const volatile uint8_t LocalRest[3] = {0x4B, 0x03, 0x04};
static const volatile uint8_t DescriptorRest[3] = {0x4B, 0x07, 0x08};
static const volatile uint8_t CentralRest[3] = {0x4B, 0x01, 0x02};
static const volatile uint8_t EndRest[3] = {0x4B, 0x05, 0x06};
static const volatile uint8_t MarkerRest[3] = {0x4B, 0x30, 0x30};
static const volatile uint8_t Zip64EndRest[3] = {0x4B, 0x06, 0x06};
static const volatile uint8_t Zip64LocatorRest[3] = {0x4B, 0x06, 0x07};

static void Assemble(uint8_t *signature, const volatile uint8_t *rest)
{
    signature[0] = 0x50;
    for (int k = 0; k < 3; k++)
        signature[k + 1] = rest[k];
}

void AssembleSignatures()
{
    Assemble(LocalSignature, LocalRest);
    Assemble(DescriptorSignature, DescriptorRest);
    Assemble(CentralSignature, CentralRest);
    Assemble(EndSignature, EndRest);
    Assemble(MarkerSignature, MarkerRest);
    Assemble(Zip64EndSignature, Zip64EndRest);
    Assemble(Zip64LocatorSignature, Zip64LocatorRest);
}
