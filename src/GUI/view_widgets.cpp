/*
 * Supplies the shared building blocks of the viewer windows. A window makes its scrolling panel
 * first, adds labels, fields and buttons to a sizer, and calls finish_scrolling_panel last. The
 * helpers set accessible names as they create controls, so callers need not do so.
 */
#include "GUI/view_widgets.h"

#include <gtk/gtk.h>
#include <wx/button.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>

#include "GUI/accessibility.h"
#include "application.h"
#include "config.h"
#include "viewers/post_view_model.h"

namespace vantry {

void announce_viewer_dialog(wxTopLevelWindow* window) {
    if (!window) return;
    GtkWidget* widget = window->GetHandle();
    // The native widget exists only once the window has been created; without it there is no role
    // to set.
    if (!widget) return;
    if (AtkObject* acc = gtk_widget_get_accessible(widget))
        atk_object_set_role(acc, ATK_ROLE_DIALOG);
}

wxPanel* make_scrolling_panel(wxWindow* parent) {
    auto* panel = new wxScrolledWindow(parent, wxID_ANY);
    // Ten pixels per scroll step in both directions; a rate of zero would turn scrolling off.
    panel->SetScrollRate(10, 10);
    return panel;
}

void finish_scrolling_panel(wxPanel* panel, wxSizer* sizer) {
    panel->SetSizer(sizer);
    // FitInside sizes the scrollable area to the sizer's contents and leaves the window's own size
    // alone.
    panel->FitInside();
}

wxStaticText* add_view_label(wxWindow* parent, wxSizer* sizer, const std::string& label) {
    auto* text = new wxStaticText(parent, wxID_ANY, wxString::FromUTF8(label));
    set_accessible_name(text, accessible_label(label));
    sizer->Add(text, 0, wxLEFT | wxTOP, 10);
    return text;
}

wxTextCtrl* add_view_text(wxWindow* parent, wxSizer* sizer, const std::string& text,
                          const wxSize& size, bool wrap, const std::string& accessible_name,
                          int proportion) {
    // Without wrapping, long lines run on past the edge of the field.
    const long style = wxTE_MULTILINE | wxTE_READONLY | (wrap ? wxTE_WORDWRAP : wxTE_DONTWRAP);
    auto* field = new wxTextCtrl(parent, wxID_ANY, wxString::FromUTF8(view_text(text)),
                                 wxDefaultPosition, size, style);
    set_accessible_name(field, accessible_name);
    sizer->Add(field, proportion, wxEXPAND | wxALL, 10);
    return field;
}

wxButton* make_view_button(wxWindow* parent, int id, const std::string& label) {
    auto* button = new wxButton(parent, id, wxString::FromUTF8(label));
    set_accessible_name(button, accessible_label(label));
    return button;
}

// Drops each carriage return and keeps the line feeds, so "a\r\nb" becomes "a\nb"; on other
// platforms the text is returned unchanged.
std::string view_text(const std::string& text) {
#ifdef __WXOSX__
    std::string out;
    for (char c : text)
        if (c != '\r') out += c;
    return out;
#else
    return text;
#endif
}

bool global_flag(const char* key, bool def) {
    auto& app = get_app();
    // Falls back to the caller's default while no preferences are loaded.
    return app.prefs ? app.prefs->get_bool(key, def) : def;
}

}  // namespace vantry
