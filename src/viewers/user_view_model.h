// The user viewer's rules without a toolkit: the list lines and the profile
// text, the relation buttons from a Mastodon relationship or a Bluesky viewer
// state, and every action on the selected user. Profile and relation requests
// and the actions run on workers; the newest selection wins, and a user read
// from another instance is acted on only through the id the home server gives.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "models/common.h"
#include "models/user.h"

namespace vantry {

class mastodon;

// A list of users shared with whoever opened the viewer: a profile fetched
// anew replaces its entry in this same list.
using SharedUserList = std::shared_ptr<std::vector<UserPtr>>;

// The buttons whose state the model keeps, in the window's order.
enum class UserButton {
    follow,
    unfollow,
    mute,
    unmute,
    block,
    unblock,
    show_boosts,
    hide_boosts,
    enable_notifications,
    disable_notifications,
    message,
    timeline,
    image,
    followers,
    following,
    report,
};
inline constexpr std::size_t kUserButtonCount = 16;
inline constexpr std::size_t kRelationButtonCount = 10;  // follow .. disable_notifications

// What one relation answer does: a state for each relation button it sets
// (nothing leaves that button as it is) and the phrase of the info text.
struct RelationView {
    std::array<std::optional<bool>, kRelationButtonCount> buttons{};
    std::optional<std::string> phrase;
    std::optional<bool> state(UserButton b) const { return buttons[static_cast<std::size_t>(b)]; }
};

// A Mastodon relationships answer (a list; its first entry counts). An empty
// list changes nothing. `toggles`: the account has the four Mastodon toggles.
RelationView relation_from_relationships(const json& answer, bool toggles);
// A Bluesky viewer state (`following`, `followedBy`, `blocking` set when present
// and not null, `muted` by its truth); without one every relation button is on.
// The toggles, where there are any, are all on.
RelationView relation_from_viewer(const json& viewer, bool toggles);

// "Name (@acct), Protected, <note>": the note without markup, at most 100 characters.
std::string user_list_line(const UniversalUser& user);
// The profile block: name, handle, relation, bio, fields, last post, counts,
// creation and lock, one per line joined by CR LF (LF alone with `lf_only`).
std::string user_info_text(const UniversalUser& user, const std::optional<std::string>& phrase,
                           bool lf_only = false);
// Only basic data known: no creation date, or no followers, following and posts.
bool is_basic_profile(const UniversalUser& user);

// The handle under which the home server (`home_url`) knows a user read from
// another instance: the acct with the reading instance's host added when it has
// none, or the bare name when that host is the home server's.
std::string home_handle_of(const UniversalUser& user, const std::string& home_url);

// What the model changes or opens in its window (GUI thread only).
class UserViewPort {
  public:
    virtual ~UserViewPort() = default;
    virtual void set_button_enabled(UserButton button, bool enabled) = 0;
    virtual void set_info_text(const std::string& text) = 0;
    virtual void open_user_list(const std::string& title, SharedUserList users) = 0;
    virtual void open_profile_image(const UserPtr& user) = 0;
    virtual void message_user(const std::string& acct) = 0;
    virtual void open_user_timeline(const std::string& acct) = 0;
    virtual void report_user(const UserPtr& user) = 0;
};

class UserViewModel : public std::enable_shared_from_this<UserViewModel> {
  public:
    UserViewModel(std::shared_ptr<mastodon> account, SharedUserList users);

    void attach(UserViewPort* port) { port_ = port; }
    // The window is closing: no later result reaches it.
    void detach() { port_ = nullptr; }

    const std::shared_ptr<mastodon>& account() const { return account_; }
    const SharedUserList& users() const { return users_; }
    bool has_users() const { return users_ && !users_->empty(); }
    // The account has Show/Hide Boosts and Enable/Disable Notifications (Mastodon).
    bool has_toggles() const { return toggles_; }
    std::vector<std::string> list_lines() const;
    int index() const { return index_; }
    bool enabled(UserButton button) const { return enabled_[static_cast<std::size_t>(button)]; }
    UserPtr selected_user() const;

    // The end of construction: the action buttons off, then row 0 read.
    void start();
    // The selection moved to `row`.
    void select(int row);
    // The same row read again (after an action).
    void refresh();

    void follow();
    void unfollow();
    void mute();
    void unmute();
    void block();
    void unblock();
    void show_boosts();
    void hide_boosts();
    void enable_notifications();
    void disable_notifications();
    void message();
    void timeline();
    void image();
    void followers();
    void following();
    void report();
    // The window's keys: Ctrl+; and Ctrl+L / Ctrl+Shift+L.
    void speak_user();
    void follow_key();
    void unfollow_key();

    // A selection as the worker reads it, its answer, and the worker's queue.
    struct Request;
    struct Answer;
    struct Loader;

  private:
    void set_enabled(UserButton button, bool on);
    void show_info(const UniversalUser& user, const std::optional<std::string>& phrase);
    void load_row(bool keep_buttons);
    void apply(Answer answer);
    // Runs `then` with the id the home server knows the selected user by; a user
    // read from another instance is looked up first, and refused when unknown.
    void with_home_id(std::function<void(const UserPtr& user, const std::string& id)> then);
    void user_action(const char* verb, const char* cue, const char* done_speech,
                     const std::string& context, bool refresh_after, const char* viewer_key,
                     std::optional<bool> viewer_value);
    void boosts_or_notifications(const char* param, bool value, const char* cue,
                                 const std::string& speech, const char* context);
    void user_list(bool followers);
    void replace_user(const UserPtr& before, const UserPtr& after);
    std::string key_of(const UniversalUser& user) const;

    std::shared_ptr<mastodon> account_;
    SharedUserList users_;
    bool toggles_ = false;
    UserViewPort* port_ = nullptr;
    int index_ = 0;
    std::array<bool, kUserButtonCount> enabled_{};
    unsigned generation_ = 0;
    std::shared_ptr<Loader> loader_;
    // Home-server ids found for users read from other instances.
    std::map<std::string, std::string> home_ids_;
};

}  // namespace vantry
