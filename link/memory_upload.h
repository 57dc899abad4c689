#pragma once
// Sending the memory boot image (flash writer + firmware) into the boot loader's memory and
// waiting while the flash writer puts the firmware into flash.

namespace qx {

class RecoveryView;

// Same arguments as FlashUpload; only mode, local path and remote name are used.
int MemoryUpload(RecoveryView& view, int mode, const char* local_path, const char* remote_name,
                 int read_mode, int second_pass);

}  // namespace qx
