// The qx-recovery program as a whole, offscreen: the USB refusal, the socket-library failure,
// the first view, the single instance and closing on a signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Starts the built wizard as a child process and judges it only from outside: its exit status, its
// stdout, the message log and the page pictures it leaves in a folder. Sandbox supplies the
// folders and the environment, Child spawns, polls and signals the process, and ReadFile and
// Appears look at what it wrote. The sandbox has to be declared before the children that use it,
// so that they are killed and reaped before their folder is deleted. Statuses expected below are 0
// for help and the USB refusal, 1 for a cancelled or quit run and for a socket failure, 2 for bad
// options or settings, 3 for a second instance and 4 for no display.
extern char** environ;

namespace qx {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kProgram = std::string(QX_BIN_DIR) + "/qx-recovery";
// Each constant lists one device's ids, comma-separated, the longer one with the revision first;
// the refusal case below joins two such lists with a semicolon.
const char* const kGatewayIds = "USB\\VID_3F2B&PID_7C05&REV_0100,USB\\VID_3F2B&PID_7C05";
const char* const kOtherIds = "USB\\VID_1D6B&PID_0002&REV_0601,USB\\VID_1D6B&PID_0002";

// A file that cannot be opened reads as an empty string, so a caller that must tell a missing file
// from an empty one has to check for existence itself.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A private runtime and config folder per test, so that locks and settings do not meet.
class Sandbox {
  public:
    // mkdtemp replaces the X's in place, which is why the name is a writable array and not a
    // string literal. The runtime folder is then narrowed to its owner, as the XDG rules demand of
    // XDG_RUNTIME_DIR; create_directories alone would leave its mode to the umask.
    Sandbox() {
        char name[] = "/tmp/qx-wizard-e2e-XXXXXX";
        m_root = mkdtemp(name);
        fs::create_directories(m_root / "runtime");
        fs::permissions(m_root / "runtime", fs::perms::owner_all);
        fs::create_directories(m_root / "config");
    }
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    ~Sandbox() {
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }
    const fs::path& Root() const { return m_root; }

    // Builds the child's whole environment: the caller's own, less every QX_ and XDG_ variable,
    // then the sandbox's settings, then the test's extras. Dropping the inherited ones keeps the
    // settings of the person running the tests out of the result.
    std::vector<std::string> Environment(const std::vector<std::string>& extra) const {
        std::vector<std::string> env;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text = *entry;
            // rfind with position 0 can match only at the start, so this is a prefix test:
            // QX_BIN=1 is dropped, MY_QX_BIN=1 is kept.
            if (text.rfind("QX_", 0) == 0 || text.rfind("XDG_", 0) == 0)
                continue;
            env.push_back(text);
        }
        env.push_back("QT_QPA_PLATFORM=offscreen");
        env.push_back("XDG_RUNTIME_DIR=" + (m_root / "runtime").string());
        env.push_back("XDG_CONFIG_HOME=" + (m_root / "config").string());
        env.push_back("XDG_STATE_HOME=" + (m_root / "state").string());
        env.push_back("LSAN_OPTIONS=suppressions=" QX_SOURCE_DIR "/tests/e2e/wizard_lsan.supp");
        env.insert(env.end(), extra.begin(), extra.end());
        return env;
    }

  private:
    fs::path m_root;
};

// Owns one spawned process from start to reaping. m_status stays empty until the process has been
// reaped, and that is how the destructor knows whether there is still something to kill.
class Child {
  public:
    Child(const std::string& program, const std::vector<std::string>& args,
          const std::vector<std::string>& env, const fs::path& out)
        : Child(program, args, env, [&](posix_spawn_file_actions_t* actions) {
              posix_spawn_file_actions_addopen(actions, 1, out.c_str(),
                                               O_WRONLY | O_CREAT | O_TRUNC, 0600);
          }) {}
    // stdout on a descriptor of the caller's.
    Child(const std::string& program, const std::vector<std::string>& args,
          const std::vector<std::string>& env, int out_fd)
        : Child(program, args, env, [&](posix_spawn_file_actions_t* actions) {
              posix_spawn_file_actions_adddup2(actions, out_fd, 1);
          }) {}
    // Does the spawning for both constructors above, which differ only in the file action they add
    // for descriptor 1; stderr stays the caller's. A path or an int picks the non-template
    // constructors, as they win over an equally good template. A std::string as the output would
    // land here instead and fail to compile, since it cannot be called.
    template <typename Redirect>
    Child(const std::string& program, const std::vector<std::string>& args,
          const std::vector<std::string>& env, Redirect redirect) {
        // The arrays hold pointers into the caller's strings, which outlive the spawn call.
        // posix_spawn asks for non-const pointers, hence the casts, and both arrays must end in a
        // null pointer.
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (const std::string& e : env)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        redirect(&actions);
        // posix_spawn returns an error number instead of setting errno, and the pid is unspecified
        // after a failure. It is therefore set back to -1, which Started reports as false.
        if (posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) !=
            0) {
            m_pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child() {
        // The pid test matters: kill with -1 would signal every process the user may signal. A
        // child already reaped is skipped too, because its pid may have been given to another
        // process. The waitpid after the kill leaves no zombie behind.
        if (m_pid > 0 && !m_status) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    bool Started() const { return m_pid > 0; }

    // The exit status once the child has ended within the limit; nothing otherwise.
    std::optional<int> Wait(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        // Polls every 10 ms without blocking. The child is asked before the clock, so even a zero
        // limit notices one that has already ended. A status once found is kept, and later calls
        // return it at once, since a process can be reaped only once.
        while (!m_status) {
            int status = 0;
            const pid_t done = waitpid(m_pid, &status, WNOHANG);
            if (done == m_pid) {
                // A death by signal is reported the way a shell does: SIGTERM (15) gives 143,
                // SIGHUP (1) gives 129. The tests that expect 1 after a signal thereby prove that
                // the wizard handled it and was not killed by it.
                m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline)
                break;
            std::this_thread::sleep_for(10ms);
        }
        return m_status;
    }
    // Only for a child that has started and that Wait has not yet reported as ended; otherwise the
    // pid is not this child's.
    void Signal(int signal) { kill(m_pid, signal); }

  private:
    pid_t m_pid = -1;
    std::optional<int> m_status;
};

// Waits (bounded) for a file to appear.
bool Appears(const fs::path& path, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Existence is all that is checked: the file may still be being written when this returns
    // true.
    while (!fs::exists(path)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// One start and its expected outcome. The name becomes part of the test's name, so it may hold
// only letters, digits and underscores.
struct StartCase {
    const char* name;
    std::vector<std::string> env;
    int status;
    // Compared as the beginning of the logged text, not the whole of it. The cases ending in a
    // line of two dashes also pin the end of the text; the credential case leaves open what
    // follows "in ".
    const char* message;             // in the message log; nullptr: no message box at all
    bool window;                     // the wizard frame was shown
    const char* settings = nullptr;  // the settings file's content; nullptr: none
};

class WizardStartTest : public ::testing::TestWithParam<StartCase> {};

TEST_P(WizardStartTest, EndsAsTheStartConditionsDemand) {
    const StartCase& c = GetParam();
    Sandbox box;
    const fs::path log = box.Root() / "messages.log";
    const fs::path pictures = box.Root() / "pictures";
    std::vector<std::string> env = c.env;
    env.push_back("QX_TEST_MESSAGE_LOG=" + log.string());
    if (c.settings != nullptr) {
        fs::create_directories(box.Root() / "config" / "qx-recovery");
        // The temporary stream closes at the end of this statement, so the settings are on disk
        // before the child starts.
        std::ofstream(box.Root() / "config" / "qx-recovery" / "qx-recovery.ini") << c.settings;
    }
    Child child(kProgram, {"--quit-after-shown", "--screenshot-dir", pictures.string()},
                box.Environment(env), box.Root() / "out");
    ASSERT_TRUE(child.Started());
    const std::optional<int> status = child.Wait(30s);
    ASSERT_TRUE(status) << "still running";
    EXPECT_EQ(*status, c.status);
    if (c.message == nullptr) {
        EXPECT_FALSE(fs::exists(log)) << ReadFile(log);
    } else {
        const std::string text = ReadFile(log);
        EXPECT_NE(text.find(std::string("text: ") + c.message), std::string::npos) << text;
        EXPECT_NE(text.find("title: Vendrolix QX Critical Recovery Utility\nicon: 1\n"),
                  std::string::npos)
            << text;
    }
    // The status cannot tell a shown wizard from a socket failure, as both end with 1. The picture
    // and the stdout line decide it, and both have to agree with the expected window.
    EXPECT_EQ(fs::exists(pictures / "page_133.png"), c.window);
    EXPECT_EQ(ReadFile(box.Root() / "out") == "shown 133\n", c.window);
}

// The refusal case puts the gateway second in the list, so a check that looked only at the first
// device would fail it. The accepted case has the same first device alone.
INSTANTIATE_TEST_SUITE_P(
    Starts, WizardStartTest,
    ::testing::Values(
        StartCase{"UsbGatewayRefused",
                  {std::string("QX_TEST_USB_IDS=") + kOtherIds + ";" + kGatewayIds},
                  0,
                  "Your computer is currently connected to the\nVendrolix QX through an USB "
                  "cable.\nTo perform critical recovery, you must connect\nto the router through "
                  "an Ethernet Adapter.\n\nCritical recovery cannot be performed through\nan USB "
                  "connection !\n--",
                  false},
        StartCase{"OtherUsbDevicesAccepted",
                  {std::string("QX_TEST_USB_IDS=") + kOtherIds},
                  1,
                  nullptr,
                  true},
        StartCase{"SocketLibraryFails",
                  {"QX_TEST_USB_IDS=", "QX_TEST_SOCKET_START=-1"},
                  1,
                  "Winsock failed to start!\n--",
                  false},
        StartCase{"SocketLibraryWrongVersion",
                  {"QX_TEST_USB_IDS=", "QX_TEST_SOCKET_START=0x0202"},
                  1,
                  "Winsock version check failed !\n--",
                  false},
        // Said before anything is sent, not found out as a failed login.
        StartCase{"UnquotedCommaInTheCredential",
                  {"QX_TEST_USB_IDS="},
                  2,
                  "the BootCredential setting in ",
                  false,
                  "[General]\nBootCredential=kelp7,x\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WizardInstanceTest, OfTwoStartsAtOnceOneRunsAndTheOtherEndsAtOnce) {
    Sandbox box;
    // Both children get the same environment and with it the same runtime folder; with a sandbox
    // each they would not meet.
    const std::vector<std::string> env = box.Environment({"QX_TEST_USB_IDS="});
    Child first(kProgram, {"--screenshot-dir", (box.Root() / "a").string()}, env,
                box.Root() / "a.out");
    Child second(kProgram, {"--screenshot-dir", (box.Root() / "b").string()}, env,
                 box.Root() / "b.out");
    ASSERT_TRUE(first.Started() && second.Started());
    // Exactly one of them ends at once, as the second instance, without a window.
    std::optional<int> a, b;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // Waits on both in turns, 10 ms each, because either may be the one to lose. The loop stops
    // with the first that ends.
    while (!a && !b && std::chrono::steady_clock::now() < deadline) {
        a = first.Wait(10ms);
        b = second.Wait(10ms);
    }
    ASSERT_TRUE(a || b) << "neither start ended";
    ASSERT_FALSE(a && b) << "both ended";
    // If first ended, a holds its 3, second is the running one and its picture is the one in
    // folder b; if second ended, the roles and folders swap.
    Child& running = a ? second : first;
    EXPECT_EQ(a ? *a : *b, 3);
    const fs::path shown = box.Root() / (a ? "b" : "a") / "page_133.png";
    const fs::path not_shown = box.Root() / (a ? "a" : "b") / "page_133.png";
    EXPECT_TRUE(Appears(shown, 30s));
    EXPECT_FALSE(fs::exists(not_shown));
    EXPECT_FALSE(running.Wait(200ms)) << "the first instance keeps running";

    // A copy under another name has a lock of its own.
    const fs::path copy = box.Root() / "qx-recovery-copy";
    // This has to happen while the first instance still runs, or the copy would meet no lock at
    // all. Its status 1, and not 3, shows that it was not turned away.
    fs::copy_file(kProgram, copy);
    Child other(copy.string(), {"--quit-after-shown"}, env, box.Root() / "copy.out");
    const std::optional<int> copy_status = other.Wait(30s);
    ASSERT_TRUE(copy_status);
    EXPECT_EQ(*copy_status, 1);
    EXPECT_EQ(ReadFile(box.Root() / "copy.out"), "shown 133\n");

    // Closing on a signal: the wizard ends as cancelled and leaves no private folder behind.
    running.Signal(SIGTERM);
    const std::optional<int> closed = running.Wait(30s);
    ASSERT_TRUE(closed) << "did not close on SIGTERM";
    EXPECT_EQ(*closed, 1);
    // Plain files may remain in the runtime folder; only a directory counts as left behind.
    for (const auto& entry : fs::directory_iterator(box.Root() / "runtime")) {
        EXPECT_FALSE(entry.is_directory()) << entry.path();
    }
}

// A stdout whose reader has gone (started from a pipe that was closed) and a hang-up of the
// terminal: neither may end the wizard by the signal itself.
TEST(WizardProgramTest, ABrokenStdoutAndAHangUpEndItAsCancelled) {
    Sandbox box;
    const auto env = box.Environment({"QX_TEST_USB_IDS="});
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Closed before the spawn, since a child inherits both ends of a plain pipe. With a read end
    // open in the child itself, its write to stdout would succeed and test nothing.
    close(fds[0]);
    Child broken(kProgram, {"--quit-after-shown"}, env, fds[1]);
    close(fds[1]);
    // A death by SIGPIPE (13) would show as 141, and a child still running as an empty value;
    // neither equals 1.
    EXPECT_EQ(broken.Wait(30s), 1);

    const fs::path pictures = box.Root() / "pictures";
    Child hung_up(kProgram, {"--screenshot-dir", pictures.string()}, env, box.Root() / "out");
    // The hang-up is sent only once the page has been pictured, so that it meets a running wizard
    // and not one still starting.
    ASSERT_TRUE(Appears(pictures / "page_133.png", 30s));
    hung_up.Signal(SIGHUP);
    EXPECT_EQ(hung_up.Wait(30s), 1);
}

// A stop signal while a box of the welcome page's check is open (a real box, not the test
// hook): the box goes with the wizard, which ends as cancelled without starting the reset wait.
TEST(WizardProgramTest, AStopWhileACheckBoxIsOpenEndsTheWizard) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
    } cases[] = {
        {"the image folder box", {"--image-folder", "/nonexistent/qx-images"}},
        // A folder that holds a plan, then the network check of an address no interface has.
        {"the network box", {"--local-address", "198.51.100.7"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        const fs::path images = box.Root() / "image";
        fs::create_directories(images);
        {
            std::ofstream(images / "fw.img", std::ios::binary) << "hsqs" << std::string(4096, 'u');
            std::ofstream(images / "rec.bin", std::ios::binary)
                << "\x42\xfa\xed\xfe" << std::string(512, 'z');
            std::ofstream(images / "config.xml") << "<config version=\"QX-1.0.2.0.1-x\"/>\n";
        }
        std::vector<std::string> args = {"--auto-next", "--screenshot-dir",
                                         (box.Root() / "pictures").string(), "--image-folder",
                                         images.string()};
        // The case's options go last. The first case thus gives --image-folder a second time, and
        // reaches its box only if the later value counts.
        args.insert(args.end(), c.args.begin(), c.args.end());
        Child wizard(kProgram, args,
                     box.Environment({"QX_TEST_USB_IDS=", "QX_TEST_NETWORK_GUARD=1"}),
                     box.Root() / "out");
        ASSERT_TRUE(Appears(box.Root() / "pictures" / "page_133.png", 30s));
        // Next is pressed once the page is shown; the box opens inside that press.
        std::this_thread::sleep_for(500ms);
        wizard.Signal(SIGTERM);
        EXPECT_EQ(wizard.Wait(10s), 1);
        // Checked after the wizard has ended, when no further picture can appear.
        EXPECT_FALSE(fs::exists(box.Root() / "pictures" / "page_136.png"))
            << "the reset wait was started";
    }
}

TEST(WizardProgramTest, HelpAndBadOptions) {
    Sandbox box;
    const auto env = box.Environment({});
    Child help(kProgram, {"--help"}, env, box.Root() / "help.out");
    ASSERT_EQ(help.Wait(30s), 0);
    EXPECT_NE(ReadFile(box.Root() / "help.out").find("--credential-file"), std::string::npos);
    Child bad(kProgram, {"--control-port", "0"}, env, box.Root() / "bad.out");
    EXPECT_EQ(bad.Wait(30s), 2);

    // Without any display the wizard says so and ends, instead of Qt aborting the process.
    std::vector<std::string> headless;
    // Takes out the offscreen platform that Environment adds as well as any inherited display. The
    // equals sign keeps the match to the exact variable name, and as the match is at the start,
    // WAYLAND_DISPLAY needs its own test.
    for (const std::string& e : env) {
        if (e.rfind("QT_QPA_PLATFORM=", 0) != 0 && e.rfind("DISPLAY=", 0) != 0 &&
            e.rfind("WAYLAND_DISPLAY=", 0) != 0) {
            headless.push_back(e);
        }
    }
    Child no_display(kProgram, {}, headless, box.Root() / "no_display.out");
    // An abort (signal 6) would be reported as 134.
    EXPECT_EQ(no_display.Wait(30s), 4);
}

}  // namespace
}  // namespace qx
