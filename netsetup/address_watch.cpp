/*
 * Follows one network interface during a run and tracks whether it holds an address in the
 * recovery subnet. StartAddressWatch fills the shared WatchState and creates an InterfaceWatch,
 * whose events arrive in OnEvent. OnEvent logs the change, tries to add the program's own address
 * again if that was lost, updates the state, wakes waiters and tells the sink when presence flips.
 * The query functions only read that state under its mutex and never look at the interface. Calls
 * that may block, such as adding an address or destroying a watch, are made without that mutex
 * held.
 */
#include "netsetup/address_watch.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "detect/discovery.h"
#include "detect/network_check.h"
#include "netsetup/address_setup.h"
#include "netsetup/nm_client.h"
#include "platform/interface_watch.h"
#include "platform/run_log.h"

namespace qx {
namespace {

// A port whose network manager deletes the address as fast as it is added would otherwise be
// fought over for the whole run: after this many, the loss is told instead.
constexpr int kMaxReAdds = 20;

// Shared between the listener and the callers, and guarded by mutex. An empty name means nothing
// is watched, and the queries then answer as if the address were there. reason_hook outlives a
// single watch, while re_adds starts from 0 with each one.
struct WatchState {
    std::mutex mutex;
    std::condition_variable changed;
    std::string name;
    AddressNoticeSink sink;
    bool present = true;
    bool lost_since_mark = false;
    bool carrier = true;
    bool searching = false;
    bool detached = false;
    int re_adds = 0;
    DeviceStateReasonHook reason_hook;
};

WatchState& State() {
    static WatchState state;
    return state;
}

// Outside State()'s lock: its destructor waits for the listener, which takes that lock. Not
// destroyed at exit: a watch left running then must not be waited for (DetachAddressWatch).
std::mutex g_watch_mutex;
std::unique_ptr<platform::InterfaceWatch>& g_watch = *new std::unique_ptr<platform::InterfaceWatch>;

// NetworkManager's view of the watched port, where it manages it: the reason of its latest
// device state change names why an address went. Not destroyed at exit, like g_watch.
std::mutex g_nm_mutex;
std::unique_ptr<NmDeviceWatch>& g_nm_watch = *new std::unique_ptr<NmDeviceWatch>;

// The argument is ignored because g_nm_watch covers just the one watched port. Once that watch is
// gone the answer is empty, and the text functions fall back to their own wording.
std::string NmReason(const std::string&) {
    std::lock_guard lock(g_nm_mutex);
    return g_nm_watch != nullptr ? g_nm_watch->LastReason() : std::string();
}

bool InRecoverySubnet(const platform::Ipv4Net& net) {
    return platform::InSubnet(net.address, RecoverySubnet(), kRecoveryPrefix);
}

bool HasRecoveryAddress(const platform::InterfaceSnapshot& s) {
    for (const auto& net : s.ipv4)
        if (InRecoverySubnet(net))
            return true;
    return false;
}

void Log(const std::string& text) {
    platform::LogLine(platform::LogCategory::Network, text);
}

// Why the address went, as far as this program can tell, and what the user can do.
std::string LostText(const std::string& name, const platform::Ipv4Net& net, bool carrier,
                     bool searching, const DeviceStateReasonHook& hook) {
    std::string why;
    if (hook)
        why = hook(name);
    // The hook's answer wins. Without one the reason is inferred from the link: with a carrier the
    // address must have been taken away on purpose, without one the lost link explains it.
    if (why.empty()) {
        why = carrier ? "it was removed by another program (a network manager whose automatic "
                        "(DHCP) profile gave up, say) or by hand"
                      : "the cable lost its link (the gateway restarts during the reset, or the "
                        "cable is out), and a network manager removes the addresses of a port "
                        "without link";
    }
    return "The address " + platform::FormatNet(net) + " on " + name + " is gone: " + why + ". " +
           (searching ? "The search for the gateway waits for it to come back. "
                      : "Without it the gateway cannot be reached. ") +
           "To keep it, give " + name + " a static profile (address " + kComputerAddressText +
           ", mask 255.255.255.0) in the system's network settings, or let qx-recovery set it "
           "up for the run (\"Set it up for me\", or --set-address " +
           name + ").";
}

// The temporary profile's address went with the profile: NetworkManager activates the profile
// again by itself once the port has its link back (autoconnect, highest priority).
std::string ProfileLostText(const std::string& name, const platform::Ipv4Net& net, bool searching,
                            const DeviceStateReasonHook& hook) {
    std::string why = hook ? hook(name) : std::string();
    if (why.empty())
        why = "NetworkManager took down the temporary profile";
    return "The address " + platform::FormatNet(net) + " on " + name + " is gone: " + why +
           ". NetworkManager brings the temporary profile " + kNmProfileName +
           " back once the link returns. " +
           (searching ? "The search for the gateway waits for it."
                      : "Without it the gateway cannot be reached.");
}

// Called without the state's mutex held, so the sink may use the query functions here. It must not
// call StopAddressWatch, which would wait for the very listener call it is running in.
void Notify(const AddressNoticeSink& sink, const AddressNotice& notice) {
    Log(notice.text);
    if (sink)
        sink(notice);
}

void OnEvent(const platform::InterfaceEvent& event) {
    WatchState& s = State();
    std::string name;
    AddressNoticeSink sink;
    DeviceStateReasonHook hook;
    bool searching = false;
    {
        // The fields are copied so that the lock is free again before logging, adding an address
        // or calling the hook or the sink, each of which may take time or take locks of its own.
        std::lock_guard lock(s.mutex);
        if (s.detached)
            return;
        name = s.name;
        sink = s.sink;
        hook = s.reason_hook;
        searching = s.searching;
    }
    std::string line = "interface " + name + ": " + platform::InterfaceChangeName(event.change);
    if (event.change == platform::InterfaceChange::kAddressAdded ||
        event.change == platform::InterfaceChange::kAddressRemoved) {
        line += ' ';
        line += platform::FormatNet(event.net);
    }
    Log(line);

    const bool present = HasRecoveryAddress(event.now);
    const bool ours_gone = event.change == platform::InterfaceChange::kAddressRemoved &&
                           event.net.address == ComputerAddress() &&
                           event.net.prefix == kRecoveryPrefix && AddedAddressInterface() == name;
    // Through NetworkManager the address is never added behind its back: it would take the port
    // as configured from outside and drop the temporary profile.
    const bool through_nm = AddedThroughNetworkManager();
    if (!through_nm && (ours_gone || (event.change == platform::InterfaceChange::kGone &&
                                      AddedAddressInterface() == name))) {
        bool again = false;
        {
            std::lock_guard lock(s.mutex);
            // The attempt is counted before it is made, so failed ones use up the limit too: the
            // 20th loss is still answered, the 21st is told to the user. An interface that is not
            // there is not tried and costs no attempt.
            again = s.re_adds < kMaxReAdds && event.now.present;
            if (again)
                ++s.re_adds;
        }
        if (again) {
            const SetupResult result = ReAddComputerAddress();
            if (result.ok) {
                Log("added " + std::string(kComputerAddressText) + "/24 to " + name +
                    " again: " + result.text);
                // Returning here leaves present and lost_since_mark untouched, so a loss repaired
                // at once neither reaches the sink nor counts as a loss for AddressLostSinceMark.
                return;  // its own notice marks it present again
            }
            Log("could not add the address again: " + result.text);
        }
    }
    bool was_present = false;
    {
        std::lock_guard lock(s.mutex);
        was_present = s.present;
        s.present = present;
        s.carrier = event.now.carrier;
        if (!present)
            s.lost_since_mark = true;
    }
    s.changed.notify_all();
    if (was_present && !present) {
        platform::Ipv4Net net = event.net;
        // Only a removal event is taken to carry the address that went; for other changes the text
        // names the address the recovery uses.
        if (event.change != platform::InterfaceChange::kAddressRemoved) {
            net.address = ComputerAddress();
            net.prefix = kRecoveryPrefix;
        }
        std::string text;
        if (event.change == platform::InterfaceChange::kGone)
            text = "The interface " + name +
                   " is gone (unplugged, or taken down by a network manager)." +
                   (searching ? " The search for the gateway waits for it to come back." : "");
        else if (through_nm && AddedAddressInterface() == name)
            text = ProfileLostText(name, net, searching, hook);
        else
            text = LostText(name, net, event.now.carrier, searching, hook);
        Notify(sink, {text, false});
    } else if (!was_present && present) {
        Notify(sink, {"An address in " + std::string(kRecoverySubnetText) + " is back on " + name +
                          "; the search for the gateway goes on.",
                      true});
    }
}

}  // namespace

void SetDeviceStateReasonHook(DeviceStateReasonHook hook) {
    WatchState& s = State();
    std::lock_guard lock(s.mutex);
    s.reason_hook = std::move(hook);
}

// Splits the description at its newlines so that each line becomes a log entry of its own, without
// its indentation. A line of spaces alone is erased whole and skipped.
void LogInterfaces() {
    const std::string described = DescribeInterfaces(platform::ListNetworkInterfaces());
    for (size_t start = 0; start < described.size();) {
        const size_t end = described.find('\n', start);
        std::string line = described.substr(start, end == std::string::npos ? end : end - start);
        line.erase(0, line.find_first_not_of(' '));
        if (!line.empty())
            Log("interface " + line);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
}

// An address this process added decides first, then the interface given for discovery, then the
// one interface that is up, not loopback and has an address in the subnet. Two addresses on the
// same port are no conflict, but two ports that qualify give an empty name, as neither can be
// preferred.
std::string InterfaceToWatch() {
    if (std::string added = AddedAddressInterface(); !added.empty())
        return added;
    if (std::string given = DiscoveryInterface(); !given.empty())
        return given;
    std::string found;
    for (const auto& i : platform::ListNetworkInterfaces()) {
        if (!i.up || i.loopback)
            continue;
        for (const auto& net : i.ipv4) {
            if (InRecoverySubnet(net)) {
                if (!found.empty() && found != i.name)
                    return {};
                found = i.name;
            }
        }
    }
    return found;
}

bool StartAddressWatch(const std::string& name, AddressNoticeSink sink) {
    StopAddressWatch();
    if (name.empty())
        return false;
    WatchState& s = State();
    {
        // Set before the watch exists, so that its first event finds the name and the sink.
        // present is a provisional true until the initial snapshot is read below.
        std::lock_guard lock(s.mutex);
        s.name = name;
        s.sink = std::move(sink);
        s.present = true;
        s.lost_since_mark = false;
        s.detached = false;
        s.re_adds = 0;
    }
    if (NmManagesInterface(name) == NmManagement::kManaged) {
        auto nm = std::make_unique<NmDeviceWatch>(name);
        {
            std::lock_guard lock(g_nm_mutex);
            g_nm_watch = std::move(nm);
        }
        std::lock_guard lock(s.mutex);
        // A hook installed through SetDeviceStateReasonHook is kept; NmReason only fills an empty
        // place.
        if (!s.reason_hook)
            s.reason_hook = NmReason;
    }
    auto watch = std::make_unique<platform::InterfaceWatch>(name, OnEvent);
    if (!watch->Watching()) {
        Log("interface " + name + " is not watched: " + watch->Error());
        {
            // Undone here because StopAddressWatch returns early when no InterfaceWatch was
            // stored, and would leave the name set.
            std::lock_guard nm_lock(g_nm_mutex);
            g_nm_watch.reset();
        }
        std::lock_guard lock(s.mutex);
        s.name.clear();
        s.sink = nullptr;
        return false;
    }
    const platform::InterfaceSnapshot& initial = watch->Initial();
    {
        std::lock_guard lock(s.mutex);
        s.present = HasRecoveryAddress(initial);
        s.carrier = initial.carrier;
        // An address missing from the outset counts as lost, even before MarkAddressWatch is
        // called.
        s.lost_since_mark = !s.present;
    }
    std::string line = "watching interface " + name + ": " +
                       (initial.present ? std::string(initial.carrier ? "carrier" : "no carrier")
                                        : std::string("not there"));
    for (const auto& net : initial.ipv4)
        line += ", " + platform::FormatNet(net);
    Log(line);
    std::lock_guard lock(g_watch_mutex);
    g_watch = std::move(watch);
    return true;
}

void StopAddressWatch() {
    std::unique_ptr<platform::InterfaceWatch> watch;
    {
        std::lock_guard lock(g_watch_mutex);
        // Moved out under the lock and destroyed after it. The state is cleared only once the
        // listener can no longer run, so no late event writes into it.
        watch = std::move(g_watch);
    }
    if (watch == nullptr)
        return;
    watch.reset();  // waits for a listener call in progress
    std::unique_ptr<NmDeviceWatch> nm;
    {
        std::lock_guard lock(g_nm_mutex);
        nm = std::move(g_nm_watch);
    }
    nm.reset();
    WatchState& s = State();
    std::string name;
    {
        std::lock_guard lock(s.mutex);
        name = s.name;
        s.name.clear();
        s.sink = nullptr;
        s.present = true;
    }
    // Waiters in WaitForRecoveryAddress see the empty name and return true at once instead of
    // sitting out their bound.
    s.changed.notify_all();
    Log("interface " + name + " no longer watched");
}

// Leaves the watch object and the name in place: later events return at once, and the queries keep
// answering with the last known state.
void DetachAddressWatch() {
    WatchState& s = State();
    std::lock_guard lock(s.mutex);
    s.detached = true;
    s.sink = nullptr;
}

std::string WatchedInterface() {
    WatchState& s = State();
    std::lock_guard lock(s.mutex);
    return s.name;
}

bool RecoveryAddressPresent() {
    WatchState& s = State();
    std::lock_guard lock(s.mutex);
    return s.name.empty() || s.present;
}

// True when the address is there or nothing is watched. stop runs with the state's mutex held, so
// it must not call this file's functions that take it. With a bound of 250 ms and no wakeup, the
// waits are about 100, 100 and 50 ms; a bound of zero just reports the current state.
bool WaitForRecoveryAddress(std::chrono::milliseconds bound, const std::function<bool()>& stop) {
    WatchState& s = State();
    const auto end = std::chrono::steady_clock::now() + bound;
    std::unique_lock lock(s.mutex);
    // Woken by every change; the slices only let a stop request (a signal, the window going)
    // be seen, they never look at the interface.
    constexpr auto kStopSlice = std::chrono::milliseconds(100);
    while (!(s.name.empty() || s.present)) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= end || (stop && stop()))
            break;
        s.changed.wait_until(lock, std::min(end, now + kStopSlice));
    }
    return s.name.empty() || s.present;
}

void MarkAddressWatch(bool searching) {
    WatchState& s = State();
    std::lock_guard lock(s.mutex);
    s.searching = searching;
    // Starts a new period: earlier losses are forgotten, but an address absent right now counts as
    // lost from the start.
    s.lost_since_mark = !(s.name.empty() || s.present);
}

bool AddressLostSinceMark() {
    WatchState& s = State();
    std::lock_guard lock(s.mutex);
    return !s.name.empty() && s.lost_since_mark;
}

// Ask for this text before StopAddressWatch, which clears the name it contains.
std::string AddressLossText() {
    const std::string name = WatchedInterface();
    return "The address in " + std::string(kRecoverySubnetText) + " on " + name +
           " went away during the run, which cuts the gateway off: the gateway may be partly "
           "written. Keep the address (a static profile, or let qx-recovery set it up), bring "
           "the gateway into its boot loader again and repeat the run.";
}

std::string AddressGoneDuringWaitText() {
    return "The address in " + std::string(kRecoverySubnetText) + " on " + WatchedInterface() +
           " was gone during the wait, so the gateway could not be asked. Keep the address (a "
           "static profile, or let qx-recovery set it up) and try again.";
}

// Counts attempts, including failed ones. The number survives StopAddressWatch and is reset when
// the next watch starts.
int AddressReAddCount() {
    WatchState& s = State();
    std::lock_guard lock(s.mutex);
    return s.re_adds;
}

}  // namespace qx
