#pragma once
// NetworkManager, where it runs: whether it manages an interface, why that interface's device
// is in the state it is in, and the temporary profile that gives the interface 192.168.0.99/24
// for one run. NetworkManager owns the address of a port it manages and takes back whatever is
// changed behind its back, so on such a port the address comes through a profile of its own.
//
// libnm and its GLib main loop stay inside these files: each call runs on a thread of its own
// with a private main context and a client made for it, and blocks until it is done. Nothing of
// GLib shows through this header. Where the program is built without libnm, NetworkManager
// counts as not running.
#include <cstdint>
#include <functional>
#include <string>

namespace qx {

enum class NmManagement {
    kNotRunning,  // no owner of NetworkManager's bus name (or no system bus at all)
    kUnmanaged,   // it runs but does not manage the interface, or knows no such device
    kManaged,
};

NmManagement NmManagesInterface(const std::string& interface_name);

// Why NetworkManager's device for the interface is in its present state, in a few words:
// "carrier lost", "DHCP gave up", "another activation", ... Empty when NetworkManager does not
// run, does not manage the interface, or gives no reason.
std::string NmDeviceStateReason(const std::string& interface_name);

// Follows NetworkManager's device for an interface from a thread of its own, so that the reason
// of a state change is still known after the state has moved on: a failed activation is
// followed within milliseconds by "disconnected" with no reason, which is all that
// NmDeviceStateReason sees by the time an address is found gone. Where NetworkManager does not
// run or does not manage the interface, the watch ends at once and knows nothing.
class NmDeviceWatch {
  public:
    explicit NmDeviceWatch(const std::string& interface_name);
    ~NmDeviceWatch();
    NmDeviceWatch(const NmDeviceWatch&) = delete;
    NmDeviceWatch& operator=(const NmDeviceWatch&) = delete;

    // The reason of the latest state change that gave one (the words of NmDeviceStateReason),
    // or empty.
    std::string LastReason() const;

  private:
    struct State;
    State* m_state;
};

inline constexpr const char* kNmProfileName = "qx-recovery";

struct NmTemporaryProfile {
    std::string interface_name;
    std::string uuid;           // ours; made before the profile is added
    std::string previous_uuid;  // the profile that was active on the interface; empty: none
    std::string previous_name;  // its name, for the texts
};

struct NmTiming {
    int64_t add_us = 0;       // AddConnection2 until its answer
    int64_t activate_us = 0;  // ActivateConnection until the profile is activated
};

// Adds the temporary profile (in memory only, its autoconnect blocked until it is activated;
// 802-3-ethernet bound to the interface, autoconnect with priority 999 so that it comes back
// first after a carrier loss, IPv4 192.168.0.99/24 manual and never the default route, IPv6
// off) and activates it on the interface, waiting until it is activated. record is called with
// the profile (its UUID and the previous profile) before anything changes, so that a run
// killed at any later moment leaves the record behind. why gets NetworkManager's reason.
bool NmSetUpTemporaryProfile(const std::string& interface_name,
                             const std::function<void(const NmTemporaryProfile&)>& record,
                             NmTemporaryProfile* profile, NmTiming* timing, std::string* why);

// Activates the previous profile again (when there was one and it is still there) and deletes
// ours (when NetworkManager still has it), then waits until ours is no longer active. True when
// ours is gone; why says what went wrong, also when only the re-activation failed. *existed:
// whether NetworkManager still had ours.
bool NmRemoveTemporaryProfile(const NmTemporaryProfile& profile, std::string* why,
                              bool* existed = nullptr);

// The record's form of a profile: "<uuid> <previous uuid or ->"; Parse is false for anything
// else.
std::string FormatNmRecord(const NmTemporaryProfile& profile);
bool ParseNmRecord(const std::string& text, NmTemporaryProfile* profile);

}  // namespace qx
