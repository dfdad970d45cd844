// Installation speed: the real stub's whole AUTO installation of a large
// package under Wine (start to exit: dialog, extraction, a small setup
// program, removal of the folder) next to Info-ZIP unzip and 7-Zip
// extracting the same archive on the host, in the same run; each figure
// is the median of several runs.  A second figure does the same for a
// package of many small files alone, where the cost per member shows.
// Prints figures; passes or fails nothing.
//
//   extract_bench [--baseline STUB.exe] [--runs N] [MEGABYTES]
//
// MEGABYTES (200 by default) of payload: a third text that compresses
// well, a third bytes that do not, a third in between, plus 2,500 files
// under 4 KiB.  --baseline adds the same figures for another x86_64 stub
// (for example one built from an earlier commit), measured in the same
// run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "extract.h"
#include "package.h"

namespace fs = std::filesystem;

namespace {

double Seconds(const std::function<void()> &work)
{
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Large files of 1 MiB (text, noise, and text with noise in it) and small
// files under 4 KiB spread over nested folders.
void MakeTree(const std::string &root, int megabytes, int smallFiles)
{
    std::mt19937 random(12345);
    const char *words[] = {"setup ", "install ", "archive ", "member ", "folder ", "extract ", "window "};
    for (int m = 0; m < megabytes; m++) {
        std::string data;
        data.reserve(1 << 20);
        while (data.size() < (1u << 20)) {
            if (m % 3 == 0 || (m % 3 == 2 && random() % 4 != 0))
                data += words[random() % 7];
            else
                data += (char)(random() & 0xFF);
        }
        data.resize(1 << 20);
        fs::create_directories(root + "/large/" + std::to_string(m % 8));
        pkg::Write(root + "/large/" + std::to_string(m % 8) + "/file" + std::to_string(m) + ".bin",
                   pkg::Bytes(data.begin(), data.end()));
    }
    for (int s = 0; s < smallFiles; s++) {
        const std::string folder = root + "/small/" + std::to_string(s % 50) + "/" + std::to_string(s % 7);
        fs::create_directories(folder);
        std::string data;
        size_t size = 100 + random() % 3900;
        while (data.size() < size)
            data += words[random() % 7];
        data.resize(size);
        pkg::Write(folder + "/note" + std::to_string(s) + ".txt", pkg::Bytes(data.begin(), data.end()));
    }
}

struct Subject {
    std::string label;
    std::string archive;   // the zip
    std::string installer; // the package for the current stub
    std::string baseline;  // the package for the baseline stub, if any
    std::string list;      // "SIZE PATH" of every file, for tvsefloor
};

// A program under Wine, start to exit, with a fresh temporary folder under
// root: a package's whole AUTO installation, or tvsefloor with its
// command-line tail.  *ok is cleared when it fails or leaves anything in
// the temporary folder.
void RunOnce(const std::string &program, const std::string &root, bool *ok, const std::string &tail = "")
{
    static int runs = 0;
    const std::string tmp = root + "/tmp" + std::to_string(++runs);
    fs::create_directories(tmp);
    winebed::RunSpec spec;
    spec.program = program;
    spec.tail = tail;
    spec.answers = {winebed::Leave().Brief()};
    spec.env = extract::TempEnv(tmp);
    spec.timeoutMs = 600000;
    winebed::RunResult r = winebed::RunUnderWine(spec);
    if (r.exitCode != 0 || !fs::is_empty(tmp)) {
        std::fprintf(stderr, "%s: run code %lld%s\n", program.c_str(), (long long)r.exitCode,
                     fs::is_empty(tmp) ? "" : ", the temporary folder is not empty");
        for (const auto &entry : fs::directory_iterator(tmp))
            std::fprintf(stderr, "  left: %s\n", entry.path().c_str());
        *ok = false;
    }
}

Subject Prepare(const std::string &root, const std::string &label, int megabytes, int smallFiles,
                const std::string &baselineStub)
{
    Subject s;
    s.label = label;
    const std::string tree = root + "/" + label + "-tree";
    fs::create_directories(tree);
    MakeTree(tree, megabytes, smallFiles);
    // Even seconds, so that the DOS times in the archive hold them exactly.
    pkg::Shell("find " + pkg::Sh(tree) + " -exec touch -t 202106151020.30 {} +");
    s.list = root + "/" + label + ".list";
    {
        std::ofstream list(s.list);
        for (const auto &entry : fs::recursive_directory_iterator(tree))
            if (entry.is_regular_file()) {
                std::string path = fs::relative(entry.path(), tree).string();
                std::replace(path.begin(), path.end(), '/', '\\');
                list << entry.file_size() << ' ' << path << '\n';
            }
    }
    s.archive = root + "/" + label + ".zip";
    pkg::Shell("cd " + pkg::Sh(tree) + " && zip -q -r " + pkg::Sh(s.archive) + " .");
    // The package also carries a small setup program, run after extraction.
    const std::string stage = root + "/" + label + "-stage", installZip = root + "/" + label + "-install.zip";
    fs::create_directories(stage);
    fs::copy_file(s.archive, installZip);
    fs::copy_file(TVSE_WIN64_DIR "/tests/wine/tvserecord.exe", stage + "/setup.exe");
    pkg::Shell("cd " + pkg::Sh(stage) + " && zip -q " + pkg::Sh(installZip) + " setup.exe");
    const std::vector<std::string> options = {"--auto", "--command", "setup.exe"};
    s.installer = pkg::Build(root + "/" + label + ".exe", installZip, options);
    if (!baselineStub.empty()) {
        std::string command = pkg::Sh(pkg::Tvsfx()) + " build --stub " + pkg::Sh(baselineStub) + " --archive " +
                              pkg::Sh(installZip) + " -o " + pkg::Sh(root + "/" + label + "-baseline.exe");
        for (const auto &o : options)
            command += " " + pkg::Sh(o);
        if (pkg::Shell(command) == 0)
            s.baseline = root + "/" + label + "-baseline.exe";
    }
    return s;
}

// Runs work once untimed and then once timed.  On this kind of machine the
// first Wine program after a few idle seconds takes two to four times as
// long as the next (measured: 6 to 14 s against 3 to 4 s for the same
// package; a sleep of 4 s is enough to cause it), so without the untimed
// run a figure would say more about what ran before it than about itself.
// tidy, untimed, follows each run.
double Warm(const std::function<void()> &work, const std::function<void()> &tidy = [] {})
{
    work();
    tidy();
    double s = Seconds(work);
    tidy();
    return s;
}

void Measure(const std::string &root, const Subject &s, int runs)
{
    std::vector<double> stub, baseline, unzip, sevenZip, floorSmall, floorLarge;
    bool ok = true, baselineOk = true, floorOk = true;
    const std::string floorProgram = TVSE_WIN64_DIR "/tests/wine/tvsefloor.exe";
    const std::string floorList = "\"" + winebed::WindowsPath(s.list) + "\"";
    for (int k = 0; k < runs; k++) {
        stub.push_back(Warm([&] { RunOnce(s.installer, root, &ok); }));
        if (!s.baseline.empty())
            baseline.push_back(Warm([&] { RunOnce(s.baseline, root, &baselineOk); }));
        floorSmall.push_back(Warm([&] { RunOnce(floorProgram, root, &floorOk, floorList + " 2048"); }));
        floorLarge.push_back(Warm([&] { RunOnce(floorProgram, root, &floorOk, floorList + " 65536"); }));
        const std::string out = root + "/" + s.label + "-unzip";
        unzip.push_back(Warm([&] { pkg::Shell("unzip -q -o " + pkg::Sh(s.archive) + " -d " + pkg::Sh(out)); },
                             [&] { fs::remove_all(out); }));
        const std::string out7 = root + "/" + s.label + "-7z";
        sevenZip.push_back(
            Warm([&] { pkg::Shell("7z x -y -bd -bso0 -o" + pkg::Sh(out7) + " " + pkg::Sh(s.archive)); },
                 [&] { fs::remove_all(out7); }));
    }
    const double u = Median(unzip);
    std::printf("%s: %.1f MiB packed, medians of %d runs\n", s.label.c_str(),
                (double)fs::file_size(s.archive) / 1048576.0, runs);
    std::printf("  stub, whole AUTO installation under Wine: %6.2f s  %5.2f x unzip%s\n", Median(stub),
                Median(stub) / u, ok ? "" : "  (A RUN FAILED)");
    if (!baseline.empty())
        std::printf("  baseline stub, the same:                  %6.2f s  %5.2f x unzip%s\n", Median(baseline),
                    Median(baseline) / u, baselineOk ? "" : "  (A RUN FAILED)");
    std::printf("  Wine floor: the same files only written   %6.2f s  %5.2f x unzip%s\n", Median(floorSmall),
                Median(floorSmall) / u, floorOk ? "" : "  (A RUN FAILED)");
    std::printf("    and removed, 2 KiB writes (tvsefloor)\n");
    std::printf("  the same, 64 KiB writes:                  %6.2f s  %5.2f x unzip\n", Median(floorLarge),
                Median(floorLarge) / u);
    std::printf("  unzip -q on the host:                     %6.2f s  %5.2f x unzip\n", u, 1.0);
    std::printf("  7z x on the host:                         %6.2f s  %5.2f x unzip\n", Median(sevenZip),
                Median(sevenZip) / u);
}

}  // namespace

int main(int argc, char **argv)
{
    int megabytes = 200, runs = 3;
    std::string baselineStub;
    for (int k = 1; k < argc; k++) {
        if (std::strcmp(argv[k], "--baseline") == 0 && k + 1 < argc)
            baselineStub = argv[++k];
        else if (std::strcmp(argv[k], "--runs") == 0 && k + 1 < argc)
            runs = std::max(1, std::atoi(argv[++k]));
        else
            megabytes = std::max(1, std::atoi(argv[k]));
    }
    setenv("TZ", "UTC", 1);
    winebed::Start();
    const std::string root = winebed::NewFolder("bench");

    // Warm Wine up (its first program start costs more than the others).
    const std::string tiny = pkg::Build(root + "/tiny.exe", pkg::SmallZip(root), {});
    pkg::Run(tiny, "", {winebed::Press("2").Brief()});

    Subject large = Prepare(root, "mixed", megabytes, 2500, baselineStub);
    Measure(root, large, runs);
    Subject small = Prepare(root, "small-files", 0, 3000, baselineStub);
    Measure(root, small, runs);
    std::printf("i686 stub: %ju bytes\n", (uintmax_t)fs::file_size(TVSE_WIN32_DIR "/stub/tvsestub.exe"));
    winebed::Stop();
    return 0;
}
