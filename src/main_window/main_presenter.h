// The main window's rules that are not drawing: the post under the cursor, the
// cues of moving in the lists, the state sync of a post's copies, what Copy takes,
// the title, the spoken texts of timeline focus and account switching, and the
// statistics. No widgets: GUI/main binds them to the lists and menus.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "models/common.h"

namespace vantry {

class Application;
class mastodon;
class timeline;

// The title: the program's name and version until an account is current, then
// the account's handle, " - ", the name and the version.
std::string main_window_title(const std::string& handle);

// The post under the cursor: a notification's post, a conversation's last post
// (as the account's network reads it), or the item itself; null for none.
StatusPtr get_current_status(const timeline& tl);

// Whether moving to the timeline plays "new" (`earcon_top`): items newer than the
// cursor's are there above it (below it when `reversed`).
bool plays_new_cue(const timeline& tl, bool reversed);

// Sets state fields ("favourited", "reblogged", "bookmarked", "muted" as booleans;
// "favourites_count", "boosts_count", "replies_count" as numbers) on every copy
// of the post in the session's timelines.
void sync_status_fields(mastodon& account, const std::string& status_id,
                        const std::vector<std::pair<std::string, json>>& fields);

// The state the menus show for a post: the boosted post for a boost, and the flags
// of either.
struct MenuState {
    StatusPtr status;
    bool favourited = false, reblogged = false, bookmarked = false;
};
MenuState status_state_for_menu(const StatusPtr& status);
// The account's own post (never a boost) on a network that edits.
bool can_edit_status(const mastodon* account, const StatusPtr& status);

// What Copy puts on the clipboard for the item under the cursor; empty for nothing.
// A conversation copies its line, a scheduled post its scheduled text, a post its
// `copyTemplate` (a boost its `boostTemplate`, without the time).
std::string copy_text(Application& app, const mastodon* account, const timeline& tl);

// The four lines of "Stats for nerds", joined by CR LF.
std::string stats_text(Application& app);
// Every error report, each followed by CR LF.
std::string errors_text(Application& app);
// The next sound-pack volume for one step up or down, or nothing at the limit.
std::optional<double> volume_step(double volume, bool up);
// What is spoken when a timeline gets the focus: "Home. 3 of 40, Autoread".
std::string timeline_focus_text(const timeline& tl, bool with_position);
// The account as spoken when switching: handle, and " on " and the instance on Mastodon.
std::string account_display_name(const mastodon& account);

}  // namespace vantry
