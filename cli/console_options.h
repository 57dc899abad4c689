#pragma once
// The console's own parser of the command line, without a toolkit: the same options, values,
// errors and statuses as the wizard's (the table, the checks and the messages are shared in
// recovery/run_options.h; the grammar is that of QCommandLineParser: "--name value",
// "--name=value", one-letter names compacted after one dash, "--" ending the options).
#include <string>
#include <vector>

#include "recovery/run_options.h"

namespace qx {

// Whose help: the wizard's program, which also runs the console (every option), or the console
// program of its own (qx-recovery-cli), whose help leaves out what only the wizard acts on.
enum class HelpFor { kBothFrontEnds, kConsoleProgram };

// arguments[0] is the program name.
ParseResult ParseConsoleOptions(const std::vector<std::string>& arguments,
                                HelpFor which = HelpFor::kBothFrontEnds);

// Whether the command line asks for the console (--cli, or --check, which runs in it).
bool WantsConsole(const std::vector<std::string>& arguments);

}  // namespace qx
