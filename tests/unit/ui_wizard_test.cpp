// The wizard frame's navigation and the page base, with recording test pages.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <string>
#include <vector>

#include "platform/ui/dialog_template.h"
#include "platform/ui/ui_thread.h"
#include "platform/ui/worker_thread.h"
#include "tests/unit/ui_test_support.h"
#include "ui/wizard_dlg.h"

namespace qx {
namespace {

using platform::ControlKind;
using platform::DialogTemplate;

// Drives the wizard frame inside a modal run and checks the active page, the button states and the
// order of the page hooks after a step. The fixture builds a frame with pages A, B and C, whose
// hooks append "page:hook" entries to one shared log. A test hands a script to Run, which executes
// it while the dialog is open; destruction hooks come after the script, so they are checked once
// Run has returned. Click empties the log first, so an expected log covers just what followed the
// last click.
constexpr int kFrameTemplate = 900;
constexpr int kFrameWithoutBack = 901;
constexpr int kEditId = 1001;

// All four buttons share one rectangle, which does no harm because the tests reach them by id,
// never by position. Cancel and Back start hidden; a frame without Back serves the test of
// operations on a missing control.
DialogTemplate FrameTemplate(int id, bool with_back) {
    DialogTemplate frame{id, "Dialog", 263, 153, platform::kCentred, {}};
    frame.controls.push_back(
        {kIdCancelButton, ControlKind::PushButton, "Cancel", 208, 136, 50, 14, platform::kHidden});
    frame.controls.push_back(
        {kIdNext, ControlKind::PushButton, "Next >", 208, 136, 50, 14, platform::kTabStop});
    if (with_back) {
        frame.controls.push_back(
            {kIdBack, ControlKind::PushButton, "< Back", 208, 136, 50, 14, platform::kHidden});
    }
    // This control is the one named to SetPlaceholder. Its height of 133 ends above the buttons,
    // which start at 136.
    frame.controls.push_back({1000, ControlKind::StaticFrame, "", 0, 0, 263, 133, 0});
    frame.controls.push_back(
        {kIdFinish, ControlKind::PushButton, "Finish", 208, 136, 50, 14, platform::kTabStop});
    return frame;
}

// Registration happens in the initializer of a namespace constant, so the templates exist before
// main starts any test. The value itself carries no information.
const bool kRegistered = [] {
    platform::RegisterDialogTemplate(FrameTemplate(kFrameTemplate, true));
    platform::RegisterDialogTemplate(FrameTemplate(kFrameWithoutBack, false));
    // A page's window is made from the template named by its page id.
    for (int id : {1, 2, 100, 101, 102}) {
        // Page windows start hidden and disabled, so a page that is visible and enabled in a test
        // was made so by the frame.
        platform::RegisterDialogTemplate(
            {id,
             "",
             100,
             60,
             platform::kChild | platform::kHidden | platform::kDisabled,
             {{kEditId, ControlKind::Edit, "text", 6, 6, 80, 40,
               platform::kMultiLine | platform::kTabStop}}});
    }
    return true;
}();

using Log = std::vector<std::string>;

// Answers what it is told and writes every hook call into the shared log.
class TestPage : public CWizardPage {
  public:
    // The log is kept by reference and must outlive the page.
    TestPage(std::string name, int id, Log& log)
        : CWizardPage(id), m_name(std::move(name)), m_log(log) {}

    // The defaults let everything pass: 0 from next or back follows the page list, 1 from the
    // others agrees. Setting one of the others to 0 makes that hook refuse.
    int next = 0, back = 0, kill = 1, create = 1, finish = 1, query_cancel = 1;
    // Both flags start at the opposite of what the test expects, so a hook that never ran fails
    // the check.
    bool frame_set_in_init = true;
    bool frame_set_in_create = false;

    int OnCreatePage() override {
        frame_set_in_create = m_pFrame != nullptr;
        return Record("Create", create);
    }
    void OnDestroyPage() override { Record("Destroy", 0); }
    int OnKillActive() override { return Record("Kill", kill); }
    void OnSetActive() override { Record("Set", 0); }
    int OnQueryCancel() override { return Record("QueryCancel", query_cancel); }
    int OnWizardBack() override { return Record("Back", back); }
    int OnWizardNext() override { return Record("Next", next); }
    int OnWizardFinish() override { return Record("Finish", finish); }

  protected:
    int OnInitDialog() override {
        // Read before the base class runs, so the flag shows the state on entry to the hook.
        frame_set_in_init = m_pFrame != nullptr;
        return CWizardPage::OnInitDialog();
    }

  private:
    // Hooks without a result pass 0 and drop the answer.
    int Record(const char* hook, int answer) {
        m_log.push_back(m_name + ":" + hook);
        return answer;
    }
    std::string m_name;
    Log& m_log;
};

class WizardTest : public ::testing::Test {
  protected:
    // Page i gets the letter 'A' + i and the id 100 + i: three pages are A/100, B/101 and C/102.
    // Templates are registered for these three ids, so count must not exceed 3. The frame is given
    // references to the pages; holding them by unique_ptr keeps their addresses fixed while the
    // vector grows.
    void MakePages(int count, int frame_template = kFrameTemplate) {
        m_pFrame = std::make_unique<CWizardDlg>(frame_template, nullptr);
        for (int i = 0; i < count; ++i) {
            m_pages.push_back(
                std::make_unique<TestPage>(std::string(1, char('A' + i)), 100 + i, m_log));
            m_pFrame->AddPage(*m_pages.back(), 100 + i);
        }
        m_pFrame->SetPlaceholder(1000);
    }
    // A failed ASSERT in the script returns from the script alone: the run is then ended with
    // kScriptEnded and the test body continues after Run.
    int Run(const std::function<void()>& script) { return test::RunModal(*m_pFrame, script); }

    // Gives null for an id without a push button. Enabled and Click use the result unchecked, so
    // call them only inside Run and with ids the frame template has.
    QPushButton* Button(int id) const {
        return qobject_cast<QPushButton*>(qx::platform::QtWidget(m_pFrame->GetDlgItem(id)));
    }
    bool Enabled(int id) const { return Button(id)->isEnabled(); }
    void Click(int id) {
        m_log.clear();
        // Clicks also while hidden, as the tests below want the handler; a disabled button
        // ignores them as a real one does.
        Button(id)->click();
    }
    TestPage& Page(int i) { return *m_pages[i]; }
    CWizardPage* Active() const { return m_pFrame->GetActivePage(); }

    // Members are destroyed in reverse order: the pages first, then the frame, and the log last,
    // as the pages refer to it.
    Log m_log;
    std::unique_ptr<CWizardDlg> m_pFrame;
    std::vector<std::unique_ptr<TestPage>> m_pages;
};

// The page count and whether Next and Finish are enabled when the run starts.
struct StartCase {
    int pages;
    bool next, finish;
};

class WizardStartTest : public WizardTest, public ::testing::WithParamInterface<StartCase> {};

// With a single page the first is also the last, so Finish is enabled and Next is not; with two or
// three it is the other way round.
TEST_P(WizardStartTest, ButtonStatesFollowThePageCount) {
    const StartCase c = GetParam();
    MakePages(c.pages);
    Run([&] {
        ASSERT_EQ(Active(), &Page(0));
        EXPECT_EQ(Enabled(kIdNext), c.next);
        EXPECT_EQ(Enabled(kIdFinish), c.finish);
        EXPECT_FALSE(Enabled(kIdBack));
        EXPECT_EQ(Button(kIdNext)->text(), "Next >");
        EXPECT_EQ(Button(2)->text(), "Cancel");
        // Only the first page got a window, placed at the placeholder.
        EXPECT_TRUE(Page(0).m_bCreated);
        // Page windows are made on first use, so later pages must still be without one.
        for (int i = 1; i < c.pages; ++i)
            EXPECT_FALSE(Page(i).m_bCreated);
        EXPECT_TRUE(qx::platform::QtWidget(Page(0).GetSafeHwnd())->isVisible());
        EXPECT_TRUE(qx::platform::QtWidget(Page(0).GetSafeHwnd())->isEnabled());
    });
}

INSTANTIATE_TEST_SUITE_P(Pages, WizardStartTest,
                         ::testing::Values(StartCase{1, false, true}, StartCase{2, true, false},
                                           StartCase{3, true, false}));

TEST_F(WizardTest, NextOntoTheLastPageSwapsNextForFinishAndEnablesBack) {
    MakePages(2);
    Run([&] {
        Click(kIdNext);
        EXPECT_EQ(Active(), &Page(1));
        // The target is created before the current page is asked to give way. A refusal at either
        // step can therefore leave the old page active.
        EXPECT_EQ(m_log, (Log{"A:Next", "B:Create", "A:Kill", "B:Set"}));
        EXPECT_FALSE(Enabled(kIdNext));
        EXPECT_TRUE(Enabled(kIdFinish));
        EXPECT_TRUE(Enabled(kIdBack));
        EXPECT_FALSE(qx::platform::QtWidget(Page(0).GetSafeHwnd())->isVisible());
        EXPECT_TRUE(qx::platform::QtWidget(Page(1).GetSafeHwnd())->isVisible());
        EXPECT_FALSE(Page(0).m_bActive);
    });
}

// Button states depend on the path taken, not just on the page. Finish is enabled on reaching the
// last page, stays so on the way back to the middle one, and is disabled again on the first.
TEST_F(WizardTest, BackOntoTheFirstAndOntoAMiddlePage) {
    MakePages(3);
    Run([&] {
        Click(kIdNext);
        Click(kIdNext);
        ASSERT_EQ(Active(), &Page(2));
        // Back onto the middle page: only Next changes.
        Click(kIdBack);
        EXPECT_EQ(Active(), &Page(1));
        EXPECT_TRUE(Enabled(kIdNext));
        EXPECT_TRUE(Enabled(kIdBack));
        EXPECT_TRUE(Enabled(kIdFinish));
        // Back onto the first page.
        Click(kIdBack);
        EXPECT_EQ(Active(), &Page(0));
        EXPECT_FALSE(Enabled(kIdBack));
        EXPECT_FALSE(Enabled(kIdFinish));
        EXPECT_TRUE(Enabled(kIdNext));
    });
}

// One answer of page A, with the page and the complete log expected after a single click on Next.
struct AnswerCase {
    const char* name;
    int answer;    // what page A's OnWizardNext answers
    int expected;  // index of the page shown afterwards
    Log log;
};

class WizardNextAnswerTest : public WizardTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(WizardNextAnswerTest, TheHookAnswerChoosesTheTarget) {
    const AnswerCase& c = GetParam();
    MakePages(3);
    Run([&] {
        Page(0).next = c.answer;
        Click(kIdNext);
        EXPECT_EQ(Active(), &Page(c.expected));
        EXPECT_EQ(m_log, c.log);
        // Every activation enables Back, also the return onto the page itself.
        EXPECT_EQ(Enabled(kIdBack), c.log.size() > 1);
    });
}

// -1 stays, 0 takes the neighbour in the list, and another value is looked up as a page id: 102
// finds the page at index 2, while 777 finds none and acts like -1. "OwnId" has no Create entry
// because A's window already exists.
INSTANTIATE_TEST_SUITE_P(
    Answers, WizardNextAnswerTest,
    ::testing::Values(AnswerCase{"Stay", -1, 0, {"A:Next"}},
                      AnswerCase{"UnknownId", 777, 0, {"A:Next"}},
                      AnswerCase{"OwnId", 100, 0, {"A:Next", "A:Kill", "A:Set"}},
                      AnswerCase{"Neighbour", 0, 1, {"A:Next", "B:Create", "A:Kill", "B:Set"}},
                      AnswerCase{"SkipsToId", 102, 2, {"A:Next", "C:Create", "A:Kill", "C:Set"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WizardTest, NextFromTheLastPageWithTheDefaultAnswerChangesNothing) {
    MakePages(2);
    Run([&] {
        Click(kIdNext);
        ASSERT_EQ(Active(), &Page(1));
        m_log.clear();
        // Next is disabled on the last page and would ignore a click, so the handler is called
        // directly. PressNext does not empty the log as Click does, hence the clear before it.
        m_pFrame->PressNext();
        EXPECT_EQ(Active(), &Page(1));
        EXPECT_EQ(m_log, (Log{"B:Next"}));
    });
}

// Since creation comes before the question to the old page, a refusal there leaves B with a window
// that was never shown.
TEST_F(WizardTest, RefusedKillActiveLeavesTheTargetCreatedAndHidden) {
    MakePages(2);
    Run([&] {
        Page(0).kill = 0;
        Click(kIdNext);
        EXPECT_EQ(Active(), &Page(0));
        EXPECT_EQ(m_log, (Log{"A:Next", "B:Create", "A:Kill"}));
        EXPECT_TRUE(Page(1).m_bCreated);
        EXPECT_FALSE(qx::platform::QtWidget(Page(1).GetSafeHwnd())->isVisible());
        EXPECT_TRUE(Enabled(kIdNext));
        EXPECT_FALSE(Enabled(kIdBack));
        // Finish is kept from leaving too.
        Button(kIdFinish)->setEnabled(true);
        Click(kIdFinish);
        // The active page is asked first, and its refusal stops Finish before any OnWizardFinish
        // call.
        EXPECT_EQ(m_log, (Log{"A:Kill"}));
        EXPECT_TRUE(m_pFrame->InModalRun());
    });
}

// The page counts as created even though its hook answered 0. The second Next therefore skips
// OnCreatePage and activates B, as the missing Create entry shows.
TEST_F(WizardTest, RefusedCreatePageIsNeverAskedAgain) {
    MakePages(2);
    Run([&] {
        Page(1).create = 0;
        Click(kIdNext);
        EXPECT_EQ(Active(), &Page(0));
        EXPECT_TRUE(Page(1).m_bCreated);
        EXPECT_FALSE(qx::platform::QtWidget(Page(1).GetSafeHwnd())->isVisible());
        Click(kIdNext);
        EXPECT_EQ(Active(), &Page(1));
        EXPECT_EQ(m_log, (Log{"A:Next", "A:Kill", "B:Set"}));
    });
}

TEST_F(WizardTest, FinishAsksCreatedPagesInOrderAndStopsAtTheFirstRefusal) {
    MakePages(3);
    Run([&] {
        Click(kIdNext);  // A and B created, C never
        Page(0).finish = 0;
        // B is the middle page, where Finish is still disabled and would ignore the click.
        m_pFrame->EnableFinish(true);
        Click(kIdFinish);
        // Only the active page B gets OnKillActive; OnWizardFinish then runs in list order from A.
        // A's refusal keeps B from being asked, and C is left out because it was never created.
        EXPECT_EQ(m_log, (Log{"B:Kill", "A:Finish"}));
        EXPECT_TRUE(m_pFrame->InModalRun());
        // Finish leaves the active page shown and active.
        EXPECT_EQ(Active(), &Page(1));
        Page(0).finish = 1;
        Click(kIdFinish);
        EXPECT_EQ(m_log, (Log{"B:Kill", "A:Finish", "B:Finish"}));
    });
}

TEST_F(WizardTest, FinishEndsWith12325AndTheDestructionLoopSkipsARefusingPage) {
    MakePages(3);
    const int result = Run([&] {
        Click(kIdNext);
        m_pFrame->EnableFinish(true);
        Page(0).kill = 0;  // A refuses at the destruction: skipped, its window goes anyway
        Click(kIdFinish);
        // Drops the entries of the click, so that the log checked after Run holds the destruction
        // alone.
        m_log.clear();
    });
    EXPECT_EQ(result, kIdFinish);
    // Destruction asks each created page again through OnKillActive. A refuses, so it gets no
    // OnDestroyPage and keeps m_bCreated; B agrees and is reset. C has no entries.
    EXPECT_EQ(m_log, (Log{"A:Kill", "B:Kill", "B:Destroy"}));
    EXPECT_TRUE(Page(0).m_bCreated);
    EXPECT_FALSE(Page(1).m_bCreated);
    EXPECT_EQ(qx::platform::QtWidget(Page(0).GetSafeHwnd()), nullptr);
    EXPECT_EQ(qx::platform::QtWidget(Page(1).GetSafeHwnd()), nullptr);
    EXPECT_FALSE(Page(2).m_bCreated);
}

// The question goes through the created pages in list order and stops at the first refusal: B is
// not asked until A agrees, and C not at all.
TEST_F(WizardTest, CancelAsksOnlyCreatedPagesAndEndsWith2) {
    MakePages(3);
    const int result = Run([&] {
        Click(kIdNext);
        Page(0).query_cancel = 0;
        m_pFrame->ShowCancel(platform::kSwShowNormal);
        Click(2);
        EXPECT_EQ(m_log, (Log{"A:QueryCancel"}));
        EXPECT_TRUE(m_pFrame->InModalRun());
        Page(0).query_cancel = 1;
        Click(2);
        EXPECT_EQ(m_log, (Log{"A:QueryCancel", "B:QueryCancel"}));
    });
    EXPECT_EQ(result, platform::kIdCancel);
}

// PressNext does not depend on the state of the button, so code can move on while the user cannot.
TEST_F(WizardTest, PressNextWorksWithNextHiddenAndDisabled) {
    MakePages(2);
    Run([&] {
        m_pFrame->ShowNext(platform::kSwHide);
        m_pFrame->EnableNext(false);
        Click(kIdNext);  // the button itself refuses
        EXPECT_EQ(Active(), &Page(0));
        m_pFrame->PressNext();
        EXPECT_EQ(Active(), &Page(1));
    });
}

// The step to page B also passes through here, since an activation enables Back by itself and must
// cope with a frame that lacks it.
TEST_F(WizardTest, ButtonOperationsOnAMissingIdDoNothing) {
    MakePages(2, kFrameWithoutBack);
    Run([&] {
        EXPECT_EQ(qx::platform::QtWidget(m_pFrame->GetDlgItem(kIdBack)), nullptr);
        m_pFrame->EnableBack(true);
        m_pFrame->ShowBack(platform::kSwShowNormal);
        EXPECT_EQ(qx::platform::QtWidget(m_pFrame->GetDlgItem(kIdBack)), nullptr);
        Click(kIdNext);
        EXPECT_EQ(Active(), &Page(1));
    });
}

TEST_F(WizardTest, ButtonOperationsFromAWorkerTakeEffectBeforeTheyReturn) {
    MakePages(2);
    Run([&] {
        // What the worker saw right after each call returned.
        bool finish_visible = true, cancel_visible = false, cancel_enabled = true;
        platform::WorkerThread worker;
        worker.Start([&] {
            m_pFrame->ShowFinish(platform::kSwHide);
            platform::RunOnUiThread([&] { finish_visible = Button(kIdFinish)->isVisible(); });
            m_pFrame->ShowCancel(platform::kSwShowNormal);
            m_pFrame->EnableCancel(false);
            platform::RunOnUiThread([&] {
                cancel_visible = Button(2)->isVisible();
                cancel_enabled = Button(2)->isEnabled();
            });
        });
        // The script occupies the UI thread on which the worker's calls are carried out, so
        // waiting here has to keep serving them. The join also comes before the locals are read,
        // as the worker writes them by reference.
        worker.JoinPumping();
        EXPECT_FALSE(finish_visible);
        EXPECT_TRUE(cancel_visible);
        EXPECT_FALSE(cancel_enabled);
    });
}

// Uses the base class itself: its default hooks move along the list and agree to leaving and
// finishing.
TEST_F(WizardTest, PagesWithoutOverridesFollowTheListAndAgree) {
    m_pFrame = std::make_unique<CWizardDlg>(kFrameTemplate, nullptr);
    CWizardPage first(1), second(2);
    m_pFrame->AddPage(first, 1);
    m_pFrame->AddPage(second, 2);
    m_pFrame->SetPlaceholder(1000);
    // AddPage records the id but not the frame; the page's frame pointer is set during the run.
    EXPECT_EQ(first.m_pFrame, nullptr);
    EXPECT_EQ(first.m_nPageId, 1);
    const int result = Run([&] {
        EXPECT_EQ(first.m_pFrame, m_pFrame.get());
        Click(kIdNext);
        EXPECT_TRUE(second.m_bActive);
        Click(kIdBack);
        EXPECT_TRUE(first.m_bActive);
        EXPECT_FALSE(second.m_bActive);
        // Going back to the first page has disabled Finish.
        m_pFrame->EnableFinish(true);
        Click(kIdFinish);
    });
    EXPECT_EQ(result, kIdFinish);
}

// Page code that needs the frame must wait for OnCreatePage, because m_pFrame is still null in
// OnInitDialog.
TEST_F(WizardTest, FrameIsUnsetInsideOnInitDialogAndSetFromOnCreatePage) {
    MakePages(1);
    Run([&] {
        EXPECT_FALSE(Page(0).frame_set_in_init);
        EXPECT_TRUE(Page(0).frame_set_in_create);
        EXPECT_EQ(Page(0).m_pFrame, m_pFrame.get());
    });
}

TEST_F(WizardTest, EscapeInAPageControlClosesNothing) {
    MakePages(2);
    const int result = Run([&] {
        m_pFrame->ShowCancel(platform::kSwShowNormal);
        QWidget* window = qx::platform::QtWidget(m_pFrame->GetSafeHwnd());
        // Qt reports a focus widget only within the active window, so the window is activated
        // before the edit takes the focus.
        window->activateWindow();
        QApplication::setActiveWindow(window);
        QWidget* edit = qx::platform::QtWidget(Page(0).GetDlgItem(kEditId));
        ASSERT_NE(edit, nullptr);
        edit->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), edit);
        m_log.clear();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(edit, &press);
        EXPECT_TRUE(m_pFrame->InModalRun());
        EXPECT_TRUE(qx::platform::QtWidget(Page(0).GetSafeHwnd())->isVisible());
        // The streamed text is evaluated only when the check fails, so front() is never called on
        // an empty log.
        EXPECT_TRUE(m_log.empty()) << m_log.front();
        // The same key on the frame's own button is the frame's cancel.
        Button(kIdNext)->setFocus();
        QKeyEvent again(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        // This button belongs to the frame, not to a page, so Escape reaches the frame and ends
        // the run with kIdCancel.
        QApplication::sendEvent(Button(kIdNext), &again);
    });
    EXPECT_EQ(result, platform::kIdCancel);
}

// Closing the window goes the way of Cancel: it is refused while that button is disabled and
// otherwise ends the run with kIdCancel.
TEST_F(WizardTest, ClosingTheWindowIsRefusedWhileCancelIsDisabled) {
    MakePages(2);
    const int result = Run([&] {
        m_pFrame->EnableCancel(false);
        qx::platform::QtWidget(m_pFrame->GetSafeHwnd())->close();
        EXPECT_TRUE(m_pFrame->InModalRun());
        m_pFrame->EnableCancel(true);
        qx::platform::QtWidget(m_pFrame->GetSafeHwnd())->close();
    });
    EXPECT_EQ(result, platform::kIdCancel);
}

}  // namespace
}  // namespace qx
