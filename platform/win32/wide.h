/*
 * Both directions call the Windows function twice, first for the length and then to fill a string
 * of that size. Empty input, or a length query that fails, gives an empty string.
 */
#pragma once
// UTF-8 inside the program, UTF-16 at the Windows calls: the conversions at that edge.
#include <windows.h>

#include <string>

namespace qx::platform::win32 {

inline std::wstring Widen(const std::string& text) {
    if (text.empty())
        return {};
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

inline std::string Narrow(const wchar_t* text, int length = -1) {
    if (text == nullptr || length == 0)
        return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return {};
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), n, nullptr, nullptr);
    // With length -1 the count includes the terminating null, which must not stay in the result:
    // L"ab" gives n = 3 and is cut to 2 characters.
    if (length < 0 && !out.empty() && out.back() == '\0')
        out.pop_back();
    return out;
}

inline std::string Narrow(const std::wstring& text) {
    return Narrow(text.c_str(), static_cast<int>(text.size()));
}

}  // namespace qx::platform::win32
