#pragma once
// The user's stop: Ctrl-C, closing the console window, or a termination request. While a
// StopSignalWatch lives, such a stop calls on_stop once per signal on a thread of its own (never
// inside a signal handler), instead of ending the process.
#include <functional>
#include <memory>

namespace qx::platform {

class StopSignalWatch {
  public:
    explicit StopSignalWatch(std::function<void()> on_stop);
    ~StopSignalWatch();
    StopSignalWatch(const StopSignalWatch&) = delete;
    StopSignalWatch& operator=(const StopSignalWatch&) = delete;

    // Whether a stop came since the watch began.
    bool Signalled() const;

    struct State;

  private:
    std::unique_ptr<State> m_state;
};

}  // namespace qx::platform
