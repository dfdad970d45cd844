// Installation speed: the real stub's whole AUTO installation of a large
// package under Wine (start to exit: dialog, extraction, a small setup
// program, removal of the folder), for the i686 product under 32-bit Wine
// and the x86_64 build, next to Info-ZIP unzip and 7-Zip extracting the
// same archive on the host, in the same run; each figure is the median of
// several runs.  Each build's package carries that build's setup program.
// On a machine that runs no 32-bit code the i686 figures are left out,
// and the output says so.  A second figure does the same for a
// package of many small files alone, where the cost per member shows.
// Prints figures; passes or fails nothing.
//
//   extract_bench [--baseline STUB.exe] [--runs N] [MEGABYTES]
//
// MEGABYTES (200 by default) of payload: a third text that compresses
// well, a third bytes that do not, a third in between, plus 2,500 files
// under 4 KiB.  --baseline adds the same figures for another stub (for
// example one built from an earlier commit; an x86_64 stub runs with the
// x86_64 setup program, an i686 stub with the i686 one), measured in the
// same run.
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

// The builds measured: the product first.
std::vector<std::string> Arches;

struct Subject {
    std::string label;
    std::string archive;                // the zip
    std::vector<std::string> installer; // the package of each build's stub, as Arches
    std::string baseline;               // the package for the baseline stub, if any
    std::string list;                   // "SIZE PATH" of every file, for tvsefloor
};

// The build a stub was made for, from its PE header's machine field.
std::string ArchOf(const std::string &stub)
{
    pkg::Bytes b = pkg::Read(stub);
    if (b.size() < 0x40)
        return "";
    const uint32_t pe = pkg::U32(b, 0x3C);
    if (pe + 6 > b.size())
        return "";
    const unsigned machine = b[pe + 4] | b[pe + 5] << 8;
    return machine == 0x14C ? "i686" : machine == 0x8664 ? "x86_64" : "";
}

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
    // The package also carries a small setup program of its stub's build,
    // run after extraction.
    const std::vector<std::string> options = {"--auto", "--command", "setup.exe"};
    auto installZip = [&](const std::string &arch) {
        const std::string stage = root + "/" + label + "-stage-" + arch,
                          zip = root + "/" + label + "-install-" + arch + ".zip";
        if (!fs::exists(zip)) {
            fs::create_directories(stage);
            fs::copy_file(s.archive, zip);
            fs::copy_file(winebed::BuildFile("tests/wine/tvserecord.exe", arch), stage + "/setup.exe");
            pkg::Shell("cd " + pkg::Sh(stage) + " && zip -q " + pkg::Sh(zip) + " setup.exe");
        }
        return zip;
    };
    for (const auto &arch : Arches) {
        winebed::SetArch(arch);
        s.installer.push_back(pkg::Build(root + "/" + label + "-" + arch + ".exe", installZip(arch), options));
    }
    if (!baselineStub.empty()) {
        const std::string arch = ArchOf(baselineStub);
        std::string command = pkg::Sh(pkg::Tvsfx()) + " build --stub " + pkg::Sh(baselineStub) + " --archive " +
                              pkg::Sh(installZip(arch.empty() ? "x86_64" : arch)) + " -o " +
                              pkg::Sh(root + "/" + label + "-baseline.exe");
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

// The figures of one thing measured, and whether every run of it worked.
struct Series {
    std::vector<double> times;
    bool ok = true;
};

void Measure(const std::string &root, const Subject &s, int runs)
{
    const size_t builds = Arches.size();
    std::vector<Series> stub(builds), floorSmall(builds);
    Series baseline, unzip, sevenZip, floorLarge;
    auto floorProgram = [](const std::string &arch) { return winebed::BuildFile("tests/wine/tvsefloor.exe", arch); };
    const std::string floorList = "\"" + winebed::WindowsPath(s.list) + "\"";
    for (int k = 0; k < runs; k++) {
        for (size_t b = 0; b < builds; b++)
            stub[b].times.push_back(Warm([&] { RunOnce(s.installer[b], root, &stub[b].ok); }));
        if (!s.baseline.empty())
            baseline.times.push_back(Warm([&] { RunOnce(s.baseline, root, &baseline.ok); }));
        for (size_t b = 0; b < builds; b++)
            floorSmall[b].times.push_back(
                Warm([&] { RunOnce(floorProgram(Arches[b]), root, &floorSmall[b].ok, floorList + " 2048"); }));
        floorLarge.times.push_back(
            Warm([&] { RunOnce(floorProgram(Arches[0]), root, &floorLarge.ok, floorList + " 65536"); }));
        const std::string out = root + "/" + s.label + "-unzip";
        unzip.times.push_back(Warm([&] { pkg::Shell("unzip -q -o " + pkg::Sh(s.archive) + " -d " + pkg::Sh(out)); },
                                   [&] { fs::remove_all(out); }));
        const std::string out7 = root + "/" + s.label + "-7z";
        sevenZip.times.push_back(
            Warm([&] { pkg::Shell("7z x -y -bd -bso0 -o" + pkg::Sh(out7) + " " + pkg::Sh(s.archive)); },
                 [&] { fs::remove_all(out7); }));
    }
    const double u = Median(unzip.times);
    std::printf("%s: %.1f MiB packed, medians of %d runs\n", s.label.c_str(),
                (double)fs::file_size(s.archive) / 1048576.0, runs);
    auto line = [&](const std::string &what, const Series &series) {
        std::printf("  %-50s %6.2f s  %5.2f x unzip%s\n", what.c_str(), Median(series.times),
                    Median(series.times) / u, series.ok ? "" : "  (A RUN FAILED)");
    };
    for (size_t b = 0; b < builds; b++)
        line(Arches[b] + (b == 0 && Arches[b] == "i686" ? " stub (the product)" : " stub") +
                 ", whole AUTO installation",
             stub[b]);
    if (!baseline.times.empty())
        line("baseline stub, the same", baseline);
    for (size_t b = 0; b < builds; b++)
        line("Wine floor, " + Arches[b] + ": the files only written", floorSmall[b]);
    std::printf("    and removed, 2 KiB writes (tvsefloor)\n");
    line("Wine floor, " + Arches[0] + ", 64 KiB writes", floorLarge);
    line("unzip -q on the host", unzip);
    line("7z x on the host", sevenZip);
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
    std::string why;
    if (winebed::Runs32BitCode(&why)) {
        Arches = {"i686", "x86_64"};
    } else {
        Arches = {"x86_64"};
        std::printf("this machine runs no 32-bit code (%s): no figures for the i686 product\n", why.c_str());
    }
    winebed::SetArch(Arches[0]);
    winebed::Start();
    const std::string root = winebed::NewFolder("bench");

    // Warm Wine up (its first program start costs more than the others).
    const std::string tiny = pkg::Build(root + "/tiny.exe", pkg::SmallZip(root), {});
    pkg::Run(tiny, "", {winebed::Press("2").Brief()});

    Subject large = Prepare(root, "mixed", megabytes, 2500, baselineStub);
    Measure(root, large, runs);
    Subject small = Prepare(root, "small-files", 0, 3000, baselineStub);
    Measure(root, small, runs);
    std::printf("i686 stub: %ju bytes\n", (uintmax_t)fs::file_size(winebed::BuildFile("stub/tvsestub.exe", "i686")));
    winebed::Stop();
    return 0;
}
