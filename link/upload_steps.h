#pragma once
// Steps the flash and memory uploads share.
#include <cstdint>
#include <cstdio>
#include <string>

#include "link/upload_events.h"

namespace qx {

// Whether a remote name can go into "STOR name partition": present, without a line break, and
// short enough for the command line.
bool RemoteNameUsable(const char* remote_name);

// An upload gave up at step, at stop: the failure is noted (NoteLinkFailure; not when step is
// nullptr, where the failing step noted it), then reported to events. Answers 0, the upload's
// result.
int UploadFailed(UploadEvents& events, UploadStop stop, const char* step, int reply = 0,
                 const std::string& cause = {}, bool file_changed = false);

// The first four bytes as a little-endian value, the file rewound after them.
bool ReadFirstFour(std::FILE* f, uint32_t* value);

// The size of the open file, -1 when it cannot be had.
long OpenFileSize(std::FILE* f);

// What every upload needs before it does anything: an open link, a local path and a remote
// name that RemoteNameUsable accepts.
bool UploadCanStart(const char* local_path, const char* remote_name);

// An upload that gave up after EraseStarted: replies are awaited 10 s per byte again, no
// listener stays open, and events hear of it.
void AbandonErase(UploadEvents& events);

// Sends STOR and reads the reply, which comes after the erase (kWorkReplyLimitMs); a "120"
// notice is skipped once. Its code.
int SendStor();

}  // namespace qx
