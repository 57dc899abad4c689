// The wizard's command line on Windows: the toolkit-free parser of the console, which follows
// the same grammar, table, checks and messages (cli/console_options.h).
#include "cli/console_options.h"
#include "ui/options.h"

namespace qx {

ParseResult ParseOptions(const std::vector<std::string>& arguments) {
    return ParseConsoleOptions(arguments);
}

}  // namespace qx
