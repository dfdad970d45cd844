// The main job: builds a sample package with tvsfx and installs it under
// Wine the way a user does: the real stub with its real dialog, "&Setup"
// pressed by the player, the sample setup program reporting what it found
// in the extraction folder, and the folder removed afterwards.  A
// screenshot of the dialog during extraction is saved as a PNG.  Then a
// password-protected sample asks for its password; the prompt is captured
// too, the password typed, and the package installs.
//
// The packages are made with the i686 stub, the product, and carry the
// i686 build of the sample setup program, as real packages carry 32-bit
// programs; on a machine that runs no 32-bit code the x86_64 build stands
// in, and the demo says so.  The exit status is 0 only when everything
// shown worked: both installations ran as a user would see them, the
// setup programs ran in their extraction folders, the folders are gone
// and every screenshot was taken.
//
// Both installations run twice: at the display's usual 96 dpi and at
// 144 dpi (150 %), where the dialogs are laid out half as large again.
// The screenshots at 144 dpi go beside the others, named with "-144dpi"
// before ".png" (dialog.png -> dialog-144dpi.png).
//
//   tvse_demo [SCREENSHOT.png [PROMPT.png]]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <signal.h>
#include <unistd.h>

#include "extract.h"
#include "package.h"

namespace fs = std::filesystem;

namespace {

// The width of a picture that shows anything: 0 for none, or for a blank
// screen trimmed to a pixel.
int PictureWidth(const std::string &path)
{
    std::string width;
    pkg::Shell("identify -format %w " + pkg::Sh(path), &width);
    return std::atoi(width.c_str()) > 1 ? std::atoi(width.c_str()) : 0;
}

}  // namespace

int main(int argc, char **argv)
{
    setenv("TZ", "UTC", 1);
    std::string why;
    if (winebed::Runs32BitCode(&why)) {
        winebed::SetArch("i686");
    } else {
        winebed::SetArch("x86_64");
        std::printf("== this machine runs no 32-bit code (%s): the x86_64 build stands in for the i686 product\n",
                    why.c_str());
    }
    winebed::Start();
    const std::string root = winebed::NewFolder("demo");
    const std::string shot = argc > 1 ? argv[1] : root + "/dialog.png";
    const std::string promptShot = argc > 2 ? argv[2] : root + "/password.png";
    // "x/dialog.png" -> "x/dialog-144dpi.png"
    auto at144 = [](const std::string &path) {
        const size_t dot = path.rfind('.');
        const size_t slash = path.rfind('/');
        const bool suffix = dot != std::string::npos && (slash == std::string::npos || dot > slash);
        return suffix ? path.substr(0, dot) + "-144dpi" + path.substr(dot) : path + "-144dpi";
    };
    for (const std::string &path : {shot, promptShot, at144(shot), at144(promptShot)}) {
        fs::create_directories(fs::absolute(path).parent_path());
        fs::remove(path);  // a picture left from an earlier run proves nothing
    }

    // The fixture tree that Info-ZIP zip wrote, a larger data file so that
    // the extraction can be watched, and our sample setup program.
    const std::string zip = root + "/example.zip", stage = root + "/stage";
    fs::create_directory(stage);
    fs::copy_file(pkg::Fixture("zip/infozip-deflate.zip"), zip);
    fs::copy_file(pkg::Recorder(), stage + "/setup.exe");
    std::string data;
    for (long long i = 0; data.size() < (48u << 20); i++)
        data += "Tarvex example data, line " + std::to_string(i * 7919 % 1000003) + "\r\n";
    pkg::Write(stage + "/example-data.txt", pkg::Bytes(data.begin(), data.end()));
    pkg::Shell("cd " + pkg::Sh(stage) + " && zip -q " + pkg::Sh(zip) + " setup.exe example-data.txt");

    const std::string package = pkg::Build(
        root + "/example.exe", zip,
        {"--description", "Installs the Tarvex example files.", "--command", "setup.exe", "--info",
         "Tarvex example package", "--info-switch", "Tarvex example package: a readme, documents and data."});
    std::string inspect;
    pkg::Shell(pkg::Sh(pkg::Tvsfx()) + " inspect " + pkg::Sh(package), &inspect);
    std::printf("== the %s stub: tvsfx inspect %s\n%s\n", winebed::Arch().c_str(), package.c_str(), inspect.c_str());

    // A password-protected sample: Info-ZIP zip encrypts the setup program
    // and a readme with the password "secret".
    const std::string lockedStage = root + "/locked-stage", lockedZip = root + "/locked.zip";
    fs::create_directory(lockedStage);
    fs::copy_file(pkg::Recorder(), lockedStage + "/setup.exe");
    fs::copy_file(pkg::Fixture("tree/readme.txt"), lockedStage + "/readme.txt");
    pkg::Shell("cd " + pkg::Sh(lockedStage) + " && zip -q -P secret " + pkg::Sh(lockedZip) + " setup.exe readme.txt");
    const std::string locked = pkg::Build(root + "/locked.exe", lockedZip,
                                          {"--description", "Installs the protected example files.", "--auto",
                                           "--archive-is-encrypted", "--command", "setup.exe"});

    // The screen is large and empty but for the dialogs: keep what shows.
    // The width of what shows: 0 when nothing does.
    auto screenshot = [](const std::string &path) {
        pkg::Shell("import -display " + winebed::Display() + " -window root " + pkg::Sh(path) + " && convert " +
                   pkg::Sh(path) + " -trim +repage " + pkg::Sh(path));
        return PictureWidth(path);
    };

    // Everything is judged before the bed goes: the records lie in its folder.
    std::vector<std::string> faults;
    auto judge = [&faults](const std::string &name, const winebed::RunResult &r, const std::string &record,
                           bool folderRemoved, bool pictureTaken, const std::string &picture) {
        if (r.exitCode != 0 || !r.asScripted)
            faults.push_back(name + " did not run as a user would see it (exit " + std::to_string(r.exitCode) + ")");
        if (record.find("end=setup.exe") == std::string::npos)
            faults.push_back(name + "'s setup program left no complete record");
        if (!folderRemoved)
            faults.push_back(name + "'s extraction folder was not removed");
        if (!pictureTaken)
            faults.push_back("no screenshot of " + picture);
    };

    const struct {
        int dpi;
        std::string shot, promptShot;
    } resolutions[] = {{96, shot, promptShot}, {144, at144(shot), at144(promptShot)}};
    for (const auto &at : resolutions) {
        winebed::DpiScope scope(at.dpi);
        const std::string dpi = std::to_string(at.dpi) + " dpi";
        const std::string tag = std::to_string(at.dpi);

        // The user presses "&Setup" and the screen is captured while the
        // large data file is being unpacked and the meter moves.  Unpacking
        // takes well under a second, so the stub (under Wine a Linux
        // process) is stopped from the moment the press is recorded and let
        // run 50 ms at a time, with a capture after each step, until its
        // dialog is gone; the capture half-way through is kept.
        const std::string tmp = root + "/tmp-" + tag, record = root + "/record-" + tag + ".txt";
        fs::create_directory(tmp);
        auto capture = [&](const winebed::SyncPoint &) {
            std::string found;
            pkg::Shell("pgrep -f 'example[.]exe'", &found);
            const pid_t stub = (pid_t)std::atol(found.c_str());
            if (stub <= 0 || kill(stub, SIGSTOP) != 0) {
                screenshot(at.shot);
                return;
            }
            std::vector<std::string> frames;
            for (int step = 0; step < 400; step++) {
                const std::string frame = root + "/frame-" + tag + "-" + std::to_string(step) + ".png";
                if (screenshot(frame) == 0)
                    break;
                frames.push_back(frame);
                kill(stub, SIGCONT);
                usleep(50000);
                if (kill(stub, SIGSTOP) != 0)
                    break;
            }
            kill(stub, SIGCONT);
            if (!frames.empty())
                fs::copy_file(frames[frames.size() / 2], at.shot, fs::copy_options::overwrite_existing);
        };
        winebed::RunSpec spec;
        spec.program = package;
        spec.answers = {winebed::Press("1"),
                        winebed::Leave().When(101, "Installs the Tarvex example files.").Brief().Sync(capture)};
        spec.env = {{"TMP", winebed::WindowsPath(tmp)},
                    {"TEMP", std::nullopt},
                    {"TVSE_RECORD", winebed::WindowsPath(record)}};
        spec.timeoutMs = 120000;
        auto run = winebed::RunUnderWine(spec);
        std::printf("== example.exe under Wine at %s, the player pressing \"&Setup\"\n%s\n", dpi.c_str(),
                    run.transcript.c_str());
        const std::string found = pkg::ReadText(record);
        std::printf("== what the setup program found (run from the extraction folder)\n%s\n", found.c_str());
        const bool removed = fs::is_directory(tmp) && fs::is_empty(tmp);
        std::printf("== extraction folder removed afterwards: %s\n", removed ? "yes" : "NO");
        const bool captured = fs::exists(at.shot) && PictureWidth(at.shot) > 0;
        std::printf("== screenshot of the dialog during extraction at %s: %s\n", dpi.c_str(),
                    captured ? at.shot.c_str() : "none taken");

        // The password-protected sample: the user types the password into
        // the prompt.
        const std::string lockedTmp = root + "/locked-tmp-" + tag, lockedRecord = root + "/locked-record-" + tag + ".txt";
        fs::create_directory(lockedTmp);
        winebed::RunSpec prompt;
        prompt.program = locked;
        prompt.answers = {winebed::Leave().Brief(), winebed::Press("1").Type(402, "secret").Sync([&](const winebed::SyncPoint &) {
                              screenshot(at.promptShot);
                          })};
        prompt.env = {{"TMP", winebed::WindowsPath(lockedTmp)},
                      {"TEMP", std::nullopt},
                      {"TVSE_RECORD", winebed::WindowsPath(lockedRecord)}};
        auto protectedRun = winebed::RunUnderWine(prompt);
        std::printf("== locked.exe under Wine at %s, the password typed into its prompt\n%s\n", dpi.c_str(),
                    protectedRun.transcript.c_str());
        const std::string lockedFound = pkg::ReadText(lockedRecord);
        std::printf("== what its setup program found\n%s\n", lockedFound.c_str());
        const bool lockedRemoved = fs::is_directory(lockedTmp) && fs::is_empty(lockedTmp);
        std::printf("== its extraction folder removed afterwards: %s\n", lockedRemoved ? "yes" : "NO");
        const bool promptCaptured = fs::exists(at.promptShot) && PictureWidth(at.promptShot) > 0;
        std::printf("== screenshot of the password prompt at %s: %s\n", dpi.c_str(),
                    promptCaptured ? at.promptShot.c_str() : "none taken");

        judge("example.exe at " + dpi, run, found, removed, captured, "the dialog at " + dpi);
        judge("locked.exe at " + dpi, protectedRun, lockedFound, lockedRemoved, promptCaptured,
              "the password prompt at " + dpi);
    }
    winebed::Stop();
    for (const auto &f : faults)
        std::printf("== FAILED: %s\n", f.c_str());
    std::printf("== demo %s\n", faults.empty() ? "complete" : "failed");
    return faults.empty() ? 0 : 1;
}
