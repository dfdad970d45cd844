/*
 * place.cpp: the folders of whole-installation cases (see place.h).
 */
#include "place.h"

#include <filesystem>
#include <stdexcept>

#include "package.h"

namespace fs = std::filesystem;

namespace pkg {

std::string Place::Folder() const
{
    // Both name TVSE1.tmp inside tmp: Folder as a Windows path, HostFolder as the host path to the
    // same folder.
    return winebed::WindowsPath(tmp) + "\\TVSE1.tmp";
}

std::string Place::HostFolder() const
{
    return tmp + "/TVSE1.tmp";
}

std::vector<std::pair<std::string, std::optional<std::string>>> Place::Env() const
{
    return {{"TMP", winebed::WindowsPath(tmp)}, {"TEMP", std::nullopt}, {"TVSE_RECORD", winebed::WindowsPath(record)}};
}

std::string Place::Record() const
{
    // Empty until the setup program has written the record, because NewPlace does not create that
    // file.
    return ReadText(record);
}

std::string Place::Package(const std::string &archive, const std::vector<std::string> &options) const
{
    return Build(root + "/pkg.exe", archive, options);
}

Place NewPlace(const std::string &name)
{
    Place p;
    p.root = winebed::NewFolder(name);
    p.tmp = p.root + "/tmp";
    p.record = p.root + "/record.txt";
    // Only tmp is created here; Env points TMP at it.
    fs::create_directory(p.tmp);
    return p;
}

std::string Payload(const Place &p)
{
    const std::string zip = p.root + "/payload.zip";
    // A place makes its payload once: a later call returns the existing zip without zipping again.
    if (fs::exists(zip))
        return zip;
    fs::copy_file(Fixture("zip/infozip-deflate.zip"), zip);
    fs::copy_file(Recorder(), p.root + "/setup.exe");
    fs::copy_file(Recorder(), p.root + "/second.exe");
    std::string output;
    // zip adds the two recorder copies to the copied fixture archive, so the payload is the
    // fixture tree plus setup.exe and second.exe at the top level.
    if (Shell("cd " + Sh(p.root) + " && zip -q -X " + Sh(zip) + " setup.exe second.exe", &output) != 0)
        throw std::runtime_error("zip failed: " + output);
    return zip;
}

}  // namespace pkg
