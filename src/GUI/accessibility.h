// Accessible names and roles: what a screen reader announces for a control or
// a window. On GTK the wx window name never reaches ATK, so it is set on the
// control's widget; a wx dialog is a plain GTK window, which ATK calls a frame.
#pragma once

#include <string>

class wxWindow;
class wxTopLevelWindow;

namespace vantry {

void set_accessible_name(wxWindow* control, const std::string& name);

// Makes screen readers announce `window` as a dialog ("Find in Timeline dialog")
// rather than a frame. Each dialog calls it before it is shown.
void set_dialog_role(wxTopLevelWindow* window);

// Closes a modeless window: hidden at once, destroyed a few seconds later. Orca
// takes the deactivation of a window that is already gone for the loss of all
// focus and then announces the window that took the focus a second time; a
// window still there when its deactivation is handled is simply let go.
void close_modeless(wxTopLevelWindow* window);

}  // namespace vantry
