/*
 * Puts the recovery address on an interface through a temporary NetworkManager profile, takes it
 * off again, and turns each outcome into text for the user and the run log. Setup looks at the
 * interface's present addresses first and asks NetworkManager only when the address is missing.
 * The profile it fills in carries what removal needs later, so the caller has to keep it; nothing
 * is remembered here between calls. The end of a run and the cleanup after an earlier one share
 * the same removal call but report it differently.
 */
#include "netsetup/nm_address.h"

#include "detect/network_check.h"
#include "platform/debug_output.h"
#include "platform/network_interfaces.h"

namespace qx {
namespace {

std::string Address() {
    return std::string(kComputerAddressText) + "/" + std::to_string(kRecoveryPrefix);
}

bool HasComputerAddress(const std::string& name) {
    for (const auto& i : platform::ListNetworkInterfaces()) {
        if (i.name != name)
            continue;
        for (const auto& net : i.ipv4)
            if (net.address == ComputerAddress() && net.prefix == kRecoveryPrefix)
                return true;
    }
    return false;
}

// Tenths are cut off, not rounded: 12380 us gives 12 and 380 / 100 = 3, so "12.3 ms".
std::string Milliseconds(int64_t us) {
    return std::to_string(us / 1000) + "." + std::to_string(us % 1000 / 100) + " ms";
}

void Log(const std::string& text) {
    platform::DebugOutput(platform::LogCategory::Network, text);
}

}  // namespace

SetupResult SetUpThroughNetworkManager(const std::string& name,
                                       const std::function<void(const NmTemporaryProfile&)>& record,
                                       NmTemporaryProfile* profile) {
    SetupResult result;
    // The user's own profile gives it already: nothing of theirs is replaced.
    if (HasComputerAddress(name)) {
        // Only ok is set, not added, and neither record nor *profile is touched: this run has no
        // profile of its own to delete.
        result.ok = true;
        result.text = name + " has " + Address() + " already; it is left as it is.";
        Log(result.text);
        return result;
    }
    const std::string way =
        std::string("through NetworkManager: temporary profile ") + kNmProfileName + " on " + name;
    NmTiming timing;
    std::string why;
    if (!NmSetUpTemporaryProfile(name, record, profile, &timing, &why)) {
        result.text = "Could not add " + Address() + " to " + name + " " + way + ": " + why + ".";
        Log(result.text);
        return result;
    }
    result.ok = result.added = result.through_network_manager = true;
    // The profile active before is set aside for the run: the user hears it, and that it
    // comes back.
    result.text =
        "Added " + Address() + " to " + name + " " + way +
        (profile->previous_name.empty() ? std::string("; it is deleted when the run ends.")
                                        : ", in place of " + profile->previous_name +
                                              " until the run ends; then it is deleted and " +
                                              profile->previous_name + " is activated again.");
    Log(result.text);
    Log("NetworkManager: profile " + profile->uuid + " added in " + Milliseconds(timing.add_us) +
        ", activated in " + Milliseconds(timing.activate_us) + "; active before: " +
        (profile->previous_uuid.empty() ? std::string("none")
                                        : profile->previous_name + " " + profile->previous_uuid));
    return result;
}

bool RemoveThroughNetworkManager(const NmTemporaryProfile& profile, std::string* text) {
    std::string why;
    // why can be filled even when the profile is gone, so both results are needed to tell the
    // three outcomes below apart.
    const bool gone = NmRemoveTemporaryProfile(profile, &why);
    const std::string what =
        std::string("the temporary profile ") + kNmProfileName + " on " + profile.interface_name;
    if (!gone) {
        *text = "Could not delete " + what + " through NetworkManager: " + why +
                "; it is deleted at the next start.";
    } else if (!why.empty()) {
        *text = "Deleted " + what + ", but " + why + ".";
    } else {
        text->clear();
    }
    // An empty *text means the user hears nothing, so the plain success line is composed for the
    // log alone.
    Log(text->empty() ? "deleted " + what +
                            (profile.previous_name.empty()
                                 ? std::string()
                                 : "; activated " + profile.previous_name + " again")
                      : *text);
    return gone;
}

bool RemoveLeftoverProfile(const NmTemporaryProfile& profile, std::string* text) {
    text->clear();
    // False with an empty text: the caller keeps the record and has nothing to show. Any other
    // answer, even that the interface is not managed, goes on to the deletion.
    if (NmManagesInterface(profile.interface_name) == NmManagement::kNotRunning)
        return false;
    std::string why;
    bool existed = false;
    const std::string what =
        std::string("the temporary profile ") + kNmProfileName + " on " + profile.interface_name;
    if (!NmRemoveTemporaryProfile(profile, &why, &existed)) {
        *text = "An earlier run left " + what + " and it could not be deleted: " + why +
                ". Delete it with: nmcli connection delete " + profile.uuid;
        Log(*text);
        return false;
    }
    // A profile that no longer existed is passed over silently, yet still returns true so that its
    // record can go.
    if (existed) {
        *text = "Deleted " + what + ", left behind by an earlier run" +
                (why.empty() ? std::string(".") : "; " + why + ".");
        Log(*text);
    }
    return true;
}

}  // namespace qx
