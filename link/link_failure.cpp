#include "link/link_failure.h"

#include <mutex>

#include "link/control.h"

namespace qx {
namespace {
std::mutex g_mutex;
std::optional<LinkFailure> g_failure;
std::optional<LinkFailure> g_gone;
int g_serial = 0;

bool LocalStep(const std::string& step) {
    return step == "file" || step == "container" || step == "image";
}

}  // namespace

void NoteLinkFailure(const char* step, int reply, const std::string& cause) {
    LinkFailure f{step, LocalStep(step) ? "" : LastCommandSent(), reply,
                  cause.empty() ? ReplyEndText(LastReplyEnd()) : cause};
    std::lock_guard lock(g_mutex);
    if (g_gone) {
        const std::string own_step = LocalStep(step) ? g_gone->step : f.step;
        f = *g_gone;
        f.step = own_step;
    }
    f.serial = ++g_serial;
    g_failure = std::move(f);
}

void NoteLinkGone(const char* step, const std::string& cause) {
    LinkFailure f{step, LastCommandSent(), 0, cause};
    std::lock_guard lock(g_mutex);
    g_gone = f;
    f.serial = ++g_serial;
    g_failure = std::move(f);
}

void ForgetLinkGone() {
    std::lock_guard lock(g_mutex);
    g_gone.reset();
}

std::optional<LinkFailure> LastLinkFailure() {
    std::lock_guard lock(g_mutex);
    return g_failure;
}

std::string DescribeLinkFailure(const LinkFailure& failure) {
    std::string out = failure.step;
    if (!failure.command.empty())
        out += ": sent \"" + failure.command + "\"";
    out += ", reply " + std::to_string(failure.reply) + ": " + failure.cause;
    return out;
}

void ResetLinkFailure() {
    std::lock_guard lock(g_mutex);
    g_failure.reset();
    g_gone.reset();
}

}  // namespace qx
