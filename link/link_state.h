#pragma once
// Process-wide state of the boot-loader link and of the run it serves. There is one gateway
// and one control connection per process. Flags read by more than one thread are atomic.
#include <atomic>
#include <cstdint>
#include <string>

#include "image/reply_buffers.h"  // ReplyBuffer, BootPromptLine, BootMtd0Line
#include "platform/socket.h"

namespace qx {

// The gateway's dotted IPv4 address (at most 15 characters), set by the reset-wait page.
inline constexpr int kDeviceAddressSize = 20;
extern char DeviceAddress[kDeviceAddressSize];

extern std::atomic<platform::Socket> ControlSocket;  // -1 when there is none
// 1 once the control connection is open; cleared only when the boot loader let a reply bound
// pass in silence (ReadReply), so that nothing but REBOOT is sent to a boot loader that is gone.
extern std::atomic<int> LinkOpen;
extern std::atomic<int> UploadActive;  // replies awaited 1 s per byte instead of 10 s

// ImageKind of the stage being run: 0 firmware "*.img", 1 "nsp.sma", 2 "*.bin",
// 3 "ker.sma", 4 configuration "*.xml".
extern std::atomic<int> CurrentKind;
// 1: the branch for a system of major version 6 (probes, pre-upload, one config pass).
extern std::atomic<int> IsWindows6;

// TCP port of the boot loader's control service; 21 unless a test or the demo changes it.
void SetControlPort(uint16_t port);
uint16_t ControlPort();

// The boot loader's login credential, sent as user name and password. Default "kelp7".
inline constexpr const char* kDefaultBootCredential = "kelp7";
void SetBootCredential(const std::string& credential);
std::string BootCredential();

// Tests: back to the values at program start (does not close sockets).
void ResetLinkState();

}  // namespace qx
