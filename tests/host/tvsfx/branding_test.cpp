// What a package tells Windows: the maker's icon, version information and
// execution level, written into the real stubs of both builds and read
// back by independent readers (icoutils' wrestool, binutils' objdump,
// osslsigncode) as well as by inspect.
#include "branding.h"
#include "cli.h"
#include "fixture.h"
#include "peimage.h"

#include <algorithm>

namespace tvsfxtest {
namespace {

const std::string kIcon = std::string(FIXTURES_DIR) + "/icons/maker.ico";

// The images of an .ico file: (width, height, bytes) in file order.
struct IcoImage {
    unsigned width, height;
    Bytes data;
    bool operator==(const IcoImage& o) const { return width == o.width && height == o.height && data == o.data; }
};
std::vector<IcoImage> IcoImages(const Bytes& ico) {
    std::vector<IcoImage> out;
    for (std::size_t i = 0; i < Le16(ico, 4); ++i) {
        std::size_t e = 6 + 16 * i;
        unsigned w = ico[e] ? ico[e] : 256, h = ico[e + 1] ? ico[e + 1] : 256;
        std::uint32_t size = Le32(ico, e + 8), at = Le32(ico, e + 12);
        out.push_back({w, h, Bytes(ico.begin() + at, ico.begin() + at + size)});
    }
    return out;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const std::vector<std::string> kMakerOptions = {
    "--icon", kIcon, "--product-name", "Widget Studio", "--product-version", "2.5.17.3",
    "--company", "Größe & Söhne GmbH", "--file-description", "Widget Studio Setup",
    "--copyright", "© 2026 Größe & Söhne", "--elevation", "admin"};

class BrandingTest : public PackageTest, public ::testing::WithParamInterface<const char*> {
public:
    void SetUp() override {
        PackageTest::SetUp();
        stub = GetParam();
    }
};

INSTANTIATE_TEST_SUITE_P(Builds, BrandingTest, ::testing::Values(STUB_I686, STUB_X86_64),
                         [](const auto& info) { return std::string(info.index == 0 ? "i686" : "x86_64"); });

// The whole set on a real stub: every reader sees the maker's resources,
// the image stays a consistent PE file, and the package stays a package.
TEST_P(BrandingTest, IconVersionAndLevelReadBackByIndependentReaders) {
    std::string archive = DefaultArchive();
    std::string out = dir / "branded.exe";
    CliResult b = Build(archive, out, kMakerOptions);
    ASSERT_EQ(b.status, 0) << b.err;

    // wrestool rebuilds the icon from group 1 and its images: the same
    // images, bytes and sizes as the .ico given.
    std::string log;
    ASSERT_EQ(Shell("wrestool -x --type=14 --name=1 -o '" + (dir / "back.ico") + "' '" + out + "'", &log), 0) << log;
    EXPECT_EQ(IcoImages(ReadBytes(dir / "back.ico")), IcoImages(ReadBytes(kIcon)));
    ASSERT_EQ(Shell("icotool -l '" + (dir / "back.ico") + "'", &log), 0) << log;
    EXPECT_TRUE(Has(log, "--width=256 --height=256 --bit-depth=32")) << log;

    ASSERT_EQ(Shell("wrestool -x -R --type=24 --name=1 '" + out + "'", &log), 0) << log;
    EXPECT_TRUE(Has(log, "<requestedExecutionLevel level=\"requireAdministrator\" uiAccess=\"false\"/>")) << log;
    EXPECT_TRUE(Has(log, "Microsoft.Windows.Common-Controls")) << log;  // the rest is kept

    // The version resource holds its texts in UTF-16.
    ASSERT_EQ(Shell("wrestool -x -R --type=16 --name=1 -o '" + (dir / "version.bin") + "' '" + out + "'", &log), 0)
        << log;
    Bytes version = ReadBytes(dir / "version.bin");
    std::u16string company = u"Größe & Söhne GmbH";
    Bytes utf16;
    for (char16_t c : company) utf16.insert(utf16.end(), {std::uint8_t(c), std::uint8_t(c >> 8)});
    EXPECT_NE(std::search(version.begin(), version.end(), utf16.begin(), utf16.end()), version.end());

    // objdump reads the image's headers and sections.
    ASSERT_EQ(Shell("objdump -p -h '" + out + "'", &log), 0) << log;
    EXPECT_TRUE(Has(log, "Resource Directory [.rsrc]")) << log;
    EXPECT_TRUE(Has(log, "Base Relocation Directory [.reloc]")) << log;

    CliResult i = Cli({"inspect", out});
    EXPECT_EQ(i.status, 0) << i.out;
    for (const char* line :
         {"  icon 1: 16x16 32-bit, 32x32 32-bit, 48x48 32-bit, 256x256 32-bit PNG\n",
          "  version: file 2.5.17.3, product 2.5.17.3\n", "    ProductName: Widget Studio\n",
          "    ProductVersion: 2.5.17.3\n", "    CompanyName: Größe & Söhne GmbH\n",
          "    FileDescription: Widget Studio Setup\n", "    LegalCopyright: © 2026 Größe & Söhne\n",
          "  manifest: execution level requireAdministrator\n", "ok: self-check CRC", "result: ok"})
        EXPECT_TRUE(Has(i.out, line)) << line << "\n" << i.out;

    EXPECT_EQ(FindSig(ReadBytes(out)).size(), 1u);
    ASSERT_EQ(Shell("unzip -tq '" + out + "'", &log), 0) << log;
}

// Without the options a package shows the stub's own: its icon, its
// version information and asInvoker.
TEST_P(BrandingTest, WithoutOptionsThePackageShowsTheStubsOwn) {
    std::string out = dir / "plain.exe";
    ASSERT_EQ(Build(DefaultArchive(), out).status, 0);
    CliResult i = Cli({"inspect", out});
    EXPECT_EQ(i.status, 0) << i.out;
    for (const char* line :
         {"  icon 1: 32x32 32-bit, 16x16 32-bit, 48x48 32-bit PNG, 24x24 32-bit PNG\n", "    ProductName: Tarvex Self-Extractor\n",
          "    CompanyName: Tarvex\n", "  manifest: execution level asInvoker\n"})
        EXPECT_TRUE(Has(i.out, line)) << line << "\n" << i.out;
    // The stub's resource section is the stub's own, byte for byte.
    Bytes s = ReadBytes(stub), p = ReadBytes(out);
    std::size_t hdr = FindSig(s)[0];
    EXPECT_TRUE(std::equal(s.begin() + hdr + 64, s.end(), p.begin() + hdr + 64));
}

// The elevation levels, and the version number in the fixed part, which
// Explorer shows as the file version.
TEST_P(BrandingTest, EachElevationLevelAndVersionNumber) {
    std::string archive = DefaultArchive();
    const std::vector<std::pair<std::string, std::string>> levels = {
        {"as-invoker", "asInvoker"}, {"highest", "highestAvailable"}, {"admin", "requireAdministrator"}};
    for (const auto& [option, level] : levels) {
        std::string out = dir / (option + ".exe");
        CliResult b = Build(archive, out, {"--elevation", option, "--product-version", "65535.0.1.10"});
        ASSERT_EQ(b.status, 0) << b.err;
        CliResult i = Cli({"inspect", out});
        EXPECT_TRUE(Has(i.out, "  manifest: execution level " + level + "\n")) << i.out;
        EXPECT_TRUE(Has(i.out, "  version: file 65535.0.1.10, product 65535.0.1.10\n")) << i.out;
        EXPECT_FALSE(Has(i.out, "CompanyName")) << "a text not given is left out\n" << i.out;
    }
}

// The rewritten stub by itself: a valid image whose checksum fits (the
// computation is the linker's: it gives the stub's own checksum); packages carry a fitting checksum where the
// self-check leaves the header out, and none (0) where it covers it.
TEST_P(BrandingTest, ChecksumFitsTheImage) {
    Bytes plain = ReadBytes(stub);
    tvsfx::PeLayout pe = tvsfx::ReadPeLayout(plain, "stub");
    EXPECT_EQ(tvsfx::ComputePeChecksum(plain, pe.checksumPos), Le32(plain, pe.checksumPos))
        << "the linker's checksum of the stub";

    tvsfx::Branding b;
    b.iconFile = kIcon;
    b.version[tvsfx::VF_PRODUCT_NAME] = "Widget Studio";
    Bytes branded = tvsfx::ApplyBranding(plain, b);
    tvsfx::PeLayout bpe = tvsfx::ReadPeLayout(branded, "branded");
    EXPECT_NE(Le32(branded, bpe.checksumPos), Le32(plain, pe.checksumPos));
    EXPECT_EQ(Le32(branded, bpe.checksumPos), tvsfx::ComputePeChecksum(branded, bpe.checksumPos));

    std::string archive = DefaultArchive();
    std::string after = dir / "after.exe", full = dir / "full.exe";
    ASSERT_EQ(Build(archive, after, {"--icon", kIcon, "--check-after-headers"}).status, 0);
    ASSERT_EQ(Build(archive, full, {"--icon", kIcon}).status, 0);
    Bytes a = ReadBytes(after), f = ReadBytes(full);
    EXPECT_EQ(Le32(a, pe.checksumPos), tvsfx::ComputePeChecksum(a, pe.checksumPos));
    EXPECT_EQ(Le32(f, pe.checksumPos), 0u);
    EXPECT_TRUE(Has(Cli({"inspect", after}).out, "ok: image checksum"));
}

// Resources the stub does not have yet (names given as strings, several
// languages) survive the writer and read back the same, in the order a
// resource directory must keep (strings first, numbers ascending).
TEST_P(BrandingTest, ResourceTreeRoundTrip) {
    Bytes plain = ReadBytes(stub);
    std::vector<tvsfx::Resource> res = tvsfx::ReadResources(plain, "stub");
    auto add = [&](tvsfx::ResourceId type, tvsfx::ResourceId name, std::uint16_t lang, std::size_t size) {
        tvsfx::Resource r;
        r.type = type;
        r.name = name;
        r.language = lang;
        r.codePage = 1252;
        r.data = Noise(size, static_cast<std::uint32_t>(res.size() + 7));
        res.push_back(r);
    };
    add({0, u"ZDATA"}, {0, u"SECOND"}, 0x0409, 5);
    add({0, u"ZDATA"}, {0, u"FIRST"}, 0x0407, 1);
    add({0, u"ZDATA"}, {0, u"FIRST"}, 0x0409, 0);
    add({0, u"ADATA"}, tvsfx::ResourceId::Number(7), 0, 70000);
    add(tvsfx::ResourceId::Number(10), tvsfx::ResourceId::Number(3), 0, 33);

    Bytes out = tvsfx::ReplaceResources(plain, res, "stub");
    std::vector<tvsfx::Resource> back = tvsfx::ReadResources(out, "out");
    auto key = [](const tvsfx::Resource& r) { return std::make_tuple(r.type, r.name, r.language); };
    std::sort(res.begin(), res.end(), [&](const auto& x, const auto& y) { return key(x) < key(y); });
    ASSERT_EQ(back.size(), res.size());
    for (std::size_t k = 0; k < res.size(); ++k) {
        EXPECT_EQ(key(back[k]), key(res[k])) << k;
        EXPECT_EQ(back[k].data, res[k].data) << k;
        EXPECT_EQ(back[k].codePage, res[k].codePage) << k;
    }
    // objdump walks the directory as it is laid out.
    WriteBytes(dir / "tree.exe", out);
    std::string log;
    ASSERT_EQ(Shell("objdump -p '" + (dir / "tree.exe") + "'", &log), 0) << log;
    std::size_t at = 0;
    for (const char* entry : {"len 5]: ADATA,", "Entry: ID: 0x000007,", "len 5]: ZDATA,", "len 5]: FIRST,",
                              "Entry: ID: 0x000407,", "Entry: ID: 0x000409,", "len 6]: SECOND,",
                              "Entry: ID: 0x000003,", "Entry: ID: 0x00000a,", "Entry: ID: 0x000003,"}) {
        std::size_t next = log.find(entry, at);
        ASSERT_NE(next, std::string::npos) << entry << " after offset " << at << "\n" << log;
        at = next + 1;
    }
}

// Refusals: each names the problem, and nothing is written.
TEST_F(PackageTest, BrandingRefusals) {
    stub = STUB_I686;
    std::string archive = DefaultArchive();
    Bytes ico = ReadBytes(kIcon);
    auto withIcon = [&](const std::string& name, Bytes data) {
        WriteBytes(dir / name, data);
        return std::vector<std::string>{"--icon", dir / name};
    };
    Bytes cutDirectory(ico.begin(), ico.begin() + 40);
    Bytes beyond = ico;
    SetLe32(beyond, 6 + 16 * 3 + 8, 1u << 20);
    Bytes notAnImage = ico;
    std::fill(notAnImage.begin() + Le32(ico, 6 + 12), notAnImage.begin() + Le32(ico, 6 + 12) + 8, 0x55);
    Bytes signature = ico;  // the header signature inside an image's pixels
    std::copy(kSignature.begin(), kSignature.end(), signature.begin() + Le32(ico, 6 + 16 + 12) + 200);
    Bytes cursor = ico;
    cursor[2] = 2;
    Bytes empty = {0, 0, 1, 0, 0, 0};
    Bytes png = IcoImages(ico)[3].data;
    Bytes tiny = IcoImages(ico)[0].data;
    Bytes text = {'h', 'e', 'l', 'l', 'o', '\n'};

    struct Case {
        const char* what;
        std::vector<std::string> options;
        int status;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"PNG file", withIcon("a.png", png), 1, "a.png is a PNG image, not an icon (.ico) file"},
        {"text file", withIcon("t.ico", text), 1,
         "t.ico is not an icon (.ico) file: it does not begin with an icon directory (00 00 01 00)"},
        {"bitmap alone", withIcon("b.ico", tiny), 1, "is not an icon (.ico) file"},
        {"cursor", withIcon("c.cur", cursor), 1, "c.cur is a cursor (.cur) file, not an icon (.ico) file"},
        {"no images", withIcon("e.ico", empty), 1, "e.ico is an icon file without images"},
        {"cut directory", withIcon("d.ico", cutDirectory), 1, "its directory of 4 images does not fit in 40 bytes"},
        {"image beyond", withIcon("x.ico", beyond), 1, "x.ico: image 4 of 4 (1048576 bytes at offset"},
        {"not an image", withIcon("n.ico", notAnImage), 1, "n.ico: image 1 of 4 is neither a PNG image nor a bitmap"},
        {"signature", withIcon("s.ico", signature), 1,
         "s.ico holds the stub header signature (4B 44 52 01 73 66 78 02), which must occur only once"},
        {"missing icon", {"--icon", dir / "none.ico"}, 1, "none.ico"},
        {"three-part version", {"--product-version", "1.2.3"}, 2,
         "--product-version: \"1.2.3\" is not a version a.b.c.d of four numbers from 0 to 65535"},
        {"version part too big", {"--product-version", "1.2.3.65536"}, 2, "\"1.2.3.65536\" is not a version"},
        {"version with letters", {"--product-version", "1.2.3.4b"}, 2, "\"1.2.3.4b\" is not a version"},
        {"unknown level", {"--elevation", "root"}, 2,
         "--elevation: \"root\" is not one of as-invoker, highest, admin"},
        {"not UTF-8", {"--company", "Gr\xf6\xdf" "e"}, 1, "--company: the text is not valid UTF-8 (byte 3)"},
        {"control character", {"--product-name", "a\tb"}, 1, "--product-name: the text holds the control character"},
        {"empty text", {"--copyright", ""}, 1, "--copyright: the text is empty"},
    };
    for (const Case& c : cases) {
        std::string out = dir / "out.exe";
        CliResult r = Build(archive, out, c.options);
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.err;
        EXPECT_TRUE(Has(r.err, c.message)) << c.what << "\n" << r.err;
        EXPECT_FALSE(Exists(out)) << c.what;
    }
}

// Only a bare stub can be rewritten: a finished package or a file that is
// no PE image is refused with the reason.
TEST_F(PackageTest, BrandingNeedsABareStub) {
    std::string archive = DefaultArchive();
    CliResult fake = Build(archive, dir / "out.exe", {"--icon", kIcon});  // the fake stub: MZ and PE only
    EXPECT_EQ(fake.status, 1);
    EXPECT_TRUE(Has(fake.err, "the stub is not a valid PE image")) << fake.err;

    stub = STUB_I686;
    std::string first = dir / "first.exe";
    ASSERT_EQ(Build(archive, first).status, 0);
    stub = first;
    CliResult again = Build(archive, dir / "again.exe", {"--product-name", "X"});
    EXPECT_EQ(again.status, 1);
    EXPECT_TRUE(Has(again.err, "is a package, not a stub")) << again.err;
    EXPECT_FALSE(Exists(dir / "again.exe"));
}

}  // namespace
}  // namespace tvsfxtest
