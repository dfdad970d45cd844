// tvsfx build PACKAGE.toml: every kind of key, paths relative to the
// file, the command line over the file, the refusals (with the key's name
// and line), and --print-config.
#include "cli.h"
#include "fixture.h"
#include "packagefile.h"

#include <filesystem>
#include <sstream>

#include <unistd.h>

namespace tvsfxtest {
namespace {

namespace fs = std::filesystem;

CliResult Tvsfx(const std::vector<std::string>& args, const std::string& input = "") {
    std::istringstream in(input);
    std::ostringstream out, err;
    int status = tvsfx::RunTvsfx(args, in, out, err);
    return {status, out.str(), err.str()};
}

std::string Usage(const std::string& message) { return "tvsfx: " + message + "\ntry 'tvsfx --help'\n"; }

// The current folder for the time of a test.
class InFolder {
public:
    explicit InFolder(const std::string& dir) : old_(fs::current_path()) { fs::current_path(dir); }
    ~InFolder() { fs::current_path(old_); }

private:
    fs::path old_;
};

class PackageFileTest : public PackageTest {
public:
    // A project folder: proj/payload/ with a setup program and a text,
    // proj/stub.exe, proj/pw (a password file), and the package file
    // proj/conf/PKG.toml, whose paths lead up one folder.
    std::string proj() const { return dir / "proj"; }
    std::string conf() const { return dir / "proj/conf"; }

    void SetUp() override {
        PackageTest::SetUp();
        fs::create_directories(proj() + "/payload/sub");
        fs::create_directories(conf());
        WriteText(proj() + "/payload/setup.bat", "@echo off\n");
        WriteText(proj() + "/payload/sub/readme.txt", "read me\n");
        WriteBytes(proj() + "/stub.exe", FakeStub().Make());
        // The version information and the execution level need a real PE
        // image.
        WriteBytes(proj() + "/real-stub.exe", ReadBytes(STUB_I686));
        WriteText(proj() + "/pw", "secret\n");
    }

    std::string Write(const std::string& toml, const std::string& name = "pkg.toml") {
        std::string path = conf() + "/" + name;
        WriteText(path, toml);
        return path;
    }
};

// Every kind of key: texts, paths, flags, an integer, bits as a number and
// as a text, a list of sizes.
TEST_F(PackageFileTest, EveryKindOfKeyIsRead) {
    std::string file = Write(
        "# Widget Studio's package\n"
        "stub = \"../real-stub.exe\"\n"
        "folder = \"../payload\"\n"
        "output = \"../out/widget.exe\"\n"
        "command = \"setup.bat\"\n"
        "description = \"Installs Widget Studio f\xc3\xbcr you.\"\n"
        "auto = true\n"
        "info-button = false\n"
        "codepage = 850\n"
        "flags = 0x2000\n"
        "product-name = \"Widget Studio\"\n"
        "product-version = \"2.5.17.3\"\n"
        "elevation = \"admin\"\n"
        "password-file = \"../pw\"\n"
        "strict = true\n");
    fs::create_directories(proj() + "/out");
    CliResult r = Tvsfx({"build", "--print-config", file});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "# the settings of tvsfx build (--print-config)\n"
              "stub = \"" + proj() + "/real-stub.exe\"\n"
              "folder = \"" + proj() + "/payload\"\n"
              "codepage = 850\n"
              "output = \"" + proj() + "/out/widget.exe\"\n"
              "strict = true\n"
              "password-file = \"" + proj() + "/pw\"\n"
              "elevation = \"admin\"\n"
              "product-name = \"Widget Studio\"\n"
              "product-version = \"2.5.17.3\"\n"
              "auto = true\n"
              "flags = 0x00002000\n"
              "command = \"setup.bat\"\n"
              "description = \"Installs Widget Studio f\xc3\xbcr you.\"\n");
    EXPECT_FALSE(Exists(proj() + "/out/widget.exe"));

    // The build from the file and the one from the same options on the
    // command line are the same, up to the random encryption headers:
    // compared without the password.
    std::string plain = Write(
        "stub = \"../stub.exe\"\nfolder = \"../payload\"\noutput = \"../out/a.exe\"\ncommand = \"setup.bat\"\n"
        "description = \"Installs.\"\nauto = true\ncodepage = 850\nflags = \"2000\"\n",
        "plain.toml");
    r = Tvsfx({"build", plain});
    ASSERT_EQ(r.status, 0) << r.err;
    r = Tvsfx({"build", "--stub", proj() + "/stub.exe", "--folder", proj() + "/payload", "-o", proj() + "/out/b.exe",
             "--command", "setup.bat", "--description", "Installs.", "--auto", "--codepage", "850", "--flags", "2000"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadBytes(proj() + "/out/a.exe"), ReadBytes(proj() + "/out/b.exe"));
    CliResult i = Tvsfx({"inspect", proj() + "/out/a.exe"});
    EXPECT_NE(i.out.find("SFX_AUTO_DEFAULT"), std::string::npos) << i.out;
    EXPECT_NE(i.out.find("SFX_INFO_BUTTON"), std::string::npos) << i.out;

    // With the password file the members are encrypted under its password.
    r = Tvsfx({"build", file});
    ASSERT_EQ(r.status, 0) << r.err;
    CliResult t = Tvsfx({"inspect", "--test", "--password-file", proj() + "/pw", proj() + "/out/widget.exe"});
    EXPECT_EQ(t.status, 0) << t.out << t.err;
}

// A list of sizes, as numbers and as texts with a unit; -o with --span is a
// file name, kept as it is; span-dir a path.
TEST_F(PackageFileTest, SpanIsAListAndItsOutputAName) {
    std::string file = Write(
        "archive = \"../in.zip\"\nstub = \"../stub.exe\"\noutput = \"SETUP.EXE\"\nspan = [\"1k\", 2048, \"1M\"]\n"
        "span-dir = \"../set\"\nvolume-exe = true\n");
    CliResult r = Tvsfx({"build", "--print-config", file});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\narchive = \"" + proj() + "/in.zip\"\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\noutput = \"SETUP.EXE\"\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nspan = [1024, 2048, 1048576]\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nspan-dir = \"" + proj() + "/set\"\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nvolume-exe = true\n"), std::string::npos) << r.out;
}

// Paths are relative to the file's folder, whatever the current folder;
// those of the command line to the current folder.
TEST_F(PackageFileTest, PathsAreRelativeToTheFile) {
    std::string file = Write("stub = \"../stub.exe\"\nfolder = \"../payload\"\noutput = \"pkg.exe\"\n"
                             "command = \"setup.bat\"\n");
    fs::create_directories(dir / "elsewhere");
    InFolder here(dir / "elsewhere");
    CliResult r = Tvsfx({"build", "../proj/conf/pkg.toml"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Exists(conf() + "/pkg.exe"));
    EXPECT_FALSE(Exists(dir / "elsewhere/pkg.exe"));
    r = Tvsfx({"build", file, "-o", "here.exe"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Exists(dir / "elsewhere/here.exe"));
    r = Tvsfx({"build", "--print-config", file, "-o", "here.exe"});
    EXPECT_NE(r.out.find("\noutput = \"" + (dir / "elsewhere/here.exe") + "\"\n"), std::string::npos) << r.out;
}

// An option on the command line overrides the file's; it is not "given
// twice".  One of a pair that excludes each other sets the file's other
// one aside.
TEST_F(PackageFileTest, TheCommandLineOverridesTheFile) {
    std::string archive = DefaultArchive();
    std::string file = Write("stub = \"../stub.exe\"\nfolder = \"../payload\"\noutput = \"../a.exe\"\n"
                             "command = \"setup.bat\"\ndescription = \"From the file.\"\npassword-file = \"../pw\"\n");
    CliResult r = Tvsfx({"build", "--print-config", file, "--command", "other.exe", "--wait-default"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\ncommand = \"other.exe\"\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\ndescription = \"From the file.\"\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nwait-default = true\n"), std::string::npos) << r.out;
    // --archive sets the file's folder aside, but not the password of a
    // folder.
    r = Tvsfx({"build", file, "--archive", archive});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, Usage("a password encrypts the files of a --folder; for an --archive that is encrypted already, "
                           "--archive-is-encrypted sets SFX_PASSWORD"));
    // --arch sets the file's stub aside: the stub is the one found for it.
    r = Tvsfx({"build", "--print-config", file, "--arch", "x86_64"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\nstub = \"" + fs::path(STUB_X86_64).lexically_normal().string() +
                         "\"  # found for --arch x86_64\n"),
              std::string::npos)
        << r.out;
    // A password source of the command line replaces the file's.
    r = Tvsfx({"build", "--print-config", file, "--password-stdin"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\npassword-stdin = true\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("password-file"), std::string::npos) << r.out;
    // Given twice on the command line is refused all the same.
    r = Tvsfx({"build", file, "--command", "a", "--command", "b"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, Usage("--command is given twice; give it once"));

    // The file's archive gives way to a folder of the command line.
    std::string other = Write("stub = \"../stub.exe\"\narchive = \"../in.zip\"\noutput = \"../a.exe\"\n", "other.toml");
    r = Tvsfx({"build", "--print-config", other, "--folder", proj() + "/payload"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\nfolder = \"" + proj() + "/payload\"\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("archive ="), std::string::npos) << r.out;
}

// A value of the file that its option refuses names the file's line.
TEST_F(PackageFileTest, ArchFromTheFile) {
    std::string file = Write("folder = \"../payload\"\noutput = \"../a.exe\"\narch = \"arm\"\n");
    CliResult r = Tvsfx({"build", file});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, Usage(file + ":3: --arch: \"arm\" is not one of i686, x86_64"));
    file = Write("folder = \"../payload\"\noutput = \"../a.exe\"\narch = \"x86_64\"\nstub = \"../stub.exe\"\n");
    r = Tvsfx({"build", file});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, Usage("give only one of --stub and --arch: --stub names the stub itself, --arch chooses the "
                           "installed stub of an architecture"));
    r = Tvsfx({"build", "--print-config", file, "--arch", "i686"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\nstub = \"" + fs::path(STUB_I686).lexically_normal().string() + "\"  # found for --arch i686\n"),
              std::string::npos)
        << r.out;
}

// The conflicts are checked on the options of both together.
TEST_F(PackageFileTest, ConflictsAcrossTheFileAndTheCommandLine) {
    std::string file = Write("stub = \"../stub.exe\"\nfolder = \"../payload\"\noutput = \"../a.exe\"\nfull-check = true\n");
    CliResult r = Tvsfx({"build", file, "--no-crc"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, Usage("--full-check and --no-crc exclude each other: --full-check makes the self-check cover the "
                           "whole image, --no-crc leaves the self-check out; give one of them"));
    EXPECT_FALSE(Exists(proj() + "/a.exe"));
}

// --print-config writes nothing, hides a password given on the command
// line, and prints a package file that reads back to the same settings.
TEST_F(PackageFileTest, PrintedSettingsReadBackTheSame) {
    std::string file = Write(
        "stub = \"../stub.exe\"\nfolder = \"../payload\"\noutput = \"../a.exe\"\ncommand = \"setup.bat\"\n"
        "caption = \"Tab\\there \\\"quoted\\\" \\\\ back\"\ninfo = \"line 1\\nline 2\"\nstartup = \"Go on?\"\n"
        "startup-query = true\nstartup-okcancel = true\nicon = \"../w.ico\"\n");
    CliResult first = Tvsfx({"build", "--print-config", file, "--password", "sesame"});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out.find("sesame"), std::string::npos) << first.out;
    EXPECT_NE(first.out.find("\n# password: given on the command line, not shown\n"), std::string::npos) << first.out;
    EXPECT_NE(first.out.find("\ncaption = \"Tab\\there \\\"quoted\\\" \\\\ back\"\n"), std::string::npos) << first.out;
    EXPECT_FALSE(Exists(proj() + "/a.exe"));
    EXPECT_FALSE(Exists(proj() + "/w.ico"));

    WriteText(dir / "printed.toml", first.out);
    CliResult second = Tvsfx({"build", "--print-config", dir / "printed.toml", "--password", "sesame"});
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.out, first.out);
}

// --print-config checks as build does.
TEST_F(PackageFileTest, PrintConfigRefusesWhatBuildRefuses) {
    std::string file = Write("stub = \"../stub.exe\"\nfolder = \"../payload\"\n");
    CliResult r = Tvsfx({"build", "--print-config", file});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, Usage("build needs -o"));
    EXPECT_EQ(r.out, "");
}

// The refusals of a file: status 2, the file, the line and the key.
struct FileRefusal {
    const char* name;
    std::string toml;
    std::string message;  // after "PATH:"
};

void PrintTo(const FileRefusal& c, std::ostream* os) { *os << c.name; }

class PackageFileRefusalTest : public PackageFileTest, public ::testing::WithParamInterface<FileRefusal> {};

TEST_P(PackageFileRefusalTest, NamesTheKeyAndItsLine) {
    const FileRefusal& c = GetParam();
    std::string file = Write("folder = \"../payload\"\noutput = \"../a.exe\"\n" + c.toml);
    std::vector<std::string> before = dir.List();
    CliResult r = Tvsfx({"build", file, "--stub", stub});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, Usage(file + ":" + c.message));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(dir.List(), before);
    EXPECT_FALSE(Exists(proj() + "/a.exe"));
}

INSTANTIATE_TEST_SUITE_P(
    FileRefusals, PackageFileRefusalTest,
    ::testing::Values(
        FileRefusal{"unknown_key", "command = \"x\"\ncolour = \"blue\"\n",
                    "4: unknown key \"colour\" (the keys are the options of tvsfx build without their dashes)"},
        FileRefusal{"key_with_dashes", "--auto = true\n",
                    "3: unknown key \"--auto\" (the keys are the options of tvsfx build without their dashes)"},
        FileRefusal{"print_config_is_no_key", "print-config = true\n",
                    "3: unknown key \"print-config\" (the keys are the options of tvsfx build without their dashes)"},
        FileRefusal{"table", "[version]\nproduct-name = \"x\"\n",
                    "3: unknown key \"version\" (the keys are the options of tvsfx build without their dashes)"},
        FileRefusal{"password", "password = \"sesame\"\n",
                    "3: \"password\": no secret is read from the package file; put the password in a file and name "
                    "it with password-file (or give password-stdin = true)"},
        FileRefusal{"passphrase", "sign-pass = \"sesame\"\n",
                    "3: \"sign-pass\": no secret is read from the package file; put the key's passphrase in a file "
                    "and name it with sign-pass-file (or give sign-pass-stdin = true)"},
        FileRefusal{"flag_as_text", "auto = \"yes\"\n", "3: \"auto\" must be a boolean (true or false), not a text"},
        FileRefusal{"text_as_number", "command = 5\n", "3: \"command\" must be a text, not an integer"},
        FileRefusal{"path_as_list", "icon = [\"a.ico\"]\n", "3: \"icon\" must be a text, not a list"},
        FileRefusal{"codepage_as_text", "codepage = \"850\"\n", "3: \"codepage\" must be an integer, not a text"},
        FileRefusal{"flags_as_boolean", "flags = true\n",
                    "3: \"flags\" must be an integer (0x210) or a text (\"0x210\"), not a boolean"},
        FileRefusal{"flags_too_big", "flags = 0x100000000\n", "3: \"flags\": 4294967296 is not a 32-bit value"},
        FileRefusal{"span_as_text", "span = \"1k,2k\"\n",
                    "3: \"span\" must be a list of sizes (integers, or texts such as \"1440k\"), not a text"},
        FileRefusal{"span_item", "span = [1024, true]\n",
                    "3: \"span\": each size must be an integer or a text such as \"1440k\", not a boolean"},
        FileRefusal{"span_empty", "span = []\n", "3: \"span\" is an empty list"},
        FileRefusal{"date", "command = 2024-01-01\n", "3: \"command\" must be a text, not a date"},
        // A value that the option refuses names the file's line too.
        FileRefusal{"codepage_value", "codepage = 1252\n",
                    "3: --codepage: \"1252\" is not a supported code page (437 or 850)"},
        FileRefusal{"span_value", "span = [\"1q\"]\nspan-dir = \"../set\"\n", "3: --span: \"1q\" is not a size"},
        FileRefusal{"elevation_value", "\n\nelevation = \"root\"\n",
                    "5: --elevation: \"root\" is not one of as-invoker, highest, admin"},
        FileRefusal{"version_value", "product-version = \"1.2\"\n",
                    "3: --product-version: \"1.2\" is not a version a.b.c.d of four numbers from 0 to 65535"}),
    [](const ::testing::TestParamInfo<FileRefusal>& i) { return std::string(i.param.name); });

TEST_F(PackageFileTest, SyntaxErrorsNameTheLineAndColumn) {
    std::string file = Write("folder = \"../payload\"\ncommand = \"unterminated\n");
    CliResult r = Tvsfx({"build", file});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("tvsfx: " + file + ":2:", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("not a valid TOML file"), std::string::npos) << r.err;
    // A key given twice is a TOML error.
    file = Write("command = \"a\"\ncommand = \"b\"\n");
    r = Tvsfx({"build", file});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("tvsfx: " + file + ":2:", 0), 0u) << r.err;
}

TEST_F(PackageFileTest, AMissingFileIsNamed) {
    CliResult r = Tvsfx({"build", conf() + "/absent.toml"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tvsfx: error: cannot open " + conf() + "/absent.toml: No such file or directory\n");
    r = Tvsfx({"build", conf()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tvsfx: error: cannot read " + conf() + ": is a folder\n");
}

// Booleans set to false are as if they were not there.
TEST_F(PackageFileTest, FalseFlagsAreNotSet) {
    std::string file = Write("stub = \"../stub.exe\"\nfolder = \"../payload\"\noutput = \"../a.exe\"\n"
                             "shell-install = false\nno-crc = false\nfull-check = true\n");
    CliResult r = Tvsfx({"build", "--print-config", file});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("shell-install"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("no-crc"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nfull-check = true\n"), std::string::npos) << r.out;
}

// The README's example package file is one that tvsfx reads.
TEST_F(PackageFileTest, TheReadmesExampleIsRead) {
    Bytes readme = ReadBytes(std::string(FIXTURES_DIR) + "/../../README.md");
    std::string text(readme.begin(), readme.end());
    std::size_t start = text.find("```toml\n");
    ASSERT_NE(start, std::string::npos);
    start += 8;
    std::size_t end = text.find("```", start);
    ASSERT_NE(end, std::string::npos);
    std::string file = Write(text.substr(start, end - start), "widget.toml");
    CliResult r = Tvsfx({"build", "--print-config", file});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\nfolder = \"" + conf() + "/dist/widget\"\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nsign-pass-file = \"" + conf() + "/signing/key-passphrase.txt\"\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\nstrict = true\n"), std::string::npos) << r.out;
}

// TOML strings: quotes, backslashes, control characters, UTF-8 kept, and
// bytes that are no UTF-8 written as the characters of their values.
TEST(TomlString, EscapesWhatTomlNeeds) {
    EXPECT_EQ(tvsfx::TomlString("plain"), "\"plain\"");
    EXPECT_EQ(tvsfx::TomlString("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(tvsfx::TomlString("t\tn\nr\r\x01\x7f"), "\"t\\tn\\nr\\r\\u0001\\u007F\"");
    EXPECT_EQ(tvsfx::TomlString("f\xc3\xbcr \xe6\x97\xa5"), "\"f\xc3\xbcr \xe6\x97\xa5\"");
    EXPECT_EQ(tvsfx::TomlString("f\xfcr"), "\"f\\u00FCr\"");
}

}  // namespace
}  // namespace tvsfxtest
