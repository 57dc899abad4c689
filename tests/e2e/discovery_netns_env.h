#pragma once
// Two network namespaces joined by a veth pair, made for one test process and removed with
// it: "pc" at 192.168.0.99/24 and "gw" at 192.168.0.1/24. Broadcasts sent inside them reach
// only the other namespace, never this machine's own interfaces. Optionally a third, "up":
// pc's uplink (10.77.0.2/24, which carries pc's default route) to a host at 10.77.0.1/24.
// Needs root.
#include <functional>
#include <string>
#include <vector>

namespace qx::test {

class NetnsPair {
  public:
    // Empty when namespaces can be made here; otherwise why not.
    static std::string Unavailable();

    // second_address_first: pc gets a second address (10.77.0.5/24 on a link of its own)
    // that comes before its veth address in the interface list.
    // uplink: the third namespace too, its link listed before the one to gw.
    explicit NetnsPair(bool second_address_first = false, bool uplink = false);
    ~NetnsPair();
    NetnsPair(const NetnsPair&) = delete;
    NetnsPair& operator=(const NetnsPair&) = delete;

    bool Ok() const { return m_error.empty(); }
    const std::string& Error() const { return m_error; }
    const std::string& Pc() const { return m_pc; }
    const std::string& Gw() const { return m_gw; }
    const std::string& Up() const { return m_up; }

    // Removes every IPv4 address of pc's veth end.
    bool RemovePcAddresses();
    // Runs fn on a thread that has entered pc's network namespace; false when it could not.
    bool RunInPc(const std::function<void()>& fn) const;
    // The same inside the uplink's host or the gateway.
    bool RunInUp(const std::function<void()>& fn) const { return RunIn(m_up, fn); }
    bool RunInGw(const std::function<void()>& fn) const { return RunIn(m_gw, fn); }
    // The command prefix that runs a program inside gw, or inside the uplink's host.
    std::vector<std::string> GwPrefix() const { return {"ip", "netns", "exec", m_gw}; }
    std::vector<std::string> UpPrefix() const { return {"ip", "netns", "exec", m_up}; }

  private:
    bool Ip(std::vector<std::string> args);
    static bool RunIn(const std::string& ns, const std::function<void()>& fn);

    std::string m_pc;
    std::string m_gw;
    std::string m_up;  // empty without the uplink
    std::string m_error;
};

// Runs a program without a shell; its exit status, or -1 when it could not be run.
int RunCommand(const std::vector<std::string>& argv, bool quiet = false);
// Starts argv (the program looked up in PATH) without waiting, its stdout and stderr into the
// files named (created afresh, private; an empty name: /dev/null). The process id, or -1.
int SpawnProgram(const std::vector<std::string>& argv, const std::string& out,
                 const std::string& err);

}  // namespace qx::test
