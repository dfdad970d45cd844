// The installed tool: cmake --install of this build tree into a temporary
// prefix puts tvsfx in bin/, both stubs in share/tvsfx/ and the README in
// share/doc/tvsfx/; the installed tvsfx builds without --stub from the
// stub beside it.
#include "fixture.h"

#include <filesystem>

#include <sys/stat.h>

namespace tvsfxtest {
namespace {

namespace fs = std::filesystem;

// The stub part of a package equals the stub, apart from the header
// fields behind the signature and the PE image checksum, which the build
// fills in.
::testing::AssertionResult StubBytesEqual(const Bytes& package, const Bytes& stub) {
    if (package.size() < stub.size()) return ::testing::AssertionFailure() << "the package is shorter than the stub";
    std::vector<std::size_t> sigs = FindSig(stub);
    if (sigs.size() != 1) return ::testing::AssertionFailure() << "the stub holds the signature " << sigs.size() << " times";
    std::size_t fields = sigs[0] + 8, fieldsEnd = sigs[0] + 56;
    std::size_t checksum = Le32(stub, 60) + 24 + 64;
    for (std::size_t i = 0; i < stub.size(); ++i) {
        if ((i >= fields && i < fieldsEnd) || (i >= checksum && i < checksum + 4)) continue;
        if (package[i] != stub[i]) return ::testing::AssertionFailure() << "byte " << i << " differs";
    }
    return ::testing::AssertionSuccess();
}

std::string Q(const std::string& s) { return "'" + s + "'"; }

class InstallTreeTest : public ::testing::Test {
public:
    static TempDir* prefix;
    static std::string log;
    static int status;

    // One installation for the suite: cmake --install, bounded in time.
    static void SetUpTestSuite() {
        prefix = new TempDir;
        status = Shell(Q(TVSE_CMAKE) + " --install " + Q(TVSE_BUILD_DIR) + " --prefix " + Q(prefix->path()), &log, 120);
    }
    static void TearDownTestSuite() {
        delete prefix;
        prefix = nullptr;
    }

    TempDir dir;
    std::string P(const std::string& rel) const { return prefix->path() + "/" + rel; }

    void SetUp() override {
        ASSERT_EQ(status, 0) << log;
        fs::create_directories(dir / "payload");
        WriteText(dir / "payload/setup.bat", "@echo off\n");
        WriteText(dir / "payload/readme.txt", "read me\n");
    }

    // P/bin/tvsfx build --folder payload -o OUT --command setup.bat extra...
    int BuildInstalled(const std::string& out, const std::string& extra, std::string* output) {
        return Shell(Q(P("bin/tvsfx")) + " build --folder " + Q(dir / "payload") + " -o " + Q(out) +
                         " --command setup.bat " + extra,
                     output);
    }
};

TempDir* InstallTreeTest::prefix = nullptr;
std::string InstallTreeTest::log;
int InstallTreeTest::status = -1;

TEST_F(InstallTreeTest, InstallsTheToolTheStubsAndTheReadme) {
    EXPECT_TRUE(Exists(P("bin/tvsfx")));
    struct stat st{};
    ASSERT_EQ(stat(P("bin/tvsfx").c_str(), &st), 0);
    EXPECT_NE(st.st_mode & 0111, 0u);
    EXPECT_EQ(ReadBytes(P("share/tvsfx/stub-i686.exe")), ReadBytes(STUB_I686));
    EXPECT_EQ(ReadBytes(P("share/tvsfx/stub-x86_64.exe")), ReadBytes(STUB_X86_64));
    EXPECT_EQ(ReadBytes(P("share/doc/tvsfx/README.md")), ReadBytes(std::string(FIXTURES_DIR) + "/../../README.md"));
    std::string out;
    EXPECT_EQ(Shell(Q(P("bin/tvsfx")) + " --version", &out), 0) << out;
    EXPECT_EQ(out, "tvsfx " TVSE_PROJECT_VERSION "\n");
}

// What users get is the release build: optimised and without the
// sanitizers that the tests' own build carries.
TEST_F(InstallTreeTest, InstallsTheReleaseBuild) {
    std::string libraries;
    ASSERT_EQ(Shell("ldd " + Q(P("bin/tvsfx")), &libraries), 0) << libraries;
    EXPECT_EQ(libraries.find("libasan"), std::string::npos) << libraries;
    EXPECT_EQ(libraries.find("libubsan"), std::string::npos) << libraries;
    std::string symbols;
    ASSERT_EQ(Shell("nm -D " + Q(P("bin/tvsfx")) + " | grep -c __asan_ || true", &symbols), 0) << symbols;
    EXPECT_EQ(symbols, "0\n") << "AddressSanitizer's entry points in the installed tool";
}

TEST_F(InstallTreeTest, BuildsWithTheStubBesideIt) {
    std::string out;
    ASSERT_EQ(BuildInstalled(dir / "a.exe", "", &out), 0) << out;
    EXPECT_TRUE(StubBytesEqual(ReadBytes(dir / "a.exe"), ReadBytes(STUB_I686)));
    ASSERT_EQ(BuildInstalled(dir / "b.exe", "--arch x86_64", &out), 0) << out;
    EXPECT_TRUE(StubBytesEqual(ReadBytes(dir / "b.exe"), ReadBytes(STUB_X86_64)));
    ASSERT_EQ(BuildInstalled(dir / "c.exe", "--arch i686", &out), 0) << out;
    EXPECT_EQ(ReadBytes(dir / "c.exe"), ReadBytes(dir / "a.exe"));
    struct stat st{};
    ASSERT_EQ(stat((dir / "a.exe").c_str(), &st), 0);
    EXPECT_NE(st.st_mode & 0100, 0u);

    // The installed stub is taken before the build tree's: a stand-in put
    // in its place is the one a build takes.
    TempDir other;
    std::string copy = other / "prefix";
    ASSERT_EQ(Shell("cp -a " + Q(prefix->path()) + " " + Q(copy)), 0);
    WriteBytes(copy + "/share/tvsfx/stub-i686.exe", FakeStub().Make());
    ASSERT_EQ(Shell(Q(copy + "/bin/tvsfx") + " build --folder " + Q(dir / "payload") + " -o " + Q(dir / "d.exe") +
                        " --command setup.bat",
                    &out),
              0)
        << out;
    EXPECT_TRUE(StubBytesEqual(ReadBytes(dir / "d.exe"), FakeStub().Make()));

    // --print-config names the stub it found.
    ASSERT_EQ(Shell(Q(P("bin/tvsfx")) + " build --print-config --folder " + Q(dir / "payload") + " -o " +
                        Q(dir / "e.exe") + " --arch x86_64",
                    &out),
              0)
        << out;
    EXPECT_NE(out.find("\nstub = \"" + fs::path(P("share/tvsfx/stub-x86_64.exe")).lexically_normal().string() +
                       "\"  # found for --arch x86_64\n"),
              std::string::npos)
        << out;
    EXPECT_FALSE(Exists(dir / "e.exe"));
}

}  // namespace
}  // namespace tvsfxtest
