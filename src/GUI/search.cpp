/*
 * Asks for one line of text and starts the search once the dialog has been told to close.
 * open_search shows the dialog modeless, and both Search and OnClose end it through
 * close_modeless, with closing_ letting only the first of them act. Search takes what it needs out
 * of the members, closes the dialog and then queues run_search on the event loop.
 */
#include "GUI/search.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "GUI/accessibility.h"
#include "GUI/theme.h"
#include "main_window/search_rules.h"

namespace vantry {

SearchGui::SearchGui(std::shared_ptr<mastodon> session, const std::string& kind)
    : wxDialog(nullptr, wxID_ANY, "Search", wxDefaultPosition, wxSize(350, 200),
               wxDEFAULT_DIALOG_STYLE | wxDIALOG_NO_PARENT),
      account(std::move(session)),
      type(kind) {
    set_dialog_role(this);
    // The event is not skipped, so wxDialog's own close handling does not run beside OnClose.
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { OnClose(); });
    auto* panel = new wxPanel(this);
    auto* box = new wxBoxSizer(wxVERTICAL);
    auto* label = new wxStaticText(panel, wxID_ANY, "Search text");
    box->Add(label, 0, wxLEFT | wxTOP, 10);
    text = new wxTextCtrl(panel, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                          wxTE_PROCESS_ENTER | wxTE_DONTWRAP);
    set_accessible_name(text, "Search text");
    box->Add(text, 0, wxEXPAND | wxALL, 10);
    search = new wxButton(panel, wxID_OK, "&Search");
    set_accessible_name(search, "Search");
    search->SetDefault();
    box->Add(search, 0, wxALL, 10);
    close = new wxButton(panel, wxID_CANCEL, "&Cancel");
    set_accessible_name(close, "Cancel");
    box->Add(close, 0, wxALL, 10);
    text->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) { Search(); });
    search->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Search(); });
    close->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnClose(); });
    panel->SetSizer(box);
    box->Layout();
    apply_theme(this);
    text->SetFocus();
}

void SearchGui::Search(wxEvent*) {
    if (closing_) return;
    // Set before close_modeless, so a close event raised on the way finds the flag and returns.
    closing_ = true;
    // Copied before the dialog goes: the search runs once it has.
    auto session = account;
    const std::string kind = type;
    const std::string query = std::string(text->GetValue().utf8_str());
    // Use no member after this call; the lambda below captures the local copies and not `this`.
    close_modeless(this);
    // CallAfter runs the search after the current event handler has returned. Without an
    // application object there is no queue, so it runs directly.
    if (wxTheApp)
        wxTheApp->CallAfter([session, kind, query] { run_search(session, kind, query); });
    else
        run_search(session, kind, query);
}

void SearchGui::OnClose(wxEvent*) {
    if (closing_) return;
    closing_ = true;
    close_modeless(this);
}

void open_search(const std::shared_ptr<mastodon>& session, const std::string& kind) {
    if (!session) return;
    // On the heap because Show returns at once, when a local dialog would already be destroyed.
    auto* dialog = new SearchGui(session, kind);
    dialog->Show();
    dialog->Raise();
}

}  // namespace vantry
