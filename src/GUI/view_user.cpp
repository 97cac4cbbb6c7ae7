/*
 * Shows a list of users and passes what is done in the window to a shared UserViewModel. Selecting
 * a row, pressing a button or using a shortcut calls the model, and the model answers through the
 * UserViewPort methods, which update the profile text and buttons or open further windows. The
 * model is attached only once the controls exist, and detached on closing. The window is also
 * registered with the main window for as long as it is open.
 */
#include "GUI/view_user.h"

#include <gtk/gtk.h>
#include <wx/accel.h>
#include <wx/button.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "GUI/accessibility.h"
#include "GUI/main.h"
#include "GUI/misc.h"
#include "GUI/theme.h"
#include "GUI/view_image.h"
#include "main_window/actions.h"
#include "mastodon_api.h"

namespace vantry {

namespace {

// Screen readers announce the window as a dialog, not as a frame.
void announce_as_dialog(wxWindow* window) {
    GtkWidget* widget = window->GetHandle();
    if (!widget) return;
    if (AtkObject* acc = gtk_widget_get_accessible(widget))
        atk_object_set_role(acc, ATK_ROLE_DIALOG);
}

struct ButtonEntry {
    UserButton button;
    const char* label;
    bool toggle;  // one of the four Mastodon toggles
};

// The order here is the order on screen and in tabbing. The buttons array is indexed by the enum
// value instead, so rows can be moved without touching the lookups.
constexpr ButtonEntry kButtons[] = {
    {UserButton::follow, "&Follow", false},
    {UserButton::unfollow, "&Unfollow", false},
    {UserButton::mute, "M&ute", false},
    {UserButton::unmute, "Un&mute", false},
    {UserButton::block, "&Block", false},
    {UserButton::unblock, "Unbloc&k", false},
    {UserButton::show_boosts, "Show B&oosts", true},
    {UserButton::hide_boosts, "&Hide Boosts", true},
    {UserButton::enable_notifications, "Enable &Notifications", true},
    {UserButton::disable_notifications, "&Disable Notifications", true},
    {UserButton::message, "&Message", false},
    {UserButton::timeline, "&Timeline", false},
    {UserButton::image, "View Profile Ima&ge", false},
    {UserButton::followers, "View Fo&llowers", false},
    {UserButton::following, "View F&ollowing", false},
    {UserButton::report, "&Report User", false},
};

// Gives the name a screen reader should speak: "Un&mute" becomes "Unmute".
std::string without_mnemonic(const char* label) {
    std::string out;
    for (const char* p = label; *p; ++p)
        if (*p != '&') out += *p;
    return out;
}

// Has no default case, so a compiler that warns about unhandled enum values can point out a new
// button missing here.
void run(UserViewModel& m, UserButton b) {
    switch (b) {
        case UserButton::follow:
            m.follow();
            break;
        case UserButton::unfollow:
            m.unfollow();
            break;
        case UserButton::mute:
            m.mute();
            break;
        case UserButton::unmute:
            m.unmute();
            break;
        case UserButton::block:
            m.block();
            break;
        case UserButton::unblock:
            m.unblock();
            break;
        case UserButton::show_boosts:
            m.show_boosts();
            break;
        case UserButton::hide_boosts:
            m.hide_boosts();
            break;
        case UserButton::enable_notifications:
            m.enable_notifications();
            break;
        case UserButton::disable_notifications:
            m.disable_notifications();
            break;
        case UserButton::message:
            m.message();
            break;
        case UserButton::timeline:
            m.timeline();
            break;
        case UserButton::image:
            m.image();
            break;
        case UserButton::followers:
            m.followers();
            break;
        case UserButton::following:
            m.following();
            break;
        case UserButton::report:
            m.report();
            break;
    }
}

}  // namespace

// The model takes over both the account and the list; from here on they are reached through
// model_, as the parameters have been moved from.
UserViewGui::UserViewGui(std::shared_ptr<mastodon> account, SharedUserList users,
                         const std::string& title)
    : wxDialog(nullptr, wxID_ANY, wxString::FromUTF8(title), wxDefaultPosition, wxSize(350, 200),
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER | wxDIALOG_NO_PARENT),
      model_(std::make_shared<UserViewModel>(std::move(account), std::move(users))) {
    announce_as_dialog(this);
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& e) { OnClose(&e); });
    // The main window may be absent, so each use of window() in this class is guarded this way.
    if (window_exists()) window().register_dialog(this);

    panel = new wxPanel(this);
    auto* box = new wxBoxSizer(wxVERTICAL);
    users_label = new wxStaticText(panel, wxID_ANY, "&Users");
    box->Add(users_label, 0, wxLEFT | wxTOP, 10);
    list = new ItemList(panel, "Users", wxSize(-1, 150));
    box->Add(list, 0, wxEXPAND | wxALL, 10);
    const std::size_t count = model_->users()->size();
    list->Set(model_->list_lines());
    if (count > 0) list->SetSelection(0);
    list->on_select = [this] {
        const int row = list->GetSelection();
        // wxNOT_FOUND is -1 and must not reach the model as a row number.
        if (row != wxNOT_FOUND) model_->select(row);
    };
    list->on_key = [this](int flags, int code) { return on_key(flags, code); };

    auto* info_label = new wxStaticText(panel, wxID_ANY, "Info");
    box->Add(info_label, 0, wxLEFT | wxTOP, 10);
    info = new wxTextCtrl(panel, wxID_ANY, wxString(), wxDefaultPosition, wxSize(800, 600),
                          wxTE_MULTILINE | wxTE_READONLY | wxTE_DONTWRAP);
    set_accessible_name(info, "User Info");
    box->Add(info, 0, wxEXPAND | wxALL, 10);

    const bool toggles = model_->has_toggles();
    for (const auto& entry : kButtons) {
        // Skipped toggles leave their slots in buttons null: without them 12 of the 16 entries get
        // a button.
        if (entry.toggle && !toggles) continue;
        auto* button = new wxButton(panel, wxID_ANY, entry.label);
        set_accessible_name(button, without_mnemonic(entry.label));
        box->Add(button, 0, wxALL, 10);
        buttons[static_cast<std::size_t>(entry.button)] = button;
        // A copy for the handler, which outlives the loop.
        const UserButton which = entry.button;
        button->Bind(wxEVT_BUTTON, [this, which](wxCommandEvent&) { run(*model_, which); });
    }
    close = new wxButton(panel, wxID_CANCEL, "&Close");
    set_accessible_name(close, "Close");
    box->Add(close, 0, wxALL, 10);
    close->Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) { OnClose(&e); });
    panel->SetSizer(box);

    // The list is worth focusing only when there is a choice; with two users it gets the focus,
    // with one it is hidden.
    if (count > 1) {
        list->SetFocus();
    } else {
        // One user (or none): the profile is all there is to read.
        list->Hide();
        info->SetFocus();
    }

    // The port methods write to info and buttons, so the model receives the window only after both
    // are filled, and starts only once it has a port to answer through.
    model_->attach(this);
    model_->start();

    // Speak user, Follow and Unfollow; the list hands its keys over itself.
    const int speak_id = wxWindow::NewControlId(), follow_id = wxWindow::NewControlId(),
              unfollow_id = wxWindow::NewControlId();
    // These must match on_key, which handles the same three combinations while the list has the
    // focus.
    wxAcceleratorEntry keys[3];
    keys[0].Set(wxACCEL_CTRL, ';', speak_id);
    keys[1].Set(wxACCEL_CTRL, 'L', follow_id);
    keys[2].Set(wxACCEL_CTRL | wxACCEL_SHIFT, 'L', unfollow_id);
    SetAcceleratorTable(wxAcceleratorTable(3, keys));
    Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { model_->speak_user(); }, speak_id);
    Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { model_->follow_key(); }, follow_id);
    Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { model_->unfollow_key(); }, unfollow_id);

    // Laid out after the list may have been hidden, so that a hidden list takes up no room.
    box->Layout();
    apply_theme(this);
}

// Covers a window deleted without passing through OnClose. After a normal close both calls run a
// second time, so detach and unregister_dialog have to accept being repeated.
UserViewGui::~UserViewGui() {
    model_->detach();
    if (window_exists()) window().unregister_dialog(this);
}

// Returns true when the key was used. The flags are compared exactly, so Ctrl+Shift+L reaches
// unfollow_key and is not mistaken for Ctrl+L. Escape is handled here as well, for when the list
// has the focus.
bool UserViewGui::on_key(int flags, int code) {
    if (flags == wxACCEL_CTRL && code == ';') {
        model_->speak_user();
        return true;
    }
    if (flags == wxACCEL_CTRL && code == 'L') {
        model_->follow_key();
        return true;
    }
    if (flags == (wxACCEL_CTRL | wxACCEL_SHIFT) && code == 'L') {
        model_->unfollow_key();
        return true;
    }
    if (flags == 0 && code == WXK_ESCAPE) {
        OnClose();
        return true;
    }
    return false;
}

void UserViewGui::OnClose(wxEvent*) {
    if (closing_) return;
    closing_ = true;
    // The model is shared through model() and can outlive the window, so it is cut off now and not
    // when the deferred deletion happens.
    model_->detach();
    if (window_exists()) window().unregister_dialog(this);
    Destroy();
}

void UserViewGui::set_button_enabled(UserButton button, bool enabled) {
    // The slot is null for a toggle this network does not have; the model's request is then
    // ignored.
    if (wxButton* b = buttons[static_cast<std::size_t>(button)]) b->Enable(enabled);
}

void UserViewGui::set_info_text(const std::string& text) {
    // ChangeValue, unlike SetValue, sends no text event.
    info->ChangeValue(wxString::FromUTF8(text));
}

// Opens a second viewer on the same account, with a model of its own; this window stays as it is.
void UserViewGui::open_user_list(const std::string& title, SharedUserList users) {
    open_user_viewer(model_->account(), std::move(users), title);
}

void UserViewGui::open_profile_image(const UserPtr& user) { opener::user_image_viewer(user); }

// The leading :: in the call is required: inside the class the bare name finds this member, not
// the free function.
void UserViewGui::message_user(const std::string& acct) {
    ::vantry::message_user(model_->account(), acct);
}

void UserViewGui::open_user_timeline(const std::string& acct) {
    user_timeline_user(model_->account(), acct);
}

// Needs the qualified call for the same reason as message_user.
void UserViewGui::report_user(const UserPtr& user) {
    ::vantry::report_user(model_->account(), user);
}

UserViewGui* open_user_viewer(std::shared_ptr<mastodon> session, SharedUserList users,
                              const std::string& title) {
    auto* viewer = new UserViewGui(std::move(session), std::move(users), title);
    viewer->Show();
    return viewer;
}

}  // namespace vantry
