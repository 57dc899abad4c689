#pragma once
// A real NetworkManager for one test, inside the "pc" namespace of a NetnsPair and nowhere
// else: a D-Bus system bus of its own (dbus-daemon with its own <listen> socket in a scratch
// folder), and NetworkManager in a mount namespace of its own (a private tmpfs on /run, a
// private /var/lib/NetworkManager, /sys read-only so that it does not wait for udev), with a
// configuration that leaves everything but the named ports alone: no DNS, no resolv.conf, no
// hostname, no automatic profiles, keyfiles in the scratch folder, no polkit. While it lives,
// DBUS_SYSTEM_BUS_ADDRESS of this process names its bus, so that libnm here and every program
// the test starts reach it and never this machine's own bus. Needs root.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/discovery_netns_env.h"

namespace qx::test {

class NetworkManagerNetns {
  public:
    // Empty when it can run here; otherwise why not.
    static std::string Unavailable();

    // Starts the bus and NetworkManager in net's pc namespace; managed: the only interfaces it
    // manages. Returns once it manages them (Ok() false, with Error(), when it does not). With
    // no interface named, only the bus: a system bus on which NetworkManager's name has no
    // owner.
    NetworkManagerNetns(const NetnsPair& net, const std::vector<std::string>& managed);
    ~NetworkManagerNetns();
    NetworkManagerNetns(const NetworkManagerNetns&) = delete;
    NetworkManagerNetns& operator=(const NetworkManagerNetns&) = delete;

    bool Ok() const { return m_error.empty(); }
    const std::string& Error() const { return m_error; }
    const std::string& BusAddress() const { return m_bus_address; }

    // nmcli on the private bus; its exit status (-1: not run), its stdout in *out.
    int Nmcli(const std::vector<std::string>& args, std::string* out = nullptr) const;
    // One field of a profile ("ipv4.never-default", "FILENAME" ...), as nmcli -g gives it.
    std::string ProfileField(const std::string& profile, const std::string& field) const;
    // The names of the profiles NetworkManager has, and of the one active on a device ("" for
    // none).
    std::vector<std::string> Profiles() const;
    std::string ActiveProfile(const std::string& device) const;
    // The device's state as nmcli names it ("connected", "unavailable", ...).
    std::string DeviceState(const std::string& device) const;

    // NetworkManager's own log so far.
    std::string Log() const;

  private:
    bool StartBus(const NetnsPair& net);
    bool StartNetworkManager(const NetnsPair& net, const std::vector<std::string>& managed);

    std::filesystem::path m_dir;
    std::string m_bus_address;
    std::string m_error;
    pid_t m_bus = -1;
    pid_t m_nm = -1;
};

// Runs a program without a shell; its exit status (-1: not run), its stdout in *out.
int RunCapture(const std::vector<std::string>& argv, std::string* out);

}  // namespace qx::test
