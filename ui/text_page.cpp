#include "ui/text_page.h"

namespace qx {

platform::FontDesc PageTextFont() {
    return {"Arial", 0, 16, false};
}

CTextPage::CTextPage(int nTemplateId, int nTextId, platform::CDialog* pParent)
    : CWizardPage(nTemplateId, pParent), m_nTextId(nTextId) {}

int CTextPage::OnInitDialog() {
    CWizardPage::OnInitDialog();
    m_fontText = PageTextFont();
    SetDlgItemFont(m_nTextId, m_fontText);
    // No caret, ever (the focus is taken away too, below).
    HideCaret(m_nTextId);
    return 1;
}

std::optional<platform::Colour> CTextPage::OnCtlColor(int nId, platform::CtlColorKind kind,
                                                      platform::ControlColours& colours) {
    const std::optional<platform::Colour> answer = CWizardPage::OnCtlColor(nId, kind, colours);
    if (nId != m_nTextId)
        return answer;
    if (!m_brushEdit)
        m_brushEdit = platform::Rgb(255, 255, 255);
    colours.background = platform::Rgb(255, 255, 255);
    colours.text = 0x00F00000;  // blue, green, red: blue
    return m_brushEdit;
}

void CTextPage::OnSetFocus(int nId) {
    // After the edit has handled its own focus-in, so that it ends up without focus.
    if (nId == m_nTextId)
        DropFocusLater(nId);
}

}  // namespace qx
