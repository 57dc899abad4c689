#pragma once
// The wizard's command line: the one parser of both programs (recovery/command_line.h).
#include "recovery/command_line.h"
