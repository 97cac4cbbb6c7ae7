/*
 * Shows the versions of an edited post in a list, with the text and details of the selected one
 * below it. A selection change goes through OnVersionChange to _load_version, which looks the
 * version up in the stored history and refills both fields. The history is moved in at
 * construction and not changed afterwards.
 */
#include "GUI/view_edit_history.h"

#include <wx/button.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include "GUI/accessibility.h"
#include "GUI/misc.h"
#include "GUI/theme.h"
#include "GUI/view_widgets.h"
#include "viewers/edit_history_model.h"

namespace vantry {

EditHistoryDialog::EditHistoryDialog(std::shared_ptr<mastodon> account, std::vector<json> history)
    : wxDialog(nullptr, wxID_ANY, "Edit History", wxDefaultPosition, wxSize(500, 400),
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER | wxDIALOG_NO_PARENT),
      account_(std::move(account)),
      history_(std::move(history)) {
    announce_viewer_dialog(this);
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { OnClose(); });
    const bool wrap = global_flag("word_wrap", true);

    panel = new wxPanel(this);
    auto* box = new wxBoxSizer(wxVERTICAL);
    add_view_label(panel, box, "&Version:");
    // A list the screen reader reads as a list (a wxListBox reads as a table).
    versions = new ItemList(panel, "Version", wxSize(450, 100));
    versions->Set(edit_history_rows(history_, program_date_text()));
    versions->on_select = [this] { OnVersionChange(); };
    // Only Escape without modifiers is taken; true marks the key as used, and other keys go back
    // to the list.
    versions->on_key = [this](int flags, int code) {
        if (flags != 0 || code != WXK_ESCAPE) return false;
        OnClose();
        return true;
    };
    box->Add(versions, 0, wxEXPAND | wxALL, 10);
    add_view_label(panel, box, "&Content:");
    content = add_view_text(panel, box, "", wxSize(450, 150), wrap, "Content", 1);
    add_view_label(panel, box, "&Details:");
    details = add_view_text(panel, box, "", wxSize(450, 60), wrap, "Details");
    close = make_view_button(panel, wxID_CANCEL, "&Close");
    box->Add(close, 0, wxALL, 10);
    panel->SetSizer(box);
    box->Layout();

    close->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnClose(); });

    // The first version is loaded by a direct call, so the fields are filled whether or not
    // SetSelection triggers on_select. With no history they stay blank.
    if (!history_.empty()) {
        versions->SetSelection(0);
        _load_version(0);
    }
    versions->SetFocus();
    apply_theme(this);
}

void EditHistoryDialog::OnVersionChange() {
    const int row = versions->GetSelection();
    if (row == wxNOT_FOUND) return;
    _load_version(row);
}

// The row counts in the list's order, while the history is stored oldest first, so the lookup is
// left to edit_history_version. Null means there is no such row, and the fields keep their text.
void EditHistoryDialog::_load_version(int row) {
    const json* version = edit_history_version(history_, row);
    if (!version) return;
    content->SetValue(wxString::FromUTF8(view_text(edit_history_content(*version))));
    details->SetValue(wxString::FromUTF8(view_text(edit_history_details(*version))));
}

// The flag stops a second Destroy when another close event comes before the pending deletion.
void EditHistoryDialog::OnClose(wxEvent*) {
    if (closing_) return;
    closing_ = true;
    Destroy();
}

}  // namespace vantry
