#pragma once
// The debug channel: the run's lines (every boot-loader line in and out, and what the run
// logs beside them) as they happen. Silent unless switched on (QX_DEBUG=1 in the environment,
// or an option that calls EnableDebugOutput). Each line reaches it through the run log
// (platform/run_log.h), with the same time stamp and, masked and escaped, the same text.
// Default sink: one line on stderr; the wizard routes the lines into Qt logging categories.
#include <functional>
#include <string>
#include <string_view>

#include "platform/run_log.h"

namespace qx::platform {

void EnableDebugOutput(bool on);
bool DebugOutputEnabled();

// One line of the channel: its time stamp ("2025-01-02 10:11:12.345"), its category and its
// text (credential masked, control bytes escaped).
struct DebugRecord {
    std::string_view stamp;
    LogCategory category;
    std::string_view text;
};

// Replaces the sink with one that receives the text only. Pass nullptr for the default.
void SetDebugSink(std::function<void(std::string_view)> sink);
// Replaces the sink with one that receives whole records. Pass nullptr for the default. A
// sink is called with the log's lock held: it must not log itself.
void SetDebugRecordSink(std::function<void(const DebugRecord&)> sink);

// A line of the link category; DebugOutput(category, line) is LogLine.
void DebugOutput(std::string_view line);
void DebugOutput(LogCategory category, std::string_view line);

namespace detail {
// For the run log: whether the channel is on, the one way lines reach it, and the escaping.
bool DebugWanted();
void EmitDebug(const DebugRecord& record);
std::string Printable(std::string_view line);
}  // namespace detail

}  // namespace qx::platform
