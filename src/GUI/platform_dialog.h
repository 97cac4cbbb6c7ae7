// The sign-in's own windows: the network choice and the Bluesky login, and the
// prompts object through which the core's sign-in shows them.
#pragma once

#include <wx/dialog.h>

#include <memory>
#include <optional>
#include <string>

#include "session/session_signin.h"

class wxHyperlinkCtrl;
class wxRadioButton;
class wxStaticText;
class wxTextCtrl;
class wxButton;

namespace vantry {

class PlatformSelectDialog : public wxDialog {
  public:
    explicit PlatformSelectDialog(wxWindow* parent = nullptr);
    // "bluesky" when the Bluesky button is selected, else "mastodon".
    std::string get_platform() const;

    wxStaticText* question = nullptr;
    wxRadioButton* mastodon_button = nullptr;
    wxRadioButton* bluesky_button = nullptr;
    wxButton* ok_button = nullptr;
    wxButton* cancel_button = nullptr;
};

class BlueskyAuthDialog : public wxDialog {
  public:
    explicit BlueskyAuthDialog(wxWindow* parent = nullptr);
    // Nothing when the handle or the password is empty.
    std::optional<BlueskyCredentials> get_credentials() const;

    wxHyperlinkCtrl* help_link = nullptr;
    wxTextCtrl* handle = nullptr;
    wxTextCtrl* password = nullptr;
    wxTextCtrl* service = nullptr;
    wxButton* login_button = nullptr;
    wxButton* cancel_button = nullptr;
};

// The modal dialogs: an answer, or nothing when cancelled.
std::optional<std::string> select_platform(wxWindow* parent = nullptr);
std::optional<BlueskyCredentials> get_bluesky_credentials(wxWindow* parent = nullptr);

// The prompts of the sign-in as wx dialogs (over the main window where it has one).
// Called from another thread, each prompt runs on the GUI thread and is waited for.
std::shared_ptr<SignInPrompts> make_wx_signin_prompts();

}  // namespace vantry
