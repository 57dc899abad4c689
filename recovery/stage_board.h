#pragma once
// The uploads' events on the task board: which rows an upload's erase and transfer fill, the
// timers that animate them and the texts the rows and the status line show, from the stage
// table. The sequence hands one of these to each upload.
#include <string>

#include "link/flash_upload.h"
#include "link/upload_events.h"
#include "recovery/recovery_view.h"
#include "recovery/stage_table.h"

namespace qx {

inline constexpr const char* kAcceptFailedText =
    "Failed to erase flash memory. Critical recovery failed";
inline constexpr const char* kTextPreUpload = "Transfering config.xml...";
// The transfer row's value after the blank block that replaces an old configuration.
inline constexpr int kBlankBlockProgress = 15;

// The upload target of a stage kind: its partition rule and whether it is the configuration.
FlashTarget TargetOf(int kind, int second_pass = 0);
// The configuration's first upload: into kPreUploadPartition, as a second pass would (no blank
// block).
FlashTarget PreUploadTarget();

// The current stage's erase row reads "FAILED" (its bar hidden first) and Cancel is enabled.
// The erase row's timer is left running: it only moves the hidden bar.
void MarkStageFailed(RecoveryView& view, int kind);
// Called when a stage's file search fails; same effect as MarkStageFailed.
void MarkSearchFailed(RecoveryView& view, int kind);

// One stage's upload (flash or memory boot) on the stage's rows.
class StageBoard : public UploadEvents {
  public:
    // remote_name: as the upload gives it to the boot loader (nullptr: none).
    StageBoard(RecoveryView& view, int kind, const char* remote_name);

    void EraseStarted() override;
    void EraseAbandoned() override;
    void EraseDone() override;
    void TransferStarted() override;
    void BlocksSent(int blocks) override;
    void BlankBlockSent() override;
    void FlashWriterStarted() override;
    void FlashWriterDone(bool ok) override;
    void Failed(const UploadFailure& failure) override;

  private:
    void ShowTransferText();

    RecoveryView& m_view;
    const int m_nKind;
    const StageEntry& m_stage;
    const std::string m_strRemoteName;
};

// The configuration's first upload, on the firmware's erase row, which stage 0 then carries on:
// its bar and timer stay. Only a failure before the data marks the board.
class PreUploadBoard : public UploadEvents {
  public:
    // kind: the stage whose erase row a failure marks.
    PreUploadBoard(RecoveryView& view, int kind);

    void EraseStarted() override;
    void EraseAbandoned() override {}
    void EraseDone() override {}
    void TransferStarted() override {}
    void BlocksSent(int) override {}
    void BlankBlockSent() override {}
    void FlashWriterStarted() override {}
    void FlashWriterDone(bool) override {}
    void Failed(const UploadFailure& failure) override;

  private:
    RecoveryView& m_view;
    const int m_nKind;
};

}  // namespace qx
