// The tvsfx command line.
#ifndef TVSFX_CLI_H
#define TVSFX_CLI_H

#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace tvsfx {

enum { EXIT_OK = 0, EXIT_REFUSED = 1, EXIT_USAGE = 2 };

// Runs tvsfx with the arguments that follow the program name; `in` is
// what --password-stdin reads (std::cin in the first form).
int RunTvsfx(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int RunTvsfx(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err);

// The text of `tvsfx --help`.
std::string HelpText();

}  // namespace tvsfx

#endif
