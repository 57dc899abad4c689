#pragma once
// What the uploads and the recovery sequence see of the recovery page: the task board's
// operations, the status line, the page's timers by id and the frame's buttons. The wizard's
// recovery page implements it on both toolkits (every call takes effect on the user-interface
// thread before it returns), the console front end's view prints the changes, tests use a
// recording fake.
#include <string>

namespace qx {

class RecoveryView {
  public:
    virtual ~RecoveryView() = default;

    // Task board: rows 0..8, columns 0..1; out-of-range calls do nothing and answer 0.
    virtual int SetCellText(int row, int column, const std::string& text) = 0;
    virtual int ShowProgress(int row, int column) = 0;
    virtual void HideProgress(int row, int column) = 0;
    virtual void SetProgress(int row, int column, int value) = 0;
    virtual int SetRowEnabled(int row, int enabled) = 0;
    virtual int SetCellBold(int row, int column, int bold) = 0;

    // The centred text under the board.
    virtual void SetStatusText(const std::string& text) = 0;

    // The page's animation timers (ids 0, 1, 2, 3, 5, 7). Periods are given unscaled: the
    // wizard's page multiplies them by the process time scale, the console's view runs them as
    // given (they only animate a bar).
    virtual void StartTimer(int id, int period_ms) = 0;
    virtual void StopTimer(int id) = 0;

    // The wizard frame's buttons. show: 0 hide, 1 show normal.
    virtual void EnableCancel(bool enable) = 0;
    virtual void ShowCancel(int show) = 0;
    virtual void ShowFinish(int show) = 0;
    virtual void EnableFinish(bool enable) = 0;
};

// The stage-row table: each ImageKind's erase row, transfer row, erase-row timer and period.
struct StageRows {
    int erase_row;
    int transfer_row;
    int erase_timer;
    int erase_period_ms;
};

constexpr StageRows RowsOfKind(int kind) {
    switch (kind) {
        case 0:
        case 1:
            return {2, 3, 1, 400};
        case 2:
        case 3:
            return {4, 5, 3, 80};
        default:
            return {6, 7, 5, 8};
    }
}

// The current stage's erase row reads "FAILED" (its bar hidden first) and Cancel is enabled.
// The erase row's timer is left running: it only moves the hidden bar.
void MarkStageFailed(RecoveryView& view);
// Called when a stage's file search fails; same effect as MarkStageFailed.
void MarkSearchFailed(RecoveryView& view);

}  // namespace qx
