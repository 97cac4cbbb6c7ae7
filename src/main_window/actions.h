// The action layer: what a user asks for on one post, one user, one hashtag or
// one query, whichever window asked (the main window's commands, the invisible
// interface, the pickers and the search dialog, the viewers and the lists and
// followed-hashtags dialogs). Every function takes the account session first and
// is called on the GUI thread. Requests run on workers; what they bring back is
// applied on the GUI thread (UiPort::call_after). Feedback is speech and cues; a
// failure goes to handle_error with the function's context name. Windows open
// through the opener seam (main_window/openers).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "main_window/interaction_id.h"
#include "main_window/openers.h"
#include "models/status.h"
#include "models/user.h"

namespace vantry {

class mastodon;

// --- composer openers ---
// A reply to the post's users (never the own handle), the post's visibility,
// content warning and language.
void reply(const SessionPtr& session, const StatusPtr& post);
// Refused aloud when the post's quote approval denies the user; a Bluesky repost
// entry quotes the reposted post.
void quote(const SessionPtr& session, const StatusPtr& post);
void edit(const SessionPtr& session, const StatusPtr& post);
// A direct message to the item's own author (for a boost, the booster).
void message(const SessionPtr& session, const StatusPtr& post);
void message_user(const SessionPtr& session, const std::string& handle);

// --- user actions by id ("Muted", "Unmuted", "Blocked", "Unblocked" with their cue) ---
void mute_user(const SessionPtr& session, const std::string& user_id);
void unmute_user(const SessionPtr& session, const std::string& user_id);
void block_user(const SessionPtr& session, const std::string& user_id);
void unblock_user(const SessionPtr& session, const std::string& user_id);

// --- dialogs of other windows ---
void report_user(const SessionPtr& session, const UserPtr& user);
void report_status(const SessionPtr& session, const StatusPtr& post);
void show_mute_dialog(const SessionPtr& session, const UserPtr& user);
void show_lists_dialog(const SessionPtr& session, const UserPtr& user);
void show_user_viewer(const SessionPtr& session, std::vector<UserPtr> users,
                      const std::string& title = "User Viewer");
// Opens an address from a post in the browser: only http and https addresses
// are opened ("This address cannot be opened" otherwise). True when it was.
bool openURL(const SessionPtr& session, const std::string& url);

// --- pickers ---
void url_chooser(const SessionPtr& session, const StatusPtr& post);
void add_to_list(const SessionPtr& session, const StatusPtr& post);
void remove_from_list(const SessionPtr& session, const StatusPtr& post);
// `action` "follow" or "unfollow".
void hashtag_chooser(const SessionPtr& session, const StatusPtr& post,
                     const std::string& action = "follow");

// --- user lists, shown in the user viewer ---
// The signed-in user's when `user_id` is empty.
void followers(const SessionPtr& session, const std::string& user_id = {});
void following(const SessionPtr& session, const std::string& user_id = {});
void mutual_following(const SessionPtr& session);
void not_following_me(const SessionPtr& session);
void not_following(const SessionPtr& session);
void havent_posted(const SessionPtr& session);
void blocked_users(const SessionPtr& session);
void muted_users(const SessionPtr& session);
void user_search(const SessionPtr& session, const std::string& query);
// One page of the account's block list (`mutes` false) or mute list, as
// network-neutral records: Mastodon's REST lists (80 at most), Bluesky's
// app.bsky.graph.getBlocks / getMutes. Makes requests; throws on failure.
std::vector<UserPtr> fetch_block_or_mute_list(mastodon& session, bool mutes);

// --- timeline openers ---
// `filter`: a UserTimelineFilter word, or nothing for every post.
void user_timeline_user(const SessionPtr& session, const std::string& handle,
                        const std::optional<std::string>& filter = std::nullopt);
void search(const SessionPtr& session, const std::string& query);
void list_timeline(const SessionPtr& session, const std::string& list_name,
                   const std::string& list_id);
void load_conversation(const SessionPtr& session, const StatusPtr& post);
// The name of a user timeline: handle + "'s Timeline", or handle + "'s " + the
// filter's label for a known filter.
std::string user_timeline_name(const std::string& handle, const std::optional<std::string>& filter);

// --- post actions ---
// Pins or unpins the user's own post (the boosted post of a boost). `done` runs
// on the GUI thread once the post's flags say its new state.
void pin_toggle(const SessionPtr& session, const StatusPtr& post, std::function<void()> done = {});
// Deletes the item (a scheduled post in the scheduled timeline) and removes it
// from every timeline of the session. A mentions entry deletes its post.
void delete_post(const SessionPtr& session, const StatusPtr& post);

// --- moves of the cursor of the session's current timeline ---
void next_in_thread(const SessionPtr& session);
void previous_in_thread(const SessionPtr& session);
void previous_from_user(const SessionPtr& session);
void next_from_user(const SessionPtr& session);

// --- hashtags ---
// The post's hashtag names without "#": its tags, else every "#" and word
// (letters and digits of any script, "_") of its text; each name once.
std::vector<std::string> get_hashtags_from_status(const UniversalStatus& post);
void follow_hashtag(const SessionPtr& session, const std::string& name);
void unfollow_hashtag(const SessionPtr& session, const std::string& name);
void show_followed_hashtags(const SessionPtr& session);

// The post acted on: the boosted post of a boost, else the post itself.
StatusPtr acted_on(const StatusPtr& post);

}  // namespace vantry
