/*
 * Passes debug lines to one sink at a time, behind a switch that starts from the environment.
 * DebugOutput hands a line to LogLine; EmitDebug gives a finished record to the record sink, else
 * to the text sink, else to stderr. One mutex guards both sinks and is held while they run; the
 * switch is an atomic, read without it.
 */
#include "platform/debug_output.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/console_text.h"

namespace qx::platform {
namespace {

// Unset, empty and exactly "0" mean off; other values, even "false" or "00", mean on.
bool FromEnvironment() {
    const char* v = std::getenv("QX_DEBUG");
    return v != nullptr && *v != '\0' && std::strcmp(v, "0") != 0;
}

std::atomic<bool> g_enabled{FromEnvironment()};
std::mutex g_mutex;
std::function<void(std::string_view)> g_sink;
std::function<void(const DebugRecord&)> g_record_sink;

}  // namespace

namespace detail {

bool DebugWanted() {
    return g_enabled.load();
}

void EmitDebug(const DebugRecord& record) {
    if (!g_enabled.load())
        return;
    // Held through the sink's call, so records come out one at a time; a sink that replaces itself
    // from inside would lock this mutex twice.
    std::lock_guard lock(g_mutex);
    if (g_record_sink) {
        g_record_sink(record);
    } else if (g_sink) {
        g_sink(record.text);
    } else {
        PrintText(stderr, "qx: %.*s %s %.*s\n", static_cast<int>(record.stamp.size()),
                  record.stamp.data(), LogCategoryName(record.category),
                  static_cast<int>(record.text.size()), record.text.data());
    }
}

// Lines come from peers and file names: control characters are shown escaped so that a
// hostile line cannot rewrite the terminal or forge log lines.
std::string Printable(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    // Unsigned, so UTF-8 bytes from 0x80 up pass unchanged instead of comparing as negative.
    for (unsigned char c : line) {
        if (c >= 0x20 && c != 0x7F) {
            out.push_back(static_cast<char>(c));
        } else {
            // Room for a backslash, x, two digits and the terminator: byte 0x1B becomes \x1B.
            char esc[5];
            std::snprintf(esc, sizeof esc, "\\x%02X", c);
            out += esc;
        }
    }
    return out;
}

}  // namespace detail

void EnableDebugOutput(bool on) {
    g_enabled.store(on);
}

bool DebugOutputEnabled() {
    return g_enabled.load();
}

void SetDebugSink(std::function<void(std::string_view)> sink) {
    std::lock_guard lock(g_mutex);
    g_sink = std::move(sink);
    // A record sink left in place would win in EmitDebug and hide the new one.
    g_record_sink = nullptr;
}

void SetDebugRecordSink(std::function<void(const DebugRecord&)> sink) {
    std::lock_guard lock(g_mutex);
    g_record_sink = std::move(sink);
    g_sink = nullptr;
}

void DebugOutput(std::string_view line) {
    LogLine(LogCategory::Link, line);
}

void DebugOutput(LogCategory category, std::string_view line) {
    LogLine(category, line);
}

}  // namespace qx::platform
