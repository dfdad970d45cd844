/*
 * methods.cpp: the compression methods that the stub unpacks, and the
 * ciphers that it decrypts, each chosen once per member from its local
 * header.  A new method is its decoder's file and a line in Decoders; a
 * new cipher is its file and a case in FindCipher.
 */
#include "../core.h"

static const DecoderKind Decoders[] = {
    {ZIP_METHOD_STORED, DecodeStored},
    {ZIP_METHOD_DEFLATED, DecodeDeflate},
};

const DecoderKind *FindDecoder(uint16_t method)
{
    for (const DecoderKind &kind : Decoders)
        if (kind.method == method)
            return &kind;
    return nullptr;
}

const CipherKind *FindCipher(const LocalFileHeader *header)
{
    if (header->Flags & ZIP_FLAG_ENCRYPTED)
        return &TraditionalCipher;
    return nullptr;
}
