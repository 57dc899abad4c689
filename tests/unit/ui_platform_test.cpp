// The window-toolkit layer: templates to widgets, controls by id, timers and synchronous calls
// from workers, the user-interface pump of PumpWait, message boxes.
#include <gtest/gtest.h>

#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/pump_wait.h"
#include "platform/shutdown.h"
#include "platform/time_scale.h"
#include "platform/ui/dialog_template.h"
#include "platform/ui/dialog_units.h"
#include "platform/ui/ui_thread.h"
#include "platform/ui/worker_thread.h"
#include "tests/unit/ui_test_support.h"

namespace qx::platform {
namespace {

// The ids are keys into the template registry. A TestDialog constructed with an id that has no
// registered template fails at DoModal or Create, as 4711 and 12345 do further down.
constexpr int kTopTemplate = 700;
constexpr int kChildTemplate = 701;

// The lambda runs during static initialisation for its side effect, so both templates are
// registered before a test body opens a dialog. The constant itself carries no information.
const bool kRegistered = [] {
    // The controls differ on purpose: 2 starts hidden, 12 starts disabled, 10 is the label that
    // OnCtlColor colours and 13 is the frame a child is moved onto. Positions are dialog units.
    // The expectation table in the first DialogTest repeats them, so a change here needs the same
    // change there.
    RegisterDialogTemplate({kTopTemplate,
                            "Top",
                            200,
                            100,
                            kCentred,
                            {
                                {1, ControlKind::PushButton, "OK", 10, 80, 50, 14, kTabStop},
                                {2, ControlKind::PushButton, "Cancel", 70, 80, 50, 14, kHidden},
                                {10, ControlKind::StaticText, "label", 4, 4, 100, 8, kCentre},
                                {11, ControlKind::Edit, "a\r\nb", 4, 14, 100, 30,
                                 kMultiLine | kBorder | kVScroll | kAutoHScroll},
                                {12, ControlKind::ProgressBar, "", 4, 50, 100, 9, kDisabled},
                                {13, ControlKind::StaticFrame, "", 0, 0, 200, 70, 0},
                            }});
    // Hidden and disabled are set in the template itself, which lets the child test tell whether
    // Create honours them without any further call.
    RegisterDialogTemplate({kChildTemplate,
                            "",
                            50,
                            20,
                            kChild | kHidden | kDisabled,
                            {{20, ControlKind::StaticText, "child", 1, 1, 40, 8, 0}}});
    return true;
}();

// One conversion: a rectangle in dialog units, the base unit size of a font in pixels, and the
// expected pixels.
struct RectCase {
    Rect units;
    Size base;
    Rect pixels;
};

class DialogUnitsTest : public ::testing::TestWithParam<RectCase> {};

TEST_P(DialogUnitsTest, AQuarterCharacterAcrossAndAnEighthDown) {
    EXPECT_EQ(MapDialogRect(GetParam().units, GetParam().base), GetParam().pixels);
}

INSTANTIATE_TEST_SUITE_P(
    Rects, DialogUnitsTest,
    ::testing::Values(RectCase{{208, 136, 50, 14}, {6, 13}, {312, 221, 75, 23}},
                      RectCase{{1, 1, 1, 1}, {6, 13}, {2, 2, 2, 2}},
                      RectCase{{0, 0, 263, 133}, {7, 16}, {0, 0, 460, 266}},
                      RectCase{{6, 138, 186, 10}, {5, 12}, {8, 207, 233, 15}}));

// Exact metrics depend on the fonts installed, so the test checks relations: a character cell is
// taller than it is wide, and a larger point size enlarges both dimensions.
TEST(DialogFontTest, BaseUnitsComeFromTheFontsMetrics) {
    FontDesc small = DialogFont();
    FontDesc large = DialogFont();
    large.point_size = 16;
    const Size a = DialogBaseUnits(small), b = DialogBaseUnits(large);
    EXPECT_GT(a.cx, 2);
    EXPECT_GT(a.cy, a.cx);
    EXPECT_GT(b.cx, a.cx);
    EXPECT_GT(b.cy, a.cy);
}

// Records what the dialog layer hands to its hooks.
class TestDialog : public CDialog {
  public:
    explicit TestDialog(int id = kTopTemplate) : CDialog(id) {}
    std::vector<int> ticks;
    // Parallel to ticks: entry i is the thread on which ticks[i] was delivered. OnTimer appends to
    // both together.
    std::vector<std::thread::id> tick_threads;
    std::vector<int> commands;
    // Makes OnInitDialog end the dialog with 77, a result that no button of the templates would
    // produce.
    bool end_in_init = false;
    int init_calls = 0;
    // Optional extra work for a tick. It runs after the tick has been recorded, so it may kill the
    // timer or start a nested wait without losing the entry.
    std::function<void(int)> on_tick;
    Colour brush = Rgb(10, 20, 30);

  protected:
    int OnInitDialog() override {
        ++init_calls;
        if (end_in_init)
            EndDialog(77);
        return 1;
    }
    void OnTimer(int id) override {
        ticks.push_back(id);
        tick_threads.push_back(std::this_thread::get_id());
        if (on_tick)
            on_tick(id);
    }
    void OnCommand(int id) override {
        commands.push_back(id);
        // The command is recorded first and then passed on, because the default handling is still
        // wanted: the Enter test expects kIdOk as the modal result, and nothing in this class ends
        // the run for a button.
        CDialog::OnCommand(id);
    }
    // Gives a colour for the static control 10 alone: the text colour goes out through colours,
    // the background through the return value. An empty answer leaves a control with its usual
    // palette.
    std::optional<Colour> OnCtlColor(int id, CtlColorKind kind, ControlColours& colours) override {
        if (id != 10 || kind != CtlColorKind::Static)
            return std::nullopt;
        colours.text = Rgb(200, 0, 0);
        return brush;
    }
};

// Serves events for up to ms, or until done() holds.
void PumpUntil(const std::function<bool()>& done, int ms) {
    // The loop is declared before the timers, so the timers are destroyed first and cannot fire
    // into a dead loop. Running out of time is not reported; callers have to check their condition
    // again afterwards.
    QEventLoop loop;
    QTimer poll, limit;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (done())
            loop.quit();
    });
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    poll.start(2);
    limit.start(ms);
    // The condition is tested once before the loop starts, so one that already holds costs no
    // wait. After that it is polled about every 2 ms on the calling thread.
    if (!done())
        loop.exec();
}

TEST(DialogTest, ControlsAreMadeFromTheTemplateWithTheirIdsAndStates) {
    TestDialog dialog;
    // The body runs while the dialog's window exists, and the window is gone once RunModal
    // returns. A failed ASSERT inside the lambda leaves just the lambda, so checks after the run
    // are still made.
    test::RunModal(dialog, [&] {
        const Size base = DialogBaseUnits(DialogFont());
        struct Expect {
            int id;
            const char* cls;
            Rect units;
            bool hidden, disabled;
        };
        for (const Expect& e : {Expect{1, "QPushButton", {10, 80, 50, 14}, false, false},
                                Expect{2, "QPushButton", {70, 80, 50, 14}, true, false},
                                Expect{10, "QLabel", {4, 4, 100, 8}, false, false},
                                Expect{11, "QPlainTextEdit", {4, 14, 100, 30}, false, false},
                                Expect{12, "QProgressBar", {4, 50, 100, 9}, false, true},
                                Expect{13, "QFrame", {0, 0, 200, 70}, false, false}}) {
            QWidget* widget = qx::platform::QtWidget(dialog.GetDlgItem(e.id));
            ASSERT_NE(widget, nullptr) << e.id;
            // The exact class name is compared because a cast would be too lenient: a QLabel is
            // also a QFrame, so a label in place of frame 13 would pass.
            EXPECT_STREQ(widget->metaObject()->className(), e.cls) << e.id;
            EXPECT_EQ(widget->objectName(), QStringLiteral("ctrl_%1").arg(e.id));
            EXPECT_EQ(ControlId(dialog.GetDlgItem(e.id)), e.id);
            const Rect pixels = MapDialogRect(e.units, base);
            EXPECT_EQ(widget->geometry(), QRect(pixels.x, pixels.y, pixels.cx, pixels.cy)) << e.id;
            // isHidden reports the widget's own state. isVisible would also depend on whether its
            // parents are on screen.
            EXPECT_EQ(widget->isHidden(), e.hidden) << e.id;
            EXPECT_EQ(widget->isEnabled(), !e.disabled) << e.id;
        }
        EXPECT_EQ(qx::platform::QtWidget(dialog.GetDlgItem(99)), nullptr);
        const Size size = MapDialogSize(200, 100, base);
        EXPECT_EQ(QtWindow(dialog)->size(), QSize(size.cx, size.cy));
        // Line ends as the pages write them, both ways.
        EXPECT_EQ(qobject_cast<QPlainTextEdit*>(qx::platform::QtWidget(dialog.GetDlgItem(11)))
                      ->toPlainText(),
                  "a\nb");
        // QPlainTextEdit keeps lines separated by a bare \n, so the layer converts when writing
        // and again when reading. The trailing line end must survive the round trip too.
        EXPECT_TRUE(dialog.SetDlgItemText(11, "one\r\ntwo\r\n"));
        EXPECT_EQ(dialog.GetDlgItemText(11), "one\r\ntwo\r\n");
        EXPECT_FALSE(dialog.SetDlgItemText(99, "x"));
        // A status text holding a file name that looks like markup shows as it stands.
        EXPECT_TRUE(dialog.SetDlgItemText(10, "Transfering : fw<b>x.img..."));
        auto* label = qobject_cast<QLabel*>(qx::platform::QtWidget(dialog.GetDlgItem(10)));
        // In QLabel's default automatic format the <b> could be taken as rich text and vanish from
        // the file name, so the format is checked as well as the text.
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        EXPECT_EQ(label->text(), "Transfering : fw<b>x.img...");
        EXPECT_TRUE(dialog.EnableWindow(12, true));
        EXPECT_TRUE(qx::platform::QtWidget(dialog.GetDlgItem(12))->isEnabled());
        EXPECT_TRUE(dialog.ShowWindow(2, kSwShowNormal));
        // isVisible holds only if the dialog is on screen too, so this check depends on running
        // inside the modal run.
        EXPECT_TRUE(qx::platform::QtWidget(dialog.GetDlgItem(2))->isVisible());
        EXPECT_FALSE(dialog.ShowWindow(99, kSwHide));
        // The colour handler's answer for the label only.
        EXPECT_EQ(
            qx::platform::QtWidget(dialog.GetDlgItem(10))->palette().color(QPalette::WindowText),
            QColor(200, 0, 0));
        EXPECT_EQ(qx::platform::QtWidget(dialog.GetDlgItem(10))->palette().color(QPalette::Window),
                  QColor(10, 20, 30));
        EXPECT_NE(qx::platform::QtWidget(dialog.GetDlgItem(11))->palette().color(QPalette::Text),
                  QColor(200, 0, 0));
    });
    // The C++ object outlives its window; its handle then no longer resolves to a widget.
    EXPECT_EQ(qx::platform::QtWidget(dialog.GetSafeHwnd()), nullptr);
}

TEST(DialogTest, ChildDialogsStartHiddenAndDisabledAndGoWithTheirParent) {
    TestDialog top;
    TestDialog child(kChildTemplate);
    test::RunModal(top, [&] {
        // Both refusals, no parent and an unregistered template, come before the successful
        // Create. The count of 1 below therefore also shows that a failed attempt does not run
        // OnInitDialog.
        EXPECT_FALSE(child.Create(kChildTemplate, nullptr));
        EXPECT_FALSE(child.Create(12345, &top));
        ASSERT_TRUE(child.Create(kChildTemplate, &top));
        EXPECT_EQ(child.init_calls, 1);
        EXPECT_EQ(qx::platform::QtWidget(child.GetSafeHwnd())->parentWidget(),
                  qx::platform::QtWidget(top.GetSafeHwnd()));
        EXPECT_TRUE(qx::platform::QtWidget(child.GetSafeHwnd())->isHidden());
        EXPECT_FALSE(qx::platform::QtWidget(child.GetSafeHwnd())->isEnabled());
        // Left running on purpose, so that the check after the run can show that the parent's end
        // also stops a child's timer.
        EXPECT_TRUE(child.SetTimer(1, 1000));
    });
    EXPECT_EQ(qx::platform::QtWidget(child.GetSafeHwnd()), nullptr);
    EXPECT_FALSE(child.TimerRunning(1));
}

// The calls the pages make besides texts, through the interface alone (any back end).
TEST(DialogTest, ButtonsProgressBarsRectanglesAndPostedCallsKeepTheirContracts) {
    TestDialog dialog;
    TestDialog child(kChildTemplate);
    test::RunModal(dialog, [&] {
        // A click reaches OnCommand only on an enabled button; a missing one answers false.
        EXPECT_TRUE(dialog.ClickButton(1));
        EXPECT_TRUE(dialog.EnableWindow(1, false));
        EXPECT_TRUE(dialog.ClickButton(1));
        EXPECT_FALSE(dialog.ClickButton(99));
        // The second click answered true although the button was disabled: the answer tells that
        // the button exists, not that its handler ran. The list therefore still holds a single 1.
        EXPECT_EQ(dialog.commands, std::vector<int>{1});
        EXPECT_FALSE(IsWindowEnabled(dialog.GetDlgItem(1)));
        EXPECT_FALSE(IsWindowVisible(dialog.GetDlgItem(2)));  // hidden by its template

        // Progress positions stay inside the range; other controls have none.
        EXPECT_TRUE(dialog.SetProgressRange(12, 0, 120));
        // A position outside the range is accepted and clamped: with 0 to 120, 130 becomes 120 and
        // -5 becomes 0.
        EXPECT_TRUE(dialog.SetProgressPos(12, 130));
        EXPECT_EQ(dialog.GetProgressPos(12), 120);
        EXPECT_TRUE(dialog.SetProgressPos(12, -5));
        EXPECT_EQ(dialog.GetProgressPos(12), 0);
        EXPECT_FALSE(dialog.SetProgressPos(10, 1));
        // -1 means that the control has no position; it cannot be confused with a clamped value in
        // this range.
        EXPECT_EQ(dialog.GetProgressPos(10), -1);

        // Rectangles in pixels of the template's dialog units; a child moved onto one.
        const Size base = DialogBaseUnits(DialogFont());
        EXPECT_EQ(dialog.GetDlgItemRect(11), MapDialogRect({4, 14, 100, 30}, base));
        EXPECT_EQ(dialog.GetDlgItemRect(99), Rect{});
        ASSERT_TRUE(child.Create(kChildTemplate, &dialog));
        const Rect frame = dialog.GetDlgItemRect(13);
        // The position is relative to the parent's client area, the same coordinates
        // GetDlgItemRect answers in, so a frame's rectangle can be used directly to place a page.
        child.MoveWindow(frame.x + 5, frame.y + 7);
        EXPECT_EQ(QtWindow(child)->pos(), QPoint(frame.x + 5, frame.y + 7));

        // An added button runs its own handler, not OnCommand.
        int clicks = 0;
        // This rectangle is already in pixels, unlike those in a template: {5, 5, 40, 20} is read
        // back unchanged.
        EXPECT_TRUE(dialog.AddPushButton(30, "Extra", {5, 5, 40, 20}, [&] { ++clicks; }));
        EXPECT_EQ(dialog.GetDlgItemRect(30), (Rect{5, 5, 40, 20}));
        EXPECT_TRUE(IsWindowVisible(dialog.GetDlgItem(30)));
        EXPECT_TRUE(dialog.ClickButton(30));
        EXPECT_EQ(clicks, 1);
        EXPECT_EQ(dialog.commands, std::vector<int>{1});

        // A posted call runs after the caller has returned, on this thread.
        bool ran = false;
        // The flag takes the result of OnUiThread, so it proves two things at once. A call run on
        // another thread would leave it false and the wait below would run out.
        EXPECT_TRUE(dialog.PostMessage([&] { ran = OnUiThread(); }));
        EXPECT_FALSE(ran);
        PumpUntil([&] { return ran; }, 2000);
        EXPECT_TRUE(ran);
        child.DestroyWindow();
    });
    // Without a window nothing is posted.
    EXPECT_FALSE(dialog.PostMessage([] {}));
}

TEST(DialogTest, EndDialogInsideInitialisationNeverShowsTheWindow) {
    TestDialog dialog;
    dialog.end_in_init = true;
    // DoModal is called directly, with no body that could end the run. Its return with 77 shows
    // that an EndDialog made during initialisation is remembered.
    EXPECT_EQ(dialog.DoModal(), 77);
    EXPECT_EQ(dialog.init_calls, 1);
    TestDialog missing(4711);
    // A template that was never registered gives -1 instead of a modal run.
    EXPECT_EQ(missing.DoModal(), -1);
}

TEST(DialogTest, EnterClicksTheFocusedButtonAndEscapeIsRefusedWhileCancelIsDisabled) {
    TestDialog dialog;
    const int result = test::RunModal(dialog, [&] {
        QWidget* window = qx::platform::QtWidget(dialog.GetSafeHwnd());
        window->activateWindow();
        // Keyboard focus follows the active window, so the dialog is activated before setFocus.
        // The assertion below stops the test early if focus did not arrive.
        QApplication::setActiveWindow(window);
        auto* cancel = qx::platform::QtWidget(dialog.GetDlgItem(2));
        // Cancel is hidden by its template. It is shown first so that being disabled is the one
        // reason left for refusing Escape.
        cancel->show();
        cancel->setEnabled(false);
        qx::platform::QtWidget(dialog.GetDlgItem(1))->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), qx::platform::QtWidget(dialog.GetDlgItem(1)));
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        // sendEvent delivers synchronously, so the outcome can be checked on the next line without
        // pumping.
        QApplication::sendEvent(qx::platform::QtWidget(dialog.GetDlgItem(1)), &escape);
        EXPECT_TRUE(dialog.commands.empty());
        EXPECT_TRUE(dialog.InModalRun());
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(qx::platform::QtWidget(dialog.GetDlgItem(1)), &enter);
    });
    EXPECT_EQ(dialog.commands, std::vector<int>{1});
    EXPECT_EQ(result, kIdOk);
}

TEST(DialogTest, TimersSetFromAWorkerTickOnTheUserInterfaceThread) {
    TestDialog dialog;
    test::RunModal(dialog, [&] {
        WorkerThread worker;
        bool set = false, replaced = false;
        worker.Start([&] {
            set = dialog.SetTimer(5, 5);
            replaced = dialog.SetTimer(5, 5);  // same id: still one timer
        });
        // JoinPumping serves this thread's events while it waits for the worker. The two flags are
        // read after the join, so they need no lock.
        worker.JoinPumping();
        EXPECT_TRUE(set && replaced);
        PumpUntil([&] { return dialog.ticks.size() >= 3; }, 5000);
        ASSERT_GE(dialog.ticks.size(), 3u);
        for (size_t i = 0; i < dialog.ticks.size(); ++i) {
            EXPECT_EQ(dialog.ticks[i], 5);
            EXPECT_EQ(dialog.tick_threads[i], std::this_thread::get_id());
        }
        worker.Start([&] { set = dialog.KillTimer(5); });
        worker.JoinPumping();
        EXPECT_TRUE(set);
        EXPECT_FALSE(dialog.TimerRunning(5));
        EXPECT_FALSE(dialog.KillTimer(5));
        const size_t after_kill = dialog.ticks.size();
        // The condition never holds, so this serves events for the full 30 ms, about six periods
        // of the 5 ms timer. A timer that survived the kill would add ticks here.
        PumpUntil([] { return false; }, 30);
        EXPECT_EQ(dialog.ticks.size(), after_kill);
        // A handler may stop its own timer.
        dialog.on_tick = [&](int id) { dialog.KillTimer(id); };
        dialog.SetTimer(6, 1);
        PumpUntil([&] { return !dialog.TimerRunning(6); }, 5000);
        EXPECT_EQ(dialog.ticks.back(), 6);
        EXPECT_FALSE(dialog.TimerRunning(6));
    });
    EXPECT_FALSE(dialog.SetTimer(1, 10)) << "no window, no timer";
}

// A timer's period is the last one it was set with (at least 1 ms), none once it is killed,
// and every timer ends with the window, however the window went.
TEST(DialogTest, TimerPeriodsFollowTheLastSetAndEndWithTheWindow) {
    TestDialog dialog;
    test::RunModal(dialog, [&] {
        // Each row sets the same id again, so a row also checks that the new period replaces the
        // previous one. 0 and -5 are both raised to 1.
        const struct { int set, period; } periods[] = {{0, 1}, {-5, 1}, {40, 40}, {1000, 1000}};
        for (const auto& p : periods) {
            EXPECT_TRUE(dialog.SetTimer(2, p.set)) << p.set;
            EXPECT_EQ(dialog.TimerPeriod(2), p.period) << p.set;
        }
        // This timer is not killed before the run ends; the checks after the run need one that the
        // window's end has to stop.
        EXPECT_TRUE(dialog.SetTimer(3, 1));
        EXPECT_TRUE(dialog.KillTimer(2));
        EXPECT_EQ(dialog.TimerPeriod(2), 0);
        EXPECT_TRUE(dialog.TimerRunning(3)) << "killing one timer stopped another";
        // The timer still set at 1 ms keeps ticking after the other id came and went.
        const size_t before = dialog.ticks.size();
        PumpUntil([&] { return dialog.ticks.size() > before + 2; }, 5000);
        EXPECT_GT(dialog.ticks.size(), before + 2);
        EXPECT_EQ(dialog.ticks.back(), 3);
    });
    EXPECT_FALSE(dialog.TimerRunning(3)) << "the window is gone";
    EXPECT_EQ(dialog.TimerPeriod(3), 0);
    EXPECT_FALSE(dialog.KillTimer(3));
}

TEST(DialogTest, SendMessageRunsOnTheUserInterfaceThreadBeforeItReturns) {
    TestDialog dialog;
    const std::thread::id ui = std::this_thread::get_id();
    test::RunModal(dialog, [&] {
        std::vector<std::string> order;
        std::thread::id ran_on;
        bool answer = false;
        WorkerThread worker;
        worker.Start([&] {
            answer = dialog.SendMessage([&] {
                ran_on = std::this_thread::get_id();
                order.push_back("handler");
            });
            // The vector is appended to from two threads without a lock. That works because
            // SendMessage returns only after the handler has finished, and the test reads the
            // vector after the join.
            order.push_back("returned");
        });
        // The handler needs this thread to run it. A plain join would block here while the worker
        // waits for its answer, and neither would go on.
        worker.JoinPumping();
        EXPECT_TRUE(answer);
        EXPECT_EQ(ran_on, ui);
        EXPECT_EQ(order, (std::vector<std::string>{"handler", "returned"}));

        // After a stop request a worker's call returns at once without running.
        RequestShutdown();
        bool ran = false;
        worker.Start([&] { answer = dialog.SendMessage([&] { ran = true; }); });
        worker.JoinPumping();
        // The stop request is global state. Left set, it would make later worker calls and waits
        // return at once, in other tests too.
        ClearShutdown();
        EXPECT_FALSE(answer);
        EXPECT_FALSE(ran);
    });
    bool ran = false;
    EXPECT_FALSE(dialog.SendMessage([&] { ran = true; })) << "the window is gone";
    EXPECT_FALSE(ran);
}

TEST(DialogTest, ClosingWhileAWorkerKeepsSendingEndsWithoutDeadlock) {
    TestDialog dialog;
    std::atomic<int> sent{0};
    bool last_answer = true;
    // Declared outside the modal run so that the worker outlives the window and may still be
    // sending while it closes.
    WorkerThread worker;
    test::RunModal(dialog, [&] {
        worker.Start([&] {
            // Bounded: stops at the first call that did not run.
            for (int i = 0; i < 100000 && last_answer; ++i) {
                last_answer = dialog.SendMessage([&] { sent.fetch_add(1); });
            }
        });
        // Waiting for 20 handled calls makes sure that the close below falls in the middle of the
        // traffic, not before the worker has started.
        PumpUntil([&] { return sent.load() >= 20; }, 10000);
        // What closing does: the stop request, then the join while events are served.
        RequestShutdown();
        dialog.EndDialog(2);
    });
    worker.JoinPumping();
    ClearShutdown();
    EXPECT_GE(sent.load(), 20);
    // False shows that the loop ended on a refused call. Had all 100000 calls run, this would
    // still be true.
    EXPECT_FALSE(last_answer);
    EXPECT_FALSE(worker.Running());
}

TEST(UiPumpTest, PumpWaitKeepsTimersTickingAndAShutdownCutsNestedWaitsShort) {
    TestDialog dialog;
    // The waits below are meant in real milliseconds, so the scale is set explicitly and not taken
    // over from an earlier test.
    SetTimeScale(1.0);
    test::RunModal(dialog, [&] {
        dialog.SetTimer(3, 5);
        EXPECT_EQ(PumpWait(100), 1);
        // 100 ms at a period of 5 ms allows about 20 ticks; asking for 3 leaves room for a slow
        // machine.
        EXPECT_GE(dialog.ticks.size(), 3u) << "timers tick during the wait";
        dialog.KillTimer(3);

        // A wait nested in a timer handler inside a long wait: a stop request from a worker
        // ends both long before their time.
        int inner = -1;
        dialog.on_tick = [&](int id) {
            // The timer is killed before the nested wait. Otherwise its next ticks would be served
            // inside that wait and each would nest another one.
            dialog.KillTimer(id);
            inner = PumpWait(60000);
        };
        dialog.SetTimer(4, 1);
        std::thread stopper([] {
            // The delay gives the 1 ms timer time to fire, so that both waits are running when the
            // request comes.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            RequestShutdown();
        });
        // Both answer 0 only when cut short; a wait that ran its full time answers 1.
        const int outer = PumpWait(60000);
        stopper.join();
        EXPECT_EQ(outer, 0);
        EXPECT_EQ(inner, 0);
        EXPECT_EQ(PumpWait(60000), 0) << "after the request a wait returns at once";
        ClearShutdown();
        EXPECT_EQ(PumpWait(1), 1);
    });
}

TEST(UiPumpTest, PumpWaitIsScaled) {
    TestDialog dialog;
    test::RunModal(dialog, [&] {
        // Ten minutes at scale 1: unscaled, the wait would outlast the test's time limit.
        SetTimeScale(0.001);
        // 600000 ms times 0.001 is 600 ms. The answer 1 means that the shortened wait ran its full
        // time.
        EXPECT_EQ(PumpWait(600000), 1);
        // The scale is global as well, so it is put back for tests that measure real time.
        SetTimeScale(1.0);
    });
}

TEST(MessageBoxTest, TheHookSeesTitleTextAndIconFromAnyThread) {
    std::vector<MessageBoxCall> calls;
    SetMessageBoxHook([&](const MessageBoxCall& call) {
        calls.push_back(call);
        return kIdOk;
    });
    TestDialog dialog;
    test::RunModal(dialog, [&] {
        EXPECT_EQ(dialog.MessageBox("first\nline", "Title", MessageIcon::Error), kIdOk);
        WorkerThread worker;
        worker.Start([&] { dialog.MessageBox("second", "Other", MessageIcon::Warning); });
        worker.JoinPumping();
    });
    // The hook holds a reference to the local vector, so it must be removed before this test
    // returns. The next test also needs real boxes to appear.
    SetMessageBoxHook(nullptr);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].text, "first\nline");
    EXPECT_EQ(calls[0].title, "Title");
    EXPECT_EQ(calls[0].icon, MessageIcon::Error);
    EXPECT_EQ(calls[1].icon, MessageIcon::Warning);
}

// Where a box shows and in which font: over its owner when the owner is on screen, centred on
// the screen when it is not (the USB refusal comes before the wizard's window shows).
TEST(MessageBoxTest, TheBoxIsCentredOverItsShownOwnerOrOnTheScreenInTheDialogFont) {
    for (const bool owner_shown : {true, false}) {
        SCOPED_TRACE(owner_shown ? "owner shown" : "owner not shown yet");
        QWidget owner;
        owner.setGeometry(40, 30, 320, 200);
        if (owner_shown)
            owner.show();
        QRect box_rect;
        QFont box_font;
        // Armed beforehand because MessageBox blocks until the box is closed. The timer fires
        // inside the box's own event loop, notes geometry and font while the box is visible, then
        // accepts it; without the accept the call would not return.
        QTimer::singleShot(50, [&] {
            for (QWidget* window : QApplication::topLevelWidgets()) {
                if (auto* box = qobject_cast<QMessageBox*>(window); box && box->isVisible()) {
                    box_rect = box->frameGeometry();
                    box_font = box->font();
                    box->accept();
                }
            }
        });
        EXPECT_EQ(MessageBox(HandleOf(&owner), "Line one\nline two", "Title", MessageIcon::Error),
                  kIdOk);
        // A default QRect is invalid, so the rectangle also tells whether the timer found a
        // visible box.
        ASSERT_TRUE(box_rect.isValid()) << "no box shown";
        const QPoint expected =
            owner_shown ? owner.frameGeometry().center()
                        : QGuiApplication::primaryScreen()->availableGeometry().center();
        // The allowance is the sum of both offsets: 2 pixels across and 2 down pass, 3 and 2 do
        // not. It absorbs rounding when sizes are halved.
        EXPECT_LE((box_rect.center() - expected).manhattanLength(), 4)
            << box_rect.center().x() << "," << box_rect.center().y();
        EXPECT_EQ(box_font.family(), QtFont(DialogFont()).family());
        EXPECT_EQ(box_font.pointSize(), QtFont(DialogFont()).pointSize());
    }
}

TEST(DialogTest, EndAllModalRunsEndsNestedRunsInnermostFirst) {
    TestDialog outer, inner;
    int inner_result = 0;
    // The inner run is started from the outer run's body, so its call has to return before the
    // outer one can. One EndAllModalRuns from the innermost body must give both the result 9.
    const int outer_result = test::RunModal(
        outer, [&] { inner_result = test::RunModal(inner, [&] { CDialog::EndAllModalRuns(9); }); });
    EXPECT_EQ(inner_result, 9);
    EXPECT_EQ(outer_result, 9);
}

}  // namespace
}  // namespace qx::platform
