// Password-protected packages under Wine: the real stub's password prompt,
// typed into by the player, and archives that Info-ZIP zip and 7-Zip
// encrypted with the traditional ZIP encryption.  Every box and the prompt
// are compared word for word; extracted trees byte for byte, with times.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bedtext.h"
#include "extract.h"
#include "package.h"
#include "place.h"
#include "sfxformat.h"

namespace fs = std::filesystem;
using winebed::Answer;
using winebed::Leave;
using winebed::Press;

namespace {

const char *const Description = "Installs the protected test files.";
const std::string MainTitle = "Tarvex Self-Extractor - pkg.exe";
// Every run here ends with a failure box (a wrong or missing password, or
// the package's missing command, which keeps the files to compare): 1603.
const std::string ErrorExit = "exit=1603\n";

using pkg::NewPlace;
using pkg::Place;

// A package of archive that asks for the password; no command, so that
// the extracted files stay to be compared (after the "no command" box).
std::string Package(const Place &p, const std::string &archive, bool asksForPassword = true,
                    std::vector<std::string> options = {})
{
    options.insert(options.begin(), {"--description", Description, "--auto"});
    if (asksForPassword)
        options.insert(options.end(), {"--flags", "0x100"});
    return p.Package(archive, options);
}

winebed::RunResult RunPackage(const Place &p, const std::string &package, const std::vector<Answer> &answers)
{
    return pkg::Run(package, "", answers, {{"TMP", winebed::WindowsPath(p.tmp)}, {"TEMP", std::nullopt}});
}

std::string MainBrief(const std::string &what = "press=none", bool again = false)
{
    return std::string("dialog 1 ") + (again ? "again " : "") + "title=" + bedtext::Quote(MainTitle) +
           " owner=none sysmenu=no\n  " + what + "\n";
}

// The password prompt as it opens, and what the player did with it
// ("press=ID", or "click=ID" for a mouse click).
std::string Prompt(int number, const std::string &typed, const std::string &action)
{
    return "dialog " + std::to_string(number) +
           " title=\"Tarvex Self-Extractor - Password\" owner=" + bedtext::Quote(MainTitle) +
           "\n"
           "  control 401 Static \"This self-extracting Zip file is password protected.\\n\\nPlease type the "
           "&password:\" visible enabled\n"
           "  control 402 Edit \"\" visible enabled\n"
           "  control 1 Button \"OK\" visible enabled default\n"
           "  control 2 Button \"Cancel\" visible enabled\n" +
           (typed.empty() ? "" : "  set 402 " + bedtext::Quote(typed) + "\n") + "  " + action + "\n";
}

std::string NoCommandBox(int number)
{
    return pkg::OwnedBox(MainTitle, number, "error", "Error, no command has been defined.", pkg::OkOnly, "OK");
}

std::string FailureBox(int number, const std::string &text)
{
    return pkg::OwnedBox(MainTitle, number, "error", text, pkg::OkOnly, "OK");
}

// An archive that Info-ZIP zip encrypts at test time with password.
std::string EncryptedZip(const Place &p, const std::string &password, const std::string &name = "secret.txt")
{
    fs::create_directories(p.root + "/stage");
    pkg::Write(p.root + "/stage/" + name, {'h', 'i', 'd', 'd', 'e', 'n', '\n'});
    const std::string zip = p.root + "/encrypted.zip";
    std::string output;
    if (pkg::Shell("cd " + pkg::Sh(p.root + "/stage") + " && zip -q -P " + pkg::Sh(password) + " " + pkg::Sh(zip) +
                       " " + pkg::Sh(name),
                   &output) != 0)
        ADD_FAILURE() << output;
    return zip;
}

TEST(Password, ArchivesThatRealToolsEncrypted)
{
    // Info-ZIP writes data descriptors for encrypted members (the check
    // byte comes from the time), also to a file; 7-Zip does not (the check
    // byte comes from the CRC).
    for (const char *archive : {"infozip-password", "infozip-password-pipe", "7zip-zipcrypto"}) {
        Place p = NewPlace(archive);
        std::string package = Package(p, pkg::Fixture(std::string("zip/") + archive + ".zip"));
        auto r = RunPackage(p, package, {Leave().Brief(), Press("1").Type(402, "secret"), Press("OK")});
        EXPECT_EQ(r.transcript, MainBrief() + Prompt(2, "secret", "press=1") + NoCommandBox(3) + ErrorExit) << archive;
        EXPECT_EQ(extract::CompareWithFixtureTree(p.HostFolder()), "") << archive;
    }
}

TEST(Password, WrongOrMissingPasswordEndsTheRun)
{
    {
        Place p = NewPlace("wrong");
        std::string package = Package(p, pkg::Fixture("zip/7zip-zipcrypto.zip"));
        auto r = RunPackage(p, package, {Leave().Brief(), Press("1").Type(402, "wrong"), Press("OK")});
        EXPECT_EQ(r.transcript,
                  MainBrief() + Prompt(2, "wrong", "press=1") + FailureBox(3, "Incorrect password specified") + ErrorExit);
        EXPECT_EQ(pkg::List(p.tmp), std::vector<std::string>{});
    }
    {
        // The package does not say it is protected: no prompt.
        Place p = NewPlace("unasked");
        std::string package = Package(p, pkg::Fixture("zip/7zip-zipcrypto.zip"), false);
        auto r = RunPackage(p, package, {Leave().Brief(), Press("OK")});
        EXPECT_EQ(r.transcript, MainBrief() + FailureBox(2, "No password specified") + ErrorExit);
        EXPECT_EQ(pkg::List(p.tmp), std::vector<std::string>{});
    }
}

// Cancel in the prompt extracts nothing and leaves "&Setup" ready; a second
// "&Setup" asks again.  OK on an empty field does nothing.  At each display
// resolution, with Cancel pressed and clicked with the mouse where it is
// drawn: the prompt reads back word for word, every control
// lies inside it, and at 144 dpi it is half as large again as at 96.
TEST(Password, CancelAndEmptyField)
{
    std::vector<winebed::Measured> prompts;
    for (int dpi : {96, 144}) {
        winebed::DpiScope scope(dpi);
        for (bool click : {false, true}) {
            auto button = [click](int id) { return click ? winebed::Click(id) : Press(std::to_string(id)); };
            const std::string how = click ? "click=" : "press=";
            Place p = NewPlace("cancel-" + std::to_string(dpi) + (click ? "-click" : ""));
            std::string package = Package(p, pkg::Fixture("zip/7zip-zipcrypto.zip"));
            auto r = RunPackage(p, package,
                                {Leave().Brief(), button(2).Measure(), Press("1").When(101, Description).Brief(),
                                 Press("1"), Press("1").When(402, "").Type(402, "secret").Brief(), Press("OK")});
            // (Only Cancel is clicked.  OK on the empty field changes nothing
            // to wait for, and a click on OK that starts the extraction
            // was seen under Wine to leave a button message for the main
            // dialog, which the extraction's input check then took for the
            // user's wish to abort.)
            EXPECT_EQ(winebed::WithoutMeasures(r.transcript),
                      MainBrief() + Prompt(2, "", how + "2") + MainBrief("press=1", true) + Prompt(3, "", "press=1") +
                          "dialog 3 again title=\"Tarvex Self-Extractor - Password\" owner=" +
                          bedtext::Quote(MainTitle) + "\n  set 402 \"secret\"\n  press=1\n" +
                          NoCommandBox(4) + ErrorExit)
                << dpi << " " << how;
            winebed::Measured m;
            EXPECT_EQ(winebed::MeasuredFault(r.transcript, 2, 4, &m), "") << dpi;
            prompts.push_back(m);
        }
    }
    ASSERT_EQ(prompts.size(), 4u);
    EXPECT_EQ(winebed::ScaleFault(prompts[0], prompts[2], 1.5, 0.15), "");
}

// The field takes passwords of any length; 254 characters are kept, so an
// archive encrypted with 254 characters opens with those and with a longer
// text that begins with them, and one encrypted with 255 does not open.
// Characters above 127 are the ANSI bytes typed.
TEST(Password, LengthAndCharactersAbove127)
{
    const std::string p254(254, 'k');
    const struct {
        const char *name;
        std::string password;  // the archive's
        std::string typed;
        bool opens;
    } cases[] = {
        {"254", p254, p254, true},
        {"longer-cut-to-254", p254, p254 + "xyz", true},
        {"255-needs-all", p254 + "z", p254 + "z", false},
        {"ansi", "p\xe4ss\xe9", "p\xe4ss\xe9", true},
    };
    for (const auto &c : cases) {
        Place p = NewPlace(std::string("length-") + c.name);
        std::string zip = EncryptedZip(p, c.password);
        // The password check tests one byte of the random encryption
        // header, so one archive in 256 lets the 254 kept characters
        // through; make such an archive again (Python's zipfile makes the
        // same check).
        for (int attempt = 0; !c.opens && attempt < 20; ++attempt) {
            const std::string kept = c.typed.substr(0, 254);
            if (pkg::Shell("python3 -c " +
                           pkg::Sh("import sys, zipfile\n"
                                   "z = zipfile.ZipFile(sys.argv[1])\n"
                                   "try:\n"
                                   "    z.open(z.namelist()[0], pwd=sys.argv[2].encode('latin-1'))\n"
                                   "except RuntimeError:\n"
                                   "    sys.exit(0)\n"
                                   "sys.exit(1)\n") +
                           " " + pkg::Sh(zip) + " " + pkg::Sh(kept)) == 0)
                break;
            fs::remove(zip);
            zip = EncryptedZip(p, c.password);
        }
        std::string package = Package(p, zip);
        auto r = RunPackage(p, package, {Leave().Brief(), Press("1").Type(402, c.typed).Brief(), Press("OK")});
        const std::string prompt = "dialog 2 title=\"Tarvex Self-Extractor - Password\" owner=" +
                                   bedtext::Quote(MainTitle) + "\n  set 402 " + bedtext::Quote(c.typed) +
                                   "\n  press=1\n";
        EXPECT_EQ(r.transcript, MainBrief() + prompt +
                                    (c.opens ? NoCommandBox(3) : FailureBox(3, "Incorrect password specified")) +
                                    ErrorExit)
            << c.name << "\n" << r.log;
        EXPECT_EQ(fs::exists(p.HostFolder() + "/secret.txt"), c.opens) << c.name;
    }
}

// A member that the overwrite question's No skips is not tested: its data,
// header included, is passed over, so a wrong password goes unnoticed.
TEST(Password, SkippedMemberIsNotTested)
{
    Place p = NewPlace("skipped");
    std::string package = Package(p, EncryptedZip(p, "secret"));
    auto existing = [&p](const winebed::SyncPoint &) { pkg::Write(p.HostFolder() + "/secret.txt", {'o', 'l', 'd'}); };
    auto r = RunPackage(p, package,
                        {Leave().Brief(), Press("1").Type(402, "wrong").Brief().Sync(existing), Press("No"),
                         Press("OK")});
    EXPECT_EQ(r.transcript,
              MainBrief() + "dialog 2 title=\"Tarvex Self-Extractor - Password\" owner=" + bedtext::Quote(MainTitle) +
                  "\n  sync\n  set 402 \"wrong\"\n  press=1\n" +
                  pkg::OwnedBox(MainTitle, 3, "none", "File " + p.Folder() + "\\secret.txt already exists.  Overwrite file?",
                                pkg::YesNoCancel, "No") +
                  NoCommandBox(4) + ErrorExit);
    EXPECT_EQ(pkg::Read(p.HostFolder() + "/secret.txt"), (pkg::Bytes{'o', 'l', 'd'}));
}

}  // namespace

namespace {

// A package that tvsfx packed from a folder itself: nested and empty
// folders, an empty file, a large file that does not compress and a name
// with an accented letter install to exactly that tree, also encrypted
// with a password that the user types.
TEST(Password, PackageBuiltFromAFolderInstallsThatTree)
{
    setenv("TZ", "UTC", 1);
    for (const char *password : {"", "s\xc3\xa9same"}) {
        const bool locked = password[0] != '\0';
        Place p = NewPlace(locked ? "folder-locked" : "folder-open");
        const std::string tree = p.root + "/tree";
        fs::create_directories(tree + "/docs/deep/deeper");
        fs::create_directories(tree + "/empty/inner-empty");
        pkg::Write(tree + "/readme.txt", {'r', 'e', 'a', 'd', '\n'});
        pkg::Write(tree + "/docs/empty.txt", {});
        pkg::Write(tree + "/docs/deep/deeper/leaf.txt", {'l', 'e', 'a', 'f'});
        pkg::Write(tree + "/caf\xc3\xa9.txt", {'c', 'o', 'f', 'f', 'e', 'e'});
        pkg::Bytes noise(3u << 20);
        uint32_t x = 7;
        for (auto &b : noise)
            b = (uint8_t)((x = x * 1103515245u + 12345u) >> 24);
        pkg::Write(tree + "/docs/noise.bin", noise);
        ASSERT_EQ(pkg::Shell("find " + pkg::Sh(tree) + " -exec touch -h -t 202106151020.30 {} +"), 0);

        std::string command = pkg::Sh(pkg::Tvsfx()) + " build --stub " + pkg::Sh(pkg::Stub()) + " --folder " +
                              pkg::Sh(tree) + " -o " + pkg::Sh(p.root + "/pkg.exe") + " --auto --description " +
                              pkg::Sh(Description);
        if (locked)
            command += " --password-stdin <<< " + pkg::Sh(password);
        std::string output;
        ASSERT_EQ(pkg::Shell("bash -c " + pkg::Sh(command), &output), 0) << output;

        std::vector<Answer> answers{Leave().Brief()};
        if (locked)
            answers.push_back(Press("1").Type(402, "s\xe9same").Brief());  // as typed on a Western Windows
        answers.push_back(Press("OK"));
        auto r = RunPackage(p, p.root + "/pkg.exe", answers);
        EXPECT_EQ(r.transcript,
                  MainBrief() +
                      (locked ? "dialog 2 title=\"Tarvex Self-Extractor - Password\" owner=" + bedtext::Quote(MainTitle) +
                                    "\n  set 402 \"s\\xe9same\"\n  press=1\n"
                              : "") +
                      NoCommandBox(locked ? 3 : 2) + ErrorExit)
            << password;
        EXPECT_EQ(extract::CompareTree(p.HostFolder(), tree, {"empty/inner-empty"}, 1623752430), "") << password;
    }
}

}  // namespace
