#pragma once
// The boot-loader link's state, all of it: there is one gateway and one control connection per
// process, so there is one LinkState (TheLink), and ClearLinkState puts it back as the program
// starts. Members read by more than one thread are atomic or under their own mutex. The names
// below the struct are the link's values by the names the rest of the program knows them.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "link/link_failure.h"
#include "platform/socket.h"

namespace qx {

// The gateway's dotted IPv4 address (at most 15 characters), set by the reset-wait page.
inline constexpr int kDeviceAddressSize = 20;
inline constexpr int kReplyBufferSize = 1024;

// The boot loader's login credential, sent as user name and password. Default "kelp7".
inline constexpr const char* kDefaultBootCredential = "kelp7";
inline constexpr uint16_t kDefaultControlPort = 21;

struct LinkState {
    char DeviceAddress[kDeviceAddressSize] = {};

    std::atomic<platform::Socket> ControlSocket{-1};  // -1 when there is none
    std::atomic<platform::Socket> ListenSocket{-1};   // -1 once AcceptData has closed it
    std::atomic<platform::Socket> DataSocket{-1};     // -1 after CloseData
    // 1 once the control connection is open; cleared only when the boot loader let a reply
    // bound pass in silence (ReadReply), so that nothing but REBOOT is sent to a boot loader
    // that is gone.
    std::atomic<int> LinkOpen{0};
    std::atomic<int> UploadActive{0};  // replies awaited 1 s per byte instead of 10 s

    // ImageKind of the stage being run (recovery/stage_table.h); the recovery sets and reads it,
    // the uploads are told their target instead.
    std::atomic<int> CurrentKind{0};
    // 1: the branch with the boot-loader probes, the configuration's first upload and one
    // configuration pass; 0: no probes, the configuration sent twice (Windows6Setting).
    std::atomic<int> IsWindows6{1};

    // The command line being sent, then the last reply line; also the 1024-byte block buffer of
    // the uploads and of the configuration container. Nothing in it survives a call into the
    // link.
    char ReplyBuffer[kReplyBufferSize + 1] = {};
    // Copies of the last reply lines that began with "prompt" and "mtd0", without the line end.
    char BootPromptLine[kReplyBufferSize + 1] = {};
    char BootMtd0Line[kReplyBufferSize + 1] = {};

    // The last command line sent, without its line end (LastCommandSent), and how the last
    // reply read ended (a ReplyEnd; 0 is kComplete).
    char last_command[kReplyBufferSize + 1] = {};
    std::atomic<int> last_reply_end{0};
    // A reply was already waiting on the control connection before a block of the current data
    // connection went out: it cannot have been given for all of the bytes.
    bool reply_before_last_block = false;
    // The data connection's bytes not sent yet (SendData gathers blocks), and whether a send of
    // this data connection failed, after which nothing more goes out. Only the upload's thread
    // touches them.
    std::vector<char> pending_data;
    bool data_send_failed = false;

    std::atomic<uint16_t> control_port{kDefaultControlPort};
    std::mutex credential_mutex;
    std::string credential = kDefaultBootCredential;  // under credential_mutex

    // What made the link fail (link/link_failure.h), under failure_mutex.
    std::mutex failure_mutex;
    std::optional<LinkFailure> failure;
    std::optional<LinkFailure> gone;  // the boot loader stopped answering; until OpenControl
    int failure_serial = 0;           // counts from the program start; no reset clears it

    // Back to the values at program start. Open sockets are not closed (their owners close
    // them first); ControlSocket is forgotten, the data sockets are left to CloseData and
    // CloseDataListener.
    void Reset();
};

extern LinkState TheLink;

inline char (&DeviceAddress)[kDeviceAddressSize] = TheLink.DeviceAddress;
inline std::atomic<platform::Socket>& ControlSocket = TheLink.ControlSocket;
inline std::atomic<platform::Socket>& ListenSocket = TheLink.ListenSocket;
inline std::atomic<platform::Socket>& DataSocket = TheLink.DataSocket;
inline std::atomic<int>& LinkOpen = TheLink.LinkOpen;
inline std::atomic<int>& UploadActive = TheLink.UploadActive;
inline std::atomic<int>& CurrentKind = TheLink.CurrentKind;
inline std::atomic<int>& IsWindows6 = TheLink.IsWindows6;
inline char (&ReplyBuffer)[kReplyBufferSize + 1] = TheLink.ReplyBuffer;
inline char (&BootPromptLine)[kReplyBufferSize + 1] = TheLink.BootPromptLine;
inline char (&BootMtd0Line)[kReplyBufferSize + 1] = TheLink.BootMtd0Line;

// TCP port of the boot loader's control service; 21 unless a test or the demo changes it.
void SetControlPort(uint16_t port);
uint16_t ControlPort();

void SetBootCredential(const std::string& credential);
std::string BootCredential();

// Tests, and a new run: TheLink.Reset().
void ClearLinkState();

}  // namespace qx
