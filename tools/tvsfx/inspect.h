// `tvsfx inspect`: prints a package's header, configuration strings and
// members, and checks what the stub checks.
#ifndef TVSFX_INSPECT_H
#define TVSFX_INSPECT_H

#include <optional>
#include <ostream>
#include <string>

namespace tvsfx {

// Returns 0 when every check passes, 1 when one fails or the file is not a
// package.  Failed checks are listed in `out` ("FAILED: ..."); a file that
// cannot be read or is no package is reported on `err`.
// Member names are checked as names in the OEM code page `codePage`.
int InspectPackage(const std::string& path, std::ostream& out, std::ostream& err, int codePage = 437);

// `tvsfx inspect --test`: unpacks every member of the package's archive
// (a spanned set's from its volumes, when the package lies in DIR/disk1)
// as the stub would: stored ones copied, deflated ones inflated, encrypted
// ones decrypted with the traditional ZIP encryption under `password` (its
// bytes as the stub compares them, code page 1252).  Checks each one's
// local header against the central directory, its check byte, its data's
// end, its size and its CRC-32.  Prints "OK  NAME" or "BAD NAME: what" for
// each member, in the order of the central directory, and a last line
// "result: ...".  An encrypted member without a password is BAD
// ("encrypted: give the password").  Returns 0 when every member is
// sound, 1 otherwise; a file that cannot be read or is no package is
// reported on `err` (1).
int TestPackage(const std::string& path, const std::optional<std::string>& password, std::ostream& out,
                std::ostream& err);

}  // namespace tvsfx

#endif
