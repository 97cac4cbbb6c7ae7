// The pieces every viewer window is built from: labels above their fields,
// read-only text fields, buttons with their accessible names, the size of the
// large text fields, and the dialog role screen readers announce.
#pragma once

#include <wx/gdicmn.h>

#include <string>

class wxButton;
class wxPanel;
class wxSizer;
class wxStaticText;
class wxTextCtrl;
class wxTopLevelWindow;
class wxWindow;

namespace vantry {

// The size of the large read-only text fields of the post, user and notification viewers.
inline const wxSize text_box_size{800, 600};

// Screen readers announce the window as a dialog, not as a frame.
void announce_viewer_dialog(wxTopLevelWindow* window);

// The panel of a window whose controls may need more room than the window has:
// they keep their sizes and the panel scrolls (the focused control comes into view).
wxPanel* make_scrolling_panel(wxWindow* parent);
// Gives the panel its sizer and its scrolling area.
void finish_scrolling_panel(wxPanel* panel, wxSizer* sizer);

// A static label ("Te&xt") with a border of 10 on the left and top.
wxStaticText* add_view_label(wxWindow* parent, wxSizer* sizer, const std::string& label);
// A read-only multi-line field, expanding to the width, border 10 all round.
wxTextCtrl* add_view_text(wxWindow* parent, wxSizer* sizer, const std::string& text,
                          const wxSize& size, bool wrap, const std::string& accessible_name,
                          int proportion = 0);
// A button (its accessible name is the label without "&"), not yet placed.
wxButton* make_view_button(wxWindow* parent, int id, const std::string& label);

// The text as the fields show it: on macOS without carriage returns.
std::string view_text(const std::string& text);

// A global preference read as a flag.
bool global_flag(const char* key, bool def);

}  // namespace vantry
