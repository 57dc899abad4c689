#pragma once
// The command line of both programs and both front ends, without a toolkit: the options of
// recovery/run_options.h in one grammar ("--name value", "--name=value", one-letter names
// compacted after one dash, "--" ending the options), turned into Options by ResultFromFound,
// so that the wizard and the console agree on every value, error and status.
#include <string>
#include <vector>

#include "recovery/run_options.h"

namespace qx {

// Whose help: the wizard's program, which also runs the console (every option), or the console
// program of its own (qx-recovery-cli), whose help leaves out what only the wizard acts on.
enum class HelpFor { kWizardProgram, kConsoleProgram };

// arguments[0] is the program name.
ParseResult ParseOptions(const std::vector<std::string>& arguments,
                         HelpFor which = HelpFor::kWizardProgram);

}  // namespace qx
