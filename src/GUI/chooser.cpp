/*
 * Lets the user pick or type an entry in a modeless window and then runs the action belonging to
 * the picker's kind. On OK the choice is copied into a plain record, the window is closed, and the
 * action runs from the event queue without touching the picker. The second half connects the rule
 * layer to the GUI by filling its hooks with dialogs, viewers and searches. Those hooks have to be
 * installed before a choice that relies on them is run.
 */
#include "GUI/chooser.h"

#include <gtk/gtk.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/choicdlg.h>
#include <wx/combobox.h>
#include <wx/listbox.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "GUI/accessibility.h"
#include "GUI/ask.h"
#include "GUI/context_menu.h"
#include "GUI/theme.h"
#include "GUI/view_user.h"
#include "application.h"
#include "main_window/actions.h"
#include "main_window/openers.h"
#include "main_window/search_rules.h"
#include "mastodon_api.h"

namespace vantry {

// Entries and users are copied, so the caller's vectors need not outlive the call. The dialog has
// no parent, so it does not depend on another window staying open.
ChooseGui::ChooseGui(std::shared_ptr<mastodon> session, const std::string& title,
                     const std::vector<std::string>& entries, const std::string& kind,
                     const std::vector<UserPtr>& users)
    : wxDialog(nullptr, wxID_ANY, wxString::FromUTF8(title), wxDefaultPosition, wxSize(350, 200),
               wxDEFAULT_DIALOG_STYLE | wxDIALOG_NO_PARENT),
      account(std::move(session)),
      type(kind),
      user_objects(users),
      entries_(entries) {
    set_dialog_role(this);
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { OnClose(); });
    auto* panel = new wxPanel(this);
    auto* box = new wxBoxSizer(wxVERTICAL);
    auto* label = new wxStaticText(panel, wxID_ANY, wxString::FromUTF8(title));
    box->Add(label, 0, wxLEFT | wxTOP, 10);
    wxArrayString choices;
    for (const auto& e : entries) choices.Add(wxString::FromUTF8(e));
    // The process-enter style is what makes Enter in the field arrive as wxEVT_TEXT_ENTER, bound
    // to OK below.
    chooser = new wxComboBox(panel, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(800, 600),
                             choices, wxCB_DROPDOWN | wxTE_PROCESS_ENTER);
    // The list's name is the title, on the drop-down itself and on its text field
    // (GTK names the drop-down after its entry otherwise).
    set_accessible_name(chooser, title);
    if (auto* widget = static_cast<GtkWidget*>(chooser->GetHandle()))
        if (AtkObject* acc = gtk_widget_get_accessible(widget))
            atk_object_set_name(acc, title.c_str());
    // Selecting the first entry also fills the field, so OK can be pressed at once. With no
    // entries the field starts empty and the user types a value.
    if (!entries.empty()) chooser->SetSelection(0);
    box->Add(chooser, 0, wxEXPAND | wxALL, 10);
    ok = new wxButton(panel, wxID_OK, "OK");
    set_accessible_name(ok, "OK");
    ok->SetDefault();
    box->Add(ok, 0, wxALL, 10);
    close = new wxButton(panel, wxID_CANCEL, "&Cancel");
    set_accessible_name(close, "Cancel");
    box->Add(close, 0, wxALL, 10);
    ok->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OK(); });
    close->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnClose(); });
    chooser->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) { OK(); });
    panel->SetSizer(box);
    box->Layout();
    apply_theme(this);
    chooser->SetFocus();
}

// After closing, the window stays alive but hidden for a while, so closing_ keeps a second Enter
// or click from running the action twice. It is shared with OnClose: whichever comes first wins.
void ChooseGui::OK(wxEvent*) {
    if (closing_) return;
    closing_ = true;
    // Everything the action needs is copied out first: the picker is gone by the
    // time the action runs (and may ask its own questions).
    ChooserChoice choice;
    choice.account = account;
    choice.type = type;
    choice.field = std::string(chooser->GetValue().utf8_str());
    // The field is editable, so its text may no longer match a list entry, and the selection may
    // then be wxNOT_FOUND (-1). Both the index and the text are therefore passed on.
    choice.entry = chosen_entry(entries_, chooser->GetSelection(), choice.field);
    choice.user_objects = user_objects;
    returnvalue = chooser_text(choice.field);
    close_modeless(this);
    // The queued lambda holds its own copy of the choice, including shared ownership of the
    // account. Without an application object there is no queue, and the action runs right here.
    if (wxTheApp)
        wxTheApp->CallAfter([choice] { run_chooser_choice(choice); });
    else
        run_chooser_choice(choice);
}

// Reached from Cancel and from the window's close event; no action runs and returnvalue stays
// empty.
void ChooseGui::OnClose(wxEvent*) {
    if (closing_) return;
    closing_ = true;
    close_modeless(this);
}

// Without a session nothing opens. The picker is not owned by the caller: it lives until
// close_modeless destroys it after OK or Cancel.
void chooser(const std::shared_ptr<mastodon>& session, const std::string& title,
             const std::vector<std::string>& entries, const std::string& kind,
             const std::vector<UserPtr>& users) {
    if (!session) return;
    auto* picker = new ChooseGui(session, title, entries, kind, users);
    picker->Show();
    picker->Raise();
}

namespace {

// Asks the same question as ask(), but builds the dialog itself so that the theme can be applied
// before it is shown.
std::optional<std::string> ask_text(const std::string& message, const std::string& title,
                                    const std::string& value) {
    AskDialog dialog(nullptr, message, title, value);
    apply_theme(&dialog);
    if (dialog.ShowModal() != wxID_OK) return std::nullopt;
    return std::string(dialog.GetValue().utf8_str());
}

// Returns the zero-based position in `labels`, so the second of three gives 1, or nothing on
// Cancel. The strings must therefore be in the order the caller will index them.
std::optional<int> ask_choice(const std::string& message, const std::string& title,
                              const std::vector<std::string>& labels) {
    wxArrayString choices;
    for (const auto& l : labels) choices.Add(wxString::FromUTF8(l));
    wxSingleChoiceDialog dialog(nullptr, wxString::FromUTF8(message), wxString::FromUTF8(title),
                                choices);
    set_dialog_role(&dialog);
    // The toolkit creates the list box itself, so it is found among the dialog's direct children
    // and named after the question.
    for (wxWindow* child : dialog.GetChildren())
        if (auto* list = dynamic_cast<wxListBox*>(child)) set_accessible_name(list, message);
    dialog.SetSelection(0);
    apply_theme(&dialog);
    if (dialog.ShowModal() != wxID_OK) return std::nullopt;
    return dialog.GetSelection();
}

}  // namespace

// Starts from a copy of the current hooks and puts the whole set back at the end, so a hook not
// assigned here keeps its value. Calling it after another layer has set its own openers would
// replace those listed below.
void install_chooser_actions() {
    ChooserActions actions = chooser_actions();
    actions.open_url = [](const SessionRef& session, const std::string& url) {
        openURL(session, url);
    };
    actions.open_profile = [](const SessionRef& session, const UserPtr& user,
                              const std::string& title) {
        // The viewer takes a list of users, so the single profile is wrapped in one.
        opener::user_viewer(session, {user}, title);
    };
    // The lists dialog itself offers adding and removing.
    actions.open_lists = [](const SessionRef& session, const UserPtr& user, bool) {
        show_lists_dialog(session, user);
    };
    actions.user_timeline_user = [](const SessionRef& session, const std::string& handle,
                                    const std::optional<std::string>& filter) {
        user_timeline_user(session, handle, filter);
    };
    actions.report_user = [](const SessionRef& session, const UserPtr& user) {
        report_user(session, user);
    };
    actions.show_mute_dialog = [](const SessionRef& session, const UserPtr& user) {
        show_mute_dialog(session, user);
    };
    actions.follow_hashtag = [](const SessionRef& session, const std::string& name) {
        follow_hashtag(session, name);
    };
    actions.unfollow_hashtag = [](const SessionRef& session, const std::string& name) {
        unfollow_hashtag(session, name);
    };
    actions.ask_text = ask_text;
    actions.ask_choice = ask_choice;
    set_chooser_actions(std::move(actions));
    // The two hooks are told apart by position alone, as both have the same signature: the general
    // search first, the user search second.
    set_search_actions({[](const std::shared_ptr<mastodon>& session, const std::string& query) {
                            search(session, query);
                        },
                        [](const std::shared_ptr<mastodon>& session, const std::string& query) {
                            user_search(session, query);
                        }});
    // The context menu gets its hashtags through this hook, from the post it is passed at the time
    // of the call.
    set_context_menu_hashtags(
        [](const UniversalStatus& post) { return get_hashtags_from_status(post); });
}

}  // namespace vantry
