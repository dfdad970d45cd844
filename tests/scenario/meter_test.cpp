// The stub's progress meter, checked from its pixels under Wine: the
// Win32 program tvsemeterpaint.exe paints the real meter control for
// each case and reports what it found, which is compared word for word.
#include <gtest/gtest.h>

#include <iterator>
#include <sstream>
#include <string>

#include "package.h"
#include "winebed.h"

namespace {

// The transcript without the program's own window, which shows for a
// moment only and is recorded when the player happens to see it.
std::string WithoutWindows(const std::string &transcript)
{
    std::istringstream lines(transcript);
    std::string line, out;
    while (std::getline(lines, line))
        if (line.rfind("window ", 0) != 0)
            out += line + "\n";
    return out;
}

// At each display resolution: the font is 6 points high at that
// resolution, and the meter paints alike on its own and in the stub's
// main dialog, at whatever size the dialog gives it there.
TEST(Meter, PaintsTheFilledPartAndTheRestFromItsWords)
{
    const struct {
        int dpi;
        int fontHeight;  // the meter font's lfHeight: 6 points
    } resolutions[] = {{96, -8}, {144, -12}};
    const std::string cases[] = {
        "fresh range=100 pos=50",  "quarter range=100 pos=25", "no-range range=0 pos=30",
        "beyond range=100 pos=150", "full range=100 pos=100",   "wide range=100 pos=25",
        "long-name range=100 pos=60",
    };
    // The meter keeps 16-bit words: "wide" set range 65636 and position
    // 196633, which it keeps as 100 and 25.
    const std::string splits[] = {"100", "50", "0", "200", "200", "50", "120"};
    for (const auto &at : resolutions) {
        winebed::DpiScope scope(at.dpi);
        const std::string result = winebed::NewFolder("meter") + "/result.txt";
        winebed::RunSpec spec;
        spec.program = winebed::BuildFile("tests/wine/tvsemeterpaint.exe");
        spec.tail = winebed::WindowsPath(result);
        winebed::RunResult r = winebed::RunUnderWine(spec);
        EXPECT_EQ(WithoutWindows(r.transcript), "exit=0\n") << at.dpi << "\n" << r.transcript << r.log;
        std::string expected = "dpi=" + std::to_string(at.dpi) + " font=" + std::to_string(at.fontHeight) + "\r\n";
        for (size_t i = 0; i < std::size(cases); i++)
            expected += cases[i] + " split=" + splits[i] + " filled=ok rest=ok\r\n";
        for (const std::string &c : cases)
            expected += "dialog-" + c + " filled=ok rest=ok\r\n";
        EXPECT_EQ(pkg::ReadText(result), expected) << at.dpi;
    }
}

}  // namespace
