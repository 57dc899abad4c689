#include "platform/ui/shell.h"
#include "platform/ui/win32/win32_window.h"  // first: windows.h without its A/W macros

#include <windows.h>
// after windows.h, which it builds on
#include <shlobj.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "platform/ui/dialog.h"
#include "platform/ui/dialog_template.h"
#include "platform/ui/win32/png_writer.h"
#include "platform/win32/wide.h"

namespace qx::platform {
namespace {
int CALLBACK StartIn(HWND hwnd, UINT msg, LPARAM, LPARAM data) {
    if (msg == BFFM_INITIALIZED && data != 0)
        SendMessageW(hwnd, BFFM_SETSELECTIONW, TRUE, data);
    return 0;
}

constexpr int kViewerId = 0x7F10;
constexpr int kViewerPathId = 0x7F11;
constexpr int kViewerTextId = 0x7F12;

class Viewer : public CDialog {
  public:
    Viewer(std::string path, std::string text)
        : CDialog(kViewerId), m_path(std::move(path)), m_text(std::move(text)) {}

  protected:
    int OnInitDialog() override {
        SetDlgItemText(kViewerPathId, m_path);
        SetDlgItemText(kViewerTextId, m_text);
        return 1;
    }

  private:
    std::string m_path, m_text;
};
}  // namespace

std::string ChooseFolder(WindowHandle owner, const std::string& title,
                         const std::string& start_folder) {
    const std::wstring caption = win32::Widen(title);
    const std::wstring start = win32::Widen(start_folder);
    BROWSEINFOW info{};
    info.hwndOwner = win32::Hwnd(owner);
    info.lpszTitle = caption.c_str();
    info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
    info.lpfn = StartIn;
    info.lParam = start.empty() ? 0 : reinterpret_cast<LPARAM>(start.c_str());
    // The new-style dialog is made of COM objects: Windows shows nothing without COM set up on
    // the calling thread (wine forgives it). Undone only where this call did it.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&info);
    if (SUCCEEDED(com) && chosen == nullptr)
        CoUninitialize();
    if (chosen == nullptr)
        return {};
    wchar_t path[MAX_PATH] = {};
    const bool ok = SHGetPathFromIDListW(chosen, path) != FALSE;
    CoTaskMemFree(chosen);
    if (SUCCEEDED(com))
        CoUninitialize();
    return ok ? win32::Narrow(path) : std::string();
}

void ShowTextFile(WindowHandle owner, const std::string& title, const std::string& label,
                  const std::string& path) {
    std::string text;
    {
        text.resize(1 << 20);
        FILE* in = _wfopen(win32::Widen(path).c_str(), L"rb");
        const size_t n = in != nullptr ? fread(text.data(), 1, text.size(), in) : 0;
        if (in != nullptr)
            fclose(in);
        text.resize(n);
    }
    // Edit controls break lines at "\r\n" only.
    std::string shown;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            shown += '\r';
        shown += text[i];
    }
    // Twice the owner's size, in dialog units of the owner's font.
    int cx = 532, cy = 264;
    if (HWND hwnd = win32::Hwnd(owner)) {
        RECT r{0, 0, 4, 8};
        RECT w{};
        GetWindowRect(GetAncestor(hwnd, GA_ROOT), &w);
        MapDialogRect(GetAncestor(hwnd, GA_ROOT), &r);
        if (r.right > 0 && r.bottom > 0) {
            cx = static_cast<int>(2 * (w.right - w.left) * 4 / r.right);
            cy = static_cast<int>(2 * (w.bottom - w.top) * 8 / r.bottom);
        }
    }
    RegisterDialogTemplate(
        {kViewerId,
         title,
         cx,
         cy,
         kCentred,
         {{kViewerPathId, ControlKind::Edit, label, 6, 6, cx - 12, 12, kReadOnly | kAutoHScroll},
          {kViewerTextId, ControlKind::Edit, "", 6, 22, cx - 12, cy - 46,
           kMultiLine | kReadOnly | kBorder | kVScroll | kAutoVScroll | kAutoHScroll},
          {kIdCancel, ControlKind::PushButton, "Close", cx - 56, cy - 20, 50, 14, kTabStop}}});
    // The label ends with its own space, as on Linux.
    Viewer viewer(label + path, shown);
    // Modal to the window it was opened from: the wizard cannot be ended behind it.
    win32::SetModalOwner(viewer, win32::Hwnd(owner));
    viewer.DoModal();
}

bool SaveWindowPicture(WindowHandle window, const std::string& png_path) {
    HWND hwnd = win32::Hwnd(window);
    if (hwnd == nullptr)
        return false;
    // The client area, as the Qt back end grabs it: the same pixels from the same dialog units.
    RECT r{};
    GetClientRect(hwnd, &r);
    const int width = r.right - r.left, height = r.bottom - r.top;
    if (width <= 0 || height <= 0)
        return false;
    // Painted through before the copy: a page just shown may not have drawn itself yet.
    RedrawWindow(hwnd, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    bool ok = false;
    if (bitmap != nullptr) {
        HGDIOBJ old = SelectObject(dc, bitmap);
        // A copy of the window's own pixels, its child windows among them (PrintWindow draws
        // none of them under wine). With the desktop composited that is the window's own
        // surface; without it the window must be uncovered, as it is on the tests' display.
        HDC window_dc = GetDC(hwnd);
        BitBlt(dc, 0, 0, width, height, window_dc, 0, 0, SRCCOPY);
        ReleaseDC(hwnd, window_dc);
        GdiFlush();
        std::vector<std::uint8_t> rgb(static_cast<size_t>(width) * height * 3);
        const auto* bgra = static_cast<const std::uint8_t*>(bits);
        for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i) {
            rgb[i * 3] = bgra[i * 4 + 2];
            rgb[i * 3 + 1] = bgra[i * 4 + 1];
            rgb[i * 3 + 2] = bgra[i * 4];
        }
        SelectObject(dc, old);
        DeleteObject(bitmap);
        const std::vector<std::uint8_t> png = win32::EncodePng(width, height, rgb);
        FILE* out = _wfopen(win32::Widen(png_path).c_str(), L"wb");
        if (out != nullptr) {
            ok = fwrite(png.data(), 1, png.size(), out) == png.size();
            ok = fclose(out) == 0 && ok;
        }
    }
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
    return ok;
}

}  // namespace qx::platform
