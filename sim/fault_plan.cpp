/*
 * Turns fault texts such as code@STOR:mtd4#2=550 into rules and decides which rule applies when a
 * step is reached. ParseFault checks a text against the action and step tables, which also supply
 * the help texts. Add collects the rules, and Reach counts each arrival at a step and has Match
 * look for a rule with that count. Reach holds a lock around counting and matching, but Add and
 * Has take none, so the rules must be complete before several threads use the plan.
 */
#include "sim/fault_plan.h"

#include <charconv>

namespace qx::sim {
namespace {

// One row of the action table, used for parsing as well as for the help text. A row with a step
// refuses "@STEP"; one without requires it.
struct ActionForm {
    const char* name;
    FaultAction action;
    const char* step;  // nullptr: the action takes "@STEP"; otherwise the step it belongs to
    const char* meaning;
};

// The short names (data-..., disc-..., no-226) are actions bound to their one step.
const ActionForm kActions[] = {
    {"code", FaultAction::kCode, nullptr, "code@STEP=NNN: answer with reply code NNN instead"},
    {"garbage", FaultAction::kGarbage, nullptr,
     "garbage@STEP: answer with a line of binary bytes (NUL included) and no code"},
    {"silent", FaultAction::kSilent, nullptr,
     "silent@STEP: send nothing from then on; keep the connection open"},
    {"trickle", FaultAction::kTrickle, nullptr,
     "trickle@STEP[=MS]: answer nothing, but send a bare CR LF every MS ms (default 1000, "
     "scaled) for as long as the client stays"},
    {"delay", FaultAction::kDelay, nullptr,
     "delay@STEP=MS: give the intended answer, but MS ms (scaled) late; e.g. delay@226=60000, "
     "or delay@final=120000 (counted from the end of the flash writer's run)"},
    {"close", FaultAction::kClose, nullptr,
     "close@STEP: close the connection instead of answering"},
    {"reset", FaultAction::kReset, nullptr,
     "reset@STEP: abort the connection (RST, SO_LINGER 0) instead of answering"},
    {"no-226", FaultAction::kSilent, "226", "no-226: same as silent@226"},
    {"data-refuse", FaultAction::kRefuse, "data",
     "data-refuse[:T]: never connect back after 150; answer 425 (T: that target only)"},
    {"data-cut-start", FaultAction::kCutStart, "data",
     "data-cut-start[:T]: connect back, abort before reading a byte; answer 426"},
    {"data-cut-middle", FaultAction::kCutMiddle, "data",
     "data-cut-middle[:T]: abort after 65536 bytes (or at the end, if fewer); answer 426"},
    {"data-cut-end", FaultAction::kCutEnd, "data",
     "data-cut-end[:T]: read to the end, abort, drop the last 1024-byte block; answer 426"},
    {"disc-wrong-magic", FaultAction::kWrongMagic, "discovery",
     "disc-wrong-magic: discovery answers carry magic 00 00 16 03"},
    {"disc-wrong-type", FaultAction::kWrongType, "discovery",
     "disc-wrong-type: discovery answers carry type 1 (a request)"},
    {"disc-zero-address", FaultAction::kZeroAddress, "discovery",
     "disc-zero-address: discovery answers announce 0.0.0.0"},
    {"disc-short", FaultAction::kShort, "discovery",
     "disc-short: discovery answers are cut to 10 bytes (half the address)"},
};

// Steps of the control service a generic action can name. GETENV:NAME is also accepted.
const std::vector<FaultName> kSteps = {
    {"greeting", "the 220 greeting"},
    {"USER", "the answer to USER"},
    {"PASS", "the answer to PASS"},
    {"GETENV", "the answer to any GETENV (value line and code)"},
    {"GETENV:NAME", "the answer to GETENV NAME only, e.g. GETENV:prompt"},
    {"TYPE", "the answer to TYPE"},
    {"MEDIA", "the answer to MEDIA"},
    {"SETENV", "the answer to SETENV"},
    {"PORT", "the answer to PORT (and EPRT)"},
    {"STOR", "the answer to STOR: the 150 after the erase, or a busy 550"},
    {"120", "the 120 notice ahead of 150 (with --notice-120)"},
    {"226", "the closing reply after the data connection"},
    {"STOR:T 120:T 226:T",
     "the same for one target T only: mtd0 ... mtd6, memory, or file (a STOR without "
     "partition in FLSH, with --lenient), e.g. code@STOR:mtd4=550"},
    {"REBOOT", "the answer to REBOOT"},
    {"final", "the memory path's final line after the flash writer ran"},
};

bool KnownStep(std::string_view step) {
    // A narrowed step only needs something after its colon: "STOR:" is refused, while any name
    // behind it passes without being compared with known targets.
    for (std::string_view narrowed : {"GETENV:", "STOR:", "120:", "226:"}) {
        if (step.starts_with(narrowed))
            return step.size() > narrowed.size();
    }
    // The remaining steps must match exactly, including case.
    for (const auto& s : kSteps) {
        if (step == s.form)
            return true;
    }
    return false;
}

// At most six characters keep the value within 999999, so it cannot overflow an int. from_chars
// stops at the first foreign character and accepts a minus sign, so "12x" is caught by the end
// check and "-5" by the sign check. On failure *out may already have been changed.
bool ParseNumber(std::string_view text, int* out) {
    if (text.empty() || text.size() > 6)
        return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
    return ec == std::errc() && end == text.data() + text.size() && *out >= 0;
}

// Lets ParseFault set the reason and return in one statement; why may be null.
std::optional<FaultRule> Fail(std::string* why, std::string text) {
    if (why)
        *why = std::move(text);
    return std::nullopt;
}

}  // namespace

const std::vector<FaultName>& StepNames() {
    return kSteps;
}

const std::vector<FaultName>& ActionNames() {
    // Built from kActions on the first call and kept, so the returned reference stays valid.
    static const std::vector<FaultName> names = [] {
        std::vector<FaultName> v;
        for (const auto& a : kActions)
            v.push_back({a.name, a.meaning});
        return v;
    }();
    return names;
}

// Peels the text from its end. For code@STOR:mtd4#2=550, '=' splits off 550, '#' gives occurrence
// 2, and '@' separates the action code from the step STOR:mtd4. On failure nothing is returned and
// why, if given, tells the reason.
std::optional<FaultRule> ParseFault(std::string_view text, std::string* why) {
    FaultRule rule;
    std::string_view rest = text;

    // "=CODE" and "#N" come last, in that order of peeling.
    std::string_view code_text;
    // This has to come before '#', or "2=550" would be parsed as the occurrence. In the reverse
    // order, "=550#2", the value is "550#2" and fails as a number.
    if (auto eq = rest.find('='); eq != std::string_view::npos) {
        code_text = rest.substr(eq + 1);
        rest = rest.substr(0, eq);
    }
    if (auto hash = rest.find('#'); hash != std::string_view::npos) {
        // A written 0 is refused because Match takes occurrence 0 to mean every time.
        if (!ParseNumber(rest.substr(hash + 1), &rule.occurrence) || rule.occurrence == 0) {
            return Fail(why, "bad occurrence in fault '" + std::string(text) + "'");
        }
        rest = rest.substr(0, hash);
    }

    std::string_view action_name = rest;
    std::string_view step;
    // The position is kept because it tells a missing '@' from an empty step; the check for bound
    // actions below relies on it.
    const auto at = rest.find('@');
    if (at != std::string_view::npos) {
        action_name = rest.substr(0, at);
        step = rest.substr(at + 1);
    }

    // The short data names take a target: data-cut-middle:mtd0.
    std::string_view target;
    // With other actions a colon stays in the name, so silent:mtd0 is reported as unknown. A colon
    // in the step is not touched, as the name ends at '@'.
    if (action_name.starts_with("data-")) {
        if (auto colon = action_name.find(':'); colon != std::string_view::npos) {
            target = action_name.substr(colon + 1);
            action_name = action_name.substr(0, colon);
            if (target.empty())
                return Fail(why, "empty target in fault '" + std::string(text) + "'");
        }
    }
    const ActionForm* form = nullptr;
    for (const auto& a : kActions) {
        if (action_name == a.name)
            form = &a;
    }
    if (form == nullptr)
        return Fail(why, "unknown fault '" + std::string(text) + "'");
    rule.action = form->action;

    if (form->step != nullptr) {
        if (at != std::string_view::npos) {
            return Fail(why, "fault '" + std::string(action_name) + "' takes no @STEP");
        }
        // The target becomes part of the step name: data-refuse:mtd0 gives "data:mtd0", and
        // without a target the step is "data".
        rule.step = form->step;
        if (!target.empty())
            rule.step += ":" + std::string(target);
    } else {
        // Without '@' the step is empty, which KnownStep refuses, so "silent" alone fails here.
        if (!KnownStep(step))
            return Fail(why, "unknown step in fault '" + std::string(text) + "'");
        rule.step = step;
    }

    // rule.code has two uses: milliseconds for trickle and delay, the reply code for code. Trickle
    // starts from its default, which a given value replaces.
    if (rule.action == FaultAction::kTrickle) {
        rule.code = kTrickleDefaultMs;
        if (!code_text.empty() && (!ParseNumber(code_text, &rule.code) || rule.code == 0)) {
            return Fail(why, "fault '" + std::string(text) + "' needs =MS (1 to 999999)");
        }
    } else if (rule.action == FaultAction::kDelay) {
        // There is no default here: ParseNumber refuses empty text, so a missing value is an error
        // too.
        if (!ParseNumber(code_text, &rule.code) || rule.code == 0) {
            return Fail(why, "fault '" + std::string(text) + "' needs =MS (1 to 999999)");
        }
    } else if (rule.action == FaultAction::kCode) {
        if (!ParseNumber(code_text, &rule.code) || rule.code < 100 || rule.code > 999) {
            return Fail(why, "fault '" + std::string(text) + "' needs =NNN (100 to 999)");
        }
    } else if (!code_text.empty()) {
        return Fail(why, "fault '" + std::string(text) + "' takes no =CODE");
    }
    return rule;
}

// The order of adding matters, because Match returns the first rule that fits.
void FaultPlan::Add(FaultRule rule) {
    m_rules.push_back(std::move(rule));
}

// Takes no lock itself; Reach calls it while holding one. With a rule for occurrence 2 added ahead
// of one for every occurrence, count 1 gets the second rule and count 2 the first.
std::optional<FaultRule> FaultPlan::Match(const std::string& step, int count) const {
    for (const auto& r : m_rules) {
        if (r.step == step && (r.occurrence == 0 || r.occurrence == count))
            return r;
    }
    return std::nullopt;
}

std::optional<FaultRule> FaultPlan::Reach(const std::string& step) {
    std::lock_guard lock(m_mutex);
    // A new step's counter starts at 0, so its first arrival is number 1. Arrivals without a
    // matching rule count too.
    return Match(step, ++m_counts[step]);
}

// For a step with a general and a narrowed name, such as STOR and STOR:mtd4. The two must differ,
// or the same counter would go up twice.
std::optional<FaultRule> FaultPlan::Reach(const std::string& step, const std::string& exact_step) {
    std::lock_guard lock(m_mutex);
    const int general = ++m_counts[step];
    // Both counters go up before any match, so an exact hit does not upset the general numbering.
    // After STOR:mtd0 and then STOR:mtd4, STOR stands at 2 and STOR:mtd4 at 1.
    const int exact = ++m_counts[exact_step];
    // The exact rule wins even if the general one was added earlier.
    if (auto r = Match(exact_step, exact))
        return r;
    return Match(step, general);
}

// Ignores the occurrence and counts nothing, so asking does not change which rule a later Reach
// finds.
bool FaultPlan::Has(const std::string& step, FaultAction action) const {
    for (const auto& r : m_rules) {
        if (r.step == step && r.action == action)
            return true;
    }
    return false;
}

}  // namespace qx::sim
