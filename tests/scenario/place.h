/*
 * place.h: one scenario case's folder for whole installations: the
 * package, a TMP folder (where the extraction folder and an unattended
 * run's log are made) and the record that the setup program writes.
 */
#ifndef TVSE_PLACE_H
#define TVSE_PLACE_H

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pkg {

struct Place {
    std::string root, tmp, record;

    /* The extraction folder, as a Windows path and on the host. */
    std::string Folder() const;
    std::string HostFolder() const;
    /* TMP pointing into the place, TEMP unset, TVSE_RECORD at the record. */
    std::vector<std::pair<std::string, std::optional<std::string>>> Env() const;
    std::string Record() const;
    /* The package of archive with options, as pkg.exe in the place. */
    std::string Package(const std::string &archive, const std::vector<std::string> &options = {}) const;
};

/* A new place in the bed's folder, named after name. */
Place NewPlace(const std::string &name);

/* The fixture tree as Info-ZIP wrote it, with the recording setup program
 * added as setup.exe (and as second.exe, the program a setup hands over
 * to); made once for the place. */
std::string Payload(const Place &p);

}  // namespace pkg

#endif
