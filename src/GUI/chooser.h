// ChooseGui: the picker of handles, web addresses or hashtags in an editable
// drop-down list; OK runs the action of its kind with the chosen text. The rules
// are main_window/chooser_rules; this window only shows them.
#pragma once

#include <wx/dialog.h>

#include <memory>
#include <string>
#include <vector>

#include "main_window/chooser_rules.h"
#include "models/user.h"

class wxButton;
class wxComboBox;

namespace vantry {

class mastodon;

class ChooseGui : public wxDialog {
  public:
    static constexpr const char* TYPE_URL = vantry::TYPE_URL;
    static constexpr const char* TYPE_LIST = vantry::TYPE_LIST;
    static constexpr const char* TYPE_LIST_R = vantry::TYPE_LIST_R;
    static constexpr const char* TYPE_PROFILE_DIRECT = vantry::TYPE_PROFILE_DIRECT;
    static constexpr const char* TYPE_USER_TIMELINE_DIRECT = vantry::TYPE_USER_TIMELINE_DIRECT;
    static constexpr const char* TYPE_ALIAS = vantry::TYPE_ALIAS;
    static constexpr const char* TYPE_REPORT_USER = vantry::TYPE_REPORT_USER;
    static constexpr const char* TYPE_FOLLOW_TOGGLE = vantry::TYPE_FOLLOW_TOGGLE;
    static constexpr const char* TYPE_MUTE_TOGGLE = vantry::TYPE_MUTE_TOGGLE;
    static constexpr const char* TYPE_BLOCK_TOGGLE = vantry::TYPE_BLOCK_TOGGLE;
    static constexpr const char* TYPE_FOLLOW_HASHTAG = vantry::TYPE_FOLLOW_HASHTAG;
    static constexpr const char* TYPE_UNFOLLOW_HASHTAG = vantry::TYPE_UNFOLLOW_HASHTAG;

    ChooseGui(std::shared_ptr<mastodon> session, const std::string& title,
              const std::vector<std::string>& entries, const std::string& kind,
              const std::vector<UserPtr>& users = {});

    void OK(wxEvent* event = nullptr);
    void OnClose(wxEvent* event = nullptr);

    std::shared_ptr<mastodon> account;
    std::string type;
    std::string returnvalue;
    std::vector<UserPtr> user_objects;
    wxComboBox* chooser = nullptr;
    wxButton* ok = nullptr;
    wxButton* close = nullptr;

  private:
    std::vector<std::string> entries_;
    bool closing_ = false;
};

// Builds a picker and shows it modeless; it acts when the user presses OK (GUI thread).
void chooser(const std::shared_ptr<mastodon>& session, const std::string& title,
             const std::vector<std::string>& entries, const std::string& kind,
             const std::vector<UserPtr>& users = {});

// Fills the picker's hooks with what the windows offer: the browser, the user
// viewer and the modal text and single-choice questions. Start-up calls it once;
// the action layer sets its own openers afterwards (set_chooser_actions).
void install_chooser_actions();

}  // namespace vantry
