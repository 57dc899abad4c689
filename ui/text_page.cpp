#include "ui/text_page.h"

#include <QPlainTextEdit>
#include <QTimer>

namespace qx {

QFont PageTextFont() {
    QFont::insertSubstitution(QStringLiteral("Arial"), QStringLiteral("Liberation Sans"));
    QFont font(QStringLiteral("Arial"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(16);
    return font;
}

CTextPage::CTextPage(int nTemplateId, int nTextId, platform::CDialog* pParent)
    : CWizardPage(nTemplateId, pParent), m_nTextId(nTextId) {}

int CTextPage::OnInitDialog() {
    CWizardPage::OnInitDialog();
    m_editText = qobject_cast<QPlainTextEdit*>(GetDlgItem(m_nTextId));
    m_fontText = PageTextFont();
    if (m_editText != nullptr) {
        m_editText->setFont(m_fontText);
        // No caret, ever (the focus is taken away too, below).
        m_editText->setCursorWidth(0);
        m_editText->repaint();
    }
    return 1;
}

const QBrush* CTextPage::OnCtlColor(QWidget* control, platform::CtlColorKind kind,
                                    platform::ControlColours& colours) {
    const QBrush* answer = CWizardPage::OnCtlColor(control, kind, colours);
    if (platform::ControlId(control) != m_nTextId)
        return answer;
    if (m_brushEdit.style() == Qt::NoBrush)
        m_brushEdit = QBrush(QColor(255, 255, 255));
    colours.background = QColor(255, 255, 255);
    colours.text = QColor(0, 0, 0xF0);  // 0x00F00000 as blue, green, red: blue
    return &m_brushEdit;
}

void CTextPage::OnSetFocus(int nId) {
    if (nId != m_nTextId || m_editText == nullptr)
        return;
    // After the edit has handled its own focus-in, so that it ends up without focus.
    QTimer::singleShot(0, m_editText, [edit = m_editText] { edit->clearFocus(); });
}

}  // namespace qx
