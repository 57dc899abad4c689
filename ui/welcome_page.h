#pragma once
// The first page: how to set up the computer and how to bring the gateway into its boot
// loader. It ends the program when the gateway is attached by USB.
#include <string>

#include "ui/text_page.h"

namespace qx {

inline constexpr int kWelcomePageId = 133;
inline constexpr int kWelcomeTextId = 1001;

// The six pieces of the welcome text, joined.
std::string WelcomeText();
// The same without its closing "Click on next to continue.", for the console, which has no Next.
std::string WelcomeInstructions();
// The message box text of the USB refusal.
extern const char* const kUsbRefusalText;

class CWelcomePage : public CTextPage {
  public:
    explicit CWelcomePage(platform::CDialog* pParent = nullptr);

    void OnSetActive() override;
    int OnWizardNext() override;

    std::string m_strText;

  protected:
    int OnInitDialog() override;

  private:
    bool ImagePlanHolds();
};

}  // namespace qx
