// No interface watch on Windows: the recovery does not set the address there (the user does,
// in the adapter's settings), and the run goes on as the instructions describe.
#include "platform/interface_watch.h"

namespace qx::platform {

const char* InterfaceChangeName(InterfaceChange change) {
    switch (change) {
        case InterfaceChange::kAppeared:
            return "appeared";
        case InterfaceChange::kGone:
            return "gone";
        case InterfaceChange::kUp:
            return "up";
        case InterfaceChange::kDown:
            return "down";
        case InterfaceChange::kCarrierUp:
            return "carrier up";
        case InterfaceChange::kCarrierDown:
            return "carrier lost";
        case InterfaceChange::kAddressAdded:
            return "address added";
        case InterfaceChange::kAddressRemoved:
            return "address removed";
        case InterfaceChange::kResynced:
            return "notices lost, read afresh";
    }
    return "?";
}

struct InterfaceWatch::Impl {
    std::string error = "watching an interface is not available on this system";
    InterfaceSnapshot initial;
};

InterfaceWatch::InterfaceWatch(const std::string&, Listener) : m_impl(std::make_unique<Impl>()) {}

InterfaceWatch::~InterfaceWatch() = default;

bool InterfaceWatch::Watching() const {
    return false;
}

const std::string& InterfaceWatch::Error() const {
    return m_impl->error;
}

const InterfaceSnapshot& InterfaceWatch::Initial() const {
    return m_impl->initial;
}

}  // namespace qx::platform
