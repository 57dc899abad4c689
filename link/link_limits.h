#pragma once
// The link's own time limits (reply bounds, accept, send). They are scaled by the process time
// scale like every wait, but never below kLimitFloorMs: at a tiny scale a pause may vanish,
// while a limit must still give a healthy peer the time its scheduler needs to answer.
#include <algorithm>
#include <chrono>
#include <cstdint>

#include "platform/time_scale.h"

namespace qx {

inline constexpr int64_t kLimitFloorMs = 250;

inline int64_t ScaledLimitMs(int64_t ms) {
    return std::max(platform::ScaledMs(ms), std::min(ms, kLimitFloorMs));
}

// Milliseconds left until deadline, never negative.
inline int64_t MsUntil(std::chrono::steady_clock::time_point deadline) {
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return std::max<int64_t>(left.count(), 0);
}

}  // namespace qx
