/*
 * Asks for one line of text in a modal dialog and returns it as UTF-8, or nothing if the dialog
 * ends other than by OK. The constructor looks up the text field that the toolkit's dialog has
 * built, names it after the prompt and gives it the focus.
 */
#include "GUI/ask.h"

#include <wx/textctrl.h>

#include "GUI/accessibility.h"

namespace vantry {

namespace {

// Searches depth first and returns the first text control, or null if there is none.
wxTextCtrl* find_text(wxWindow* root) {
    for (wxWindow* child : root->GetChildren()) {
        if (auto* t = dynamic_cast<wxTextCtrl*>(child)) return t;
        if (auto* t = find_text(child)) return t;
    }
    return nullptr;
}

}  // namespace

AskDialog::AskDialog(wxWindow* parent, const std::string& message, const std::string& caption,
                     const std::string& default_value)
    : wxTextEntryDialog(parent, wxString::FromUTF8(message), wxString::FromUTF8(caption),
                        wxString::FromUTF8(default_value), wxOK | wxCANCEL | wxCENTRE) {
    set_dialog_role(this);
    if (wxTextCtrl* text = field()) {
        set_accessible_name(text, message);
        text->SetFocus();
    }
}

wxTextCtrl* AskDialog::field() const { return find_text(const_cast<AskDialog*>(this)); }

std::optional<std::string> ask(wxWindow* parent, const std::string& message,
                               const std::string& caption, const std::string& default_value) {
    AskDialog dialog(parent, message, caption, default_value);
    if (dialog.ShowModal() != wxID_OK) return std::nullopt;
    // An empty answer confirmed with OK is an empty string, distinct from the nullopt of a cancel.
    return std::string(dialog.GetValue().utf8_str());
}

}  // namespace vantry
