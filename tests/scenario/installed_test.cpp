// The builder as a package maker installs it: `cmake --install` into a
// fresh prefix, then a package built with no --stub (the installed stub of
// the build under test, --arch x86_64 for the other) installs under Wine.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "package.h"
#include "place.h"

namespace fs = std::filesystem;

namespace {

// The machine field of a PE file's header: 0x14C for i686, 0x8664 for x86_64.
unsigned Machine(const pkg::Bytes &image)
{
    const size_t pe = pkg::U32(image, 0x3C);
    return image.at(pe + 4) | image.at(pe + 5) << 8;
}

TEST(Installed, PackageBuiltWithTheInstalledStubInstalls)
{
    const std::string prefix = winebed::NewFolder("prefix");
    std::string output;
    ASSERT_EQ(pkg::Shell("timeout 300 cmake --install " + pkg::Sh(TVSE_HOST_BUILD) + " --prefix " + pkg::Sh(prefix),
                         &output),
              0)
        << output;
    const std::string tvsfx = prefix + "/bin/tvsfx";
    ASSERT_TRUE(fs::exists(tvsfx)) << output;

    pkg::Place p = pkg::NewPlace("installed");
    const std::string package = p.root + "/pkg.exe";
    std::string command = "timeout 120 " + pkg::Sh(tvsfx) + " build --archive " + pkg::Sh(pkg::Payload(p)) + " -o " +
                          pkg::Sh(package) + " --auto --command setup.exe";
    if (winebed::Arch() == "x86_64")
        command += " --arch x86_64";
    ASSERT_EQ(pkg::Shell(command, &output), 0) << command << "\n" << output;
    EXPECT_EQ(Machine(pkg::Read(package)), winebed::Arch() == "x86_64" ? 0x8664u : 0x14Cu);
    EXPECT_NE(fs::status(package).permissions() & fs::perms::owner_exec, fs::perms::none);

    auto r = pkg::Run(package, "", {winebed::Leave().Brief()}, p.Env());
    EXPECT_EQ(r.transcript, "dialog 1 title=\"Tarvex Self-Extractor - pkg.exe\" owner=none sysmenu=no\n"
                            "  press=none\nexit=0\n")
        << r.log;
    EXPECT_NE(p.Record().find("program=setup.exe\r\ncwd=" + p.Folder() + "\r\n"), std::string::npos) << p.Record();
    EXPECT_EQ(pkg::List(p.tmp), std::vector<std::string>{});
}

}  // namespace
