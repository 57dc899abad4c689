#include "link/recovery_view.h"

#include "link/link_state.h"

namespace qx {

void MarkStageFailed(RecoveryView& view) {
    const int row = RowsOfKind(CurrentKind.load()).erase_row;
    view.HideProgress(row, 0);
    view.SetCellText(row, 0, "FAILED");
    view.EnableCancel(true);
}

void MarkSearchFailed(RecoveryView& view) {
    // A bar may still stand on the row (the configuration pre-upload leaves row 2's running)
    // and would hide "FAILED"; hiding a cell without a bar changes nothing, so both marks
    // are the same operation.
    MarkStageFailed(view);
}

}  // namespace qx
