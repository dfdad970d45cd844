// Packages of gigabytes, made by tvsfx and installed by the real stub
// under Wine.  Labelled "large": each case writes gigabytes and removes
// them as soon as they are checked.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "package.h"
#include "place.h"

extern char **environ;

namespace fs = std::filesystem;

namespace {

// Removes a case's folder, whatever the case's end.
struct RemovedAtEnd {
    std::string folder;
    ~RemovedAtEnd() { fs::remove_all(folder); }
};

// The tvsfx that users get (the release build), else the test build's.
std::string ReleaseTvsfx()
{
    const std::string release = TVSE_RELEASE_TVSFX;
    return fs::exists(release) ? release : pkg::Tvsfx();
}

struct Measured {
    int status = -1;         // the exit status, -1 when it did not end in time
    long peakKiB = 0;        // the process's own peak resident size, as the kernel counted it
};

// Runs argv, waiting at most `limit`; a run that takes longer is killed.
Measured RunMeasured(const std::vector<std::string> &argv, std::chrono::seconds limit)
{
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    Measured m;
    pid_t pid;
    if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
        return m;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        struct rusage usage = {};
        pid_t done = wait4(pid, &status, WNOHANG, &usage);
        if (done == pid) {
            m.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
            m.peakKiB = usage.ru_maxrss;
            return m;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            wait4(pid, &status, 0, &usage);
            return m;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// tvsfx build of folder into p's pkg.exe with the options, measured.
Measured BuildFolder(const pkg::Place &p, const std::string &folder, const std::vector<std::string> &options)
{
    std::vector<std::string> argv = {ReleaseTvsfx(), "build", "--stub", pkg::Stub(), "--folder", folder,
                                     "-o", p.root + "/pkg.exe", "--command", "setup.exe"};
    argv.insert(argv.end(), options.begin(), options.end());
    return RunMeasured(argv, std::chrono::seconds(900));
}

winebed::RunResult InstallSilently(const pkg::Place &p)
{
    winebed::RunSpec spec;
    spec.program = p.root + "/pkg.exe";
    spec.tail = "/SILENT";
    spec.env = p.Env();
    spec.timeoutMs = 900000;
    return winebed::RunUnderWine(spec);
}

const long kPeakLimitKiB = 256 * 1024;

// p's folder src with the recording setup program as setup.exe and each
// file made by its shell command, which ends in the redirection or
// argument that takes the file's path.
std::string MakeSource(const pkg::Place &p, const std::vector<std::pair<std::string, std::string>> &files)
{
    const std::string src = p.root + "/src";
    fs::create_directory(src);
    for (const auto &[name, command] : files) {
        std::string output;
        EXPECT_EQ(pkg::Shell(command + " " + pkg::Sh(src + "/" + name), &output), 0) << output;
    }
    fs::copy_file(pkg::Recorder(), src + "/setup.exe");
    return src;
}

std::string RandomBytes(unsigned long long size)
{
    return "head -c " + std::to_string(size) + " /dev/urandom >";
}

// 2,300 MiB of random bytes, which no compression makes smaller, beside
// the recording setup program, built from the folder: a package of
// 2.25 GiB, past every signed 32-bit offset.  The builder reads and writes
// it in pieces: its peak memory, as the kernel measured the process, stays
// below 256 MiB.  The stub checks every member's CRC, so a run that ends
// with 0 read every byte right; the record gives the size that arrived.
TEST(Large, PackagePast2GiBInstalls)
{
    pkg::Place p = pkg::NewPlace("large-2g");
    RemovedAtEnd removed{p.root};
    const unsigned long long size = 2300ull << 20;
    const std::string src = MakeSource(p, {{"data.bin", RandomBytes(size)}});
    const Measured build = BuildFolder(p, src, {});
    ASSERT_EQ(build.status, 0);
    EXPECT_LT(build.peakKiB, kPeakLimitKiB) << "the builder's peak memory";
    fs::remove_all(src);
    ASSERT_GT(fs::file_size(p.root + "/pkg.exe"), size);

    auto r = InstallSilently(p);
    EXPECT_EQ(r.transcript, "exit=0\n") << r.log;
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(p.Record().find("file=data.bin " + std::to_string(size) + "\r\n"), std::string::npos) << p.Record();
    EXPECT_EQ(pkg::List(p.tmp), std::vector<std::string>{"pkg.log"}) << "the extraction folder is removed";
}

// A member of 5 GiB of zeros: a package of a few megabytes whose member
// needs ZIP64 sizes, installed whole.
TEST(Large, MemberOf5GiBInstalls)
{
    pkg::Place p = pkg::NewPlace("large-5g");
    RemovedAtEnd removed{p.root};
    const unsigned long long size = 5ull << 30;
    const std::string src = MakeSource(p, {{"zeros.bin", "truncate -s " + std::to_string(size)}});
    const Measured build = BuildFolder(p, src, {});
    ASSERT_EQ(build.status, 0);
    fs::remove_all(src);
    EXPECT_LT(fs::file_size(p.root + "/pkg.exe"), 64u << 20);

    auto r = InstallSilently(p);
    EXPECT_EQ(r.transcript, "exit=0\n") << r.log;
    EXPECT_NE(p.Record().find("file=zeros.bin " + std::to_string(size) + "\r\n"), std::string::npos) << p.Record();
    EXPECT_EQ(pkg::List(p.tmp), std::vector<std::string>{"pkg.log"}) << "the extraction folder is removed";
}

// Two files of 2.1 GiB of random bytes, stored by Info-ZIP (its second
// member lies past 4 GiB: a ZIP64 offset), split into volumes of at most
// 1.5 GiB: more than 4 GiB in all installs from the volumes beside the
// package.  Without one of them the run ends with 1620 and says which
// file is missing.
TEST(Large, SplitPackagePast4GiBInstalls)
{
    pkg::Place p = pkg::NewPlace("large-split");
    RemovedAtEnd removed{p.root};
    const std::string zip = p.root + "/in.zip";
    const unsigned long long size = 2150ull << 20;
    const std::string src = MakeSource(p, {{"a.bin", RandomBytes(size)}, {"b.bin", RandomBytes(size)}});
    std::string output;
    ASSERT_EQ(pkg::Shell("cd " + pkg::Sh(src) + " && zip -0 -q -X " + pkg::Sh(zip) + " a.bin b.bin setup.exe", &output),
              0)
        << output;
    fs::remove_all(src);
    const Measured build =
        RunMeasured({ReleaseTvsfx(), "build", "--stub", pkg::Stub(), "--archive", zip, "-o", p.root + "/pkg.exe",
                     "--command", "setup.exe", "--split", "1.5g"},
                    std::chrono::seconds(900));
    ASSERT_EQ(build.status, 0);
    fs::remove(zip);
    unsigned long long total = 0;
    std::vector<std::string> volumes;
    for (const char *name : {"/pkg.001", "/pkg.002", "/pkg.003", "/pkg.004"}) {
        if (!fs::exists(p.root + name))
            break;
        volumes.push_back(p.root + name);
        total += fs::file_size(p.root + name);
        EXPECT_LE(fs::file_size(p.root + name), 1536ull << 20) << name;
    }
    ASSERT_EQ(volumes.size(), 3u);
    EXPECT_GT(total, 4ull << 30);

    auto r = InstallSilently(p);
    EXPECT_EQ(r.transcript, "exit=0\n") << r.log;
    for (const char *name : {"a.bin", "b.bin"})
        EXPECT_NE(p.Record().find(std::string("file=") + name + " " + std::to_string(size) + "\r\n"),
                  std::string::npos)
            << p.Record();
    EXPECT_EQ(pkg::List(p.tmp), std::vector<std::string>{"pkg.log"}) << "the extraction folder is removed";

    fs::remove(volumes[1]);
    fs::remove(p.tmp + "/pkg.log");
    r = InstallSilently(p);
    EXPECT_EQ(r.exitCode, 1620);
    const std::string log = pkg::ReadText(p.tmp + "/pkg.log");
    EXPECT_NE(log.find("The file " + winebed::WindowsPath(volumes[1]) + " is missing."), std::string::npos) << log;
}

}  // namespace
