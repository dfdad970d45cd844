// Packages whose folder or file name is in another script than the ANSI
// code page's, under Wine: the stub finds and opens its own file through
// the platform's UTF-16 calls, installs, and shows its name as it is.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bedtext.h"
#include "package.h"
#include "place.h"

namespace fs = std::filesystem;
using pkg::Place;
using winebed::Leave;

namespace {

TEST(UnicodePaths, PackageRunsFromAFolderInAnyScript)
{
    const struct {
        const char *name;
        std::string folder, file;  // UTF-8
    } cases[] = {
        {"japanese_folder", "\xe3\x83\x80\xe3\x82\xa6\xe3\x83\xb3\xe3\x83\xad\xe3\x83\xbc\xe3\x83\x89", "pkg.exe"},
        {"cyrillic_folder_and_name", "\xd0\x97\xd0\xb0\xd0\xb3\xd1\x80\xd1\x83\xd0\xb7\xd0\xba\xd0\xb8",
         "\xe3\x82\xbb\xe3\x83\x83\xe3\x83\x88\xe3\x82\xa2\xe3\x83\x83\xe3\x83\x97.exe"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Place p = pkg::NewPlace(c.name);
        const std::string folder = p.root + "/" + c.folder;
        fs::create_directory(fs::u8path(folder));
        const std::string package = folder + "/" + c.file;
        pkg::Build(package, pkg::Payload(p), {"--auto", "--command", "setup.exe", "--description", "Installs."});
        auto r = pkg::Run(package, "", {Leave().Brief()}, p.Env());
        EXPECT_EQ(r.transcript, "dialog 1 title=" + bedtext::Quote("Tarvex Self-Extractor - " + c.file) +
                                    " owner=none sysmenu=no\n  press=none\nexit=0\n")
            << r.log;
        EXPECT_NE(p.Record().find("program=setup.exe\r\ncwd=" + p.Folder() + "\r\n"), std::string::npos)
            << p.Record();
        EXPECT_EQ(pkg::List(p.tmp), std::vector<std::string>{});

        // Unattended, the log is named after the package as it is.
        auto s = pkg::Run(package, " /SILENT", {}, p.Env());
        EXPECT_EQ(s.transcript, "exit=0\n") << s.log;
        const std::string log = c.file.substr(0, c.file.size() - 4) + ".log";
        EXPECT_EQ(pkg::List(p.tmp), std::vector<std::string>{log});
    }
}

}  // namespace
