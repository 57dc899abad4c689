#pragma once
// A page led by one read-only text control: 16-pixel Arial, blue on white, never a caret and
// never the focus. The welcome and reset-wait pages are built on it.
#include <QBrush>
#include <QFont>

#include "ui/wizard_page.h"

class QPlainTextEdit;

namespace qx {

// 16-pixel Arial (Liberation Sans where Arial is missing: same metrics), as the text pages use.
QFont PageTextFont();

class CTextPage : public CWizardPage {
  public:
    CTextPage(int nTemplateId, int nTextId, platform::CDialog* pParent);

    QPlainTextEdit* m_editText = nullptr;
    QFont m_fontText;
    QBrush m_brushEdit;  // made on first use by the colour handler

  protected:
    // Looks up the text control and gives it the font and no caret.
    int OnInitDialog() override;
    const QBrush* OnCtlColor(QWidget* control, platform::CtlColorKind kind,
                             platform::ControlColours& colours) override;
    void OnSetFocus(int nId) override;

  private:
    int m_nTextId;
};

}  // namespace qx
