#include "link/link_failure.h"

#include <mutex>

#include "link/control.h"

namespace qx {
namespace {
std::mutex g_mutex;
std::optional<LinkFailure> g_failure;
int g_serial = 0;

bool LocalStep(const std::string& step) {
    return step == "file" || step == "container" || step == "image";
}

}  // namespace

void NoteLinkFailure(const char* step, int reply, const std::string& cause) {
    LinkFailure f{step, LocalStep(step) ? "" : LastCommandSent(), reply,
                  cause.empty() ? ReplyEndText(LastReplyEnd()) : cause};
    std::lock_guard lock(g_mutex);
    f.serial = ++g_serial;
    g_failure = std::move(f);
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
}

}  // namespace qx
