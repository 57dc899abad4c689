#pragma once
// The first page: how to set up the computer and how to bring the gateway into its boot
// loader. It ends the program when the gateway is attached by USB.
#include <string>

#include "recovery/welcome_texts.h"
#include "ui/text_page.h"

namespace qx {

inline constexpr int kWelcomePageId = 133;
inline constexpr int kWelcomeTextId = 1001;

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
