#include "ui/wizard_page.h"

#include "platform/ui/dialog_units.h"

namespace qx {

CWizardPage::CWizardPage(int nTemplateId, platform::CDialog* pParent)
    : platform::CDialog(nTemplateId, pParent), m_nPageId(nTemplateId) {}

int CWizardPage::OnInitDialog() {
    platform::CDialog::OnInitDialog();
    // 16 pixels, bold, in the dialog face (its stand-in on this system).
    m_fontTitle = platform::DialogFont();
    m_fontTitle.pixel_size = 16;
    m_fontTitle.bold = true;
    return 1;
}

std::optional<platform::Colour> CWizardPage::OnCtlColor(int, platform::CtlColorKind kind,
                                                        platform::ControlColours& colours) {
    switch (kind) {
        case platform::CtlColorKind::Edit:
        case platform::CtlColorKind::ListBox:
        case platform::CtlColorKind::Button:
        case platform::CtlColorKind::ScrollBar:
        case platform::CtlColorKind::Static:
            colours.text = platform::Rgb(0, 0, 0);
            colours.background = platform::Rgb(255, 255, 255);
            break;
        case platform::CtlColorKind::Dialog:
        case platform::CtlColorKind::MessageBox:
            break;
    }
    // Empty unless a derived page filled it: the control keeps its default colours.
    return m_brushBack;
}

}  // namespace qx
