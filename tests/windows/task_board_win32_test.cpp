// The task board's control on the Win32 back end under wine: clicks and keys leave no row
// selected and never take the focus from the page's button; a worker's calls take effect on
// the user-interface thread before they return.
#include <gtest/gtest.h>

#include "platform/ui/win32/win32_window.h"  // first: windows.h without its A/W macros

#include <commctrl.h>

#include <string>
#include <vector>

#include "platform/ui/custom_control.h"
#include "platform/ui/ui_pump.h"
#include "platform/ui/worker_thread.h"
#include "ui/task_board_control.h"

namespace qx {
namespace {

void Serve() {
    MSG msg;
    for (int i = 0; i < 1000 && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE); ++i) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

class TaskBoardWin32Test : public ::testing::Test {
  protected:
    void SetUp() override {
        RegisterTaskBoardControl();
        m_page = CreateWindowExW(0, L"Static", L"page", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50,
                                 440, 260, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(m_page, nullptr);
        m_button = CreateWindowExW(0, L"Button", L"Next", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 300,
                                   190, 100, 24, m_page, nullptr, nullptr, nullptr);
        m_board = CreateWindowExW(0, L"QxTaskBoard", L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 10,
                                  10, 402, 170, m_page, nullptr, nullptr, nullptr);
        ASSERT_NE(m_board, nullptr);
        m_control = dynamic_cast<TaskBoardControl*>(static_cast<platform::CustomControl*>(
            GetPropW(m_board, platform::win32::kCustomControlProp)));
        ASSERT_NE(m_control, nullptr);
        m_control->SetUpColumns();
        m_control->SetUpRows();
        m_list = FindWindowExW(m_board, nullptr, WC_LISTVIEWW, nullptr);
        ASSERT_NE(m_list, nullptr);
        Serve();
    }
    void TearDown() override {
        if (m_page != nullptr)
            DestroyWindow(m_page);
        Serve();
    }

    // A click at the middle of row's task cell, as the mouse gives it.
    void Click(int row) {
        RECT rect{};
        rect.left = LVIR_BOUNDS;
        SendMessageW(m_list, LVM_GETITEMRECT, row, reinterpret_cast<LPARAM>(&rect));
        const LPARAM at = MAKELPARAM((rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
        // The up first: the list may wait for it inside its handling of the down.
        PostMessageW(m_list, WM_LBUTTONUP, 0, at);
        SendMessageW(m_list, WM_LBUTTONDOWN, MK_LBUTTON, at);
        Serve();
    }

    HWND m_page = nullptr, m_button = nullptr, m_board = nullptr, m_list = nullptr;
    TaskBoardControl* m_control = nullptr;
};

TEST_F(TaskBoardWin32Test, ClicksAndKeysLeaveNoRowSelected) {
    SetFocus(m_button);
    const HWND focus = GetFocus();
    m_control->ShowProgress(1, 0);  // the running task
    Click(3);
    Click(6);
    EXPECT_EQ(SendMessageW(m_list, LVM_GETSELECTEDCOUNT, 0, 0), 0);
    EXPECT_NE(GetFocus(), m_list) << "a click took the focus into the board";
    EXPECT_EQ(GetFocus(), focus);
    // A key that reaches the list all the same selects nothing either.
    SendMessageW(m_list, WM_KEYDOWN, VK_DOWN, 0);
    SendMessageW(m_list, WM_KEYUP, VK_DOWN, 0);
    SendMessageW(m_list, WM_KEYDOWN, VK_END, 0);
    Serve();
    EXPECT_EQ(SendMessageW(m_list, LVM_GETSELECTEDCOUNT, 0, 0), 0);
    EXPECT_EQ(SendMessageW(m_list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED), -1);
    EXPECT_EQ(GetWindowLongPtrW(m_board, GWL_STYLE) & WS_TABSTOP, 0) << "Tab would stop there";
}

TEST_F(TaskBoardWin32Test, CallsFromAWorkerTakeEffectBeforeTheyReturn) {
    platform::InstallUiPump();
    std::vector<std::string> seen;
    platform::WorkerThread worker;
    worker.Start([&] {
        m_control->SetCellBold(1, 1, 1);
        seen.push_back(m_control->CellBold(1, 1) ? "bold" : "plain");
        m_control->ShowProgress(1, 0);
        m_control->SetProgress(1, 0, 150);
        seen.push_back(std::to_string(m_control->ProgressValue(1, 0)));
        m_control->HideProgress(1, 0);
        m_control->SetCellText(1, 0, "Complete");
        seen.push_back(m_control->CellText(1, 0));
        m_control->SetRowEnabled(1, 0);
        seen.push_back(m_control->RowEnabled(1) ? "enabled" : "greyed");
        seen.push_back(std::to_string(m_control->SetCellText(9, 0, "x")));
        seen.push_back(std::to_string(m_control->RowCount()));
    });
    worker.JoinPumping();
    // What the list shows of a row is asked of the model on the user-interface thread.
    wchar_t text[64] = {};
    LVITEMW item{};
    item.iSubItem = 0;
    item.pszText = text;
    item.cchTextMax = 64;
    SendMessageW(m_list, LVM_GETITEMTEXTW, 1, reinterpret_cast<LPARAM>(&item));
    platform::RemoveUiPump();
    EXPECT_EQ(seen, (std::vector<std::string>{"bold", "99", "Complete", "greyed", "0", "9"}));
    EXPECT_EQ(std::wstring(text), L"Complete");
    EXPECT_FALSE(m_control->ProgressShown(1, 0));
}

}  // namespace
}  // namespace qx
