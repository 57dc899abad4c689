// CDialog on Win32: windows made by CreateDialogIndirectParamW from the in-memory template of
// the dialog's table; DoModal runs a loop of its own (so that nested loops, EndAllModalRuns and
// PumpWait work the same as everywhere), with IsDialogMessage for Tab, Enter and Escape.
#include "platform/ui/dialog.h"

#include <windows.h>
// after windows.h, which it builds on
#include <commctrl.h>

#include <algorithm>
#include <deque>
#include <map>
#include <tuple>
#include <vector>

#include "platform/ui/dialog_template.h"
#include "platform/ui/dialog_units.h"
#include "platform/ui/timer_book.h"
#include "platform/ui/ui_thread.h"
#include "platform/ui/win32/dialog_template_bytes.h"
#include "platform/ui/win32/win32_window.h"
#include "platform/win32/wide.h"

namespace qx::platform {
using win32::HandleOf;
using win32::Hwnd;
using win32::Narrow;
using win32::Widen;

namespace {
// The dialogs inside DoModal, outermost first: each run adds itself before OnInitDialog and takes
// itself out after its loop. EndAllModalRuns reads this list.
std::vector<CDialog*>& ModalRuns() {
    static std::vector<CDialog*> runs;
    return runs;
}

std::vector<HWND>& Dialogs() {  // every window of ours, for IsDialogMessage
    static std::vector<HWND> dialogs;
    return dialogs;
}

// The window's class name, cut at 63 characters and empty when the call fails. The longest name
// compared in this code, msctls_progress32, has 17.
std::wstring ClassOf(HWND hwnd) {
    wchar_t name[64] = {};
    GetClassNameW(hwnd, name, 63);
    return name;
}

// Maps a colour request to the kind of control that OnCtlColor is told about; nullopt means the
// message is not a colour request, and Proc leaves it to the system.
std::optional<CtlColorKind> ColourKind(UINT msg) {
    switch (msg) {
        case WM_CTLCOLOREDIT:
            return CtlColorKind::Edit;
        // Windows sends this one for read-only and disabled edit controls too, so a page sees
        // those as Static, not Edit.
        case WM_CTLCOLORSTATIC:
            return CtlColorKind::Static;
        case WM_CTLCOLORBTN:
            return CtlColorKind::Button;
        case WM_CTLCOLORLISTBOX:
            return CtlColorKind::ListBox;
        case WM_CTLCOLORSCROLLBAR:
            return CtlColorKind::ScrollBar;
        case WM_CTLCOLORDLG:
            return CtlColorKind::Dialog;
        default:
            return std::nullopt;
    }
}

// Puts control above its siblings and makes every sibling it overlaps leave its rectangle
// alone: a sibling without WS_CLIPSIBLINGS paints over it whenever it repaints itself (the
// notice line wiped "Show log" out).
void RaiseAbove(HWND control) {
    // The order matters: WS_CLIPSIBLINGS only keeps a window from painting over siblings that lie
    // above it, so the control has to be on top for the style to protect it.
    SetWindowPos(control, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    RECT mine{};
    GetWindowRect(control, &mine);
    for (HWND sibling = GetWindow(GetParent(control), GW_CHILD); sibling != nullptr;
         sibling = GetWindow(sibling, GW_HWNDNEXT)) {
        RECT theirs{}, both{};
        GetWindowRect(sibling, &theirs);
        // Only siblings that overlap at this moment are changed; a control moved under this one
        // later needs another call.
        if (sibling != control && IntersectRect(&both, &mine, &theirs)) {
            const LONG_PTR style = GetWindowLongPtrW(sibling, GWL_STYLE);
            if ((style & WS_CLIPSIBLINGS) == 0)
                SetWindowLongPtrW(sibling, GWL_STYLE, style | WS_CLIPSIBLINGS);
        }
    }
    // A sibling may already have painted over the control, so it is drawn again, frame included.
    RedrawWindow(control, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME);
}

// Registers the control classes that templates may name; creating a dialog with an unregistered
// class fails. The static makes it happen once, at the first Build.
void EnsureCommonControls() {
    static const bool done = [] {
        INITCOMMONCONTROLSEX init{sizeof init,
                                  ICC_PROGRESS_CLASS | ICC_LISTVIEW_CLASSES | ICC_STANDARD_CLASSES};
        return InitCommonControlsEx(&init) != FALSE;
    }();
    (void)done;
}
}  // namespace

// The window state behind a CDialog. It lasts as long as the CDialog, while the window may come
// and go: a null hwnd means there is none, and Drop returns the rest to empty so that the same
// dialog can be opened again.
struct CDialog::Native {
    HWND hwnd = nullptr;
    HWND owner_disabled = nullptr;  // the owner DoModal disabled, enabled again at the end
    HWND owner = nullptr;           // SetModalOwner's, for a dialog without a CDialog parent
    TimerBook timers;               // the native handle is the page's id itself
    // AddPushButton's handlers by control id; Command looks here before it turns to OnCommand.
    std::map<int, std::function<void()>> added_buttons;
    // Handlers from PostMessage, oldest first. One kMsgCall is posted to the window for each, and
    // Proc runs one handler per message.
    std::deque<std::function<void()>> posted;
    // One brush for each colour a page has answered, kept because the system goes on using a brush
    // after Proc has returned it.
    std::map<Colour, HBRUSH> brushes;
    std::map<int, HFONT> fonts;  // fonts set on controls, deleted with the window
    bool modal = false;
    // Set by EndDialog and cleared when DoModal starts; the modal loop tests it after each
    // message.
    bool ended = false;
    int result = 0;

    static INT_PTR CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
    static bool Build(CDialog& dialog, const DialogTemplate& table, HWND parent);
    static void Command(CDialog& dialog, int id, int code, HWND control);
    static void Drop(CDialog& dialog);
    static void SetOwner(CDialog& dialog, HWND owner) { dialog.m_pNative->owner = owner; }
};

// The dialog procedure of every window Build makes. TRUE tells the system that the message was
// dealt with, FALSE leaves it to the default handling; colour requests answer with a brush
// instead.
INT_PTR CALLBACK CDialog::Native::Proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == WM_INITDIALOG) {
        auto* dialog = reinterpret_cast<CDialog*>(lparam);
        // From here on the window leads back to its CDialog. Messages that come before
        // WM_INITDIALOG, or after Drop has zeroed the slot, find null below and get the default
        // handling.
        SetWindowLongPtrW(hwnd, DWLP_USER, lparam);
        // Set already here, since CreateDialogIndirectParamW has not yet returned the handle to
        // Build.
        dialog->m_pNative->hwnd = hwnd;
        return FALSE;  // the focus stays where the page wants it
    }
    auto* dialog = reinterpret_cast<CDialog*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    if (dialog == nullptr)
        return FALSE;
    Native& n = *dialog->m_pNative;
    switch (msg) {
        case WM_COMMAND:
            Command(*dialog, LOWORD(wparam), HIWORD(wparam), reinterpret_cast<HWND>(lparam));
            return TRUE;
        case WM_CLOSE: {
            // Closing the window is the cancel command, refused while Cancel is disabled.
            HWND cancel = ::GetDlgItem(hwnd, kIdCancel);
            if (cancel == nullptr || ::IsWindowEnabled(cancel))
                dialog->OnCommand(kIdCancel);
            return TRUE;
        }
        case WM_TIMER: {
            const int id = static_cast<int>(wparam);
            // KillTimer does not take back a WM_TIMER already in the message queue, so a tick can
            // arrive after its timer was stopped; the book tells such a tick from a live one.
            if (n.timers.Running(id))
                dialog->OnTimer(id);
            return TRUE;
        }
        case win32::kMsgCall: {
            if (n.posted.empty())
                return TRUE;
            // Taken out of the queue before it runs: the handler may post more, pump messages that
            // bring the next kMsgCall here, or destroy the window, which clears the queue.
            std::function<void()> handler = std::move(n.posted.front());
            n.posted.pop_front();
            handler();
            return TRUE;
        }
        case WM_DPICHANGED: {
            // The system proposes a rectangle that fits the new monitor's scale; only the window's
            // place and size follow it here.
            const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
            SetWindowPos(hwnd, nullptr, suggested->left, suggested->top,
                         suggested->right - suggested->left, suggested->bottom - suggested->top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
            return TRUE;
        }
        case WM_DESTROY:
            // Drop detaches the window before destroying it, so this case runs when something else
            // destroys it, such as the end of its parent window. Clearing hwnd ends a modal loop
            // and makes the other methods see that there is no window.
            if (n.hwnd == hwnd) {
                n.timers.Clear();
                n.posted.clear();
                n.hwnd = nullptr;
            }
            return FALSE;
        default:
            break;
    }
    if (const std::optional<CtlColorKind> kind = ColourKind(msg)) {
        // For the dialog's own background lparam is the dialog window, not a control, so the page
        // is asked about id 0.
        const int id =
            *kind == CtlColorKind::Dialog ? 0 : GetDlgCtrlID(reinterpret_cast<HWND>(lparam));
        ControlColours colours;
        const std::optional<Colour> brush = dialog->OnCtlColor(id, *kind, colours);
        if (!brush)
            return FALSE;
        HDC dc = reinterpret_cast<HDC>(wparam);
        if (colours.text)
            SetTextColor(dc, *colours.text);
        // Without a background of its own, text gets the brush's colour behind it and blends in.
        // Colour has the byte layout of COLORREF, so values pass unconverted: Rgb(255, 0, 0) is
        // 0x000000FF in both.
        SetBkColor(dc, colours.background.value_or(*brush));
        HBRUSH& cached = n.brushes[*brush];
        if (cached == nullptr)
            cached = CreateSolidBrush(*brush);
        return reinterpret_cast<INT_PTR>(cached);
    }
    return FALSE;
}

// Sorts a WM_COMMAND into a focus notice, an added button's handler or the page's OnCommand.
// ClickButton calls it too, so a click made by code passes the same tests as one by the user.
// control is null when the command did not come from a control.
void CDialog::Native::Command(CDialog& dialog, int id, int code, HWND control) {
    Native& n = *dialog.m_pNative;
    if (control != nullptr && (code == EN_SETFOCUS || code == BN_SETFOCUS)) {
        dialog.OnSetFocus(id);
        return;
    }
    // Other notifications, such as an edit control's EN_CHANGE, are not commands and end here;
    // otherwise typing in a field would reach OnCommand with the field's id.
    if (control != nullptr && code != BN_CLICKED)
        return;
    if (auto it = n.added_buttons.find(id); it != n.added_buttons.end() && control != nullptr) {
        // Runs a copy, because the handler may close the dialog, and Drop then clears the map that
        // holds the original.
        std::function<void()> handler = it->second;
        handler();
        return;
    }
    // The OK and cancel commands, however they come (Enter, Escape, a click, the dialog
    // manager naming the button of that id as the control), do nothing while the dialog's
    // button of that id is disabled, as on Linux. A hidden Cancel still cancels: the welcome
    // page could not be closed otherwise.
    if (id == kIdOk || id == kIdCancel) {
        HWND button = ::GetDlgItem(n.hwnd, id);
        if (button != nullptr && !::IsWindowEnabled(button))
            return;
    } else if (control != nullptr && (!::IsWindowEnabled(control) || !::IsWindowVisible(control))) {
        // Enter on the default or focused button is sent whatever its state: a button that
        // cannot be clicked is not pressed by a key either.
        return;
    }
    dialog.OnCommand(id);
}

// Makes the window from the table, as a child of parent or owned by it, depending on the table's
// style. It is neither shown nor initialised here: DoModal and Create call OnInitDialog
// afterwards, when the handle is in place. False means no window was made.
bool CDialog::Native::Build(CDialog& dialog, const DialogTemplate& table, HWND parent) {
    EnsureCommonControls();
    const FontDesc font = DialogFont();
    const std::vector<std::uint8_t> bytes =
        win32::BuildDialogTemplateEx(table, win32::Utf16(font.face), font.point_size);
    // Templates must be DWORD-aligned in memory.
    std::vector<DWORD> aligned((bytes.size() + 3) / 4);
    // Rounding up keeps a tail that does not fill a DWORD: 10 bytes take (10 + 3) / 4 = 3 of them.
    std::copy(bytes.begin(), bytes.end(), reinterpret_cast<std::uint8_t*>(aligned.data()));
    // The dialog's address travels as the last argument and reaches Proc as the lparam of
    // WM_INITDIALOG.
    HWND hwnd = CreateDialogIndirectParamW(GetModuleHandleW(nullptr),
                                           reinterpret_cast<LPCDLGTEMPLATEW>(aligned.data()),
                                           parent, Proc, reinterpret_cast<LPARAM>(&dialog));
    if (hwnd == nullptr)
        return false;
    dialog.m_pNative->hwnd = hwnd;
    Dialogs().push_back(hwnd);
    if ((table.style & kChild) == 0) {
        // The program's icon (its first icon group) in the title bar and the task bar.
        HINSTANCE module = GetModuleHandleW(nullptr);
        for (const auto& [which, metric_x, metric_y] :
             {std::tuple{ICON_BIG, SM_CXICON, SM_CYICON},
              std::tuple{ICON_SMALL, SM_CXSMICON, SM_CYSMICON}}) {
            // LR_SHARED leaves the icon to the system, so nothing here destroys it. A program
            // without an icon of id 1 keeps the default one.
            HANDLE icon =
                LoadImageW(module, MAKEINTRESOURCEW(1), IMAGE_ICON, GetSystemMetrics(metric_x),
                           GetSystemMetrics(metric_y), LR_SHARED);
            if (icon != nullptr)
                SendMessageW(hwnd, WM_SETICON, which, reinterpret_cast<LPARAM>(icon));
        }
    }
    return true;
}

// Releases the window and all that hangs on it; harmless when there is none, so both DestroyWindow
// and the destructor can call it.
void CDialog::Native::Drop(CDialog& dialog) {
    Native& n = *dialog.m_pNative;
    // The owner is enabled before the window goes: Windows does not activate a disabled window,
    // and would bring some other program's window to the front instead.
    if (n.owner_disabled != nullptr) {
        ::EnableWindow(n.owner_disabled, TRUE);
        n.owner_disabled = nullptr;
    }
    if (n.hwnd != nullptr) {
        HWND hwnd = n.hwnd;
        // Detached first, so that messages sent during the destruction no longer reach the page.
        SetWindowLongPtrW(hwnd, DWLP_USER, 0);
        auto& all = Dialogs();
        all.erase(std::remove(all.begin(), all.end(), hwnd), all.end());
        ::DestroyWindow(hwnd);
    }
    n.hwnd = nullptr;
    n.timers.Clear();
    n.posted.clear();
    n.added_buttons.clear();
    // Brushes and fonts go after the window, when no control can still be drawing with them.
    for (auto& [colour, brush] : n.brushes)
        DeleteObject(brush);
    n.brushes.clear();
    for (auto& [id, font] : n.fonts)
        DeleteObject(font);
    n.fonts.clear();
}

void win32::SetModalOwner(CDialog& dialog, HWND owner) {
    CDialog::Native::SetOwner(dialog, owner);
}

// The window's dots per inch, 96 at 100% scale. GetDpiForWindow is looked up at run time because
// not every Windows has it, and linking to it would keep the program from starting there; the
// fallback is the value for the whole screen.
int win32::WindowDpi(HWND hwnd) {
    using GetDpi = UINT(WINAPI*)(HWND);
    static const auto get_dpi = reinterpret_cast<GetDpi>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    if (get_dpi != nullptr)
        return static_cast<int>(get_dpi(hwnd));
    HDC dc = GetDC(nullptr);
    const int dpi = GetDeviceCaps(dc, LOGPIXELSY);
    ReleaseDC(nullptr, dc);
    return dpi;
}

void win32::DispatchOne(MSG& msg) {
    // The dialog that holds the message's window gets its keys (Tab, Enter, Escape). Only
    // keys: wine's IsDialogMessage swallows a disabled dialog's timers (an owner under a modal
    // frame).
    const bool key = msg.message >= WM_KEYFIRST && msg.message <= WM_KEYLAST;
    // Climbs from the focused control past hosted child pages to the top-level dialog, so Tab
    // moves through the whole window and not just one page.
    for (HWND hwnd = msg.hwnd; key && hwnd != nullptr; hwnd = GetParent(hwnd)) {
        const auto& all = Dialogs();
        if (std::find(all.begin(), all.end(), hwnd) != all.end() &&
            (GetWindowLongW(hwnd, GWL_STYLE) & WS_CHILD) == 0) {
            if (IsDialogMessageW(hwnd, &msg))
                return;
            // Stops at the first match: GetParent answers the owner for a top-level window, and
            // the owner must not get the keys of the dialog above it.
            break;
        }
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
}

CDialog::CDialog(int nTemplateId, CDialog* pParent)
    : m_nTemplateId(nTemplateId), m_pParent(pParent), m_pNative(std::make_unique<Native>()) {}

// Frees the window without calling OnDestroy, unlike DestroyWindow.
CDialog::~CDialog() {
    Native::Drop(*this);
}

bool CDialog::InModalRun() const {
    return m_pNative->modal && !m_pNative->ended;
}

WindowHandle CDialog::GetSafeHwnd() const {
    return HandleOf(m_pNative->hwnd);
}

// Runs the dialog until EndDialog and answers its result; -1 when the template is unknown, the
// dialog already has a window or none could be made. A window that goes away without EndDialog
// gives 0.
int CDialog::DoModal() {
    const DialogTemplate* table = FindDialogTemplate(m_nTemplateId);
    Native& n = *m_pNative;
    if (table == nullptr || n.hwnd != nullptr)
        return -1;
    // A CDialog parent wins over SetModalOwner's window. The parent may be a page inside a frame,
    // and it is the frame that has to be disabled, hence GA_ROOT.
    HWND owner = m_pParent != nullptr ? m_pParent->m_pNative->hwnd : n.owner;
    if (owner != nullptr)
        owner = GetAncestor(owner, GA_ROOT);
    if (!Native::Build(*this, *table, owner))
        return -1;
    n.ended = false;
    n.result = 0;
    n.modal = true;
    // Listed before OnInitDialog, so EndAllModalRuns can end the run even from there.
    ModalRuns().push_back(this);
    OnInitDialog();
    if (n.hwnd != nullptr)
        ApplyControlColours();
    // If OnInitDialog has ended the run or destroyed the window, the dialog is never shown and the
    // owner never disabled.
    if (!n.ended && n.hwnd != nullptr) {
        // An owner that is already disabled, say by an outer dialog, is not recorded, so Drop does
        // not enable it too early.
        if (owner != nullptr && ::IsWindowEnabled(owner)) {
            ::EnableWindow(owner, FALSE);
            n.owner_disabled = owner;
        }
        ::ShowWindow(n.hwnd, SW_SHOW);
        while (!n.ended && n.hwnd != nullptr) {
            MSG msg;
            const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
            if (got <= 0) {
                // WM_QUIT has been taken from the queue here, so it is posted again for the loop
                // outside this one; a failed GetMessage is passed on as exit code 1.
                PostQuitMessage(got == 0 ? static_cast<int>(msg.wParam) : 1);
                break;
            }
            win32::DispatchOne(msg);
        }
    }
    auto& runs = ModalRuns();
    runs.erase(std::remove(runs.begin(), runs.end(), this), runs.end());
    // Cleared before DestroyWindow, so that OnDestroy already sees InModalRun answer false.
    n.modal = false;
    DestroyWindow();
    return n.result;
}

// Makes this dialog a modeless page in the parent's window, which must exist already. No loop is
// run; the messages arrive through whichever loop the thread is in.
bool CDialog::Create(int nTemplateId, CDialog* pParentWnd) {
    const DialogTemplate* table = FindDialogTemplate(nTemplateId);
    if (table == nullptr || m_pNative->hwnd != nullptr || pParentWnd == nullptr ||
        pParentWnd->m_pNative->hwnd == nullptr) {
        return false;
    }
    m_nTemplateId = nTemplateId;
    if (!Native::Build(*this, *table, pParentWnd->m_pNative->hwnd))
        return false;
    OnInitDialog();
    // OnInitDialog may have destroyed the window again.
    if (m_pNative->hwnd == nullptr)
        return false;
    ApplyControlColours();
    return true;
}

void CDialog::DestroyWindow() {
    if (m_pNative->hwnd == nullptr)
        return;
    OnDestroy();
    Native::Drop(*this);
}

// Only marks the run as ended: the window and its controls stay usable until control is back in
// DoModal's loop, which then destroys them.
void CDialog::EndDialog(int nResult) {
    m_pNative->result = nResult;
    m_pNative->ended = true;
    // Wakes the modal loop's GetMessage.
    if (m_pNative->hwnd != nullptr)
        PostMessageW(m_pNative->hwnd, WM_NULL, 0, 0);
}

namespace {
BOOL CALLBACK CloseBox(HWND hwnd, LPARAM) {
    // Message boxes and folder dialogs of this thread are of the system's dialog class.
    if (ClassOf(hwnd) == L"#32770" && ::IsWindowVisible(hwnd) &&
        GetWindowLongPtrW(hwnd, DWLP_USER) == 0) {
        // Posted, not sent, so the box closes from its own loop as if Cancel had been pressed.
        PostMessageW(hwnd, WM_COMMAND, IDCANCEL, 0);
    }
    return TRUE;
}
}  // namespace

void CDialog::EndAllModalRuns(int nResult) {
    // A box open over a page runs a loop of its own inside the page's: it goes first.
    EnumThreadWindows(GetCurrentThreadId(), CloseBox, 0);
    const std::vector<CDialog*> runs = ModalRuns();
    // Innermost first, over a copy of the list. Nothing has returned yet at this point: with B
    // open over A, both are marked, B's loop ends and its DoModal returns into A's handler, and
    // then A's loop sees its own mark.
    for (auto it = runs.rbegin(); it != runs.rend(); ++it)
        (*it)->EndDialog(nResult);
}

WindowHandle CDialog::GetDlgItem(int nId) const {
    if (m_pNative->hwnd == nullptr)
        return nullptr;
    return HandleOf(::GetDlgItem(m_pNative->hwnd, nId));
}

// The control's object, read from a property on its window; null for a control without that
// property.
CustomControl* CDialog::GetCustomControl(int nId) const {
    HWND control = Hwnd(GetDlgItem(nId));
    if (control == nullptr)
        return nullptr;
    return static_cast<CustomControl*>(GetPropW(control, win32::kCustomControlProp));
}

Rect CDialog::GetDlgItemRect(int nId) const {
    HWND control = Hwnd(GetDlgItem(nId));
    if (control == nullptr)
        return {};
    RECT r{};
    GetWindowRect(control, &r);
    // Maps both corners from screen to client coordinates. With the client area at (100, 50), a
    // control at (110, 70) to (190, 93) gives {10, 20, 80, 23}.
    MapWindowPoints(HWND_DESKTOP, m_pNative->hwnd, reinterpret_cast<POINT*>(&r), 2);
    return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

// Can be called from a worker. False when there is no such control, the text was not set or
// shutdown kept the call from running.
bool CDialog::SetDlgItemText(int nId, const std::string& text) {
    bool done = false;
    RunOnUiThread([&] {
        HWND control = Hwnd(GetDlgItem(nId));
        if (control == nullptr)
            return;
        done = SetWindowTextW(control, Widen(text).c_str()) != FALSE;
        // Paints at once, so the text shows even if the thread stays busy and does not get back to
        // its message loop for a while.
        UpdateWindow(control);
    });
    return done;
}

std::string CDialog::GetDlgItemText(int nId) const {
    std::string text;
    RunOnUiThread([&] {
        HWND control = Hwnd(GetDlgItem(nId));
        if (control == nullptr)
            return;
        // One more than the length, for the terminating null. The reported length may be larger
        // than the text, so the count that GetWindowTextW returns decides what is converted.
        std::wstring buffer(static_cast<size_t>(GetWindowTextLengthW(control)) + 1, L'\0');
        const int n = GetWindowTextW(control, buffer.data(), static_cast<int>(buffer.size()));
        text = Narrow(buffer.data(), n);
    });
    return text;
}

void CDialog::SetWindowText(const std::string& text) {
    RunOnUiThread([&] {
        if (m_pNative->hwnd != nullptr)
            SetWindowTextW(m_pNative->hwnd, Widen(text).c_str());
    });
}

bool CDialog::ShowWindow(int nCmdShow) {
    bool done = false;
    RunOnUiThread([&] {
        if (m_pNative->hwnd != nullptr) {
            platform::ShowWindow(GetSafeHwnd(), nCmdShow);
            done = true;
        }
    });
    return done;
}

void CDialog::MoveWindow(int x, int y) {
    if (m_pNative->hwnd != nullptr)
        SetWindowPos(m_pNative->hwnd, nullptr, x, y, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

bool CDialog::SetDlgItemFont(int nId, const FontDesc& font) {
    HWND control = Hwnd(GetDlgItem(nId));
    if (control == nullptr)
        return false;
    HFONT hfont = win32::MakeFont(font, win32::WindowDpi(control));
    HFONT& slot = m_pNative->fonts[nId];
    // The control gets the new font before the old one is deleted, as it must not be left holding
    // a deleted font.
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(hfont), TRUE);
    if (slot != nullptr)
        DeleteObject(slot);
    slot = hfont;
    return true;
}

// Answers whether nId is an edit control, not whether a caret was hidden: the system hides only a
// caret that the control owns at that moment.
bool CDialog::HideCaret(int nId) {
    HWND control = Hwnd(GetDlgItem(nId));
    if (control == nullptr || ClassOf(control) != L"Edit")
        return false;
    ::HideCaret(control);
    return true;
}

void CDialog::DropFocusLater(int nId) {
    HWND control = Hwnd(GetDlgItem(nId));
    if (control == nullptr)
        return;
    // To the next tab stop of the window: a dialog given the focus hands it straight back to
    // the control it last had (which would come here again, for ever).
    PostMessage([control] {
        // The focus may have moved between posting and running, and is then left where it is.
        if (::GetFocus() != control)
            return;
        HWND next = GetNextDlgTabItem(GetAncestor(control, GA_ROOT), control, FALSE);
        // When the control is the only tab stop, the search comes back to it and the focus stays.
        if (next != nullptr && next != control)
            ::SetFocus(next);
    });
}

void CDialog::SetFocus() {
    if (m_pNative->hwnd != nullptr)
        ::SetFocus(m_pNative->hwnd);
}

bool CDialog::BringToTop(int nId) {
    HWND control = Hwnd(GetDlgItem(nId));
    if (control == nullptr)
        return false;
    RaiseAbove(control);
    return true;
}

// Makes the control tall enough for nLines of its font and never shrinks it. With a tmHeight of 16
// and no external leading, 3 lines need 48 pixels: a height of 40 grows to 48, one of 60 stays.
bool CDialog::FitTextLines(int nId, int nLines) {
    HWND control = Hwnd(GetDlgItem(nId));
    if (control == nullptr)
        return false;
    HDC dc = GetDC(control);
    // A fresh device context has the system's default font, so the control's own is selected for
    // measuring and the old one put back before release.
    HGDIOBJ old =
        SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    SelectObject(dc, old);
    ReleaseDC(control, dc);
    const int needed = nLines * (metrics.tmHeight + metrics.tmExternalLeading);
    RECT r{};
    GetWindowRect(control, &r);
    if (r.bottom - r.top < needed)
        SetWindowPos(control, nullptr, 0, 0, r.right - r.left, needed,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    return true;
}

bool CDialog::SetProgressRange(int nId, int nLower, int nUpper) {
    HWND bar = Hwnd(GetDlgItem(nId));
    if (bar == nullptr || ClassOf(bar) != L"msctls_progress32")
        return false;
    SendMessageW(bar, PBM_SETRANGE32, static_cast<WPARAM>(nLower), static_cast<LPARAM>(nUpper));
    return true;
}

bool CDialog::SetProgressPos(int nId, int nPos) {
    HWND bar = Hwnd(GetDlgItem(nId));
    if (bar == nullptr || ClassOf(bar) != L"msctls_progress32")
        return false;
    const int low = static_cast<int>(SendMessageW(bar, PBM_GETRANGE, TRUE, 0));
    const int high = static_cast<int>(SendMessageW(bar, PBM_GETRANGE, FALSE, 0));
    // Held within the bar's range: with 0 to 100, 130 becomes 100 and -5 becomes 0.
    SendMessageW(bar, PBM_SETPOS, static_cast<WPARAM>(std::clamp(nPos, low, high)), 0);
    return true;
}

int CDialog::GetProgressPos(int nId) const {
    HWND bar = Hwnd(GetDlgItem(nId));
    if (bar == nullptr || ClassOf(bar) != L"msctls_progress32")
        return -1;
    return static_cast<int>(SendMessageW(bar, PBM_GETPOS, 0, 0));
}

// True means nId is a button, even when it was disabled and nothing was pressed. The handler runs
// before this returns.
bool CDialog::ClickButton(int nId) {
    HWND button = Hwnd(GetDlgItem(nId));
    if (button == nullptr || ClassOf(button) != L"Button")
        return false;
    if (::IsWindowEnabled(button))
        Native::Command(*this, nId, BN_CLICKED, button);
    return true;
}

// Adds a button that the template does not have; rect is in client pixels, not dialog units. An id
// already in use is refused, since lookups by id would find only one of the two.
bool CDialog::AddPushButton(int nId, const std::string& text, const Rect& rect,
                            std::function<void()> on_click) {
    HWND frame = m_pNative->hwnd;
    if (frame == nullptr || ::GetDlgItem(frame, nId) != nullptr)
        return false;
    HWND button = CreateWindowExW(
        0, L"Button", Widen(text).c_str(), WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
        rect.x, rect.y, rect.cx, rect.cy, frame, reinterpret_cast<HMENU>(static_cast<INT_PTR>(nId)),
        GetModuleHandleW(nullptr), nullptr);
    if (button == nullptr)
        return false;
    // A new button starts with the system font, so it takes the dialog's.
    SendMessageW(button, WM_SETFONT, SendMessageW(frame, WM_GETFONT, 0, 0), TRUE);
    RaiseAbove(button);
    m_pNative->added_buttons[nId] = std::move(on_click);
    return true;
}

TimerBook& CDialog::Timers() const {
    return m_pNative->timers;
}

// The native handle is simply the page's id, which comes back as the wparam of WM_TIMER. SetTimer
// replaces a timer of the same id, so the running handle is not needed.
bool CDialog::StartNativeTimer(int nIdEvent, int nPeriodMs, std::optional<uintptr_t> /*running*/,
                               uintptr_t* pNative) {
    HWND hwnd = m_pNative->hwnd;
    if (hwnd == nullptr)
        return false;
    // The same id restarts the timer.
    *pNative = static_cast<uintptr_t>(nIdEvent);
    return ::SetTimer(hwnd, static_cast<UINT_PTR>(nIdEvent), static_cast<UINT>(nPeriodMs),
                      nullptr) != 0;
}

void CDialog::StopNativeTimer(int nIdEvent, uintptr_t /*native*/) {
    if (m_pNative->hwnd != nullptr)
        ::KillTimer(m_pNative->hwnd, static_cast<UINT_PTR>(nIdEvent));
}

// Runs handler on the user-interface thread and waits for it. The window is checked over there,
// just before the handler; false when it is gone or the call was refused.
bool CDialog::SendMessage(const std::function<void()>& handler) {
    bool ran = false;
    RunOnUiThread([&] {
        if (m_pNative->hwnd == nullptr)
            return;
        handler();
        ran = true;
    });
    return ran;
}

// Queues handler to run from the message loop after the current one returns. The queue has no
// lock, so this is for the user-interface thread only; a worker uses SendMessage. Handlers still
// waiting when the window goes are dropped unrun.
bool CDialog::PostMessage(std::function<void()> handler) {
    Native& n = *m_pNative;
    if (n.hwnd == nullptr)
        return false;
    n.posted.push_back(std::move(handler));
    PostMessageW(n.hwnd, win32::kMsgCall, 0, 0);
    return true;
}

void CDialog::ApplyControlColours() {
    // The colours are asked for as each control paints (WM_CTLCOLOR*): repaint them all.
    if (m_pNative->hwnd != nullptr)
        RedrawWindow(m_pNative->hwnd, nullptr, nullptr,
                     RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

void EnableWindow(WindowHandle window, bool enable) {
    if (window != nullptr)
        ::EnableWindow(Hwnd(window), enable ? TRUE : FALSE);
}

void ShowWindow(WindowHandle window, int nCmdShow) {
    // Anything but kSwHide shows the window, without activating it, so a control or page that
    // appears does not take the activation from the window in use.
    if (window != nullptr)
        ::ShowWindow(Hwnd(window), nCmdShow == kSwHide ? SW_HIDE : SW_SHOWNA);
}

void UpdateWindow(WindowHandle window) {
    if (window != nullptr) {
        // The whole window is marked first, because the system's UpdateWindow paints only what is
        // marked as out of date.
        InvalidateRect(Hwnd(window), nullptr, TRUE);
        ::UpdateWindow(Hwnd(window));
    }
}

bool IsWindowVisible(WindowHandle window) {
    // Counts the parents as well: a control in a hidden page is not visible, whatever its own
    // style.
    return window != nullptr && ::IsWindowVisible(Hwnd(window)) != FALSE;
}

bool IsWindowEnabled(WindowHandle window) {
    // Looks at the window's own state alone: a control still counts as enabled while the dialog
    // around it is disabled.
    return window != nullptr && ::IsWindowEnabled(Hwnd(window)) != FALSE;
}

int ControlId(WindowHandle window) {
    // Only child windows carry a control id, so top-level windows and null answer 0.
    if (window == nullptr || (GetWindowLongW(Hwnd(window), GWL_STYLE) & WS_CHILD) == 0)
        return 0;
    return GetDlgCtrlID(Hwnd(window));
}

}  // namespace qx::platform
