// Authenticode signatures of packages: signing through osslsigncode, and
// reading a signed file's certificate table back.
#ifndef TVSFX_SIGNATURE_H
#define TVSFX_SIGNATURE_H

#include "bytes.h"

#include <chrono>
#include <optional>
#include <string>

namespace tvsfx {

// Where the PE header's certificate entry says the certificate table lies
// (a file offset and a size).  Both 0 when the file is unsigned.
struct CertificateTable {
    std::size_t offset = 0;
    std::size_t size = 0;
    bool Present() const { return offset != 0 || size != 0; }
};

// The certificate entry of a PE file.  Throws Error when the file is no
// PE file or its headers or section table are cut off (ReadPeLayout).
CertificateTable FindCertificateTable(const Bytes& file);

// The subject of the certificate that signed the first entry of the
// table, as "CN=...,O=..." (RFC 2253 escaping, in the certificate's
// order).  Throws Error when the entry holds no signature that can be
// read.
std::string SignerSubject(const Bytes& file, const CertificateTable& table);
// The same of the table's own bytes, and of a signed file read in pieces.
std::string SignerSubject(const Bytes& table);
std::string SignerSubject(const std::string& path);

struct SignOptions {
    std::string certificate;              // PEM or DER certificate (chain)
    std::string key;                      // its private key
    std::optional<std::string> passphrase;  // the key's passphrase, if any
    std::chrono::seconds timeout{120};    // the signing tool's time
};

// exe signed with SHA-256 by osslsigncode; the signing tool's own words
// are in the Error when it fails.  The passphrase reaches the tool through
// a file only this user can read, never through its command line.
Bytes SignExecutable(const Bytes& exe, const SignOptions& options);
// The same from the file `in` into the file `out`, which must not exist.
void SignFile(const std::string& in, const std::string& out, const SignOptions& options);

}  // namespace tvsfx

#endif
