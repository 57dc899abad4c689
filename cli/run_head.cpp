/*
 * Opens the run's log and writes its first lines: version and front end, arguments, settings,
 * network seams. The lines are gathered in one vector and handed over together at the end. Ports,
 * broadcast address, time scale and image folder come from process-wide accessors rather than from
 * the options, so the head shows the values in force at the moment of the call.
 */
#include "cli/run_head.h"

#include "detect/discovery.h"
#include "link/link_state.h"
#include "platform/console_text.h"
#include "platform/network_interfaces.h"
#include "platform/run_log.h"
#include "platform/time_scale.h"
#include "recovery/recovery_sequence.h"
#include "recovery/run_options.h"

namespace qx {
namespace {

using platform::LogCategory;

std::string Quoted(const std::string& argument) {
    // An empty argument falls through to the quoting and becomes '', since bare it would leave no
    // trace in the line.
    if (!argument.empty() && argument.find_first_of(" \t'\"") == std::string::npos)
        return argument;
    std::string out = "'";
    // A single quote cannot stand inside single quotes, so it closes them, adds an escaped one and
    // reopens: it's becomes 'it'\''s'.
    for (char c : argument)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace

void StartRunRecord(const std::vector<std::string>& arguments, const Options& options) {
    if (options.check)
        return;
    std::string error;
    // An empty result means failure; there is no return here, so the head is still built and
    // passed on.
    if (platform::OpenRunLog(platform::DefaultRunLogFolder(), &error).empty())
        platform::PrintText(stderr, "qx-recovery: no run log: %s\n", error.c_str());

    std::string version = VersionText();
    // The front end's name is appended to this text, so a trailing line end would split the entry.
    while (!version.empty() && version.back() == '\n')
        version.pop_back();
    // The run's first lines go in with one sync: start-up does not wait for the disk four times.
    std::vector<std::string> head;
    head.push_back(version + ", " + (options.cli ? "console" : "wizard"));
    std::string line = "arguments:";
    // Appended piece by piece: GCC 12 warns wrongly (-Wrestrict) on " " + a string.
    for (size_t i = 1; i < arguments.size(); ++i) {
        line += ' ';
        line += Quoted(arguments[i]);
    }
    head.push_back(line);
    // The credential's source only: its text never goes into the log.
    head.push_back("settings: IsWindows6 " + std::to_string(IsWindows6.load()) +
                   (options.is_windows6 ? " (--is-windows6)" : " (setting)") +
                   ", credential from " +
                   (options.credential_file ? "the file " + *options.credential_file
                                            : std::string("the BootCredential setting")));
    std::string locals;
    for (const std::string& address : options.local_addresses)
        locals += (locals.empty() ? "" : ",") + address;
    // With no addresses given, discovery picks them from the interfaces itself, hence the wording
    // for an empty list.
    head.push_back("seams: control port " + std::to_string(ControlPort()) + ", discovery port " +
                   std::to_string(DiscoveryPort()) + " to " + platform::Dotted(BroadcastAddress()) +
                   " from " + (locals.empty() ? std::string("the interfaces") : locals) +
                   ", time scale " + std::to_string(platform::TimeScale()) + ", image folder " +
                   ImageFolder() + (options.device.empty() ? "" : ", device " + options.device));
    platform::LogLines(LogCategory::Run, head);
}

}  // namespace qx
