#pragma once
// A page led by one read-only text control: 16-pixel Arial, blue on white, never a caret and
// never the focus. The welcome and reset-wait pages are built on it.
#include <optional>

#include "platform/ui/ui_types.h"
#include "ui/wizard_page.h"

namespace qx {

// 16-pixel Arial (Liberation Sans where Arial is missing: same metrics), as the text pages use.
platform::FontDesc PageTextFont();

class CTextPage : public CWizardPage {
  public:
    CTextPage(int nTemplateId, int nTextId, platform::CDialog* pParent);

    int m_nTextId;
    platform::FontDesc m_fontText;
    std::optional<platform::Colour> m_brushEdit;  // made on first use by the colour handler

  protected:
    // Looks up the text control and gives it the font and no caret.
    int OnInitDialog() override;
    std::optional<platform::Colour> OnCtlColor(int nId, platform::CtlColorKind kind,
                                               platform::ControlColours& colours) override;
    void OnSetFocus(int nId) override;
};

}  // namespace qx
