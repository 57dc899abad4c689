#pragma once
// The welcome page's texts, which the console prints too; no toolkit here, so both front ends
// reach them downward.
#include <string>

namespace qx {

// The six pieces of the welcome text, joined.
std::string WelcomeText();
// The same without its closing "Click on next to continue.", for the console, which has no Next.
std::string WelcomeInstructions();
// The message box text of the USB refusal.
extern const char* const kUsbRefusalText;

}  // namespace qx
