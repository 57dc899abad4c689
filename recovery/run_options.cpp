/*
 * Turns the options found on the command line into a checked Options value, and that into the
 * process-wide settings of a run. OptionTable describes the options; what a parser found of them
 * goes through ResultFromFound, which changes no global state and stops at the first problem.
 * ApplyOptions comes after it: it reads the settings files once, lets given options override them,
 * and returns before setting anything when a setting or the credential file is refused. Its last
 * step, ApplyNetworkOptions, feeds the discovery and the network check. A --set-address request is
 * only stored here, under its own mutex, for later callers.
 */
#include "recovery/run_options.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

#include "detect/discovery.h"
#include "detect/network_check.h"
#include "link/link_state.h"
#include "platform/debug_output.h"
#include "platform/files.h"
#include "platform/network_interfaces.h"
#include "platform/run_log.h"
#include "platform/socket.h"
#include "platform/system.h"
#include "platform/time_scale.h"
#include "recovery/image_plan.h"
#include "recovery/recovery_sequence.h"
#include "recovery/settings_file.h"

namespace qx {

namespace {

// Shared by both platform variants of kDescription. Being constexpr, it is ready before that
// string is built during start-up.
constexpr const char* kExitStatuses =
    "With --cli: 0 recovered, 2 bad options, settings or --device address, 3 another "
    "instance or no lock, 4 the gateway is attached by USB, 5 no gateway found or the "
    "network not set up for it, 6 login failed, 7 an upload failed, 8 two files for one "
    "image, 9 an image file is missing or unusable, 130 stopped by a signal. With --check: 0, "
    "8 "
    "or 9.";

// Windows has no display to miss, keeps settings in %APPDATA% and data in %LOCALAPPDATA%, and
// the recovery cannot set an adapter's address there: its help says only what holds there.
const std::string kDescription =
    std::string(
        "Recovers a Vendrolix QX DSL gateway whose firmware no longer starts, through its boot "
        "loader.\nWithout options it uses the real ports, broadcast address and waits; the "
        "options redirect them for tests and demonstrations.\n") +
    (platform::kWindows
         ? "Settings (BootCredential, IsWindows6, ImageFolder) are read from "
           "%APPDATA%\\qx-recovery\\qx-recovery.ini.\nExit status: 0 after Finish, 1 when the "
           "wizard was cancelled, 2 for bad options or settings, 3 when another instance is "
           "running or the single-instance lock cannot be taken.\n"
         : "Settings (BootCredential, IsWindows6, ImageFolder) are read from "
           "qx-recovery/qx-recovery.ini in the "
           "user's config folder.\nExit status: 0 after Finish, 1 when the wizard was cancelled, 2 "
           "for bad options or settings, 3 when another instance is running or the "
           "single-instance "
           "lock cannot be taken, 4 when there is no display.\n") +
    kExitStatuses;

constexpr const char* kImageFolderHelp =
    platform::kWindows
        ? "The folder every file of a run is taken from. Default: the ImageFolder setting, else "
          "the first folder of 'image' beside the program, "
          "%LOCALAPPDATA%\\qx-recovery\\image. The current folder never matters."
        : "The folder every file of a run is taken from. Default: the ImageFolder setting, else "
          "the first folder of 'image' beside the program, $XDG_DATA_HOME/qx-recovery/image "
          "(~/.local/share/qx-recovery/image), /usr/share/qx-recovery/image. The current folder "
          "never matters.";

constexpr const char* kSetAddressHelp =
    platform::kWindows
        ? "The adapter the gateway is plugged into: the run says how to give it 192.168.0.99/24 "
          "in its IPv4 settings (the recovery cannot change an adapter's address on Windows)."
        : "Add 192.168.0.99/24 to this interface for the run and remove it when the run ends "
          "(needs root; the wizard asks through pkexec).";

}  // namespace

// Points into kDescription's own buffer, so kDescription must stay defined above it in this file
// (start-up runs these initialisers in order of definition) and must not change afterwards.
const char* const kOptionsDescription = kDescription.c_str();

// Built on the first call and kept until the process ends, so callers may hold the reference.
// ResultFromFound asks for options by the long names spelled here ("help", not "h"); a name
// changed in the table must change there too, or the option is accepted and then ignored.
const std::vector<OptionEntry>& OptionTable() {
    static const std::vector<OptionEntry> table = {
        {{"h", "help"}, "", "Show this help."},
        {{"v", "version"}, "", "Show the version."},
        {{"control-port"}, "port", "TCP port of the boot loader's control service (default 21)."},
        {{"discovery-port"}, "port", "UDP port of the discovery request (default 5035)."},
        {{"broadcast-address"},
         "address",
         "Where the discovery request goes (default 255.255.255.255)."},
        {{"local-address"},
         "address",
         "Send the discovery request from this local IPv4 address, and take answers only there; "
         "repeat for more (default: the first five addresses in 192.168.0.0/24 of the "
         "interfaces that are up)."},
        {{"time-scale"},
         "factor",
         "Multiply every pause and time limit by this factor, from 0 to 100 (default 1)."},
        {{"image-folder"}, "folder", kImageFolderHelp},
        {{"credential-file"},
         "file",
         "Read the boot loader's credential from the first line of this file instead of the "
         "BootCredential setting (default \"kelp7\"). There is no option that takes the "
         "credential itself: other users could read it from the process list."},
        {{"is-windows6"},
         "0|1",
         "Take the branch with probes and configuration pre-upload (1, the "
         "default from the IsWindows6 setting) or without (0)."},
        {{"debug"}, "", "Write the run log's lines (every boot-loader line in and out) to stderr."},
        {{"cli"}, "", "Run the recovery in this terminal, without a window.", true},
        {{"device"}, "address", "The gateway's IPv4 address: skip the discovery at its reset."},
        {{"auto-next"}, "", "Press Next on the welcome page by itself (demonstrations).", true},
        {{"auto-finish"},
         "",
         "End the wizard by itself once Finish, or after a failure Cancel, is in view and "
         "enabled (demonstrations).",
         true},
        {{"screenshot-dir"},
         "folder",
         "Save a PNG of every page when it is shown, and of the end state.",
         true},
        {{"quit-after-shown"},
         "",
         "End as soon as the first page has been shown, printing \"shown\" on stdout "
         "(start-up measurements).",
         true},
        {{"no-network-check"},
         "",
         "Do not check before the reset wait that an interface has an address in "
         "192.168.0.0/24."},
        {{"list-interfaces"},
         "",
         "Print the network interfaces (up, cable, IPv4 addresses) and end."},
        {{"interface"},
         "name",
         "Send the discovery request only from this interface's addresses in 192.168.0.0/24, "
         "and check only it."},
        {{"set-address"}, "name", kSetAddressHelp},
        {{"check"},
         "",
         "Check the image folder and print the plan (each file, its partition, size and POSIX "
         "cksum, which branch runs, whether factory defaults are requested), without touching "
         "the gateway. Exit status 0, or 8 (two files for one image) or 9 (a file missing or "
         "unusable) with the problems."},
    };
    return table;
}

std::string VersionText() {
    return std::string("qx-recovery ") + QX_VERSION + "\n";
}

// An option counts as set as soon as it has an entry, even one with no values. Value() cannot tell
// this, as it answers "" both for an absent option and for an empty argument.
bool FoundOptions::IsSet(const std::string& name) const {
    return Values(name) != nullptr;
}

// Answers nullptr for an absent option. Otherwise the pointer leads into this object's own list
// and holds only while that list is unchanged.
const std::vector<std::string>* FoundOptions::Values(const std::string& name) const {
    for (const auto& [option, given] : values) {
        if (option == name)
            return &given;
    }
    return nullptr;
}

// The last value wins when an option is repeated: "--time-scale 2 --time-scale 3" gives "3". Only
// --local-address is read through Values() so that each repetition counts.
std::string FoundOptions::Value(const std::string& name) const {
    const std::vector<std::string>* given = Values(name);
    return given != nullptr && !given->empty() ? given->back() : std::string();
}

namespace {

// The lambda takes unsigned char because std::isspace is undefined for negative values, which
// bytes above 127 would be where char is signed.
std::string Trimmed(const std::string& text) {
    const auto space = [](unsigned char c) { return std::isspace(c) != 0; };
    auto begin = std::find_if_not(text.begin(), text.end(), space);
    // base() turns the reverse position into the one just past the last character kept: for " 21 "
    // begin is index 1 and end index 3. For text of spaces alone, begin is the end and end is the
    // beginning, so the comparison below gives "" instead of an inverted range.
    auto end = std::find_if_not(text.rbegin(), text.rend(), space).base();
    return begin < end ? std::string(begin, end) : std::string();
}

// The longest dotted form, four three-digit numbers and three dots, has 15 characters. The null
// output asks for the verdict only; the number itself is parsed again where it is used.
bool DottedIpv4(const std::string& text) {
    return text.size() <= 15 && platform::ParseDotted(text.c_str(), nullptr);
}

// A port as QString::toUInt reads it: spaces around, an optional '+', decimal digits.
std::optional<uint16_t> Port(const std::string& given) {
    // Trimming comes before the sign, so " +5035 " becomes "5035", while "+ 21" keeps its inner
    // space and fails the digit test. Only one '+' is taken off: "++21" fails as well.
    std::string text = Trimmed(given);
    if (!text.empty() && text[0] == '+')
        text.erase(0, 1);
    // Nine digits are at most 999999999, which fits even a 32-bit unsigned long, so strtoul cannot
    // overflow and the range test below sees the true value. Leading zeros count towards the nine.
    if (text.empty() || text.size() > 9 ||
        !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); }))
        return std::nullopt;
    const unsigned long value = std::strtoul(text.c_str(), nullptr, 10);
    if (value == 0 || value > 65535)
        return std::nullopt;
    return static_cast<uint16_t>(value);
}

// A number as QString::toDouble reads it: spaces around, decimal notation (no hex), or
// inf/nan words (refused by the caller's range check).
std::optional<double> Number(const std::string& given) {
    const std::string text = Trimmed(given);
    // strtod would also take hexadecimal, "0x10" as 16 for example; no decimal number holds an x
    // or a p, so their presence is enough to refuse the text.
    if (text.empty() || text.find_first_of("xXpP") != std::string::npos)
        return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // The whole text must have been consumed: "1.5s" stops at the 's' and is refused. A value too
    // large for a double comes back infinite and is left to the caller's range check.
    if (end != text.c_str() + text.size())
        return std::nullopt;
    return value;
}

// The settings file and those of its values the options leave in use, checked before anything
// is set: a credential the boot loader would refuse unseen must not end as a failed login.
std::string UserSettingsProblem(const Options& options, const SettingsFiles& files) {
    // A problem with the files themselves goes first, since their values mean little then. The two
    // flags below limit the value check to what will be used: with --credential-file given, for
    // instance, a bad BootCredential setting does not stop the run.
    if (!files.problem.empty())
        return files.problem;
    return SettingsValueProblem(files, !options.credential_file, !options.is_windows6);
}

}  // namespace

// The order decides what the user sees: help wins over version, and both win over any error, so
// "--help extra" still shows the help. After that the options are checked in the fixed order
// below, not as typed, and only the first problem is reported. On Error the options may be partly
// filled, so look at the outcome before using them.
ParseResult ResultFromFound(const FoundOptions& found, const std::string& help_text) {
    ParseResult result;
    auto fail = [&](const std::string& text) {
        result.outcome = ParseOutcome::Error;
        result.message = text;
        return result;
    };
    if (found.IsSet("help")) {
        result.outcome = ParseOutcome::Help;
        result.message = help_text;
        return result;
    }
    if (found.IsSet("version")) {
        result.outcome = ParseOutcome::Version;
        result.message = VersionText();
        return result;
    }
    if (!found.positional.empty())
        return fail("unexpected argument: " + found.positional.front());
    Options& o = result.options;
    if (found.IsSet("control-port")) {
        // A refused port leaves the optional empty, which is what the test below relies on.
        // ApplyOptions would read an empty optional as "not given", so the error must be returned
        // here.
        o.control_port = Port(found.Value("control-port"));
        if (!o.control_port)
            return fail("--control-port needs a port from 1 to 65535");
    }
    if (found.IsSet("discovery-port")) {
        o.discovery_port = Port(found.Value("discovery-port"));
        if (!o.discovery_port)
            return fail("--discovery-port needs a port from 1 to 65535");
    }
    if (found.IsSet("broadcast-address")) {
        if (!DottedIpv4(found.Value("broadcast-address")))
            return fail("--broadcast-address needs a dotted IPv4 address");
        o.broadcast_address = found.Value("broadcast-address");
    }
    if (const auto* addresses = found.Values("local-address")) {
        // Each address given is checked, and one bad one refuses the whole command line.
        for (const std::string& address : *addresses) {
            if (!DottedIpv4(address))
                return fail("--local-address needs a dotted IPv4 address");
            o.local_addresses.push_back(address);
        }
    }
    if (found.IsSet("time-scale")) {
        // isfinite is needed beside the bounds: NaN compares false with both of them and would
        // otherwise pass. Zero is allowed.
        const std::optional<double> scale = Number(found.Value("time-scale"));
        // Far past the bound the longest limits overflow the wait arithmetic (and 100 already
        // stretches the ten-minute one to more than sixteen hours).
        if (!scale || !std::isfinite(*scale) || *scale < 0 || *scale > kMaxTimeScale) {
            char bound[32];
            // "%g" leaves out trailing zeros, so the bound reads "100" and not "100.000000".
            std::snprintf(bound, sizeof bound, "%g", kMaxTimeScale);
            return fail(std::string("--time-scale needs a number from 0 to ") + bound);
        }
        o.time_scale = *scale;
    }
    if (found.IsSet("image-folder")) {
        // An empty folder must be refused here, because ApplyOptions passes "" to
        // ResolveImageFolder to say that the option was not given.
        if (found.Value("image-folder").empty())
            return fail("--image-folder needs a folder");
        o.image_folder = found.Value("image-folder");
    }
    // Only the path is kept; the file is opened in ApplyOptions, so an unreadable one is reported
    // from there and --help works without it.
    if (found.IsSet("credential-file"))
        o.credential_file = found.Value("credential-file");
    if (found.IsSet("is-windows6")) {
        const std::string value = found.Value("is-windows6");
        if (value != "0" && value != "1")
            return fail("--is-windows6 takes 0 or 1");
        o.is_windows6 = value == "1" ? 1 : 0;
    }
    if (found.IsSet("device")) {
        if (!DottedIpv4(found.Value("device")))
            return fail("--device needs a dotted IPv4 address");
        o.device = found.Value("device");
    }
    o.debug = found.IsSet("debug");
    o.cli = found.IsSet("cli");
    o.auto_next = found.IsSet("auto-next");
    o.auto_finish = found.IsSet("auto-finish");
    o.screenshot_dir = found.Value("screenshot-dir");
    o.quit_after_shown = found.IsSet("quit-after-shown");
    // The network before the reset wait.
    o.no_network_check = found.IsSet("no-network-check");
    o.list_interfaces = found.IsSet("list-interfaces");
    // Both options take an interface name under the same rule, so one loop checks them; each pair
    // carries the field of the result to fill. An option not given leaves its field as it was.
    for (const auto& [name, out] :
         {std::pair{"interface", &o.interface_name}, std::pair{"set-address", &o.set_address}}) {
        if (!found.IsSet(name))
            continue;
        const std::string value = found.Value(name);
        if (!platform::ValidInterfaceName(value))
            return fail(std::string("--") + name + " needs an interface name");
        *out = value;
    }
    // The image plan: --check runs in the console front end.
    o.check = found.IsSet("check");
    // The plan is printed by the console front end, so --check implies --cli and need not be given
    // with it.
    if (o.check)
        o.cli = true;
    return result;
}

// The credential file: only a regular file, and only its first few KiB are read.
std::string ReadCredentialFile(const std::string& path, std::string* error) {
    // Each failure puts its text into problem, and the later steps are skipped while it is set, so
    // there is one exit for errors. An empty return stands for failure; the caller then takes the
    // reason from error, which may be null.
    std::string problem;
    std::string line;
    platform::EntryStatus status;
    std::FILE* file = nullptr;
    if (!platform::PathStatus(path, true, &status) || status.unresolved) {
        problem = "cannot read the credential file " + path + ": " + std::strerror(errno);
    } else if (status.kind == platform::EntryKind::kFolder) {
        problem = "the credential file " + path + " is a folder";
    } else if (status.kind != platform::EntryKind::kRegular) {
        // A FIFO is refused before any open: its open would wait for a writer.
        problem = "the credential file " + path + " is not a regular file";
    } else if (file = platform::OpenRegularFile(path.c_str(), platform::FileAccess::kRead, "rb");
               file == nullptr) {
        problem = "cannot read the credential file " + path + ": " + std::strerror(errno);
    } else {
        char buffer[kCredentialFileReadLimit];
        const size_t filled = std::fread(buffer, 1, sizeof buffer, file);
        if (std::ferror(file))
            problem = "cannot read the credential file " + path + ": " + std::strerror(errno);
        const std::string_view text(buffer, filled);
        const size_t end = text.find('\n');
        // A full buffer without a line end means the line may go on, so it is refused rather than
        // cut into a wrong credential. A file of exactly the limit without a line end is refused
        // too; with the line end as its last byte it is accepted.
        if (problem.empty() && end == std::string_view::npos && filled == sizeof buffer) {
            problem = "the first line of the credential file " + path + " is longer than " +
                      std::to_string(kCredentialFileReadLimit) + " bytes";
        }
        // The view points into the local buffer, so the line is copied out before this block ends.
        // Without a line end, end is npos and the whole text is taken.
        line = std::string(text.substr(0, end));
        std::fclose(file);
    }
    // Drops the carriage returns left by a file with Windows line ends. Spaces are kept and go to
    // CredentialProblem as part of the credential.
    while (problem.empty() && !line.empty() && line.back() == '\r')
        line.pop_back();
    // A file that opens but holds no line is empty, not unreadable.
    if (problem.empty()) {
        const std::string refused = CredentialProblem(line);
        if (!refused.empty())
            problem = "the credential in the credential file " + path + " " + refused;
    }
    if (!problem.empty()) {
        if (error != nullptr)
            *error = problem;
        return {};
    }
    return line;
}

// Returns "" on success, else the text of the problem. Steps that can fail come first, so a
// failure leaves the earlier values in force. An option that was not given mostly leaves its
// global untouched instead of resetting it, so a second call does not undo a port or time scale
// from the first.
std::string ApplyOptions(const Options& options) {
    // Read once: the checks and the values come from the same files.
    const SettingsFiles files = ReadSettingsFiles();
    if (const std::string problem = UserSettingsProblem(options, files); !problem.empty())
        return problem;
    const Settings settings = LoadSettings(files);
    std::string credential = settings.boot_credential;
    if (options.credential_file) {
        std::string error;
        credential = ReadCredentialFile(*options.credential_file, &error);
        // Empty means that the read failed. Returning here, ahead of the first setter, keeps a bad
        // credential file from leaving half of the options applied.
        if (credential.empty())
            return error;
    }
    SetBootCredential(credential);
    const int is_windows6 = options.is_windows6.value_or(settings.is_windows6);
    // Both values are set: PrepareRecovery copies the setting over IsWindows6 once it is 0 or 1,
    // and code that reads IsWindows6 before then must see the same branch.
    SetWindows6Setting(is_windows6);
    IsWindows6.store(is_windows6);
    if (options.control_port)
        SetControlPort(*options.control_port);
    if (options.time_scale)
        platform::SetTimeScale(*options.time_scale);
    if (options.discovery_port)
        SetDiscoveryPort(*options.discovery_port);
    if (options.broadcast_address) {
        uint32_t address = 0;
        // The result is not looked at because ResultFromFound has already refused text that is not
        // a dotted address. Options filled in another way must keep that rule.
        platform::ParseDotted(options.broadcast_address->c_str(), &address);
        SetBroadcastAddress(address);
    }
    if (!options.local_addresses.empty())
        SetLocalAddresses(options.local_addresses);
    // The run's one image folder, resolved once here.
    SetImageFolderChoice(
        ResolveImageFolder(options.image_folder.value_or(""), settings.image_folder));
    if (options.debug)
        platform::EnableDebugOutput(true);
    ApplyNetworkOptions(options);
    return {};
}

namespace {

// One word for a POSIX shell: as it is when it holds nothing the shell would read otherwise.
std::string ShellWord(const std::string& text) {
    // Empty text is not plain: unquoted it would vanish from the command, so it becomes ''. A '~'
    // is missing from the list on purpose of the rule above, as a shell may expand it at the start
    // of a word.
    const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return std::isalnum(c) || std::strchr("/._-+,:=@%", c) != nullptr;
    });
    if (plain)
        return text;
    // Nothing is special inside single quotes except the quote itself, so each one closes the
    // string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace

// Builds a command for the user to copy. The folder in use is named outright, so that the run as
// root takes the same images whatever its own settings and default folders would lead to. Both
// values pass through ShellWord, so a space in the folder does not split it.
std::string RootRunCommand(const std::string& interface_name) {
    std::string command = "sudo qx-recovery --cli --set-address " + ShellWord(interface_name);
    if (const std::string folder = ImageFolderInUse().folder; !folder.empty())
        command += " --image-folder " + ShellWord(folder);
    return command;
}

// Answers "" when there is no such folder, so the caller must be ready to leave the note out. The
// text has no capital and no full stop, to be joined to other words.
std::string RootRunLogNote() {
    const std::string folder = platform::RootRunLogFolder();
    return folder.empty() ? std::string() : "that run's log goes to " + folder + "/";
}

namespace {
// Guards g_request; both functions below hold it for their whole access.
std::mutex g_request_mutex;
std::string g_request;  // --set-address
}  // namespace

// An empty name withdraws an earlier request.
void SetAddressSetupRequest(std::string interface_name) {
    std::lock_guard lock(g_request_mutex);
    g_request = std::move(interface_name);
}

// Returns a copy, made while the lock is still held, so a later request cannot change the text
// under the caller.
std::string AddressSetupRequest() {
    std::lock_guard lock(g_request_mutex);
    return g_request;
}

// Unlike most of ApplyOptions, this sets its values whether or not the options were given, so an
// empty interface name or request replaces an earlier one.
void ApplyNetworkOptions(const Options& options) {
    SetDiscoveryInterface(options.interface_name);
    SetAddressSetupRequest(options.set_address);
    NetworkCheckInput input;
    input.interface_name = options.interface_name;
    // Redirected through the seams, only what was given is checked.
    std::vector<std::string> given = options.local_addresses;
    // Gathers the addresses the user named into one list: the local ones, the device, and a
    // broadcast address other than the default. With only --device given the list holds that one
    // address; with none of them it stays empty.
    if (!options.device.empty())
        given.push_back(options.device);
    // 255.255.255.255 named explicitly is the default, and is checked like it: it lies in no
    // subnet of its own.
    if (options.broadcast_address &&
        platform::Ipv4(options.broadcast_address->c_str()) != platform::kLimitedBroadcast)
        given.push_back(*options.broadcast_address);
    for (const auto& text : given) {
        // Text that does not parse is left out without a message; options from ResultFromFound
        // have already passed the same parser.
        uint32_t address = 0;
        if (platform::ParseDotted(text.c_str(), &address))
            input.given.push_back(address);
    }
    SetNetworkCheckInput(std::move(input));
    SetNetworkCheckEnabled(!options.no_network_check);
}

}  // namespace qx
