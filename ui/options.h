#pragma once
// The wizard's parser of the command line, on QCommandLineParser; the options themselves, their
// checks and ApplyOptions are shared with the console (recovery/run_options.h).
#include <string>
#include <vector>

#include "recovery/run_options.h"

namespace qx {

// arguments[0] is the program name.
ParseResult ParseOptions(const std::vector<std::string>& arguments);

}  // namespace qx
