// Built without libnm: NetworkManager counts as not running, and every address goes through
// rtnetlink.
#include "netsetup/nm_client.h"

namespace qx {

// The name is not looked at, so an interface that does not exist gets the same answer.
NmManagement NmManagesInterface(const std::string&) {
    return NmManagement::kNotRunning;
}

std::string NmDeviceStateReason(const std::string&) {
    return {};
}

// Empty: the constructor below leaves m_state null and LastReason never reads it.
struct NmDeviceWatch::State {};

NmDeviceWatch::NmDeviceWatch(const std::string&) : m_state(nullptr) {}

NmDeviceWatch::~NmDeviceWatch() = default;

std::string NmDeviceWatch::LastReason() const {
    return {};
}

// Fails before record is called or profile and timing are written; why must not be null.
bool NmSetUpTemporaryProfile(const std::string&,
                             const std::function<void(const NmTemporaryProfile&)>&,
                             NmTemporaryProfile*, NmTiming*, std::string* why) {
    *why = "built without NetworkManager support";
    return false;
}

// existed stays as the caller set it.
bool NmRemoveTemporaryProfile(const NmTemporaryProfile&, std::string* why, bool*) {
    *why = "built without NetworkManager support";
    return false;
}

}  // namespace qx
