#pragma once
// The console front end: the same recovery as the wizard, without a window. It prints the
// set-up instructions, finds the gateway (or takes its address), logs in, runs the stages and
// the reboot, and prints each task's state changes and the status texts as lines.
#include <cstdio>
#include <string>

namespace qx {

struct Options;

// Exit statuses of the console run (bad options are the program's status 2, as for the
// wizard).
inline constexpr int kConsoleSucceeded = 0;
inline constexpr int kConsoleBadAddress = 2;     // --device is no dotted IPv4 address
inline constexpr int kConsoleUsbAttached = 4;    // the gateway is attached by USB
inline constexpr int kConsoleNotFound = 5;       // discovery gave up
inline constexpr int kConsoleLoginFailed = 6;    // connection or credential refused
inline constexpr int kConsoleUploadFailed = 7;   // a stage's upload failed
inline constexpr int kConsoleMultipleFiles = 8;  // a stage's pattern matched twice
inline constexpr int kConsoleNoFile = 9;         // a stage's pattern matched nothing usable, or the
                                                 // image plan found a file that cannot be used
inline constexpr int kConsoleInterrupted = 130;  // SIGINT or SIGTERM, or a stop request

struct ConsoleSettings {
    std::string device;  // the gateway's dotted address; empty: discovery finds it
    std::FILE* out = stdout;
    std::FILE* err = stderr;
    bool handle_signals = true;  // SIGINT, SIGTERM, SIGHUP stop the run cleanly
};

// The core seams (ports, time scale, image folder, credential, the IsWindows6 setting) are
// set by the caller beforehand. One of the kConsole* statuses; a failure's text goes to err.
int RunConsole(const ConsoleSettings& settings);

// The front end's entry from the option parser: --device and the core seams it applies.
int RunConsole(const Options& options);

// --check: prints the image plan of the folder in use to out; kConsoleSucceeded, or
// kConsoleMultipleFiles / kConsoleNoFile with the problems on err. Nothing is sent.
int RunPlanCheck(const ConsoleSettings& settings);

}  // namespace qx
