/*
 * Defines the one link state and its reset, and guards the credential with its mutex on read and
 * write.
 */
#include "link/link_state.h"

#include <cstring>

namespace qx {

LinkState TheLink;

// The buffers and pending_data are cleared without a lock, so no upload may be running on another
// thread meanwhile.
void LinkState::Reset() {
    std::memset(DeviceAddress, 0, sizeof DeviceAddress);
    ControlSocket.store(-1);
    LinkOpen.store(0);
    UploadActive.store(0);
    CurrentKind.store(0);
    IsWindows6.store(1);
    std::memset(ReplyBuffer, 0, sizeof ReplyBuffer);
    std::memset(BootPromptLine, 0, sizeof BootPromptLine);
    std::memset(BootMtd0Line, 0, sizeof BootMtd0Line);
    std::memset(last_command, 0, sizeof last_command);
    last_reply_end.store(0);
    reply_before_last_block = false;
    pending_data.clear();
    data_send_failed = false;
    control_port.store(kDefaultControlPort);
    {
        // The inner block frees credential_mutex before failure_mutex is taken, so the two are not
        // held together.
        std::lock_guard lock(credential_mutex);
        credential = kDefaultBootCredential;
    }
    std::lock_guard lock(failure_mutex);
    failure.reset();
    gone.reset();
}

void SetControlPort(uint16_t port) {
    TheLink.control_port.store(port);
}
uint16_t ControlPort() {
    return TheLink.control_port.load();
}

void SetBootCredential(const std::string& credential) {
    std::lock_guard lock(TheLink.credential_mutex);
    TheLink.credential = credential;
}

std::string BootCredential() {
    std::lock_guard lock(TheLink.credential_mutex);
    // The copy is made before the lock goes, so a later SetBootCredential does not alter it.
    return TheLink.credential;
}

void ClearLinkState() {
    TheLink.Reset();
}

}  // namespace qx
