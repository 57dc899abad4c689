/*
 * Gives each kind of interface change a fixed short text, a literal that the caller may keep and
 * must not free.
 */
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
    // Reached only by a value outside the enumerators; without a default label, compilers can warn
    // of a missing case.
    return "?";
}

}  // namespace qx::platform
