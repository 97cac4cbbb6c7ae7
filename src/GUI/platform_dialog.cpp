/*
 * Asks the user which network to add and for the Bluesky login, and makes these questions
 * available to sign-in code on any thread. Each dialog is built in its constructor, shown modally
 * by a free function and read before it is destroyed; cancelling gives an empty optional.
 * WxSignInPrompts wraps these functions and sends each call through on_gui_thread, which blocks
 * the calling thread until the user has answered.
 */
#include "GUI/platform_dialog.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/hyperlink.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/thread.h>

#include <future>

#include "GUI/accessibility.h"
#include "GUI/ask.h"
#include "GUI/main.h"
#include "application.h"

namespace vantry {

namespace {

// These two keep the conversion in one place: strings are UTF-8 outside the controls and wxString
// inside them.
wxString wx(const std::string& s) { return wxString::FromUTF8(s); }
std::string text(const wxTextCtrl* t) { return std::string(t->GetValue().utf8_str()); }

}  // namespace

// --- network choice ----------------------------------------------------------

PlatformSelectDialog::PlatformSelectDialog(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, "Select Platform", wxDefaultPosition, wxSize(300, 150)) {
    set_dialog_role(this);
    auto* box = new wxBoxSizer(wxVERTICAL);
    question = new wxStaticText(this, wxID_ANY, "Which platform would you like to add?");
    box->Add(question, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 8);
    // wxRB_GROUP starts a group and the next radio button, made without it, joins. Creation order
    // therefore matters: a group style on the second button would let both be on.
    mastodon_button =
        new wxRadioButton(this, wxID_ANY, "Mastodon", wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
    bluesky_button = new wxRadioButton(this, wxID_ANY, "Bluesky");
    mastodon_button->SetValue(true);
    set_accessible_name(mastodon_button, "Mastodon");
    set_accessible_name(bluesky_button, "Bluesky");
    box->Add(mastodon_button, 0, wxLEFT | wxRIGHT, 8);
    box->Add(bluesky_button, 0, wxLEFT | wxRIGHT, 8);
    auto* buttons = new wxStdDialogButtonSizer();
    ok_button = new wxButton(this, wxID_OK, "OK");
    cancel_button = new wxButton(this, wxID_CANCEL, "Cancel");
    buttons->AddButton(ok_button);
    buttons->AddButton(cancel_button);
    buttons->Realize();
    ok_button->SetDefault();
    // Return and Escape end the dialog with these ids, and select_platform compares the result
    // with wxID_OK.
    SetAffirmativeId(wxID_OK);
    SetEscapeId(wxID_CANCEL);
    box->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 8);
    SetSizer(box);
    SetSize(wxSize(300, 150));
    Layout();
    CentreOnScreen();
    mastodon_button->SetFocus();
}

std::string PlatformSelectDialog::get_platform() const {
    // One button of the group is always on, so testing one is enough. The returned words are fixed
    // identifiers, independent of the button labels.
    return bluesky_button->GetValue() ? "bluesky" : "mastodon";
}

// --- Bluesky login -------------------------------------------------------------

BlueskyAuthDialog::BlueskyAuthDialog(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, "Bluesky Login", wxDefaultPosition, wxSize(400, 250)) {
    set_dialog_role(this);
    auto* box = new wxBoxSizer(wxVERTICAL);
    box->Add(new wxStaticText(this, wxID_ANY, "Enter your Bluesky handle and an App Password."), 0,
             wxALL, 5);
    help_link = new wxHyperlinkCtrl(this, wxID_ANY, "How do I create an App Password?",
                                    BLUESKY_APP_PASSWORDS_URL);
    // Links go through the program's one opener, which takes only web addresses.
    help_link->Bind(wxEVT_HYPERLINK, [](wxHyperlinkEvent& e) {
        // The event isn't skipped, so the control doesn't go on to open the link itself as well.
        get_app().openURL(std::string(e.GetURL().utf8_str()));
    });
    box->Add(help_link, 0, wxLEFT | wxRIGHT | wxBOTTOM, 5);

    const std::string handle_label = "Handle (e.g., username." + bluesky_default_host() + "):";
    box->Add(new wxStaticText(this, wxID_ANY, wx(handle_label)), 0, wxLEFT | wxRIGHT, 5);
    handle = new wxTextCtrl(this, wxID_ANY);
    // The accessible name repeats the visible label, so the two have to be changed together;
    // sharing the string takes care of that here.
    set_accessible_name(handle, handle_label);
    box->Add(handle, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 5);

    box->Add(new wxStaticText(this, wxID_ANY, "App Password:"), 0, wxLEFT | wxRIGHT, 5);
    password = new wxTextCtrl(this, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxTE_PASSWORD);
    set_accessible_name(password, "App Password:");
    box->Add(password, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 5);

    box->Add(new wxStaticText(this, wxID_ANY, "Service URL (leave blank for default):"), 0,
             wxLEFT | wxRIGHT, 5);
    // Starts with the default filled in, but the user may clear it, so an empty text can reach
    // bluesky_credentials_from.
    service = new wxTextCtrl(this, wxID_ANY, BLUESKY_SERVICE_DEFAULT);
    set_accessible_name(service, "Service URL (leave blank for default):");
    box->Add(service, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 5);

    auto* buttons = new wxStdDialogButtonSizer();
    // Labelled "Login" but carrying wxID_OK, since that is the result get_bluesky_credentials
    // waits for.
    login_button = new wxButton(this, wxID_OK, "Login");
    cancel_button = new wxButton(this, wxID_CANCEL, "Cancel");
    buttons->AddButton(login_button);
    buttons->AddButton(cancel_button);
    buttons->Realize();
    login_button->SetDefault();
    SetAffirmativeId(wxID_OK);
    SetEscapeId(wxID_CANCEL);
    box->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    SetSizer(box);
    SetSize(wxSize(400, 250));
    Layout();
    CentreOnScreen();
    handle->SetFocus();
}

// Passes the fields on as typed. The result is itself optional, so an empty answer doesn't have to
// mean that the user cancelled.
std::optional<BlueskyCredentials> BlueskyAuthDialog::get_credentials() const {
    return bluesky_credentials_from(text(handle), text(password), text(service));
}

// --- modal entry points --------------------------------------------------------

std::optional<std::string> select_platform(wxWindow* parent) {
    // The dialog lives on the stack and is only hidden when ShowModal returns, so its buttons can
    // still be read below.
    PlatformSelectDialog dialog(parent);
    if (dialog.ShowModal() != wxID_OK) return std::nullopt;
    return dialog.get_platform();
}

std::optional<BlueskyCredentials> get_bluesky_credentials(wxWindow* parent) {
    BlueskyAuthDialog dialog(parent);
    if (dialog.ShowModal() != wxID_OK) return std::nullopt;
    return dialog.get_credentials();
}

namespace {

// Runs `fn` on the GUI thread and waits for its answer.
template <typename T>
T on_gui_thread(std::function<T()> fn) {
    // On the GUI thread the call has to run directly: waiting there for a queued call would block
    // the very loop that should run it. Without an app object there is no queue to post to.
    if (wxIsMainThread() || !wxTheApp) return fn();
    // Shared because a promise can't be copied while the queued lambda must be copyable, and
    // because it keeps the promise alive until the answer is set.
    auto answer = std::make_shared<std::promise<T>>();
    auto result = answer->get_future();
    wxTheApp->CallAfter([fn, answer] {
        try {
            answer->set_value(fn());
        } catch (...) {
            // Carries an exception over to the waiting thread, where result.get() throws it again,
            // instead of letting it escape into the event loop.
            answer->set_exception(std::current_exception());
        }
    });
    // Waits as long as the dialog stays open, so a caller must not hold a lock that the GUI thread
    // may need meanwhile.
    return result.get();
}

// Before the main window exists the dialogs get no parent. The prompts call this inside their
// lambdas, so the window is looked up on the GUI thread.
wxWindow* main_window() { return window_exists() ? &window() : nullptr; }

class WxSignInPrompts : public SignInPrompts {
  public:
    std::optional<std::string> select_platform() override {
        // The `vantry::` prefix is needed: inside the class the bare name would find this method
        // and not the free function.
        return on_gui_thread<std::optional<std::string>>(
            [] { return vantry::select_platform(main_window()); });
    }
    std::optional<BlueskyCredentials> get_bluesky_credentials() override {
        return on_gui_thread<std::optional<BlueskyCredentials>>(
            [] { return vantry::get_bluesky_credentials(main_window()); });
    }
    std::optional<std::string> ask(const std::string& message, const std::string& caption,
                                   const std::string& default_value) override {
        // Captures by value, so the queued call works on its own copies of the three strings.
        return on_gui_thread<std::optional<std::string>>(
            [=] { return vantry::ask(nullptr, message, caption, default_value); });
    }
};

}  // namespace

// The object has no state of its own, so the same one can serve several sign-ins.
std::shared_ptr<SignInPrompts> make_wx_signin_prompts() {
    return std::make_shared<WxSignInPrompts>();
}

}  // namespace vantry
