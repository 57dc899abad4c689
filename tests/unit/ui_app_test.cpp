// The application's frame, welcome page and main dialog, in process and offscreen.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <set>

#include <unistd.h>
#include <QFontInfo>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <cstdio>
#include <fstream>

#include "detect/discovery.h"
#include "detect/usb_device_list.h"
#include "image/container.h"
#include "link/link_state.h"
#include "platform/time_scale.h"
#include "platform/ui/dialog_template.h"
#include "tests/support/ui_keys.h"
#include "tests/unit/plan_folder.h"
#include "tests/unit/ui_test_support.h"
#include "ui/app_texts.h"
#include "ui/main_dlg.h"
#include "ui/plan_problem_box.h"
#include "ui/recovery_page.h"
#include "ui/recovery_wizard_dlg.h"
#include "ui/reset_wait_page.h"
#include "ui/settings.h"
#include "ui/welcome_page.h"

namespace qx {
namespace {

// Id of a bare page that stands after the welcome page, so that Next has somewhere to go.
constexpr int kAfterWelcomeId = 950;
// Registered while the program's globals are initialised, so the template is there before a test
// shows a page with this id. The constant exists to make that call happen; the template has no
// controls.
const bool kRegistered =
    platform::RegisterDialogTemplate({kAfterWelcomeId,
                                      "",
                                      266,
                                      132,
                                      platform::kChild | platform::kHidden | platform::kDisabled,
                                      {}});

// Compared character for character, so the spaces before some line ends and each \r\n count. The
// breaks inside sentences matter as well, because the text is shown without wrapping.
const char* const kExpectedText =
    "Welcome to the Vendrolix QX Critical Recovery.\r\n\r\n"
    "Step 1 : \r\n"
    "Please set your Computer's Network Interface\r\nCard to the following Static IP "
    "Settings.\r\n\r\nIP : 192.168.0.99\r\nSUBNET : 255.255.255.0\r\nGATEWAY : 192.168.0.1\r\n\r\n"
    "Step 2 : \r\n"
    "- Unplug the Black Power Cord from the back of\r\nthe DSL Gateway next to the Yellow "
    "Ethernet Port.\r\nStart depressing the reset button, and \r\nIMMEDIATELY plug the Black "
    "Power Cord back\r\nin.\r\n\r\n- Continue to hold in the reset button until you see\r\nthe "
    "power LED turn solid AMBER. As soon as the\r\npower LED turns solid AMBER, release the "
    "reset\r\nbutton.\r\n\r\n"
    "Click on next to continue.";

// Runs a frame with the welcome page and a bare page behind it, with an empty list of USB devices
// put in place. The frame is declared before its pages, so the pages are destroyed first.
class WelcomeTest : public ::testing::Test {
  protected:
    void SetUp() override { InjectUsbDevices(&m_noDevices); }
    // The list was given by address and dies with the fixture, so it is withdrawn here.
    void TearDown() override { InjectUsbDevices(nullptr); }

    // The pages are added in the order the wizard walks them, then the script runs inside the
    // modal run. An ASSERT that fails in a script leaves only the script, and the code after Run
    // still executes.
    int Run(const std::function<void(CWelcomePage&)>& script) {
        m_frame.AddPage(m_welcome, kWelcomePageId);
        m_frame.AddPage(m_next, kAfterWelcomeId);
        return test::RunModal(m_frame, [&] { script(m_welcome); });
    }
    // Qt calls a widget visible only when its ancestors are shown too, so this answer means
    // something only inside Run.
    bool Visible(int id) { return qx::platform::QtWidget(m_frame.GetDlgItem(id))->isVisible(); }
    bool Enabled(int id) { return qx::platform::QtWidget(m_frame.GetDlgItem(id))->isEnabled(); }

    std::vector<std::string> m_noDevices;
    // Holds images that pass the plan check Next makes, without which a click on Next would stay
    // on the welcome page.
    test::UsableImageFolder m_images;
    CRecoveryWizardDlg m_frame{nullptr};
    CWelcomePage m_welcome;
    CWizardPage m_next{kAfterWelcomeId};
};

TEST_F(WelcomeTest, ShowsTheSixPiecesBlueOnWhiteInSixteenPixelArial) {
    Run([&](CWelcomePage& page) {
        EXPECT_EQ(page.m_strText, kExpectedText);
        EXPECT_EQ(page.GetDlgItemText(kWelcomeTextId), kExpectedText);
        auto* edit = qobject_cast<QPlainTextEdit*>(platform::QtItem(page, kWelcomeTextId));
        ASSERT_NE(edit, nullptr);
        // QFontInfo tells which font is really used after matching, not which was asked for. Where
        // Arial is not installed, Liberation Sans, which has the same character widths, is
        // accepted.
        const QFontInfo font(edit->font());
        EXPECT_EQ(font.pixelSize(), 16);
        EXPECT_TRUE(font.family() == "Arial" || font.family() == "Liberation Sans")
            << font.family().toStdString();
        EXPECT_EQ(edit->palette().color(QPalette::Text), QColor(0, 0, 0xF0));
        EXPECT_EQ(edit->palette().color(QPalette::Base), QColor(255, 255, 255));
        EXPECT_FALSE(edit->isReadOnly());
        // The lines are not wrapped: each must fit across the text.
        const QFontMetrics metrics(edit->font());
        // The document margin lies on both sides of the text, hence twice: a viewport of 300 with
        // a margin of 4 leaves 292 for a line.
        const int room = edit->viewport()->width() - 2 * int(edit->document()->documentMargin());
        // The edit control hands its text back with plain \n, unlike the \r\n of the strings
        // compared above.
        for (const QString& line : edit->toPlainText().split('\n')) {
            EXPECT_LE(metrics.horizontalAdvance(line), room) << line.toStdString();
        }
    });
}

TEST_F(WelcomeTest, TheFirstViewShowsOnlyNextAndTheFrameItsTitle) {
    Run([&](CWelcomePage&) {
        EXPECT_TRUE(Visible(kIdNext));
        EXPECT_TRUE(Enabled(kIdNext));
        EXPECT_FALSE(Visible(kIdBack));
        EXPECT_FALSE(Visible(kIdFinish));
        EXPECT_FALSE(Visible(kIdCancelButton));
        EXPECT_EQ(qx::platform::QtWidget(m_frame.GetSafeHwnd())->windowTitle(),
                  "Vendrolix QX Critical Recovery Utility");
        EXPECT_EQ(m_frame.GetDlgItemText(kNoticeId), kNoticeLine);
        // Next, Finish and Cancel share one rectangle; Back, only ever shown beside Cancel,
        // sits to its left without covering it or the notice line's text.
        const QRect next = qx::platform::QtWidget(m_frame.GetDlgItem(kIdNext))->geometry();
        for (int id : {kIdFinish, kIdCancelButton}) {
            EXPECT_EQ(qx::platform::QtWidget(m_frame.GetDlgItem(id))->geometry(), next) << id;
        }
        const QRect back = qx::platform::QtWidget(m_frame.GetDlgItem(kIdBack))->geometry();
        EXPECT_EQ(back.size(), next.size());
        EXPECT_EQ(back.top(), next.top());
        // right() is the last pixel inside Back, so the two buttons may touch but not share a
        // pixel.
        EXPECT_LT(back.right(), next.left());
        QWidget* notice = qx::platform::QtWidget(m_frame.GetDlgItem(kNoticeId));
        // Measures where the words end, not the control: the notice control may reach under Back
        // as long as its text does not.
        const int text_end =
            notice->x() + notice->fontMetrics().horizontalAdvance(QString::fromUtf8(kNoticeLine));
        EXPECT_LT(text_end, back.left());
        // The page sits at the placeholder.
        EXPECT_EQ(qx::platform::QtWidget(m_welcome.GetSafeHwnd())->pos(),
                  qx::platform::QtWidget(m_frame.GetDlgItem(kPlaceholderId))->pos());
    });
}

TEST_F(WelcomeTest, ClickingIntoTheTextLeavesNoFocusInIt) {
    Run([&](CWelcomePage& page) {
        QWidget* window = qx::platform::QtWidget(m_frame.GetSafeHwnd());
        // Qt gives a widget the focus only in the active window; in an inactive one the checks
        // below would hold for the wrong reason.
        window->activateWindow();
        QApplication::setActiveWindow(window);
        auto* edit = qobject_cast<QPlainTextEdit*>(platform::QtItem(page, kWelcomeTextId));
        ASSERT_NE(edit, nullptr);
        // The viewport is the child that receives the mouse in a scrolling Qt control, so the
        // click goes there and not to the edit itself.
        QTest::mouseClick(edit->viewport(), Qt::LeftButton, {}, QPoint(20, 20));
        // Lets the event loop run for 20 ms, so a focus change that is posted rather than made at
        // once has happened before the check.
        QTest::qWait(20);
        EXPECT_FALSE(edit->hasFocus());
        // The second way in, by keyboard: the focus must be handed on whatever the reason it came
        // for.
        edit->setFocus(Qt::TabFocusReason);
        QTest::qWait(20);
        EXPECT_FALSE(edit->hasFocus());
        EXPECT_EQ(edit->cursorWidth(), 0);
    });
}

// Goes through the real click, plan check included, so it relies on the usable image folder of the
// fixture.
TEST_F(WelcomeTest, NextLeavesOnlyADisabledCancelInView) {
    Run([&](CWelcomePage&) {
        qobject_cast<QPushButton*>(qx::platform::QtWidget(m_frame.GetDlgItem(kIdNext)))->click();
        EXPECT_TRUE(m_next.m_bActive);
        EXPECT_TRUE(Visible(kIdCancelButton));
        EXPECT_FALSE(Enabled(kIdCancelButton));
        EXPECT_FALSE(Visible(kIdNext));
        EXPECT_FALSE(Visible(kIdBack));
        EXPECT_FALSE(Visible(kIdFinish));
    });
}

// Enter with nothing focused (a click into the text hands the focus on) is the page's default
// button: Next, the only one in view; Escape with Cancel hidden but enabled closes the wizard.
TEST_F(WelcomeTest, EnterIsNextAndEscapeCloses) {
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
        SCOPED_TRACE(key);
        // A modal run ends with each key, so every pass builds its own frame and pages. From the
        // fixture only the USB list and the image folder are used.
        CRecoveryWizardDlg frame(nullptr);
        CWelcomePage welcome;
        CWizardPage next(kAfterWelcomeId);
        frame.AddPage(welcome, kWelcomePageId);
        frame.AddPage(next, kAfterWelcomeId);
        bool went_on = false;
        const int result = test::RunModal(frame, [&] {
            QWidget* window = qx::platform::QtWidget(frame.GetSafeHwnd());
            test::Activate(window);
            // Clears whatever control holds the focus, so that the key reaches the window's
            // default handling and not a focused button.
            if (QWidget* focus = QApplication::focusWidget())
                focus->clearFocus();
            test::PressKey(window, key);
            // Read while the frame is still up, before the run is ended below.
            went_on = next.m_bActive;
            // Enter leaves the wizard running on the next page, so the run must be ended by hand
            // or RunModal would not return. Escape has already ended it, and its own result must
            // stand.
            if (frame.InModalRun())
                frame.EndAllModalRuns(kIdFinish);
        });
        EXPECT_EQ(went_on, key != Qt::Key_Escape);
        // Escape gives the wizard's own cancel result; kIdFinish is simply the value handed to
        // EndAllModalRuns above.
        EXPECT_EQ(result, key == Qt::Key_Escape ? platform::kIdCancel : kIdFinish);
    }
}

// Controls are found by their ids: a second control of one id in one window is never found
// (on Windows never even made: "Show log" once had the notice line's id and never appeared).
TEST(DialogTemplates, EveryIdIsUniqueInItsWindow) {
    // The frame and the pages, linked in through their ids.
    for (const int id : {kFrameTemplateId, kWelcomePageId, kResetWaitPageId, kRecoveryPageId})
        ASSERT_NE(platform::FindDialogTemplate(id), nullptr) << id;
    for (const int id : platform::DialogTemplateIds()) {
        // Starts empty for each template, since an id has to be unique only within one window;
        // insert reports false in second when the id is already there.
        std::set<int> seen;
        for (const platform::ControlTemplate& control : platform::FindDialogTemplate(id)->controls)
            EXPECT_TRUE(seen.insert(control.id).second)
                << "template " << id << " has control " << control.id << " twice";
    }
    // The buttons the frame gets as it goes.
    for (const platform::ControlTemplate& control :
         platform::FindDialogTemplate(kFrameTemplateId)->controls)
        EXPECT_NE(control.id, kShowLogButtonId) << "Show log has the id of a frame's control";
}

// Next checks the image plan before the reset wait: a folder that would fail a stage is named
// in a box with "Choose folder...", and the wizard stays on the welcome page until a folder
// holds; the choice is kept in ImageFolder.
TEST_F(WelcomeTest, NextChecksTheImagePlanFirst) {
    // Gets two files that both match *.img, which the plan cannot choose between.
    test::TempDir bad;
    test::TempDir config;
    // The settings are read and written where XDG_CONFIG_HOME points.
    const char* saved_config = std::getenv("XDG_CONFIG_HOME");
    // Copied into a string because the pointer from getenv may no longer hold the old value after
    // the setenv below. An unset variable is kept apart from an empty one.
    const std::optional<std::string> saved =
        saved_config != nullptr ? std::optional<std::string>(saved_config) : std::nullopt;
    // Has to come before the folder choice is made, so that nothing is written into the real
    // settings.
    setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    test::WriteFile(bad.path() + "/a.img", "hsqs one");
    test::WriteFile(bad.path() + "/b.img", "hsqs two");
    SetImageFolderChoice({bad.path(), "test", {}});
    std::vector<std::string> asked;
    std::string answer;  // "": the box is closed
    // The hook answers in place of the box, so no one has to click. It keeps references to asked
    // and answer, and is therefore removed before they go out of scope.
    SetFolderPromptHook([&](const std::string& text) {
        asked.push_back(text);
        return answer;
    });
    Run([&](CWelcomePage&) {
        auto* next =
            qobject_cast<QPushButton*>(qx::platform::QtWidget(m_frame.GetDlgItem(kIdNext)));
        // By the time click() returns the prompt has been asked and answered, so the counts can be
        // checked at once.
        next->click();
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_NE(asked[0].find("Multiple image files found"), std::string::npos) << asked[0];
        EXPECT_NE(asked[0].find("folder: " + bad.path()), std::string::npos) << asked[0];
        // The message must name both files, so the user can see which ones clash.
        EXPECT_NE(asked[0].find("pattern: *.img\n  found: a.img, b.img"), std::string::npos)
            << asked[0];
        EXPECT_FALSE(m_next.m_bActive);
        EXPECT_TRUE(Visible(kIdNext));
        EXPECT_FALSE(Visible(kIdCancelButton));

        // The bad folder is still in use, so the second click asks once more, which makes two
        // prompts. The good answer is then taken without a third, and the wizard moves on.
        answer = m_images.path();
        next->click();
        EXPECT_EQ(asked.size(), 2u);
        EXPECT_TRUE(m_next.m_bActive);
        EXPECT_FALSE(Visible(kIdNext));
    });
    SetFolderPromptHook(nullptr);
    // The choice must hold both for the running program and in the stored settings.
    EXPECT_EQ(ImageFolderInUse().folder, m_images.path());
    EXPECT_EQ(LoadSettings().image_folder, m_images.path());
    // Unset again when it was not set before, since an empty value is not the same as none.
    if (saved)
        setenv("XDG_CONFIG_HOME", saved->c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
}

struct SocketCase {
    // What the replaced socket start answers: -1 for a failed start, otherwise a version number.
    int version;
    const char* text;  // nullptr: the wizard runs
};

// Every message box is recorded and answered with OK by the hook, so a dialog that reports an
// error does not wait for a user.
class MainDlgSocketTest : public ::testing::TestWithParam<SocketCase> {
  protected:
    void SetUp() override {
        InjectUsbDevices(&m_noDevices);
        platform::SetMessageBoxHook([this](const platform::MessageBoxCall& call) {
            m_calls.push_back(call);
            return platform::kIdOk;
        });
    }
    void TearDown() override {
        // The hook refers to this fixture's list of calls, so it is removed before the fixture
        // goes.
        platform::SetMessageBoxHook(nullptr);
        CMainDlg::SetSocketStart(nullptr);
        InjectUsbDevices(nullptr);
    }
    std::vector<std::string> m_noDevices;
    std::vector<platform::MessageBoxCall> m_calls;
};

TEST_P(MainDlgSocketTest, ASocketLibraryThatDoesNotStartShowsItsBoxAndNoWizard) {
    const SocketCase c = GetParam();
    CMainDlg::SetSocketStart([&] { return c.version; });
    Options options;
    // Lets the dialog close by itself once it is shown; that is why the case that reaches the
    // wizard ends with kIdCancel.
    options.quit_after_shown = true;
    CMainDlg dialog(options);
    dialog.DoModal();
    if (c.text == nullptr) {
        EXPECT_TRUE(m_calls.empty());
        EXPECT_EQ(dialog.FrameResult(), platform::kIdCancel);
        return;
    }
    ASSERT_EQ(m_calls.size(), 1u);
    EXPECT_EQ(m_calls[0].text, c.text);
    EXPECT_EQ(m_calls[0].title, "Vendrolix QX Critical Recovery Utility");
    EXPECT_EQ(m_calls[0].icon, platform::MessageIcon::Error);
    // With no wizard run there is no result from one, and -1 keeps this apart from a cancelled
    // wizard.
    EXPECT_EQ(dialog.FrameResult(), -1);
}

// A Winsock version has its major number in the low byte and its minor in the high one. 0x0202 is
// 2.2 and 0x0001 is 1.0, so a newer and an older library are both turned away; only 1.1 (0x0101)
// runs the wizard.
INSTANTIATE_TEST_SUITE_P(Versions, MainDlgSocketTest,
                         ::testing::Values(SocketCase{-1, "Winsock failed to start!"},
                                           SocketCase{0x0202, "Winsock version check failed !"},
                                           SocketCase{0x0001, "Winsock version check failed !"},
                                           SocketCase{0x0101, nullptr}));

class MainDlgCleanUpTest : public ::testing::Test {
  protected:
    void SetUp() override {
        InjectUsbDevices(&m_noDevices);
        // Shortens the program's scaled waits to a hundredth; the scale is global, so TearDown
        // sets it back to 1.
        platform::SetTimeScale(0.01);
    }
    void TearDown() override {
        platform::SetTimeScale(1.0);
        InjectUsbDevices(nullptr);
        // Leaves discovery stopped and the container removed even when a check failed half-way,
        // since both outlive the test.
        StopDiscovery.store(1);
        RemoveContainerPath();
    }
    std::vector<std::string> m_noDevices;
};

TEST_F(MainDlgCleanUpTest, AfterTheWizardTheContainerIsGoneAndARunningDiscoveryIsStopped) {
    // Must succeed before ContainerPath is used to write the file.
    ASSERT_EQ(CreateContainerPath(), 1);
    // The unnamed stream closes at the end of this statement, so the file is complete when the
    // next line looks for it.
    std::ofstream(ContainerPath) << "LMMC";
    ASSERT_EQ(access(ContainerPath, F_OK), 0);
    // 0 is the state of a discovery that may go on; the dialog has to turn it to 1 on its way out.
    StopDiscovery.store(0);
    Options options;
    options.quit_after_shown = true;
    CMainDlg dialog(options);
    dialog.DoModal();
    EXPECT_EQ(dialog.FrameResult(), platform::kIdCancel);
    // access answers 0 only for a file that exists, so any other answer means the container is
    // gone.
    EXPECT_NE(access(ContainerPath, F_OK), 0);
    EXPECT_EQ(StopDiscovery.load(), 1);
}

TEST_F(MainDlgCleanUpTest, AGivenDeviceAddressIsStoredForTheLogin) {
    Options options;
    options.quit_after_shown = true;
    options.device = "127.0.0.42";
    CMainDlg dialog(options);
    dialog.DoModal();
    // DeviceAddress is a global C string, so the address is still there after the dialog has ended
    // and is compared by content.
    EXPECT_STREQ(DeviceAddress, "127.0.0.42");
}

}  // namespace
}  // namespace qx
