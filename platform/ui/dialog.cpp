// The part of CDialog that every window toolkit shares: calls made only of the toolkit
// interface's own (controls by id, the thread hop, message boxes, the timers' book-keeping).
// Each back end's dialog.cpp holds the rest.
#include "platform/ui/dialog.h"

#include "platform/ui/message_box.h"
#include "platform/ui/timer_book.h"
#include "platform/ui/ui_thread.h"

namespace qx::platform {

bool CDialog::EnableWindow(int nId, bool bEnable) {
    bool done = false;
    RunOnUiThread([&] {
        if (WindowHandle control = GetDlgItem(nId)) {
            platform::EnableWindow(control, bEnable);
            done = true;
        }
    });
    return done;
}

bool CDialog::ShowWindow(int nId, int nCmdShow) {
    bool done = false;
    RunOnUiThread([&] {
        if (WindowHandle control = GetDlgItem(nId)) {
            platform::ShowWindow(control, nCmdShow);
            done = true;
        }
    });
    return done;
}

bool CDialog::SetTimer(int nIdEvent, int nElapseMs) {
    bool done = false;
    RunOnUiThread([&] {
        TimerBook& timers = Timers();
        const int period = TimerBook::PeriodFor(nElapseMs);
        uintptr_t native = 0;
        // The same id restarts the timer with the new period; one that could not be started
        // is no longer running.
        if (!StartNativeTimer(nIdEvent, period, timers.Native(nIdEvent), &native)) {
            timers.Stopped(nIdEvent);
            return;
        }
        timers.Started(nIdEvent, period, native);
        done = true;
    });
    return done;
}

bool CDialog::KillTimer(int nIdEvent) {
    bool done = false;
    RunOnUiThread([&] {
        TimerBook& timers = Timers();
        // The book is cleared with the window: a timer found has its window.
        const std::optional<uintptr_t> native = timers.Native(nIdEvent);
        if (!native)
            return;
        StopNativeTimer(nIdEvent, *native);
        timers.Stopped(nIdEvent);
        done = true;
    });
    return done;
}

bool CDialog::TimerRunning(int nIdEvent) const {
    bool running = false;
    RunOnUiThread([&] { running = Timers().Running(nIdEvent); });
    return running;
}

int CDialog::TimerPeriod(int nIdEvent) const {
    int period = 0;
    RunOnUiThread([&] { period = Timers().Period(nIdEvent); });
    return period;
}

int CDialog::MessageBox(const std::string& text, const std::string& title, MessageIcon icon) {
    int answer = 0;
    RunOnUiThread([&] { answer = platform::MessageBox(GetSafeHwnd(), text, title, icon); });
    return answer;
}

void CDialog::OnCommand(int nId) {
    if (nId == kIdOk) {
        OnOK();
    } else if (nId == kIdCancel) {
        OnCancel();
    }
}

}  // namespace qx::platform
