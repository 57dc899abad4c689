#pragma once
// What an upload reports while it works on the link, in the order it happens: the erase the
// boot loader does before it answers STOR, the blocks sent, the flash writer's work after a
// memory boot, and where and why it gave up. The recovery shows it on the task board
// (recovery/stage_board.h), tests record it; the link knows nothing of the board.
#include <string>

namespace qx {

// How far an upload had come when it gave up.
enum class UploadStop {
    kFileSkipped,       // the file is not one to send (the configuration's first upload only)
    kBeforeData,        // no data went out: no usable file, no listener, or STOR refused
    kNoDataConnection,  // the boot loader did not connect back for the data
    kData,              // while or after the data went out, or the flash writer's report
};

struct UploadFailure {
    UploadStop stop;
    // The step that failed, its reply code and cause, as noted (link/link_failure.h); step is
    // nullptr where the failing step noted it itself.
    const char* step;
    int reply;
    std::string cause;
    bool file_changed;  // the local file is no longer the one the check saw
};

class UploadEvents {
  public:
    virtual ~UploadEvents() = default;

    // STOR is about to go out; the boot loader erases the partition before it answers.
    virtual void EraseStarted() = 0;
    // The upload gave up after EraseStarted and before EraseDone.
    virtual void EraseAbandoned() = 0;
    // The boot loader has erased (memory boot: has taken the whole image).
    virtual void EraseDone() = 0;
    // The boot loader has connected back; the blocks follow.
    virtual void TransferStarted() = 0;
    // blocks 1024-byte blocks (the last may be shorter) have gone out so far.
    virtual void BlocksSent(int blocks) = 0;
    // One blank block went out in place of an old configuration.
    virtual void BlankBlockSent() = 0;
    // Memory boot: the flash writer on the gateway puts the firmware into flash, then reports.
    virtual void FlashWriterStarted() = 0;
    // ok: its report holds no failure code (or none came in time).
    virtual void FlashWriterDone(bool ok) = 0;
    // The upload gave up; the failure is noted already (LastLinkFailure).
    virtual void Failed(const UploadFailure& failure) = 0;
};

}  // namespace qx
