#pragma once
// Steps the flash and memory uploads share.
#include <cstdint>
#include <cstdio>
#include <string>

namespace qx {

class RecoveryView;

inline constexpr const char* kAcceptFailedText =
    "Failed to erase flash memory. Critical recovery failed";

// Whether a remote name can go into "STOR name partition": present, without a line break, and
// short enough for the command line.
bool RemoteNameUsable(const char* remote_name);

// A stage's upload gave up at step: the failure is noted (NoteLinkFailure; not when step is
// nullptr, where the failing step noted it), then its erase row reads "FAILED"
// (MarkStageFailed). Answers 0, the upload's result.
int StageFailed(RecoveryView& view, const char* step, int reply = 0, const std::string& cause = {});

// An upload gave up without marking the board; the failure is noted. Answers 0.
int UploadFailed(const char* step, int reply, const std::string& cause = {});

// The first four bytes as a little-endian value, the file rewound after them.
bool ReadFirstFour(std::FILE* f, uint32_t* value);

// The size of the open file, -1 when it cannot be had.
long OpenFileSize(std::FILE* f);

// What every upload needs before it does anything: an open link, a local path and a remote
// name that RemoteNameUsable accepts.
bool UploadCanStart(const char* local_path, const char* remote_name);

// "Transfering small image : name..." for kinds 1 and 3, else "Transfering : name...".
void ShowTransferText(RecoveryView& view, int kind, const char* remote_name);

// An upload that gave up after starting its erase timer: the timer stops, replies are awaited
// 10 s per byte again, and no listener stays open.
void AbandonErase(RecoveryView& view, int erase_timer);

// The erase row of a kind is complete: timer stopped, bar hidden, "Complete", greyed.
void CompleteEraseRow(RecoveryView& view, int kind);

// Sends STOR and reads the reply, which comes after the erase (kWorkReplyLimitMs); a "120"
// notice is skipped once. Its code.
int SendStor();

}  // namespace qx
