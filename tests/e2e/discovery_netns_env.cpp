/*
 * Builds throwaway Linux network namespaces for tests by running the ip tool, and runs code or
 * programs inside them. The constructor collects its ip commands in a list, runs them in order and
 * stops at the first failure, which Ip records in m_error. Namespace names end in the process id,
 * which is how a later run tells abandoned ones from those in use. The destructor deletes what was
 * set up. Creating namespaces needs root, so Unavailable is the check to make first.
 */
#include "tests/e2e/discovery_netns_env.h"

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>

extern char** environ;

namespace qx::test {

// Waits for the child and returns its exit code, or -1 if it could not be started or waited for,
// or ended by a signal. Standard output is always dropped; quiet drops error output too.
int RunCommand(const std::vector<std::string>& argv, bool quiet) {
    std::vector<char*> raw;
    // posix_spawnp wants mutable char pointers, so they point into this copy, which must outlive
    // the call.
    std::vector<std::string> copy = argv;
    for (auto& a : copy)
        raw.push_back(a.data());
    raw.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (quiet)
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, raw[0], &actions, nullptr, raw.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Unlike RunCommand this does not wait: it returns the running child's pid, or -1 if the start
// failed, and the caller has to reap it. An empty path discards that stream; otherwise the file is
// created or truncated.
int SpawnProgram(const std::vector<std::string>& argv, const std::string& out,
                 const std::string& err) {
    std::vector<char*> raw;
    std::vector<std::string> copy = argv;
    for (auto& a : copy)
        raw.push_back(a.data());
    raw.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (const auto& [fd, path] :
         {std::pair{STDOUT_FILENO, &out}, std::pair{STDERR_FILENO, &err}}) {
        if (path->empty())
            posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_WRONLY, 0);
        else
            posix_spawn_file_actions_addopen(&actions, fd, path->c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, raw[0], &actions, nullptr, raw.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// An empty result means namespaces can be used; otherwise the text says why not. Adding a real
// namespace is the last test, since even root may be denied that.
std::string NetnsPair::Unavailable() {
    if (geteuid() != 0)
        return "network namespaces need root";
    if (RunCommand({"ip", "-V"}, true) != 0)
        return "the ip command (iproute2) is missing";
    const std::string probe = "qxprobe-" + std::to_string(getpid());
    if (RunCommand({"ip", "netns", "add", probe}) != 0)
        return "ip netns add is not allowed here";
    RunCommand({"ip", "netns", "del", probe});
    return {};
}

namespace {

// Namespaces of ours whose process is gone (killed at a time limit, say) are removed, so that
// none piles up; those of live processes are theirs.
void RemoveOrphans() {
    std::error_code ec;
    // With the error code overload, a missing directory gives an empty loop instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator("/run/netns", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("qxpc-", 0) != 0 && name.rfind("qxgw-", 0) != 0 &&
            name.rfind("qxup-", 0) != 0)
            continue;
        // All three prefixes are five characters long, so "qxpc-1234" gives 1234. A name without
        // digits there gives 0 and is skipped below.
        const long pid = std::strtol(name.c_str() + 5, nullptr, 10);
        // Signal 0 only tests for existence. Just ESRCH proves the process is gone; a failure such
        // as EPERM means it still lives.
        if (pid > 0 && pid != getpid() && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
            RunCommand({"ip", "netns", "del", name}, true);
        }
    }
}

}  // namespace

NetnsPair::NetnsPair(bool second_address_first, bool uplink)
    : m_pc("qxpc-" + std::to_string(getpid())),
      m_gw("qxgw-" + std::to_string(getpid())),
      m_up(uplink ? "qxup-" + std::to_string(getpid()) : "") {
    // This skips our own process id, hence the separate deletions that follow. Those normally fail
    // because nothing is there, so their results are ignored and their errors hidden.
    RemoveOrphans();
    // Left over from an earlier process with the same id: start clean.
    RunCommand({"ip", "netns", "del", m_pc}, true);
    RunCommand({"ip", "netns", "del", m_gw}, true);
    if (uplink)
        RunCommand({"ip", "netns", "del", m_up}, true);
    std::vector<std::vector<std::string>> steps = {{"netns", "add", m_pc}, {"netns", "add", m_gw}};
    // The uplink first, so that its address comes first in pc's list; its far end is the
    // only thing in up, which takes it as its way to 255.255.255.255.
    if (uplink) {
        steps.push_back({"netns", "add", m_up});
        steps.push_back({"-n", m_pc, "link", "add", "qxu0", "type", "veth", "peer", "name", "qxu1",
                         "netns", m_up});
        steps.push_back({"-n", m_pc, "addr", "add", "10.77.0.2/24", "dev", "qxu0"});
        steps.push_back({"-n", m_up, "addr", "add", "10.77.0.1/24", "dev", "qxu1"});
        steps.push_back({"-n", m_pc, "link", "set", "qxu0", "up"});
        steps.push_back({"-n", m_up, "link", "set", "qxu1", "up"});
        steps.push_back({"-n", m_up, "link", "set", "lo", "up"});
        steps.push_back({"-n", m_pc, "route", "add", "default", "via", "10.77.0.1"});
        steps.push_back({"-n", m_up, "route", "add", "default", "dev", "qxu1"});
    }
    // The second link (a veth pair whose both ends stay in pc) is made first so that its
    // address is listed first.
    if (second_address_first) {
        steps.push_back(
            {"-n", m_pc, "link", "add", "qxd0", "type", "veth", "peer", "name", "qxd1"});
        steps.push_back({"-n", m_pc, "addr", "add", "10.77.0.5/24", "dev", "qxd0"});
        steps.push_back({"-n", m_pc, "link", "set", "qxd0", "up"});
        // A veth end has no carrier until its peer is up as well.
        steps.push_back({"-n", m_pc, "link", "set", "qxd1", "up"});
    }
    // Both veth ends are made inside the namespaces; none ever exists in this machine's own.
    steps.push_back(
        {"-n", m_pc, "link", "add", "qxv0", "type", "veth", "peer", "name", "qxv1", "netns", m_gw});
    steps.push_back({"-n", m_pc, "addr", "add", "192.168.0.99/24", "dev", "qxv0"});
    steps.push_back({"-n", m_gw, "addr", "add", "192.168.0.1/24", "dev", "qxv1"});
    for (const auto& ns : {m_pc, m_gw})
        steps.push_back({"-n", ns, "link", "set", "lo", "up"});
    steps.push_back({"-n", m_pc, "link", "set", "qxv0", "up"});
    steps.push_back({"-n", m_gw, "link", "set", "qxv1", "up"});
    // The gateway's only link is its way to 255.255.255.255, as on the box.
    steps.push_back({"-n", m_gw, "route", "add", "default", "dev", "qxv1"});
    // A failure ends the setup but throws nothing, so the object still exists half built and its
    // destructor still cleans up.
    for (auto& step : steps) {
        if (!Ip(step))
            return;
    }
}

NetnsPair::~NetnsPair() {
    // Deleting a namespace also destroys the veth ends in it, and with them their peers, so links
    // need no removal of their own.
    RunCommand({"ip", "netns", "del", m_pc});
    RunCommand({"ip", "netns", "del", m_gw});
    if (!m_up.empty())
        RunCommand({"ip", "netns", "del", m_up});
}

// Takes the arguments without the leading "ip". On failure m_error holds the whole command, such
// as "failed: ip netns add qxpc-42 ", replacing any earlier text.
bool NetnsPair::Ip(std::vector<std::string> args) {
    args.insert(args.begin(), "ip");
    if (RunCommand(args) == 0)
        return true;
    std::string text;
    for (const auto& a : args)
        text += a + " ";
    m_error = "failed: " + text;
    return false;
}

// Drops only the IPv4 addresses of qxv0; the link stays up, and addresses on other pc links stay.
bool NetnsPair::RemovePcAddresses() {
    return Ip({"-n", m_pc, "-4", "addr", "flush", "dev", "qxv0"});
}

bool NetnsPair::RunInPc(const std::function<void()>& fn) const {
    return RunIn(m_pc, fn);
}

// Returns whether the namespace was entered, not whether fn succeeded; fn does not run if entering
// failed. An exception leaving fn would end the process, as it runs on its own thread.
bool NetnsPair::RunIn(const std::string& ns, const std::function<void()>& fn) {
    if (ns.empty())
        return false;
    bool entered = false;
    // setns moves only the calling thread, so a short-lived one is used and the caller stays in
    // its own namespace. Sockets opened by fn stay bound to the entered namespace, and programs it
    // spawns start there.
    std::thread t([&] {
        int fd = open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        entered = setns(fd, CLONE_NEWNET) == 0;
        close(fd);
        if (entered)
            fn();
    });
    // The lambda captures locals by reference, so the join has to come before entered is read or
    // the function returns.
    t.join();
    return entered;
}

}  // namespace qx::test
