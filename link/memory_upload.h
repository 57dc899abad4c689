#pragma once
// Sending the memory boot image (flash writer + firmware) into the boot loader's memory and
// waiting while the flash writer puts the firmware into flash.

namespace qx {

class RecoveryView;

// The boot loader answers STOR with 550 while its memory is busy; STOR is repeated once a
// (scaled) second, at most this many times, before the upload fails.
inline constexpr int kStorBusyRepeatLimit = 60;

// Same arguments as FlashUpload; only mode, local path and remote name are used.
int MemoryUpload(RecoveryView& view, int mode, const char* local_path, const char* remote_name,
                 int read_mode, int second_pass);

}  // namespace qx
