#pragma once
// Sending the memory boot image (flash writer + firmware) into the boot loader's memory and
// waiting while the flash writer puts the firmware into flash.

namespace qx {

class UploadEvents;

// The boot loader answers STOR with 550 while its memory is busy; STOR is repeated once a
// (scaled) second, at most this many times, before the upload fails.
inline constexpr int kStorBusyRepeatLimit = 60;

// 1 on success, 0 on failure (noted, and reported to events).
int MemoryUpload(UploadEvents& events, const char* local_path, const char* remote_name);

}  // namespace qx
