// What a package tells Windows, read back by the platform under Wine: the
// version information (GetFileVersionInfoA, VerQueryValueA), the
// manifest's execution level (FindResourceA) and the icon, loaded from the
// package and from the .ico it was made of and compared pixel by pixel
// (tvseresread.exe).  Then a whole installation of such a package, whose
// main dialog must show the maker's icon on the screen.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "package.h"

namespace fs = std::filesystem;
using winebed::Press;

namespace {

const std::string kIcon = pkg::Fixture("icons/maker.ico");

// Texts in the ANSI code page (1252) that GetFileVersionInfoA converts to.
const std::vector<std::string> kMakerOptions = {
    "--icon", kIcon, "--product-name", "Widget Studio", "--product-version", "2.5.17.3",
    "--company", "Gr\xc3\xb6\xc3\x9f" "e & S\xc3\xb6hne GmbH", "--file-description", "Widget Studio Setup",
    "--copyright", "\xc2\xa9 2026 Widget Works", "--elevation", "admin"};

// The package's payload: the fixture's readme and our recording setup
// program as setup.exe.
std::string Payload(const std::string &folder)
{
    const std::string zip = folder + "/payload.zip";
    fs::copy_file(pkg::Recorder(), folder + "/setup.exe");
    std::string output;
    if (pkg::Shell("cd " + pkg::Sh(pkg::Fixture("tree")) + " && zip -q -X " + pkg::Sh(zip) + " readme.txt && cd " +
                       pkg::Sh(folder) + " && zip -q -X " + pkg::Sh(zip) + " setup.exe",
                   &output) != 0)
        ADD_FAILURE() << output;
    return zip;
}

// tvseresread's lines for a package.
std::string ReadBack(const std::string &folder, const std::string &package)
{
    const std::string out = folder + "/resread.txt";
    auto r = pkg::Run(winebed::BuildFile("tests/wine/tvseresread.exe"),
                      "\"" + winebed::WindowsPath(package) + "\" \"" + winebed::WindowsPath(kIcon) + "\" \"" +
                          winebed::WindowsPath(out) + "\"",
                      {});
    EXPECT_TRUE(r.asScripted) << r.transcript << r.log;
    return pkg::ReadText(out);
}

TEST(Branding, ThePlatformReadsTheMakersResources)
{
    const std::string folder = winebed::NewFolder("read");
    const std::string zip = Payload(folder);
    const std::string maker = pkg::Build(folder + "/maker.exe", zip, kMakerOptions);
    EXPECT_EQ(ReadBack(folder, maker),
              "fixed file=2.5.17.3 product=2.5.17.3\r\n"
              "string ProductName=Widget Studio\r\n"
              "string ProductVersion=2.5.17.3\r\n"
              "string FileVersion=2.5.17.3\r\n"
              "string CompanyName=Gr\xf6\xdf" "e & S\xf6hne GmbH\r\n"
              "string FileDescription=Widget Studio Setup\r\n"
              "string LegalCopyright=\xa9 2026 Widget Works\r\n"
              "manifest level=requireAdministrator\r\n"
              "icon 16 same\r\n"
              "icon 16 pixel 4,4=d02020\r\n"
              "icon 32 same\r\n"
              "icon 32 pixel 8,8=d02020\r\n"
              "icon 48 same\r\n"
              "icon 48 pixel 12,12=d02020\r\n"
              "icon 256 same\r\n"
              "icon 256 pixel 64,64=d02020\r\n");

    // Without the options: the stub's own version information and level.
    const std::string plain = pkg::Build(folder + "/plain.exe", zip, {});
    const std::string text = ReadBack(folder, plain);
    for (const char *line : {"fixed file=1.0.0.0 product=1.0.0.0\r\n", "string ProductName=Tarvex Self-Extractor\r\n",
                             "string CompanyName=Tarvex\r\n", "manifest level=asInvoker\r\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

// The screen as an RGB image, by ImageMagick's import from the bed's
// display.
struct Screen {
    int width = 0, height = 0;
    pkg::Bytes rgb;
    unsigned At(int x, int y) const
    {
        size_t i = 3 * (size_t(y) * width + x);
        return (unsigned(rgb[i]) << 16) | (unsigned(rgb[i + 1]) << 8) | rgb[i + 2];
    }
};

Screen Capture(const std::string &path)
{
    Screen s;
    std::string output;
    if (pkg::Shell("import -display " + winebed::Display() + " -window root -depth 8 ppm:" + pkg::Sh(path), &output) !=
        0) {
        ADD_FAILURE() << "import failed: " << output;
        return s;
    }
    pkg::Bytes ppm = pkg::Read(path);
    // "P6\n<width> <height>\n255\n" and the pixels.
    std::string head(ppm.begin(), ppm.begin() + std::min<size_t>(ppm.size(), 40));
    int maxval = 0, used = 0;
    if (std::sscanf(head.c_str(), "P6 %d %d %d%n", &s.width, &s.height, &maxval, &used) != 3 || maxval != 255) {
        ADD_FAILURE() << "not a PPM image: " << path;
        return s;
    }
    s.rgb.assign(ppm.begin() + used + 1, ppm.end());
    if (s.rgb.size() < size_t(3) * s.width * s.height)
        ADD_FAILURE() << "the PPM image is cut off";
    return s;
}

// The icon fixture's pattern at a size (tests/fixtures/icons/make-icon.py):
// a black frame round four coloured quarters.
unsigned Pattern(int size, int x, int y)
{
    static const unsigned quarters[] = {0xD02020, 0x20A040, 0x2040C0, 0xE0C010};
    if (x == 0 || y == 0 || x == size - 1 || y == size - 1)
        return 0;
    return quarters[(y >= size / 2 ? 2 : 0) + (x >= size / 2 ? 1 : 0)];
}

// The sizes of the pattern found on the screen pixel for pixel.
std::vector<int> IconsOnScreen(const Screen &s)
{
    std::vector<int> found;
    for (int size : {16, 32, 48}) {
        bool seen = false;
        for (int y = 0; y + size <= s.height && !seen; ++y)
            for (int x = 0; x + size <= s.width && !seen; ++x) {
                if (s.At(x + 1, y + 1) != Pattern(size, 1, 1) || s.At(x, y) != 0)
                    continue;
                bool all = true;
                for (int j = 0; j < size && all; ++j)
                    for (int i = 0; i < size && all; ++i)
                        all = s.At(x + i, y + j) == Pattern(size, i, j);
                seen = all;
            }
        if (seen)
            found.push_back(size);
    }
    return found;
}

// A whole installation of a package with the maker's icon, version and
// --elevation admin: the main dialog shows the maker's icon as drawn at
// the size of the system's icons (32 pixels at 96 dpi, 48 at 144), Setup
// runs the command in the extraction folder, and the folder is removed.
TEST(Branding, InstallationShowsTheMakersIcon)
{
    const std::string folder = winebed::NewFolder("install");
    std::vector<std::string> options = kMakerOptions;
    options.insert(options.end(), {"--description", "Installs Widget Studio.", "--command", "setup.exe"});
    const std::string package = pkg::Build(folder + "/widget.exe", Payload(folder), options);

    for (auto [dpi, size] : {std::pair{96, 32}, std::pair{144, 48}}) {
        SCOPED_TRACE(std::to_string(dpi) + " dpi");
        winebed::DpiScope scope(dpi);
        const std::string run = folder + "/" + std::to_string(dpi);
        const std::string tmp = run + "/tmp", record = run + "/record.txt";
        fs::create_directories(tmp);
        std::vector<int> icons;
        auto r = pkg::Run(package, "",
                          {Press("1").Brief().Sync([&](const winebed::SyncPoint &) {
                              icons = IconsOnScreen(Capture(run + "/screen.ppm"));
                          })},
                          {{"TMP", winebed::WindowsPath(tmp)},
                           {"TEMP", std::nullopt},
                           {"TVSE_RECORD", winebed::WindowsPath(record)}});
        EXPECT_TRUE(r.asScripted) << r.transcript << r.log;
        EXPECT_EQ(r.exitCode, 0) << r.transcript;
        EXPECT_EQ(icons, std::vector<int>{size}) << "the maker's icon image of the system's icon size";
        const std::string rec = pkg::ReadText(record);
        EXPECT_NE(rec.find("program=setup.exe\r\ncwd=" + winebed::WindowsPath(tmp) + "\\TVSE1.tmp\r\n"),
                  std::string::npos)
            << rec;
        EXPECT_NE(rec.find("file=readme.txt 38\r\n"), std::string::npos) << rec;
        EXPECT_TRUE(pkg::List(tmp).empty()) << "the extraction folder is removed";
    }
}

}  // namespace
