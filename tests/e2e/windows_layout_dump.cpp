// qx-layout-dump: the wizard's frame with each of its pages placed over the placeholder, made by
// the window-toolkit back end this program is built with (Qt on Linux, Win32 on Windows) from
// the wizard's own dialog tables, the welcome and recovery pages by their own OnInitDialog
// (which sets fonts and fits the status line to its font), the reset wait page as a plain
// dialog of its table (its own would start discovery); then every control's rectangle in
// pixels, one a line:
//   <template> <control> <x> <y> <cx> <cy>
// (the frame's controls within the frame, a page's within the page, the page itself as control
// 0 of its template within the frame), and the task board's row pitch:
//   board-row-pitch <pixels from one row's top to the next>
// The same tables give the same lines on both back ends: tests/e2e/windows_layout_test.sh
// compares them. On Windows the board's bar must also show its frame on all four sides (the
// exit status says so).
#include <cstdio>
#include <memory>

#include "platform/ui/dialog.h"
#include "platform/ui/dialog_template.h"
#include "platform/ui/ui_pump.h"
#include "ui/recovery_page.h"
#include "ui/recovery_wizard_dlg.h"
#include "ui/reset_wait_page.h"
#include "ui/welcome_page.h"

#ifdef _WIN32
#include "platform/ui/win32/win32_window.h"

#include <commctrl.h>

#include <vector>

#include "ui/task_board_control.h"
#else
#include <QApplication>
#include <QTableView>

#include "platform/ui/qt/qt_window.h"
#endif

namespace {
using namespace qx;

#ifdef _WIN32
HWND BoardList(const platform::CDialog& page) {
    return FindWindowExW(platform::win32::Hwnd(page.GetDlgItem(kTaskBoardId)), nullptr,
                         WC_LISTVIEWW, nullptr);
}

RECT RowRect(HWND list, int row) {
    RECT r{};
    r.left = LVIR_BOUNDS;
    SendMessageW(list, LVM_GETITEMRECT, row, reinterpret_cast<LPARAM>(&r));
    return r;
}

int BoardRowPitch(const platform::CDialog& page) {
    const HWND list = BoardList(page);
    return list == nullptr ? -1 : RowRect(list, 1).top - RowRect(list, 0).top;
}

// A bar at half drawn into a picture of the list: each side of its outline (two pixels inside
// the cell) in another colour than the cell's. Empty when it is; else what is missing.
std::string BarFrameProblem(const platform::CDialog& page) {
    auto* board = dynamic_cast<TaskBoardControl*>(page.GetCustomControl(kTaskBoardId));
    const HWND list = BoardList(page);
    if (board == nullptr || list == nullptr)
        return "no task board";
    constexpr int kRow = 3;
    board->ShowProgress(kRow, 0);
    board->SetProgress(kRow, 0, 50);
    RECT client{};
    GetClientRect(list, &client);
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = client.right;
    info.bmiHeader.biHeight = -client.bottom;  // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    std::string problem;
    if (bitmap == nullptr) {
        problem = "no picture";
    } else {
        HGDIOBJ old = SelectObject(dc, bitmap);
        SendMessageW(list, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc),
                     PRF_CLIENT | PRF_ERASEBKGND);
        GdiFlush();
        const auto* pixels = static_cast<const uint32_t*>(bits);
        const auto at = [&](int x, int y) {
            const uint32_t bgr = pixels[static_cast<size_t>(y) * client.right + x] & 0xFFFFFF;
            return RGB(bgr >> 16 & 0xFF, bgr >> 8 & 0xFF, bgr & 0xFF);
        };
        const RECT row = RowRect(list, kRow);
        const int width = static_cast<int>(SendMessageW(list, LVM_GETCOLUMNWIDTH, 0, 0));
        const RECT bar{row.left + 2, row.top + 2, row.left + width - 2, row.bottom - 2};
        const COLORREF cell = GetSysColor(COLOR_WINDOW);
        const int mx = (bar.left + bar.right) / 2, my = (bar.top + bar.bottom) / 2;
        const struct {
            const char* side;
            int x, y;
        } sides[] = {{"top", mx, bar.top},
                     {"bottom", mx, bar.bottom - 1},
                     {"left", bar.left, my},
                     {"right", bar.right - 1, my}};
        for (const auto& side : sides) {
            if (side.x < 0 || side.y < 0 || side.x >= client.right || side.y >= client.bottom ||
                at(side.x, side.y) == cell)
                problem += std::string(problem.empty() ? "" : ", ") + side.side;
        }
        if (at(bar.left + 2, my) != GetSysColor(COLOR_HIGHLIGHT))
            problem += std::string(problem.empty() ? "" : ", ") + "the filled half";
        SelectObject(dc, old);
        DeleteObject(bitmap);
    }
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
    board->HideProgress(kRow, 0);
    return problem;
}
#else
int BoardRowPitch(const platform::CDialog& page) {
    auto* view = qobject_cast<QTableView*>(platform::QtItem(page, kTaskBoardId));
    return view == nullptr ? -1 : view->rowViewportPosition(1) - view->rowViewportPosition(0);
}
#endif

void Print(int table, int control, const platform::Rect& r) {
    std::printf("%d %d %d %d %d %d\n", table, control, r.x, r.y, r.cx, r.cy);
}

void PrintControls(const platform::CDialog& dialog, int table) {
    for (const platform::ControlTemplate& control : platform::FindDialogTemplate(table)->controls)
        Print(table, control.id, dialog.GetDlgItemRect(control.id));
}

// The frame's table with the pages as child dialogs over its placeholder: what the back end
// makes of the tables, and what the pages themselves change before they are first shown.
class Frame : public platform::CDialog {
  public:
    Frame(CWelcomePage& welcome, CRecoveryPage& recovery)
        : CDialog(kFrameTemplateId), m_welcome(welcome), m_recovery(recovery) {}
    int status = 0;

  protected:
    int OnInitDialog() override {
        PrintControls(*this, kFrameTemplateId);
        const platform::Rect at = GetDlgItemRect(kPlaceholderId);
        m_wait = std::make_unique<platform::CDialog>(kResetWaitPageId);
        const struct {
            int table;
            platform::CDialog* page;
        } pages[] = {{kWelcomePageId, &m_welcome},
                     {kResetWaitPageId, m_wait.get()},
                     {kRecoveryPageId, &m_recovery}};
        for (const auto& [table, page] : pages) {
            if (!page->Create(table, this)) {
                std::fprintf(stderr, "qx-layout-dump: no window for table %d\n", table);
                status = 1;
                continue;
            }
            page->MoveWindow(at.x, at.y);
            platform::ShowWindow(page->GetSafeHwnd(), platform::kSwShow);
            Print(table, 0, {at.x, at.y, 0, 0});
            PrintControls(*page, table);
        }
        std::printf("board-row-pitch %d\n", BoardRowPitch(m_recovery));
#ifdef _WIN32
        if (const std::string problem = BarFrameProblem(m_recovery); !problem.empty()) {
            std::fprintf(stderr, "qx-layout-dump: the board's bar lacks: %s\n", problem.c_str());
            status = 1;
        }
#endif
        std::fflush(stdout);
        EndDialog(1);
        return 1;
    }

    void OnDestroy() override {
        for (platform::CDialog* page : {static_cast<platform::CDialog*>(&m_welcome), m_wait.get(),
                                        static_cast<platform::CDialog*>(&m_recovery)})
            page->DestroyWindow();
    }

  private:
    CWelcomePage& m_welcome;
    CRecoveryPage& m_recovery;
    std::unique_ptr<platform::CDialog> m_wait;
};
}  // namespace

int main(int argc, char** argv) {
#ifndef _WIN32
    QApplication app(argc, argv);
#else
    (void)argc;
    (void)argv;
#endif
    platform::InstallUiPump();
    CWelcomePage welcome;
    CRecoveryPage recovery;
    // Not shown: they link in the files that register the frame's and the reset wait's tables.
    CResetWaitPage wait;
    CRecoveryWizardDlg wizard(nullptr);
    Frame frame(welcome, recovery);
    const int result = frame.DoModal();
    platform::RemoveUiPump();
    return result == 1 ? frame.status : 1;
}
