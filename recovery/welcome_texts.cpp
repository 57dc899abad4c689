/*
 * Joins the welcome page's text from an array of pieces, of which the last is the closing line
 * that WelcomeText adds to what WelcomeInstructions returns.
 */
#include "recovery/welcome_texts.h"

#include <iterator>

namespace qx {
namespace {
// The closing line has to stay last, because both functions find it by position; a piece put after
// it would be left out of WelcomeInstructions in its place.
constexpr const char* kWelcomePieces[] = {
    "Welcome to the Vendrolix QX Critical Recovery.\r\n\r\n",
    "Step 1 : \r\n",
    "Please set your Computer's Network Interface\r\nCard to the following Static IP "
    "Settings.\r\n\r\nIP : 192.168.0.99\r\nSUBNET : 255.255.255.0\r\nGATEWAY : "
    "192.168.0.1\r\n\r\n",
    "Step 2 : \r\n",
    "- Unplug the Black Power Cord from the back of\r\nthe DSL Gateway next to the Yellow "
    "Ethernet Port.\r\nStart depressing the reset button, and \r\nIMMEDIATELY plug the Black "
    "Power Cord back\r\nin.\r\n\r\n- Continue to hold in the reset button until you see\r\nthe "
    "power LED turn solid AMBER. As soon as the\r\npower LED turns solid AMBER, release the "
    "reset\r\nbutton.\r\n\r\n",
    "Click on next to continue.",
};
}  // namespace

const char* const kUsbRefusalText =
    "Your computer is currently connected to the\nVendrolix QX through an USB cable.\nTo "
    "perform critical recovery, you must connect\nto the router through an Ethernet "
    "Adapter.\n\nCritical recovery cannot be performed through\nan USB connection !";

std::string WelcomeInstructions() {
    std::string text;
    // The last piece is recognised by its address, not its content, which works because the loop
    // copies the very pointers held in the array.
    for (const char* piece : kWelcomePieces)
        if (piece != kWelcomePieces[std::size(kWelcomePieces) - 1])
            text += piece;
    return text;
}

std::string WelcomeText() {
    return WelcomeInstructions() + kWelcomePieces[std::size(kWelcomePieces) - 1];
}

}  // namespace qx
