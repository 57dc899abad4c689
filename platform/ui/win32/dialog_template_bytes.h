#pragma once
// The in-memory DLGTEMPLATEEX that the Win32 back end hands to CreateDialogIndirectParamW,
// built from a dialog table (dialog_template.h). Plain C++ with the Win32 constants spelt out,
// so that the layout is checked on any system: the template is the one place where the table's
// dialog units become a Windows dialog.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/dialog_template.h"

namespace qx::platform::win32 {

// Window and control styles as Windows defines them.
inline constexpr std::uint32_t kWsPopup = 0x80000000, kWsChild = 0x40000000,
                               kWsVisible = 0x10000000, kWsDisabled = 0x08000000,
                               kWsCaption = 0x00C00000, kWsBorder = 0x00800000,
                               kWsVScroll = 0x00200000, kWsSysMenu = 0x00080000,
                               kWsGroup = 0x00020000, kWsTabStop = 0x00010000,
                               kWsMinimizeBox = 0x00020000;
inline constexpr std::uint32_t kWsExTransparent = 0x00000020, kWsExControlParent = 0x00010000;
inline constexpr std::uint32_t kDsSetFont = 0x40, kDsModalFrame = 0x80, kDsControl = 0x0400,
                               kDsCenter = 0x0800;
inline constexpr std::uint32_t kEsCenter = 0x0001, kEsMultiLine = 0x0004, kEsAutoVScroll = 0x0040,
                               kEsAutoHScroll = 0x0080, kEsReadOnly = 0x0800;
inline constexpr std::uint32_t kSsCenter = 0x0001, kSsGrayFrame = 0x0008, kSsNoPrefix = 0x0080;
inline constexpr std::uint32_t kBsPushButton = 0x0000, kBsNotify = 0x4000;

// The predefined classes of a template, by ordinal; the others go by name.
inline constexpr std::uint16_t kClassButton = 0x0080, kClassEdit = 0x0081, kClassStatic = 0x0082;
inline constexpr const char16_t* kClassProgress = u"msctls_progress32";

std::u16string Utf16(const std::string& utf8);
std::string Utf8(const std::u16string& utf16);

std::uint32_t DialogStyle(const DialogTemplate& dialog);
std::uint32_t DialogExStyle(const DialogTemplate& dialog);
std::uint32_t ControlStyle(const ControlTemplate& control);
std::uint32_t ControlExStyle(const ControlTemplate& control);

// The template's bytes (DWORD-aligned items), with the dialog font face at point_size.
std::vector<std::uint8_t> BuildDialogTemplateEx(const DialogTemplate& dialog,
                                                const std::u16string& font_face, int point_size);

}  // namespace qx::platform::win32
