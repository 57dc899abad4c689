#pragma once
// Watching one network interface while a run needs it: whether it is there, up and has its
// carrier, and its IPv4 addresses, as the system announces each change (Linux: rtnetlink
// notifications, never polling). Where the system offers no such notice the watch says it is
// not available and reports nothing.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/network_interfaces.h"

namespace qx::platform {

struct InterfaceSnapshot {
    bool present = false;  // the interface exists
    bool up = false;
    bool carrier = false;
    std::vector<Ipv4Net> ipv4;
};

enum class InterfaceChange {
    kAppeared,
    kGone,
    kUp,
    kDown,
    kCarrierUp,
    kCarrierDown,
    kAddressAdded,
    kAddressRemoved,
    // Notices were lost (the system's queue overflowed): `now` is read afresh, and the changes
    // found by comparing follow as events of their own.
    kResynced,
};

const char* InterfaceChangeName(InterfaceChange change);

struct InterfaceEvent {
    InterfaceChange change = InterfaceChange::kResynced;
    Ipv4Net net;            // the address, for kAddressAdded and kAddressRemoved
    InterfaceSnapshot now;  // the interface after the change
    std::chrono::system_clock::time_point when;
};

class InterfaceWatch {
  public:
    using Listener = std::function<void(const InterfaceEvent&)>;

    // Watches the interface called name in the calling thread's network namespace (one that
    // is not there yet is picked up when it appears). listener runs on the watch's own thread,
    // one event at a time, in the order of the changes.
    InterfaceWatch(const std::string& name, Listener listener);
    // Stops the watch; once it returns no listener call runs. Not from inside the listener.
    ~InterfaceWatch();
    InterfaceWatch(const InterfaceWatch&) = delete;
    InterfaceWatch& operator=(const InterfaceWatch&) = delete;

    // Whether changes are reported; otherwise Error() says why not.
    bool Watching() const;
    const std::string& Error() const;
    // The interface when the watch began.
    const InterfaceSnapshot& Initial() const;

    struct Impl;

  private:
    std::unique_ptr<Impl> m_impl;
};

}  // namespace qx::platform
