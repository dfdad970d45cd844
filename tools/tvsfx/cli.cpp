#include "cli.h"

#include "builder.h"
#include "codepage.h"
#include "folder.h"
#include "inspect.h"
#include "sfxformat.h"
#include "signature.h"

#include <cctype>
#include <cstdio>
#include <iostream>
#include <optional>

namespace tvsfx {

namespace {

struct UsageError {
    std::string message;
};

const char kHelpIntro[] =
    "usage: tvsfx build --stub STUB.exe (--archive IN.zip | --folder DIR) -o OUT.exe [options]\n"
    "       tvsfx build --stub STUB.exe (--archive IN.zip | --folder DIR) -o NAME.EXE\n"
    "                   --span S1,S2,... --span-dir DIR [options]\n"
    "       tvsfx inspect [--codepage N] PACKAGE\n"
    "       tvsfx --help\n"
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
    "\n"
    "  --stub FILE            the stub executable (holds the header signature once)\n"
    "  --archive FILE         the ZIP archive to append\n"
    "  --folder DIR           pack DIR into the archive: every file and folder (empty\n"
    "                         ones too), named relative to DIR, in byte order of\n"
    "                         the UTF-8 names; a name in the OEM code page when it\n"
    "                         holds the name (and 1252 its characters), else in\n"
    "                         UTF-8 with flag bit 11; each file deflated, or\n"
    "                         stored when that is not smaller; times from the\n"
    "                         modification times in this machine's local time\n"
    "                         (TZ), rounded down to even seconds.  Without a\n"
    "                         password the same tree gives the same bytes.  A\n"
    "                         symbolic link to something inside DIR is packed as\n"
    "                         its target.  Refused: a link out of DIR,\n"
    "                         to nothing or to a folder holding it; a named pipe,\n"
    "                         socket or device; a name that is not UTF-8, holds\n"
    "                         \"\\\", or is refused by the extractor; names that\n"
    "                         differ only in case.  Give one of --archive, --folder.\n"
    "  --codepage N           the OEM code page of the member names: 437 (the\n"
    "                         default) or 850.  --folder converts the UTF-8 file\n"
    "                         names to it, and the extractor converts them to the\n"
    "                         ANSI code page 1252: a file named \"caf\xc3\xa9.txt\" here\n"
    "                         lands as \"caf\xc3\xa9.txt\" on a Western Windows.  Names\n"
    "                         with flag bit 11 are UTF-8 in every code page.\n"
    "  -o, --output FILE      the package to write (replaced atomically)\n"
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
    "                         byte (the default; refuses --check-after-headers)\n"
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

const char kHelpRest[] =
    "  --flags HEX            further raw SfxFlags bits, ORed in (e.g. 0x210)\n"
    "  --wait-program NAME    WaitProgram: base name of a program to wait for, at\n"
    "                         most 9 characters (needs --wait-for-program to act)\n"
    "  --no-crc               SelfCrc 0: no self-check\n"
    "  --no-config            ConfigOffset 0: no configuration block\n"
    "  --incomplete           CompleteMark 0: the stub refuses to run the package\n"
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
    "testing only (no limit checks; for packages the stub must cope with):\n"
    "  --test-config-raw FILE       the block is FILE's bytes, verbatim\n"
    "  --test-config-inflated FILE  the block is FILE's bytes, raw-deflated\n"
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
    "exit status: 0 success, 1 refused or a check failed, 2 usage error\n";

std::optional<std::uint32_t> ParseHex(const std::string& text) {
    std::string s = text;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s = s.substr(2);
    if (s.empty() || s.size() > 8) return std::nullopt;
    std::uint32_t v = 0;
    for (char c : s) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
        v = v * 16 + static_cast<std::uint32_t>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                                                                                           : std::tolower(c) - 'a' + 10);
    }
    return v;
}

std::optional<std::uint64_t> ParseSize(const std::string& text) {
    if (text.empty()) return std::nullopt;
    std::uint64_t v = 0;
    std::size_t i = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        v = v * 10 + static_cast<std::uint64_t>(text[i] - '0');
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

std::vector<std::uint64_t> ParseSpan(const std::string& text) {
    std::vector<std::uint64_t> sizes;
    std::size_t start = 0;
    while (true) {
        std::size_t comma = text.find(',', start);
        std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        std::optional<std::uint64_t> v = ParseSize(item);
        if (!v) throw UsageError{"--span: \"" + item + "\" is not a size"};
        if (*v == 0) throw UsageError{"--span: a volume size must not be 0"};
        sizes.push_back(*v);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return sizes;
}

struct BuildArgs {
    std::string stub, archive, folder, output, spanDir, testRaw, testInflated;
    bool span = false;
    std::optional<std::string> password, passwordFile;
    bool passwordStdin = false;
    bool passwordRaw = false;
    bool textsRaw = false;
    std::string signCert, signKey;
    std::optional<std::string> signPassFile;
    bool signPassStdin = false;
    bool fullCheck = false;
    BuildOptions opts;
    bool Signing() const { return !signCert.empty(); }
};

int ParseCodePage(const std::string& text) {
    for (int cp : OemCodePages())
        if (text == std::to_string(cp)) return cp;
    std::string known;
    for (int cp : OemCodePages()) known += (known.empty() ? "" : " or ") + std::to_string(cp);
    throw UsageError{"--codepage: \"" + text + "\" is not a supported code page (" + known + ")"};
}

// The first line of a password file or of standard input, without its
// line end ("\n" or "\r\n").
std::string FirstLine(std::string text) {
    std::size_t nl = text.find('\n');
    if (nl != std::string::npos) text.resize(nl);
    if (!text.empty() && text.back() == '\r') text.pop_back();
    return text;
}

// The executable on disk 1 of a spanned set.
Bytes& SpannedExecutable(std::vector<Disk>& disks, const std::string& name) {
    if (!disks.empty())
        for (OutputFile& f : disks[0].files)
            if (f.name == name) return f.data;
    throw Error("the set has no executable " + name + " on disk 1");
}

BuildArgs ParseBuildArgs(const std::vector<std::string>& args) {
    BuildArgs b;
    for (std::size_t i = 1; i < args.size(); ++i) {
        std::string arg = args[i];
        std::optional<std::string> inlineValue;
        if (arg.rfind("--", 0) == 0) {
            std::size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                inlineValue = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
            }
        }
        auto value = [&]() -> std::string {
            if (inlineValue) return *inlineValue;
            if (i + 1 >= args.size()) throw UsageError{arg + " needs a value"};
            return args[++i];
        };
        auto noValue = [&] {
            if (inlineValue) throw UsageError{arg + " takes no value"};
        };

        bool matched = false;
        for (const FlagInfo& f : kFlags) {
            if (arg == std::string("--") + f.option) {
                noValue();
                b.opts.flags |= f.bit;
                matched = true;
                break;
            }
        }
        if (matched) continue;
        for (std::size_t k = 0; k < CFG_COUNT; ++k) {
            if (arg == std::string("--") + kConfigStrings[k].option) {
                b.opts.texts[k] = value();
                matched = true;
                break;
            }
        }
        if (matched) continue;

        for (std::size_t f = 0; f < VF_COUNT; ++f) {
            if (arg == std::string("--") + kVersionFields[f].option) {
                b.opts.branding.version[f] = value();
                matched = true;
                break;
            }
        }
        if (matched) continue;

        if (arg == "--stub") b.stub = value();
        else if (arg == "--icon") b.opts.branding.iconFile = value();
        else if (arg == "--elevation") {
            std::string v = value();
            b.opts.branding.elevation = ParseElevation(v);
            if (!b.opts.branding.elevation)
                throw UsageError{"--elevation: \"" + v + "\" is not one of as-invoker, highest, admin"};
        }
        else if (arg == "--archive") b.archive = value();
        else if (arg == "--folder") b.folder = value();
        else if (arg == "--codepage") b.opts.codePage = ParseCodePage(value());
        else if (arg == "--password") b.password = value();
        else if (arg == "--password-file") b.passwordFile = value();
        else if (arg == "--password-stdin") { noValue(); b.passwordStdin = true; }
        else if (arg == "--password-raw") { noValue(); b.passwordRaw = true; }
        else if (arg == "--texts-raw") { noValue(); b.textsRaw = true; }
        else if (arg == "-o" || arg == "--output") b.output = value();
        else if (arg == "--sign-cert") b.signCert = value();
        else if (arg == "--sign-key") b.signKey = value();
        else if (arg == "--sign-pass-file") b.signPassFile = value();
        else if (arg == "--sign-pass-stdin") { noValue(); b.signPassStdin = true; }
        else if (arg == "--full-check") { noValue(); b.fullCheck = true; }
        else if (arg == "--flags") {
            std::string v = value();
            std::optional<std::uint32_t> bits = ParseHex(v);
            if (!bits) throw UsageError{"--flags: \"" + v + "\" is not a hexadecimal 32-bit value"};
            b.opts.flags |= *bits;
        } else if (arg == "--wait-program") b.opts.waitProgram = value();
        else if (arg == "--no-crc") { noValue(); b.opts.noCrc = true; }
        else if (arg == "--no-config") { noValue(); b.opts.noConfig = true; }
        else if (arg == "--incomplete") { noValue(); b.opts.incomplete = true; }
        else if (arg == "--span") { b.opts.spanSizes = ParseSpan(value()); b.span = true; }
        else if (arg == "--span-dir") b.spanDir = value();
        else if (arg == "--test-config-raw") b.testRaw = value();
        else if (arg == "--test-config-inflated") b.testInflated = value();
        else throw UsageError{"unknown option " + arg};
    }
    if (b.stub.empty()) throw UsageError{"build needs --stub"};
    if (const auto& v = b.opts.branding.version[VF_PRODUCT_VERSION]) {
        try {
            ParseVersionNumber(*v);
        } catch (const Error& e) {
            throw UsageError{e.what()};
        }
    }
    if (b.archive.empty() && b.folder.empty()) throw UsageError{"build needs --archive or --folder"};
    if (!b.archive.empty() && !b.folder.empty()) throw UsageError{"give only one of --archive and --folder"};
    const int passwordSources = (b.password ? 1 : 0) + (b.passwordFile ? 1 : 0) + (b.passwordStdin ? 1 : 0);
    if (passwordSources > 1) throw UsageError{"give only one of --password, --password-file and --password-stdin"};
    if (b.passwordRaw && passwordSources == 0) throw UsageError{"--password-raw needs a password"};
    if (passwordSources && b.folder.empty())
        throw UsageError{"a password encrypts the files of a --folder; for an --archive that is encrypted "
                         "already, --archive-is-encrypted sets SFX_PASSWORD"};
    if (!b.folder.empty() && (b.opts.flags & SFX_PASSWORD) && passwordSources == 0)
        throw UsageError{"SFX_PASSWORD (--archive-is-encrypted) with --folder: give the password "
                         "(--password, --password-file or --password-stdin) to encrypt the files"};
    if (b.output.empty()) throw UsageError{"build needs -o"};
    if (b.signCert.empty() != b.signKey.empty())
        throw UsageError{"signing needs both --sign-cert and --sign-key"};
    if ((b.signPassFile || b.signPassStdin) && !b.Signing())
        throw UsageError{"a key passphrase is for signing: give --sign-cert and --sign-key"};
    if (b.signPassFile && b.signPassStdin)
        throw UsageError{"give only one of --sign-pass-file and --sign-pass-stdin"};
    if (b.signPassStdin && b.passwordStdin)
        throw UsageError{"standard input can give only one of --password-stdin and --sign-pass-stdin"};
    if (b.fullCheck && (b.opts.flags & SFX_CHECK_AFTER_HEADERS))
        throw UsageError{"--full-check and SFX_CHECK_AFTER_HEADERS (--check-after-headers) exclude each other"};
    if (b.fullCheck && b.Signing())
        throw UsageError{"--full-check cannot be signed: signing changes the PE header's checksum and certificate "
                         "entry, which the full self-check covers, so the stub would refuse the signed package "
                         "as corrupt.  Leave out --full-check; signing sets SFX_CHECK_AFTER_HEADERS"};
    if (b.Signing() && b.span && (b.opts.flags & SFX_VOLUME_EXE))
        throw UsageError{"a set made with --volume-exe cannot be signed: the first volume lies in the executable, "
                         "and the signature appended behind it would become part of that volume"};
    if (b.span && b.spanDir.empty()) throw UsageError{"--span needs --span-dir"};
    if (!b.span && !b.spanDir.empty()) throw UsageError{"--span-dir needs --span"};
    if (b.span && b.output.find('/') != std::string::npos)
        throw UsageError{"with --span, -o gives the executable's file name, without a folder"};
    return b;
}

int RunBuild(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err) {
    BuildArgs b = ParseBuildArgs(args);
    try {
        Bytes stub = ReadFile(b.stub);
        Bytes zip;
        if (!b.folder.empty()) {
            FolderOptions fo;
            fo.codePage = b.opts.codePage;
            std::optional<std::string> text = b.password;
            if (b.passwordFile) {
                Bytes raw = ReadFile(*b.passwordFile);
                text = FirstLine(std::string(raw.begin(), raw.end()));
            } else if (b.passwordStdin) {
                std::string line;
                if (!std::getline(in, line)) throw Error("no password on standard input");
                text = FirstLine(line);
            }
            if (text) {
                fo.password = PasswordBytes(*text, b.passwordRaw);
                b.opts.flags |= SFX_PASSWORD;
            }
            zip = PackFolder(b.folder, fo);
        } else {
            zip = ReadFile(b.archive);
        }
        SignOptions sign;
        if (b.Signing()) {
            sign.certificate = b.signCert;
            sign.key = b.signKey;
            if (b.signPassFile) {
                Bytes raw = ReadFile(*b.signPassFile);
                sign.passphrase = FirstLine(std::string(raw.begin(), raw.end()));
            } else if (b.signPassStdin) {
                std::string line;
                if (!std::getline(in, line)) throw Error("no key passphrase on standard input");
                sign.passphrase = FirstLine(line);
            }
            if (!(b.opts.flags & SFX_CHECK_AFTER_HEADERS)) {
                b.opts.flags |= SFX_CHECK_AFTER_HEADERS;
                out << "signing: SFX_CHECK_AFTER_HEADERS set, so that the self-check leaves out the PE header "
                       "that signing changes\n";
            }
        }
        if (!b.testRaw.empty()) b.opts.testConfigRaw = ReadFile(b.testRaw);
        if (!b.testInflated.empty()) b.opts.testConfigInflated = ReadFile(b.testInflated);
        // The stub shows its texts, and starts its commands, in the ANSI
        // code page: the UTF-8 of the command line is converted to it.
        if (!b.textsRaw) {
            for (std::size_t k = 0; k < CFG_COUNT; ++k) {
                std::string ansi, why;
                if (!Utf8ToAnsi(b.opts.texts[k], &ansi, &why))
                    throw Error(std::string("--") + kConfigStrings[k].option + ": the text " + why +
                                " (configuration texts are given in UTF-8 and kept in the ANSI code page 1252, "
                                "which the stub shows them in; --texts-raw keeps the bytes as given)");
                b.opts.texts[k] = ansi;
            }
        }
        if (b.span) b.opts.exeName = b.output;
        BuildResult r = BuildPackage(stub, zip, b.opts);
        for (const std::string& w : r.warnings) err << "tvsfx: warning: " << w << "\n";
        std::string signer;
        if (b.Signing()) {
            Bytes& exe = b.span ? SpannedExecutable(r.disks, b.output) : r.exe;
            exe = SignExecutable(exe, sign);
            signer = SignerSubject(exe, FindCertificateTable(exe));
        }
        if (b.span) {
            WriteSpannedSet(b.spanDir, r.disks);
            out << "wrote " << b.spanDir << ": " << r.disks.size() << " disk(s)";
            for (std::size_t i = 0; i < r.disks.size(); ++i)
                for (const OutputFile& f : r.disks[i].files)
                    out << (&f == &r.disks[i].files.front() ? "; disk " + std::to_string(i + 1) + ": " : ", ")
                        << f.name << " " << f.data.size();
            out << "\n";
        } else {
            WriteFileAtomic(b.output, r.exe);
            out << "wrote " << b.output << ": " << r.exe.size() << " bytes, archive at " << r.header.archiveOffset
                << ", end record at " << r.header.endRecordOffset << "\n";
        }
        if (b.Signing()) out << "signed by " << signer << "\n";
    } catch (const Error& e) {
        err << "tvsfx: error: " << e.what() << "\n";
        return EXIT_REFUSED;
    }
    return EXIT_OK;
}

}  // namespace

std::string HelpText() {
    std::string text = kHelpIntro;
    for (const FlagInfo& f : kFlags) {
        char line[200];
        std::snprintf(line, sizeof line, "  --%-20s 0x%06x %s\n", f.option, f.bit, f.help);
        text += line;
    }
    text += kHelpRest;
    return text;
}

int RunTvsfx(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    return RunTvsfx(args, std::cin, out, err);
}

int RunTvsfx(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err) {
    try {
        if (args.empty()) throw UsageError{"no command given"};
        const std::string& cmd = args[0];
        if (cmd == "--help" || cmd == "-h" || cmd == "help") {
            out << HelpText();
            return EXIT_OK;
        }
        if (cmd == "build") {
            for (const std::string& a : args)
                if (a == "--help" || a == "-h") {
                    out << HelpText();
                    return EXIT_OK;
                }
            return RunBuild(args, in, out, err);
        }
        if (cmd == "inspect") {
            int codePage = DEFAULT_OEM_CODE_PAGE;
            std::vector<std::string> files;
            for (std::size_t i = 1; i < args.size(); ++i) {
                if (args[i] == "--codepage") {
                    if (i + 1 >= args.size()) throw UsageError{"--codepage needs a value"};
                    codePage = ParseCodePage(args[++i]);
                } else if (args[i].rfind("--codepage=", 0) == 0) {
                    codePage = ParseCodePage(args[i].substr(11));
                } else {
                    files.push_back(args[i]);
                }
            }
            if (files.size() != 1) throw UsageError{"inspect takes one package file"};
            return InspectPackage(files[0], out, err, codePage);
        }
        throw UsageError{"unknown command " + cmd};
    } catch (const UsageError& e) {
        err << "tvsfx: " << e.message << "\ntry 'tvsfx --help'\n";
        return EXIT_USAGE;
    }
}

}  // namespace tvsfx
