/*
 * Repeats discovery until a run finds the gateway or the search has to end. The caller calls Begin
 * once, then Run for each attempt, and hands the report to NextStep, which says whether another
 * run should follow. The stop flag lives in the DiscoveryState passed in, so Stop reaches a run
 * under way as well as the later decision.
 */
#include "recovery/gateway_search.h"

#include <utility>

#include "platform/pump_wait.h"
#include "platform/run_log.h"
#include "platform/shutdown.h"

namespace qx {

SearchStep DecideSearchStep(const ResetReport& report, bool stopped, bool address_present) {
    switch (report.outcome) {
        case kResetFound:
            return SearchStep::kFound;
        case kResetStopped:
            return SearchStep::kGiveUp;
        case kResetFailed:
            break;
    }
    // A failed run leaves the switch and gets here, so a stop or a missing address changes nothing
    // for the other two outcomes.
    if (stopped)
        return SearchStep::kGiveUp;
    return address_present ? SearchStep::kRunAgain : SearchStep::kAwaitAddress;
}

GatewaySearch::GatewaySearch(std::optional<Clock::time_point> deadline, DiscoveryState& state,
                             RecoveryAddressHooks address)
    : m_deadline(deadline), m_state(state), m_address(std::move(address)) {
    if (!m_address.present)
        m_address.present = [] { return true; };
    if (!m_address.await)
        m_address.await = [](std::chrono::milliseconds, const std::function<bool()>&) {
            return true;
        };
}

void GatewaySearch::Begin() {
    m_state.stop.store(0);
}

void GatewaySearch::Stop() {
    m_state.stop.store(1);
}

bool GatewaySearch::Stopped() const {
    return m_state.stop.load() != 0 || platform::ShutdownRequested() ||
           (m_deadline && Clock::now() >= *m_deadline);
}

void GatewaySearch::Run(const ResetReportHandler& report) const {
    DiscoverGateway(report, StopAtStart::kKeep, m_state);
}

SearchStep GatewaySearch::NextStep(const ResetReport& report) {
    if (report == kResetFailed) {
        PumpWait(kSearchRestartPauseMs);
        if (m_deadline && !Stopped() && !m_address.present()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(*m_deadline - Clock::now());
            // The answer is not used: the address and the stop are asked afresh below. If the wait
            // used up the time, Stopped() is true by then and the step is kGiveUp.
            m_address.await(left, [this] { return Stopped(); });
        }
    }
    const SearchStep step = DecideSearchStep(report, Stopped(), m_address.present());
    if (step == SearchStep::kGiveUp) {
        // The search is over: a run that the front end might still start would stop at once.
        Stop();
    } else if (step == SearchStep::kRunAgain) {
        platform::LogLine(platform::LogCategory::Discovery,
                          "a socket call of discovery failed; started again");
    }
    return step;
}

}  // namespace qx
