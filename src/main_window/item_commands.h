// The main window's item commands: what each handler of the command table takes
// from the cursor of the current timeline of the current account, what it checks,
// the questions it asks and what it says. No widgets: the window registers the
// handlers by name (MainGui::set_handler) and the keymaps, the invisible interface
// and the context menu run them by the same names. Questions are asked on the GUI
// thread, after the worker that learnt what they need (an id, a relation) has
// come back and before the worker that sends the change starts.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "models/status.h"
#include "models/timeline_item.h"
#include "models/user.h"

namespace vantry {

class mastodon;
class timeline;

// The users of an item: in the notifications timeline the actor first, then the
// users of its post; elsewhere the users of the current post. Never the signed-in
// user. Looks mentioned users up: run it on a worker, with copies.
std::vector<UserPtr> _get_users_from_current_item(mastodon& session,
                                                  const std::optional<TimelineItem>& item,
                                                  bool notifications, const StatusPtr& post);

// The web address of a post: its `url`, the boosted post's, else one built from
// the post (bsky.app's profile and record key, or the instance, handle and id).
std::string post_web_address(const mastodon& session, const UniversalStatus& post);

// The handles that Speak user speaks for the cursor item (see OnSpeakUser).
std::vector<std::string> speak_user_handles(mastodon& session, const TimelineItem& item,
                                            bool notifications, bool conversations);

// The user toggles for one user: learn the relation afresh (a failure is reported
// and nothing is sent), ask when the preference says so, send, cue and speak.
void _toggle_follow_user(const std::shared_ptr<mastodon>& session, const UserPtr& user);
void _toggle_mute_user(const std::shared_ptr<mastodon>& session, const UserPtr& user);
void _toggle_block_user(const std::shared_ptr<mastodon>& session, const UserPtr& user);

// Every handler of the item commands and of the action-layer commands of the menus,
// by handler name, each acting on the current account.
std::vector<std::pair<std::string, std::function<void()>>> item_command_handlers();

}  // namespace vantry
