/*
 * The Wine test bed proved with tvsedemo.exe: what the player reads back
 * from message boxes and dialogs, how it answers them (buttons, keys and
 * the end of the session), synchronisation with
 * the host, exit codes, runs that go wrong (no answer left, a button that
 * is not there, a program or a player that hangs) and the machine set-up
 * helpers (removable drive and its label, Windows version, registry).
 */
#include "winebed.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bedtext.h"

namespace {

using winebed::Answer;
using winebed::EndSession;
using winebed::Key;
using winebed::Leave;
using winebed::Press;
using winebed::RunResult;
using winebed::RunSpec;

/* One demo command: the word and its KEY=VALUE words, escaped as the demo
 * reads them. */
std::string Cmd(const std::string &command, std::initializer_list<std::pair<const char *, std::string>> options = {})
{
    // Builds one command and appends each option as " KEY=VALUE". The value is escaped so that it
    // stays one word: a space becomes \s, a newline becomes \n and a backslash is doubled. For
    // example, Cmd("box", {{"text", "a b\nc"}}) gives the text box text=a\sb\nc. Keys are not
    // escaped.
    std::string out = command;
    for (const auto &kv : options) {
        out += std::string(" ") + kv.first + "=";
        for (char c : kv.second) {
            if (c == ' ') out += "\\s";
            else if (c == '\n') out += "\\n";
            else if (c == '\\') out += "\\\\";
            else out += c;
        }
    }
    return out;
}

// Joins the commands with one space and adds none before the first. For example, {"box", "exit
// code=3"} gives "box exit code=3". An element is appended as it is, so a raw tail can be added
// after the commands.
std::string Cmds(std::initializer_list<std::string> commands)
{
    std::string out;
    for (const auto &c : commands) out += (out.empty() ? "" : " ") + c;
    return out;
}

// Every run in this file starts the demo from the build of Arch(), with the tail as its whole
// command-line tail. Answers are consumed in order by the player.
RunSpec Demo(const std::string &tail, std::vector<Answer> answers = {})
{
    RunSpec spec;
    spec.program = winebed::BuildFile("tests/wine/tvsedemo.exe");
    spec.tail = tail;
    spec.answers = std::move(answers);
    return spec;
}

/* The texts of the message boxes in a transcript, in order. */
std::vector<std::string> BoxTexts(const std::string &transcript)
{
    // Only lines that begin with exactly two spaces and "text=" count, so dialog lines ("control",
    // "set") are never taken. A line is kept only when bedtext::Split reads its quoted rest as
    // exactly one word.
    std::vector<std::string> texts, words;
    std::istringstream lines(transcript);
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind("  text=", 0) == 0 && bedtext::Split(line.substr(7), words) && words.size() == 1)
            texts.push_back(words[0]);
    return texts;
}

/* The controls of the demo's dialog as the player records them. */
std::string DemoControls(const std::string &edit, const std::string &state)
{
    // Seven controls in the player's recording order. Control 102 is disabled and control 103 is
    // hidden, so tests can check both states. The edit text and the state are inserted without
    // escaping.
    return "  control 100 Static \"Name:\" visible enabled\n"
           "  control 101 Edit \"" + edit + "\" visible enabled\n"
           "  control 102 Button \"&Option\" visible disabled\n"
           "  control 103 Static \"hidden\" hidden enabled\n"
           "  control 104 Static \"" + state + "\" visible enabled\n"
           "  control 1 Button \"OK\" visible enabled default\n"
           "  control 2 Button \"Cancel\" visible enabled\n";
}

const char *const Caption = "Tarvex Self-Extractor";

TEST(WineBedBoxes, EveryFieldIsReadBackWordForWord)
{
    // Six boxes and six presses, matched in order. A box without a caption option is recorded with
    // caption "Demo", but an explicit empty caption stays "". With default=2, the second button
    // (Cancel, No) is marked as the default.
    RunResult r = winebed::RunUnderWine(Demo(
        Cmds({Cmd("box", {{"caption", Caption},
                          {"text", "The disk in the drive appears to be\nmissing or has an incorrect label.\n"
                                   "Insert disk number 2."},
                          {"type", "abortretryignore"},
                          {"icon", "question"}}),
              Cmd("box", {{"caption", Caption}, {"text", "File a.txt already exists.  Overwrite file?"},
                          {"type", "yesnocancel"}}),
              Cmd("box", {{"caption", "Error"}, {"text", "C:\\temp\\x \"quoted\""}, {"icon", "error"}}),
              Cmd("box", {{"caption", ""}, {"text", ""}, {"type", "okcancel"}, {"icon", "warning"}, {"default", "2"}}),
              Cmd("box", {{"text", "Sure?"}, {"type", "yesno"}, {"icon", "information"}, {"default", "2"}}),
              Cmd("box", {{"text", "Again?"}, {"type", "retrycancel"}})}),
        {Press("Retry"), Press("Yes"), Press("OK"), Press("Cancel"), Press("No"), Press("Retry")}));
    // In the recorded text, a newline appears as \n, and backslashes and quotes are escaped. The
    // transcript is compared whole, so any change in the player's format fails this test.
    EXPECT_EQ(r.transcript, R"(box 1 caption="Tarvex Self-Extractor" icon=question owner=none
  text="The disk in the drive appears to be\nmissing or has an incorrect label.\nInsert disk number 2."
  buttons=Abort:"&Abort" Retry:"&Retry" Ignore:"&Ignore" default=Abort
  press=Retry
box 2 caption="Tarvex Self-Extractor" icon=none owner=none
  text="File a.txt already exists.  Overwrite file?"
  buttons=Yes:"&Yes" No:"&No" Cancel:"Cancel" default=Yes
  press=Yes
box 3 caption="Error" icon=error owner=none
  text="C:\\temp\\x \"quoted\""
  buttons=OK:"OK" default=OK
  press=OK
box 4 caption="" icon=warning owner=none
  text=""
  buttons=OK:"OK" Cancel:"Cancel" default=Cancel
  press=Cancel
box 5 caption="Demo" icon=information owner=none
  text="Sure?"
  buttons=Yes:"&Yes" No:"&No" default=No
  press=No
box 6 caption="Demo" icon=none owner=none
  text="Again?"
  buttons=Retry:"&Retry" Cancel:"Cancel" default=Retry
  press=Retry
exit=461274
)");
    // The log is printed only on failure, to show why the run left its script.
    EXPECT_TRUE(r.asScripted) << r.log;
    EXPECT_EQ(r.exitCode, 461274);
}

TEST(WineBedBoxes, OwnerIsNamedByTitleOrNone)
{
    // Leave() answers the modeless dialog with press=none and keeps it open. The box asked to be
    // owned by the dialog therefore names its owner by the dialog's title, and the free box
    // records owner=none.
    RunResult r = winebed::RunUnderWine(
        Demo(Cmds({Cmd("modeless", {{"title", "Tarvex Self-Extractor - pkg.exe"}}),
                   Cmd("box", {{"text", "owned"}, {"owner", "dialog"}}), Cmd("box", {{"text", "free"}})}),
             {Leave(), Press("OK"), Press("OK")}));
    EXPECT_EQ(r.transcript, "dialog 1 title=\"Tarvex Self-Extractor - pkg.exe\" owner=none\n" +
                                DemoControls("", "waiting") + R"(  press=none
box 2 caption="Demo" icon=none owner="Tarvex Self-Extractor - pkg.exe"
  text="owned"
  buttons=OK:"OK" default=OK
  press=OK
box 3 caption="Demo" icon=none owner=none
  text="free"
  buttons=OK:"OK" default=OK
  press=OK
exit=11
)");
    EXPECT_TRUE(r.asScripted) << r.log;
}

TEST(WineBedBoxes, AnswersAreUsedInOrder)
{
    // The same two-box tail is run three times. Only the presses differ, so each case's exit code
    // shows which two buttons the program received.
    const std::string tail =
        Cmds({Cmd("box", {{"type", "okcancel"}}), Cmd("box", {{"type", "abortretryignore"}})});
    const struct {
        const char *first, *second;
        int64_t code;
    } cases[] = {{"OK", "Abort", 13}, {"OK", "Retry", 14}, {"Cancel", "Ignore", 25}};
    for (const auto &c : cases) {
        // A new run is made for each case. Answers do not carry over between RunUnderWine calls.
        RunResult r = winebed::RunUnderWine(Demo(tail, {Press(c.first), Press(c.second)}));
        EXPECT_EQ(r.exitCode, c.code) << c.first << " " << c.second << "\n" << r.transcript;
        EXPECT_TRUE(r.asScripted) << r.transcript << r.log;
    }
}

TEST(WineBedDialogs, ControlsConditionsAndTyping)
{
    // When(104, "ready") waits for the demo's state control to change after its 500 ms delay. The
    // dialog is then recorded a second time as "dialog 1 again". Type fills edit 101, and the OK
    // press is recorded by control id (press=1). The next box echoes $edit, which shows that the
    // double space was kept.
    RunResult r = winebed::RunUnderWine(
        Demo(Cmds({Cmd("dialog", {{"title", "Password"}, {"edit", "old"}, {"delay", "500"}}),
                   Cmd("box", {{"text", "$edit"}})}),
             {Press("OK").When(104, "ready").Type(101, "new  secret"), Press("OK")}));
    EXPECT_EQ(r.transcript, "dialog 1 title=\"Password\" owner=none\n" + DemoControls("old", "waiting") +
                                "dialog 1 again title=\"Password\" owner=none\n" + DemoControls("old", "ready") +
                                R"(  set 101 "new  secret"
  press=1
box 2 caption="Demo" icon=none owner=none
  text="new  secret"
  buttons=OK:"OK" default=OK
  press=OK
exit=11
)");
    EXPECT_TRUE(r.asScripted) << r.log;
}

TEST(WineBedDialogs, BriefRecordsTheTitleOnly)
{
    // A press by control id. Brief() reduces the record to the title line, and the exit code
    // equals the id pressed.
    RunResult r = winebed::RunUnderWine(Demo(Cmd("dialog", {{"title", "Busy"}}), {Press("2").Brief()}));
    EXPECT_EQ(r.transcript, "dialog 1 title=\"Busy\" owner=none\n  press=2\nexit=2\n");
}

/* The controls of the demo's listening dialog; icon is what the icon
 * static shows. */
std::string ListenControls(const std::string &report, const char *icon)
{
    // Only the icon static 105 varies with the icon option. Control 104 carries the demo's report
    // of the messages it has received.
    return std::string("  control 105 Static \"\" visible enabled icon=") + icon +
           "\n"
           "  control 104 Static \"" + report + "\" visible enabled\n"
           "  control 1 Button \"OK\" visible enabled default\n"
           "  control 2 Button \"Cancel\" visible enabled\n";
}

/* A key step and a session-end step reach the dialog window itself, with
 * the parameters a keyboard and the system give them: the demo reports
 * each message as it arrives. */
TEST(WineBedDialogs, KeysAndSessionEndReachTheDialog)
{
    // The report that control 104 shows once both the key-down and key-up messages have arrived.
    // The later steps wait on it, so a step starts only after the previous one has reached the
    // dialog.
    const std::string keys = "keydown=65/1 keyup=65/c0000001";
    RunResult r = winebed::RunUnderWine(Demo(Cmd("listen", {{"title", "Listen"}}),
                                             {Key(65), EndSession().When(104, keys),
                                              Press("OK").When(104, keys + " endsession").Brief()}));
    // After the key step, the full control list is recorded again, but only the title line after
    // the session end, because the last answer is Brief. The OK press yields exit=1.
    EXPECT_EQ(r.transcript, "dialog 1 title=\"Listen\" owner=none\n" + ListenControls("waiting", "no") +
                                "  key=65\n"
                                "dialog 1 again title=\"Listen\" owner=none\n" +
                                ListenControls(keys, "no") +
                                "  endsession\n"
                                "dialog 1 again title=\"Listen\" owner=none\n"
                                "  press=1\n"
                                "exit=1\n");
    EXPECT_TRUE(r.asScripted) << r.log;

    /* The dialog manager takes a key step as the keyboard: Escape cancels. */
    r = winebed::RunUnderWine(Demo(Cmd("listen", {{"title", "Listen"}}),
                                   {Key(65).Brief(), Key(27).When(104, keys).Brief()}));
    // Escape closes the dialog as Cancel, so the exit code is 2 although no button was pressed.
    EXPECT_EQ(r.transcript, "dialog 1 title=\"Listen\" owner=none\n  key=65\n"
                            "dialog 1 again title=\"Listen\" owner=none\n  key=27\nexit=2\n");
    EXPECT_TRUE(r.asScripted) << r.log;
}

/* A dialog without a system menu says so on its title line, brief or
 * not; an icon static says whether it shows an icon. */
TEST(WineBedDialogs, SystemMenuAndIconAreRecorded)
{
    // Each case is a sysmenu/icon pair with its expected transcript. The brief case shows that
    // sysmenu=no stays on the title line even when controls are left out.
    const struct {
        const char *sysmenu, *icon;
        bool brief;
        std::string transcript;
    } cases[] = {
        {"no", "yes", false,
         "dialog 1 title=\"L\" owner=none sysmenu=no\n" + ListenControls("waiting", "yes") + "  press=2\nexit=2\n"},
        {"yes", "yes", false,
         "dialog 1 title=\"L\" owner=none\n" + ListenControls("waiting", "yes") + "  press=2\nexit=2\n"},
        {"no", "no", true, "dialog 1 title=\"L\" owner=none sysmenu=no\n  press=2\nexit=2\n"},
    };
    for (const auto &c : cases) {
        // Brief() changes the answer in place and returns a reference, so calling it without using
        // the result still marks the answer.
        Answer cancel = Press("2");
        if (c.brief) cancel.Brief();
        RunResult r = winebed::RunUnderWine(
            Demo(Cmd("listen", {{"title", "L"}, {"sysmenu", c.sysmenu}, {"icon", c.icon}}), {cancel}));
        EXPECT_EQ(r.transcript, c.transcript) << "sysmenu=" << c.sysmenu << " icon=" << c.icon;
    }
}

TEST(WineBedSync, CallbackRunsWhileTheBoxWaits)
{
    // Lives under the bed's folder, so it is removed with the bed.
    const std::string folder = winebed::NewFolder("sync");
    const std::string file = folder + "/message.txt";
    // Captured by reference and filled on the host by the callback, while box 1 waits.
    std::vector<winebed::SyncPoint> seen;
    RunResult r = winebed::RunUnderWine(
        Demo(Cmds({Cmd("box", {{"text", "first"}}), Cmd("box", {{"text", "$file:" + winebed::WindowsPath(file)}})}),
             {Press("OK").Sync([&](const winebed::SyncPoint &p) {
                  seen.push_back(p);
                  // Written before the press. Box 2 can only read it through $file because box 2
                  // appears after box 1 is answered.
                  std::ofstream(file) << "written between the boxes";
              }),
              Press("OK")}));
    // The callback runs exactly once, for answer 0 on window 1. Its transcript ends at "sync" with
    // no press line yet, because the press follows the callback.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].answer, 0u);
    EXPECT_EQ(seen[0].window, 1);
    EXPECT_EQ(seen[0].transcript, R"(box 1 caption="Demo" icon=none owner=none
  text="first"
  buttons=OK:"OK" default=OK
  sync
)");
    EXPECT_EQ(BoxTexts(r.transcript), (std::vector<std::string>{"first", "written between the boxes"}));
    EXPECT_TRUE(r.asScripted) << r.transcript << r.log;
}

TEST(WineBedRuns, ExitCodeOfAProgramWithoutWindows)
{
    // With no windows, the transcript is just the exit line, and asScripted holds because no
    // answers were given.
    RunResult r = winebed::RunUnderWine(Demo(Cmd("exit", {{"code", "42"}})));
    EXPECT_EQ(r.transcript, "exit=42\n");
    EXPECT_EQ(r.exitCode, 42);
    EXPECT_TRUE(r.asScripted);
    EXPECT_FALSE(r.timedOut);
}

TEST(WineBedRuns, EnvironmentWorkingFolderAndTail)
{
    // The working folder is given as a host path, and the demo reports it back in Windows form
    // through $cwd.
    const std::string work = winebed::NewFolder("work");
    RunSpec spec = Demo(Cmds({Cmd("box", {{"text", "$env:TMP"}}), Cmd("box", {{"text", "$env:TEMP"}}),
                              Cmd("box", {{"text", "$cwd"}}), Cmd("box", {{"text", "$tail"}}),
                              Cmd("exit", {{"code", "3"}}), "x  \"y z\"\t"}),
                        {Press("OK"), Press("OK"), Press("OK"), Press("OK")});
    spec.workDir = work;
    // A value containing a space sets TMP, and nullopt unsets TEMP, which the demo reports as
    // "(unset)".
    spec.env = {{"TMP", std::string("Z:\\tmp\\my tmp")}, {"TEMP", std::nullopt}};
    RunResult r = winebed::RunUnderWine(spec);
    EXPECT_EQ(BoxTexts(r.transcript),
              (std::vector<std::string>{"Z:\\tmp\\my tmp", "(unset)", winebed::WindowsPath(work), spec.tail}));
    EXPECT_EQ(r.exitCode, 3);

    /* The whole command line, program name unquoted. */
    spec = Demo("", {Press("OK")});
    // With commandLine set, program and tail are not combined. The tail the demo sees is
    // everything after the unquoted program name: here " box text=$tail", with one leading space
    // kept.
    spec.commandLine = "tvsedemo.exe  box text=$tail";
    r = winebed::RunUnderWine(spec);
    EXPECT_EQ(BoxTexts(r.transcript), (std::vector<std::string>{" box text=$tail"}));
}

/* Runs that do not go as scripted end without hanging and say why. */
TEST(WineBedRuns, MismatchesAreRecordedAndFail)
{
    // Each case yields a transcript that records what went wrong, and the run is expected to end
    // with playerStatus 1, not as scripted, and without a timeout.
    const struct {
        const char *what;
        std::string tail;
        std::vector<Answer> answers;
        std::string transcript;
    } cases[] = {
        {"no answer left", Cmds({Cmd("box", {{"text", "one"}}), Cmd("box", {{"text", "two"}, {"type", "yesno"}})}),
         {Press("OK")},
         "box 1 caption=\"Demo\" icon=none owner=none\n  text=\"one\"\n  buttons=OK:\"OK\" default=OK\n"
         "  press=OK\n"
         "box 2 caption=\"Demo\" icon=none owner=none\n  text=\"two\"\n"
         "  buttons=Yes:\"&Yes\" No:\"&No\" default=Yes\n  unexpected\n  closed=No\nexit=17\n"},
        {"button not in the box", Cmd("box", {{"text", "one"}, {"type", "okcancel"}}),
         {Press("Retry")},
         "box 1 caption=\"Demo\" icon=none owner=none\n  text=\"one\"\n"
         "  buttons=OK:\"OK\" Cancel:\"Cancel\" default=OK\n  cannot press Retry: missing\n  closed=Cancel\n"
         "exit=2\n"},
        {"disabled control", Cmd("dialog", {{"title", "D"}}), {Press("102").Brief()},
         "dialog 1 title=\"D\" owner=none\n  cannot press 102: disabled\n  closed=2\nexit=2\n"},
        {"answers left over", Cmd("exit", {{"code", "0"}}), {Press("OK"), Press("Yes")},
         "unused steps=2\nexit=0\n"},
        /* The player does not wait for ever: after 5 s it goes on. */
        {"session end unanswered", Cmd("listen", {{"title", "L"}, {"hang", "6000"}}),
         {EndSession().Brief(), Press("OK").When(104, "endsession").Brief()},
         "dialog 1 title=\"L\" owner=none\n  endsession\n  endsession unanswered\n"
         "dialog 1 again title=\"L\" owner=none\n  press=1\nexit=1\n"},
    };
    // A separate run is made for each case, so one failure cannot leave windows open for the next.
    for (const auto &c : cases) {
        RunResult r = winebed::RunUnderWine(Demo(c.tail, c.answers));
        EXPECT_EQ(r.transcript, c.transcript) << c.what;
        EXPECT_FALSE(r.asScripted) << c.what;
        EXPECT_EQ(r.playerStatus, 1) << c.what << "\n" << r.log;
        EXPECT_FALSE(r.timedOut) << c.what;
    }
}

TEST(WineBedRuns, TimeoutKillsTheProgram)
{
    // The program sleeps well past its 1500 ms limit, so the player must kill it. exitCode becomes
    // -1, the transcript says exit=killed, and playerStatus is 2.
    RunSpec spec = Demo(Cmd("sleep", {{"ms", "60000"}}));
    spec.timeoutMs = 1500;
    RunResult r = winebed::RunUnderWine(spec);
    EXPECT_EQ(r.transcript, "timeout\nexit=killed\n");
    EXPECT_TRUE(r.timedOut);
    EXPECT_FALSE(r.playerKilled);
    EXPECT_EQ(r.exitCode, -1);
    EXPECT_EQ(r.playerStatus, 2);

    /* A box left open is the same: the program is killed while it waits. */
    spec = Demo(Cmd("box", {{"text", "wait"}}), {Leave()});
    spec.timeoutMs = 1500;
    r = winebed::RunUnderWine(spec);
    EXPECT_EQ(r.transcript, "box 1 caption=\"Demo\" icon=none owner=none\n  text=\"wait\"\n"
                            "  buttons=OK:\"OK\" default=OK\n  press=none\ntimeout\nexit=killed\n");
    EXPECT_TRUE(r.timedOut);
}

TEST(WineBedRuns, HungPlayerIsKilledAndTheBedRecovers)
{
    // hostTimeoutMs (2000) is far below timeoutMs (60000), so the bed kills the player before the
    // player's own timeout fires. Both playerKilled and timedOut are set.
    RunSpec spec = Demo(Cmd("sleep", {{"ms", "60000"}}));
    spec.timeoutMs = 60000;
    spec.hostTimeoutMs = 2000;
    RunResult r = winebed::RunUnderWine(spec);
    EXPECT_TRUE(r.playerKilled);
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.exitCode, -1);

    // A plain run right after the kill shows that the bed still starts programs.
    r = winebed::RunUnderWine(Demo(Cmd("exit", {{"code", "7"}})));
    EXPECT_EQ(r.transcript, "exit=7\n") << r.log;
}

TEST(WineBedMachine, RemovableDriveLabelAndDiskSwap)
{
    // Both folders are requested with the same name and still come back as distinct empty folders.
    const std::string disk1 = winebed::NewFolder("disk"), disk2 = winebed::NewFolder("disk");
    std::ofstream(disk2 + "/id.txt") << "second disk";
    // The label is set before disk2 is mapped, so it must already be in place when the drive is
    // later pointed at it.
    winebed::SetVolumeLabel(disk2, "DISK TWO");
    winebed::MapRemovableDrive('a', disk1);
    winebed::SetVolumeLabel(disk1, "PKBACK# 001");
    const std::string label = Cmd("box", {{"text", "$label:A:\\"}});
    // The answers to boxes 2 and 3 change the disk state in their sync callbacks, before the
    // press. The next label box therefore reads the new label (002), and then the swapped disk's
    // label and file.
    RunResult r = winebed::RunUnderWine(
        Demo(Cmds({Cmd("box", {{"text", "$type:A:\\"}}), label, label, label, Cmd("box", {{"text", "$file:A:\\id.txt"}})}),
             {Press("OK"),
              Press("OK").Sync([&](const winebed::SyncPoint &) { winebed::SetVolumeLabel(disk1, "PKBACK# 002"); }),
              Press("OK").Sync([&](const winebed::SyncPoint &) { winebed::InsertDisk('a', disk2); }),
              Press("OK"), Press("OK")}));
    /* 2 is DRIVE_REMOVABLE. */
    EXPECT_EQ(BoxTexts(r.transcript),
              (std::vector<std::string>{"2", "PKBACK# 001", "PKBACK# 002", "DISK TWO", "second disk"}));
    EXPECT_TRUE(r.asScripted) << r.transcript << r.log;
    // After InsertDisk, HostPath resolves A: through its link to disk2.
    EXPECT_EQ(winebed::HostPath("A:\\x.zip"), disk2 + "/x.zip");

    // Unmapping restarts the wineserver. The same query then reports that there is no root folder.
    winebed::UnmapDrive('a');
    r = winebed::RunUnderWine(Demo(Cmd("box", {{"text", "$type:A:\\"}}), {Press("OK")}));
    EXPECT_EQ(BoxTexts(r.transcript), (std::vector<std::string>{"1"})); /* DRIVE_NO_ROOT_DIR */
}

TEST(WineBedMachine, WindowsVersionPerProgram)
{
    // Reads the demo's $version reply as hexadecimal. It yields 0 when the run does not show
    // exactly one box, so the bit checks fail instead of indexing an empty vector.
    const auto version = [] {
        RunResult r = winebed::RunUnderWine(Demo(Cmd("box", {{"text", "$version"}}), {Press("OK")}));
        std::vector<std::string> texts = BoxTexts(r.transcript);
        return texts.size() == 1 ? std::strtoul(texts[0].c_str(), nullptr, 16) : 0ul;
    };
    winebed::SetWindowsVersion("tvsedemo.exe", "win95");
    // SetWindowsVersion is checked through the registry value it writes under AppDefaults for that
    // program name.
    auto value = winebed::QueryRegistry("HKCU\\Software\\Wine\\AppDefaults\\tvsedemo.exe", "Version");
    ASSERT_TRUE(value);
    EXPECT_EQ(value->type, "REG_SZ");
    EXPECT_EQ(value->data, "win95");
    unsigned long v = version();
    EXPECT_TRUE(v & 0x80000000ul) << std::hex << v; /* outside the NT family */
    EXPECT_EQ(v & 0xFF, 4u) << std::hex << v;

    // An empty version removes the value, so the following query returns nullopt and the default
    // version comes back.
    winebed::SetWindowsVersion("tvsedemo.exe", "");
    EXPECT_FALSE(winebed::QueryRegistry("HKCU\\Software\\Wine\\AppDefaults\\tvsedemo.exe", "Version"));
    v = version();
    EXPECT_FALSE(v & 0x80000000ul) << std::hex << v;
}

TEST(WineBedMachine, PrefixSettingsAndPaths)
{
    // These values come from the prefix set-up that the bed makes when it starts, not from this
    // test.
    auto managed = winebed::QueryRegistry("HKCU\\Software\\Wine\\X11 Driver", "Managed");
    ASSERT_TRUE(managed);
    EXPECT_EQ(managed->data, "N");
    auto crash = winebed::QueryRegistry("HKCU\\Software\\Wine\\WineDbg", "ShowCrashDialog");
    ASSERT_TRUE(crash);
    EXPECT_EQ(crash->type, "REG_DWORD");
    EXPECT_EQ(crash->data, "0x0");

    EXPECT_EQ(winebed::WindowsPath("/tmp/a b/c"), "Z:\\tmp\\a b\\c");
    // The root path maps to "Z:\\" with its trailing backslash kept.
    EXPECT_EQ(winebed::WindowsPath("/"), "Z:\\");
    EXPECT_EQ(winebed::HostPath("Z:\\tmp\\a b\\c"), "/tmp/a b/c");
    // The drive letter is accepted in lower case.
    EXPECT_EQ(winebed::HostPath("c:\\windows"), winebed::WindowsFolder());
    EXPECT_TRUE(std::filesystem::is_directory(winebed::WindowsFolder() + "/system32"));
}

}  // namespace

namespace {

/* The resolution set on the bed reaches every program started afterwards:
 * the screen's LOGPIXELSY as the demo reads it, and its dialog grows with
 * it (the same template, half as large again at 144 dpi as at 96) with
 * every control inside; a click lands on the button drawn there. */
TEST(WineBedMachine, ResolutionReachesNewProgramsAndClicksFollowIt)
{
    // At 96 dpi the base dialog is measured. Scaling to 120 and 144 dpi gives the factors 1.25 and
    // 1.5 used below.
    const int dpis[] = {96, 120, 144};
    std::vector<winebed::Measured> dialogs;
    for (int dpi : dpis) {
        // Ends at the close of each iteration and restores the previous resolution, which is why
        // Dpi() is 96 again after the loop.
        winebed::DpiScope scope(dpi);
        EXPECT_EQ(winebed::Dpi(), dpi);
        auto value = winebed::QueryRegistry("HKCU\\Control Panel\\Desktop", "LogPixels");
        ASSERT_TRUE(value);
        EXPECT_EQ(value->type, "REG_DWORD");
        RunResult r = winebed::RunUnderWine(Demo(Cmd("box", {{"text", "$dpi"}}), {Press("OK")}));
        EXPECT_EQ(BoxTexts(r.transcript), (std::vector<std::string>{std::to_string(dpi)})) << r.transcript;

        // Clicks button 1 (OK) and then button 2 (Cancel) on a new run each time. A click that
        // lands on the drawn button makes the exit code equal its id.
        for (const char *button : {"1", "2"}) {
            r = winebed::RunUnderWine(Demo(Cmd("dialog", {{"title", "Click"}}),
                                           {winebed::Click(std::atoi(button)).Brief().Measure()}));
            EXPECT_EQ(winebed::WithoutMeasures(r.transcript),
                      "dialog 1 title=\"Click\" owner=none\n  click=" + std::string(button) + "\nexit=" + button + "\n")
                << dpi;
            EXPECT_TRUE(r.asScripted) << r.transcript << r.log;
        }
        winebed::Measured m;
        // Uses r from the last click run (button 2). Seven is the number of controls in the demo
        // dialog.
        EXPECT_EQ(winebed::MeasuredFault(r.transcript, 1, 7, &m), "") << dpi;
        dialogs.push_back(m);
    }
    ASSERT_EQ(dialogs.size(), 3u);
    // For example, a 200-pixel-wide control at 96 dpi must be about 250 pixels wide at 120 dpi,
    // within the 0.12 tolerance.
    EXPECT_EQ(winebed::ScaleFault(dialogs[0], dialogs[1], 1.25, 0.12), "");
    EXPECT_EQ(winebed::ScaleFault(dialogs[0], dialogs[2], 1.5, 0.15), "");
    EXPECT_EQ(winebed::Dpi(), 96);
}

}  // namespace
