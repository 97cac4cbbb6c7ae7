/*
 * Carries out the main window's commands on accounts, posts and timelines. A command checks its
 * arguments, then opens a dialog at once or sends the network call to a worker with
 * in_background() and comes back with on_gui() for sound, speech, windows and changes to posts;
 * fetch_then() and run_user_action() are the common forms of that path. An error thrown on the
 * worker skips the GUI step. Commands that open a timeline end in focus_timeline(), and user,
 * search and list timelines are also recorded in the preferences. Several post commands work on
 * the inner post of a repost, which acted_on() picks.
 */
#include "main_window/actions.h"

#include <algorithm>
#include <exception>
#include <unordered_set>

#include "application.h"
#include "composer/composer_openers.h"
#include "composer/composer_rules.h"
#include "config.h"
#include "core/application_lookups.h"
#include "core/errors.h"
#include "core/window_port.h"
#include "main_window/command_support.h"
#include "mastodon_api.h"
#include "media/media_playback.h"
#include "platforms/bluesky/client.h"
#include "platforms/bluesky/models.h"
#include "platforms/mastodon/client.h"
#include "platforms/mastodon/models.h"
#include "render/application_render.h"
#include "render/text_utils.h"
#include "session/saved_timelines.h"
#include "sound.h"
#include "speak.h"
#include "timeline.h"
#include "viewers/viewer_worker.h"

namespace vantry {

namespace {

using commands::app_of;
using commands::in_background;
using commands::on_gui;
using commands::pref_on;
using commands::require_done;

// Fetches on a worker, then hands the result to `apply` on the GUI thread.
template <typename T>
void fetch_then(const SessionPtr& session, const std::string& context,
                std::function<T(mastodon&)> fetch, std::function<void(T)> apply) {
    // The result is moved into the inner lambda and on into apply, which is why that lambda is
    // mutable. When fetch throws, apply is not called.
    in_background(session, context, [session, context, fetch, apply] {
        T result = fetch(*session);
        on_gui(session, context,
               [apply, result = std::move(result)]() mutable { apply(std::move(result)); });
    });
}

void open_composer_with(const SessionPtr& session, const ComposerOpening& o) {
    opener::composer(session, o.inittext, mode_word(o.mode), o.status);
}

bool is_bluesky(const mastodon& session) { return session.platform_type() == "bluesky"; }

// A Bluesky repost entry: its id names the repost, not a post.
bool is_repost_entry(const mastodon& session, const UniversalStatus& post) {
    // A filled reblog alone is not enough; the mark in the id tells the entry apart.
    return is_bluesky(session) && post.reblog &&
           post.id.find(BLUESKY_REPOST_MARK) != std::string::npos;
}

void show_users(const SessionPtr& session, const std::string& title, const std::string& when_empty,
                const std::string& context, std::function<std::vector<UserPtr>(mastodon&)> fetch) {
    if (!session) return;
    fetch_then<std::vector<UserPtr>>(
        session, context, std::move(fetch),
        [session, title, when_empty](std::vector<UserPtr> users) {
            // Null entries go first, so a list of nothing but nulls counts as empty.
            users.erase(std::remove(users.begin(), users.end(), nullptr), users.end());
            if (users.empty()) {
                // An empty text means that the command ends in silence.
                if (!when_empty.empty()) speak(when_empty);
                return;
            }
            opener::user_viewer(session, std::move(users), title);
        });
}

// One command on a user: the session method to call, and what to play, say and name as context.
// The method answers true for done, false for failed and no value when the handle was not found.
// The texts are bare pointers read later on other threads, so they must be string literals.
struct UserAction {
    std::optional<bool> (mastodon::*call)(const std::string&);
    const char* cue;
    const char* speech;
    const char* context;
};

void run_user_action(const SessionPtr& session, const std::string& user_id, UserAction action) {
    if (!session) return;
    in_background(session, action.context, [session, user_id, action] {
        std::optional<bool> done;
        require_done([&] {
            done = ((*session).*action.call)(user_id);
            // A missing value passes as done, so only an explicit false reaches require_done() as
            // a failure.
            return !done || *done;
        });
        if (!done) return;  // the handle was not found ("User not found" was spoken)
        on_gui(session, action.context, [session, action] {
            play(session.get(), action.cue);
            speak(action.speech);
        });
    });
}

// Makes a timeline the current one when it has a row among the visible timelines.
void focus_timeline(const SessionPtr& session, const std::shared_ptr<timeline>& tl) {
    auto window = window_port();
    // Comes before the checks, so the window is refreshed even when the timeline does not become
    // the current one.
    if (window) window->refreshTimelines();
    if (app_of(*session).currentAccount.get() != session.get()) return;
    const auto visible = session->list_timelines();
    auto it = std::find(visible.begin(), visible.end(), tl);
    if (it == visible.end()) return;  // hidden: the current timeline stays
    // The row counts visible timelines only: with a hidden one as the second, the third timeline
    // has row 1.
    const int row = static_cast<int>(it - visible.begin());
    session->currentIndex = row;
    session->currentTimeline = tl;
    if (window) {
        window->select_timeline_row(row);
        window->on_list_change();
    }
}

// Appends `entry` to the list preference `key` unless an equal entry is there.
void record_once(mastodon& session, const char* key, const ojson& entry) {
    if (!session.prefs) return;
    // A stored value that is not a list is replaced by a new list when the entry is written.
    ojson list = session.prefs->get(key, ojson::array());
    if (!list.is_array()) list = ojson::array();
    // Whole entries are compared: "ann" and an object with username "ann" and a filter are
    // different, so a user's plain and filtered timelines are both recorded.
    for (const auto& e : list)
        if (e == entry) return;
    list.push_back(entry);
    session.prefs->set(key, list);
}

std::shared_ptr<timeline> current_timeline(const SessionPtr& session) {
    // Loaded once per command, so a switch of timelines in the middle does not spread the command
    // over two of them.
    return session ? session->currentTimeline.load() : nullptr;
}

// The posts of a timeline's items, one per item (null for items without one).
std::vector<StatusPtr> item_posts(const timeline& tl) {
    // Nulls are kept so that an index here is also the row in the timeline, which is what
    // move_cursor() needs.
    std::vector<StatusPtr> out;
    for (const auto& item : tl.statuses()) out.push_back(item_status(item));
    return out;
}

void move_cursor(timeline& tl, int row) {
    // The timeline's own position is set even when there is no window to follow it.
    tl.set_index(row);
    if (auto w = window_port()) w->select_item_row(row);
}

}  // namespace

// The post that a command works on: the inner one of a repost, else the post itself. Null stays
// null.
StatusPtr acted_on(const StatusPtr& post) {
    if (!post) return nullptr;
    return post->reblog ? post->reblog : post;
}

// --- composer openers ----------------------------------------------------------------

void reply(const SessionPtr& session, const StatusPtr& post) {
    if (!session) return;
    // An empty result means that there is nothing to open.
    if (auto o = reply_opening(*session, post)) open_composer_with(session, *o);
}

void quote(const SessionPtr& session, const StatusPtr& post) {
    if (!session || !post) return;
    // A Bluesky repost entry's id does not stand for a post, so its inner post is quoted. Other
    // reposts go to quote_opening() as they are.
    StatusPtr quoted = is_repost_entry(*session, *post) ? post->reblog : post;
    if (auto o = quote_opening(*session, quoted)) open_composer_with(session, *o);
}

void edit(const SessionPtr& session, const StatusPtr& post) {
    if (!session) return;
    if (auto o = edit_opening(*session, post, true)) open_composer_with(session, *o);
}

void message(const SessionPtr& session, const StatusPtr& post) {
    if (!session) return;
    if (auto o = message_opening(*session, post)) open_composer_with(session, *o);
}

void message_user(const SessionPtr& session, const std::string& handle) {
    if (!session) return;
    open_composer_with(session, message_user_opening(handle));
}

// --- user actions ---------------------------------------------------------------------

void mute_user(const SessionPtr& session, const std::string& user_id) {
    // This command and the next three differ only in this entry: method, sound cue, spoken text
    // and context.
    run_user_action(session, user_id, {&mastodon::mute, "mute", "Muted", "Mute user"});
}
void unmute_user(const SessionPtr& session, const std::string& user_id) {
    run_user_action(session, user_id, {&mastodon::unmute, "unmute", "Unmuted", "Unmute user"});
}
void block_user(const SessionPtr& session, const std::string& user_id) {
    run_user_action(session, user_id, {&mastodon::block, "block", "Blocked", "Block user"});
}
void unblock_user(const SessionPtr& session, const std::string& user_id) {
    run_user_action(session, user_id, {&mastodon::unblock, "unblock", "Unblocked", "Unblock user"});
}

void report_user(const SessionPtr& session, const UserPtr& user) {
    opener::report_user(session, user);
}

void report_status(const SessionPtr& session, const StatusPtr& post) {
    if (!post) return;
    if (!post->account) {
        speak("Cannot report: no user information available");
        return;
    }
    opener::report_status(session, post);
}

void show_mute_dialog(const SessionPtr& session, const UserPtr& user) {
    opener::mute_dialog(session, user);
}

void show_lists_dialog(const SessionPtr& session, const UserPtr& user) {
    opener::lists_dialog(session, user);
}

void show_user_viewer(const SessionPtr& session, std::vector<UserPtr> users,
                      const std::string& title) {
    opener::user_viewer(session, std::move(users), title);
}

bool openURL(const SessionPtr& session, const std::string& url) {
    // Addresses can come from the text of posts, so they are tested before being opened. The
    // refusal is spoken here, and callers need not react to false.
    if (!is_web_address(url)) {
        speak("This address cannot be opened");
        return false;
    }
    // Without a session the program-wide application object does the opening.
    return (session ? app_of(*session) : get_app()).openURL(url);
}

// --- pickers -------------------------------------------------------------------------------

void url_chooser(const SessionPtr& session, const StatusPtr& post) {
    if (!session || !post) return;
    // The links of a repost are those of its inner post.
    const std::vector<std::string> urls = find_urls_in_status(*acted_on(post));
    if (urls.empty()) {
        speak("No URLs in this post");
        return;
    }
    // One link with the preference set opens without a dialog. With two or more links, or the
    // preference off, the chooser opens.
    if (urls.size() == 1 && pref_on(*session, "autoOpenSingleURL")) {
        openURL(session, urls.front());
        return;
    }
    opener::chooser(session, "Open URL", urls, "url", {});
}

namespace {

void list_picker(const SessionPtr& session, const StatusPtr& post, const std::string& title,
                 const std::string& kind) {
    if (!session || !post) return;
    // The worker reads a copy, as the GUI thread may change the post's fields meanwhile
    // (pin_toggle() does).
    UniversalStatus snapshot = *post;
    fetch_then<std::vector<UserPtr>>(
        session, title, [snapshot](mastodon& s) { return get_user_objects_in_status(s, snapshot); },
        [session, title, kind](std::vector<UserPtr> users) {
            std::vector<std::string> handles;
            for (const auto& u : users)
                if (u) handles.push_back(u->acct);
            opener::chooser(session, title, std::move(handles), kind, std::move(users));
        });
}

}  // namespace

// The kind tells the chooser what a choice does: "list" here adds, "listr" below removes.
void add_to_list(const SessionPtr& session, const StatusPtr& post) {
    list_picker(session, post, "Add user to list", "list");
}

void remove_from_list(const SessionPtr& session, const StatusPtr& post) {
    list_picker(session, post, "Remove user from list", "listr");
}

void hashtag_chooser(const SessionPtr& session, const StatusPtr& post, const std::string& action) {
    if (!session || !post) return;
    const std::vector<std::string> names = get_hashtags_from_status(*post);
    if (names.empty()) {
        speak("No hashtags found in this post");
        return;
    }
    std::vector<std::string> entries;
    // The entries shown carry the #, which get_hashtags_from_status() leaves out.
    for (const auto& n : names) entries.push_back("#" + n);
    // Any action but "unfollow" means follow, the empty string too.
    const bool follow = action != "unfollow";
    opener::chooser(session, follow ? "Follow Hashtag" : "Unfollow Hashtag", std::move(entries),
                    follow ? "followHashtag" : "unfollowHashtag", {});
}

// --- user lists --------------------------------------------------------------------------

void followers(const SessionPtr& session, const std::string& user_id) {
    show_users(session, "Followers", {}, "Get followers", [user_id](mastodon& s) {
        // An empty id stands for the session's own account, which is looked up here, on the
        // worker.
        return s.followers(user_id.empty() ? s.me_id() : user_id);
    });
}

void following(const SessionPtr& session, const std::string& user_id) {
    show_users(session, "Following", {}, "Get following", [user_id](mastodon& s) {
        return s.following(user_id.empty() ? s.me_id() : user_id);
    });
}

void mutual_following(const SessionPtr& session) {
    show_users(session, "Mutual followers", "No mutual followers found", "Get mutual followers",
               [](mastodon& s) { return s.mutual_following(); });
}

void not_following_me(const SessionPtr& session) {
    show_users(session, "Users not following me", "All users you follow also follow you",
               "Get users not following me", [](mastodon& s) { return s.not_following_me(); });
}

void not_following(const SessionPtr& session) {
    show_users(session, "Users I don't follow", "You follow all your followers",
               "Get users I don't follow", [](mastodon& s) { return s.not_following(); });
}

void havent_posted(const SessionPtr& session) {
    show_users(session, "Users who haven't posted recently", {}, "Get users who haven't posted",
               [](mastodon& s) { return s.havent_posted(); });
}

// Runs on a worker through the two commands below and makes one request. Both platforms' answers
// are converted to the common user type, and accounts that do not convert are left out. An answer
// of an unexpected shape gives an empty list, which the commands report as nobody blocked or
// muted; a missing client throws instead.
std::vector<UserPtr> fetch_block_or_mute_list(mastodon& session, bool mutes) {
    std::vector<UserPtr> users;
    if (is_bluesky(session)) {
        if (!session.bluesky_api) throw Error("The account is not signed in");
        const json answer = session.bluesky_api->query(mutes ? "app.bsky.graph.getMutes"
                                                             : "app.bsky.graph.getBlocks");
        const char* member = mutes ? "mutes" : "blocks";
        if (answer.is_object() && answer.contains(member) && answer[member].is_array())
            for (const auto& profile : answer[member])
                if (auto u = bluesky_profile_to_universal(profile)) users.push_back(u);
        return users;
    }
    if (!session.api) throw Error("The account is not signed in");
    // 80 accounts are asked for, and further pages are not read.
    const json params = {{"limit", 80}};
    const MastodonResponse page = mutes ? session.api->mutes(params) : session.api->blocks(params);
    if (page.data.is_array())
        for (const auto& account : page.data)
            if (auto u = mastodon_user_to_universal(account)) users.push_back(u);
    return users;
}

void blocked_users(const SessionPtr& session) {
    show_users(session, "Blocked users", "No blocked users", "Get blocked users",
               [](mastodon& s) { return fetch_block_or_mute_list(s, false); });
}

void muted_users(const SessionPtr& session) {
    show_users(session, "Muted users", "No muted users", "Get muted users",
               [](mastodon& s) { return fetch_block_or_mute_list(s, true); });
}

// Unlike show_users(), an empty result opens an alert, and the title carries the query. The search
// asks for 40 users.
void user_search(const SessionPtr& session, const std::string& query) {
    if (!session) return;
    fetch_then<std::vector<UserPtr>>(
        session, "User search", [query](mastodon& s) { return s.search_users(query, 40); },
        [session, query](std::vector<UserPtr> users) {
            users.erase(std::remove(users.begin(), users.end(), nullptr), users.end());
            if (users.empty()) {
                app_of(*session).alert("No users found", "User search");
                return;
            }
            opener::user_viewer(session, std::move(users), "User search for " + query);
        });
}

// --- timeline openers ------------------------------------------------------------------------

std::string user_timeline_name(const std::string& handle,
                               const std::optional<std::string>& filter) {
    // A filter without a label falls through to the plain name: for "ann" that is "ann's
    // Timeline".
    if (filter)
        if (const char* label = user_filter_label(*filter)) return handle + "'s " + label;
    return handle + "'s Timeline";
}

void user_timeline_user(const SessionPtr& session, const std::string& handle,
                        const std::optional<std::string>& filter) {
    if (!session) return;
    fetch_then<UserPtr>(
        session, "User timeline",
        [handle](mastodon& s) {
            // Without the catch, a failed lookup would leave the worker as an error; here it
            // becomes a null user.
            try {
                return lookup_user_name(s, handle);
            } catch (...) {
                return UserPtr();  // a handle that no lookup finds ends the command
            }
        },
        [session, handle, filter](UserPtr user) {
            if (!user) return;
            // The same value describes the timeline to add() and in the preferences: the bare
            // handle, or an object with username and filter when a filter is set. record_once()
            // compares it whole, so its shape must not vary.
            ojson data = handle;
            if (filter) data = ojson{{"username", handle}, {"filter", *filter}};
            auto tl = add(*session, user_timeline_name(handle, filter), "user", data, user);
            record_once(*session, "user_timelines", data);
            focus_timeline(session, tl);
        });
}

void search(const SessionPtr& session, const std::string& query) {
    if (!session) return;
    // The query is the timeline's data and the recorded entry alike; an equal query is recorded
    // once.
    auto tl = add(*session, query + " Search", "search", query);
    record_once(*session, "search_timelines", query);
    focus_timeline(session, tl);
}

void list_timeline(const SessionPtr& session, const std::string& list_name,
                   const std::string& list_id) {
    if (!session) return;
    Application& app = app_of(*session);
    // The checks below go by the recorded entries, not by the open timelines.
    ojson recorded =
        session->prefs ? session->prefs->get("list_timelines", ojson::array()) : ojson::array();
    if (!recorded.is_array()) recorded = ojson::array();
    for (const auto& e : recorded) {
        // Entries of another shape are passed over but still count towards the limit. The type
        // test keeps get() from throwing.
        if (e.is_object() && e.contains("id") && e["id"].is_string() &&
            e["id"].get<std::string>() == list_id) {
            app.alert("You already have a timeline for this list open!", "Error");
            return;
        }
    }
    // With seven entries this list becomes the eighth; with eight it is refused.
    if (recorded.size() >= 8) {
        app.alert("You cannot have this many list timelines open!", "Error");
        return;
    }
    auto tl = add(*session, list_name + " List", "list", list_id);
    recorded.push_back(ojson{{"id", list_id}, {"name", list_name}});
    if (session->prefs) session->prefs->set("list_timelines", recorded);
    focus_timeline(session, tl);
}

void load_conversation(const SessionPtr& session, const StatusPtr& post) {
    if (!session || !post) return;
    StatusPtr target = acted_on(post);
    const UserPtr author = target->account;
    const std::string handle = author ? author->acct : std::string();
    const std::string shown =
        author && !author->display_name.empty() ? author->display_name : handle;
    // The thread is read while the timeline is made: on a worker.
    fetch_then<std::shared_ptr<timeline>>(
        session, "Load conversation",
        [shown, handle, target](mastodon& s) {
            return timeline::create(s, "Conversation with " + shown, "conversation", handle,
                                    nullptr, target);
        },
        [session](std::shared_ptr<timeline> tl) {
            // Appended before focusing, as focus_timeline() looks the timeline up among the
            // session's visible ones. A conversation is not recorded in the preferences here.
            session->append_timeline(tl);
            focus_timeline(session, tl);
        });
}

// --- post actions ---------------------------------------------------------------------------

void pin_toggle(const SessionPtr& session, const StatusPtr& post, std::function<void()> done) {
    if (!session || !post) return;
    StatusPtr target = acted_on(post);
    if (!target->account) {
        speak("Cannot pin this post.");
        return;
    }
    // The author of the inner post counts, so one's own post can be pinned from somebody's repost
    // of it.
    if (target->account->id != session->me_id()) {
        speak("You can only pin your own posts.");
        return;
    }
    if (target->id.empty()) {
        speak("Cannot pin this post.");
        return;
    }
    // Decided now and carried along, so a change of the pinned state while the worker runs does
    // not turn the request round.
    const bool unpin = target->is_pinned();
    const std::string id = target->id;
    in_background(session, "pin/unpin post", [session, target, unpin, id, done] {
        if (!session->_platform) throw Error("The account is not signed in");
        const bool ok =
            unpin ? session->_platform->unpin_status(id) : session->_platform->pin_status(id);
        on_gui(session, "pin/unpin post", [session, target, unpin, ok, done] {
            if (ok) {
                // Both fields are kept equal, and the cached display is dropped because it may
                // still show the old state.
                target->pinned = !unpin;
                target->_pinned = !unpin;
                target->_display_cache.reset();
                speak(unpin ? "Unpinned." : "Pinned.");
                play(session.get(), unpin ? "unlike" : "like");
            }
            // Runs after a refusal too, but not when the worker threw, as this lambda is then
            // never posted.
            if (done) done();
        });
    });
}

void delete_post(const SessionPtr& session, const StatusPtr& post) {
    if (!session || !post) return;
    auto tl = current_timeline(session);
    // Read before the worker starts, because the user may have moved to another timeline by the
    // time it runs.
    const bool scheduled = tl && tl->kind.items == ItemForm::scheduled_posts;
    const std::string item_id = post->id;
    // A mentions entry's own id is its notification's: the post has its real id.
    const std::string post_id = post->_original_status_id.value_or(post->id);
    const std::string scheduled_id =
        post->_scheduled_id && !post->_scheduled_id->empty() ? *post->_scheduled_id : post->id;
    // Weak, so that waiting for the server does not keep a closed timeline alive.
    std::weak_ptr<timeline> from = tl;
    in_background(session, "Delete post",
                  [session, scheduled, post_id, scheduled_id, item_id, from] {
                      if (scheduled) {
                          if (!session->api) throw Error("The account is not signed in");
                          session->api->scheduled_status_delete(scheduled_id);
                      } else {
                          if (!session->_platform) throw Error("The account is not signed in");
                          // A false answer ends the command here, and the timelines keep the post.
                          if (!session->_platform->delete_status(post_id)) return;
                      }
                      on_gui(session, "Delete post", [session, post_id, item_id, from] {
                          const auto own = from.lock();
                          // The post leaves the timelines by its real id. The one the command came
                          // from may know it by the entry's own id instead: with entry 77 for post
                          // 1234, 1234 is tried first, then 77. Other timelines are not asked for
                          // 77, which could be another post's id there.
                          for (const auto& t : session->timelines_snapshot()) {
                              if (!t->remove_item_by_id(post_id) && t == own && item_id != post_id)
                                  t->remove_item_by_id(item_id);
                          }
                          // The window shows the current account's list, so a deletion in another
                          // account needs no refresh.
                          if (app_of(*session).currentAccount.get() == session.get())
                              if (auto w = window_port()) w->refreshList();
                          play(session.get(), "delete");
                      });
                  });
}

// --- navigation ------------------------------------------------------------------------------

void next_in_thread(const SessionPtr& session) {
    // Steps from a reply to the post it answers; previous_in_thread() goes the other way, to a
    // reply.
    auto tl = current_timeline(session);
    if (!tl) return;
    const TimelineCursor c = tl->cursor();
    if (!c.item) return;
    StatusPtr here = item_status(*c.item);
    if (!here) return;
    if (!here->in_reply_to_id || here->in_reply_to_id->empty()) {
        play(session.get(), "boundary");
        return;
    }
    const int row = find_status(item_posts(*tl), *here->in_reply_to_id);
    // A parent that is not in this timeline leaves the cursor where it is, with no sound.
    if (row >= 0) move_cursor(*tl, row);
}

void previous_in_thread(const SessionPtr& session) {
    auto tl = current_timeline(session);
    if (!tl) return;
    const TimelineCursor c = tl->cursor();
    if (!c.item) return;
    StatusPtr here = item_status(*c.item);
    if (!here) return;
    // Only replies among this timeline's items can be found; a negative row means that there is
    // none.
    const int row = find_reply(item_posts(*tl), here->id);
    if (row < 0) {
        play(session.get(), "boundary");
        return;
    }
    move_cursor(*tl, row);
}

namespace {

// Empty for an entry without a post or author, which move_by_author() takes as matching nobody.
std::string author_id(const StatusPtr& post) {
    return post && post->account ? post->account->id : std::string();
}

// Moves the cursor to the nearest post by the same author in `step`'s direction
// (-1 up, +1 down); "boundary" when there is none.
void move_by_author(const SessionPtr& session, int step) {
    auto tl = current_timeline(session);
    if (!tl) return;
    const TimelineCursor c = tl->cursor();
    if (!c.item) return;
    const std::string who = author_id(item_status(*c.item));
    const auto posts = item_posts(*tl);
    const int count = static_cast<int>(posts.size());
    // The list may have shrunk since the cursor was read. With index 12 and ten posts left, moving
    // up starts at 10 - 1 = 9, the last row, and moving down at 11, which ends the loop at once.
    for (int i = std::min(c.index, count) + step; i >= 0 && i < count; i += step) {
        if (!who.empty() && author_id(posts[static_cast<std::size_t>(i)]) == who) {
            move_cursor(*tl, i);
            return;
        }
    }
    play(session.get(), "boundary");
}

}  // namespace

void previous_from_user(const SessionPtr& session) { move_by_author(session, -1); }

void next_from_user(const SessionPtr& session) { move_by_author(session, +1); }

// --- hashtags ----------------------------------------------------------------------------------

std::vector<std::string> get_hashtags_from_status(const UniversalStatus& post) {
    const UniversalStatus& target = post.reblog ? *post.reblog : post;
    std::vector<std::string> names;
    std::unordered_set<std::string> seen;
    auto add_name = [&](const std::string& name) {
        // The first occurrence keeps its place; names that differ in case count as two.
        if (!name.empty() && seen.insert(name).second) names.push_back(name);
    };
    const json tags = target.platform_attr("tags");
    if (tags.is_array())
        for (const auto& t : tags)
            if (t.is_object() && t.contains("name") && t["name"].is_string())
                add_name(t["name"].get<std::string>());
    // The text is searched only when the platform supplied no usable tags.
    if (!names.empty()) return names;
    // Letters and digits of any script, and the underscore (PCRE2 with UTF and UCP).
    static const Pcre2Regex hashtag("#(\\w+)");
    const std::string text = strip_html(target.content.empty() ? target.text : target.content);
    Pcre2Regex::Match m;
    std::size_t at = 0;
    // In "a #cat b" the match runs from 2 to 6, so the name is the 3 bytes from 3 on and the next
    // search starts at 6. The other branch steps past an empty match so that the loop moves on.
    while (at <= text.size() && hashtag.search(text, at, m)) {
        add_name(text.substr(m.begin + 1, m.end - m.begin - 1));
        at = m.end > m.begin ? m.end : m.begin + 1;
    }
    return names;
}

namespace {

// Speaks the refusal itself, so callers just return. They test the session first, since they
// dereference it for this call.
bool hashtags_offered(const mastodon& session) {
    if (session.platform_type() == "mastodon") return true;
    speak("Hashtag following is only available on Mastodon");
    return false;
}

}  // namespace

void follow_hashtag(const SessionPtr& session, const std::string& name) {
    if (!session || !hashtags_offered(*session)) return;
    const std::string context = "Follow hashtag #" + name;
    in_background(session, context, [session, name, context] {
        // Tested on the worker, so that this error takes the same way as one from the call itself.
        if (!session->_platform) throw Error("The account is not signed in");
        const bool ok = session->_platform->follow_hashtag(name);
        on_gui(session, context, [session, name, ok] {
            // A false answer is spoken here; a thrown error does not reach this lambda.
            if (ok) {
                play(session.get(), "follow");
                speak("Following #" + name);
            } else {
                speak("Failed to follow #" + name);
            }
        });
    });
}

void unfollow_hashtag(const SessionPtr& session, const std::string& name) {
    if (!session || !hashtags_offered(*session)) return;
    const std::string context = "Unfollow hashtag #" + name;
    in_background(session, context, [session, name, context] {
        if (!session->_platform) throw Error("The account is not signed in");
        const bool ok = session->_platform->unfollow_hashtag(name);
        on_gui(session, context, [session, name, ok] {
            if (ok) {
                play(session.get(), "unfollow");
                speak("Unfollowed #" + name);
            } else {
                speak("Failed to unfollow #" + name);
            }
        });
    });
}

void show_followed_hashtags(const SessionPtr& session) {
    if (!session || !hashtags_offered(*session)) return;
    fetch_then<std::vector<HashtagInfo>>(
        session, "Get followed hashtags",
        [](mastodon& s) {
            if (!s._platform) throw Error("The account is not signed in");
            // The request is limited to 100 hashtags.
            return s._platform->get_followed_hashtags(100);
        },
        [session](std::vector<HashtagInfo> tags) {
            if (tags.empty()) {
                speak("You are not following any hashtags");
                return;
            }
            opener::followed_hashtags(session, std::move(tags));
        });
}

}  // namespace vantry
