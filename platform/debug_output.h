#pragma once
// The debugger channel of the boot-loader link: every reply line is written here.
// Silent unless switched on (QX_DEBUG=1 in the environment, or an option that calls
// EnableDebugOutput); a front end may route it into its own log with SetDebugSink.
#include <functional>
#include <string_view>

namespace qx::platform {

void EnableDebugOutput(bool on);
bool DebugOutputEnabled();

// Replaces the sink (default: one line on stderr). Pass nullptr for the default.
void SetDebugSink(std::function<void(std::string_view)> sink);

void DebugOutput(std::string_view line);

}  // namespace qx::platform
