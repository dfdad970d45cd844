// The tvsfx command line.
#ifndef TVSFX_CLI_H
#define TVSFX_CLI_H

#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace tvsfx {

enum { EXIT_OK = 0, EXIT_REFUSED = 1, EXIT_USAGE = 2 };

// Where `tvsfx build` looks for the stub when --stub is not given: first
// beside the running program, in DIR/../share/tvsfx/stub-ARCH.exe
// (DIR being the folder of selfExe), then the stub of the build tree that
// tvsfx was built in.
struct StubPlaces {
    std::string selfExe;      // the running program; empty: nothing beside it
    std::string builtI686;    // the build tree's i686 stub; empty: none
    std::string builtX86_64;  // the build tree's x86_64 stub; empty: none
};

// The running program (/proc/self/exe) and the build tree's stubs that
// tvsfx was compiled with.
StubPlaces DefaultStubPlaces();

// The names of the installed stubs, in share/tvsfx/ of the prefix.
std::string InstalledStubName(const std::string& arch);  // "stub-i686.exe", "stub-x86_64.exe"

// Runs tvsfx with the arguments that follow the program name; `in` is
// what --password-stdin and --sign-pass-stdin read (std::cin in the first
// form).
int RunTvsfx(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int RunTvsfx(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err);
int RunTvsfx(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err,
             const StubPlaces& places);

// The text of `tvsfx --help` (everything), `tvsfx build --help` and
// `tvsfx inspect --help`.
std::string HelpText();
std::string BuildHelpText();
std::string InspectHelpText();
// "tvsfx VERSION\n".
std::string VersionText();

}  // namespace tvsfx

#endif
