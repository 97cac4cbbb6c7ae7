/*
 * Shows a block of text in a modeless, read-only dialog. show_text creates and shows it, and the
 * window then owns itself: the Close button, Escape and the title bar all end in OnClose, which
 * destroys it.
 */
#include "GUI/view_text.h"

#include <wx/button.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include "GUI/accessibility.h"
#include "GUI/view_widgets.h"

namespace vantry {

ViewTextGui::ViewTextGui(const std::string& shown)
    : wxDialog(nullptr, wxID_ANY, "Text", wxDefaultPosition, wxSize(350, 200),
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER | wxDIALOG_NO_PARENT) {
    announce_viewer_dialog(this);
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { OnClose(); });
    auto* panel = new wxPanel(this);
    auto* box = new wxBoxSizer(wxVERTICAL);
    add_view_label(panel, box, "Te&xt");
    // The text as given: no line end is changed.
    text = new wxTextCtrl(panel, wxID_ANY, wxString::FromUTF8(shown), wxDefaultPosition,
                          wxDefaultSize, wxTE_MULTILINE | wxTE_READONLY | wxTE_DONTWRAP);
    set_accessible_name(text, "Text");
    box->Add(text, 0, wxEXPAND | wxALL, 10);
    // The wxID_CANCEL id is what makes Escape press this button.
    close = make_view_button(panel, wxID_CANCEL, "&Close");
    box->Add(close, 0, wxALL, 10);
    close->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnClose(); });
    panel->SetSizer(box);
    box->Layout();
    text->SetFocus();
}

void ViewTextGui::OnClose(wxEvent*) {
    // Deletion is deferred by Destroy, so a repeated close request may still come in and must not
    // destroy the window twice.
    if (closing_) return;
    closing_ = true;
    Destroy();
}

ViewTextGui* show_text(const std::string& text) {
    auto* viewer = new ViewTextGui(text);
    viewer->Show();
    return viewer;
}

}  // namespace vantry
