// The recovery page as it starts, without a frame and so without its login: the status line's
// room for two lines, and its animation timers at the process time scale.
#include <gtest/gtest.h>

#include <QLabel>
#include <string>

#include "platform/time_scale.h"
#include "platform/ui/dialog_template.h"
#include "recovery/login_stage.h"
#include "recovery/recovery_sequence.h"
#include "recovery/stage_board.h"
#include "tests/unit/ui_test_support.h"
#include "ui/recovery_page.h"

namespace qx {
namespace {

constexpr int kHostTemplate = 960;
const bool kRegistered = platform::RegisterDialogTemplate({kHostTemplate, "Host", 300, 160, 0, {}});

class RecoveryPageTest : public ::testing::Test {
  protected:
    void TearDown() override { platform::SetTimeScale(1.0); }
    // script runs with the page's window made inside a shown host window.
    void WithPage(const std::function<void(CRecoveryPage&)>& script) {
        platform::CDialog host(kHostTemplate);
        test::RunModal(host, [&] {
            CRecoveryPage page;
            ASSERT_TRUE(page.Create(kRecoveryPageId, &host));
            platform::ShowWindow(page.GetSafeHwnd(), platform::kSwShowNormal);
            script(page);
            page.DestroyWindow();
        });
    }
};

// The longest texts the line shows take two lines; both must fit with their descenders.
TEST_F(RecoveryPageTest, TheStatusLineHoldsTwoLinesOfItsLongestTexts) {
    WithPage([](CRecoveryPage& page) {
        auto* status =
            qobject_cast<QLabel*>(qx::platform::QtWidget(page.GetDlgItem(kStatusLineId)));
        ASSERT_NE(status, nullptr);
        for (const char* text :
             {kTextNoFile, kTextMultipleFiles, kAcceptFailedText, kTextAuthenticationFailure}) {
            SCOPED_TRACE(text);
            page.SetStatusText(text);
            EXPECT_LE(status->heightForWidth(status->width()), status->height());
        }
        EXPECT_GE(status->height(), 2 * status->fontMetrics().lineSpacing());
        // Still inside the page.
        EXPECT_LE(status->geometry().bottom(),
                  qx::platform::QtWidget(page.GetSafeHwnd())->height());
    });
}

TEST_F(RecoveryPageTest, AnimationTimersRunAtTheTimeScale) {
    platform::SetTimeScale(0.1);
    WithPage([](CRecoveryPage& page) {
        // Timer 0 (row 1, 500 ms) starts with the page.
        EXPECT_EQ(page.TimerPeriod(0), 50);
        page.StartTimer(7, 333);
        EXPECT_EQ(page.TimerPeriod(7), 33);
        // The configuration's 8 ms never drops to nothing.
        platform::SetTimeScale(0.01);
        page.StartTimer(5, 8);
        EXPECT_EQ(page.TimerPeriod(5), 1);
        page.StopTimer(5);
        EXPECT_EQ(page.TimerPeriod(5), 0);
    });
}

}  // namespace
}  // namespace qx
