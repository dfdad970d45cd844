// Packages past 2 GiB in one file, installed by the real stub under Wine.
// Labelled "large": each case writes gigabytes and removes them as soon as
// they are checked.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "package.h"
#include "place.h"

namespace fs = std::filesystem;

namespace {

// Removes a case's folder, whatever the case's end.
struct RemovedAtEnd {
    std::string folder;
    ~RemovedAtEnd() { fs::remove_all(folder); }
};

// 2,300 MiB of random bytes, which no compression makes smaller, stored by
// Info-ZIP beside the recording setup program: a package of 2.25 GiB, past
// every signed 32-bit offset.  The stub checks every member's CRC, so a
// run that ends with 0 read every byte right; the record gives the size
// that arrived.
TEST(Large, PackagePast2GiBInstalls)
{
    pkg::Place p = pkg::NewPlace("large-2g");
    RemovedAtEnd removed{p.root};
    const std::string src = p.root + "/src", zip = p.root + "/in.zip";
    fs::create_directory(src);
    const unsigned long long size = 2300ull << 20;
    std::string output;
    ASSERT_EQ(pkg::Shell("head -c " + std::to_string(size) + " /dev/urandom > " + pkg::Sh(src + "/data.bin"), &output),
              0)
        << output;
    fs::copy_file(pkg::Recorder(), src + "/setup.exe");
    ASSERT_EQ(pkg::Shell("cd " + pkg::Sh(src) + " && zip -0 -q -X " + pkg::Sh(zip) + " data.bin setup.exe", &output), 0)
        << output;
    fs::remove_all(src);
    const std::string package = p.Package(zip, {"--command", "setup.exe"});
    fs::remove(zip);
    ASSERT_GT(fs::file_size(package), size);

    winebed::RunSpec spec;
    spec.program = package;
    spec.tail = "/SILENT";
    spec.env = p.Env();
    spec.timeoutMs = 600000;
    auto r = winebed::RunUnderWine(spec);
    EXPECT_EQ(r.transcript, "exit=0\n") << r.log;
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(p.Record().find("file=data.bin " + std::to_string(size) + "\r\n"), std::string::npos) << p.Record();
    EXPECT_EQ(pkg::List(p.tmp), std::vector<std::string>{"pkg.log"}) << "the extraction folder is removed";
}

}  // namespace
