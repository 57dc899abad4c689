// The reset-wait page over real discovery runs, fast through the time scale. No datagram
// leaves loopback: the page's discovery binds 127.0.1.1 and its requests go to 127.0.0.2.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QEventLoop>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "detect/discovery.h"
#include "detect/usb_device_list.h"
#include "link/link_state.h"
#include "netsetup/address_setup.h"
#include "platform/run_log.h"
#include "platform/shutdown.h"
#include "platform/time_scale.h"
#include "platform/ui/dialog_template.h"
#include "tests/e2e/discovery_netns_env.h"
#include "tests/support/discovery_seams.h"
#include "tests/support/serve_events.h"
#include "tests/support/ui_keys.h"
#include "tests/unit/plan_folder.h"
#include "tests/unit/ui_test_support.h"
#include "ui/app_texts.h"
#include "ui/recovery_wizard_dlg.h"
#include "ui/reset_wait_page.h"
#include "ui/welcome_page.h"

namespace qx {
namespace {
using namespace qx::test;

constexpr const char* kLocal = "127.0.1.1";
constexpr int kNextPageId = 951;

const bool kNextTemplate = platform::RegisterDialogTemplate(
    {kNextPageId, "", 100, 60, platform::kChild | platform::kHidden | platform::kDisabled, {}});

// Holds the discovery address and port without SO_REUSEADDR: every run's bind fails, so
// every run reports 100, until it is let go.
class PortBlocker {
  public:
    explicit PortBlocker(uint16_t port) {
        m_socket = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = Ip(kLocal);
        m_bound = bind(m_socket, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~PortBlocker() { Release(); }
    bool Bound() const { return m_bound; }
    void Release() {
        if (m_socket >= 0)
            close(m_socket);
        m_socket = -1;
    }

  private:
    int m_socket = -1;
    bool m_bound = false;
};

bool InView(CWizardDlg& frame, int id) {
    QWidget* w = qx::platform::QtWidget(frame.GetDlgItem(id));
    return w != nullptr && w->isVisible();
}

class ResetWaitPageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_port = UseLoopbackDiscovery(kLocal, "127.0.0.2");
        ClearLinkState();
        InjectUsbDevices(&m_devices);
        platform::SetMessageBoxHook([this](const platform::MessageBoxCall& call) {
            m_boxes.push_back(call);
            return platform::kIdOk;
        });
        // One tick every 10 ms; discovery's ten-second wait takes 100 ms.
        platform::SetTimeScale(0.01);
        m_wizard = std::make_unique<Wizard>();
    }
    void TearDown() override {
        // The pages go first: their discovery threads are joined before any seam changes.
        m_wizard.reset();
        platform::SetMessageBoxHook(nullptr);
        InjectUsbDevices(nullptr);
        EndLoopbackDiscovery();
    }
    // Runs the wizard from the welcome page's Next; script runs on the reset-wait page.
    // Answers the frame's result (kScriptEnded when the script left it open).
    int Run(const std::function<void()>& script) {
        return test::RunModal(Frame(), [&] {
            Frame().PressNext();
            ASSERT_EQ(Frame().GetActivePage(), &Page());
            script();
        });
    }
    std::string StatusText() { return Page().GetDlgItemText(kResetWaitStatusId); }
    std::string Text() { return Page().GetDlgItemText(kResetWaitTextId); }
    QProgressBar* Bar() {
        return qobject_cast<QProgressBar*>(
            qx::platform::QtWidget(Page().GetDlgItem(kResetWaitProgressId)));
    }
    bool CancelEnabled() { return Usable(kIdCancelButton); }
    bool Usable(int id) {
        QWidget* button = qx::platform::QtWidget(Frame().GetDlgItem(id));
        return button != nullptr && button->isVisible() && button->isEnabled();
    }
    void Click(int id) {
        QTest::mouseClick(qx::platform::QtWidget(Frame().GetDlgItem(id)), Qt::LeftButton);
    }

    struct Wizard {
        Wizard() {
            frame.AddPage(welcome, kWelcomePageId);
            frame.AddPage(page, kResetWaitPageId);
            frame.AddPage(next, kNextPageId);
        }
        CRecoveryWizardDlg frame{nullptr};
        CWelcomePage welcome;
        CResetWaitPage page;
        CWizardPage next{kNextPageId};
    };

    std::vector<std::string> m_devices;
    std::vector<platform::MessageBoxCall> m_boxes;
    uint16_t m_port = 0;
    test::UsableImageFolder m_images;
    std::unique_ptr<Wizard> m_wizard;
    CRecoveryWizardDlg& Frame() { return m_wizard->frame; }
    CResetWaitPage& Page() { return m_wizard->page; }
    CWizardPage& Next() { return m_wizard->next; }
};

TEST_F(ResetWaitPageTest, StartsWaitingWithItsTextsBarAndTimers) {
    platform::SetTimeScale(1.0);  // nothing may have ticked yet
    Run([&] {
        EXPECT_EQ(StatusText(), kResetWaitStatusText);
        EXPECT_EQ(Text(), std::string("\r\n") + kResetWaitNoteText);
        ASSERT_NE(Bar(), nullptr);
        EXPECT_EQ(Bar()->minimum(), 0);
        EXPECT_EQ(Bar()->maximum(), 120);
        EXPECT_EQ(Bar()->value(), 0);
        EXPECT_TRUE(Page().TimerRunning(kResetWaitTickTimer));
        EXPECT_TRUE(Page().TimerRunning(kResetWaitUsbTimer));
        EXPECT_EQ(Page().m_fontText.pixel_size, 16);
        auto* edit = qobject_cast<QPlainTextEdit*>(
            qx::platform::QtWidget(Page().GetDlgItem(kResetWaitTextId)));
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(edit->palette().color(QPalette::Text), QColor(0, 0, 0xF0));
        EXPECT_EQ(edit->palette().color(QPalette::Base), QColor(255, 255, 255));
        // The explanations of a lost address or a failed wait are sentences: they wrap.
        EXPECT_EQ(edit->lineWrapMode(), QPlainTextEdit::WidgetWidth);
        // Only a disabled Cancel in view.
        EXPECT_FALSE(InView(Frame(), kIdNext));
        EXPECT_FALSE(InView(Frame(), kIdBack));
        EXPECT_FALSE(InView(Frame(), kIdFinish));
        EXPECT_TRUE(InView(Frame(), kIdCancelButton));
        EXPECT_FALSE(CancelEnabled());
    });
}

TEST_F(ResetWaitPageTest, AFoundAddressIsStoredAndTheWizardMovesOnByItself) {
    struct Case {
        const char* address;
    } cases[] = {{"192.168.0.1"}, {"192.168.100.200"}, {"255.255.255.254"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        // A gateway found earlier in the process: the run reports it as soon as it started.
        FoundAddress.store(Ip(c.address));
        std::memset(DeviceAddress, 'x', sizeof DeviceAddress);
        CRecoveryWizardDlg frame{nullptr};
        CWelcomePage welcome;
        CResetWaitPage page;
        CWizardPage next{kNextPageId};
        frame.AddPage(welcome, kWelcomePageId);
        frame.AddPage(page, kResetWaitPageId);
        frame.AddPage(next, kNextPageId);
        test::RunModal(frame, [&] {
            frame.PressNext();
            EXPECT_TRUE(ServeUntil([&] { return frame.GetActivePage() == &next; }));
            EXPECT_FALSE(page.TimerRunning(kResetWaitTickTimer));
            EXPECT_FALSE(page.TimerRunning(kResetWaitUsbTimer));
            EXPECT_TRUE(ServeUntil([&] { return !page.DiscoveryRunning(); }));
        });
        // The run that found the gateway leaves the stop and its wait to the main dialog.
        EXPECT_EQ(StopDiscovery.load(), 0);
        EXPECT_EQ(std::string(DeviceAddress), c.address);
        EXPECT_EQ(DeviceAddress[15], '\0');
        EXPECT_EQ(DeviceAddress[sizeof DeviceAddress - 1], '\0');
    }
}

// A gateway at 100.0.0.0, the number 100 in network order, is found like any other: not taken
// for a failed socket call and searched for again.
TEST_F(ResetWaitPageTest, AGatewayAtTheAddressThatReadsAs100IsFound) {
    Run([&] {
        EXPECT_EQ(Page().OnResetDetected(ResetReport::Found(Ip("100.0.0.0"))), 1);
        EXPECT_EQ(Frame().GetActivePage(), &Next());
        EXPECT_FALSE(Page().TimerRunning(kResetWaitTickTimer));
    });
    EXPECT_STREQ(DeviceAddress, "100.0.0.0");
}

TEST_F(ResetWaitPageTest, FailedRunsAreStartedAgainWhileTheBarRuns) {
    PortBlocker blocker(m_port);
    ASSERT_TRUE(blocker.Bound());
    Run([&] {
        ASSERT_TRUE(ServeUntil([&] { return Page().m_nTicks >= 20; }));
        // Reports of 100 so far: still waiting, nothing shown.
        EXPECT_TRUE(Page().TimerRunning(kResetWaitTickTimer));
        EXPECT_EQ(Text(), std::string("\r\n") + kResetWaitNoteText);
        EXPECT_FALSE(CancelEnabled());
        EXPECT_EQ(Bar()->value(), Page().m_nTicks);
        // The gateway turns up: only a run started after this moment can find it.
        FoundAddress.store(Ip("192.168.0.1"));
        blocker.Release();
        ASSERT_TRUE(ServeUntil([&] { return Frame().GetActivePage() == &Next(); }));
        EXPECT_LT(Page().m_nTicks, kResetWaitTicks);
    });
    EXPECT_STREQ(DeviceAddress, "192.168.0.1");
}

TEST_F(ResetWaitPageTest, TheLimitHoldsWhileRunsKeepFailing) {
    PortBlocker blocker(m_port);
    ASSERT_TRUE(blocker.Bound());
    Run([&] {
        ASSERT_TRUE(ServeUntil([&] { return CancelEnabled(); }));
        EXPECT_EQ(Page().m_nTicks, kResetWaitTicks);
        EXPECT_EQ(Bar()->value(), 120);
        EXPECT_FALSE(Page().TimerRunning(kResetWaitTickTimer));
        EXPECT_EQ(Text(), kResetWaitFailedText);
        EXPECT_EQ(StatusText(), kResetTimeoutText);
        // No run is started after the limit: a new one would clear the flag again.
        ServeUntil([] { return false; }, 100);
        EXPECT_EQ(StopDiscovery.load(), 1);
        EXPECT_EQ(Frame().GetActivePage(), &Page());
    });
}

TEST_F(ResetWaitPageTest, NoAnswerWithinTheLimitShowsTheFailureAndCancel) {
    Run([&] {
        ASSERT_TRUE(ServeUntil([&] { return CancelEnabled(); }));
        EXPECT_EQ(Page().m_nTicks, kResetWaitTicks);
        EXPECT_EQ(Bar()->value(), Bar()->maximum());
        EXPECT_FALSE(Page().TimerRunning(kResetWaitTickTimer));
        EXPECT_EQ(StopDiscovery.load(), 1);
        EXPECT_EQ(Text(), kResetWaitFailedText);
        EXPECT_EQ(StatusText(), kResetTimeoutText);
        // Back is offered besides Cancel: the user may try again.
        EXPECT_TRUE(Usable(kIdBack));
        EXPECT_FALSE(InView(Frame(), kIdNext));
        EXPECT_FALSE(InView(Frame(), kIdFinish));
        EXPECT_EQ(Frame().GetActivePage(), &Page());
    });
    EXPECT_TRUE(m_boxes.empty());
}

// Back after the timeout, then Next on the welcome page: a new wait with the whole limit,
// which times out again or finds the gateway like the first.
// After the failure the run log is offered on the page, clear of its texts and bar, and gone
// again while a fresh wait runs.
TEST_F(ResetWaitPageTest, TheFailureOffersTheRunLog) {
    char folder[] = "/tmp/qx-page-log-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    ASSERT_FALSE(platform::OpenRunLog(folder).empty());
    auto shown = [&] {
        QWidget* w = qx::platform::QtWidget(Page().GetDlgItem(kResetWaitShowLogId));
        return w != nullptr && w->isVisible();
    };
    Run([&] {
        EXPECT_FALSE(shown());
        ASSERT_TRUE(ServeUntil([&] { return CancelEnabled(); }));
        ASSERT_TRUE(shown());
        auto* button = qobject_cast<QPushButton*>(
            qx::platform::QtWidget(Page().GetDlgItem(kResetWaitShowLogId)));
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text().toStdString(), "Show log");
        for (int id : {kResetWaitTextId, kResetWaitProgressId, kResetWaitStatusId}) {
            SCOPED_TRACE(id);
            QWidget* other = qx::platform::QtWidget(Page().GetDlgItem(id));
            ASSERT_NE(other, nullptr);
            EXPECT_FALSE(button->geometry().intersects(other->geometry()));
        }
        Click(kIdBack);
        Click(kIdNext);
        ASSERT_EQ(Frame().GetActivePage(), &Page());
        EXPECT_FALSE(shown());
    });
    platform::CloseRunLog("test over");
    platform::ClearRunLog();
    std::filesystem::remove_all(folder);
}

// Where the run set the address up itself, the note says it goes again by itself instead of
// asking the user to set the network back.
TEST_F(ResetWaitPageTest, TheNoteSaysAnAddressTheRunSetUpGoesByItself) {
    if (std::string why = test::NetnsPair::Unavailable(); !why.empty())
        GTEST_SKIP() << "SKIPPED: an address set up in a network namespace: " << why;
    test::NetnsPair net;
    ASSERT_TRUE(net.Ok()) << net.Error();
    ASSERT_TRUE(net.RemovePcAddresses());
    char runtime[] = "/tmp/qx-page-note-XXXXXX";
    ASSERT_NE(mkdtemp(runtime), nullptr);
    setenv("XDG_RUNTIME_DIR", runtime, 1);
    SetupResult setup;
    net.RunInPc([&] { setup = SetUpComputerAddress("qxv0", false); });
    ASSERT_TRUE(setup.added) << setup.text;
    Run([&] {
        EXPECT_EQ(Text(),
                  "\r\nOnce the recovery process is complete,\r\nthe address 192.168.0.99/24 "
                  "that was set up\r\non qxv0 for it is removed again:\r\nnothing needs to be "
                  "set back.");
    });
    net.RunInPc([] { RemoveComputerAddress(); });
    std::filesystem::remove_all(runtime);
}

TEST_F(ResetWaitPageTest, BackAfterTheTimeoutLeadsToAFreshWait) {
    Run([&] {
        for (const bool found : {false, true}) {
            SCOPED_TRACE(found ? "found on the retry" : "timed out again");
            ASSERT_TRUE(ServeUntil([&] { return CancelEnabled(); }));
            QWidget* back = qx::platform::QtWidget(Frame().GetDlgItem(kIdBack));
            ASSERT_TRUE(Usable(kIdBack));
            // A click near its left edge reaches Back, not the notice line beside it.
            EXPECT_EQ(qx::platform::QtWidget(Frame().GetSafeHwnd())
                          ->childAt(back->geometry().topLeft() + QPoint(3, 3)),
                      back);
            Click(kIdBack);
            ASSERT_EQ(Frame().GetActivePage(), &m_wizard->welcome);
            EXPECT_TRUE(Usable(kIdNext));
            EXPECT_FALSE(InView(Frame(), kIdBack));
            EXPECT_FALSE(InView(Frame(), kIdCancelButton));
            EXPECT_FALSE(InView(Frame(), kIdFinish));

            Click(kIdNext);
            ASSERT_EQ(Frame().GetActivePage(), &Page());
            EXPECT_EQ(Page().m_nTicks, 0);
            EXPECT_EQ(Bar()->value(), 0);
            EXPECT_TRUE(Page().TimerRunning(kResetWaitTickTimer));
            EXPECT_TRUE(Page().TimerRunning(kResetWaitUsbTimer));
            EXPECT_TRUE(Page().DiscoveryRunning());
            EXPECT_EQ(Text(), std::string("\r\n") + kResetWaitNoteText);
            EXPECT_EQ(StatusText(), kResetWaitStatusText);
            EXPECT_TRUE(InView(Frame(), kIdCancelButton));
            EXPECT_FALSE(CancelEnabled());
            EXPECT_FALSE(InView(Frame(), kIdBack));
            EXPECT_FALSE(InView(Frame(), kIdNext));
            if (!found) {
                ASSERT_TRUE(ServeUntil([&] { return CancelEnabled(); }));
                EXPECT_EQ(Page().m_nTicks, kResetWaitTicks);
                EXPECT_EQ(Text(), kResetWaitFailedText);
                continue;
            }
            ASSERT_TRUE(ServeUntil([&] { return Page().m_nTicks >= 5; }));
            FoundAddress.store(Ip("192.168.0.1"));
            ASSERT_TRUE(ServeUntil([&] { return Frame().GetActivePage() == &Next(); }));
            EXPECT_LT(Page().m_nTicks, kResetWaitTicks);
        }
    });
    EXPECT_STREQ(DeviceAddress, "192.168.0.1");
}

// After the timeout nothing holds the focus; the keyboard still reaches the enabled Cancel:
// Escape as the close button, or Tab to the button and Enter on it.
TEST_F(ResetWaitPageTest, AfterTheTimeoutTheKeyboardReachesCancel) {
    for (const bool tab : {false, true}) {
        SCOPED_TRACE(tab ? "Tab, Enter" : "Escape");
        if (tab)
            m_wizard = std::make_unique<Wizard>();
        const int result = Run([&] {
            ASSERT_TRUE(ServeUntil([&] { return CancelEnabled(); }));
            QWidget* window = qx::platform::QtWidget(Frame().GetSafeHwnd());
            test::Activate(window);
            if (QWidget* focus = QApplication::focusWidget())
                focus->clearFocus();
            if (tab) {
                test::PressKey(window, Qt::Key_Tab);
                ASSERT_EQ(QApplication::focusWidget(),
                          qx::platform::QtWidget(Frame().GetDlgItem(kIdCancelButton)));
                test::PressKey(window, Qt::Key_Return);
            } else {
                test::PressKey(window, Qt::Key_Escape);
            }
        });
        EXPECT_EQ(result, platform::kIdCancel);
    }
}

TEST_F(ResetWaitPageTest, AGatewayOnUsbStopsTheWaitWithItsBoxAndText) {
    Run([&] {
        ASSERT_TRUE(ServeUntil([&] { return Page().m_nTicks >= 5; }));
        m_devices = {"USB\\VID_3F2B&PID_7C05&REV_0100,USB\\VID_3F2B&PID_7C05"};
        InjectUsbDevices(&m_devices);
        ASSERT_TRUE(ServeUntil([&] { return CancelEnabled(); }));
        ASSERT_EQ(m_boxes.size(), 1u);
        EXPECT_EQ(m_boxes[0].text, kUsbRefusalText);
        EXPECT_EQ(m_boxes[0].title, kAppTitle);
        EXPECT_EQ(m_boxes[0].icon, platform::MessageIcon::Error);
        EXPECT_EQ(Text(), kResetWaitUsbText);
        EXPECT_LT(Page().m_nTicks, kResetWaitTicks);
        EXPECT_FALSE(Page().TimerRunning(kResetWaitTickTimer));
        EXPECT_FALSE(Page().TimerRunning(kResetWaitUsbTimer));
        EXPECT_EQ(Frame().GetActivePage(), &Page());
    });
}

TEST_F(ResetWaitPageTest, ClickingIntoTheTextLeavesNoCaret) {
    platform::SetTimeScale(1.0);
    Run([&] {
        auto* edit = qobject_cast<QPlainTextEdit*>(
            qx::platform::QtWidget(Page().GetDlgItem(kResetWaitTextId)));
        ASSERT_NE(edit, nullptr);
        qx::platform::QtWidget(Frame().GetSafeHwnd())->activateWindow();
        edit->setFocus(Qt::MouseFocusReason);
        ServeUntil([&] { return !edit->hasFocus(); }, 1000);
        EXPECT_FALSE(edit->hasFocus());
        EXPECT_EQ(edit->cursorWidth(), 0);
        EXPECT_FALSE(edit->isReadOnly());
    });
}

// Closing while discovery still runs neither hangs nor leaves a thread behind.
TEST_F(ResetWaitPageTest, EndingTheWizardDuringTheWaitStopsDiscovery) {
    platform::SetTimeScale(1.0);
    Run([&] {
        ServeUntil([] { return false; }, 50);
        Frame().EndDialog(platform::kIdCancel);
    });
    EXPECT_EQ(StopDiscovery.load(), 1);
}

}  // namespace
}  // namespace qx
