/*
 * Builds a throwaway D-Bus bus and, when ports are named, a NetworkManager on it, keeping their
 * files in one scratch folder. The constructor makes the folder, starts the bus, exports its
 * address into this process's environment and then forks NetworkManager with the same address;
 * each step relies on what the one before left in m_dir and m_bus_address. A step that fails sets
 * m_error and stops the sequence, and the destructor ends whatever did start. Profile and device
 * queries run nmcli with the exported environment, so a second object alive in the same process
 * would redirect the first one's queries.
 */
#include "tests/e2e/nm_env.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "netsetup/nm_client.h"

extern char** environ;

namespace qx::test {
namespace {

constexpr const char* kNetworkManager = "/usr/sbin/NetworkManager";
constexpr const char* kStateFolder = "/var/lib/NetworkManager";

void WriteFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path) << text;
}

// A file that cannot be opened reads as empty, so Log() works before NetworkManager has written
// anything.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

// Ends a child of ours: SIGTERM, then SIGKILL after a bound.
void End(pid_t pid) {
    // -1 means never started. Passed on to kill(), it would signal every process this one may
    // signal, and 0 would signal our own process group.
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    // 1000 polls of 10 ms give the child about 10 s. The waitpid that sees it gone also reaps it,
    // so no zombie stays.
    for (int i = 0; i < 1000; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

}  // namespace

int RunCapture(const std::vector<std::string>& argv, std::string* out) {
    // posix_spawnp takes writable char pointers. They point into this copy, which must stay
    // unchanged until the spawn; argv needs at least the program name.
    std::vector<std::string> copy = argv;
    std::vector<char*> raw;
    for (auto& a : copy)
        raw.push_back(a.data());
    raw.push_back(nullptr);
    int fds[2];
    // Close-on-exec keeps both pipe ends out of the program. The duplicate that becomes its stdout
    // does not inherit the flag and stays open.
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, raw[0], &actions, nullptr, raw.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Our write end must go before the read loop: while it is open, read() would never report end
    // of file.
    close(fds[1]);
    std::string text;
    if (rc == 0) {
        char buffer[4096];
        ssize_t n;
        // The pipe is drained before waitpid, because a child with more output than the pipe holds
        // would block on writing and never exit.
        while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    if (rc != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    // Filled for a non-zero exit status too, but left untouched on the -1 returns above.
    if (out != nullptr)
        *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string NetworkManagerNetns::Unavailable() {
    if (std::string why = NetnsPair::Unavailable(); !why.empty())
        return why;
    for (const char* program : {kNetworkManager, "/usr/bin/dbus-daemon", "/usr/bin/nmcli"})
        if (access(program, X_OK) != 0)
            return std::string(program) + " is missing (Debian's network-manager and dbus)";
    if (!std::filesystem::is_directory(kStateFolder))
        return std::string(kStateFolder) + " is missing";
    return {};
}

NetworkManagerNetns::NetworkManagerNetns(const NetnsPair& net,
                                         const std::vector<std::string>& managed) {
    char tmpl[] = "/tmp/qx-nm-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
        m_error = "mkdtemp failed";
        return;
    }
    m_dir = tmpl;
    if (!StartBus(net) || (!managed.empty() && !StartNetworkManager(net, managed)))
        return;
    for (const auto& port : managed) {
        bool ok = false;
        // 300 polls with 100 ms pauses: the 30 s bound applies to each port in turn, not to the
        // whole list.
        for (int i = 0; i < 300 && !ok; ++i) {
            ok = NmManagesInterface(port) == NmManagement::kManaged;
            if (!ok)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (!ok) {
            m_error = "NetworkManager did not take " + port + " within 30 s:\n" + Log();
            return;
        }
    }
}

NetworkManagerNetns::~NetworkManagerNetns() {
    // NetworkManager goes first, while the bus it is connected to still runs.
    End(m_nm);
    End(m_bus);
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    std::error_code ec;
    // m_dir is empty when mkdtemp failed. The error_code overload keeps a failed removal from
    // throwing out of the destructor.
    if (!m_dir.empty())
        std::filesystem::remove_all(m_dir, ec);
}

bool NetworkManagerNetns::StartBus(const NetnsPair& net) {
    const auto socket = m_dir / "system_bus_socket";
    m_bus_address = "unix:path=" + socket.string();
    // Everyone may talk to everyone: the bus serves only this test.
    WriteFile(m_dir / "bus.conf",
              "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
              "<busconfig>\n"
              "  <type>system</type>\n"
              "  <listen>" +
                  m_bus_address +
                  "</listen>\n"
                  "  <auth>EXTERNAL</auth>\n"
                  "  <policy context=\"default\">\n"
                  "    <allow user=\"*\"/>\n"
                  "    <allow own=\"*\"/>\n"
                  "    <allow send_type=\"method_call\"/>\n"
                  "    <allow send_type=\"signal\"/>\n"
                  "    <allow send_type=\"method_return\"/>\n"
                  "    <allow send_type=\"error\"/>\n"
                  "    <allow receive_type=\"method_call\"/>\n"
                  "    <allow receive_type=\"signal\"/>\n"
                  "    <allow receive_type=\"method_return\"/>\n"
                  "    <allow receive_type=\"error\"/>\n"
                  "  </policy>\n"
                  "</busconfig>\n");
    // "ip netns exec" replaces itself with the daemon and --nofork keeps that process, so m_bus is
    // the pid that End() must signal.
    std::vector<std::string> argv = {
        "ip",       "netns",       "exec",
        net.Pc(),   "dbus-daemon", "--config-file=" + (m_dir / "bus.conf").string(),
        "--nofork", "--nopidfile"};
    m_bus = SpawnProgram(argv, "", (m_dir / "bus.log").string());
    if (m_bus < 0) {
        m_error = "dbus-daemon could not be started";
        return false;
    }
    // The socket file appearing is the sign of readiness, awaited for about 5 s. It is a file
    // system path, so this process can reach it from outside the pc network namespace.
    for (int i = 0; i < 500 && !std::filesystem::exists(socket); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!std::filesystem::exists(socket)) {
        m_error = "dbus-daemon did not listen: " + ReadFile(m_dir / "bus.log");
        return false;
    }
    setenv("DBUS_SYSTEM_BUS_ADDRESS", m_bus_address.c_str(), 1);
    return true;
}

bool NetworkManagerNetns::StartNetworkManager(const NetnsPair& net,
                                              const std::vector<std::string>& managed) {
    for (const char* folder : {"conf.d", "system-conf.d", "state", "profiles"})
        std::filesystem::create_directories(m_dir / folder);
    std::string except;
    // Excluding only the named ports makes the list match every other device. For ports a and b it
    // reads "except:interface-name:a,except:interface-name:b".
    for (const auto& port : managed)
        except += (except.empty() ? "" : ",") + std::string("except:interface-name:") + port;
    WriteFile(m_dir / "NetworkManager.conf",
              "[main]\n"
              "plugins=keyfile\n"
              "dns=none\n"
              "rc-manager=unmanaged\n"
              "no-auto-default=*\n"
              "hostname-mode=none\n"
              "auth-polkit=false\n"
              "[keyfile]\n"
              "path=" +
                  (m_dir / "profiles").string() +
                  "\n"
                  "unmanaged-devices=" +
                  except +
                  "\n"
                  "[logging]\n"
                  "level=INFO\n");
    // Everything the child needs is made before the fork: after it, only system calls.
    const std::string netns = "/run/netns/" + net.Pc();
    const std::string state = (m_dir / "state").string();
    const std::string log = (m_dir / "NetworkManager.log").string();
    // --debug sends the log to stderr, which the child points at the file Log() reads; --no-daemon
    // keeps the forked pid valid for End().
    std::vector<std::string> argv = {kNetworkManager,
                                     "--no-daemon",
                                     "--debug",
                                     "--config=" + (m_dir / "NetworkManager.conf").string(),
                                     "--config-dir=" + (m_dir / "conf.d").string(),
                                     "--system-config-dir=" + (m_dir / "system-conf.d").string(),
                                     "--state-file=" + state + "/NetworkManager.state"};
    std::vector<std::string> env = {"DBUS_SYSTEM_BUS_ADDRESS=" + m_bus_address,
                                    "PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
    std::vector<char*> raw_argv, raw_env;
    for (auto& a : argv)
        raw_argv.push_back(a.data());
    raw_argv.push_back(nullptr);
    for (auto& e : env)
        raw_env.push_back(e.data());
    raw_env.push_back(nullptr);
    const int netns_fd = open(netns.c_str(), O_RDONLY | O_CLOEXEC);
    if (netns_fd < 0) {
        m_error = "cannot open " + netns;
        return false;
    }
    // fork copies only the calling thread, so a lock held by another thread, such as the
    // allocator's, would stay locked in the child.
    const pid_t pid = fork();
    if (pid == 0) {
        // The child: its own network and mount namespaces; nothing it mounts is seen outside.
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out >= 0) {
            dup2(out, STDOUT_FILENO);
            dup2(out, STDERR_FILENO);
        }
        // Order matters: the mounts turn private before anything is mounted, so none propagates to
        // the host, and setns comes before the new sysfs, which shows the network namespace it was
        // mounted from. The bus socket and state folder lie under /tmp, so the tmpfs on /run does
        // not hide them.
        if (setns(netns_fd, CLONE_NEWNET) != 0 || unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0 ||
            mount(state.c_str(), kStateFolder, nullptr, MS_BIND, nullptr) != 0 ||
            umount2("/sys", MNT_DETACH) != 0 ||
            mount("sysfs", "/sys", "sysfs", MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC,
                  nullptr) != 0) {
            // _exit skips exit handlers and buffered output copied from the parent.
            _exit(126);
        }
        execve(kNetworkManager, raw_argv.data(), raw_env.data());
        _exit(127);
    }
    close(netns_fd);
    if (pid < 0) {
        m_error = "fork failed";
        return false;
    }
    // Only the fork is known to have worked. A child that fails later shows up as the
    // constructor's timeout.
    m_nm = pid;
    return true;
}

int NetworkManagerNetns::Nmcli(const std::vector<std::string>& args, std::string* out) const {
    std::vector<std::string> argv = {"nmcli"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunCapture(argv, out);
}

std::string NetworkManagerNetns::ProfileField(const std::string& profile,
                                              const std::string& field) const {
    std::string out;
    // The exit status is dropped, so a call that prints nothing looks like an empty field.
    Nmcli({"-g", field, "connection", "show", profile}, &out);
    return Trimmed(out);
}

std::vector<std::string> NetworkManagerNetns::Profiles() const {
    std::string out;
    Nmcli({"-g", "NAME", "connection", "show"}, &out);
    std::vector<std::string> names;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            names.push_back(line);
    return names;
}

std::string NetworkManagerNetns::ActiveProfile(const std::string& device) const {
    std::string out;
    Nmcli({"-g", "GENERAL.CONNECTION", "device", "show", device}, &out);
    return Trimmed(out);
}

std::string NetworkManagerNetns::DeviceState(const std::string& device) const {
    std::string out;
    Nmcli({"-g", "GENERAL.STATE", "device", "show", device}, &out);
    // "100 (connected)"
    out = Trimmed(out);
    // In "100 (connected)" open is 4 and close is 14, so 9 characters from index 5 remain. Taking
    // the last ')' keeps inner parentheses, as in "connecting (...)"; text without '(' comes back
    // whole.
    const size_t open = out.find('(');
    const size_t close = out.rfind(')');
    return open != std::string::npos && close > open ? out.substr(open + 1, close - open - 1) : out;
}

std::string NetworkManagerNetns::Log() const {
    return ReadFile(m_dir / "NetworkManager.log");
}

}  // namespace qx::test
