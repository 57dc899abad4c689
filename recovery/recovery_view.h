#pragma once
// What the recovery sequence sees of the recovery page: the task board's operations, the status
// line, the page's timers by id and the frame's buttons. The wizard's page implements it (every
// call takes effect on the user-interface thread before it returns), tests use a recording
// fake, the console front end prints. Rows, timer ids and the stages' use of them are in
// recovery/stage_table.h; the uploads reach the board only through recovery/stage_board.h.
#include <string>

namespace qx {

class RecoveryView {
  public:
    virtual ~RecoveryView() = default;

    // Task board: rows 0..8 (board_row), columns 0..1; out-of-range calls do nothing and
    // answer 0.
    virtual int SetCellText(int row, int column, const std::string& text) = 0;
    virtual int ShowProgress(int row, int column) = 0;
    virtual void HideProgress(int row, int column) = 0;
    virtual void SetProgress(int row, int column, int value) = 0;
    virtual int SetRowEnabled(int row, int enabled) = 0;
    virtual int SetCellBold(int row, int column, int bold) = 0;

    // The centred text under the board.
    virtual void SetStatusText(const std::string& text) = 0;

    // The page's animation timers (board_timer). Periods are not scaled: they only animate a
    // bar.
    virtual void StartTimer(int id, int period_ms) = 0;
    virtual void StopTimer(int id) = 0;

    // The wizard frame's buttons. show: 0 hide, 1 show normal.
    virtual void EnableCancel(bool enable) = 0;
    virtual void ShowCancel(int show) = 0;
    virtual void ShowFinish(int show) = 0;
    virtual void EnableFinish(bool enable) = 0;
};

}  // namespace qx
