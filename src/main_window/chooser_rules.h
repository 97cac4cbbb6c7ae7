// The picker's rules: its kinds, the chosen text and user, what OK does for each
// kind, aliases, the user-timeline filter question and the follow, mute and block
// toggles on a typed or chosen handle. The dialog (GUI/chooser) only copies the
// field's text and the selected entry out of itself and hands them over here.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "models/user.h"

namespace vantry {

class Config;
class LookupAccount;
class mastodon;

// The kinds of picker.
inline constexpr const char* TYPE_URL = "url";
inline constexpr const char* TYPE_LIST = "list";
inline constexpr const char* TYPE_LIST_R = "listr";
inline constexpr const char* TYPE_PROFILE_DIRECT = "profile_direct";
inline constexpr const char* TYPE_USER_TIMELINE_DIRECT = "userTimeline_direct";
inline constexpr const char* TYPE_ALIAS = "alias";
inline constexpr const char* TYPE_REPORT_USER = "report_user";
inline constexpr const char* TYPE_FOLLOW_TOGGLE = "follow_toggle";
inline constexpr const char* TYPE_MUTE_TOGGLE = "mute_toggle";
inline constexpr const char* TYPE_BLOCK_TOGGLE = "block_toggle";
inline constexpr const char* TYPE_FOLLOW_HASHTAG = "followHashtag";
inline constexpr const char* TYPE_UNFOLLOW_HASHTAG = "unfollowHashtag";

// The field's text without the "@"s at its start and end (one inside stays).
std::string chooser_text(const std::string& field);
// A hashtag entry's name: the text without its leading "#"s.
std::string hashtag_name(const std::string& text);
// Whether the url picker hands this address to the browser (http and https only).
bool picker_opens_url(const std::string& url);

// The entry that is chosen: the selected index while the field still shows that
// entry's text; -1 when the user typed over it (or nothing is selected).
int chosen_entry(const std::vector<std::string>& entries, int selected, const std::string& field);

// The user chosen: the record at the chosen entry when there is one, else the
// user `lookup_user_name` finds for a non-empty text; null for none. May ask the
// server: call it from a worker.
UserPtr chosen_user(const LookupAccount& account, const std::vector<UserPtr>& user_objects,
                    int entry, const std::string& text);

// --- the user-timeline filter question ---
struct FilterChoice {
    std::string label;
    std::optional<std::string> value;  // nothing: the unfiltered timeline
};
// The four choices for the network ("bluesky"; anything else is Mastodon).
std::vector<FilterChoice> user_timeline_filter_choices(const std::string& platform_type);
std::string filter_question_text(const std::string& handle);

// --- aliases ---
struct AliasPrompt {
    std::string key;      // the user's id as text
    std::string handle;   // the user's acct, else the chosen text
    std::string present;  // the alias stored for the key, else the shown name
};
AliasPrompt alias_prompt(const Config& account_prefs, const UniversalUser& user,
                         const std::string& text);
enum class AliasChange { none, set, removed };
// Stores (non-blank text) or removes (blank text, when one is stored) the alias
// under the key and saves the account's preferences at once.
AliasChange apply_alias(Config& account_prefs, const std::string& key, const std::string& entered);
// What is spoken for a change; empty for none.
std::string alias_change_text(AliasChange change, const std::string& handle);
// Drops the rendered lines of every timeline of the session, so that an alias
// shows wherever the user's name is rendered.
void invalidate_account_lines(mastodon& account);

// What OK reaches outside the picker: the action layer's openers and the modal
// questions of the window toolkit. Set once at start-up; a hook left empty makes
// its action say "Not available yet". All run on the GUI thread.
using SessionRef = std::shared_ptr<mastodon>;
struct ChooserActions {
    std::function<void(const SessionRef&, const std::string& url)> open_url;
    // The lists dialog for a user, to add it to a list (`add`) or remove it from one.
    std::function<void(const SessionRef&, const UserPtr&, bool add)> open_lists;
    // The user viewer over one user.
    std::function<void(const SessionRef&, const UserPtr&, const std::string& title)> open_profile;
    std::function<void(const SessionRef&, const std::string& handle,
                       const std::optional<std::string>& filter)>
        user_timeline_user;
    std::function<void(const SessionRef&, const UserPtr&)> report_user;
    std::function<void(const SessionRef&, const UserPtr&)> show_mute_dialog;
    std::function<void(const SessionRef&, const std::string& name)> follow_hashtag;
    std::function<void(const SessionRef&, const std::string& name)> unfollow_hashtag;
    // A modal text entry (message, title, text): nothing for Cancel.
    std::function<std::optional<std::string>(const std::string&, const std::string&,
                                             const std::string&)>
        ask_text;
    // A modal single choice (message, title, choices; the first selected):
    // the chosen index, nothing for Cancel.
    std::function<std::optional<int>(const std::string&, const std::string&,
                                     const std::vector<std::string>&)>
        ask_choice;
};
void set_chooser_actions(ChooserActions actions);
ChooserActions chooser_actions();

// A picker's OK, as copied out of the dialog before it closes.
struct ChooserChoice {
    SessionRef account;
    std::string type;
    std::string field;  // the field's text as it stands
    int entry = -1;     // chosen_entry of the dialog
    std::vector<UserPtr> user_objects;
};

// Runs the action of the choice's kind (GUI thread). Lookups, relation requests
// and the toggles' calls run on a worker; dialogs and openers come back to the
// GUI thread, and nothing refers to the picker any more.
void run_chooser_choice(const ChooserChoice& choice);

// The user-timeline filter question for a handle, then the user timeline (GUI thread).
void _show_filter_dialog(const SessionRef& account, const std::string& handle);

// The picker's toggles on a handle (worker; questions through question_from_thread).
// The relation is learnt afresh; when it cannot be, the failure is reported under
// the toggle's context and nothing is sent.
enum class UserToggle { follow, mute, block };
void picker_toggle(const SessionRef& account, UserToggle toggle, const std::string& handle);

}  // namespace vantry
