#pragma once
// What each window toolkit's back end (platform/ui/qt, platform/ui/win32) provides beneath the
// shared message-box, call-queue and worker code of platform/ui. Not for use outside platform/ui.
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/message_box.h"

namespace qx::platform::detail {

// The boxes themselves, on the user-interface thread (the shared part has already asked the
// test hook). ShowButtonsBox gets at least one button and answers the id of the one pressed.
int ShowMessageBox(WindowHandle parent, const std::string& text, const std::string& title,
                   MessageIcon icon);
int ShowButtonsBox(WindowHandle parent, const std::string& text, const std::string& title,
                   MessageIcon icon, const std::vector<MessageButton>& buttons);

// Workers' calls (ui_thread.h). The shared queue calls WakeUiThread, with the queue's lock
// held, after a call was queued; the back end answers with ServeUiCalls on the user-interface
// thread, from whatever message loop runs there.
void WakeUiThread();
void ServeUiCalls();
// Opens the queue (calls are taken) or closes it: the calls still waiting are released
// unserved, and later ones are refused. The back end sets up its wake-up before opening and
// tears it down after closing.
void OpenUiCalls();
void CloseUiCalls();
// Queues fn and waits until the user-interface thread has run it (true) or released it
// unserved (false). *queued is false when the queue was closed: fn was not taken.
bool QueueUiCall(const std::function<void()>& fn, bool* queued);
// A worker's call while the queue is closed (a program that never opened it): the back end's
// own way to run fn on the user-interface thread, or false.
bool RunWithoutQueue(const std::function<void()>& fn);

// A WorkerThread's function has returned (on the worker): the back end may wake a join that
// waits for it on the user-interface thread.
void WorkerEnded();

}  // namespace qx::platform::detail
