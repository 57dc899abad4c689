/*
 * Holds one atomic factor that any thread may set while others scale.
 */
#include "platform/time_scale.h"

#include <atomic>
#include <cmath>

namespace qx::platform {
namespace {
std::atomic<double> g_scale{1.0};
}

void SetTimeScale(double scale) { g_scale.store(scale > 0 ? scale : 0.0); }

double TimeScale() { return g_scale.load(); }

int64_t ScaledMs(int64_t ms) {
    if (ms <= 0) return 0;
    // Short times can become 0: 4 ms at scale 0.1 is 0.4, rounded to 0.
    return static_cast<int64_t>(std::llround(static_cast<double>(ms) * g_scale.load()));
}

}  // namespace qx::platform
