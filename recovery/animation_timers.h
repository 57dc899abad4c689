#pragma once
// The recovery page's animation timers: each moves the bar of one task-board row by one per
// tick, counting in its own TickCounter (which only the page's start resets, so a row animated
// twice goes on from where it stood).

namespace qx {

inline constexpr int kAnimationTimerCount = 8;  // ids 0..7; 4 and 6 are never used

// The row a timer animates, or -1 for an id that animates nothing.
constexpr int RowOfAnimationTimer(int id) {
    switch (id) {
        case 0:
            return 1;
        case 1:
            return 2;
        case 2:
            return 3;
        case 3:
            return 4;
        case 5:
            return 6;
        case 7:
            return 8;
        default:
            return -1;
    }
}

}  // namespace qx
