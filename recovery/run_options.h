#pragma once
// The command line of qx-recovery, as both front ends see it. With no options the program does
// exactly the recovery the gateway needs (real ports, broadcast address and waits); every
// option only redirects a seam for tests, the demo or power users. The program's start applies
// them (ApplyOptions) before it runs the wizard or the console front end (RunConsole, which
// reads `device` itself). The options are named once here (OptionTable); both programs parse
// them with the one parser of recovery/command_line.h, which turns what it found into Options
// through ResultFromFound.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qx {

struct Options {
    std::optional<uint16_t> control_port;
    std::optional<uint16_t> discovery_port;
    std::optional<std::string> broadcast_address;  // dotted IPv4
    std::vector<std::string> local_addresses;      // dotted IPv4, in order; empty: the interfaces
    std::optional<double> time_scale;
    std::optional<std::string> image_folder;
    std::optional<std::string> credential_file;  // first line: the boot loader's credential
    std::optional<int> is_windows6;              // 0 or 1, over the setting
    bool debug = false;                          // the boot-loader reply lines on stderr
    bool cli = false;                            // the console front end
    std::string device;                          // the gateway's address: no discovery
    bool auto_next = false;                      // Next pressed by itself on the welcome page
    bool auto_finish = false;       // Finish (or, after a failure, Cancel) pressed once in view
    std::string screenshot_dir;     // a PNG of every page when shown and of the end state
    bool quit_after_shown = false;  // start-up measurement: end once the first page is shown

    // The network before the reset wait.
    bool no_network_check = false;  // --no-network-check
    bool list_interfaces = false;   // --list-interfaces: print them and end
    std::string interface_name;     // --interface: discovery only from this interface
    std::string set_address;        // --set-address: add 192.168.0.99/24 to it for the run
    // The image plan.
    bool check = false;  // print the image plan and end (0, or 8/9 with the problems)
};

enum class ParseOutcome { Run, Help, Version, Error };

struct ParseResult {
    ParseOutcome outcome = ParseOutcome::Run;
    Options options;
    std::string message;  // the help or version text, or what was wrong
};

// One option of the command line: its names (a one-letter name first, if any), the name of
// its value ("" for a flag), its line of help, and whether only the wizard acts on it (the
// console program's help leaves those out; they are still accepted).
struct OptionEntry {
    std::vector<std::string> names;
    std::string value_name;
    std::string description;
    bool wizard_only = false;
};
// Every option, in the order of the help.
const std::vector<OptionEntry>& OptionTable();
// The help's paragraph above the options.
extern const char* const kOptionsDescription;
// "qx-recovery <version>\n".
std::string VersionText();

// What a parser found: per option (by its last name), the values in the order given (a flag:
// one "" per occurrence), and the arguments that are no option.
struct FoundOptions {
    std::vector<std::pair<std::string, std::vector<std::string>>> values;
    std::vector<std::string> positional;
    bool IsSet(const std::string& name) const;
    const std::vector<std::string>* Values(const std::string& name) const;
    // The last value given, "" when none.
    std::string Value(const std::string& name) const;
};
// Help, version, or the options checked in a fixed order (the first problem is the message).
// help_text is the parser's own help.
ParseResult ResultFromFound(const FoundOptions& found, const std::string& help_text);

// The largest --time-scale: the longest limit (ten minutes) stays well inside the waits' range.
inline constexpr double kMaxTimeScale = 100;

// Reads the credential file: its first line without the line end. Empty on failure, with the
// reason in *error (never the file's content): not a regular file (a FIFO, a device, a folder),
// a first line that does not end within kCredentialFileReadLimit bytes, or a credential that
// CredentialProblem (recovery/settings_file.h) refuses.
inline constexpr size_t kCredentialFileReadLimit = 4096;
std::string ReadCredentialFile(const std::string& path, std::string* error);

// Sets the core's seams from the settings file and the options (options win). Empty on
// success, otherwise what could not be applied.
std::string ApplyOptions(const Options& options);

// What a user without administrator rights is told to run to have the address set up: sudo
// gives the run root's HOME, so the image folder this run resolved goes with it (quoted for a
// shell where needed). RootRunCommand: "sudo qx-recovery --cli --set-address NAME
// --image-folder FOLDER"; RootRunLogNote: where that run's log will be.
std::string RootRunCommand(const std::string& interface_name);
std::string RootRunLogNote();

// The network part of ApplyOptions: the check before the reset wait, --interface and
// --set-address.
void ApplyNetworkOptions(const Options& options);

// --set-address: the interface to set up without asking (empty: none). The front end reads it
// and hands it to netsetup/, which does the setting up.
void SetAddressSetupRequest(std::string interface_name);
std::string AddressSetupRequest();

}  // namespace qx
