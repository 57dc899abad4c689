/*
 * Turns the command line into an Options value, then puts that value into effect. ParseOptions
 * only reads and checks: it stops at the first bad argument and hands back an outcome with a
 * message. ApplyOptions then checks the user's settings, lets an option win over the matching
 * setting, and passes the values to the program-wide setters. It ends with ApplyNetworkOptions,
 * which hands over the interface names and the addresses to check. ApplyOptions returns a problem
 * as text, or an empty string once everything is set.
 */
#include "ui/options.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCommandLineParser>
#include <QStringList>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string_view>

#include "detect/discovery.h"
#include "detect/network_check.h"
#include "link/link_state.h"
#include "netsetup/address_setup.h"
#include "platform/debug_output.h"
#include "platform/network_interfaces.h"
#include "platform/time_scale.h"
#include "recovery/image_plan.h"
#include "recovery/recovery_sequence.h"
#include "ui/settings.h"

namespace qx {
namespace {

bool DottedIpv4(const QString& text) {
    in_addr address{};
    return text.size() <= 15 && inet_pton(AF_INET, text.toLatin1().constData(), &address) == 1;
}

std::optional<uint16_t> Port(const QString& text) {
    bool ok = false;
    const uint value = text.toUInt(&ok);
    // The range is tested before the cast: 70000 would otherwise become port 4464 (70000 - 65536).
    // Text that is not a number leaves ok false.
    if (!ok || value == 0 || value > 65535)
        return std::nullopt;
    return static_cast<uint16_t>(value);
}

// The settings file and those of its values the options leave in use, checked before anything
// is set: a credential the boot loader would refuse unseen must not end as a failed login.
std::string UserSettingsProblem(const Options& options) {
    if (std::string problem = SettingsFileProblem(); !problem.empty())
        return problem;
    // Each flag says whether the setting will be used. The test is for presence, not value, so
    // --is-windows6 0 also counts as given and leaves the setting out of the check.
    return SettingsValueProblem(!options.credential_file, !options.is_windows6);
}

// The definitions live in one object because ParseOptions registers them with the parser and
// ReadNetworkOptions looks them up again.
struct NetworkOptions {
    QCommandLineOption no_check{"no-network-check",
                                "Do not check before the reset wait that an interface has an "
                                "address in 192.168.0.0/24."};
    QCommandLineOption list{"list-interfaces",
                            "Print the network interfaces (up, cable, IPv4 addresses) and end."};
    QCommandLineOption interface_name{
        "interface",
        "Send the discovery request only from this interface's addresses, and check only it.",
        "name"};
    QCommandLineOption set_address{
        "set-address",
        "Add 192.168.0.99/24 to this interface for the run and remove it when the run ends "
        "(needs root; the wizard asks through pkexec).",
        "name"};
};

// Empty, or what is wrong with the network options.
QString ReadNetworkOptions(const QCommandLineParser& parser, const NetworkOptions& n, Options* o) {
    o->no_network_check = parser.isSet(n.no_check);
    o->list_interfaces = parser.isSet(n.list);
    // Both options take an interface name, so they share one check; the pair ties each option to
    // the field it fills. An option not given leaves its field as it was, and a refused name is
    // not stored.
    for (const auto& [option, out] : {std::pair{&n.interface_name, &o->interface_name},
                                      std::pair{&n.set_address, &o->set_address}}) {
        if (!parser.isSet(*option))
            continue;
        const std::string value = parser.value(*option).toStdString();
        if (!platform::ValidInterfaceName(value))
            return "--" + option->names().first() + " needs an interface name";
        *out = value;
    }
    return {};
}

}  // namespace

// The first element of arguments is taken as the program's name, as QCommandLineParser expects.
// The order of the checks decides what is reported: a parse error comes before --help, --help
// before --version, and both before a stray positional argument or a bad value. On success the
// outcome stays at ParseResult's default.
ParseResult ParseOptions(const std::vector<std::string>& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Recovers a Vendrolix QX DSL gateway whose firmware no longer starts, through its boot "
        "loader.\nWithout options it uses the real ports, broadcast address and waits; the "
        "options redirect them for tests and demonstrations.\n"
        "Settings (BootCredential, IsWindows6, ImageFolder) are read from "
        "qx-recovery/qx-recovery.ini in the "
        "user's config folder.\nExit status: 0 after Finish, 1 when the wizard was cancelled, 2 "
        "for bad options or settings, 3 when another instance is running or the single-instance "
        "lock cannot be taken, 4 when there is no display.\n"
        "With --cli: 0 recovered, 2 bad options, settings or --device address, 3 another "
        "instance or no lock, 4 the gateway is attached by USB, 5 no gateway found or the "
        "network not set up for it, 6 login failed, 7 an upload failed, 8 two files for one "
        "image, 9 an image file is missing or unusable, 130 stopped by a signal. With --check: 0, "
        "8 "
        "or 9."));
    const QCommandLineOption help(QStringList{"h", "help"}, "Show this help.");
    const QCommandLineOption version(QStringList{"v", "version"}, "Show the version.");
    const QCommandLineOption control_port(
        "control-port", "TCP port of the boot loader's control service (default 21).", "port");
    const QCommandLineOption discovery_port(
        "discovery-port", "UDP port of the discovery request (default 5035).", "port");
    const QCommandLineOption broadcast(
        "broadcast-address", "Where the discovery request goes (default 255.255.255.255).",
        "address");
    const QCommandLineOption local(
        "local-address",
        "Send the discovery request from this local IPv4 address; repeat for more (default: "
        "the first five interface addresses).",
        "address");
    const QCommandLineOption time_scale(
        "time-scale",
        "Multiply every pause and time limit by this factor, from 0 to 100 (default 1).", "factor");
    const QCommandLineOption image_folder(
        "image-folder",
        "The folder every file of a run is taken from. Default: the ImageFolder setting, else "
        "the first folder of 'image' beside the program, $XDG_DATA_HOME/qx-recovery/image "
        "(~/.local/share/qx-recovery/image), /usr/share/qx-recovery/image. The current folder "
        "never matters.",
        "folder");
    const QCommandLineOption credential_file(
        "credential-file",
        "Read the boot loader's credential from the first line of this file instead of the "
        "BootCredential setting (default \"kelp7\"). There is no option that takes the credential "
        "itself: other users could read it from the process list.",
        "file");
    const QCommandLineOption is_windows6(
        "is-windows6",
        "Take the branch with probes and configuration pre-upload (1, the "
        "default from the IsWindows6 setting) or without (0).",
        "0|1");
    const QCommandLineOption debug(
        "debug", "Write the run log's lines (every boot-loader line in and out) to stderr.");
    const QCommandLineOption cli("cli", "Run the recovery in this terminal, without a window.");
    const QCommandLineOption device(
        "device", "The gateway's IPv4 address: skip the discovery at its reset.", "address");
    const QCommandLineOption auto_next(
        "auto-next", "Press Next on the welcome page by itself (demonstrations).");
    const QCommandLineOption auto_finish(
        "auto-finish",
        "End the wizard by itself once Finish, or after a failure Cancel, is in view and "
        "enabled (demonstrations).");
    const QCommandLineOption screenshot_dir(
        "screenshot-dir", "Save a PNG of every page when it is shown, and of the end state.",
        "folder");
    const QCommandLineOption quit_after_shown(
        "quit-after-shown",
        "End as soon as the first page has been shown, printing \"shown\" on stdout "
        "(start-up measurements).");
    parser.addOptions({help, version, control_port, discovery_port, broadcast, local, time_scale,
                       image_folder, credential_file, is_windows6, debug, cli, device, auto_next,
                       auto_finish, screenshot_dir, quit_after_shown});
    const NetworkOptions network;
    parser.addOptions(
        {network.no_check, network.list, network.interface_name, network.set_address});
    // The image plan.
    const QCommandLineOption check(
        "check",
        "Check the image folder and print the plan (each file, its partition, size and POSIX "
        "cksum, which branch runs, whether factory defaults are requested), without touching "
        "the gateway. Exit status 0, or 8 (two files for one image) or 9 (a file missing or "
        "unusable) with the problems.");
    parser.addOption(check);

    QStringList list;
    for (const std::string& argument : arguments)
        list << QString::fromStdString(argument);
    ParseResult result;
    // Returns a copy of result, which may still hold options read before the bad one, so the
    // outcome has to be tested before the options are used.
    auto fail = [&](const QString& text) {
        result.outcome = ParseOutcome::Error;
        result.message = text.toStdString();
        return result;
    };
    // parse() only records what it found and returns false on an error, whereas process() would
    // print and exit by itself.
    if (!parser.parse(list))
        return fail(parser.errorText());
    if (parser.isSet(help)) {
        result.outcome = ParseOutcome::Help;
        QString text = parser.helpText();
        // helpText() writes this placeholder for the program's name when no QCoreApplication
        // exists yet.
        text.replace(QStringLiteral("<executable_name>"), QStringLiteral("qx-recovery"));
        result.message = text.toStdString();
        return result;
    }
    if (parser.isSet(version)) {
        result.outcome = ParseOutcome::Version;
        result.message = std::string("qx-recovery ") + QX_VERSION + "\n";
        return result;
    }
    if (!parser.positionalArguments().isEmpty()) {
        return fail("unexpected argument: " + parser.positionalArguments().first());
    }
    Options& o = result.options;
    if (parser.isSet(control_port)) {
        // An invalid port comes back as nullopt, which the next line turns into the error. When
        // the option is not given the field is left alone, and ApplyOptions calls the setter only
        // for a field with a value.
        o.control_port = Port(parser.value(control_port));
        if (!o.control_port)
            return fail("--control-port needs a port from 1 to 65535");
    }
    if (parser.isSet(discovery_port)) {
        o.discovery_port = Port(parser.value(discovery_port));
        if (!o.discovery_port)
            return fail("--discovery-port needs a port from 1 to 65535");
    }
    if (parser.isSet(broadcast)) {
        if (!DottedIpv4(parser.value(broadcast))) {
            return fail("--broadcast-address needs a dotted IPv4 address");
        }
        o.broadcast_address = parser.value(broadcast).toStdString();
    }
    // values() has one entry for each time the option was given, in that order, and is empty when
    // it was not, so no isSet() test is needed.
    for (const QString& address : parser.values(local)) {
        if (!DottedIpv4(address))
            return fail("--local-address needs a dotted IPv4 address");
        o.local_addresses.push_back(address.toStdString());
    }
    if (parser.isSet(time_scale)) {
        bool ok = false;
        const double scale = parser.value(time_scale).toDouble(&ok);
        // Far past the bound the longest limits overflow the wait arithmetic (and 100 already
        // stretches the ten-minute one to more than sixteen hours).
        if (!ok || !std::isfinite(scale) || scale < 0 || scale > kMaxTimeScale) {
            return fail("--time-scale needs a number from 0 to " + QString::number(kMaxTimeScale));
        }
        o.time_scale = scale;
    }
    if (parser.isSet(image_folder)) {
        // An empty folder is refused because ApplyOptions passes an empty string to
        // ResolveImageFolder when the option was not given, and the two could not be told apart
        // there.
        if (parser.value(image_folder).isEmpty())
            return fail("--image-folder needs a folder");
        o.image_folder = parser.value(image_folder).toStdString();
    }
    if (parser.isSet(credential_file))
        o.credential_file = parser.value(credential_file).toStdString();
    if (parser.isSet(is_windows6)) {
        const QString value = parser.value(is_windows6);
        // Comparing the text keeps out forms such as 01 or +1, so toInt() can only give 0 or 1.
        if (value != "0" && value != "1")
            return fail("--is-windows6 takes 0 or 1");
        o.is_windows6 = value.toInt();
    }
    if (parser.isSet(device)) {
        if (!DottedIpv4(parser.value(device)))
            return fail("--device needs a dotted IPv4 address");
        o.device = parser.value(device).toStdString();
    }
    o.debug = parser.isSet(debug);
    o.cli = parser.isSet(cli);
    o.auto_next = parser.isSet(auto_next);
    o.auto_finish = parser.isSet(auto_finish);
    o.screenshot_dir = parser.value(screenshot_dir).toStdString();
    o.quit_after_shown = parser.isSet(quit_after_shown);
    if (const QString error = ReadNetworkOptions(parser, network, &o); !error.isEmpty())
        return fail(error);
    // The image plan: --check runs in the console front end.
    o.check = parser.isSet(check);
    if (o.check)
        o.cli = true;
    return result;
}

// The credential file: only a regular file, and only its first few KiB are read.
std::string ReadCredentialFile(const std::string& path, std::string* error) {
    std::string problem;
    std::string line;
    // O_NONBLOCK: the open of a FIFO must not wait for a writer (it is refused below).
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // Filled by fstat() from the open descriptor, not from the path again, so the type that is
    // checked belongs to the very file that is read.
    struct stat info {};
    if (fd < 0) {
        problem = "cannot read the credential file " + path + ": " + std::strerror(errno);
    } else if (fstat(fd, &info) != 0) {
        problem = "cannot read the credential file " + path + ": " + std::strerror(errno);
    } else if (S_ISDIR(info.st_mode)) {
        problem = "the credential file " + path + " is a folder";
    } else if (!S_ISREG(info.st_mode)) {
        problem = "the credential file " + path + " is not a regular file";
    } else {
        char buffer[kCredentialFileReadLimit];
        size_t filled = 0;
        // read() may return fewer bytes than asked for, so the loop runs until the end of the file
        // (0), a full buffer or an error. After an error problem is set, and the part already read
        // is not returned.
        while (filled < sizeof buffer) {
            const ssize_t n = read(fd, buffer + filled, sizeof buffer - filled);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                problem = "cannot read the credential file " + path + ": " + std::strerror(errno);
                break;
            }
            if (n == 0)
                break;
            filled += static_cast<size_t>(n);
        }
        const std::string_view text(buffer, filled);
        const size_t end = text.find('\n');
        // In a full buffer without a line break the first line may go on beyond it, and a cut
        // credential would pass as a whole one. A shorter file without a line break is accepted:
        // its whole text is the line.
        if (problem.empty() && end == std::string_view::npos && filled == sizeof buffer) {
            problem = "the first line of the credential file " + path + " is longer than " +
                      std::to_string(kCredentialFileReadLimit) + " bytes";
        }
        // With end at npos substr() takes all the text. For a file holding abc, CR, LF and more,
        // end is 4 and line is abc plus CR; the loop below removes the CR.
        line = std::string(text.substr(0, end));
    }
    // One close serves all the branches above; their messages took errno into the text before this
    // call could change it.
    if (fd >= 0)
        close(fd);
    while (problem.empty() && !line.empty() && line.back() == '\r')
        line.pop_back();
    // A file that opens but holds no line is empty, not unreadable.
    if (problem.empty()) {
        const std::string refused = CredentialProblem(line);
        if (!refused.empty())
            problem = "the credential in the credential file " + path + " " + refused;
    }
    // Failure is an empty return value with the reason in error, which may be null.
    if (!problem.empty()) {
        if (error != nullptr)
            *error = problem;
        return {};
    }
    return line;
}

// Both checks that can refuse the run come before the first setter, so a returned problem means
// that none of the setters here was called. A new check belongs above them as well.
std::string ApplyOptions(const Options& options) {
    if (const std::string problem = UserSettingsProblem(options); !problem.empty())
        return problem;
    const Settings settings = LoadSettings();
    std::string credential = settings.boot_credential;
    if (options.credential_file) {
        std::string error;
        // A refused file ends the call; there is no falling back to the BootCredential setting.
        credential = ReadCredentialFile(*options.credential_file, &error);
        if (credential.empty())
            return error;
    }
    SetBootCredential(credential);
    // With IsWindows6 at 1 in the settings, --is-windows6 0 gives 0, because value_or() looks at
    // presence. The same value goes to both calls below so that they agree.
    const int is_windows6 = options.is_windows6.value_or(settings.is_windows6);
    SetWindows6Setting(is_windows6);
    IsWindows6.store(is_windows6);
    // From here on an option not given skips its setter. A time scale of 0 is still set, since the
    // test is for presence.
    if (options.control_port)
        SetControlPort(*options.control_port);
    if (options.time_scale)
        platform::SetTimeScale(*options.time_scale);
    if (options.discovery_port)
        SetDiscoveryPort(*options.discovery_port);
    if (options.broadcast_address) {
        // The result of inet_pton needs no test for options from ParseOptions, which lets only
        // dotted addresses through. s_addr is in network byte order and is passed on as it is.
        in_addr address{};
        inet_pton(AF_INET, options.broadcast_address->c_str(), &address);
        SetBroadcastAddress(address.s_addr);
    }
    if (!options.local_addresses.empty())
        SetLocalAddresses(options.local_addresses);
    // The run's one image folder, resolved once here.
    UseImageFolder(ResolveImageFolder(options.image_folder.value_or(""), settings.image_folder));
    if (options.debug)
        platform::EnableDebugOutput(true);
    ApplyNetworkOptions(options);
    return {};
}

// Calls its setters whatever was given, so empty names and an empty address list are passed on
// too.
void ApplyNetworkOptions(const Options& options) {
    SetDiscoveryInterface(options.interface_name);
    SetAddressSetupRequest(options.set_address);
    NetworkCheckInput input;
    input.interface_name = options.interface_name;
    // Redirected through the seams, only what was given is checked.
    std::vector<std::string> given = options.local_addresses;
    if (!options.device.empty())
        given.push_back(options.device);
    if (options.broadcast_address)
        given.push_back(*options.broadcast_address);
    for (const auto& text : given) {
        // Text that does not parse is left out without a message; the rest is kept in network byte
        // order.
        in_addr address{};
        if (inet_pton(AF_INET, text.c_str(), &address) == 1)
            input.given.push_back(address.s_addr);
    }
    SetNetworkCheckInput(std::move(input));
    SetNetworkCheckEnabled(!options.no_network_check);
}

}  // namespace qx
