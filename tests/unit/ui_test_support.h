#pragma once
// What the offscreen widget tests share: one QApplication for the whole test program, and a
// way to run checks inside a dialog's modal run.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <cstdlib>
#include <functional>
#include <memory>

#include "platform/ui/dialog.h"
#include "platform/ui/qt/qt_window.h"
#include "platform/ui/ui_pump.h"

#if defined(__SANITIZE_THREAD__)
// Qt is not built with the thread sanitizer: its own hand-overs (thread pools, event queues)
// are invisible to it. Only accesses made by our instrumented code are checked. Weak, so that
// a test program may include this header from more than one file.
extern "C" __attribute__((weak)) const char* __tsan_default_options() {
    return "ignore_noninstrumented_modules=1";
}
#endif

namespace qx::test {

class QtEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "qx-test";
        static char* argv[] = {name, nullptr};
        m_app = std::make_unique<QApplication>(argc, argv);
        platform::InstallUiPump();
    }
    void TearDown() override {
        platform::RemoveUiPump();
        m_app.reset();
    }

  private:
    std::unique_ptr<QApplication> m_app;
};

inline ::testing::Environment* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// Runs dialog modally; script runs once the run has started. The run is ended with
// kScriptEnded if the script leaves it open. Answers the run's result.
inline constexpr int kScriptEnded = 4242;
inline int RunModal(platform::CDialog& dialog, const std::function<void()>& script) {
    QTimer::singleShot(0, [&] {
        script();
        if (dialog.InModalRun())
            dialog.EndDialog(kScriptEnded);
    });
    return dialog.DoModal();
}

}  // namespace qx::test
