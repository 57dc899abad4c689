/*
 * Keeps the newest failure and a separate record that the link is gone, both in TheLink under
 * failure_mutex. While the gone record stands, a newly noted failure takes its command, reply and
 * cause from it, until ForgetLinkGone drops it.
 */
#include "link/link_failure.h"

#include <mutex>

#include "link/control.h"
#include "link/link_state.h"

namespace qx {
namespace {

bool LocalStep(const std::string& step) {
    return step == "file" || step == "container" || step == "image";
}

}  // namespace

void NoteLinkFailure(const char* step, int reply, const std::string& cause) {
    LinkFailure f{step, LocalStep(step) ? "" : LastCommandSent(), reply,
                  cause.empty() ? ReplyEndText(LastReplyEnd()) : cause};
    std::lock_guard lock(TheLink.failure_mutex);
    // With a gone step of "STOR", a failing "file" is stored as "STOR", while a failing "PORT"
    // keeps its own name; the reply becomes 0 either way.
    if (TheLink.gone) {
        const std::string own_step = LocalStep(step) ? TheLink.gone->step : f.step;
        f = *TheLink.gone;
        f.step = own_step;
    }
    f.serial = ++TheLink.failure_serial;
    TheLink.failure = std::move(f);
}

void NoteLinkGone(const char* step, const std::string& cause) {
    LinkFailure f{step, LastCommandSent(), 0, cause};
    std::lock_guard lock(TheLink.failure_mutex);
    // Copied before the serial is set: gone keeps 0, and NoteLinkFailure numbers its copy afresh.
    TheLink.gone = f;
    f.serial = ++TheLink.failure_serial;
    TheLink.failure = std::move(f);
}

void ForgetLinkGone() {
    std::lock_guard lock(TheLink.failure_mutex);
    TheLink.gone.reset();
}

std::optional<LinkFailure> LastLinkFailure() {
    std::lock_guard lock(TheLink.failure_mutex);
    return TheLink.failure;
}

std::string DescribeLinkFailure(const LinkFailure& failure) {
    std::string out = failure.step;
    if (!failure.command.empty())
        out += ": sent \"" + failure.command + "\"";
    out += ", reply " + std::to_string(failure.reply) + ": " + failure.cause;
    return out;
}

}  // namespace qx
