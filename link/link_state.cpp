#include "link/link_state.h"

#include <cstring>
#include <mutex>

#include "link/link_failure.h"

namespace qx {

char DeviceAddress[kDeviceAddressSize];

std::atomic<platform::Socket> ControlSocket{-1};
std::atomic<int> LinkOpen{0};
std::atomic<int> UploadActive{0};
std::atomic<int> CurrentKind{0};
std::atomic<int> IsWindows6{1};

namespace {
std::atomic<uint16_t> g_control_port{21};
std::mutex g_credential_mutex;
std::string g_credential = kDefaultBootCredential;
}  // namespace

void SetControlPort(uint16_t port) {
    g_control_port.store(port);
}
uint16_t ControlPort() {
    return g_control_port.load();
}

void SetBootCredential(const std::string& credential) {
    std::lock_guard lock(g_credential_mutex);
    g_credential = credential;
}

std::string BootCredential() {
    std::lock_guard lock(g_credential_mutex);
    return g_credential;
}

void ResetLinkState() {
    ResetReplyBuffers();
    std::memset(DeviceAddress, 0, sizeof DeviceAddress);
    ControlSocket.store(-1);
    LinkOpen.store(0);
    UploadActive.store(0);
    CurrentKind.store(0);
    IsWindows6.store(1);
    SetControlPort(21);
    SetBootCredential(kDefaultBootCredential);
    ResetLinkFailure();
}

}  // namespace qx
