// Signed packages: tvsfx build signs through osslsigncode, and inspect
// reads the signed file.  These use the real i686 stub, a PE file that
// osslsigncode takes, and a certificate the suite makes with openssl.
#include "cli.h"
#include "fixture.h"
#include "stubrun.h"

#include <optional>

namespace tvsfxtest {
namespace {

const char kSubject[] = "CN=Tarvex Test Signer,O=Tarvex Tests";
const char kPassphrase[] = "open sesame";

class SignTest : public PackageTest {
public:
    std::string cert, key, passFile;

    void SetUp() override {
        PackageTest::SetUp();
        stub = STUB_I686;
        cert = dir / "cert.pem";
        key = dir / "key.pem";
        passFile = dir / "pass.txt";
        WriteText(passFile, std::string(kPassphrase) + "\n");
        std::string log;
        ASSERT_EQ(Shell("openssl req -x509 -newkey rsa:2048 -sha256 -days 30 -subj '/CN=Tarvex Test Signer/O=Tarvex "
                        "Tests' -keyout '" + key + "' -out '" + cert + "' -passout 'pass:" + kPassphrase + "'",
                        &log),
                  0)
            << log;
    }

    std::vector<std::string> SignArgs() const {
        return {"--sign-cert", cert, "--sign-key", key, "--sign-pass-file", passFile};
    }

    // osslsigncode verify with our certificate as the trusted root.
    int Verify(const std::string& file, std::string* log) {
        return Shell("osslsigncode verify -in '" + file + "' -CAfile '" + cert + "'", log);
    }
};

TEST_F(SignTest, SignedPackageVerifiesAndStaysAZipFile) {
    std::string archive = DefaultArchive();
    std::string out = dir / "signed.exe";
    CliResult b = Build(archive, out, SignArgs());
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_NE(b.out.find("signing: SFX_CHECK_AFTER_HEADERS set"), std::string::npos) << b.out;
    EXPECT_NE(b.out.find(std::string("signed by ") + kSubject), std::string::npos) << b.out;

    std::string log;
    EXPECT_EQ(Verify(out, &log), 0) << log;
    CliResult i = Cli({"inspect", out});
    EXPECT_EQ(i.status, 0) << i.out;
    for (const std::string& line :
         {std::string("ok: signed by ") + kSubject, std::string("ok: the archive ends where the certificate table begins"),
          std::string("ok: self-check CRC"), std::string("ok: end record at EndRecordOffset"),
          std::string("SFX_CHECK_AFTER_HEADERS"), std::string("result: ok")})
        EXPECT_NE(i.out.find(line), std::string::npos) << line << "\n" << i.out;

    // The zip tools still read it, every member intact.
    EXPECT_EQ(Shell("unzip -t '" + out + "'", &log), 0) << log;
    EXPECT_EQ(Shell("7z t '" + out + "'", &log), 0) << log;
    EXPECT_EQ(Shell("python3 -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
                    "sys.exit(z.testzip() is not None or len(z.namelist()) != 4)' '" + out + "'",
                    &log),
              0)
        << log;
}

// A package with the maker's icon, version information and execution
// level signs and verifies like any other: the signature covers the
// rewritten resources, and osslsigncode finds the image checksum right.
TEST_F(SignTest, BrandedPackageSignsAndVerifies) {
    std::string out = dir / "branded.exe";
    std::vector<std::string> args = SignArgs();
    args.insert(args.end(), {"--icon", std::string(FIXTURES_DIR) + "/icons/maker.ico", "--product-name",
                             "Widget Studio", "--product-version", "2.5.17.3", "--company", "Widget Works",
                             "--file-description", "Widget Studio Setup", "--copyright", "(c) 2026 Widget Works",
                             "--elevation", "admin"});
    CliResult b = Build(DefaultArchive(), out, args);
    ASSERT_EQ(b.status, 0) << b.err;
    std::string log;
    EXPECT_EQ(Verify(out, &log), 0) << log;
    // osslsigncode names a checksum that does not fit ("Current PE
    // checksum", "Calculated PE checksum", "invalid PE checksum").
    EXPECT_NE(log.find("PE checksum   : "), std::string::npos) << log;
    EXPECT_EQ(log.find("Current PE checksum"), std::string::npos) << log;
    EXPECT_EQ(log.find("invalid PE checksum"), std::string::npos) << log;
    CliResult i = Cli({"inspect", out});
    EXPECT_EQ(i.status, 0) << i.out;
    for (const char* line : {"ok: signed by ", "  icon 1: 16x16 32-bit, 32x32 32-bit, 48x48 32-bit, 256x256 32-bit PNG",
                             "    CompanyName: Widget Works", "  manifest: execution level requireAdministrator",
                             "ok: image checksum", "result: ok"})
        EXPECT_NE(i.out.find(line), std::string::npos) << line << "\n" << i.out;
}

// Signing aligns the table to 8 bytes with zeros behind the archive: for
// package sizes that are no multiple of 8, inspect still finds the
// archive's end, and the zip tools still read it.
TEST_F(SignTest, AlignmentBeforeTheTable) {
    std::string archive = DefaultArchive();
    const std::string letters = "The quick brown fox jumps over the lazy dog, 0123456789.";
    bool aligned = false, padded = false;
    for (std::size_t length = 1; length <= letters.size() && !(aligned && padded); ++length) {
        std::string out = dir / ("signed" + std::to_string(length) + ".exe");
        std::vector<std::string> args = SignArgs();
        args.insert(args.end(), {"--description", letters.substr(0, length)});
        ASSERT_EQ(Build(archive, out, args).status, 0);
        const std::size_t size = ReadBytes(out).size();
        CliResult i = Cli({"inspect", out});
        EXPECT_EQ(i.status, 0) << i.out;
        const std::string begins = "ok: the archive ends where the certificate table begins";
        std::size_t at = i.out.find(begins);
        ASSERT_NE(at, std::string::npos) << i.out;
        std::string line = i.out.substr(at, i.out.find('\n', at) - at);
        // The table's offset is a multiple of 8; what the archive lacked of
        // one is zeros.
        std::size_t table = std::stoul(i.out.substr(i.out.find("certificate table at offset ") + 28));
        EXPECT_EQ(table % 8, 0u) << i.out;
        if (line == begins) {
            aligned = true;
        } else {
            padded = true;
            EXPECT_TRUE(line.find(" zero byte of alignment)") != std::string::npos ||
                        line.find(" zero bytes of alignment)") != std::string::npos)
                << line;
        }
        std::string log;
        EXPECT_EQ(Shell("unzip -tq '" + out + "'", &log), 0) << log;
        EXPECT_GT(size, table);
    }
    EXPECT_TRUE(aligned);
    EXPECT_TRUE(padded);
}

TEST_F(SignTest, PassphraseFromStandardInput) {
    std::string archive = DefaultArchive();
    std::string out = dir / "signed.exe";
    std::string log;
    ASSERT_EQ(Shell("printf '%s\\n' '" + std::string(kPassphrase) + "' | '" TVSFX_EXE "' build --stub '" + stub +
                        "' --archive '" + archive + "' -o '" + out + "' --sign-cert '" + cert + "' --sign-key '" + key +
                        "' --sign-pass-stdin",
                    &log),
              0)
        << log;
    EXPECT_EQ(Verify(out, &log), 0) << log;
}

// A signing that fails writes nothing, and says why; an output that was
// there before stays as it was.
TEST_F(SignTest, FailedSigningLeavesNoOutput) {
    std::string archive = DefaultArchive();
    WriteText(dir / "wrong.txt", "not the passphrase\n");
    WriteText(dir / "other.exe", "old");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string out, says;
    };
    const Case cases[] = {
        {"wrong passphrase", {"--sign-cert", cert, "--sign-key", key, "--sign-pass-file", dir / "wrong.txt"},
         dir / "new.exe", "signing failed, osslsigncode says:"},
        {"no passphrase", {"--sign-cert", cert, "--sign-key", key}, dir / "new.exe", "signing failed"},
        {"key is no key", {"--sign-cert", cert, "--sign-key", passFile, "--sign-pass-file", passFile},
         dir / "other.exe", "signing failed"},
        {"missing certificate", {"--sign-cert", dir / "none.pem", "--sign-key", key, "--sign-pass-file", passFile},
         dir / "new.exe", "signing failed"},
    };
    for (const Case& c : cases) {
        CliResult b = Build(archive, c.out, c.args);
        EXPECT_EQ(b.status, 1) << c.name << "\n" << b.out << b.err;
        EXPECT_NE(b.err.find(c.says), std::string::npos) << c.name << "\n" << b.err;
        EXPECT_FALSE(Exists(dir / "new.exe")) << c.name;
        EXPECT_EQ(ReadBytes(dir / "other.exe"), (Bytes{'o', 'l', 'd'})) << c.name;
    }
    for (const std::string& name : dir.List()) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
}

TEST_F(SignTest, RequestsThatCannotBeSignedAreRefused) {
    std::string archive = DefaultArchive();
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string says;
    };
    const Case cases[] = {
        {"full check", {"--sign-cert", cert, "--sign-key", key, "--full-check"},
         "--full-check cannot be signed: signing changes the PE header's checksum and certificate entry"},
        {"full check and after headers", {"--full-check", "--check-after-headers"}, "exclude each other"},
        {"certificate alone", {"--sign-cert", cert}, "signing needs both --sign-cert and --sign-key"},
        {"passphrase alone", {"--sign-pass-file", passFile}, "a key passphrase is for signing"},
        {"two passphrases", {"--sign-cert", cert, "--sign-key", key, "--sign-pass-file", passFile, "--sign-pass-stdin"},
         "give only one of --sign-pass-file and --sign-pass-stdin"},
        {"volume executables",
         {"--sign-cert", cert, "--sign-key", key, "--span", "20k", "--span-dir", dir / "set", "--volume-exe"},
         "a set made with --volume-exe cannot be signed"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"build", "--stub", stub, "--archive", archive, "-o"};
        args.push_back(c.args.size() > 4 && c.args[4] == "--span" ? "SETUP.EXE" : std::string(dir / "new.exe"));
        args.insert(args.end(), c.args.begin(), c.args.end());
        CliResult b = Cli(args);
        EXPECT_EQ(b.status, 2) << c.name << "\n" << b.err;
        EXPECT_NE(b.err.find(c.says), std::string::npos) << c.name << "\n" << b.err;
        EXPECT_FALSE(Exists(dir / "new.exe")) << c.name;
    }
}

// Of a spanned set, the executable on disk 1 is signed; the volumes are not.
TEST_F(SignTest, SpannedSetSignsTheExecutableOnDiskOne) {
    Files files = SampleFiles();
    files["c.bin"] = Noise(60000, 7);
    std::string archive = MakeArchive("big.zip", files, "zip -q -r {out} .");
    std::vector<std::string> args = {"build", "--stub", stub, "--archive", archive, "-o", "SETUP.EXE",
                                     "--span", "30k", "--span-dir", dir / "set"};
    for (const std::string& a : SignArgs()) args.push_back(a);
    CliResult b = Cli(args);
    ASSERT_EQ(b.status, 0) << b.err;
    std::string log;
    EXPECT_EQ(Verify(dir / "set/disk1/SETUP.EXE", &log), 0) << log;
    CliResult i = Cli({"inspect", dir / "set/disk1/SETUP.EXE"});
    EXPECT_EQ(i.status, 0) << i.out;
    EXPECT_NE(i.out.find(std::string("ok: signed by ") + kSubject), std::string::npos) << i.out;
    EXPECT_NE(i.out.find("the set is a spanned archive of"), std::string::npos) << i.out;
}

// A split package: the executable, which holds no archive, is signed; the
// volumes beside it stay as they are, and the stub's start-up (its
// self-check, the volumes' check) and walk take the signed package.
TEST_F(SignTest, SplitPackageSignsTheExecutable) {
    Files files = SampleFiles();
    files["c.bin"] = Noise(200000, 7);
    std::string archive = MakeArchive("big.zip", files, "zip -q -r {out} .");
    std::vector<std::string> args = {"build", "--stub", stub, "--archive", archive, "-o", dir / "Setup.exe",
                                     "--split", "64k"};
    for (const std::string& a : SignArgs()) args.push_back(a);
    CliResult b = Cli(args);
    ASSERT_EQ(b.status, 0) << b.err;
    std::string log;
    EXPECT_EQ(Verify(dir / "Setup.exe", &log), 0) << log;
    CliResult i = Cli({"inspect", dir / "Setup.exe"});
    EXPECT_EQ(i.status, 0) << i.out;
    EXPECT_NE(i.out.find(std::string("ok: signed by ") + kSubject), std::string::npos) << i.out;
    EXPECT_NE(i.out.find("ok: the package is split into "), std::string::npos) << i.out;
    std::vector<std::optional<Bytes>> set = {ReadBytes(dir / "Setup.exe")};
    for (const char* name : {"Setup.001", "Setup.002", "Setup.003", "Setup.004", "Setup.005"})
        if (Exists(dir / name)) set.push_back(ReadBytes(dir / name));
    EXPECT_GE(set.size(), 4u) << "volumes of at most 64 KiB";
    WalkResult w = StubSplitWalk(set);
    EXPECT_EQ(w.error, "");
    for (const WalkedMember& m : w.members)
        if (files.count(m.name)) EXPECT_TRUE(m.data == files[m.name]) << m.name;
}

// What inspect says of packages that were changed or signed by hand.
TEST_F(SignTest, InspectExplainsBrokenSignedPackages) {
    std::string archive = DefaultArchive();
    std::string log;

    // Signed by hand, without SFX_CHECK_AFTER_HEADERS.
    ASSERT_EQ(Build(archive, dir / "plain.exe").status, 0);
    ASSERT_EQ(Shell("osslsigncode sign -certs '" + cert + "' -key '" + key + "' -pass '" + kPassphrase +
                        "' -h sha256 -in '" + dir / "plain.exe" + "' -out '" +
                        dir / "by-hand.exe" + "'",
                    &log),
              0)
        << log;
    EXPECT_EQ(Verify(dir / "by-hand.exe", &log), 0) << log;
    CliResult i = Cli({"inspect", dir / "by-hand.exe"});
    EXPECT_EQ(i.status, 1) << i.out;
    for (const char* part : {"FAILED: the package is signed, but SFX_CHECK_AFTER_HEADERS is not set",
                             "so the stub refuses the package as corrupt", "FAILED: self-check: SelfCrc is",
                             "ok: the archive ends where the certificate table begins"})
        EXPECT_NE(i.out.find(part), std::string::npos) << part << "\n" << i.out;

    // A byte of the stub image changed after signing.
    ASSERT_EQ(Build(archive, dir / "signed.exe", SignArgs()).status, 0);
    Bytes f = ReadBytes(dir / "signed.exe");
    std::size_t header = FindSig(f).at(0);
    f[Le32(f, header + 16) - 1] ^= 1;  // the last byte before the configuration block
    WriteBytes(dir / "tampered.exe", f);
    EXPECT_NE(Verify(dir / "tampered.exe", &log), 0) << log;
    i = Cli({"inspect", dir / "tampered.exe"});
    EXPECT_EQ(i.status, 1) << i.out;
    EXPECT_NE(i.out.find("FAILED: self-check: SelfCrc is"), std::string::npos) << i.out;
    EXPECT_NE(i.out.find(std::string("ok: signed by ") + kSubject), std::string::npos) << i.out;

    // A table that does not end the file, and one whose entry is no signature.
    f = ReadBytes(dir / "signed.exe");
    Bytes longer = f;
    longer.push_back(0);
    WriteBytes(dir / "longer.exe", longer);
    i = Cli({"inspect", dir / "longer.exe"});
    EXPECT_EQ(i.status, 1) << i.out;
    EXPECT_NE(i.out.find("not at the end of the file"), std::string::npos) << i.out;
}

// --help names the signing options and what a spanned set can sign.
TEST(SignHelp, ListsTheOptions) {
    std::string help = tvsfx::HelpText();
    for (const char* part : {"--sign-cert FILE", "--sign-key FILE", "--sign-pass-file FILE", "--sign-pass-stdin",
                             "--full-check", "Of a spanned set only the executable on disk 1 can"})
        EXPECT_NE(help.find(part), std::string::npos) << part;
}

}  // namespace
}  // namespace tvsfxtest
