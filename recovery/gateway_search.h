#pragma once
// One search for the gateway at its reset, as both front ends run it: discovery runs one after
// another, each on a thread of the front end's, until one finds the gateway or the search is
// stopped (its time limit, a gateway on USB, the window or the process going). A run that
// failed in a socket call is followed by the next after a short pause, or, while the computer
// has lost its recovery address, once the address is back: nobody could answer meanwhile.
#include <chrono>
#include <functional>
#include <optional>

#include "detect/discovery.h"

namespace qx {

// The pause after a run that failed in a socket call, before the next one.
inline constexpr int kSearchRestartPauseMs = 100;

enum class SearchStep {
    kFound,         // the report names the gateway: the search is over
    kRunAgain,      // start the next run now
    kAwaitAddress,  // start the next run once the recovery address is back
    kGiveUp,        // over without an answer; StopDiscovery reads 1
};

// What a run's report means for the search, given whether the search was stopped and whether
// the computer has its recovery address. A found gateway counts even after a stop.
SearchStep DecideSearchStep(const ResetReport& report, bool stopped, bool address_present);

// Whether the computer has its recovery address, and the wait for it to come back: the front
// ends hand in the interface's watch (netsetup/address_watch.h), tests their own. Left empty,
// the address counts as present, as with no watch running.
struct RecoveryAddressHooks {
    std::function<bool()> present;
    // Until the address is back, stop() is true, or bound has passed; whether it is back.
    std::function<bool(std::chrono::milliseconds bound, const std::function<bool()>& stop)> await;
};

class GatewaySearch {
  public:
    using Clock = std::chrono::steady_clock;

    // Without a deadline, the front end stops the search itself (the page's ticks) and starts
    // the next run when a lost address is back (kAwaitAddress). With one, the search ends there,
    // and NextStep waits for a lost address itself, up to the deadline (the console).
    explicit GatewaySearch(std::optional<Clock::time_point> deadline = std::nullopt,
                           DiscoveryState& state = Discovery(), RecoveryAddressHooks address = {});

    // Lifts the stop of an earlier search. On the thread that starts the runs, before the first.
    void Begin();
    // Ends the search: a run going reports kResetStopped, and no other follows.
    void Stop();
    // Stopped, past the deadline, or the process is shutting down.
    bool Stopped() const;

    // One run, on the front end's thread for it. It never lifts the stop: a stop given at any
    // time since Begin holds, even one that came before the run's thread got going.
    void Run(const ResetReportHandler& report) const;

    // On the thread that starts the runs, with a run's report: what to do next. After a failed
    // socket call it first pauses (a message-pumping wait: the page's ticks, which may stop the
    // search meanwhile, go on). kGiveUp leaves the stop set.
    SearchStep NextStep(const ResetReport& report);

  private:
    std::optional<Clock::time_point> m_deadline;
    DiscoveryState& m_state;
    RecoveryAddressHooks m_address;
};

}  // namespace qx
