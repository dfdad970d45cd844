/*
 * Runs the tvsfx command line through CLI11, with a help subcommand and the build and inspect
 * subcommands, each made from a table of option rows. The options given become Settings, and for
 * build a package file's settings are merged under those of the command line. The rows' apply
 * functions then fill BuildArgs or InspectArgs, combinations that mean nothing are refused, and
 * BuildPackage, InspectPackage or TestPackage runs. A UsageError travels up to RunTvsfx and gives
 * EXIT_USAGE with a hint, while an Error caught in RunBuild or RunInspect gives EXIT_REFUSED. The
 * help texts are put together from fixed strings and the flag table.
 */
#include "cli.h"

#include "builder.h"
#include "codepage.h"
#include "folder.h"
#include "inspect.h"
#include "packagefile.h"
#include "sfxformat.h"
#include "signature.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

#ifndef TVSFX_VERSION
// The version that VersionText prints when the build defines none.
#define TVSFX_VERSION "unknown"
#endif
// The folder of the installed stubs, relative to that of the program.
#ifndef TVSFX_STUB_DIR_FROM_BIN
#define TVSFX_STUB_DIR_FROM_BIN "../share/tvsfx"
#endif
#ifndef TVSFX_BUILT_STUB_I686
// An empty path leaves FindStub without a build-tree candidate for that architecture.
#define TVSFX_BUILT_STUB_I686 ""
#endif
#ifndef TVSFX_BUILT_STUB_X86_64
#define TVSFX_BUILT_STUB_X86_64 ""
#endif

namespace tvsfx {

namespace fs = std::filesystem;

namespace {

// Not derived from Error or std::exception, so none of the catch (const Error&) handlers takes it;
// it reaches RunTvsfx and gives EXIT_USAGE rather than EXIT_REFUSED.
struct UsageError {
    std::string message;
};

// ---------------------------------------------------------------------------
// Help.

const char kBuildUsage[] =
    "usage: tvsfx build [PACKAGE.toml] [--stub STUB.exe | --arch ARCH]\n"
    "                   (--archive IN.zip | --folder DIR) -o OUT.exe [options]\n"
    "       tvsfx build [PACKAGE.toml] [--stub STUB.exe | --arch ARCH]\n"
    "                   (--archive IN.zip | --folder DIR) -o NAME.EXE\n"
    "                   --span S1,S2,... --span-dir DIR [options]\n"
    "       tvsfx build --print-config [PACKAGE.toml] [options]\n";

// Each line begins with seven blanks so that it lines up under the "usage: " of kBuildUsage in the
// full help; InspectHelpText cuts those seven.
const char kInspectUsage[] =
    "       tvsfx inspect [--codepage N] PACKAGE\n"
    "       tvsfx inspect --test [--password-file FILE | --password-stdin] [--password-raw] PACKAGE\n";

const char kOtherUsage[] =
    "       tvsfx --help | --version\n"
    "       tvsfx build --help, tvsfx inspect --help: the help of one command\n";

// Ends in the heading of the flag options, which FlagLines fills in before kBuildRest goes on.
const char kBuildIntro[] =
    "\n"
    "build: copies the stub, fills in its header, and appends the configuration\n"
    "block and the archive: a plain (non-ZIP64) ZIP file (--archive), or the one\n"
    "that --folder writes.  Its offsets are moved so the package stays a valid\n"
    "ZIP file, and every local header gets its member's CRC-32 and sizes from the\n"
    "central directory (a data descriptor stays where it is, and so does flag\n"
    "bit 3).  A member name is UTF-8 when flag bit 11 says so, or when it was made\n"
    "on Unix and is valid UTF-8 beyond ASCII (the flag is then set in both its\n"
    "headers); any other name is in the OEM code page (--codepage), which the\n"
    "extractor converts to 1252 and then to UTF-8.  A member name that the\n"
    "extractor refuses refuses the build: an empty name, one of 792 bytes or more\n"
    "(stored or in UTF-8), one holding a NUL byte, one flagged UTF-8 that is not,\n"
    "or one that holds a character Windows allows in no file name (an OEM\n"
    "character that 1252 lacks becomes \"?\"), a \"..\" component or a device name,\n"
    "or begins with two separators.  Nothing is written when the build is refused.\n"
    "The package (and every .EXE of a spanned set) is written executable, with\n"
    "mode 0777 less the umask.  An option may be given once.\n"
    "\n"
    "  PACKAGE.toml           a package file that describes the package (see\n"
    "                         \"package file\" below); options given here override\n"
    "                         its keys\n"
    "  --stub FILE            the stub executable (holds the header signature once).\n"
    "                         Without it, the stub for --arch installed beside\n"
    "                         tvsfx (BIN/../share/tvsfx/stub-ARCH.exe, BIN being\n"
    "                         the folder of the tvsfx program), else the one of\n"
    "                         the build tree that tvsfx was built in\n"
    "  --arch ARCH            which installed stub: i686 (the default; the product,\n"
    "                         for 32-bit and 64-bit Windows) or x86_64 (64-bit\n"
    "                         Windows only).  Not with --stub\n"
    "  --archive FILE         the ZIP archive to append\n"
    "  --folder DIR           pack DIR into the archive: every file and folder (empty\n"
    "                         ones too), named relative to DIR, in byte order of\n"
    "                         the UTF-8 names; a name in the OEM code page when it\n"
    "                         holds the name (and 1252 its characters), else in\n"
    "                         UTF-8 with flag bit 11; each file deflated, or\n"
    "                         stored when that is not smaller; times from the\n"
    "                         modification times in UTC, whatever this machine's\n"
    "                         time zone (TZ), no later than SOURCE_DATE_EPOCH (a\n"
    "                         decimal count of seconds) when that is set, rounded\n"
    "                         down to even seconds.  The stub gives each file its\n"
    "                         member's time as the user's local time: a file\n"
    "                         changed at 14:06 in Tokyo (05:06 UTC) shows 05:06\n"
    "                         on every user's machine.  Without a password the\n"
    "                         same tree gives the same bytes on any machine.  A\n"
    "                         symbolic link to something inside DIR is packed as\n"
    "                         its target.  Refused: a link out of DIR,\n"
    "                         to nothing or to a folder holding it; a named pipe,\n"
    "                         socket or device; a name that is not UTF-8, holds\n"
    "                         \"\\\", or is refused by the extractor; names that\n"
    "                         differ only in case; -o or --span-dir inside DIR\n"
    "                         (the next build would pack the package into\n"
    "                         itself).  Give one of --archive, --folder.\n"
    "  --codepage N           the OEM code page of the member names: 437 (the\n"
    "                         default) or 850.  --folder converts the UTF-8 file\n"
    "                         names to it, and the extractor converts them to the\n"
    "                         ANSI code page 1252: a file named \"caf\xc3\xa9.txt\" here\n"
    "                         lands as \"caf\xc3\xa9.txt\" on a Western Windows.  Names\n"
    "                         with flag bit 11 are UTF-8 in every code page.\n"
    "  -o, --output FILE      the package to write (replaced atomically)\n"
    "  --strict               warnings refuse the build (they are printed either way)\n"
    "  --print-config         print the settings the build would use, as a package\n"
    "                         file (every option that is set, paths absolute, the\n"
    "                         stub that --arch finds), check them as the build\n"
    "                         does, and write nothing\n"
    "\n"
    "password (with --folder; sets SFX_PASSWORD):\n"
    "  --password TEXT        encrypt every file (not the folders) with the\n"
    "                         traditional ZIP encryption under TEXT (which other\n"
    "                         users see in the process list: the next two do not)\n"
    "  --password-file FILE   the password is FILE's first line, without its line end\n"
    "  --password-stdin       the password is the first line of standard input\n"
    "  --password-raw         take the password's bytes as they are; without it the\n"
    "                         UTF-8 text is converted to code page 1252, the bytes\n"
    "                         the user types on a Western Windows.  The extractor\n"
    "                         takes 1 to 254 characters.\n"
    "  (--archive-is-encrypted, below, is for an --archive encrypted elsewhere.)\n"
    "\n"
    "signing (Authenticode, SHA-256, by osslsigncode):\n"
    "  --sign-cert FILE       sign the package with this certificate (PEM or DER;\n"
    "                         a chain may follow it in the same PEM file)\n"
    "  --sign-key FILE        and this private key\n"
    "  --sign-pass-file FILE  the key's passphrase is FILE's first line\n"
    "  --sign-pass-stdin      the key's passphrase is the first line of standard\n"
    "                         input (not with --password-stdin)\n"
    "  Signing changes the PE header's checksum and certificate entry, so it sets\n"
    "  SFX_CHECK_AFTER_HEADERS (the self-check then starts behind the PE headers);\n"
    "  --full-check with signing is refused.  The certificate table is appended\n"
    "  behind the archive; the signed file replaces -o atomically, and a failed\n"
    "  signing writes nothing.  Of a spanned set only the executable on disk 1 can\n"
    "  be signed, and only without --volume-exe (a signature behind the first\n"
    "  volume would become part of it).\n"
    "  --full-check           the self-check covers the whole image from its first\n"
    "                         byte (the default; refuses --check-after-headers\n"
    "                         and --no-crc)\n"
    "\n"
    "what the package tells Windows (each rewrites the resources of the copy of\n"
    "the stub; without them the package shows the stub's own):\n"
    "  --icon FILE.ico        the package's icon (Explorer's, and the one the main\n"
    "                         dialog shows): every image of the .ico, bitmaps and\n"
    "                         PNG-compressed ones (256x256) alike\n"
    "  --elevation LEVEL      the execution level the manifest asks Windows for:\n"
    "                         as-invoker (the default), highest (highestAvailable:\n"
    "                         an administrator is asked for consent, others run as\n"
    "                         themselves) or admin (requireAdministrator)\n"
    "  --product-name TEXT    version information (UTF-8 texts), which Explorer's\n"
    "  --product-version A.B.C.D  Properties, the elevation prompt and SmartScreen\n"
    "  --company TEXT         show.  --product-version also gives the numeric file\n"
    "  --file-description TEXT  and product versions (without it they are\n"
    "  --copyright TEXT       0.0.0.0).  Any of them replaces the stub's version\n"
    "                         information as a whole; a text not given is left out.\n"
    "                         The elevation prompt names the program by its file\n"
    "                         description.\n"
    "\n"
    "header flags (SfxFlags), one option per bit:\n";

const char kBuildRest[] =
    "  --flags HEX            further raw SfxFlags bits, ORed in (e.g. 0x210)\n"
    "  --wait-program NAME    WaitProgram: base name of a program to wait for, at\n"
    "                         most 9 characters (needs --wait-for-program to act)\n"
    "  --no-crc               SelfCrc 0: no self-check\n"
    "  --no-config            ConfigOffset 0: no configuration block\n"
    "  --incomplete           CompleteMark 0: the stub refuses to run the package\n"
    "  Refused as meaningless: --shell-install without --shell-execute,\n"
    "  --startup-okcancel without --startup-query, --startup-query without a\n"
    "  --startup message, --wait-for-program without --wait-program,\n"
    "  --volume-exe without --span, --no-crc with --full-check or\n"
    "  --check-after-headers.  (--flags sets any bits as they are.)\n"
    "\n"
    "configuration strings (limits count the bytes in code page 1252 and the NUL):\n"
    "  --info TEXT            1: information box text (516)\n"
    "  --command TEXT         2: setup command (260)\n"
    "  --silent-command TEXT  3: the setup command of a run with /SILENT or\n"
    "                         /PASSIVE, when not empty (260; earlier stubs read\n"
    "                         past it)\n"
    "  --string4 TEXT         4: read past by the stub\n"
    "  --description TEXT     5: description in the main dialog (257)\n"
    "  --caption TEXT         6: custom caption (65); a non-empty caption sets\n"
    "                         SFX_HAS_CAPTION, without that flag string 6 is empty\n"
    "  --startup TEXT         7: start-up message (514), empty for none\n"
    "  --info-switch TEXT     8: text for the -info switch (512)\n"
    "  The texts are given in UTF-8 and kept in the ANSI code page 1252, in\n"
    "  which the stub shows them (\"f\xc3\xbcr\" arrives as \"f\xc3\xbcr\" on a Western\n"
    "  Windows); a character that 1252 lacks is refused.\n"
    "  --texts-raw            keep the texts' bytes as given\n"
    "  The block may take at most 1500 bytes compressed and 2112 inflated.\n"
    "\n"
    "spanned set:\n"
    "  --span S1,S2,...       write a spanned set (sets SFX_SPANNED).  Si is the\n"
    "                         largest size of the volume file on disk i, in bytes\n"
    "                         (suffix k = 1024, m = 1048576); a disk after the last\n"
    "                         size takes the rest.  A volume ends early where the\n"
    "                         stub could not follow the cut: only member data is\n"
    "                         split, never at a 2048-byte chunk end.\n"
    "  --span-dir DIR         where the set goes: DIR/disk1, DIR/disk2, ... each with\n"
    "                         .windows-label (\"PKBACK# 001\", ...).  DIR must not\n"
    "                         exist or be empty.  -o then gives only the file name\n"
    "                         of the executable (it needs an extension).\n"
    "                         Without --volume-exe, disk 1 holds NAME.EXE (stub and\n"
    "                         block) and NAME.ZIP (first volume), disk N NAME.ZIP.\n"
    "                         With --volume-exe, disk 1 holds only the executable\n"
    "                         with the first volume behind the block, disk N\n"
    "                         NAME.EXE.  EndRecordOffset is 0 (never probed).\n"
    "\n"
    "package in volumes (for more than Windows starts in one file, 4 GiB):\n"
    "  --split SIZE           write NAME.exe with the stub and the configuration\n"
    "                         alone, and the archive in volumes beside it, NAME.001,\n"
    "                         NAME.002, ... each of at most SIZE bytes and below\n"
    "                         4 GiB (SIZE a number with k, m or g: --split 700m,\n"
    "                         --split 3.9g; at least 64k).  Give the user every file;\n"
    "                         the stub finds the volumes beside itself and refuses\n"
    "                         a missing, short or foreign one.  Only NAME.exe is\n"
    "                         signed.  Volumes of an earlier build beyond the new\n"
    "                         count are removed.\n"
    "\n"
    "testing only (no limit checks; for packages the stub must cope with):\n"
    "  --test-config-raw FILE       the block is FILE's bytes, verbatim\n"
    "  --test-config-inflated FILE  the block is FILE's bytes, raw-deflated\n"
    "\n"
    "package file (tvsfx build PACKAGE.toml [options]): a TOML file whose keys are\n"
    "the options above without their dashes, at the top level:\n"
    "    folder = \"payload\"\n"
    "    output = \"example-setup.exe\"\n"
    "    command = \"setup.exe\"\n"
    "    auto = true\n"
    "    span = [\"1440k\", 1474560]\n"
    "Flags take true or false (false: as if not given), --span a list of sizes,\n"
    "--codepage an integer, --flags an integer (0x210) or a text, every other\n"
    "option a text.  Paths are relative to the package file's folder (-o with\n"
    "--span stays a file name).  An option on the command line overrides the\n"
    "file's key (the file's --archive or --folder, --stub or --arch, password\n"
    "source and passphrase source give way to the other of the command line).\n"
    "No secret is read from the file: \"password\" is refused (password-file\n"
    "names a file that holds it).  Unknown keys and values of the wrong type are\n"
    "refused with their line.\n";

const char kInspectText[] =
    "\n"
    "inspect: prints the header, the configuration strings, the icon's image sizes,\n"
    "the version information, the manifest's execution level, the signer of a\n"
    "signed package, and the members (their names as the extractor reads them,\n"
    "which are encrypted, and whether their\n"
    "check byte comes from the time, with flag bit 3, or from the CRC), and checks\n"
    "the image checksum (0 is none), the\n"
    "self-check CRC, the end record at EndRecordOffset, the block's limits,\n"
    "CompleteMark, TotalUnpacked, the local headers and the member names (UTF-8 by\n"
    "the local header's flag bit 11, else in code page --codepage, 437 by\n"
    "default).  Of a signed package it also checks\n"
    "that the certificate table ends the file and begins where the archive ends\n"
    "(after at most 7 zero bytes of alignment), and that SFX_CHECK_AFTER_HEADERS is\n"
    "set.\n"
    "For a spanned package in DIR/disk1 it reads the volumes of the sibling disk\n"
    "folders.\n"
    "\n"
    "  --codepage N           the OEM code page of names without flag bit 11: 437\n"
    "                         (the default) or 850\n"
    "  --test                 instead: read every member's data as the extractor\n"
    "                         does and check it against its CRC-32 (exit status 0\n"
    "                         when every member is sound, 1 on damage)\n"
    "  --password-file FILE   with --test: the password of an encrypted package is\n"
    "                         FILE's first line, without its line end\n"
    "  --password-stdin       with --test: the password is the first line of\n"
    "                         standard input\n"
    "  --password-raw         take the password's bytes as they are; without it the\n"
    "                         UTF-8 text is converted to code page 1252, as build\n"
    "                         converts it\n";

const char kExitStatus[] =
    "\n"
    "exit status: 0 success, 1 refused or a check failed, 2 usage error\n";

// One line per kFlags entry: the option name left-aligned in 20 columns after "--", the bit in six
// hexadecimal digits (bit 0x10 shows as 0x000010), then its help.
std::string FlagLines() {
    std::string text;
    for (const FlagInfo& f : kFlags) {
        char line[200];
        std::snprintf(line, sizeof line, "  --%-20s 0x%06x %s\n", f.option, f.bit, f.help);
        text += line;
    }
    return text;
}

// ---------------------------------------------------------------------------
// Values.

std::optional<std::uint32_t> ParseHex(const std::string& text) {
    // A 0x or 0X prefix is stripped only when something follows it, so "0x" alone is read as
    // digits and refused at its 'x'.
    std::string s = text;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s = s.substr(2);
    // One to eight digits, so the value always fits 32 bits: "0x210" and "210" both give 0x210,
    // and "123456789" is refused; no sign or blank is allowed.
    if (s.empty() || s.size() > 8) return std::nullopt;
    std::uint32_t v = 0;
    for (char c : s) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
        v = v * 16 + static_cast<std::uint32_t>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                                                                                           : std::tolower(c) - 'a' + 10);
    }
    return v;
}

// Decimal digits with at most one k or m suffix (1024 and 1048576), refused above 0xFFFFFFFF
// before and after the unit; "1440k" gives 1474560, "k" alone and "10kb" are refused, and 0 passes
// here.
std::optional<std::uint64_t> ParseSize(const std::string& text) {
    if (text.empty()) return std::nullopt;
    std::uint64_t v = 0;
    std::size_t i = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        v = v * 10 + static_cast<std::uint64_t>(text[i] - '0');
        // Checking inside the loop stops the 64-bit value from ever overflowing, however many
        // digits follow.
        if (v > 0xFFFFFFFFull) return std::nullopt;
    }
    if (i == 0) return std::nullopt;
    if (i + 1 == text.size()) {
        char unit = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
        if (unit == 'k') v *= 1024;
        else if (unit == 'm') v *= 1024 * 1024;
        else return std::nullopt;
    } else if (i != text.size()) {
        return std::nullopt;
    }
    if (v > 0xFFFFFFFFull) return std::nullopt;
    return v;
}

// A volume size of --split: a number, with a fraction when a unit
// follows, and k, m or g (powers of 1024).  At least 64 KiB.
std::uint64_t ParseSplitSize(const std::string& text) {
    // One refusal, made once and thrown for every malformed form.
    const UsageError bad{"--split: \"" + text + "\" is not a size (give one like 700m or 3.9g)"};
    std::size_t i = 0;
    while (i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.')) ++i;
    // Refused: no number at all, a number of more than 20 characters, or one with two dots.
    if (i == 0 || i > 20 || std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(i), '.') > 1)
        throw bad;
    // strtod reads the run; a lone "." with a unit gives 0, which then fails the minimum.
    double v = std::strtod(text.substr(0, i).c_str(), nullptr);
    if (i + 1 == text.size()) {
        const char unit = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
        if (unit == 'k') v *= 1024.0;
        else if (unit == 'm') v *= 1024.0 * 1024;
        else if (unit == 'g') v *= 1024.0 * 1024 * 1024;
        else throw bad;
    } else if (i != text.size() || text.find('.') != std::string::npos) {
        throw bad;
    }
    // The cap keeps the value well inside uint64's range before the conversion, which would be
    // undefined for a double beyond it.
    if (v > 1e15) throw bad;
    const std::uint64_t size = static_cast<std::uint64_t>(v);
    // At least 65536 bytes; "63k" is refused here.
    if (size < 64 * 1024) throw UsageError{"--split: a volume of " + text + " is too small; give at least 64k"};
    return size;
}

// The sizes keep their order, disk 1 first; an empty item, such as the one after "1440k,", is
// refused by ParseSize.
std::vector<std::uint64_t> ParseSpanItems(const std::vector<std::string>& items) {
    std::vector<std::uint64_t> sizes;
    for (const std::string& item : items) {
        std::optional<std::uint64_t> v = ParseSize(item);
        if (!v) throw UsageError{"--span: \"" + item + "\" is not a size"};
        if (*v == 0) throw UsageError{"--span: a volume size must not be 0"};
        sizes.push_back(*v);
    }
    return sizes;
}

// Every comma separates, so "a,,b" gives three items with an empty middle one and "" gives one
// empty item; blanks are kept, so "1k, 2k" yields " 2k", which ParseSize refuses.
std::vector<std::string> SplitCommas(const std::string& text) {
    std::vector<std::string> items;
    std::size_t start = 0;
    while (true) {
        std::size_t comma = text.find(',', start);
        items.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return items;
}

// The text is compared with each code page's decimal form, so "0437" and " 437" are refused; the
// refusal lists the supported pages joined by " or ".
int ParseCodePage(const std::string& text) {
    for (int cp : OemCodePages())
        if (text == std::to_string(cp)) return cp;
    std::string known;
    for (int cp : OemCodePages()) known += (known.empty() ? "" : " or ") + std::to_string(cp);
    throw UsageError{"--codepage: \"" + text + "\" is not a supported code page (" + known + ")"};
}

const char* const kArches[] = {"i686", "x86_64"};

std::string ParseArch(const std::string& text) {
    // The table's own text is returned, so only the two exact spellings pass.
    for (const char* a : kArches)
        if (text == a) return a;
    throw UsageError{"--arch: \"" + text + "\" is not one of i686, x86_64"};
}

// ---------------------------------------------------------------------------
// Options: one table per command.  A row says how the command line and a
// package file give the option (OptionSpec: its name, its kind, whether it
// may be a key of a package file, the choice it belongs to), how its value
// goes into the command's arguments, and how --print-config shows it.  The
// parser, the merge with a package file, the refusal of options of one
// choice given together, and --print-config all walk the same rows.

template <class Args>
struct Option {
    OptionSpec spec;
    // Puts the setting's value into the arguments.  Throws UsageError for
    // a value the option refuses; the refusal of a value from a package
    // file then names the file and the line.
    std::function<void(const Setting&, Args&)> apply;
    // The line that --print-config writes, "" for none (s is nullptr when
    // the option is not set).  Empty: the value by its kind, when set.
    std::function<std::string(const Setting* s, const Args&)> print = {};
    // Why the options of its choice exclude each other, when the refusal
    // says more than "give only one of".
    const char* choiceNote = nullptr;
};

template <class Args>
const Option<Args>* FindOption(const std::vector<Option<Args>>& table, const std::string& name) {
    // A linear search by long name; nullptr when no row has that name.
    for (const Option<Args>& o : table)
        if (o.spec.name == name) return &o;
    return nullptr;
}

const Setting* Find(const Settings& settings, const std::string& name) {
    auto it = settings.find(name);
    return it == settings.end() ? nullptr : &it->second;
}

// True for any option present in the settings, whichever source gave it.
bool Given(const Settings& settings, const std::string& name) { return settings.count(name) != 0; }

// Runs every given option's apply, in the order of the table.
template <class Args>
void ApplySettings(const Settings& settings, const std::vector<Option<Args>>& table, Args& args) {
    // A row is applied only when its option is set, so a value that is not given leaves the field
    // at its default.
    for (const Option<Args>& o : table) {
        const Setting* s = Find(settings, o.spec.name);
        if (!s) continue;
        try {
            o.apply(*s, args);
        } catch (UsageError& e) {
            // The location text is put in front of the same exception object, and the plain throw
            // passes that object on.
            e.message = s->Where() + e.message;
            throw;
        }
    }
}

// "--a and --b", "--a, --b and --c".
std::string JoinOptions(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + ("--" + names[i]);
    return text;
}

// Refuses two options of one choice, the choices taken in the order of
// their first options in the table.
template <class Args>
void RefuseChoicesGivenTogether(const Settings& settings, const std::vector<Option<Args>>& table) {
    // seen ensures each choice is checked once, at its first row; then every row of that choice is
    // counted against the settings.
    std::vector<std::string> seen;
    for (const Option<Args>& first : table) {
        const std::string& choice = first.spec.choice;
        if (choice.empty() || std::find(seen.begin(), seen.end(), choice) != seen.end()) continue;
        seen.push_back(choice);
        std::vector<std::string> names;
        std::size_t given = 0;
        const char* note = nullptr;
        for (const Option<Args>& o : table)
            if (o.spec.choice == choice) {
                names.push_back(o.spec.name);
                given += Given(settings, o.spec.name);
                // The note of the last row of the choice that has one is added to the refusal, as
                // with --stub and --arch.
                if (o.choiceNote) note = o.choiceNote;
            }
        // The settings are already merged, so a file's option that the command line set aside is
        // gone; two of one choice from the same source are still refused.
        if (given > 1) throw UsageError{"give only one of " + JoinOptions(names) + (note ? std::string(": ") + note : "")};
    }
}

// The options of the command line over those of a package file.  An
// option of the command line also sets aside the file's options of its
// choice: the other of --archive and --folder, of --stub and --arch, the
// other password sources and passphrase sources.
template <class Args>
Settings Merge(Settings file, const Settings& commandLine, const std::vector<Option<Args>>& table) {
    // The file's settings are taken by value and changed here: for a command-line option of a
    // choice, the file's settings of that choice with FromFile() are erased, then the command-line
    // setting is stored.
    for (const auto& [name, setting] : commandLine) {
        const Option<Args>* option = FindOption(table, name);
        if (option && !option->spec.choice.empty())
            for (const Option<Args>& o : table) {
                if (o.spec.choice != option->spec.choice) continue;
                auto it = file.find(o.spec.name);
                // Without this, folder = "payload" in the file and --archive x.zip on the command
                // line would both remain, and RefuseChoicesGivenTogether would refuse them.
                if (it != file.end() && it->second.FromFile()) file.erase(it);
            }
        file[name] = setting;
    }
    return file;
}

// The options of one command as CLI11 holds them.
struct CommandOptions {
    CLI::App* app = nullptr;
    CLI::Option* help = nullptr;
    CLI::Option* package = nullptr;  // the positional file
    // Each row's spec with its CLI11 option, in table order; the specs point into the static
    // tables, so the pointers stay valid.
    std::vector<std::pair<const OptionSpec*, CLI::Option*>> options;
};

std::string DisplayName(const OptionSpec& spec) {
    // "-o/--output" for an option with a short name, "--strict" for one without.
    return spec.shortName.empty() ? "--" + spec.name : "-" + spec.shortName + "/--" + spec.name;
}

template <class Args>
CommandOptions AddCommand(CLI::App& root, const std::string& name, const std::vector<Option<Args>>& table,
                          const std::string& positional) {
    CommandOptions c;
    c.app = root.add_subcommand(name);
    // Removes CLI11's own help flag, so -h/--help below is an ordinary flag that RunTvsfx reads by
    // count.
    c.app->set_help_flag();
    // Unknown words stay in remaining(), where CommandLineSettings refuses them with its own
    // messages.
    c.app->allow_extras();
    // disable_flag_override makes "--help=x" a parse error, which Parse reports as taking no
    // value.
    c.help = c.app->add_flag("-h,--help")->disable_flag_override();
    for (const Option<Args>& row : table) {
        const OptionSpec& spec = row.spec;
        std::string names = (spec.shortName.empty() ? "" : "-" + spec.shortName + ",") + "--" + spec.name;
        // A flag takes no value; every other kind takes exactly one per occurrence.
        CLI::Option* o = spec.kind == ValueKind::Flag ? c.app->add_flag(names)->disable_flag_override()
                                                      : c.app->add_option(names)->expected(1);
        // TakeAll keeps every occurrence, so count() shows repeats, which CommandLineSettings
        // refuses with its own message.
        o->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
        c.options.push_back({&spec, o});
    }
    // The positional under the given name; its first result is the package file.
    c.package = c.app->add_option(positional)->expected(1)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    return c;
}

// The options given on the command line.  Refuses one given twice and any
// word the command does not know.
Settings CommandLineSettings(const CommandOptions& c, const std::string& command) {
    // Any word left over refuses: one starting with '-' and longer than one character is an
    // unknown option, anything else (a lone "-" too) is taken as a second package file, named
    // beside the first one or "" when there is none.
    for (const std::string& extra : c.app->remaining()) {
        if (extra.size() > 1 && extra[0] == '-') throw UsageError{"unknown option " + extra};
        const std::string first = c.package->results().empty() ? std::string() : c.package->results()[0];
        throw UsageError{command + " takes one package file: \"" + first + "\" and \"" + extra + "\" are two"};
    }
    Settings settings;
    for (const auto& [spec, option] : c.options) {
        // The number of occurrences, counted thanks to TakeAll.
        std::size_t n = option->count();
        if (n == 0) continue;
        if (n > 1)
            throw UsageError{DisplayName(*spec) + " is given " +
                             (n == 2 ? std::string("twice") : std::to_string(n) + " times") + "; give it once"};
        Setting s;
        s.kind = spec->kind;
        if (spec->kind == ValueKind::Flag) {
            // A flag setting only ever holds true; a flag not given has no setting at all.
            s.flag = true;
        } else {
            s.text = option->results().at(0);
            // Sizes keeps its raw text as well as the items: "1440k,1440k" gives two items.
            if (spec->kind == ValueKind::Sizes) s.items = SplitCommas(s.text);
        }
        // Keyed by the long name, the same key a package file uses, so Merge can match both
        // sources.
        settings[spec->name] = s;
    }
    return settings;
}

// CLI11's parse, with our words for the mistakes it finds.
void Parse(CLI::App& app, const std::vector<std::string>& args) {
    // CLI11's vector overload of parse takes the arguments last first, hence the reversed copy.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::ArgumentMismatch& e) {
        std::string what = e.what();
        // "NAME was given a disallowed flag override": --NAME=VALUE.
        std::size_t given = what.find(" was given a disallowed flag override");
        if (given != std::string::npos) {
            const std::string name = what.substr(0, given);
            // Finds the argument whose part before "=" is the option in any of the forms "--NAME",
            // "-NAME" or NAME: "--strict=1" gives "--strict takes no value".
            for (const std::string& a : args) {
                std::size_t eq = a.find('=');
                if (eq == std::string::npos || a.rfind("-", 0) != 0) continue;
                std::string option = a.substr(0, eq);
                if (option == "--" + name || option == "-" + name || option == name)
                    throw UsageError{option + " takes no value"};
            }
        }
        // An option that takes a value can miss it only at the end.
        if (!args.empty() && args.back().rfind("-", 0) == 0) throw UsageError{args.back() + " needs a value"};
        // Any other mismatch passes on with CLI11's own text.
        throw UsageError{what};
    } catch (const CLI::ParseError& e) {
        // Every other CLI11 parse error, with its message as it is.
        throw UsageError{e.what()};
    }
}

std::string Absolute(const std::string& path) {
    std::error_code ec;
    fs::path p = fs::absolute(path, ec);
    // On failure the path is kept as given; lexically_normal drops "." and ".." by text alone,
    // following no links: "a/../b.exe" in /home/u gives "/home/u/b.exe".
    return (ec ? fs::path(path) : p).lexically_normal().string();
}

// A set option's line in --print-config, its value written by its kind:
// paths absolute, bits in hexadecimal, sizes as numbers.
std::string PrintByKind(const OptionSpec& spec, const Setting& s) {
    std::string value;
    switch (spec.kind) {
    case ValueKind::Flag: value = "true"; break;
    case ValueKind::Text: value = TomlString(s.text); break;
    case ValueKind::Path: value = TomlString(Absolute(s.PathValue())); break;
    // An integer is printed as its text, which the row's apply has already accepted, as "850" for
    // --codepage.
    case ValueKind::Integer: value = s.text; break;
    case ValueKind::Bits: {
        char hex[16];
        // ParseHex cannot fail here: the row's apply ran before PrintConfig and refused any text
        // it cannot read.
        std::snprintf(hex, sizeof hex, "0x%08x", static_cast<unsigned>(*ParseHex(s.text)));
        value = hex;
        break;
    }
    case ValueKind::Sizes: {
        // Parsed again so that suffixes print as plain numbers: "1440k" becomes 1474560.
        const std::vector<std::uint64_t> sizes = ParseSpanItems(s.items);
        value = "[";
        for (std::size_t i = 0; i < sizes.size(); ++i) value += (i ? ", " : "") + std::to_string(sizes[i]);
        value += "]";
        break;
    }
    }
    return spec.name + " = " + value + "\n";
}

// ---------------------------------------------------------------------------
// build

struct BuildArgs {
    PackageRequest req;
    // Used only without --stub, to choose the installed stub.
    std::string arch = "i686";  // whose installed stub, without --stub
    // Tells RunBuild to call FindStub, and the printed stub line to say the stub was found for
    // --arch.
    bool stubGiven = false;
    bool printConfig = false;
    bool fullCheck = false;
};

using BuildOption = Option<BuildArgs>;
using From = SecretSource::From;

// A row whose value is a path of the request.
BuildOption PathOption(OptionSpec spec, std::string PackageRequest::*field) {
    // The field is chosen by a pointer to a member of PackageRequest and given the setting's
    // PathValue().
    return {std::move(spec), [field](const Setting& s, BuildArgs& b) { b.req.*field = s.PathValue(); }};
}

// A row of a flag that sets a switch of the request or its options.
BuildOption FlagOption(OptionSpec spec, std::function<void(BuildArgs&)> set) {
    // The setting itself is ignored, since a flag's setting exists only when the flag is given.
    return {std::move(spec), [set](const Setting&, BuildArgs& b) { set(b); }};
}

// A row printed by this is left out of --print-config even when set, unlike a row without print,
// which is printed by its kind.
std::string NotPrinted(const Setting*, const BuildArgs&) { return ""; }

const std::vector<BuildOption>& BuildTable() {
    // Built once, on the first call; its row order is the order ApplySettings runs the rows in and
    // the order of the --print-config lines.
    static const std::vector<BuildOption> table = [] {
        using K = ValueKind;
        std::vector<BuildOption> t = {
            {{"stub", K::Path, true, "", "stub"},
             [](const Setting& s, BuildArgs& b) {
                 b.req.stub = s.PathValue();
                 b.stubGiven = true;
             },
             // Always printed: the stub that --arch finds when none is given.
             [](const Setting*, const BuildArgs& b) {
                 // Printed whether or not --stub is set: RunBuild has put the stub that FindStub
                 // found into b.req.stub before PrintConfig runs.
                 return "stub = " + TomlString(Absolute(b.req.stub)) +
                        (b.stubGiven ? "" : "  # found for --arch " + b.arch) + "\n";
             },
             "--stub names the stub itself, --arch chooses the installed stub of an architecture"},
            {{"arch", K::Text, true, "", "stub"}, [](const Setting& s, BuildArgs& b) { b.arch = ParseArch(s.text); },
             NotPrinted},
            PathOption({"archive", K::Path, true, "", "input"}, &PackageRequest::archive),
            PathOption({"folder", K::Path, true, "", "input"}, &PackageRequest::folder),
            {{"codepage", K::Integer},
             [](const Setting& s, BuildArgs& b) { b.req.opts.codePage = ParseCodePage(s.text); }},
            // With --span, -o is the executable's file name, not a path
            // (ResolveBuildArgs).
            {{"output", K::Path, true, "o"}, [](const Setting& s, BuildArgs& b) { b.req.output = s.PathValue(); },
             [](const Setting* s, const BuildArgs& b) {
                 // Nothing is printed when -o is not set.
                 if (!s) return std::string();
                 // With --span, -o is a file name and is printed as given, not made absolute.
                 return "output = " + TomlString(b.req.Spanned() ? s->text : Absolute(s->PathValue())) + "\n";
             }},
            FlagOption({"strict", K::Flag}, [](BuildArgs& b) { b.req.opts.strict = true; }),
            {{"print-config", K::Flag, false}, [](const Setting&, BuildArgs& b) { b.printConfig = true; }, NotPrinted},
            {{"password", K::Text, false, "", "password"},
             [](const Setting& s, BuildArgs& b) { b.req.password = {From::Text, s.text}; },
             [](const Setting* s, const BuildArgs&) {
                 // The third field is false, so a package file cannot give a password; its value
                 // is never printed, only a comment line.
                 return s ? std::string("# password: given on the command line, not shown\n") : std::string();
             }},
            {{"password-file", K::Path, true, "", "password"},
             [](const Setting& s, BuildArgs& b) { b.req.password = {From::File, s.PathValue()}; }},
            FlagOption({"password-stdin", K::Flag, true, "", "password"},
                       [](BuildArgs& b) { b.req.password = {From::Stdin, ""}; }),
            FlagOption({"password-raw", K::Flag}, [](BuildArgs& b) { b.req.passwordRaw = true; }),
            PathOption({"sign-cert", K::Path}, &PackageRequest::signCert),
            PathOption({"sign-key", K::Path}, &PackageRequest::signKey),
            {{"sign-pass-file", K::Path, true, "", "passphrase"},
             [](const Setting& s, BuildArgs& b) { b.req.signPassphrase = {From::File, s.PathValue()}; }},
            FlagOption({"sign-pass-stdin", K::Flag, true, "", "passphrase"},
                       [](BuildArgs& b) { b.req.signPassphrase = {From::Stdin, ""}; }),
            FlagOption({"full-check", K::Flag}, [](BuildArgs& b) { b.fullCheck = true; }),
            {{"icon", K::Path}, [](const Setting& s, BuildArgs& b) { b.req.opts.branding.iconFile = s.PathValue(); }},
            {{"elevation", K::Text},
             [](const Setting& s, BuildArgs& b) {
                 b.req.opts.branding.elevation = ParseElevation(s.text);
                 // An empty result means the name is not one of the three levels.
                 if (!b.req.opts.branding.elevation)
                     throw UsageError{"--elevation: \"" + s.text + "\" is not one of as-invoker, highest, admin"};
             }},
        };
        // One text row per version field, each stored under its index.
        for (std::size_t f = 0; f < VF_COUNT; ++f)
            t.push_back({{kVersionFields[f].option, K::Text}, [f](const Setting& s, BuildArgs& b) {
                             // Only the product version is checked by ParseVersionNumber; its
                             // Error becomes a UsageError, so it is a usage mistake with the
                             // setting's place, and the text is kept as given.
                             if (f == VF_PRODUCT_VERSION) {
                                 try {
                                     ParseVersionNumber(s.text);
                                 } catch (const Error& e) {
                                     throw UsageError{e.what()};
                                 }
                             }
                             b.req.opts.branding.version[f] = s.text;
                         }});
        // One flag row per kFlags entry; the bit is copied into the lambda.
        for (const FlagInfo& f : kFlags) {
            const std::uint32_t bit = f.bit;
            t.push_back(FlagOption({f.option, K::Flag}, [bit](BuildArgs& b) { b.req.opts.flags |= bit; }));
        }
        // The named flag options and --flags combine by OR, so their order does not matter and a
        // bit given by both is set once.
        t.push_back({{"flags", K::Bits}, [](const Setting& s, BuildArgs& b) {
                         std::optional<std::uint32_t> bits = ParseHex(s.text);
                         if (!bits) throw UsageError{"--flags: \"" + s.text + "\" is not a hexadecimal 32-bit value"};
                         b.req.opts.flags |= *bits;
                     }});
        t.push_back({{"wait-program", K::Text}, [](const Setting& s, BuildArgs& b) { b.req.opts.waitProgram = s.text; }});
        t.push_back(FlagOption({"no-crc", K::Flag}, [](BuildArgs& b) { b.req.opts.noCrc = true; }));
        t.push_back(FlagOption({"no-config", K::Flag}, [](BuildArgs& b) { b.req.opts.noConfig = true; }));
        t.push_back(FlagOption({"incomplete", K::Flag}, [](BuildArgs& b) { b.req.opts.incomplete = true; }));
        // One text row per configuration string, the index k naming its slot in texts.
        for (std::size_t k = 0; k < CFG_COUNT; ++k)
            t.push_back({{kConfigStrings[k].option, K::Text},
                         [k](const Setting& s, BuildArgs& b) { b.req.opts.texts[k] = s.text; }});
        t.push_back(FlagOption({"texts-raw", K::Flag}, [](BuildArgs& b) { b.req.textsRaw = true; }));
        t.push_back({{"span", K::Sizes},
                     [](const Setting& s, BuildArgs& b) { b.req.opts.spanSizes = ParseSpanItems(s.items); }});
        t.push_back(PathOption({"span-dir", K::Path}, &PackageRequest::spanDir));
        t.push_back({{"split", K::Text},
                     [](const Setting& s, BuildArgs& b) { b.req.opts.splitSize = ParseSplitSize(s.text); }});
        t.push_back(PathOption({"test-config-raw", K::Path}, &PackageRequest::testConfigRaw));
        t.push_back(PathOption({"test-config-inflated", K::Path}, &PackageRequest::testConfigInflated));
        return t;
    }();
    return table;
}

// Refuses what the options ask for together when it cannot be built, or
// means nothing as given.  Only the named options are checked: --flags
// sets bits as they are.
void RefuseBuildArgs(const Settings& settings, const BuildArgs& b) {
    const PackageRequest& req = b.req;
    const BuildOptions& opts = req.opts;
    // Asks only whether the named option was given, so a bit set through --flags alone passes
    // every check that uses it.
    auto flag = [&](const char* name) { return Given(settings, name); };
    const bool span = req.Spanned();
    const bool password = req.password.Given();
    // These checks run in a fixed order, and the first one that fails is the one reported.
    if (req.archive.empty() && req.folder.empty()) throw UsageError{"build needs --archive or --folder"};
    if (req.passwordRaw && !password) throw UsageError{"--password-raw needs a password"};
    // A password here only encrypts files while a folder is packed, so with --archive it is
    // refused.
    if (password && req.folder.empty())
        throw UsageError{"a password encrypts the files of a --folder; for an --archive that is encrypted "
                         "already, --archive-is-encrypted sets SFX_PASSWORD"};
    // SFX_PASSWORD may come from --archive-is-encrypted or from --flags; with --folder it needs a
    // password for the files.
    if (!req.folder.empty() && (opts.flags & SFX_PASSWORD) && !password)
        throw UsageError{"SFX_PASSWORD (--archive-is-encrypted) with --folder: give the password "
                         "(--password, --password-file or --password-stdin) to encrypt the files"};
    if (req.output.empty()) throw UsageError{"build needs -o"};
    if (req.signCert.empty() != req.signKey.empty())
        throw UsageError{"signing needs both --sign-cert and --sign-key"};
    if (req.signPassphrase.Given() && !req.Signing())
        throw UsageError{"a key passphrase is for signing: give --sign-cert and --sign-key"};
    // Standard input gives the first line of one secret, so both sources on standard input are
    // refused.
    if (req.signPassphrase.from == From::Stdin && req.password.from == From::Stdin)
        throw UsageError{"standard input can give only one of --password-stdin and --sign-pass-stdin"};
    if (b.fullCheck && (opts.flags & SFX_CHECK_AFTER_HEADERS))
        throw UsageError{"--full-check and SFX_CHECK_AFTER_HEADERS (--check-after-headers) exclude each other"};
    if (b.fullCheck && req.Signing())
        throw UsageError{"--full-check cannot be signed: signing changes the PE header's checksum and certificate "
                         "entry, which the full self-check covers, so the stub would refuse the signed package "
                         "as corrupt.  Leave out --full-check; signing sets SFX_CHECK_AFTER_HEADERS"};
    if (req.Signing() && span && (opts.flags & SFX_VOLUME_EXE))
        throw UsageError{"a set made with --volume-exe cannot be signed: the first volume lies in the executable, "
                         "and the signature appended behind it would become part of that volume"};
    if (span && opts.splitSize)
        throw UsageError{"--split and --span exclude each other: --split writes volumes beside the package, --span "
                         "a set of disks"};
    if (span && req.spanDir.empty()) throw UsageError{"--span needs --span-dir"};
    if (!span && !req.spanDir.empty()) throw UsageError{"--span-dir needs --span"};
    // Only '/' counts as a folder separator in the executable's name.
    if (span && req.output.find('/') != std::string::npos)
        throw UsageError{"with --span, -o gives the executable's file name, without a folder"};

    if (b.fullCheck && opts.noCrc)
        throw UsageError{"--full-check and --no-crc exclude each other: --full-check makes the self-check cover the "
                         "whole image, --no-crc leaves the self-check out; give one of them"};
    if (flag("check-after-headers") && opts.noCrc)
        throw UsageError{"--check-after-headers and --no-crc exclude each other: --check-after-headers says where "
                         "the self-check starts, --no-crc leaves the self-check out; give one of them"};
    if (flag("shell-install") && !flag("shell-execute"))
        throw UsageError{"--shell-install needs --shell-execute: the verb \"Install\" is used only when the command "
                         "is started through the shell; add --shell-execute or leave out --shell-install"};
    if (flag("startup-okcancel") && !flag("startup-query"))
        throw UsageError{"--startup-okcancel needs --startup-query: OK and Cancel replace the Yes and No of a "
                         "start-up question; add --startup-query or leave out --startup-okcancel"};
    const bool testBlock = !req.testConfigRaw.empty() || !req.testConfigInflated.empty();
    // With a test block the block comes from a file, so an empty --startup text does not refuse
    // --startup-query.
    if (flag("startup-query") && opts.texts[CFG_STARTUP].empty() && !testBlock)
        throw UsageError{"--startup-query asks the start-up message as a question, but there is no start-up "
                         "message; give --startup TEXT or leave out --startup-query"};
    if (flag("wait-for-program") && opts.waitProgram.empty())
        throw UsageError{"--wait-for-program needs --wait-program NAME: the stub waits only for a program named "
                         "there; give --wait-program or leave out --wait-for-program"};
    if (flag("volume-exe") && !span)
        throw UsageError{"--volume-exe names the volume files of a spanned set .EXE: give --span and --span-dir, "
                         "or leave out --volume-exe"};
    // Refused when none of the configuration string options is given, whatever the test block
    // options say.
    if (req.textsRaw && std::none_of(std::begin(kConfigStrings), std::end(kConfigStrings),
                                     [&](const ConfigStringInfo& c) { return Given(settings, c.option); }))
        throw UsageError{"--texts-raw keeps the bytes of the configuration texts as given, but no text is given; "
                         "leave out --texts-raw"};
}

// The rows are applied first, so a bad value is reported before a conflict between options; the
// choices and the combinations are checked after that.
BuildArgs ResolveBuildArgs(const Settings& settings) {
    BuildArgs b;
    ApplySettings(settings, BuildTable(), b);
    // With --span, -o is the executable's file name, not a path.
    if (b.req.Spanned())
        if (const Setting* output = Find(settings, "output")) b.req.output = output->text;
    RefuseChoicesGivenTogether(settings, BuildTable());
    RefuseBuildArgs(settings, b);
    return b;
}

// The stub for an architecture: beside the program, else in the build
// tree.  Throws Error, naming where it looked, when there is none.
std::string FindStub(const std::string& arch, const StubPlaces& places) {
    // The installed stub comes first: for /usr/bin/tvsfx with the default folder this is
    // /usr/share/tvsfx/stub-i686.exe; then the build-tree path, when one is set.
    std::vector<std::string> candidates;
    if (!places.selfExe.empty())
        candidates.push_back((fs::path(places.selfExe).parent_path() / TVSFX_STUB_DIR_FROM_BIN /
                              InstalledStubName(arch))
                                 .lexically_normal()
                                 .string());
    // Any architecture other than x86_64 takes the i686 path; ParseArch lets only these two
    // through.
    const std::string& built = arch == "x86_64" ? places.builtX86_64 : places.builtI686;
    if (!built.empty()) candidates.push_back(built);
    std::string looked;
    for (const std::string& c : candidates) {
        std::error_code ec;
        // The first candidate that is a regular file wins; one that cannot be examined counts as
        // missing.
        if (fs::is_regular_file(c, ec)) return c;
        looked += (looked.empty() ? "" : ", ") + c;
    }
    // The refusal lists every candidate tried, or "nothing" when there was none.
    throw Error("no " + arch + " stub found (looked for " + (looked.empty() ? std::string("nothing") : looked) +
                "); give --stub STUB.exe");
}

// The settings as a package file: every option that is set, in the order
// of the help, paths absolute.
void PrintConfig(const Settings& settings, const BuildArgs& b, std::ostream& out) {
    out << "# the settings of tvsfx build (--print-config)\n";
    for (const BuildOption& o : BuildTable()) {
        const Setting* s = Find(settings, o.spec.name);
        // A row with print is always asked, set or not, and may return ""; a row without print is
        // written only when set.
        if (o.print)
            out << o.print(s, b);
        else if (s)
            out << PrintByKind(o.spec, *s);
    }
}

int RunBuild(const CommandOptions& c, std::istream& in, std::ostream& out, std::ostream& err,
             const StubPlaces& places) {
    const std::vector<BuildOption>& table = BuildTable();
    // The command line is read first, so its mistakes are refused before the package file is
    // opened.
    Settings commandLine = CommandLineSettings(c, "build");
    Settings settings;
    if (c.package->count()) {
        try {
            // The lookup gives ReadPackageFile each key's spec, or nullptr for an unknown key.
            settings = ReadPackageFile(c.package->results().at(0), [&](const std::string& name) {
                const BuildOption* o = FindOption(table, name);
                return o ? &o->spec : nullptr;
            });
        } catch (const PackageFileError& e) {
            // A mistake in the package file is a usage error (EXIT_USAGE); the file failing to be
            // read is a refusal (EXIT_REFUSED).
            throw UsageError{e.what()};
        } catch (const Error& e) {
            err << "tvsfx: error: " << e.what() << "\n";
            return EXIT_REFUSED;
        }
    }
    settings = Merge(settings, commandLine, table);
    // Outside the try: a UsageError from resolving goes on to RunTvsfx.
    BuildArgs b = ResolveBuildArgs(settings);
    try {
        // Done even for --print-config, so the printed stub is the one the build would use, and a
        // missing stub refuses that too.
        if (!b.stubGiven) b.req.stub = FindStub(b.arch, places);
        if (b.printConfig) {
            PrintConfig(settings, b, out);
            return EXIT_OK;
        }
        BuildPackage(b.req, in, out, err);
    } catch (const Error& e) {
        err << "tvsfx: error: " << e.what() << "\n";
        return EXIT_REFUSED;
    }
    return EXIT_OK;
}

// ---------------------------------------------------------------------------
// inspect

struct InspectArgs {
    int codePage = DEFAULT_OEM_CODE_PAGE;
    // Kept apart from codePage so that --codepage with --test is refused even when it names the
    // default.
    bool codePageGiven = false;
    bool test = false;
    SecretSource password;
    bool passwordRaw = false;
};

using InspectOption = Option<InspectArgs>;

const std::vector<InspectOption>& InspectTable() {
    using K = ValueKind;
    // No package file is read for inspect, so these rows see only the command line; the two
    // password sources form one choice.
    static const std::vector<InspectOption> table = {
        {{"codepage", K::Integer},
         [](const Setting& s, InspectArgs& a) {
             a.codePage = ParseCodePage(s.text);
             a.codePageGiven = true;
         }},
        {{"test", K::Flag}, [](const Setting&, InspectArgs& a) { a.test = true; }},
        {{"password-file", K::Path, true, "", "password"},
         [](const Setting& s, InspectArgs& a) { a.password = {From::File, s.PathValue()}; }},
        {{"password-stdin", K::Flag, true, "", "password"},
         [](const Setting&, InspectArgs& a) { a.password = {From::Stdin, ""}; }},
        {{"password-raw", K::Flag}, [](const Setting&, InspectArgs& a) { a.passwordRaw = true; }},
    };
    return table;
}

int RunInspect(const CommandOptions& c, std::istream& in, std::ostream& out, std::ostream& err) {
    Settings settings = CommandLineSettings(c, "inspect");
    // Exactly one package is needed; zero is refused here, and a second word has already been
    // refused by CommandLineSettings.
    if (c.package->count() != 1) throw UsageError{"inspect takes one package file"};
    const std::string package = c.package->results().at(0);
    InspectArgs a;
    ApplySettings(settings, InspectTable(), a);
    RefuseChoicesGivenTogether(settings, InspectTable());
    if (a.password.Given() && !a.test)
        throw UsageError{"a password is for --test, which reads the members' data; give --test"};
    if (a.passwordRaw && !a.password.Given()) throw UsageError{"--password-raw needs a password"};
    if (a.test && a.codePageGiven)
        throw UsageError{"--codepage is for the listing of inspect; --test checks the members' data and reads no "
                         "names in a code page: leave out --codepage"};
    // Without --test, the inspection's own exit status is returned.
    if (!a.test) return InspectPackage(package, out, err, a.codePage);
    std::optional<std::string> password;
    try {
        // The password is read (from `in` for --password-stdin) and passed through PasswordBytes
        // with the raw switch; a failure to read it is a refusal, not a usage error.
        if (a.password.Given()) password = PasswordBytes(ReadSecret(a.password, in, "password"), a.passwordRaw);
    } catch (const Error& e) {
        err << "tvsfx: error: " << e.what() << "\n";
        return EXIT_REFUSED;
    }
    return TestPackage(package, password, out, err);
}

}  // namespace

// The full help: all usages, the build texts with the flag lines between them, then inspect and
// the exit status.
std::string HelpText() {
    return kBuildUsage + std::string(kInspectUsage) + kOtherUsage + kBuildIntro + FlagLines() + kBuildRest +
           kInspectText + kExitStatus;
}

std::string BuildHelpText() { return kBuildUsage + std::string(kBuildIntro) + FlagLines() + kBuildRest + kExitStatus; }

// The seven blanks are those that line the inspect usage up under "usage: " in the full help.
std::string InspectHelpText() {
    // The first usage line without its leading blanks.
    return "usage: " + std::string(kInspectUsage).substr(7) + kInspectText + kExitStatus;
}

std::string VersionText() { return std::string("tvsfx ") + TVSFX_VERSION + "\n"; }

// The installed stub's file name: "x86_64" gives "stub-x86_64.exe".
std::string InstalledStubName(const std::string& arch) { return "stub-" + arch + ".exe"; }

StubPlaces DefaultStubPlaces() {
    StubPlaces p;
    std::error_code ec;
    // On Linux this link names the running program; when it cannot be read, selfExe stays empty
    // and FindStub skips the installed candidate.
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) p.selfExe = self.string();
    p.builtI686 = TVSFX_BUILT_STUB_I686;
    p.builtX86_64 = TVSFX_BUILT_STUB_X86_64;
    return p;
}

int RunTvsfx(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    // Standard input is the default source of secrets.
    return RunTvsfx(args, std::cin, out, err);
}

int RunTvsfx(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err) {
    // The stub places come from the running program and the paths built in.
    return RunTvsfx(args, in, out, err, DefaultStubPlaces());
}

int RunTvsfx(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err,
             const StubPlaces& places) {
    try {
        // Refused before CLI11 sees the arguments.
        if (args.empty()) throw UsageError{"no command given"};
        CLI::App app("tvsfx", "tvsfx");
        // The root's help flag is removed and added again as a plain flag, so that -h, --help and
        // --version are handled below.
        app.set_help_flag();
        app.allow_extras();
        // At most one subcommand.
        app.require_subcommand(0, 1);
        CLI::Option* help = app.add_flag("-h,--help")->disable_flag_override();
        CLI::Option* version = app.add_flag("--version")->disable_flag_override();
        CLI::App* helpCommand = app.add_subcommand("help");
        // Extra words after "help" are kept rather than refused, so "tvsfx help build" prints the
        // full help.
        helpCommand->allow_extras();
        CommandOptions build = AddCommand(app, "build", BuildTable(), "package");
        CommandOptions inspect = AddCommand(app, "inspect", InspectTable(), "package");
        Parse(app, args);

        // The root's help comes before --version and before unknown words, so "tvsfx --help
        // --bogus" still prints the help.
        if (help->count() || helpCommand->parsed()) {
            out << HelpText();
            return EXIT_OK;
        }
        if (version->count()) {
            out << VersionText();
            return EXIT_OK;
        }
        // A word that neither the root nor a command took is refused; a leading '-' decides
        // between option and command.
        for (const std::string& extra : app.remaining())
            throw UsageError{(extra.rfind("-", 0) == 0 ? "unknown option " : "unknown command ") + extra};
        if (build.app->parsed()) {
            // A command's help is printed before any of its options are checked.
            if (build.help->count()) {
                out << BuildHelpText();
                return EXIT_OK;
            }
            return RunBuild(build, in, out, err, places);
        }
        if (inspect.app->parsed()) {
            if (inspect.help->count()) {
                out << InspectHelpText();
                return EXIT_OK;
            }
            return RunInspect(inspect, in, out, err);
        }
        // Reached when no command was given and neither help nor --version asked for.
        throw UsageError{"no command given"};
    } catch (const UsageError& e) {
        // Every usage mistake ends here with its message, a hint and EXIT_USAGE.
        err << "tvsfx: " << e.message << "\ntry 'tvsfx --help'\n";
        return EXIT_USAGE;
    }
}

}  // namespace tvsfx
