#pragma once
// The first page: how to set up the computer and how to bring the gateway into its boot
// loader. It ends the program when the gateway is attached by USB.
#include <QBrush>
#include <QFont>
#include <string>

#include "ui/wizard_page.h"

class QPlainTextEdit;

namespace qx {

inline constexpr int kWelcomePageId = 133;
inline constexpr int kWelcomeTextId = 1001;

// The six pieces of the welcome text, joined.
std::string WelcomeText();
// The same without its closing "Click on next to continue.", for the console, which has no Next.
std::string WelcomeInstructions();
// The message box text of the USB refusal.
extern const char* const kUsbRefusalText;

// 16-pixel Arial (Liberation Sans where Arial is missing: same metrics), as both text pages use.
QFont PageTextFont();

class CWelcomePage : public CWizardPage {
  public:
    explicit CWelcomePage(platform::CDialog* pParent = nullptr);

    void OnSetActive() override;
    int OnWizardNext() override;

    QPlainTextEdit* m_editText = nullptr;
    QFont m_fontText;
    QBrush m_brushEdit;  // made on first use by the colour handler
    std::string m_strText;

  protected:
    int OnInitDialog() override;
    const QBrush* OnCtlColor(QWidget* control, platform::CtlColorKind kind,
                             platform::ControlColours& colours) override;
    void OnSetFocus(int nId) override;
};

}  // namespace qx
