#include "platform/run_log.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "platform/debug_output.h"
#include "platform/run_log_backend.h"

namespace qx::platform {
namespace {

constexpr const char* kCategoryNames[] = {"link", "discovery", "plan", "network", "run"};
// "2025-01-02_10-11-12.345": the stem of a run's file name; a second run in the same
// millisecond adds "-2", "-3", ...
constexpr size_t kStemLength = 23;
constexpr size_t kSecretLimit = 8;

struct LogState {
    std::mutex mutex;
    detail::LogFile file = detail::kNoLogFile;
    std::string path;
    std::vector<std::string> secrets;
};

// Constructed on first use: lines may be logged during other objects' static start-up.
LogState& State() {
    static LogState* state = new LogState;
    return *state;
}

std::string Stamp(std::chrono::system_clock::time_point now, const char* date_time_format) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch());
    const std::time_t seconds = static_cast<std::time_t>(ms.count() / 1000);
    std::tm local{};
    detail::LocalTime(seconds, &local);
    char text[48];
    const size_t n = std::strftime(text, sizeof text, date_time_format, &local);
    std::snprintf(text + n, sizeof text - n, ".%03d", static_cast<int>(ms.count() % 1000));
    return text;
}

// Replaces every occurrence of each secret (longest first, so that one inside another
// leaves nothing of the longer one).
std::string Masked(std::string_view text, const std::vector<std::string>& secrets) {
    std::string out(text);
    for (const std::string& secret : secrets) {
        for (size_t at = out.find(secret); at != std::string::npos;
             at = out.find(secret, at + std::strlen(kMask))) {
            out.replace(at, secret.size(), kMask);
        }
    }
    return out;
}

// The caller holds the state's mutex.
void WriteLineLocked(LogState& s, LogCategory category, const std::string& text) {
    const std::string stamp = Stamp(std::chrono::system_clock::now(), "%Y-%m-%d %H:%M:%S");
    if (s.file != detail::kNoLogFile) {
        char head[64];
        std::snprintf(head, sizeof head, "%s %-9s ", stamp.c_str(), LogCategoryName(category));
        // A power cut after this line keeps it: the few dozen lines of a run can afford it.
        detail::AppendDurably(s.file, head + text + "\n");
    }
    detail::EmitDebug(DebugRecord{stamp, category, text});
}

}  // namespace

namespace detail {

bool IsRunLogName(const std::string& name) {
    if (name.size() < kStemLength + 4 || name.compare(name.size() - 4, 4, ".log") != 0)
        return false;
    const std::string pattern = "dddd-dd-dd_dd-dd-dd.ddd";
    for (size_t i = 0; i < kStemLength; ++i) {
        const bool digit = pattern[i] == 'd';
        if (digit ? !std::isdigit(static_cast<unsigned char>(name[i])) : name[i] != pattern[i])
            return false;
    }
    const std::string rest = name.substr(kStemLength, name.size() - 4 - kStemLength);
    if (rest.empty())
        return true;
    return rest.size() >= 2 && rest[0] == '-' &&
           std::all_of(rest.begin() + 1, rest.end(), [](char c) { return std::isdigit(c); });
}

// Oldest first: by start time, then by the collision number.
bool Older(const std::string& a, const std::string& b) {
    const int stem = a.compare(0, kStemLength, b, 0, kStemLength);
    if (stem != 0)
        return stem < 0;
    auto number = [](const std::string& name) {
        return name[kStemLength] == '-' ? std::atol(name.c_str() + kStemLength + 1) : 1L;
    };
    return number(a) < number(b);
}

}  // namespace detail

const char* LogCategoryName(LogCategory category) {
    const auto index = static_cast<size_t>(category);
    return index < std::size(kCategoryNames) ? kCategoryNames[index] : "run";
}

void LogLine(LogCategory category, std::string_view text) {
    LogState& s = State();
    std::lock_guard lock(s.mutex);
    if (s.file == detail::kNoLogFile && !detail::DebugWanted())
        return;
    WriteLineLocked(s, category, detail::Printable(Masked(text, s.secrets)));
}

void LogCommandSent(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    std::string text(line);
    // The credential travels as USER's and PASS's argument: whatever it is, it is masked there.
    const size_t space = text.find(' ');
    std::string word = text.substr(0, space);
    std::transform(word.begin(), word.end(), word.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (space != std::string::npos && (word == "USER" || word == "PASS"))
        text = text.substr(0, space + 1) + kMask;
    LogLine(LogCategory::Link, "> " + text);
}

void LogReplyLine(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    LogLine(LogCategory::Link, "< " + std::string(line));
}

void AddLogSecret(std::string_view secret) {
    if (secret.empty())
        return;
    LogState& s = State();
    std::lock_guard lock(s.mutex);
    if (std::find(s.secrets.begin(), s.secrets.end(), secret) != s.secrets.end() ||
        s.secrets.size() >= kSecretLimit) {
        return;
    }
    s.secrets.emplace_back(secret);
    std::sort(s.secrets.begin(), s.secrets.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

std::string DefaultRunLogFolder() {
    return detail::SystemRunLogFolder();
}

std::string OpenRunLog(const std::string& folder, std::string* error) {
    const std::string stem = Stamp(std::chrono::system_clock::now(), "%Y-%m-%d_%H-%M-%S");
    std::string path;
    const detail::LogFile file = detail::CreateRunLogFile(folder, stem, &path, error);
    if (file == detail::kNoLogFile)
        return {};
    LogState& s = State();
    std::lock_guard lock(s.mutex);
    if (s.file != detail::kNoLogFile)
        detail::CloseLogFile(s.file);
    s.file = file;
    s.path = path;
    return s.path;
}

std::string RunLogPath() {
    LogState& s = State();
    std::lock_guard lock(s.mutex);
    return s.path;
}

void CloseRunLog(std::string_view end_state) {
    LogState& s = State();
    std::lock_guard lock(s.mutex);
    if (s.file == detail::kNoLogFile && !detail::DebugWanted())
        return;
    WriteLineLocked(s, LogCategory::Run,
                    "end state: " + detail::Printable(Masked(end_state, s.secrets)));
    if (s.file != detail::kNoLogFile)
        detail::CloseLogFile(s.file);
    s.file = detail::kNoLogFile;
}

void ResetRunLog() {
    LogState& s = State();
    std::lock_guard lock(s.mutex);
    if (s.file != detail::kNoLogFile)
        detail::CloseLogFile(s.file);
    s.file = detail::kNoLogFile;
    s.path.clear();
    s.secrets.clear();
}

}  // namespace qx::platform
