#include "platform/run_log.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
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
// A secret this short stands inside many an ordinary word or number ("0" in every address):
// masked everywhere it would spoil the log and, by the pattern of the masks, give itself away.
constexpr size_t kShortSecret = 4;
// A reply line that runs on without its line feed is written in parts of about this size.
constexpr size_t kHeldLimit = 8192;

struct Span {
    size_t begin;
    size_t end;
};

struct LogState {
    std::mutex mutex;
    detail::LogFile file = detail::kNoLogFile;
    std::string path;
    std::vector<std::string> secrets;  // longest first
    // The start of a boot-loader line whose line feed has not come yet (the reader cuts lines
    // at 1024 bytes): written once the line ends, so that a secret across the cut is masked.
    std::string held;
    bool held_after_word = false;  // the part already written ended inside a word
    // Why the file stopped taking lines; the notice for the user, until it was given.
    std::string write_problem;
    std::string notice;
    std::function<void(const std::string&)> problem_handler;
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

// Bytes of UTF-8 sequences count as letters: a secret is no token inside a word of any script.
bool WordByte(unsigned char c) {
    return std::isalnum(c) || c >= 0x80;
}

bool SameNoCase(std::string_view text, size_t at, const std::string& secret) {
    for (size_t i = 0; i < secret.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[at + i])) !=
            std::tolower(static_cast<unsigned char>(secret[i]))) {
            return false;
        }
    }
    return true;
}

// Where the secrets stand in text, in any letter case, sorted and merged: a secret of
// kShortSecret characters or more wherever it stands, a shorter one only as a whole token (no
// letter or digit right before or after it). word_before: text continues a part that ended in a
// word. open_end: text goes on, so a short secret at its very end is not a token yet.
std::vector<Span> SecretSpans(std::string_view text, const std::vector<std::string>& secrets,
                              bool word_before, bool open_end) {
    std::vector<Span> spans;
    for (const std::string& secret : secrets) {
        const size_t n = secret.size();
        for (size_t at = 0; n <= text.size() && at <= text.size() - n; ++at) {
            if (!SameNoCase(text, at, secret))
                continue;
            if (n < kShortSecret) {
                const bool before = at == 0 ? word_before : WordByte(text[at - 1]);
                const bool after = at + n == text.size() ? open_end : WordByte(text[at + n]);
                if (before || after)
                    continue;
            }
            spans.push_back({at, at + n});
        }
    }
    std::sort(spans.begin(), spans.end(),
              [](const Span& a, const Span& b) { return a.begin < b.begin; });
    std::vector<Span> merged;
    for (const Span& span : spans) {
        if (!merged.empty() && span.begin <= merged.back().end)
            merged.back().end = std::max(merged.back().end, span.end);
        else
            merged.push_back(span);
    }
    return merged;
}

// text[0, limit) with the spans that end within it masked.
std::string Applied(std::string_view text, const std::vector<Span>& spans, size_t limit) {
    std::string out;
    size_t at = 0;
    for (const Span& span : spans) {
        if (span.end > limit)
            break;
        out.append(text.substr(at, span.begin - at));
        out += kMask;
        at = span.end;
    }
    out.append(text.substr(at, limit - at));
    return out;
}

std::string Masked(std::string_view text, const std::vector<std::string>& secrets,
                   bool word_before = false) {
    return Applied(text, SecretSpans(text, secrets, word_before, false), text.size());
}

// The caller holds the state's mutex. Lines the file cannot take (a full disk) leave the file
// ending with the last whole line before them; later lines only reach the debug channel, and
// the user hears of it once. The lines of one call go in with one sync.
void WriteLinesLocked(LogState& s, LogCategory category, const std::vector<std::string>& texts) {
    const std::string stamp = Stamp(std::chrono::system_clock::now(), "%Y-%m-%d %H:%M:%S");
    if (s.file != detail::kNoLogFile && s.write_problem.empty()) {
        char head[64];
        std::snprintf(head, sizeof head, "%s %-9s ", stamp.c_str(), LogCategoryName(category));
        std::string lines;
        for (const std::string& text : texts)
            lines += head + text + "\n";
        // A power cut after this keeps the lines: the few dozen lines of a run can afford it.
        std::string reason;
        if (!detail::AppendDurably(s.file, lines, &reason)) {
            s.write_problem = "the lines from " + stamp + " on are missing: " + reason;
            s.notice = "the run log " + s.path + " cannot be written (" + reason +
                       "); the run goes on without it";
        }
    }
    for (const std::string& text : texts)
        detail::EmitDebug(DebugRecord{stamp, category, text});
}

void WriteLineLocked(LogState& s, LogCategory category, const std::string& text) {
    WriteLinesLocked(s, category, {text});
}

void WriteReplyLocked(LogState& s, std::string_view raw, bool word_before) {
    WriteLineLocked(s, LogCategory::Link,
                    "< " + detail::Printable(Masked(raw, s.secrets, word_before)));
}

// A line that never got its line feed ends where it stands once anything else is logged.
void FlushHeldLocked(LogState& s) {
    if (s.held.empty())
        return;
    WriteReplyLocked(s, s.held, s.held_after_word);
    s.held.clear();
    s.held_after_word = false;
}

// A held line past kHeldLimit: its first part is written, all but what could still be the start
// of a secret (and no secret is cut in two).
void WriteHeldPartLocked(LogState& s) {
    const size_t longest = s.secrets.empty() ? 0 : s.secrets.front().size();
    const std::vector<Span> spans = SecretSpans(s.held, s.secrets, s.held_after_word, true);
    size_t cut = s.held.size() - std::min(longest, s.held.size());
    for (auto span = spans.rbegin(); span != spans.rend(); ++span) {
        if (span->begin < cut && span->end > cut)
            cut = span->begin;
    }
    if (cut == 0)
        return;
    WriteLineLocked(s, LogCategory::Link, "< " + detail::Printable(Applied(s.held, spans, cut)));
    s.held_after_word = WordByte(static_cast<unsigned char>(s.held[cut - 1]));
    s.held.erase(0, cut);
}

std::string TakeNoticeLocked(LogState& s) {
    std::string notice;
    notice.swap(s.notice);
    return notice;
}

void GiveNotice(const std::string& notice) {
    if (notice.empty())
        return;
    LogState& s = State();
    std::function<void(const std::string&)> handler;
    {
        std::lock_guard lock(s.mutex);
        handler = s.problem_handler;
    }
    if (handler) {
        handler(notice);
    } else {
        std::fprintf(stderr, "qx-recovery: %s\n", notice.c_str());
        std::fflush(stderr);
    }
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

// By modification time, not by name: a clock that was wrong or a changed time zone gives names
// that sort out of turn (one dated in the future would otherwise outlive every later run).
std::vector<std::string> RunLogsToRemove(std::vector<RunLogFile> runs, const std::string& current) {
    runs.erase(std::remove_if(runs.begin(), runs.end(),
                              [&](const RunLogFile& r) { return r.name == current; }),
               runs.end());
    const size_t others_kept = kRunLogsKept - 1;
    std::vector<std::string> gone;
    if (runs.size() <= others_kept)
        return gone;
    std::sort(runs.begin(), runs.end(), [](const RunLogFile& a, const RunLogFile& b) {
        return a.written_ns != b.written_ns ? a.written_ns < b.written_ns : a.name < b.name;
    });
    for (size_t i = 0; i + others_kept < runs.size(); ++i)
        gone.push_back(runs[i].name);
    return gone;
}

}  // namespace detail

const char* LogCategoryName(LogCategory category) {
    const auto index = static_cast<size_t>(category);
    return index < std::size(kCategoryNames) ? kCategoryNames[index] : "run";
}

void LogLine(LogCategory category, std::string_view text) {
    LogLines(category, {std::string(text)});
}

void LogLines(LogCategory category, const std::vector<std::string>& texts) {
    LogState& s = State();
    std::string notice;
    {
        std::lock_guard lock(s.mutex);
        if (s.file == detail::kNoLogFile && !detail::DebugWanted())
            return;
        FlushHeldLocked(s);
        std::vector<std::string> printable;
        printable.reserve(texts.size());
        for (const std::string& text : texts)
            printable.push_back(detail::Printable(Masked(text, s.secrets)));
        WriteLinesLocked(s, category, printable);
        notice = TakeNoticeLocked(s);
    }
    GiveNotice(notice);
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

void LogReplyLine(std::string_view bytes) {
    LogState& s = State();
    std::string notice;
    {
        std::lock_guard lock(s.mutex);
        if (s.file == detail::kNoLogFile && !detail::DebugWanted())
            return;
        while (!bytes.empty()) {
            const size_t lf = bytes.find('\n');
            s.held.append(bytes.substr(0, lf));
            if (lf == std::string_view::npos) {
                while (s.held.size() > kHeldLimit) {
                    const size_t before = s.held.size();
                    WriteHeldPartLocked(s);
                    if (s.held.size() == before)
                        break;
                }
                break;
            }
            bytes.remove_prefix(lf + 1);
            std::string_view line = s.held;
            while (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            WriteReplyLocked(s, line, s.held_after_word);
            s.held.clear();
            s.held_after_word = false;
        }
        notice = TakeNoticeLocked(s);
    }
    GiveNotice(notice);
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
    std::string notice;
    {
        std::lock_guard lock(s.mutex);
        FlushHeldLocked(s);
        notice = TakeNoticeLocked(s);
        if (s.file != detail::kNoLogFile)
            detail::CloseLogFile(s.file);
        s.file = file;
        s.path = path;
        s.write_problem.clear();
    }
    GiveNotice(notice);
    return path;
}

std::string RunLogPath() {
    LogState& s = State();
    std::lock_guard lock(s.mutex);
    return s.path;
}

void CloseRunLog(std::string_view end_state) {
    LogState& s = State();
    std::string notice;
    {
        std::lock_guard lock(s.mutex);
        if (s.file == detail::kNoLogFile && !detail::DebugWanted())
            return;
        FlushHeldLocked(s);
        std::string text = "end state: " + detail::Printable(Masked(end_state, s.secrets));
        // Where there is room again, the end says what is missing.
        const std::string problem = s.write_problem;
        if (!problem.empty()) {
            s.write_problem.clear();
            text += " (" + problem + ")";
        }
        WriteLineLocked(s, LogCategory::Run, text);
        // The user heard of it already, and the first missing line is the one to name.
        if (!problem.empty()) {
            s.write_problem = problem;
            s.notice.clear();
        }
        notice = TakeNoticeLocked(s);
        if (s.file != detail::kNoLogFile)
            detail::CloseLogFile(s.file);
        s.file = detail::kNoLogFile;
    }
    GiveNotice(notice);
}

std::string RunLogWriteProblem() {
    LogState& s = State();
    std::lock_guard lock(s.mutex);
    return s.write_problem;
}

std::string RunLogLabel() {
    const std::string problem = RunLogWriteProblem();
    return problem.empty() ? "Run log: " : "Run log (incomplete: " + problem + "): ";
}

void SetRunLogProblemHandler(std::function<void(const std::string&)> handler) {
    LogState& s = State();
    std::lock_guard lock(s.mutex);
    s.problem_handler = std::move(handler);
}

void ClearRunLog() {
    LogState& s = State();
    std::lock_guard lock(s.mutex);
    if (s.file != detail::kNoLogFile)
        detail::CloseLogFile(s.file);
    s.file = detail::kNoLogFile;
    s.path.clear();
    s.secrets.clear();
    s.held.clear();
    s.held_after_word = false;
    s.write_problem.clear();
    s.notice.clear();
    s.problem_handler = nullptr;
}

}  // namespace qx::platform
