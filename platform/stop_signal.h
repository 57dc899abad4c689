#pragma once
// The user's stop: Ctrl-C, closing the terminal or console window, or a termination request.
// While a StopSignalWatch lives, such a stop calls on_stop once per signal on a thread of its
// own (never inside a signal handler), instead of ending the process. Both front ends take
// their stops through it.
#include <functional>
#include <memory>
#include <string>

namespace qx::platform {

class StopSignalWatch {
  public:
    // signal_name: "SIGINT", "SIGTERM" or "SIGHUP" on POSIX systems; empty on Windows, whose
    // console events have no such name.
    using Handler = std::function<void(const std::string& signal_name)>;

    explicit StopSignalWatch(Handler on_stop);
    ~StopSignalWatch();
    StopSignalWatch(const StopSignalWatch&) = delete;
    StopSignalWatch& operator=(const StopSignalWatch&) = delete;

    // Whether a stop came since the watch began.
    bool Signalled() const;

    struct State;

  private:
    std::unique_ptr<State> m_state;
};

// A reader that goes away (`qx-recovery --cli | head`) must not end a run half-way through the
// flash: writes to a closed pipe or socket fail (EPIPE) instead of ending the process. For the
// whole process; nothing to do where the system has no such signal.
void KeepRunningWithoutReader();

}  // namespace qx::platform
