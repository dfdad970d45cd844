/*
 * Signs PE files by running osslsigncode in a child process, and reads the signer's name back out
 * of a certificate table. SignExecutable writes the bytes into a private temporary folder and
 * hands them to SignFile. SignFile builds the command line and passes any passphrase through a
 * 0600 file. It then runs the tool through RunTool under a time limit and checks that the result
 * carries a certificate table. The SignerSubject overloads cut the table out of bytes or a file,
 * and they all end in the one that parses the first WIN_CERTIFICATE entry with OpenSSL.
 */
#include "signature.h"

#include "bytesource.h"

#include "peimage.h"

#include <openssl/bio.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tvsfx {

namespace fs = std::filesystem;

namespace {

// These are the WIN_CERTIFICATE header that leads each table entry (length, revision and type) and
// the type code that marks PKCS #7 signed data.
enum : std::size_t {
    WIN_CERTIFICATE_HEADER = 8,       // dwLength, wRevision, wCertificateType
    PKCS_SIGNED_DATA = 2,
};

// A folder of our own in the temporary folder, readable only by this
// user, removed with everything in it when it goes out of scope.
class TempFolder {
public:
    TempFolder() {
        // mkdtemp replaces the trailing XXXXXX in place and creates the folder with mode 0700, so
        // it needs a writable, NUL-terminated copy of the pattern.
        std::string pattern = (fs::temp_directory_path() / "tvsfx-sign-XXXXXX").string();
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (mkdtemp(name.data()) == nullptr)
            throw Error("cannot create a temporary folder: " + std::string(std::strerror(errno)));
        path_ = name.data();
    }
    ~TempFolder() {
        std::error_code ec;
        // Errors go into ec, since a destructor that throws during unwinding would end the
        // program.
        fs::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void WritePrivate(const std::string& path, const Bytes& data) {
    // O_EXCL fails when the name already exists, and 0600 leaves the file readable by this user
    // alone.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) throw Error("cannot create " + path + ": " + std::strerror(errno));
    try {
        WriteAll(fd, data, path);
    } catch (...) {
        close(fd);
        throw;
    }
    // close can report a delayed write error, so that error is treated as a failed write.
    if (close(fd) != 0) throw Error("cannot write " + path + ": " + std::strerror(errno));
}

// Runs argv[0] (found on PATH) with standard input from /dev/null, no
// terminal, and standard output and error collected; a run longer than
// timeout is killed.  Returns the exit status (127 when it could not be
// started, -1 when it was killed) and sets *output.
int RunTool(const std::vector<std::string>& argv, std::chrono::seconds timeout, std::string* output) {
    int pipeFds[2];
    // One pipe carries both standard output and standard error, so the tool's text keeps the order
    // in which it was written.
    if (pipe(pipeFds) != 0) throw Error("cannot make a pipe: " + std::string(std::strerror(errno)));
    pid_t pid = fork();
    if (pid < 0) {
        close(pipeFds[0]);
        close(pipeFds[1]);
        throw Error("cannot start " + argv[0] + ": " + std::strerror(errno));
    }
    if (pid == 0) {
        // A session of its own has no terminal: a key that needs a
        // passphrase nobody gave fails at once instead of asking for it.
        setsid();
        int devNull = open("/dev/null", O_RDONLY);
        // Any read by the tool from standard input sees end of file at once.
        if (devNull >= 0) dup2(devNull, 0);
        dup2(pipeFds[1], 1);
        dup2(pipeFds[1], 2);
        close(pipeFds[0]);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        // execvp returns only on failure. The message then reaches the pipe as the tool's output,
        // and 127 tells the parent that nothing was started.
        execvp(args[0], args.data());
        dprintf(2, "cannot run %s: %s\n", argv[0].c_str(), std::strerror(errno));
        _exit(127);
    }
    // The parent closes its write end so that the pipe can report end of file once the child's
    // side is closed.
    close(pipeFds[1]);
    // Non-blocking reads let the loop take what is there and go on to poll the child and the
    // deadline, instead of waiting on a silent tool.
    fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    bool ended = false, killed = false;
    char buffer[4096];
    while (!ended) {
        // Draining the pipe on every round keeps a talkative child from blocking on a full pipe
        // and never exiting.
        ssize_t n;
        while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) output->append(buffer, static_cast<std::size_t>(n));
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            ended = true;
        } else if (std::chrono::steady_clock::now() > deadline) {
            // setsid made the child a process-group leader, so kill(-pid) also reaches what it
            // started. The direct kill reaches the child even if the group kill finds no group.
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            // Waiting here reaps the killed child.
            waitpid(pid, &status, 0);
            ended = killed = true;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // Output written just before exit can still sit in the pipe after waitpid reports the end, so
    // the pipe is read once more.
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) output->append(buffer, static_cast<std::size_t>(n));
    close(pipeFds[0]);
    if (killed) {
        *output += "(stopped after " + std::to_string(timeout.count()) + " s)\n";
        return -1;
    }
    // A child ended by any signal also gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Strips trailing newlines, carriage returns and spaces so the tool's text fits inside an error
// message.
std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace

CertificateTable FindCertificateTable(const Bytes& f) {
    PeLayout pe = ReadPeLayout(f, "the file");
    // The security entry of the data directories gives the table as a file offset and a size.
    auto [offset, size] = pe.Directory(f, DIR_SECURITY);
    CertificateTable t;
    t.offset = offset;
    t.size = size;
    return t;
}

std::string SignerSubject(const Bytes& f, const CertificateTable& t) {
    // The checks are written as differences so no sum can overflow. A 40-byte table at offset 100
    // in a 120-byte file fails, because 120 - 100 = 20 < 40.
    if (t.offset > f.size() || f.size() - t.offset < t.size || t.size < WIN_CERTIFICATE_HEADER)
        throw Error("the certificate table does not lie within the file");
    return SignerSubject(Bytes(f.begin() + static_cast<std::ptrdiff_t>(t.offset),
                               f.begin() + static_cast<std::ptrdiff_t>(t.offset + t.size)));
}

std::string SignerSubject(const std::string& path) {
    const FileSource file(path);
    // Only the first 16 MiB are read to find the headers, so a large package is not read whole
    // just to locate its table.
    const Bytes headers = file.Read(0, static_cast<std::size_t>(std::min<std::uint64_t>(file.Size(), 16u << 20)));
    const CertificateTable t = FindCertificateTable(headers);
    // The same bounds are checked again against the whole file, because the table usually lies
    // past the part read for the headers.
    if (t.offset > file.Size() || file.Size() - t.offset < t.size || t.size < WIN_CERTIFICATE_HEADER)
        throw Error("the certificate table does not lie within the file");
    return SignerSubject(file.Read(t.offset, t.size));
}

std::string SignerSubject(const Bytes& table) {
    const Bytes& f = table;
    // The table is treated as a table at offset 0 of its own bytes, so the checks below read like
    // those against a whole file.
    const CertificateTable t{0, table.size()};
    // A length below the 8-byte header leaves no room for a signature, and a length beyond the
    // table runs past its bytes.
    const std::size_t length = Get32(f, t.offset);
    if (length < WIN_CERTIFICATE_HEADER || length > t.size)
        throw Error("the certificate table's first entry has a length of " + std::to_string(length) +
                    " in a table of " + std::to_string(t.size) + " bytes");
    // Offset 6 holds the certificate type, after the 4-byte length and the 2-byte revision.
    if (Get16(f, t.offset + 6) != PKCS_SIGNED_DATA)
        throw Error("the certificate table's first entry is not an Authenticode signature (PKCS #7 signed data)");
    // d2i_PKCS7 is given only this entry's bytes after its header, so padding or later entries are
    // not parsed.
    const unsigned char* der = f.data() + t.offset + WIN_CERTIFICATE_HEADER;
    std::unique_ptr<PKCS7, decltype(&PKCS7_free)> p7(
        d2i_PKCS7(nullptr, &der, static_cast<long>(length - WIN_CERTIFICATE_HEADER)), PKCS7_free);
    if (!p7 || !PKCS7_type_is_signed(p7.get()))
        throw Error("the certificate table's first entry holds no readable PKCS #7 signed data");
    // With no extra certificates passed, signers are looked for among those carried in the
    // signature. The returned stack is freed with sk_X509_free alone, because its certificates
    // belong to p7.
    STACK_OF(X509)* signers = PKCS7_get0_signers(p7.get(), nullptr, 0);
    if (signers == nullptr || sk_X509_num(signers) < 1) {
        sk_X509_free(signers);
        throw Error("the signature does not carry its signer's certificate");
    }
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    // The RFC 2253 flags with the reversal bit cleared print the name in the certificate's own
    // order.
    X509_NAME_print_ex(bio.get(), X509_get_subject_name(sk_X509_value(signers, 0)), 0, XN_FLAG_RFC2253 & ~XN_FLAG_DN_REV);
    sk_X509_free(signers);
    char* text = nullptr;
    // BIO_get_mem_data gives a pointer into the BIO and a length with no terminating NUL, so the
    // string is built from both before bio frees the memory.
    long size = BIO_get_mem_data(bio.get(), &text);
    return std::string(text, static_cast<std::size_t>(size));
}

Bytes SignExecutable(const Bytes& exe, const SignOptions& o) {
    // The folder and both files are removed when work goes out of scope, after ReadFile has copied
    // the result.
    TempFolder work;
    const std::string in = work / "unsigned.exe", out = work / "signed.exe";
    WritePrivate(in, exe);
    SignFile(in, out, o);
    return ReadFile(out);
}

void SignFile(const std::string& in, const std::string& out, const SignOptions& o) {
    // osslsigncode writes only a file that is not there yet.
    TempFolder work;
    // The passphrase file lives in a folder of its own that is removed once the tool has run.
    const std::string pass = work / "passphrase";
    std::vector<std::string> argv = {"osslsigncode", "sign", "-certs", o.certificate, "-key", o.key,
                                     "-h", "sha256", "-in", in, "-out", out};
    if (o.passphrase) {
        WritePrivate(pass, Bytes(o.passphrase->begin(), o.passphrase->end()));
        argv.insert(argv.end(), {"-readpass", pass});
    }
    std::string output;
    // The 127 from a failed exec is reported as a missing tool. A timeout's -1 falls into the
    // general failure, and the tool's text then ends with the stop notice.
    int status = RunTool(argv, o.timeout, &output);
    if (status == 127) throw Error("cannot sign: osslsigncode is not installed (" + Trimmed(output) + ")");
    if (status != 0) throw Error("signing failed, osslsigncode says:\n" + Trimmed(output));
    const FileSource file(out);
    const Bytes headers = file.Read(0, static_cast<std::size_t>(std::min<std::uint64_t>(file.Size(), 16u << 20)));
    // A zero exit status alone is not taken as success; the written file's headers must also show
    // a certificate entry.
    if (!FindCertificateTable(headers).Present())
        throw Error("signing failed: osslsigncode wrote a file without a certificate table");
}

}  // namespace tvsfx
