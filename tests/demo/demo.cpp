// The main job: builds a sample package with tvsfx and installs it under
// Wine the way a user does: the real stub with its real dialog, "&Setup"
// pressed by the player, the sample setup program reporting what it found
// in the extraction folder, and the folder removed afterwards.  A
// screenshot of the dialog during extraction is saved as a PNG.  Then a
// password-protected sample asks for its password; the prompt is captured
// too, the password typed, and the package installs.
//
//   tvse_demo [SCREENSHOT.png [PROMPT.png]]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "extract.h"
#include "package.h"

namespace fs = std::filesystem;

namespace {

}  // namespace

int main(int argc, char **argv)
{
    setenv("TZ", "UTC", 1);
    winebed::Start();
    const std::string root = winebed::NewFolder("demo");
    const std::string shot = argc > 1 ? argv[1] : root + "/dialog.png";
    const std::string promptShot = argc > 2 ? argv[2] : root + "/password.png";

    // The fixture tree that Info-ZIP zip wrote, a larger data file so that
    // the extraction can be watched, and our sample setup program.
    const std::string zip = root + "/example.zip", stage = root + "/stage";
    fs::create_directory(stage);
    fs::copy_file(pkg::Fixture("zip/infozip-deflate.zip"), zip);
    fs::copy_file(TVSE_WIN64_DIR "/tests/wine/tvserecord.exe", stage + "/setup.exe");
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
    std::printf("== tvsfx inspect %s\n%s\n", package.c_str(), inspect.c_str());

    // The user presses "&Setup"; half a second later, while the large data
    // file is being unpacked and the meter moves, the screen is captured.
    const std::string tmp = root + "/tmp", record = root + "/record.txt";
    fs::create_directory(tmp);
    // The screen is large and empty but for the dialogs: keep what shows.
    auto screenshot = [](const std::string &path) {
        pkg::Shell("import -display " + winebed::Display() + " -window root " + pkg::Sh(path) + " && convert " +
                   pkg::Sh(path) + " -trim +repage " + pkg::Sh(path));
    };
    auto capture = [&](const winebed::SyncPoint &) {
        usleep(500000);
        screenshot(shot);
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
    std::printf("== example.exe under Wine, the player pressing \"&Setup\"\n%s\n", run.transcript.c_str());
    std::printf("== what the setup program found (run from the extraction folder)\n%s\n", pkg::ReadText(record).c_str());
    const bool removed = fs::is_directory(tmp) && fs::is_empty(tmp);
    std::printf("== extraction folder removed afterwards: %s\n", removed ? "yes" : "NO");
    const bool captured = fs::exists(shot) && fs::file_size(shot) > 0;
    std::printf("== screenshot of the dialog during extraction: %s\n", captured ? shot.c_str() : "none taken");

    // A password-protected sample: Info-ZIP zip encrypts the setup program
    // and a readme with the password "secret"; the user types it into the
    // prompt.
    const std::string lockedStage = root + "/locked-stage", lockedZip = root + "/locked.zip";
    fs::create_directory(lockedStage);
    fs::copy_file(TVSE_WIN64_DIR "/tests/wine/tvserecord.exe", lockedStage + "/setup.exe");
    fs::copy_file(pkg::Fixture("tree/readme.txt"), lockedStage + "/readme.txt");
    pkg::Shell("cd " + pkg::Sh(lockedStage) + " && zip -q -P secret " + pkg::Sh(lockedZip) + " setup.exe readme.txt");
    const std::string locked = pkg::Build(root + "/locked.exe", lockedZip,
                                          {"--description", "Installs the protected example files.", "--auto",
                                           "--archive-is-encrypted", "--command", "setup.exe"});
    const std::string lockedTmp = root + "/locked-tmp";
    fs::create_directory(lockedTmp);
    winebed::RunSpec prompt;
    prompt.program = locked;
    prompt.answers = {winebed::Leave().Brief(),
                      winebed::Press("1").Type(402, "secret").Sync([&](const winebed::SyncPoint &) { screenshot(promptShot); })};
    prompt.env = {{"TMP", winebed::WindowsPath(lockedTmp)},
                  {"TEMP", std::nullopt},
                  {"TVSE_RECORD", winebed::WindowsPath(root + "/locked-record.txt")}};
    auto protectedRun = winebed::RunUnderWine(prompt);
    std::printf("== locked.exe under Wine, the password typed into its prompt\n%s\n", protectedRun.transcript.c_str());
    std::printf("== what its setup program found\n%s\n", pkg::ReadText(root + "/locked-record.txt").c_str());
    std::printf("== screenshot of the password prompt: %s\n", fs::exists(promptShot) ? promptShot.c_str() : "none taken");
    winebed::Stop();
    return run.exitCode == 0 && run.asScripted && removed && pkg::ReadText(record).find("end=setup.exe") != std::string::npos &&
                   protectedRun.exitCode == 0
               ? 0
               : 1;
}
