#include "recovery/stage_board.h"

#include "image/checked_file.h"
#include "link/status_text.h"

namespace qx {

FlashTarget TargetOf(int kind, int second_pass) {
    return {StageOf(kind).partition, kind == stage_kind::kConfiguration, second_pass};
}

FlashTarget PreUploadTarget() {
    return {kPreUploadPartition, true, 1};
}

void MarkStageFailed(RecoveryView& view, int kind) {
    const int row = StageOf(kind).erase_row;
    view.HideProgress(row, 0);
    view.SetCellText(row, 0, "FAILED");
    view.EnableCancel(true);
}

void MarkSearchFailed(RecoveryView& view, int kind) {
    // A bar may still stand on the row (the configuration pre-upload leaves row 2's running)
    // and would hide "FAILED"; hiding a cell without a bar changes nothing, so both marks
    // are the same operation.
    MarkStageFailed(view, kind);
}

StageBoard::StageBoard(RecoveryView& view, int kind, const char* remote_name)
    : m_view(view),
      m_nKind(kind),
      m_stage(StageOf(kind)),
      m_strRemoteName(remote_name != nullptr ? remote_name : "") {}

void StageBoard::EraseStarted() {
    m_view.StartTimer(m_stage.erase_timer, m_stage.erase_period_ms);
}

void StageBoard::EraseAbandoned() {
    m_view.StopTimer(m_stage.erase_timer);
}

void StageBoard::EraseDone() {
    m_view.StopTimer(m_stage.erase_timer);
    m_view.HideProgress(m_stage.erase_row, 0);
    m_view.SetCellText(m_stage.erase_row, 0, "Complete");
    m_view.SetRowEnabled(m_stage.erase_row, 0);
}

void StageBoard::ShowTransferText() {
    const char* format =
        IsSmallImage(m_nKind) ? "Transfering small image : %s..." : "Transfering : %s...";
    m_view.SetStatusText(FormatStatusText(format, m_strRemoteName.c_str()));
}

void StageBoard::TransferStarted() {
    ShowTransferText();
    m_view.SetCellBold(m_stage.transfer_row, 1, 1);
    m_view.ShowProgress(m_stage.transfer_row, 0);
}

void StageBoard::BlocksSent(int blocks) {
    m_view.SetProgress(m_stage.transfer_row, 0, BlockProgress(m_nKind, blocks));
}

void StageBoard::BlankBlockSent() {
    m_view.SetProgress(m_stage.transfer_row, 0, kBlankBlockProgress);
}

void StageBoard::FlashWriterStarted() {
    m_view.SetCellBold(m_stage.transfer_row, 1, 1);
    m_view.ShowProgress(m_stage.transfer_row, 0);
    m_view.StartTimer(board_timer::kFlashImage, kFlashWriterPeriodMs);
    ShowTransferText();
}

void StageBoard::FlashWriterDone(bool ok) {
    m_view.StopTimer(board_timer::kFlashImage);
    m_view.HideProgress(m_stage.transfer_row, 0);
    if (!ok)
        return;
    m_view.SetCellText(m_stage.transfer_row, 0, "Complete");
    m_view.SetRowEnabled(m_stage.transfer_row, 0);
}

void StageBoard::Failed(const UploadFailure& failure) {
    switch (failure.stop) {
        case UploadStop::kFileSkipped:
            return;
        case UploadStop::kBeforeData:
            MarkStageFailed(m_view, m_nKind);
            break;
        case UploadStop::kNoDataConnection:
            m_view.SetCellText(m_stage.transfer_row, 0, "FAILED");
            m_view.SetStatusText(kAcceptFailedText);
            return;
        case UploadStop::kData:
            // The rows stay as they are; the sequence marks the transfer row.
            break;
    }
    if (failure.file_changed)
        m_view.SetStatusText(FormatStatusText(kChangedStatusFormat, m_strRemoteName.c_str()));
}

PreUploadBoard::PreUploadBoard(RecoveryView& view, int kind) : m_view(view), m_nKind(kind) {}

void PreUploadBoard::EraseStarted() {
    const StageEntry& firmware = StageOf(stage_kind::kFirmware);
    m_view.StartTimer(firmware.erase_timer, firmware.erase_period_ms);
    m_view.SetCellBold(firmware.erase_row, 1, 1);
    m_view.ShowProgress(firmware.erase_row, 0);
    m_view.SetStatusText(kTextPreUpload);
}

void PreUploadBoard::Failed(const UploadFailure& failure) {
    // A first upload that did not get through leaves the run to go on; only a file or an erase
    // that failed shows, on the row the next stage starts on.
    if (failure.stop == UploadStop::kBeforeData)
        MarkStageFailed(m_view, m_nKind);
}

}  // namespace qx
