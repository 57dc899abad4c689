#pragma once
// Injected faults: which step of the simulated gateway misbehaves, and how. One table of steps
// and one of actions; a fault is "ACTION@STEP[#N][=CODE]" or one of the short names below.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qx::sim {

enum class FaultAction {
    kCode,         // answer with another reply code
    kGarbage,      // answer with a line of binary garbage and no code
    kSilent,       // never answer again; keep the connection open
    kTrickle,      // never answer again; send a bare line end every period (code: ms)
    kDelay,        // the intended answer, late by a fixed time (code: ms)
    kClose,        // close the connection without an answer
    kReset,        // abort the connection (RST) without an answer
    kRefuse,       // data: never connect back
    kCutStart,     // data: abort before reading a byte
    kCutMiddle,    // data: abort after kCutMiddleBytes
    kCutEnd,       // data: read to the end, then abort and drop the last block
    kWrongMagic,   // discovery answer with another magic
    kWrongType,    // discovery answer of type 1
    kZeroAddress,  // discovery answer announcing 0.0.0.0
    kShort,        // discovery answer cut to kShortAnswerBytes
};

inline constexpr size_t kCutMiddleBytes = 65536;
inline constexpr size_t kShortAnswerBytes = 11;  // one byte short of the address
inline constexpr int kTrickleDefaultMs = 1000;

struct FaultRule {
    FaultAction action = FaultAction::kCode;
    std::string step;    // as in StepNames(), e.g. "STOR", "GETENV:prompt", "226"
    int occurrence = 0;  // 0: every occurrence; N: only the Nth (from 1)
    int code = 0;        // for kCode; for kTrickle the period, for kDelay the delay, in ms (scaled)
};

struct FaultName {
    const char* form;
    const char* meaning;
};
// Every step a fault can name, with what it is (for --help).
const std::vector<FaultName>& StepNames();
// Every action and short name, with what it does (for --help).
const std::vector<FaultName>& ActionNames();

// Parses one --fault value. Flash-model faults ("flash-...") are not parsed here.
std::optional<FaultRule> ParseFault(std::string_view text, std::string* why);

// The faults of one simulator run. Each step's occurrences are counted over the whole run,
// so "#2" means the second time any client reached that step. Thread-safe.
class FaultPlan {
  public:
    void Add(FaultRule rule);
    bool Empty() const { return m_rules.empty(); }

    // Counts one occurrence of step and answers the fault that applies to it, if any.
    std::optional<FaultRule> Reach(const std::string& step);
    // Like Reach for a step that also has a narrower name (GETENV and GETENV:prompt): both
    // are counted, and a rule for the narrower name wins.
    std::optional<FaultRule> Reach(const std::string& step, const std::string& exact_step);
    // Whether a fault of this action is planned for the step, without counting.
    bool Has(const std::string& step, FaultAction action) const;

  private:
    std::optional<FaultRule> Match(const std::string& step, int count) const;

    std::vector<FaultRule> m_rules;
    mutable std::mutex m_mutex;
    std::map<std::string, int> m_counts;
};

}  // namespace qx::sim
