#pragma once
// The process-wide time scale: every pause and time limit of the recovery is multiplied by it,
// so that tests run the real logic fast. The wizard's animation timers follow it too; the
// console's view runs them unscaled.
#include <chrono>
#include <cstdint>

namespace qx::platform {

// Default 1. Negative values are taken as 0.
void SetTimeScale(double scale);
double TimeScale();

// ms multiplied by the time scale, rounded to the nearest millisecond; never negative.
int64_t ScaledMs(int64_t ms);
inline std::chrono::milliseconds Scaled(std::chrono::milliseconds ms) {
    return std::chrono::milliseconds(ScaledMs(ms.count()));
}

}  // namespace qx::platform
