// qx-recovery-cli: the console front end as a program of its own (the one the Windows zip
// ships): the options of `qx-recovery --cli`, with --cli implied.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/console.h"
#include "cli/run_head.h"
#include "detect/network_check.h"
#include "image/container.h"
#include "netsetup/address_setup.h"
#include "platform/console_text.h"
#include "platform/instance_lock.h"
#include "platform/network_interfaces.h"
#include "platform/run_log.h"
#include "platform/socket.h"
#include "platform/stop_signal.h"
#include "recovery/command_line.h"
#include "recovery/run_options.h"

int main(int argc, char** argv) {
    using namespace qx;
    platform::KeepRunningWithoutReader();
    const std::vector<std::string> given = platform::ProgramArguments(argc, argv);
    std::vector<std::string> arguments = given;
    if (arguments.empty())
        arguments.push_back("qx-recovery-cli");
    arguments.insert(arguments.begin() + 1, "--cli");
    const ParseResult parsed = ParseOptions(arguments, HelpFor::kConsoleProgram);
    switch (parsed.outcome) {
        case ParseOutcome::Help:
        case ParseOutcome::Version:
            platform::WriteText(stdout, parsed.message);
            return 0;
        case ParseOutcome::Error:
            platform::PrintText(stderr, "qx-recovery: %s (see --help)\n", parsed.message.c_str());
            return 2;
        case ParseOutcome::Run:
            break;
    }
    const Options& options = parsed.options;
    if (!platform::StartSockets()) {
        platform::PrintText(stderr, "qx-recovery: the system's sockets cannot be started\n");
        return 1;
    }
    if (options.list_interfaces) {
        platform::WriteText(stdout, DescribeInterfaces(platform::ListNetworkInterfaces()));
        return 0;
    }
    // One recovery at a time drives the gateway: the wizard's lock, shared with it.
    std::string lock_error;
    switch (platform::AcquireInstanceLock(platform::InstanceLockPath("qx-recovery"), &lock_error)) {
        case platform::InstanceLock::Acquired:
            break;
        case platform::InstanceLock::HeldElsewhere:
            platform::PrintText(stderr, "qx-recovery: another qx-recovery is already running\n");
            return 3;
        case platform::InstanceLock::Unavailable:
            platform::PrintText(stderr, "qx-recovery: %s\n", lock_error.c_str());
            return 3;
    }
    if (const std::string error = ApplyOptions(options); !error.empty()) {
        platform::PrintText(stderr, "qx-recovery: %s\n", error.c_str());
        return 2;
    }
    StartRunRecord(given, options);
    // What a run that did not end left behind: with the lock held (a running recovery's record
    // is its own), and not for --check, which changes nothing on the system.
    if (!options.check) {
        if (const std::string text = RemoveLeftoverAddress(false); !text.empty())
            platform::PrintText(stderr, "qx-recovery: %s\n", text.c_str());
    }
    const int status = RunConsole(options);
    RemoveContainerPath();
    return status;
}
