// The stub's progress meter, checked from its pixels under Wine: the
// Win32 program tvsemeterpaint.exe paints the real meter control for
// each case and reports what it found, which is compared word for word.
#include <gtest/gtest.h>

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

TEST(Meter, PaintsTheFilledPartAndTheRestFromItsWords)
{
    const std::string result = winebed::NewFolder("meter") + "/result.txt";
    winebed::RunSpec spec;
    spec.program = winebed::BuildFile("tests/wine/tvsemeterpaint.exe");
    spec.tail = winebed::WindowsPath(result);
    winebed::RunResult r = winebed::RunUnderWine(spec);
    EXPECT_EQ(WithoutWindows(r.transcript), "exit=0\n") << r.transcript << r.log;
    // The meter keeps 16-bit words: "wide" set range 65636 and position
    // 196633, which it keeps as 100 and 25.
    EXPECT_EQ(pkg::ReadText(result),
              "fresh range=100 pos=50 split=100 filled=ok rest=ok\r\n"
              "quarter range=100 pos=25 split=50 filled=ok rest=ok\r\n"
              "no-range range=0 pos=30 split=0 filled=ok rest=ok\r\n"
              "beyond range=100 pos=150 split=200 filled=ok rest=ok\r\n"
              "full range=100 pos=100 split=200 filled=ok rest=ok\r\n"
              "wide range=100 pos=25 split=50 filled=ok rest=ok\r\n"
              "long-name range=100 pos=60 split=120 filled=ok rest=ok\r\n");
}

}  // namespace
