#pragma once
// The recovery page's animation timers: each moves the bar of one task-board row by one per
// tick, counting in its own TickCounter (which only the page's start resets, so a row animated
// twice goes on from where it stood).

#include "recovery/stage_table.h"

namespace qx {

inline constexpr int kAnimationTimerCount = board_timer::kCount;

// The row a timer animates, or -1 for an id that animates nothing.
constexpr int RowOfAnimationTimer(int id) {
    switch (id) {
        case board_timer::kCommunication:
            return board_row::kCommunication;
        case board_timer::kEraseImage:
            return board_row::kEraseImage;
        case board_timer::kFlashImage:
            return board_row::kTransferImage;
        case board_timer::kEraseBinary:
            return board_row::kEraseBinary;
        case board_timer::kEraseConfiguration:
            return board_row::kEraseConfiguration;
        case board_timer::kReboot:
            return board_row::kReboot;
        default:
            return -1;
    }
}

}  // namespace qx
