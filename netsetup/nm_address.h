#pragma once
// The address through NetworkManager's temporary profile, in the terms of address_setup.h: the
// texts for the user and the log; the record is written through the caller's function.
#include <functional>
#include <string>

#include "netsetup/address_setup.h"
#include "netsetup/nm_client.h"

namespace qx {

// SetUpComputerAddress where NetworkManager manages the interface. *profile is the profile
// set up when the result says added.
SetupResult SetUpThroughNetworkManager(const std::string& interface_name,
                                       const std::function<void(const NmTemporaryProfile&)>& record,
                                       NmTemporaryProfile* profile);

// The end of the run: true when the profile is gone; *text is what the user must hear (empty
// when all went as planned).
bool RemoveThroughNetworkManager(const NmTemporaryProfile& profile, std::string* text);

// At start, a profile a killed run recorded: true when the record may go. Where NetworkManager
// does not run now, the record stays for a later start (the profile lives in its memory and
// comes back with it).
bool RemoveLeftoverProfile(const NmTemporaryProfile& profile, std::string* text);

}  // namespace qx
