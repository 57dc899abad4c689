#pragma once
// A dialog's window timers by the page's id: each one's period and the toolkit's own handle
// for it. The back end's dialog keeps one on the user-interface thread and clears it with its
// window; CDialog's timer calls (platform/ui/dialog.cpp) are written over it. Not for use
// outside platform/ui.
#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>

namespace qx::platform {

class TimerBook {
  public:
    // The period a toolkit is asked for: at least 1 ms.
    static int PeriodFor(int ms) { return std::max(ms, 1); }

    void Started(int id, int period_ms, uintptr_t native) { m_timers[id] = {period_ms, native}; }
    // Answers whether id was running.
    bool Stopped(int id) { return m_timers.erase(id) != 0; }
    void Clear() { m_timers.clear(); }

    bool Running(int id) const { return m_timers.count(id) != 0; }
    // 0 when id does not run.
    int Period(int id) const {
        const auto it = m_timers.find(id);
        return it != m_timers.end() ? it->second.period_ms : 0;
    }
    std::optional<uintptr_t> Native(int id) const {
        const auto it = m_timers.find(id);
        return it != m_timers.end() ? std::optional<uintptr_t>(it->second.native) : std::nullopt;
    }
    // The page's id of the toolkit's handle.
    std::optional<int> IdOf(uintptr_t native) const {
        for (const auto& [id, timer] : m_timers) {
            if (timer.native == native)
                return id;
        }
        return std::nullopt;
    }

  private:
    struct Timer {
        int period_ms;
        uintptr_t native;
    };
    std::map<int, Timer> m_timers;
};

}  // namespace qx::platform
