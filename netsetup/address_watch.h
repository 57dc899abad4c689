#pragma once
// The gateway's interface, watched from the reset wait to the end of the run (the system's own
// notices, platform/interface_watch.h). Every change of its carrier and addresses goes into the
// run log. The address this program added that disappears is added again at once; one the user
// set that disappears is named at once, with what is known about why and what to do, and the
// front end waits for it to come back instead of searching for the gateway in vain.
#include <chrono>
#include <functional>
#include <string>

namespace qx {

struct AddressNotice {
    std::string text;      // for the user: a console line, the wizard's page
    bool present = false;  // the interface has an address in 192.168.0.0/24 again
};

// Called on the watch's thread; it must not stop the watch.
using AddressNoticeSink = std::function<void(const AddressNotice&)>;

// Why the interface's network manager last changed the device's state, as text ("carrier
// lost", "DHCP gave up"); empty when unknown. Connected by the part that speaks to the
// network manager, where one runs; unset, the reason is told from the carrier alone.
using DeviceStateReasonHook = std::function<std::string(const std::string& interface_name)>;
void SetDeviceStateReasonHook(DeviceStateReasonHook hook);

// Every interface into the run log, one line each ("interface eth0: up, cable in, ...").
void LogInterfaces();

// The interface the run uses: the one the address was set up on, else the --interface given,
// else the one interface that is up with an address in 192.168.0.0/24. Empty when none is.
std::string InterfaceToWatch();

// Starts watching name (an earlier watch ends first). False where it cannot be watched; the
// run goes on unwatched (the reason is in the run log).
bool StartAddressWatch(const std::string& name, AddressNoticeSink sink);
// Ends the watch. Before the address is removed (that removal is no loss). Never from a sink.
void StopAddressWatch();
// At an abrupt end (exit() from a toolkit that lost its display): the watch does nothing more
// (no notice, no re-addition) but is not waited for, since its thread may be waiting on the
// thread that is ending the process.
void DetachAddressWatch();
// The interface watched now, empty when none.
std::string WatchedInterface();

// Whether the watched interface has an address in 192.168.0.0/24 now (true when unwatched).
bool RecoveryAddressPresent();
// Waits until it has one, stop() is true, or bound has passed; RecoveryAddressPresent() then.
bool WaitForRecoveryAddress(std::chrono::milliseconds bound, const std::function<bool()>& stop);

// Begins a stretch of the run: the search for the gateway (the reset wait), or the recovery
// after the gateway was found. A loss is told as what it means in that stretch.
void MarkAddressWatch(bool searching = false);
// Whether the address was gone at some moment since the mark (or is gone now).
bool AddressLostSinceMark();
// What a stage that failed after such a loss tells: the address went, the gateway may be
// partly written, the run must be repeated.
std::string AddressLossText();

// What to tell after "Failed to detect reset event !" when the address was gone during the
// wait (instead of a firewall's advice).
std::string AddressGoneDuringWaitText();

// Tests: counts of what the watch did since it started.
int AddressReAddCount();

}  // namespace qx
