// Accessible names: what a screen reader announces for a control. On GTK the
// wx window name never reaches ATK, so it is set on the control's widget.
#pragma once

#include <string>

class wxWindow;

namespace vantry {

void set_accessible_name(wxWindow* control, const std::string& name);

}  // namespace vantry
