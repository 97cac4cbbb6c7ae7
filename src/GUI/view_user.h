// UserViewGui: the modeless window over a list of users of one account: one
// line per user, the selected user's profile, and the buttons that act on that
// user. The rules are UserViewModel's; this window only shows them.
#pragma once

#include <wx/dialog.h>

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "viewers/user_view_model.h"

class wxButton;
class wxPanel;
class wxStaticText;
class wxTextCtrl;

namespace vantry {

class ItemList;
class mastodon;

class UserViewGui : public wxDialog, public UserViewPort {
  public:
    UserViewGui(std::shared_ptr<mastodon> account, SharedUserList users,
                const std::string& title = "User Viewer");
    ~UserViewGui() override;

    void OnClose(wxEvent* event = nullptr);
    const std::shared_ptr<UserViewModel>& model() const { return model_; }

    wxPanel* panel = nullptr;
    wxStaticText* users_label = nullptr;
    ItemList* list = nullptr;
    wxTextCtrl* info = nullptr;
    wxButton* close = nullptr;
    // By UserButton; the four Mastodon toggles are null on other networks.
    std::array<wxButton*, kUserButtonCount> buttons{};

    // UserViewPort
    void set_button_enabled(UserButton button, bool enabled) override;
    void set_info_text(const std::string& text) override;
    void open_user_list(const std::string& title, SharedUserList users) override;
    void open_profile_image(const UserPtr& user) override;
    void message_user(const std::string& acct) override;
    void open_user_timeline(const std::string& acct) override;
    void report_user(const UserPtr& user) override;

  private:
    bool on_key(int flags, int keycode);
    std::shared_ptr<UserViewModel> model_;
    bool closing_ = false;
};

// Opens and shows a user viewer (GUI thread); returns it.
UserViewGui* open_user_viewer(std::shared_ptr<mastodon> session, SharedUserList users,
                              const std::string& title = "User Viewer");

}  // namespace vantry
