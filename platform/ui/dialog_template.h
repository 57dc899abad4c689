#pragma once
// Dialogs are described by tables, one per dialog: its size and caption and, for every control,
// the numeric id, the kind, the text, the rectangle in dialog units and the initial state. A
// window is created from the table registered under its id.
#include <string>
#include <vector>

namespace qx::platform {

enum class ControlKind {
    PushButton,
    StaticText,   // a label; kCentre / default left
    StaticFrame,  // a grey frame with no text (a placeholder)
    Edit,         // multi-line when kMultiLine
    ProgressBar,
    Custom,  // of the window class named by ControlTemplate::class_name (custom_control.h)
};

// Control and dialog style flags. A control is visible and enabled unless told otherwise.
enum StyleFlags : unsigned {
    kHidden = 1u << 0,
    kDisabled = 1u << 1,
    kTabStop = 1u << 2,
    kMultiLine = 1u << 3,
    kBorder = 1u << 4,
    kVScroll = 1u << 5,
    kAutoVScroll = 1u << 6,
    kAutoHScroll = 1u << 7,
    kReadOnly = 1u << 8,
    kCentre = 1u << 9,
    kTransparent = 1u << 10,
    kGroup = 1u << 11,
    // dialog only
    kChild = 1u << 16,    // a child dialog (a page) inside its parent's window; Tab enters it
    kCentred = 1u << 17,  // a top-level dialog centred on the screen
};

struct ControlTemplate {
    int id;
    ControlKind kind;
    std::string text;
    int x, y, cx, cy;  // dialog units
    unsigned style = 0;
    // Custom controls only: the window class the back end has registered under that name.
    std::string class_name = {};
};

struct DialogTemplate {
    int id;
    std::string caption;
    int cx, cy;  // dialog units
    unsigned style = 0;
    std::vector<ControlTemplate> controls;
};

// Registers (or replaces) the table under its id. Returns true so that a page's source file can
// register its table with a namespace-scope initialiser.
bool RegisterDialogTemplate(DialogTemplate dialog);
// nullptr when no table has that id. The pointer stays valid until the id is registered again.
const DialogTemplate* FindDialogTemplate(int id);
// The ids of every registered table, in ascending order.
std::vector<int> DialogTemplateIds();

}  // namespace qx::platform
