// The Win32 back end of platform/ui under wine: windows from the tables at the pixel places
// their dialog units give, the close rules, timers, workers' calls while the user-interface
// thread waits, and the window picture.
#include <gtest/gtest.h>

#include "platform/ui/win32/win32_window.h"  // first: windows.h without its A/W macros

#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <thread>

#include "platform/pump_wait.h"
#include "platform/shutdown.h"
#include "platform/ui/dialog.h"
#include "platform/ui/dialog_template.h"
#include "platform/ui/dialog_units.h"
#include "platform/ui/message_box.h"
#include "platform/ui/shell.h"
#include "platform/ui/ui_pump.h"
#include "platform/ui/ui_thread.h"
#include "platform/ui/worker_thread.h"

namespace qx::platform {
namespace {
constexpr int kTableId = 9100;
constexpr int kTextId = 1001, kEditId = 1002, kBarId = 1003, kOtherId = 1004;

const bool kTable = RegisterDialogTemplate(
    {kTableId,
     "Back end",
     266,
     132,
     kCentred,
     {{kTextId, ControlKind::StaticText, "a label", 7, 5, 120, 9},
      {kEditId, ControlKind::Edit, "one\r\ntwo", 6, 20, 251, 60,
       kMultiLine | kBorder | kVScroll | kReadOnly | kTabStop},
      {kBarId, ControlKind::ProgressBar, "", 6, 84, 200, 10},
      {kIdOk, ControlKind::PushButton, "OK", 150, 110, 50, 14, kTabStop},
      {kIdCancel, ControlKind::PushButton, "Cancel", 209, 110, 50, 14, kTabStop},
      {kOtherId, ControlKind::PushButton, "Other", 91, 110, 50, 14, kTabStop}}});

// Runs step on the user-interface thread once the dialog shows, then serves it until it ends.
class Probe : public CDialog {
  public:
    explicit Probe(std::function<void(Probe&)> step) : CDialog(kTableId), m_step(std::move(step)) {}
    int timer_fired = 0;
    int commands = 0;

  protected:
    int OnInitDialog() override {
        SetTimer(7, 1);
        return 1;
    }
    void OnTimer(int id) override {
        if (id == 7) {
            KillTimer(7);
            m_step(*this);
        } else {
            ++timer_fired;
        }
    }
    void OnCommand(int id) override {
        ++commands;
        CDialog::OnCommand(id);
    }

  private:
    std::function<void(Probe&)> m_step;
};

class Win32Backend : public ::testing::Test {
  protected:
    void SetUp() override {
        ClearShutdown();
        InstallUiPump();
    }
    void TearDown() override { RemoveUiPump(); }
};

TEST_F(Win32Backend, ControlsSitWhereTheirDialogUnitsSay) {
    const DialogTemplate* table = FindDialogTemplate(kTableId);
    const Size base = DialogBaseUnits(DialogFont());
    ASSERT_GT(base.cx, 0);
    ASSERT_GT(base.cy, 0);
    Probe probe([&](Probe& p) {
        for (const ControlTemplate& c : table->controls) {
            SCOPED_TRACE(c.id);
            ASSERT_NE(p.GetDlgItem(c.id), nullptr);
            EXPECT_EQ(ControlId(p.GetDlgItem(c.id)), c.id);
            EXPECT_EQ(p.GetDlgItemRect(c.id), MapDialogRect({c.x, c.y, c.cx, c.cy}, base));
        }
        RECT client{};
        GetClientRect(reinterpret_cast<HWND>(p.GetSafeHwnd()), &client);
        EXPECT_EQ((Size{client.right, client.bottom}), MapDialogSize(266, 132, base));
        EXPECT_EQ(p.GetDlgItemText(kEditId), "one\r\ntwo");
        EXPECT_TRUE(p.SetDlgItemText(kTextId, "\xC3\xA9t\xC3\xA9"));
        EXPECT_EQ(p.GetDlgItemText(kTextId), "\xC3\xA9t\xC3\xA9");
        EXPECT_TRUE(p.SetProgressRange(kBarId, 0, 100));
        EXPECT_TRUE(p.SetProgressPos(kBarId, 140));
        EXPECT_EQ(p.GetProgressPos(kBarId), 100);
        EXPECT_EQ(p.GetProgressPos(kTextId), -1);
        EXPECT_EQ(p.GetDlgItem(4242), nullptr);
        p.EndDialog(5);
    });
    EXPECT_EQ(probe.DoModal(), 5);
    EXPECT_EQ(probe.GetSafeHwnd(), nullptr);
}

// The pages' 16-pixel texts are 16 pixels at 96 DPI, as in Qt: at 144 DPI (where the dialog
// units make the dialog half as large again) the text grows with it. Point sizes always did.
TEST_F(Win32Backend, FontsGrowWithTheDpiLikeTheDialog) {
    const auto height = [](const FontDesc& font, int dpi) {
        HFONT hfont = win32::MakeFont(font, dpi);
        HDC dc = GetDC(nullptr);
        HGDIOBJ old = SelectObject(dc, hfont);
        TEXTMETRICW metrics{};
        GetTextMetricsW(dc, &metrics);
        SelectObject(dc, old);
        ReleaseDC(nullptr, dc);
        DeleteObject(hfont);
        return static_cast<int>(metrics.tmHeight);
    };
    const std::string face = DialogFont().face;
    const FontDesc fonts[] = {{face, 0, 16, false}, {face, 0, 16, true}, {face, 8, 0, false}};
    for (const FontDesc& font : fonts) {
        const int at96 = height(font, 96);
        ASSERT_GT(at96, 0);
        for (const int dpi : {120, 144, 192}) {
            SCOPED_TRACE(std::to_string(font.pixel_size) + " px / " +
                         std::to_string(font.point_size) + " pt at " + std::to_string(dpi));
            // Ascent and descent are rounded each on its own: a pixel and a few per cent.
            const double scaled = at96 * dpi / 96.0;
            EXPECT_NEAR(height(font, dpi), scaled, 1.0 + scaled * 0.08);
        }
    }
}

TEST_F(Win32Backend, CloseBoxEscapeAndEnterAreRefusedWhileTheirButtonIsDisabled) {
    Probe probe([&](Probe& p) {
        HWND hwnd = reinterpret_cast<HWND>(p.GetSafeHwnd());
        p.EnableWindow(kIdCancel, false);
        p.EnableWindow(kIdOk, false);
        SendMessageW(hwnd, WM_CLOSE, 0, 0);
        SendMessageW(hwnd, WM_COMMAND, IDCANCEL, 0);  // what Escape becomes
        SendMessageW(hwnd, WM_COMMAND, IDOK, 0);      // what Enter becomes
        EXPECT_TRUE(p.InModalRun());
        EXPECT_EQ(p.commands, 0);
        p.EnableWindow(kIdCancel, true);
        SendMessageW(hwnd, WM_CLOSE, 0, 0);
    });
    EXPECT_EQ(probe.DoModal(), kIdCancel);
    EXPECT_EQ(probe.commands, 1);
}

// The dialog manager names the button itself as the control: for Escape the button of
// IDCANCEL, for Enter the focused or the default one, whatever their state. None of those paths
// may press a button that a click could not press (Escape ended a recovery whose Cancel was
// disabled). Real keys as well, through the back end's own loop: on the dialog itself and on
// the multi-line edit, whose own handling of Escape and Enter asks the dialog to close.
TEST_F(Win32Backend, NoPathPressesAButtonThatCannotBeClicked) {
    Probe probe([&](Probe& p) {
        HWND hwnd = reinterpret_cast<HWND>(p.GetSafeHwnd());
        HWND ok = GetDlgItem(hwnd, kIdOk), cancel = GetDlgItem(hwnd, kIdCancel);
        HWND other = GetDlgItem(hwnd, kOtherId);
        SetForegroundWindow(hwnd);
        p.EnableWindow(kIdCancel, false);
        p.EnableWindow(kIdOk, false);
        const struct {
            const char* what;
            HWND control;
            int id;
        } named[] = {
            {"Escape, the disabled Cancel named", cancel, IDCANCEL},
            {"Enter, the disabled OK named", ok, IDOK},
        };
        for (const auto& row : named) {
            SCOPED_TRACE(row.what);
            SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(row.id, BN_CLICKED),
                         reinterpret_cast<LPARAM>(row.control));
            EXPECT_EQ(p.commands, 0);
        }
        // A default button that the page has hidden, or disabled.
        SendMessageW(hwnd, DM_SETDEFID, kOtherId, 0);
        for (const bool hide : {true, false}) {
            SCOPED_TRACE(hide ? "Enter, the hidden default named" : "the disabled default");
            p.ShowWindow(kOtherId, hide ? kSwHide : kSwShow);
            p.EnableWindow(kOtherId, hide);
            SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(kOtherId, BN_CLICKED),
                         reinterpret_cast<LPARAM>(other));
            EXPECT_EQ(p.commands, 0);
        }
        for (HWND target : {hwnd, GetDlgItem(hwnd, kEditId)}) {
            SCOPED_TRACE(target == hwnd ? "keys to the dialog" : "keys to the edit");
            ::SetFocus(target);
            for (const WPARAM key : {VK_ESCAPE, VK_RETURN}) {
                PostMessageW(target, WM_KEYDOWN, key, 0);
                PostMessageW(target, WM_KEYUP, key, 0xC0000001);
            }
            PumpWait(100);
            EXPECT_EQ(p.commands, 0);
            EXPECT_TRUE(p.InModalRun());
        }
        // Enabled, the same Escape cancels, also with Cancel hidden (as on the welcome page,
        // which could not be closed otherwise).
        p.EnableWindow(kIdCancel, true);
        p.ShowWindow(kIdCancel, kSwHide);
        ::SetFocus(hwnd);
        PostMessageW(hwnd, WM_KEYDOWN, VK_ESCAPE, 0);
    });
    EXPECT_EQ(probe.DoModal(), kIdCancel);
    EXPECT_EQ(probe.commands, 1);
}

// Watches, from a thread of its own, for the shown top-level window titled title of this process:
// runs look on it, then closes it as Escape would. Bounded: 10 s.
class BoxWatcher {
  public:
    BoxWatcher(const wchar_t* title, std::function<void(HWND)> look)
        : m_thread([this, title, look = std::move(look)] {
              for (int i = 0; i < 200; ++i) {
                  // Once shown: the box exists (and can be found) before it is set up.
                  if (HWND box = FindWindowW(nullptr, title);
                      box != nullptr && IsWindowVisible(box)) {
                      found = true;
                      look(box);
                      PostMessageW(box, WM_COMMAND, IDCANCEL, 0);
                      return;
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(50));
              }
          }) {}
    ~BoxWatcher() { m_thread.join(); }
    std::atomic<bool> found{false};

  private:
    std::thread m_thread;
};

// A box with buttons of ours: modal to the window it is for (owned by it, which is disabled
// meanwhile: no second box, no Escape on the wizard behind it), its text wrapped and measured
// so that all of it shows, and the icon drawn. A long text with no line breaks: sized from its
// count of line breaks, it was cut off after three lines.
TEST_F(Win32Backend, ABoxOfOurOwnIsModalShowsAllItsTextAndItsIcon) {
    std::string text;
    for (int i = 0; i < 40; ++i)
        text += "the words of a long explanation ";
    text += "\n\nand the end.";
    int answer = 0;
    Probe probe([&](Probe& p) {
        HWND hwnd = reinterpret_cast<HWND>(p.GetSafeHwnd());
        // Windows of ours carry the program's icon (the test's, from the same resources).
        EXPECT_NE(SendMessageW(hwnd, WM_GETICON, ICON_BIG, 0), 0);
        EXPECT_NE(SendMessageW(hwnd, WM_GETICON, ICON_SMALL, 0), 0);
        BoxWatcher watcher(L"A box", [&](HWND box) {
            EXPECT_EQ(GetWindow(box, GW_OWNER), hwnd);
            EXPECT_FALSE(IsWindowEnabled(hwnd));
            HWND label = nullptr, icon = nullptr;
            for (HWND child = GetWindow(box, GW_CHILD); child != nullptr;
                 child = GetWindow(child, GW_HWNDNEXT)) {
                wchar_t name[16] = {};
                GetClassNameW(child, name, 15);
                if (std::wstring(name) != L"Static")
                    continue;
                if (GetWindowLongW(child, GWL_STYLE) & SS_ICON)
                    icon = child;
                else
                    label = child;
            }
            ASSERT_NE(label, nullptr);
            ASSERT_NE(icon, nullptr);
            EXPECT_NE(SendMessageW(icon, STM_GETICON, 0, 0), 0);
            // All of the text fits the label as the label wraps it.
            RECT r{};
            GetClientRect(label, &r);
            const LRESULT font = SendMessageW(label, WM_GETFONT, 0, 0);
            HDC dc = GetDC(label);
            HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(font));
            std::wstring wide(text.begin(), text.end());
            RECT need{0, 0, r.right, 0};
            DrawTextW(dc, wide.c_str(), static_cast<int>(wide.size()), &need,
                      DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
            SelectObject(dc, old);
            ReleaseDC(label, dc);
            EXPECT_GE(r.bottom, need.bottom) << "the text is cut off";
            EXPECT_GT(need.bottom, 6 * HIWORD(GetDialogBaseUnits()) / 2) << "it did wrap";
            // The icon beside the text, not over it.
            RECT ri{}, rl{};
            GetWindowRect(icon, &ri);
            GetWindowRect(label, &rl);
            EXPECT_LE(ri.right, rl.left);
        });
        answer = MessageBoxWithButtons(p.GetSafeHwnd(), text, "A box", MessageIcon::Warning,
                                       {{kIdOk, "Go on"}, {kIdCancel, "Back"}});
        EXPECT_TRUE(IsWindowEnabled(hwnd));
        p.EndDialog(1);
    });
    probe.DoModal();
    EXPECT_EQ(answer, kIdCancel);
}

// The log viewer is modal to the window it was opened from, too.
TEST_F(Win32Backend, TheTextViewerIsModalToItsOwner) {
    const std::string path = "win32_backend_viewer.txt";
    {
        std::ofstream out(path);
        out << "line one\nline two\n";
    }
    std::wstring shown;
    Probe probe([&](Probe& p) {
        HWND hwnd = reinterpret_cast<HWND>(p.GetSafeHwnd());
        BoxWatcher watcher(L"The viewer", [&](HWND viewer) {
            EXPECT_EQ(GetWindow(viewer, GW_OWNER), hwnd);
            EXPECT_FALSE(IsWindowEnabled(hwnd));
            // The path line, then the text with the line breaks the edit control needs.
            for (HWND child = GetWindow(viewer, GW_CHILD); child != nullptr;
                 child = GetWindow(child, GW_HWNDNEXT)) {
                wchar_t text[256] = {};
                GetWindowTextW(child, text, 255);
                shown += text;
                shown += L"|";
            }
        });
        ShowTextFile(p.GetSafeHwnd(), "The viewer", "Run log: ", path);
        EXPECT_TRUE(IsWindowEnabled(hwnd));
        p.EndDialog(1);
    });
    probe.DoModal();
    EXPECT_NE(shown.find(L"line one\r\nline two\r\n|"), std::wstring::npos);
    EXPECT_NE(shown.find(L"Run log: win32_backend_viewer.txt|"), std::wstring::npos);
}

// A button added over a label (Show log over the end of the notice line) stays in view when the
// label repaints itself: the label's background must not cover it.
TEST_F(Win32Backend, AnAddedButtonOverALabelStaysInViewWhenTheLabelRepaints) {
    static constexpr Colour kMagenta = Rgb(255, 0, 255);
    class Coloured : public Probe {
      public:
        using Probe::Probe;

      protected:
        std::optional<Colour> OnCtlColor(int id, CtlColorKind, ControlColours& colours) override {
            if (id != kTextId)
                return std::nullopt;
            colours.background = kMagenta;
            return kMagenta;
        }
    };
    COLORREF centre = kMagenta;
    bool clicked = false;
    Coloured probe([&](Probe& p) {
        HWND hwnd = reinterpret_cast<HWND>(p.GetSafeHwnd());
        const Rect label = p.GetDlgItemRect(kTextId);
        const Rect button{label.x + label.cx / 2, label.y, label.cx / 2, label.cy + 6};
        ASSERT_TRUE(p.AddPushButton(4100, "On top", button, [&] { clicked = true; }));
        PumpWait(50);
        // The label alone repaints (as when its text is set again).
        HWND text = GetDlgItem(hwnd, kTextId);
        InvalidateRect(text, nullptr, TRUE);
        UpdateWindow(text);
        HDC dc = GetDC(hwnd);
        centre = GetPixel(dc, button.x + 3, button.y + 3);
        ReleaseDC(hwnd, dc);
        EXPECT_TRUE(p.ClickButton(4100));
        p.EndDialog(1);
    });
    probe.DoModal();
    EXPECT_NE(centre, kMagenta) << "the label painted over the button";
    EXPECT_TRUE(clicked);
}

TEST_F(Win32Backend, EnterEndsWithOkAndTheKeyReachesTheDialog) {
    Probe probe([&](Probe& p) {
        HWND hwnd = reinterpret_cast<HWND>(p.GetSafeHwnd());
        SetForegroundWindow(hwnd);
        ::SetFocus(GetDlgItem(hwnd, kIdOk));
        PostMessageW(GetDlgItem(hwnd, kIdOk), WM_KEYDOWN, VK_RETURN, 0);
    });
    EXPECT_EQ(probe.DoModal(), kIdOk);
}

// A control that gives the focus away as it gets it (the text pages' edit): the focus moves on
// to the next tab stop, and the timers keep coming (a focus handed to the dialog came
// straight back, for ever, and the flood of posted calls starved every timer).
TEST_F(Win32Backend, AFocusDroppedMovesOnAndTheTimersStillCome) {
    class Dropper : public Probe {
      public:
        using Probe::Probe;
        int focus_ins = 0;

      protected:
        void OnSetFocus(int id) override {
            if (id == kEditId) {
                ++focus_ins;
                DropFocusLater(id);
            }
        }
        void OnTimer(int id) override {
            Probe::OnTimer(id);
            if (timer_fired >= 3)
                EndDialog(1);
        }
    };
    std::atomic<bool> ended{false};
    std::thread watchdog([&] {
        for (int i = 0; i < 100 && !ended.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!ended.load())
            RunOnUiThread([] { CDialog::EndAllModalRuns(kIdCancel); });
    });
    HWND edit = nullptr, focus_at_end = nullptr;
    Dropper probe([&](Probe& p) {
        HWND hwnd = reinterpret_cast<HWND>(p.GetSafeHwnd());
        SetForegroundWindow(hwnd);
        edit = GetDlgItem(hwnd, kEditId);
        ::SetFocus(edit);
        p.SetTimer(8, 10);
    });
    const int result = probe.DoModal();
    focus_at_end = GetFocus();
    ended.store(true);
    watchdog.join();
    EXPECT_EQ(result, 1);
    // The dialog's own first focus and ours; each dropped once, never come back.
    EXPECT_GE(probe.focus_ins, 1);
    EXPECT_LE(probe.focus_ins, 2);
    EXPECT_NE(focus_at_end, edit);
}

TEST_F(Win32Backend, TimersWorkersAndNestedWaits) {
    std::atomic<int> worker_calls{0};
    std::atomic<bool> ran_on_ui{false};
    Probe probe([&](Probe& p) {
        EXPECT_TRUE(p.SetTimer(3, 10));
        EXPECT_EQ(p.TimerPeriod(3), 10);
        WorkerThread worker;
        worker.Start([&] {
            // Blocks until the user-interface thread has run it, while that thread waits.
            for (int i = 0; i < 20; ++i) {
                EXPECT_TRUE(p.SendMessage([&] {
                    ran_on_ui = OnUiThread();
                    ++worker_calls;
                }));
                EXPECT_TRUE(p.SetDlgItemText(kTextId, std::to_string(i)));
            }
        });
        PumpWait(300);  // a nested loop: the timer keeps ticking, the worker is served
        worker.JoinPumping();
        EXPECT_EQ(p.GetDlgItemText(kTextId), "19");
        EXPECT_TRUE(p.KillTimer(3));
        EXPECT_FALSE(p.KillTimer(3));
        EXPECT_FALSE(p.TimerRunning(3));
        p.EndDialog(1);
    });
    EXPECT_EQ(probe.DoModal(), 1);
    EXPECT_EQ(worker_calls.load(), 20);
    EXPECT_TRUE(ran_on_ui.load());
    EXPECT_GE(probe.timer_fired, 3);
}

TEST_F(Win32Backend, AWorkerAfterShutdownIsRefusedAndTheJoinEnds) {
    Probe probe([&](Probe& p) {
        RequestShutdown();
        WorkerThread worker;
        std::atomic<bool> answer{true};
        worker.Start([&] { answer = p.SendMessage([] {}); });
        worker.JoinPumping();
        EXPECT_FALSE(answer.load());
        EXPECT_EQ(PumpWait(5000), 0);  // cut short at once
        p.EndDialog(1);
    });
    EXPECT_EQ(probe.DoModal(), 1);
    ClearShutdown();
}

TEST_F(Win32Backend, TheWindowPictureIsAPngOfTheClientAreasSize) {
    const std::string path = "win32_backend_picture.png";
    RECT r{};
    Probe probe([&](Probe& p) {
        GetClientRect(reinterpret_cast<HWND>(p.GetSafeHwnd()), &r);
        EXPECT_TRUE(SaveWindowPicture(p.GetSafeHwnd(), path));
        p.EndDialog(1);
    });
    probe.DoModal();
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> head(24);
    in.read(reinterpret_cast<char*>(head.data()), 24);
    ASSERT_TRUE(in);
    EXPECT_EQ(std::string(head.begin() + 1, head.begin() + 4), "PNG");
    auto be32 = [&](int at) {
        return head[at] << 24 | head[at + 1] << 16 | head[at + 2] << 8 | head[at + 3];
    };
    EXPECT_EQ(be32(16), r.right - r.left);
    EXPECT_EQ(be32(20), r.bottom - r.top);
}

}  // namespace
}  // namespace qx::platform
