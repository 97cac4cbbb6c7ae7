// Accessible names and roles: what a screen reader announces for a control or
// a window. On GTK the wx window name never reaches ATK, so it is set on the
// control's widget; a wx dialog is a plain GTK window, which ATK calls a frame.
#pragma once

#include <chrono>
#include <string>

class wxWindow;
class wxTopLevelWindow;

namespace vantry {

void set_accessible_name(wxWindow* control, const std::string& name);

// Makes the window's accessible object at once. GTK tells screen readers that a
// window became active only through that object, which it otherwise makes when
// a screen reader first asks for it: a window that takes the focus before that
// (the main window, right at start-up) comes up unannounced.
void make_window_accessible(wxTopLevelWindow* window);

// Waits, at most `limit`, until the accessibility registry lists this program,
// running the event loop meanwhile (GTK's bridge registers from there). Events
// sent before then never reach a screen reader: a main window that takes the
// focus first comes up unannounced. False at once without an accessibility bus.
bool wait_for_accessibility_registry(std::chrono::milliseconds limit);

// Makes screen readers announce `window` as a dialog ("Find in Timeline dialog")
// rather than a frame (its accessible object is made at once, as above). Each
// dialog calls it before it is shown.
void set_dialog_role(wxTopLevelWindow* window);

// Closes a modeless window: hidden at once, destroyed a few seconds later. Orca
// takes the deactivation of a window that is already gone for the loss of all
// focus and then announces the window that took the focus a second time; a
// window still there when its deactivation is handled is simply let go.
void close_modeless(wxTopLevelWindow* window);

}  // namespace vantry
