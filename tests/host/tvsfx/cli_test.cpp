// The tvsfx command line as package makers use it: the refusals of options
// given twice, meaningless or in conflict (each with its exact message, and
// nothing written); --help of every command; --version; the stub found
// without --stub; the mode of the written package; inspect --test.
#include "cli.h"
#include "fixture.h"

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <utility>

#include <sys/stat.h>

namespace tvsfxtest {
namespace {

namespace fs = std::filesystem;

// tvsfx with `input` as standard input and `places` to look for stubs.
CliResult Tvsfx(const std::vector<std::string>& args, const std::string& input = "",
              const tvsfx::StubPlaces& places = tvsfx::DefaultStubPlaces()) {
    // Tvsfx calls RunTvsfx in the same process, with string streams standing in for standard
    // input, output and error. A test therefore sees the exit status and the exact text of each
    // stream without starting a program.
    std::istringstream in(input);
    std::ostringstream out, err;
    int status = tvsfx::RunTvsfx(args, in, out, err, places);
    return {status, out.str(), err.str()};
}

// Builds the whole standard-error text of a refusal. For example, Usage("no command given") gives
// "tvsfx: no command given\ntry 'tvsfx --help'\n". The tests compare r.err with all of it, so a
// change to the prefix or to the hint line fails every refusal case.
std::string Usage(const std::string& message) { return "tvsfx: " + message + "\ntry 'tvsfx --help'\n"; }

// A failed stat is recorded with EXPECT and not ASSERT, so the test carries on and ModeOf returns
// 0 from the zeroed struct. The later mode comparison then fails as well.
mode_t ModeOf(const std::string& path) {
    struct stat st{};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    // Masking with 07777 drops the file-type bits of st_mode. It keeps the permission bits and the
    // setuid, setgid and sticky bits, so a regular file made with 0755 compares equal to 0755u.
    return st.st_mode & 07777;
}

// The umask for the time of a test.
class Umask {
public:
    // umask is process-wide and returns the previous mask. That mask is kept so the destructor can
    // restore it, and a mask set by one test does not reach the tests that run after it in the
    // same process.
    explicit Umask(mode_t mask) : old_(umask(mask)) {}
    ~Umask() { umask(old_); }

private:
    mode_t old_;
};

// ---------------------------------------------------------------------------
// Refusals: status 2, the exact message, nothing on standard output, nothing
// written.

struct Refusal {
    // Googletest uses this as the case name, through the lambda passed to
    // INSTANTIATE_TEST_SUITE_P. It must be unique in the suite and made of letters, digits and
    // underscores.
    const char* name;
    std::vector<std::string> extra;  // after build --stub S --archive A -o OUT
    std::string message;
};

// Googletest finds PrintTo by argument-dependent lookup. A failing case is then reported by its
// name instead of a byte dump of the struct.
void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

// Takes dir, Build and DefaultArchive from PackageTest and the Refusal to check from the parameter
// interface.
class CliRefusalTest : public PackageTest, public ::testing::WithParamInterface<Refusal> {};

// Every case goes through Build, which already gives --stub, --archive and -o. That is why
// output_twice needs only one more --output, stub_twice only one more --stub, and arch_with_stub
// is refused for --arch alone.
TEST_P(CliRefusalTest, RefusesWithItsMessageAndWritesNothing) {
    const Refusal& c = GetParam();
    std::string archive = DefaultArchive();
    // The folder is listed before and after the build. An out.exe, a partial file or a span folder
    // left behind would make the two lists differ.
    std::vector<std::string> before = dir.List();
    CliResult r = Build(archive, dir / "out.exe", c.extra);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, Usage(c.message));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(dir.List(), before);
}

// Some cases show rules that are easy to miss. command_twice_with_equals counts "--command=a" and
// "--command a" as the same option, even with the same value. three_times shows that a count above
// two is written out as "3 times". span_twice adds --span-dir so that its only fault is the
// repeated --span, not the missing folder of span_without_dir.
INSTANTIATE_TEST_SUITE_P(
    Refusals, CliRefusalTest,
    ::testing::Values(
        Refusal{"command_twice", {"--command", "a", "--command", "b"}, "--command is given twice; give it once"},
        Refusal{"command_twice_with_equals", {"--command=a", "--command", "a"},
                "--command is given twice; give it once"},
        Refusal{"flag_twice", {"--auto", "--auto"}, "--auto is given twice; give it once"},
        Refusal{"three_times", {"--info", "a", "--info", "b", "--info", "c"}, "--info is given 3 times; give it once"},
        Refusal{"output_twice", {"--output", "x.exe"}, "-o/--output is given twice; give it once"},
        Refusal{"stub_twice", {"--stub", "x.exe"}, "--stub is given twice; give it once"},
        Refusal{"span_twice", {"--span", "1k", "--span", "2k", "--span-dir", "set"},
                "--span is given twice; give it once"},
        Refusal{"no_crc_with_full_check", {"--no-crc", "--full-check"},
                "--full-check and --no-crc exclude each other: --full-check makes the self-check cover the whole "
                "image, --no-crc leaves the self-check out; give one of them"},
        Refusal{"no_crc_with_check_after_headers", {"--no-crc", "--check-after-headers"},
                "--check-after-headers and --no-crc exclude each other: --check-after-headers says where the "
                "self-check starts, --no-crc leaves the self-check out; give one of them"},
        Refusal{"shell_install_alone", {"--shell-install", "--command", "x"},
                "--shell-install needs --shell-execute: the verb \"Install\" is used only when the command is "
                "started through the shell; add --shell-execute or leave out --shell-install"},
        Refusal{"okcancel_without_query", {"--startup-okcancel", "--startup", "Go on?"},
                "--startup-okcancel needs --startup-query: OK and Cancel replace the Yes and No of a start-up "
                "question; add --startup-query or leave out --startup-okcancel"},
        Refusal{"query_without_message", {"--startup-query"},
                "--startup-query asks the start-up message as a question, but there is no start-up message; give "
                "--startup TEXT or leave out --startup-query"},
        Refusal{"wait_for_nothing", {"--wait-for-program"},
                "--wait-for-program needs --wait-program NAME: the stub waits only for a program named there; give "
                "--wait-program or leave out --wait-for-program"},
        Refusal{"volume_exe_without_span", {"--volume-exe"},
                "--volume-exe names the volume files of a spanned set .EXE: give --span and --span-dir, or leave "
                "out --volume-exe"},
        Refusal{"texts_raw_without_texts", {"--texts-raw"},
                "--texts-raw keeps the bytes of the configuration texts as given, but no text is given; leave out "
                "--texts-raw"},
        Refusal{"arch_with_stub", {"--arch", "x86_64"},
                "give only one of --stub and --arch: --stub names the stub itself, --arch chooses the installed "
                "stub of an architecture"},
        Refusal{"unknown_arch", {"--arch", "arm64"}, "--arch: \"arm64\" is not one of i686, x86_64"},
        Refusal{"flag_with_value", {"--auto=1"}, "--auto takes no value"},
        Refusal{"value_missing", {"--command"}, "--command needs a value"},
        Refusal{"unknown_option", {"--bogus"}, "unknown option --bogus"},
        Refusal{"unknown_short_option", {"-x"}, "unknown option -x"},
        Refusal{"two_package_files", {"a.toml", "b.toml"},
                "build takes one package file: \"a.toml\" and \"b.toml\" are two"},
        // The messages of before stay as they were.
        Refusal{"archive_and_folder", {"--folder", "."}, "give only one of --archive and --folder"},
        Refusal{"password_raw_alone", {"--password-raw"}, "--password-raw needs a password"},
        Refusal{"span_without_dir", {"--span", "1000"}, "--span needs --span-dir"},
        Refusal{"codepage", {"--codepage", "1252"}, "--codepage: \"1252\" is not a supported code page (437 or 850)"},
        Refusal{"flags_not_hex", {"--flags", "12g"}, "--flags: \"12g\" is not a hexadecimal 32-bit value"}),
    [](const ::testing::TestParamInfo<Refusal>& i) { return std::string(i.param.name); });

// Commands and inspect's options.
struct CommandRefusal {
    const char* name;
    std::vector<std::string> args;
    std::string message;
};

void PrintTo(const CommandRefusal& c, std::ostream* os) { *os << c.name; }

class CommandRefusalTest : public ::testing::TestWithParam<CommandRefusal> {};

// No fixture and no files are used. a.exe, b.exe and pw need not exist, because each expected
// result is the usage refusal with status 2 and empty standard output.
TEST_P(CommandRefusalTest, RefusesWithItsMessage) {
    CliResult r = Tvsfx(GetParam().args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, Usage(GetParam().message));
    EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Commands, CommandRefusalTest,
    ::testing::Values(
        CommandRefusal{"nothing", {}, "no command given"},
        CommandRefusal{"unknown_command", {"bogus"}, "unknown command bogus"},
        CommandRefusal{"unknown_option", {"--bogus"}, "unknown option --bogus"},
        CommandRefusal{"inspect_nothing", {"inspect"}, "inspect takes one package file"},
        CommandRefusal{"inspect_two", {"inspect", "a.exe", "b.exe"},
                       "inspect takes one package file: \"a.exe\" and \"b.exe\" are two"},
        CommandRefusal{"inspect_unknown_option", {"inspect", "--bogus", "a.exe"}, "unknown option --bogus"},
        CommandRefusal{"inspect_codepage_twice", {"inspect", "--codepage", "437", "--codepage", "850", "a.exe"},
                       "--codepage is given twice; give it once"},
        CommandRefusal{"inspect_password_without_test", {"inspect", "--password-file", "pw", "a.exe"},
                       "a password is for --test, which reads the members' data; give --test"},
        CommandRefusal{"inspect_two_passwords", {"inspect", "--test", "--password-file", "pw", "--password-stdin", "a.exe"},
                       "give only one of --password-file and --password-stdin"},
        CommandRefusal{"inspect_raw_alone", {"inspect", "--test", "--password-raw", "a.exe"},
                       "--password-raw needs a password"},
        CommandRefusal{"inspect_test_codepage", {"inspect", "--test", "--codepage", "850", "a.exe"},
                       "--codepage is for the listing of inspect; --test checks the members' data and reads no "
                       "names in a code page: leave out --codepage"},
        CommandRefusal{"inspect_bad_codepage", {"inspect", "--codepage", "1", "a.exe"},
                       "--codepage: \"1\" is not a supported code page (437 or 850)"},
        CommandRefusal{"build_nothing", {"build", "--stub", "s.exe"}, "build needs --archive or --folder"}),
    [](const ::testing::TestParamInfo<CommandRefusal>& i) { return std::string(i.param.name); });

// An option given once each on the command line and in its --flags bits
// is no option given twice; nor is a value that looks like an option.
TEST_F(PackageTest, ValuesThatLookLikeOptionsAreValues) {
    std::string archive = DefaultArchive();
    // "--auto" here is the value of --description and "-x" the value of --command, so neither
    // counts as an option. --flags 200 together with the one real --auto must not be refused as
    // --auto given twice. Inspect then has to show both the description text and SFX_AUTO_DEFAULT.
    CliResult r = Build(archive, dir / "out.exe", {"--description", "--auto", "--command", "-x", "--flags", "200", "--auto"});
    ASSERT_EQ(r.status, 0) << r.err;
    CliResult i = Cli({"inspect", dir / "out.exe"});
    EXPECT_NE(i.out.find("--auto"), std::string::npos) << i.out;
    EXPECT_NE(i.out.find("SFX_AUTO_DEFAULT"), std::string::npos) << i.out;
}

// ---------------------------------------------------------------------------
// Help and version.

TEST(CliHelp, EveryCommandHasItsHelp) {
    // --help, -h and the word help all give HelpText on standard output, with status 0 and nothing
    // on standard error.
    CliResult all = Tvsfx({"--help"});
    EXPECT_EQ(all.status, 0);
    EXPECT_EQ(all.out, tvsfx::HelpText());
    EXPECT_EQ(all.err, "");
    EXPECT_EQ(Tvsfx({"-h"}).out, tvsfx::HelpText());
    EXPECT_EQ(Tvsfx({"help"}).out, tvsfx::HelpText());

    // --help wins even after other options. "build --stub s --help" prints the build help instead
    // of refusing for a missing --archive or --folder.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"build", "--help"}, {"build", "-h"}, {"build", "--stub", "s", "--help"}}) {
        CliResult b = Tvsfx(args);
        EXPECT_EQ(b.status, 0);
        EXPECT_EQ(b.out, tvsfx::BuildHelpText());
        EXPECT_EQ(b.err, "");
    }
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"inspect", "--help"}, {"inspect", "-h"}, {"inspect", "--help", "some.exe"}}) {
        CliResult i = Tvsfx(args);
        EXPECT_EQ(i.status, 0);
        EXPECT_EQ(i.out, tvsfx::InspectHelpText());
        EXPECT_EQ(i.err, "");
    }

    const std::string build = tvsfx::BuildHelpText(), inspect = tvsfx::InspectHelpText();
    // These spot checks cover option spellings with their argument names, such as "--stub FILE"
    // and "-o, --output FILE". A help text reworded by hand still has to show them.
    for (const char* part : {"--stub FILE", "--arch ARCH", "--print-config", "--strict", "PACKAGE.toml",
                             "-o, --output FILE", "--shell-install", "package file"})
        EXPECT_NE(build.find(part), std::string::npos) << part;
    for (const char* part : {"--codepage N", "--test", "--password-file FILE", "--password-stdin", "--password-raw"})
        EXPECT_NE(inspect.find(part), std::string::npos) << part;
    // The inspect help must not mention --stub, since inspect does not take it.
    EXPECT_EQ(inspect.find("--stub"), std::string::npos);
    // The whole help holds both.
    EXPECT_NE(all.out.find("--print-config"), std::string::npos);
    // The top-level help holds text from both commands: an option of build and the opening words
    // of inspect's description.
    EXPECT_NE(all.out.find("inspect: prints the header"), std::string::npos);
}

// Every option that the help of a command names is one that the command
// takes: the help, written by hand, and the table of options the parser
// is made from do not drift apart.
TEST(CliHelp, EveryOptionTheHelpNamesIsTaken) {
    const std::pair<std::string, std::string> commands[] = {{"build", tvsfx::BuildHelpText()},
                                                            {"inspect", tvsfx::InspectHelpText()}};
    for (const auto& [command, help] : commands) {
        std::set<std::string> named;
        // Matches "--" followed by at least two characters that start and end with a lowercase
        // letter or digit. "--stub FILE" yields "--stub", "--password-raw" is taken whole, and
        // short options such as -o are not matched at all.
        const std::regex option("--[a-z0-9][a-z0-9-]*[a-z0-9]");
        for (auto it = std::sregex_iterator(help.begin(), help.end(), option); it != std::sregex_iterator(); ++it)
            named.insert(it->str());
        // These lower bounds keep the check from passing without testing anything. A regex that
        // matched almost nothing would leave the loop below with nothing to check.
        EXPECT_GE(named.size(), command == "build" ? 50u : 5u) << command;
        for (const std::string& name : named) {
            // Each option is given alone, so refusals such as "needs a value" or "needs --archive
            // or --folder" are expected and allowed. Only "unknown option" shows that the help and
            // the parser's table of options have drifted apart.
            CliResult r = Tvsfx({command, name});
            EXPECT_EQ(r.err.find("unknown option"), std::string::npos) << command << " " << name << ": " << r.err;
        }
    }
}

// The program itself: inspect --help opens no file named --help.
TEST(CliHelp, TheProgramPrintsTheHelpOfEachCommand) {
    std::string log;
    // This runs the built executable through the shell. The path macro is put in single quotes so
    // a path with spaces stays one word. Equality with InspectHelpText shows that the real main
    // reaches the same help path as RunTvsfx.
    EXPECT_EQ(Shell("'" TVSFX_EXE "' inspect --help", &log), 0) << log;
    EXPECT_EQ(log, tvsfx::InspectHelpText());
    EXPECT_EQ(Shell("'" TVSFX_EXE "' build --help", &log), 0) << log;
    EXPECT_EQ(log, tvsfx::BuildHelpText());
    EXPECT_EQ(Shell("'" TVSFX_EXE "' --help", &log), 0) << log;
    EXPECT_EQ(log, tvsfx::HelpText());
}

TEST(CliVersion, PrintsTheProjectsVersion) {
    CliResult r = Tvsfx({"--version"});
    EXPECT_EQ(r.status, 0);
    // The version comes from TVSE_PROJECT_VERSION through string-literal concatenation. The text
    // is checked in process, against VersionText, and from the real executable.
    EXPECT_EQ(r.out, "tvsfx " TVSE_PROJECT_VERSION "\n");
    EXPECT_EQ(tvsfx::VersionText(), r.out);
    std::string log;
    EXPECT_EQ(Shell("'" TVSFX_EXE "' --version", &log), 0) << log;
    EXPECT_EQ(log, "tvsfx " TVSE_PROJECT_VERSION "\n");
}

// ---------------------------------------------------------------------------
// The mode of what build writes: a program's.

TEST_F(PackageTest, PackageIsWrittenExecutable) {
    std::string archive = DefaultArchive();
    // The expected mode is 0777 & ~mask: 022 gives 0755, 077 gives 0700 and 002 gives 0775.
    // std::to_string prints the mask in decimal, so the files are out18.exe, out63.exe and
    // out2.exe.
    for (mode_t mask : {mode_t(022), mode_t(077), mode_t(002)}) {
        Umask m(mask);
        std::string out = dir / ("out" + std::to_string(mask) + ".exe");
        CliResult r = Build(archive, out, {"--command", kSystemCommand});
        ASSERT_EQ(r.status, 0) << r.err;
        // Each Umask lasts one loop pass, so each file is written under its own mask only.
        EXPECT_EQ(ModeOf(out), 0777 & ~mask) << std::oct << mask;
    }
    // Replacing a package of another mode gives the new one the same mode.
    Umask m(022);
    // out18.exe was written under mask 022 as 0755 and is now set to 0600. The rebuild under 022
    // must give 0755 again, the mode the umask allows and not the mode of the file it replaces.
    chmod((dir / "out18.exe").c_str(), 0600);
    ASSERT_EQ(Build(archive, dir / "out18.exe", {"--command", kSystemCommand}).status, 0);
    EXPECT_EQ(ModeOf(dir / "out18.exe"), 0755u);
}

// A package written into the folder it packs would be packed into the
// next build, and -o src/setup.exe would replace the application's own
// setup.exe: refused before anything is read or written.
TEST_F(PackageTest, OutputInsideTheFolderIsRefusedAndNothingWritten) {
    // A folder app is packed while the output is aimed at a place inside it. The first case writes
    // straight over app/setup.exe. The second writes a spanned set whose --span-dir lies inside
    // app.
    const std::string src = dir / "app";
    fs::create_directories(src);
    WriteBytes(src + "/setup.exe", Lines(3));
    for (const std::vector<std::string>& place :
         {std::vector<std::string>{"-o", src + "/setup.exe"},
          std::vector<std::string>{"-o", "SETUP.EXE", "--span", "100k", "--span-dir", src + "/set"}}) {
        std::vector<std::string> args = {"build", "--stub", stub, "--folder", src, "--command", "setup.exe"};
        args.insert(args.end(), place.begin(), place.end());
        CliResult r = Tvsfx(args);
        // The expected status is 1 and not 2: this is an error found from the paths, reported
        // without the usage hint.
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("inside the folder " + src), std::string::npos) << r.err;
        // The existing setup.exe keeps its three lines, and the set folder is never created. The
        // refusal comes before any output is opened or any folder is made.
        EXPECT_EQ(ReadBytes(src + "/setup.exe"), Lines(3));
        EXPECT_FALSE(fs::exists(src + "/set"));
    }
}

TEST_F(PackageTest, SpannedSetsExecutablesAreWrittenExecutable) {
    Files files = SampleFiles();
    // The extra 60000-byte member is there so that the archive fills more than one 30k volume. A
    // set with at least two volumes is what gives volume .EXE files in the second pass.
    files["c.bin"] = Noise(60000, 7);
    std::string archive = MakeArchive("big.zip", files, "zip -q -r {out} .");
    // Under umask 027 an executable gets 0777 & ~027 = 0750 and any other file gets 0666 & ~027 =
    // 0640. The loop below checks exactly these two modes.
    Umask m(027);
    for (bool volumeExe : {false, true}) {
        std::string set = dir / (volumeExe ? "set-exe" : "set-zip");
        std::vector<std::string> args = {"--span", "30k", "--span-dir", set, "--command", kSystemCommand};
        if (volumeExe) args.push_back("--volume-exe");
        CliResult r = Build(archive, "SETUP.EXE", args);
        ASSERT_EQ(r.status, 0) << r.err;
        int exes = 0;
        // The set is laid out as one subfolder per disk, each holding that disk's files, so two
        // directory levels are walked.
        for (const auto& disk : fs::directory_iterator(set))
            for (const auto& f : fs::directory_iterator(disk.path())) {
                std::string name = f.path().filename().string();
                // A name counts as an executable only if it is longer than four characters and
                // ends in upper-case ".EXE". Any other file must have the 0640 mode.
                bool exe = name.size() > 4 && name.substr(name.size() - 4) == ".EXE";
                exes += exe;
                EXPECT_EQ(ModeOf(f.path().string()), exe ? 0750u : 0640u) << f.path();
            }
        // Without --volume-exe the set must hold at least one .EXE file. With it, at least two.
        EXPECT_GE(exes, volumeExe ? 2 : 1);
    }
}

// ---------------------------------------------------------------------------
// The stub found without --stub.

class DefaultStubTest : public PackageTest {
public:
    // A layout PREFIX/bin/tvsfx, PREFIX/share/tvsfx/stub-*.exe of fake
    // stubs whose bytes differ (their signature lies elsewhere).
    tvsfx::StubPlaces Installed(bool withI686 = true, bool withX64 = true) {
        // Only selfExe is set in the returned places. The built-tree paths keep their defaults
        // unless a test sets them, so the installed stubs are found from prefix/bin/tvsfx through
        // prefix/share/tvsfx.
        fs::create_directories(dir / "prefix/bin");
        fs::create_directories(dir / "prefix/share/tvsfx");
        FakeStub a, b;
        // The second fake stub has its signature at 700. The tests expect 600 for the default one,
        // so the offset of the first signature tells which stub a package was made from.
        b.sigPos = 700;
        if (withI686) WriteBytes(dir / "prefix/share/tvsfx/stub-i686.exe", a.Make());
        if (withX64) WriteBytes(dir / "prefix/share/tvsfx/stub-x86_64.exe", b.Make());
        tvsfx::StubPlaces p;
        p.selfExe = dir / "prefix/bin/tvsfx";
        return p;
    }

    // The stub part of a package: its bytes up to the configuration block.
    Bytes StubPart(const std::string& package, std::size_t stubSize) {
        Bytes f = ReadBytes(package);
        f.resize(stubSize);
        return f;
    }

    CliResult BuildWith(const tvsfx::StubPlaces& places, const std::vector<std::string>& extra,
                        const std::string& out) {
        // No --stub is given, so the stub can come only from places. This is the search under
        // test.
        std::vector<std::string> args = {"build", "--archive", DefaultArchive(), "-o", out};
        args.insert(args.end(), extra.begin(), extra.end());
        return Tvsfx(args, "", places);
    }
};

TEST_F(DefaultStubTest, TakesTheStubInstalledBesideTheProgram) {
    tvsfx::StubPlaces places = Installed();
    // The built-tree i686 stub points to a file that does not exist. A successful build can
    // therefore only have used the installed stub-i686.exe.
    places.builtI686 = dir / "absent-i686.exe";
    CliResult r = BuildWith(places, {}, dir / "a.exe");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::size_t> sigs = FindSig(ReadBytes(dir / "a.exe"));
    ASSERT_FALSE(sigs.empty());
    // No --arch gives i686: the signature at 600 is the first fake stub's, and 700 would mean the
    // x86_64 one.
    EXPECT_EQ(sigs[0], 600u);  // the i686 one

    r = BuildWith(places, {"--arch", "x86_64"}, dir / "b.exe");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(FindSig(ReadBytes(dir / "b.exe")).at(0), 700u);

    r = BuildWith(places, {"--arch", "i686"}, dir / "c.exe");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(FindSig(ReadBytes(dir / "c.exe")).at(0), 600u);
}

TEST_F(DefaultStubTest, FallsBackOnTheBuildTreesStub) {
    // Nothing is installed, so the x86_64 stub can only come from builtX86_64, which is set to the
    // fixture's stub.
    tvsfx::StubPlaces places = Installed(false, false);
    places.builtX86_64 = stub;
    CliResult r = BuildWith(places, {"--arch", "x86_64"}, dir / "a.exe");
    ASSERT_EQ(r.status, 0) << r.err;
    Bytes fake = FakeStub().Make();
    // The first 600 bytes of the package must match those of a default FakeStub, which shows the
    // package was made from the stub at builtX86_64.
    EXPECT_EQ(StubPart(dir / "a.exe", 600), Bytes(fake.begin(), fake.begin() + 600));

    // This build's own tvsfx falls back on the stubs built with it.
    r = Tvsfx({"build", "--archive", DefaultArchive(), "-o", dir / "real.exe", "--command", kSystemCommand});
    ASSERT_EQ(r.status, 0) << r.err;
    Bytes real = ReadBytes(STUB_I686);
    Bytes made = ReadBytes(dir / "real.exe");
    ASSERT_GT(made.size(), real.size());
    EXPECT_EQ(Bytes(made.begin(), made.begin() + 60), Bytes(real.begin(), real.begin() + 60));
}

TEST_F(DefaultStubTest, SaysWhereItLookedWhenThereIsNone) {
    // Only the i686 stub is installed, and the x86_64 path in the build tree does not exist. The
    // error must list both places looked at, the installed one first, and must write nothing.
    tvsfx::StubPlaces places = Installed(true, false);
    places.builtX86_64 = dir / "build/stub/tvsestub.exe";
    std::vector<std::string> before = dir.List();
    CliResult r = BuildWith(places, {"--arch", "x86_64"}, dir / "a.exe");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tvsfx: error: no x86_64 stub found (looked for " + (dir / "prefix/share/tvsfx/stub-x86_64.exe") +
                         ", " + (dir / "build/stub/tvsestub.exe") + "); give --stub STUB.exe\n");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(Exists(dir / "a.exe"));

    tvsfx::StubPlaces nowhere;
    // A default-constructed StubPlaces holds no place to look. The message then says "looked for
    // nothing", and without --arch it names i686.
    r = BuildWith(nowhere, {}, dir / "a.exe");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tvsfx: error: no i686 stub found (looked for nothing); give --stub STUB.exe\n");
}

// ---------------------------------------------------------------------------
// inspect --test, with the password from a file or standard input.

TEST_F(PackageTest, InspectTestTakesThePasswordLikeBuild) {
    std::string src = dir / "src";
    fs::create_directories(src);
    WriteText(src + "/a.txt", "some text\n");
    WriteText(src + "/setup.bat", "@echo off\n");
    // The password file has a first line with non-ASCII UTF-8 bytes ended by CRLF, then a second
    // line. Standard input gets the same first line ended by LF, and both must open the package.
    // This shows the line ending and the second line play no part.
    WriteText(dir / "pw", "f\xc3\xbcr\r\nsecond line\n");
    CliResult b = Tvsfx({"build", "--stub", stub, "--folder", src, "-o", dir / "p.exe", "--password-file", dir / "pw",
                       "--command", "setup.bat"});
    ASSERT_EQ(b.status, 0) << b.err;

    CliResult ok = Tvsfx({"inspect", "--test", "--password-file", dir / "pw", dir / "p.exe"});
    EXPECT_EQ(ok.status, 0) << ok.out << ok.err;
    CliResult stdinOk = Tvsfx({"inspect", "--test", "--password-stdin", dir / "p.exe"}, "f\xc3\xbcr\n");
    EXPECT_EQ(stdinOk.status, 0) << stdinOk.out << stdinOk.err;
    // Without the conversion to 1252 the password's bytes are others.
    CliResult raw = Tvsfx({"inspect", "--test", "--password-stdin", "--password-raw", dir / "p.exe"}, "f\xc3\xbcr\n");
    // With --password-raw the bytes are not converted, so they differ from the password the
    // package was built with, and the test fails with status 1.
    EXPECT_EQ(raw.status, 1) << raw.out << raw.err;
    CliResult wrong = Tvsfx({"inspect", "--test", "--password-stdin", dir / "p.exe"}, "other\n");
    EXPECT_EQ(wrong.status, 1) << wrong.out << wrong.err;
    // Empty standard input gives its own error and not a wrong-password failure.
    CliResult none = Tvsfx({"inspect", "--test", "--password-stdin", dir / "p.exe"}, "");
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, "tvsfx: error: no password on standard input\n");
    CliResult missing = Tvsfx({"inspect", "--test", "--password-file", dir / "absent", dir / "p.exe"});
    EXPECT_EQ(missing.status, 1);
    // A password file that cannot be read gives status 1, and the error names its path.
    EXPECT_NE(missing.err.find(dir / "absent"), std::string::npos) << missing.err;
}

}  // namespace
}  // namespace tvsfxtest
