// qx-gateway-sim: a simulated gateway boot loader for tests and the demo.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <thread>

#include "platform/posix/shutdown_fd.h"
#include "platform/shutdown.h"
#include "platform/time_scale.h"
#include "sim/control_service.h"
#include "sim/discovery_responder.h"
#include "sim/sim_options.h"

using namespace qx;
using namespace qx::sim;

namespace {

// Turns SIGINT/SIGTERM into a shutdown request, which every wait of the simulator watches.
void WatchSignals(int signal_fd) {
    // The second descriptor lets this thread end when the shutdown was requested elsewhere; main
    // joins it and would otherwise wait for a signal.
    pollfd fds[2] = {{signal_fd, POLLIN, 0}, {platform::ShutdownFd(), POLLIN, 0}};
    // With no timeout, a negative result is an error such as an interrupted call, and the wait
    // starts again.
    while (poll(fds, 2, -1) < 0) {
    }
    if (fds[0].revents != 0)
        platform::RequestShutdown();
}

int WriteReadyFile(const std::filesystem::path& path, uint16_t control, uint16_t discovery) {
    // Written beside the target and renamed, so that a reader never sees half of it.
    const std::filesystem::path temp = path.string() + ".tmp";
    {
        // The inner block ends the stream's life, which flushes and closes the file before it is
        // renamed.
        std::ofstream out(temp, std::ios::trunc);
        out << "control " << control << "\n"
            << "discovery " << discovery << "\n";
        if (!out)
            return 0;
    }
    std::error_code ec;
    std::filesystem::rename(temp, path, ec);
    return ec ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    SimOptions options;
    std::string why;
    if (!ParseSimOptions(argc, argv, &options, &why)) {
        std::fprintf(stderr, "qx-gateway-sim: %s (see --help)\n", why.c_str());
        // Exit status 2 stands for a bad command line, 1 for a failure while starting up.
        return 2;
    }
    if (options.help) {
        std::fputs(SimHelpText().c_str(), stdout);
        return 0;
    }
    // Set ahead of the ScaledMs call below and before any thread starts, so that all of them work
    // with the same scale.
    platform::SetTimeScale(options.time_scale);

    // Blocked before any thread starts, so that only the watcher sees them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Threads inherit this mask. signalfd needs it as well: an unblocked SIGINT would still take
    // its default action and end the process.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // Writing to a connection the client has closed then returns an error instead of killing the
    // process.
    signal(SIGPIPE, SIG_IGN);
    const int signal_fd = signalfd(-1, &signals, SFD_CLOEXEC);
    if (signal_fd < 0) {
        std::perror("qx-gateway-sim: signalfd");
        return 1;
    }

    FlashStore store;
    // Comes first because the transcript and env.txt are files inside this folder.
    if (!store.Open(options.flash_dir)) {
        std::fprintf(stderr, "qx-gateway-sim: cannot create %s\n", options.flash_dir.c_str());
        return 1;
    }
    Transcript transcript;
    if (!transcript.Open(options.flash_dir / "transcript.txt")) {
        std::fprintf(stderr, "qx-gateway-sim: cannot write the transcript\n");
        return 1;
    }
    BootEnvironment environment;
    environment.Set("prompt", options.prompt);
    environment.Set("mtd0", options.mtd0);
    environment.SetMirror(options.flash_dir / "env.txt");
    FaultPlan faults;
    for (const auto& f : options.faults)
        faults.Add(f);

    ServiceContext context;
    context.options = &options;
    context.faults = &faults;
    context.transcript = &transcript;
    context.environment = &environment;
    context.store = &store;
    context.busy_left.store(options.busy_550);

    ControlService control;
    if (!control.Listen(options.address, options.control_port, &why)) {
        std::fprintf(stderr, "qx-gateway-sim: %s\n", why.c_str());
        return 1;
    }
    // Declared outside the condition because the ready file asks for its port even with
    // --no-discovery.
    DiscoveryResponder discovery;
    if (options.discovery) {
        DiscoveryConfig dc;
        dc.bind_address = options.discovery_bind;
        dc.port = options.discovery_port;
        dc.announce = options.announce;
        dc.answer_broadcast = options.answer_broadcast;
        dc.broadcast_address = options.broadcast_address;
        dc.answer_after_ms = platform::ScaledMs(options.answer_after_ms);
        dc.lenient = options.lenient;
        if (!discovery.Open(dc, &why)) {
            std::fprintf(stderr, "qx-gateway-sim: %s\n", why.c_str());
            return 1;
        }
    }
    // Written only after the sockets are open, so whoever waits for the file can connect at once.
    // The ports come from the services, not from the options, since --control-port 0 leaves the
    // choice to the system.
    if (!options.ready_file.empty() &&
        !WriteReadyFile(options.ready_file, control.Port(), discovery.Port())) {
        std::fprintf(stderr, "qx-gateway-sim: cannot write %s\n", options.ready_file.c_str());
        return 1;
    }
    std::fprintf(stderr, "qx-gateway-sim: control on %s:%u", options.address.c_str(),
                 unsigned(control.Port()));
    if (options.discovery) {
        std::fprintf(stderr, ", discovery on %s:%u", options.discovery_bind.c_str(),
                     unsigned(discovery.Port()));
    }
    std::fprintf(stderr, "\n");

    // Threads start after the last early return: a std::thread destroyed while still joinable
    // terminates the process.
    std::thread watcher(WatchSignals, signal_fd);
    std::thread responder;
    if (options.discovery)
        responder = std::thread([&] { discovery.Run(&faults); });

    // Runs on the main thread; the shutdown below starts when it returns.
    control.Serve(&context, options.once);

    // Needed when Serve ends without a signal, as --once allows: the watcher would otherwise stay
    // in poll and the join would hang.
    platform::RequestShutdown();
    watcher.join();
    // Without discovery no thread was started, and joining an empty std::thread throws.
    if (responder.joinable())
        responder.join();
    // Closed only after the join, because the watcher polls this descriptor.
    close(signal_fd);
    return 0;
}
