// The task board control on the Win32 back end (ui/task_board_control.h): a window of class
// kTaskBoardClass holding a report-mode list view over the board's model (recovery/task_board.h),
// whose rows take no clicks and keep no selection.
// The list asks for its texts (a virtual list), and every cell is drawn in NM_CUSTOMDRAW: the
// bars in the highlight colour, bold cells in the bold font, disabled rows in grey text. The
// holding window receives the list's notifications, so the page never sees them.
#include "platform/ui/win32/win32_window.h"  // first: windows.h without its A/W macros

#include <commctrl.h>

#include <algorithm>
#include <string>

#include "platform/ui/ui_thread.h"
#include "platform/ui/win32/dialog_template_bytes.h"
#include "recovery/task_board.h"
#include "ui/task_board_control.h"

namespace qx {
namespace {

constexpr int kListId = 1;
constexpr int kTextMargin = 6;  // pixels between a cell's edge and its text

std::wstring Wide(const std::string& utf8) {
    const std::u16string text = platform::win32::Utf16(utf8);
    return std::wstring(text.begin(), text.end());
}

class TaskBoardWin32 : public TaskBoardControl {
  public:
    explicit TaskBoardWin32(HWND hwnd) : m_hwnd(hwnd) {}
    ~TaskBoardWin32() override { DeleteFonts(); }

    LRESULT Handle(UINT message, WPARAM wparam, LPARAM lparam);

    void SetUpColumns() override {
        platform::RunOnUiThread([&] {
            RECT frame{};
            GetWindowRect(m_hwnd, &frame);
            const int inner = (frame.right - frame.left) - 2;
            const int progress = 15 * inner / 64;
            // The list aligns its first column to the left whatever it is told; one in front
            // of it, deleted again, leaves "Progress" first and centred.
            LVCOLUMNW dummy{};
            dummy.mask = LVCF_WIDTH;
            SendMessageW(m_list, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&dummy));
            m_leading = 1;
            InsertColumn("Progress", TaskAlignment::Centre, progress);
            InsertColumn("Task", TaskAlignment::Left, inner - progress - 2);
            SendMessageW(m_list, LVM_DELETECOLUMN, 0, 0);
            m_leading = 0;
        });
    }
    void SetUpRows() override {
        platform::RunOnUiThread([&] {
            Board().SetUpRows();
            SendMessageW(m_list, LVM_SETITEMCOUNT, Board().RowCount(), 0);
            FitRowPitch();
            InvalidateRect(m_list, nullptr, TRUE);
        });
    }
    void OnColumnResized(std::function<void()> handler) override {
        platform::RunOnUiThread([&] { m_onResized = std::move(handler); });
    }

  protected:
    // The list redraws whole rows.
    void RepaintCell(int row, int /*column*/) override { RepaintRow(row); }
    void RepaintRow(int row) override {
        SendMessageW(m_list, LVM_REDRAWITEMS, row, row);
        UpdateWindow(m_list);
    }

  private:
    void CreateList() {
        RECT client{};
        GetClientRect(m_hwnd, &client);
        // No tab stop and no selection: a highlight on a row that is not the running one
        // would mislead.
        m_list = CreateWindowExW(
            0, WC_LISTVIEWW, L"",
            WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_OWNERDATA | LVS_SINGLESEL | LVS_NOSORTHEADER,
            0, 0, client.right, client.bottom, m_hwnd,
            reinterpret_cast<HMENU>(static_cast<INT_PTR>(kListId)), GetModuleHandleW(nullptr),
            nullptr);
        SendMessageW(m_list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_DOUBLEBUFFER);
        SetWindowSubclass(m_list, RowsTakeNoClicks, 0, 0);
    }

    // The list's rows take no clicks, which would select a row and take the focus; the header
    // is a window of its own and keeps its column borders.
    static LRESULT CALLBACK RowsTakeNoClicks(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam,
                                             UINT_PTR, DWORD_PTR) {
        switch (message) {
            case WM_LBUTTONDOWN:
            case WM_LBUTTONDBLCLK:
            case WM_RBUTTONDOWN:
            case WM_RBUTTONDBLCLK:
            case WM_MBUTTONDOWN:
            case WM_MBUTTONDBLCLK:
                return 0;
            case WM_NCDESTROY:
                RemoveWindowSubclass(hwnd, RowsTakeNoClicks, 0);
                break;
            default:
                break;
        }
        return DefSubclassProc(hwnd, message, wparam, lparam);
    }

    // What still selects a row (a key sent to the list) is taken back at once.
    void ClearSelection() {
        LVITEMW item{};
        item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
        SendMessageW(m_list, LVM_SETITEMSTATE, static_cast<WPARAM>(-1),
                     reinterpret_cast<LPARAM>(&item));
    }

    static HFONT MakeBold(HFONT font) {
        LOGFONTW desc{};
        if (font == nullptr || GetObjectW(font, sizeof desc, &desc) == 0)
            return nullptr;
        desc.lfWeight = FW_BOLD;
        return CreateFontIndirectW(&desc);
    }
    // The dialog's font; the bold one is made from it when first drawn.
    void SetFont(HFONT font) {
        DeleteFonts();
        m_font = font;
        SendMessageW(m_list, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
        FitRowPitch();
    }
    void DeleteFonts() {
        if (m_bold != nullptr)
            DeleteObject(m_bold);
        m_bold = nullptr;
    }

    // The pitch of the rows: the font's character height, the dialog units' vertical base, and
    // two pixels, as the Qt board has it. The list takes its rows' height from the taller of
    // its font and its small images, plus padding of its own that differs between systems: an
    // image list of no width sets it, corrected by what the list then measures.
    void FitRowPitch() {
        if (m_list == nullptr || Board().RowCount() == 0)
            return;
        HDC dc = GetDC(m_list);
        HFONT font = m_font != nullptr
                         ? m_font
                         : reinterpret_cast<HFONT>(SendMessageW(m_list, WM_GETFONT, 0, 0));
        HGDIOBJ old = font != nullptr ? SelectObject(dc, font) : nullptr;
        TEXTMETRICW metrics{};
        const bool measured = GetTextMetricsW(dc, &metrics) != 0;
        if (old != nullptr)
            SelectObject(dc, old);
        ReleaseDC(m_list, dc);
        if (!measured)
            return;
        const int pitch = static_cast<int>(metrics.tmHeight) + 2;
        int image = pitch;
        for (int attempt = 0; attempt < 3 && image > 0; ++attempt) {
            HIMAGELIST rows = ImageList_Create(1, image, ILC_COLOR, 0, 0);
            if (rows == nullptr)
                return;
            // The list destroys the image list it holds when it goes; one it gives back is
            // ours to destroy.
            if (HIMAGELIST replaced = reinterpret_cast<HIMAGELIST>(SendMessageW(
                    m_list, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(rows))))
                ImageList_Destroy(replaced);
            RECT row{};
            row.left = LVIR_BOUNDS;
            if (!SendMessageW(m_list, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&row)))
                return;
            const int got = row.bottom - row.top;
            if (got == pitch)
                return;
            image += pitch - got;
        }
    }

    void InsertColumn(const std::string& title, TaskAlignment alignment, int width) {
        const int at = Board().InsertColumn(Board().ColumnCount(), title, alignment);
        std::wstring text = Wide(title);
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT | LVCF_SUBITEM;
        column.fmt = alignment == TaskAlignment::Centre ? LVCFMT_CENTER : LVCFMT_LEFT;
        column.cx = width;
        column.pszText = text.data();
        column.iSubItem = at;
        SendMessageW(m_list, LVM_INSERTCOLUMNW, at + m_leading, reinterpret_cast<LPARAM>(&column));
    }

    // The cell's rectangle: column 0's sub-item bounds span the whole row, so its label is used.
    RECT CellRect(int row, int column) const {
        RECT rect{};
        rect.top = column;
        rect.left = column == 0 ? LVIR_LABEL : LVIR_BOUNDS;
        SendMessageW(m_list, LVM_GETSUBITEMRECT, row, reinterpret_cast<LPARAM>(&rect));
        if (column == 0) {
            // The label starts after the (absent) icon's room; the cell starts at the row.
            RECT bounds{};
            bounds.left = LVIR_BOUNDS;
            SendMessageW(m_list, LVM_GETITEMRECT, row, reinterpret_cast<LPARAM>(&bounds));
            rect.left = bounds.left;
        }
        return rect;
    }

    void DrawCell(HDC dc, int row, int column) {
        const TaskCell& cell = Board().Cell(row, column);
        const RECT rect = CellRect(row, column);
        FillRect(dc, &rect, GetSysColorBrush(COLOR_WINDOW));
        if (cell.progress) {
            // A frame two pixels in, filled for the value in the highlight colour. The frame is
            // drawn in the shadow colour on all four sides: a sunken edge's light half is the
            // window colour, and left the bar without an outline on its right and bottom.
            RECT bar = rect;
            InflateRect(&bar, -2, -2);
            FrameRect(dc, &bar, GetSysColorBrush(COLOR_BTNSHADOW));
            InflateRect(&bar, -1, -1);
            RECT done = bar;
            done.right = bar.left + (bar.right - bar.left) * cell.value / 100;
            FillRect(dc, &done, GetSysColorBrush(COLOR_HIGHLIGHT));
            return;
        }
        SetTextColor(dc, GetSysColor(Board().RowEnabled(row) ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT));
        SetBkMode(dc, TRANSPARENT);
        HFONT font =
            m_font != nullptr ? m_font : static_cast<HFONT>(GetCurrentObject(dc, OBJ_FONT));
        if (cell.bold && m_bold == nullptr)
            m_bold = MakeBold(font);
        HGDIOBJ old = SelectObject(dc, cell.bold && m_bold != nullptr ? m_bold : font);
        RECT text = rect;
        text.left += kTextMargin;
        text.right -= kTextMargin;
        const UINT align =
            Board().Column(column).alignment == TaskAlignment::Centre ? DT_CENTER : DT_LEFT;
        std::wstring wide = Wide(cell.text);
        DrawTextW(dc, wide.c_str(), static_cast<int>(wide.size()), &text,
                  align | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
        SelectObject(dc, old);
    }

    LRESULT CustomDraw(NMLVCUSTOMDRAW* draw) {
        switch (draw->nmcd.dwDrawStage) {
            case CDDS_PREPAINT:
                return CDRF_NOTIFYITEMDRAW;
            case CDDS_ITEMPREPAINT:
                return CDRF_NOTIFYSUBITEMDRAW;
            case CDDS_ITEMPREPAINT | CDDS_SUBITEM: {
                const int row = static_cast<int>(draw->nmcd.dwItemSpec);
                const int column = draw->iSubItem;
                if (!Board().Valid(row, column))
                    return CDRF_DODEFAULT;
                DrawCell(draw->nmcd.hdc, row, column);
                return CDRF_SKIPDEFAULT;
            }
            default:
                return CDRF_DODEFAULT;
        }
    }

    LRESULT Notify(NMHDR* header) {
        if (header->hwndFrom == m_list) {
            if (header->code == NM_CUSTOMDRAW)
                return CustomDraw(reinterpret_cast<NMLVCUSTOMDRAW*>(header));
            if (header->code == LVN_ITEMCHANGED || header->code == LVN_ODSTATECHANGED) {
                if (SendMessageW(m_list, LVM_GETSELECTEDCOUNT, 0, 0) != 0)
                    ClearSelection();
                return 0;
            }
            if (header->code == LVN_GETDISPINFOW) {
                auto* info = reinterpret_cast<NMLVDISPINFOW*>(header);
                if ((info->item.mask & LVIF_TEXT) && info->item.cchTextMax > 0) {
                    const int row = info->item.iItem, column = info->item.iSubItem;
                    m_dispText = Board().Valid(row, column) ? Wide(Board().Cell(row, column).text)
                                                            : std::wstring();
                    lstrcpynW(info->item.pszText, m_dispText.c_str(), info->item.cchTextMax);
                }
                return 0;
            }
        }
        // The header's notifications reach the list's parent: a border dragged.
        if (header->code == HDN_ITEMCHANGEDW || header->code == HDN_ITEMCHANGEDA) {
            if (m_onResized)
                m_onResized();
        }
        return 0;
    }

    HWND m_hwnd;
    HWND m_list = nullptr;
    HFONT m_font = nullptr;  // the dialog's, not ours
    HFONT m_bold = nullptr;
    int m_leading = 0;  // list columns in front of the board's (while setting up)
    std::function<void()> m_onResized;
    std::wstring m_dispText;
};

LRESULT TaskBoardWin32::Handle(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_CREATE:
            // The page's table may make the board a tab stop; it takes no focus.
            SetWindowLongPtrW(m_hwnd, GWL_STYLE,
                              GetWindowLongPtrW(m_hwnd, GWL_STYLE) & ~WS_TABSTOP);
            CreateList();
            return 0;
        case WM_SETFONT:
            SetFont(reinterpret_cast<HFONT>(wparam));
            return 0;
        case WM_GETFONT:
            return reinterpret_cast<LRESULT>(m_font);
        case WM_SIZE:
            MoveWindow(m_list, 0, 0, LOWORD(lparam), HIWORD(lparam), TRUE);
            return 0;
        case WM_NOTIFY:
            return Notify(reinterpret_cast<NMHDR*>(lparam));
        default:
            return DefWindowProcW(m_hwnd, message, wparam, lparam);
    }
}

LRESULT CALLBACK TaskBoardProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* board = reinterpret_cast<TaskBoardWin32*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (message == WM_NCCREATE) {
        board = new TaskBoardWin32(hwnd);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(board));
        SetPropW(hwnd, platform::win32::kCustomControlProp,
                 static_cast<platform::CustomControl*>(board));
    }
    if (board == nullptr)
        return DefWindowProcW(hwnd, message, wparam, lparam);
    if (message == WM_NCDESTROY) {
        RemovePropW(hwnd, platform::win32::kCustomControlProp);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        delete board;
        return DefWindowProcW(hwnd, message, wparam, lparam);
    }
    return board->Handle(message, wparam, lparam);
}

}  // namespace

void RegisterTaskBoardControl() {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&controls);
    const std::wstring name = Wide(kTaskBoardClass);
    WNDCLASSEXW existing{};
    existing.cbSize = sizeof existing;
    if (GetClassInfoExW(GetModuleHandleW(nullptr), name.c_str(), &existing))
        return;
    WNDCLASSEXW cls{};
    cls.cbSize = sizeof cls;
    cls.lpfnWndProc = TaskBoardProc;
    cls.hInstance = GetModuleHandleW(nullptr);
    cls.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    cls.lpszClassName = name.c_str();
    RegisterClassExW(&cls);
}

}  // namespace qx
