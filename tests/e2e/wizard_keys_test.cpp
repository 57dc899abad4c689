// The wizard's own frame and pages, in process and offscreen, against qx-gateway-sim on
// loopback, driven by real key events as a user would: a click into the task board (which
// hands the focus to the frame), then Enter and Escape, at every stage of a run. Nothing but
// Finish or an enabled Cancel may end the run, and Enter at the end is Finish.
#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "detect/discovery.h"
#include "detect/usb_device_list.h"
#include "image/container.h"
#include "image/version_probe.h"
#include "link/link_state.h"
#include "platform/shutdown.h"
#include "platform/time_scale.h"
#include "recovery/recovery_sequence.h"
#include "tests/e2e/recovery_e2e_support.h"
#include "tests/support/discovery_seams.h"
#include "tests/support/serve_events.h"
#include "tests/support/ui_keys.h"
#include "tests/unit/ui_test_support.h"
#include "ui/options.h"
#include "ui/qt/task_board_view.h"
#include "ui/recovery_page.h"
#include "ui/recovery_wizard_dlg.h"
#include "ui/reset_wait_page.h"
#include "ui/welcome_page.h"

namespace qx {
namespace {
using namespace qx::test;

constexpr double kScale = 0.05;
// An erase takes a second of the simulator's time, so that the keys land inside it.
constexpr const char* kEraseMs = "20000";
constexpr size_t kFirmwareSize = 3000000;  // a transfer of some thousand blocks
constexpr int kBoundMs = 30000;

// The moments of a run come at the simulator's pace, slower under the sanitizers.
bool ServeUntil(const std::function<bool()>& done, int bound_ms = kBoundMs) {
    return test::ServeUntil(done, bound_ms);
}

class WizardKeysTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(m_dir.Path().empty());
        for (const char* sub : {"home/.config", "runtime", "tmp"})
            fs::create_directories(m_dir.Path() / sub);
        fs::permissions(m_dir.Path() / "runtime", fs::perms::owner_all);
        setenv("HOME", (m_dir.Path() / "home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (m_dir.Path() / "home/.config").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (m_dir.Path() / "runtime").c_str(), 1);
        setenv("TMPDIR", (m_dir.Path() / "tmp").c_str(), 1);
        InjectUsbDevices(&m_noDevices);
        m_images = SampleImages::Make(kFirmwareSize, "1.0.2.0.1-x");
        m_images.WriteTo(m_dir.Path() / "image", false);
    }
    void TearDown() override {
        m_sim.Stop();
        InjectUsbDevices(nullptr);
        RemoveContainerPath();
        EndLoopbackDiscovery();
    }

    // The simulator answers discovery on its own loopback address, after a while.
    void Start(std::vector<std::string> sim_args) {
        platform::ClearShutdown();
        ClearLinkState();
        ClearRecoveryState();
        ClearDiscoveryState();
        ClearVersionFlags();
        // A simulator of an earlier case leaves its ready file and partitions behind.
        fs::remove(m_dir.Path() / "sim.ready");
        fs::remove_all(m_dir.Path() / "flash");
        sim_args.insert(sim_args.end(), {"--time-scale", std::to_string(kScale), "--discovery-bind",
                                         "127.0.0.2", "--discovery-port", "0", "--answer-after",
                                         "20000", "--erase-ms", kEraseMs});
        ASSERT_TRUE(m_sim.Start(m_dir.Path(), sim_args, "127.0.0.2"));
        Options options;
        options.control_port = m_sim.Port();
        options.discovery_port = m_sim.DiscoveryPort();
        options.broadcast_address = "127.0.0.2";
        options.local_addresses = {"127.0.0.1"};
        options.time_scale = kScale;
        options.image_folder = (m_dir.Path() / "image").string();
        options.is_windows6 = 0;
        ASSERT_EQ(ApplyOptions(options), "");
    }

    // The wizard as the main dialog assembles it; script runs once the welcome page shows.
    int RunWizard(const std::function<void()>& script) {
        m_frame = std::make_unique<CRecoveryWizardDlg>(nullptr);
        CWelcomePage welcome;
        CResetWaitPage wait;
        CRecoveryPage recovery;
        m_recovery = &recovery;
        m_frame->AddPage(welcome, kWelcomePageId);
        m_frame->AddPage(wait, kResetWaitPageId);
        m_frame->AddPage(recovery, kRecoveryPageId);
        const int result = RunModal(*m_frame, script);
        m_recovery = nullptr;
        return result;
    }
    CWizardDlg& Frame() { return *m_frame; }
    QWidget* Window() { return qx::platform::QtWidget(m_frame->GetSafeHwnd()); }
    bool Usable(int id) {
        QWidget* button = qx::platform::QtWidget(Frame().GetDlgItem(id));
        return button != nullptr && button->isVisible() && button->isEnabled();
    }
    TaskBoardView* Board() {
        return m_recovery != nullptr ? dynamic_cast<TaskBoardView*>(m_recovery->m_pBoard) : nullptr;
    }
    bool Transcript(const char* line) {
        const std::vector<std::string> lines = m_sim.ClientLines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    // A click into the board (or, before it exists, into the page's text), then the keys.
    void ClickAndPress(const std::vector<Qt::Key>& keys) {
        Activate(Window());
        if (TaskBoardView* board = Board(); board != nullptr && board->isVisible()) {
            QTest::mouseClick(board->viewport(), Qt::LeftButton, {}, QPoint(40, 30));
        } else if (QWidget* text = Window()->findChild<QWidget*>("ctrl_1004")) {
            QTest::mouseClick(qobject_cast<QPlainTextEdit*>(text)->viewport(), Qt::LeftButton, {},
                              QPoint(20, 20));
        }
        // The page's focus handlers run before a hand reaches the keys.
        ServeUntil([] { return false; }, 20);
        for (Qt::Key key : keys)
            PressKey(Window(), key);
    }

    TempDir m_dir;
    SimProcess m_sim;
    SampleImages m_images;
    std::vector<std::string> m_noDevices;
    std::unique_ptr<CRecoveryWizardDlg> m_frame;
    CRecoveryPage* m_recovery = nullptr;
};

TEST_F(WizardKeysTest, EnterAndEscapeNeverCutARunShortAndEnterAtTheEndIsFinish) {
    Start({});
    const struct {
        const char* moment;
        std::function<bool()> reached;
    } moments[] = {
        {"reset wait",
         [&] { return Frame().GetActivePage() == Frame().FindPage(kResetWaitPageId); }},
        {"erase",
         [&] {
             return Board() != nullptr && Board()->ProgressShown(2, 0) &&
                    Transcript("STOR fw.img mtd0");
         }},
        {"transfer", [&] { return Board() != nullptr && Board()->ProgressShown(3, 0); }},
        {"reboot wait", [&] { return Transcript("REBOOT") && !Usable(kIdFinish); }},
    };
    const int result = RunWizard([&] {
        QTest::mouseClick(qx::platform::QtWidget(Frame().GetDlgItem(kIdNext)), Qt::LeftButton);
        for (const auto& m : moments) {
            SCOPED_TRACE(m.moment);
            ASSERT_TRUE(ServeUntil(m.reached)) << "the moment never came";
            ClickAndPress({Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape});
            ASSERT_TRUE(Frame().InModalRun()) << "a key ended the run";
        }
        SCOPED_TRACE("end");
        ASSERT_TRUE(ServeUntil([&] { return Usable(kIdFinish); }));
        ClickAndPress({Qt::Key_Escape});
        ASSERT_TRUE(Frame().InModalRun()) << "Escape ended the run at its end";
        ClickAndPress({Qt::Key_Return});
    });
    EXPECT_EQ(result, kIdFinish);
    m_sim.Stop();
    // The run went on to its end after every key: each partition holds what it must.
    EXPECT_EQ(m_sim.Partition(0), m_images.firmware);
    EXPECT_EQ(m_sim.Partition(1), m_images.record);
    EXPECT_TRUE(Transcript("STOR config.xml mtd4"));
    EXPECT_TRUE(Transcript("REBOOT"));
}

// A login refused: the failure leaves nothing focused; Escape, and Enter, still end the
// wizard as a cancel, as the enabled Cancel does.
TEST_F(WizardKeysTest, AfterALoginFailureEscapeOrEnterCancels) {
    for (const Qt::Key key : {Qt::Key_Escape, Qt::Key_Return}) {
        SCOPED_TRACE(key == Qt::Key_Escape ? "Escape" : "Enter");
        m_sim.Stop();
        Start({"--credential", "other"});
        const int result = RunWizard([&] {
            QTest::mouseClick(qx::platform::QtWidget(Frame().GetDlgItem(kIdNext)), Qt::LeftButton);
            // The login thread enables Cancel before it hands back its result.
            ASSERT_TRUE(ServeUntil(
                [&] { return Usable(kIdCancelButton) && m_recovery->LoginResult() != -100; }));
            ASSERT_EQ(m_recovery->LoginResult(), -1);
            Activate(Window());
            if (QWidget* focus = QApplication::focusWidget())
                focus->clearFocus();
            PressKey(Window(), key);
        });
        EXPECT_EQ(result, platform::kIdCancel);
    }
}

}  // namespace
}  // namespace qx
