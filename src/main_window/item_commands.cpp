/*
 * Runs the commands for the item under the cursor and hands them out as a table of handler names
 * and functions. A command takes the current session and item when it is called; where it needs a
 * request, a worker makes it and posts the outcome back to the GUI thread, which changes records,
 * plays cues and refreshes the list. Toggles go round twice: first to learn the post's id or the
 * user's relation, then, after a question, to send the change. Snapshots travel with the jobs, so
 * a cursor that moves on does not change what a command acts on.
 */
#include "main_window/item_commands.h"

#include <algorithm>

#include "application.h"
#include "config.h"
#include "core/application_lookups.h"
#include "core/errors.h"
#include "core/window_port.h"
#include "main_window/actions.h"
#include "main_window/command_support.h"
#include "main_window/main_presenter.h"
#include "main_window/relation.h"
#include "mastodon_api.h"
#include "platforms/bluesky/models.h"
#include "platforms/mastodon/client.h"
#include "render/application_render.h"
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

// A question of a confirmation preference, on the GUI thread: true to go on.
bool confirmed(const mastodon& session, const char* pref, const std::string& title,
               const std::string& question) {
    // Blocking and unblocking ask unless the user said otherwise.
    const std::string key = pref;
    if (!pref_on(session, pref, key == "confirm_block" || key == "confirm_unblock")) return true;
    // Only the answer 1 counts as consent; on any other the callers return before they send a
    // request.
    return app_of(session).question(title, question) == 1;
}

// Reads and writes in two steps, so it is called from GUI callbacks, where two increments cannot
// interleave. A missing key counts from 0, and without preferences nothing is counted.
void add_to_counter(const mastodon& session, const char* key) {
    Application& app = app_of(session);
    if (app.prefs) app.prefs->set(key, app.prefs->get_int(key, 0) + 1);
}

// A command calls this once and captures the result, so the rest of its work stays with that
// account even if the user switches to another meanwhile.
SessionPtr current_session() { return get_app().currentAccount.load(); }

std::shared_ptr<timeline> current_tl(const SessionPtr& s) {
    return s ? s->currentTimeline.load() : nullptr;
}

// Passes a missing session or timeline on as a null post, so commands may fetch the post first and
// test both together.
StatusPtr current_post(const SessionPtr& s) {
    auto tl = current_tl(s);
    return tl ? get_current_status(*tl) : nullptr;
}

std::optional<TimelineItem> cursor_item(const SessionPtr& s) {
    auto tl = current_tl(s);
    return tl ? tl->current_item() : std::nullopt;
}

// Null covers no item, an item of another form and an empty pointer, so callers need one test for
// all three.
NotificationPtr as_notification(const std::optional<TimelineItem>& item) {
    if (!item) return nullptr;
    auto n = std::get_if<NotificationPtr>(&*item);
    return n ? *n : nullptr;
}

bool in_notifications(const SessionPtr& s) {
    auto tl = current_tl(s);
    return tl && tl->kind.items == ItemForm::notifications;
}

// Null users are left out, which would shift the handles against a user list passed beside them.
// Lists built by _get_users_from_current_item hold no nulls, so there the positions agree.
std::vector<std::string> handles_of(const std::vector<UserPtr>& users) {
    std::vector<std::string> out;
    for (const auto& u : users)
        if (u) out.push_back(u->acct);
    return out;
}

// The item's users, found on a worker, then handed to `then` on the GUI thread.
void with_item_users(const SessionPtr& session, const std::string& context,
                     std::function<void(std::vector<UserPtr>)> then) {
    if (!session) return;
    // Item, kind of timeline and post are taken together before the worker starts, so all three
    // describe the same cursor position.
    const auto item = cursor_item(session);
    const bool notifications = in_notifications(session);
    StatusPtr post = current_post(session);
    // Copies: the worker reads records the GUI thread may change meanwhile.
    std::optional<TimelineItem> item_copy = item;
    if (item_copy)
        if (auto n = std::get_if<NotificationPtr>(&*item_copy); n && *n)
            *item_copy = std::make_shared<UniversalNotification>(**n);
    StatusPtr post_copy = post ? std::make_shared<UniversalStatus>(*post) : nullptr;
    in_background(session, context, [session, context, item_copy, notifications, post_copy, then] {
        auto users = _get_users_from_current_item(*session, item_copy, notifications, post_copy);
        on_gui(session, context, [then, users] { then(users); });
    });
}

// --- like, boost, bookmark ----------------------------------------------------------------

struct PostToggle {
    const char* flag;  // the state field
    const char* context;
    // flag set
    const char* unset_pref;
    const char* unset_question;
    const char* unset_title;
    const char* unset_cue;
    // flag clear
    const char* set_pref;
    const char* set_question;
    const char* set_title;
    const char* set_cue;
    // The preference key counted up when the flag is set; null keeps no count. Clearing the flag
    // does not lower it: like, unlike and like again add 2.
    const char* counter;
};

// The initialisers are positional: as in the struct, the texts for a flag that is set come before
// those for a clear one. Swapped, the user would be asked about the opposite of what is then sent.
constexpr PostToggle kLike = {
    "favourited",         "toggle favourite",
    "confirm_unfavorite", "Are you sure you want to unfavorite this post?",
    "Confirm Unfavorite", "unlike",
    "confirm_favorite",   "Are you sure you want to favorite this post?",
    "Confirm Favorite",   "like",
    "favourites_sent"};

constexpr PostToggle kBoost = {"reblogged",       "toggle boost",
                               "confirm_unboost", "Are you sure you want to unboost this post?",
                               "Confirm Unboost", "delete",
                               "confirm_boost",   "Are you sure you want to boost this post?",
                               "Confirm Boost",   "send_repost",
                               "boosts_sent"};

// Bookmarks have no cues of their own and share those of like and unlike. The null at the end
// means that they are not counted.
constexpr PostToggle kBookmark = {"bookmarked",
                                  "toggle bookmark",
                                  "confirm_unbookmark",
                                  "Are you sure you want to remove this bookmark?",
                                  "Confirm Remove Bookmark",
                                  "unlike",
                                  "confirm_bookmark",
                                  "Are you sure you want to bookmark this post?",
                                  "Confirm Bookmark",
                                  "like",
                                  nullptr};

// Any name other than the first two is taken as the bookmark flag, here and in set_flag, so a
// fourth toggle needs its own branch in both.
bool flag_of(const UniversalStatus& s, const PostToggle& t) {
    const std::string f = t.flag;
    if (f == "favourited") return s.is_favourited();
    if (f == "reblogged") return s.is_reblogged();
    return s.is_bookmarked();
}

void set_flag(UniversalStatus& s, const PostToggle& t, bool value) {
    const std::string f = t.flag;
    if (f == "favourited")
        s.favourited = value;
    else if (f == "reblogged")
        s.reblogged = value;
    else
        s.bookmarked = value;
    // A display cached before the change would go on showing the old state.
    s._display_cache.reset();
}

// The new state of the post on every copy of it in the session's timelines (and
// on the record acted on, which may be in none).
void spread_state(mastodon& session, const UniversalStatus& snapshot, const StatusPtr& target,
                  const std::string& id, const PostToggle& t, bool value) {
    // `id` is the one used on the own server, snapshot.id the one the record carries. If a post
    // read elsewhere as 77 was found at home as 1201, copies under both ids are updated.
    sync_status_fields(session, id, {{t.flag, value}});
    if (snapshot.id != id) sync_status_fields(session, snapshot.id, {{t.flag, value}});
    set_flag(*target, t, value);
    // The list on screen belongs to the current account, so a result that arrives after a switch
    // to another account needs no repaint.
    if (app_of(session).currentAccount.get() == &session)
        if (auto w = window_port()) w->refreshList();
}

// The id of the post acted on, resolved on a worker; then `then(id)` on the GUI
// thread (nothing when a post of another instance was not found at home).
void with_interaction_id(const SessionPtr& session, const StatusPtr& target,
                         const std::string& context, std::function<void(std::string)> then) {
    // The worker reads this copy; `target` itself is touched again only in the GUI callback below.
    UniversalStatus snapshot = *target;
    in_background(session, context, [session, target, snapshot, context, then] {
        const InteractionId iid = get_interaction_id(*session, snapshot);
        on_gui(session, context, [target, iid, then] {
            // Kept on the record so that the next command finds `_resolved_id` first and makes no
            // second lookup.
            if (iid.resolved) target->_resolved_id = iid.resolved;
            // Without an id the command ends here in silence, because get_interaction_id has
            // already spoken the reason.
            if (iid.id) then(*iid.id);
        });
    });
}

// The steps alternate: a worker finds the id, the GUI thread asks, a worker sends, the GUI thread
// updates. The jobs hold `t` by reference after this call has returned, so it must be one of the
// constants above and not a local object. `send` receives the old state and returns whether it
// succeeded; `after` may be empty.
void post_toggle(const PostToggle& t, std::function<bool(mastodon&, const std::string&, bool)> send,
                 std::function<void(const SessionPtr&, const StatusPtr&, bool)> after = {}) {
    auto session = current_session();
    StatusPtr post = current_post(session);
    if (!session || !post) return;
    StatusPtr target = acted_on(post);
    with_interaction_id(
        session, target, t.context, [session, target, &t, send, after](std::string id) {
            // Copied before the question: its modal loop may change anything.
            const bool was_set = flag_of(*target, t);
            const UniversalStatus snapshot = *target;
            if (was_set ? !confirmed(*session, t.unset_pref, t.unset_title, t.unset_question)
                        : !confirmed(*session, t.set_pref, t.set_title, t.set_question))
                return;
            // `was_set` was fixed before the question, so the request, the cue and the new state
            // all match what the user was asked, even if the record changed while the dialog was
            // open.
            in_background(
                session, t.context, [session, target, snapshot, id, was_set, &t, send, after] {
                    // Counter, cue and new state are queued only once require_done has returned,
                    // so an exception leaving it skips them and the local state stays as it was.
                    require_done([&] { return send(*session, id, was_set); });
                    on_gui(session, t.context, [session, target, snapshot, id, was_set, &t, after] {
                        if (!was_set && t.counter) add_to_counter(*session, t.counter);
                        play(session.get(), was_set ? t.unset_cue : t.set_cue);
                        spread_state(*session, snapshot, target, id, t, !was_set);
                        // Runs last, when the record and its copies already carry the new state.
                        if (after) after(session, target, was_set);
                    });
                });
        });
}

// `was_set` is the state before the command, so true means the like is taken back. The boost and
// bookmark toggles read it the same way.
void OnLikeToggle() {
    post_toggle(kLike, [](mastodon& s, const std::string& id, bool was_set) {
        return was_set ? s.unfavourite(id) : s.favourite(id);
    });
}

void OnBoostToggle() {
    post_toggle(kBoost, [](mastodon& s, const std::string& id, bool was_set) {
        return was_set ? s.unboost(id) : s.boost(id);
    });
}

void OnBookmarkToggle() {
    auto session = current_session();
    if (!session || !current_post(session)) return;
    // Refused here, before a question is asked or a worker started.
    if (session->platform_type() == "bluesky") {
        speak("Bookmarks are not supported on Bluesky");
        return;
    }
    // Held weakly, so a timeline closed during the request is not kept alive; the lock below then
    // fails and nothing is removed from it.
    std::weak_ptr<timeline> where = current_tl(session);
    post_toggle(
        kBookmark,
        [](mastodon& s, const std::string& id, bool was_set) {
            if (!s.api) throw Error("The account is not signed in");
            if (was_set)
                s.api->status_unbookmark(id);
            else
                s.api->status_bookmark(id);
            // The result of the client calls is not looked at; getting this far without an
            // exception counts as success.
            return true;
        },
        [where](const SessionPtr& s, const StatusPtr& target, bool was_set) {
            speak(was_set ? "Bookmark removed" : "Bookmarked");
            if (!was_set) return;
            auto tl = where.lock();
            if (!tl || !tl->kind.holds_bookmarks) return;
            // The item leaves the Bookmarks timeline (the boost that carried it too).
            bool removed = false;
            for (const auto& item : tl->statuses()) {
                StatusPtr p = item_status(item);
                // The entry may be the post itself or a boost around it, and it is removed by the
                // entry's own id: for a boost with id 9 of post 5 that is 9. The search stops at
                // the first match.
                if (p && (p == target || p->reblog == target)) {
                    removed = tl->remove_item_by_id(p->id);
                    break;
                }
            }
            // The window is told only when something was removed and the timeline is still the
            // session's current one.
            if (removed && s->currentTimeline.load() == tl)
                if (auto w = window_port()) w->on_list_change();
        });
}

// --- delete, edit, conversation mute, polls --------------------------------------------------

void OnDelete() {
    auto session = current_session();
    StatusPtr post = current_post(session);
    if (!session || !post) return;
    if (!confirmed(*session, "confirm_delete", "Confirm Delete",
                   "Are you sure you want to delete this post?"))
        return;
    // Takes the post fetched before the question, so a cursor that moved while the dialog was open
    // does not change what is deleted.
    delete_post(session, post);
}

void OnEdit() {
    auto session = current_session();
    StatusPtr post = current_post(session);
    if (!session || !post) return;
    if (!can_edit_status(session.get(), post)) {
        // can_edit_status answers only yes or no; whether the platform supports editing at all
        // decides which reason is spoken.
        speak(session->supports_feature("editing")
                  ? "You can only edit your own posts"
                  : "Editing posts is not supported on this platform");
        return;
    }
    edit(session, post);
}

void OnMuteConversationToggle() {
    auto session = current_session();
    StatusPtr post = current_post(session);
    if (!session || !post) return;
    StatusPtr target = acted_on(post);
    const std::string id = target->_original_status_id.value_or(target->id);
    // Read once here: the request, the message and the new value all derive from it and so agree
    // with each other, even if the record changes while the request runs.
    const bool was_muted = target->is_muted();
    in_background(session, "mute conversation", [session, target, id, was_muted] {
        const bool ok =
            was_muted ? session->unmute_conversation(id) : session->mute_conversation(id);
        on_gui(session, "mute conversation", [session, target, id, was_muted, ok] {
            // A false answer is spoken as a failure and leaves the muted flags alone, so the next
            // try asks for the same change again.
            if (!ok) {
                speak(was_muted ? "Failed to unmute conversation" : "Failed to mute conversation");
                return;
            }
            sync_status_fields(*session, id, {{"muted", !was_muted}});
            target->muted = !was_muted;
            speak(was_muted ? "Conversation unmuted" : "Conversation muted");
        });
    });
}

void OnVotePoll() {
    auto session = current_session();
    StatusPtr post = current_post(session);
    if (!session || !post) return;
    StatusPtr target = acted_on(post);
    if (target->poll.is_null()) return;
    // Another instance's id names nothing at home: the dialog resolves such a post.
    const bool elsewhere = target->_instance_url && !target->_instance_url->empty();
    const std::string id = target->_original_status_id.value_or(target->id);
    in_background(session, "vote in poll", [session, target, id, elsewhere] {
        StatusPtr fresh;
        if (!elsewhere && session->_platform) {
            try {
                // Reads the post again so that the dialog can show the poll as the server has it
                // now, not as it was when the timeline was loaded.
                fresh = session->_platform->get_status(id);
            } catch (...) {
                fresh = nullptr;  // the post's own poll is shown
            }
        }
        on_gui(session, "vote in poll", [session, target, fresh] {
            StatusPtr shown = target;
            // The fresh copy is shown only if it has a poll. When it lacks an original id it takes
            // over the target's, so the dialog does not lose that id through the exchange.
            if (fresh && !fresh->poll.is_null()) {
                shown = fresh;
                if (!shown->_original_status_id)
                    shown->_original_status_id = target->_original_status_id;
            }
            opener::poll_dialog(session, shown);
        });
    });
}

void OnViewPollResults() {
    auto session = current_session();
    // This is also false without a session, so the code below needs no test of its own for a null
    // one.
    if (!in_notifications(session)) return;
    NotificationPtr n = as_notification(cursor_item(session));
    if (!n) return;
    if (!n->status || n->status->poll.is_null()) {
        speak("No poll data available");
        return;
    }
    opener::poll_dialog(session, n->status);
}

// --- users
// ----------------------------------------------------------------------------------------

enum class UserToggle { follow, mute, block };

// Both directions of one toggle: the unset half applies when the relation already holds, the set
// half when it does not.
struct UserTogglePlan {
    const char* context;
    const char* unset_pref;
    const char* unset_verb;  // "unfollow" ...
    const char* unset_title;
    const char* unset_cue;
    const char* unset_done;  // "Unfollowed "
    const char* set_pref;
    const char* set_verb;
    const char* set_title;
    const char* set_cue;
    const char* set_done;
};

// The plans are static because the jobs of toggle_user keep a reference to one after the command
// has returned.
const UserTogglePlan& plan_of(UserToggle t) {
    static const UserTogglePlan follow = {"toggle follow",    "confirm_unfollow", "unfollow",
                                          "Confirm Unfollow", "unfollow",         "Unfollowed ",
                                          "confirm_follow",   "follow",           "Confirm Follow",
                                          "follow",           "Followed "};
    static const UserTogglePlan mute = {
        "toggle mute",  "confirm_unmute", "unmute",       "Confirm Unmute", "unmute", "Unmuted ",
        "confirm_mute", "mute",           "Confirm Mute", "mute",           "Muted "};
    static const UserTogglePlan block = {"toggle block",    "confirm_unblock", "unblock",
                                         "Confirm Unblock", "unblock",         "Unblocked ",
                                         "confirm_block",   "block",           "Confirm Block",
                                         "block",           "Blocked "};
    switch (t) {
        case UserToggle::follow:
            return follow;
        case UserToggle::mute:
            return mute;
        case UserToggle::block:
            break;
    }
    // Block is returned after the switch so that every path yields a plan. A new toggle without
    // its own case would therefore act as block, here and in relation_flag.
    return block;
}

bool relation_flag(const Relation& r, UserToggle t) {
    switch (t) {
        case UserToggle::follow:
            return r.following;
        case UserToggle::mute:
            return r.muting;
        case UserToggle::block:
            break;
    }
    return r.blocking;
}

// The relation learnt afresh; raises when it cannot be learnt (nothing is sent then).
Relation fresh_relation(mastodon& session, const UniversalUser& user) {
    std::string error;
    std::optional<Relation> r;
    if (session.platform_type() == "bluesky") {
        // The viewer state of the profile as the server gives it now.
        if (!session._platform) throw Error("The account is not signed in");
        UserPtr fresh = session._platform->get_user(user.id);
        if (!fresh) throw Error("The profile of " + user.acct + " could not be read");
        r = learn_relation(session, *fresh, &error);
    } else {
        r = learn_relation(session, user, &error);
    }
    // An unknown relation must not pass for "not following", since the toggle would then choose
    // its direction by a guess. The reason given by learn_relation is used, or a general one when
    // it left none.
    if (!r)
        throw Error(error.empty() ? "The relation to " + user.acct + " could not be read" : error);
    return *r;
}

// The relation is read first because it decides the direction: question, preference, request, cue
// and message all follow `flag`. If ann is already followed, `flag` is true and the question is
// "Are you sure you want to unfollow ann?". A relation that cannot be read throws on the worker,
// before anything is asked or sent.
void toggle_user(const SessionPtr& session, const UserPtr& user, UserToggle which) {
    if (!session || !user) return;
    const UserTogglePlan& plan = plan_of(which);
    const UniversalUser snapshot = *user;
    in_background(session, plan.context, [session, user, snapshot, which, &plan] {
        const bool flag = relation_flag(fresh_relation(*session, snapshot), which);
        on_gui(session, plan.context, [session, user, snapshot, which, flag, &plan] {
            const std::string handle = snapshot.acct;
            const std::string question = std::string("Are you sure you want to ") +
                                         (flag ? plan.unset_verb : plan.set_verb) + " " + handle +
                                         "?";
            if (!confirmed(*session, flag ? plan.unset_pref : plan.set_pref,
                           flag ? plan.unset_title : plan.set_title, question))
                return;
            // Only setting a mute goes to the dialog, and only after the question above. Unmuting,
            // and both directions on Bluesky, use the direct request below.
            if (which == UserToggle::mute && !flag && session->platform_type() != "bluesky") {
                // The mute dialog mutes for a chosen time and speaks for itself.
                show_mute_dialog(session, user);
                return;
            }
            in_background(session, plan.context, [session, user, snapshot, which, flag, &plan] {
                // The record's own id: never read again as a handle to look up.
                const std::string& id = snapshot.id;
                if (!session->_platform) throw Error("The account is not signed in");
                PlatformAccount& backend = *session->_platform;
                require_done([&] {
                    switch (which) {
                        case UserToggle::follow:
                            return flag ? backend.unfollow(id) : backend.follow(id);
                        case UserToggle::mute:
                            return flag ? backend.unmute(id) : backend.mute(id);
                        case UserToggle::block:
                            return flag ? backend.unblock(id) : backend.block(id);
                    }
                    // None of the three cases gets here; a value outside the enum would be
                    // reported as not done.
                    return false;
                });
                on_gui(session, plan.context, [session, user, snapshot, which, flag, &plan] {
                    play(session.get(), flag ? plan.unset_cue : plan.set_cue);
                    speak((flag ? plan.unset_done : plan.set_done) + snapshot.acct);
                    // Mute and block end here and leave the record as it is; only a changed follow
                    // is written into it.
                    if (which != UserToggle::follow) return;
                    // A record with a viewer state (Bluesky) tells the menus the new relation.
                    if (json* viewer = user->find_platform_attr("viewer");
                        viewer && viewer->is_object()) {
                        // The presence of the entry stands for following, so unfollowing erases it
                        // instead of storing false. After a follow it holds the word itself, not a
                        // URI from the server.
                        if (flag)
                            viewer->erase("following");
                        else
                            (*viewer)["following"] = "following";
                    }
                });
            });
        });
    });
}

// With no user it says so, one user is toggled at once, and several go to a chooser. That chooser
// gets the handles and `kind` but no records, unlike the one for reports, which is passed the
// users too.
void user_command(UserToggle which, const char* picker_title, const char* kind) {
    auto session = current_session();
    if (!session) return;
    const std::string title = picker_title, k = kind;
    with_item_users(session, plan_of(which).context,
                    [session, which, title, k](std::vector<UserPtr> users) {
                        if (users.empty()) {
                            speak("No user found");
                            return;
                        }
                        if (users.size() == 1) {
                            toggle_user(session, users.front(), which);
                            return;
                        }
                        opener::chooser(session, title, handles_of(users), k, {});
                    });
}

// Acts on the first user found in the current post or, without a post, on the account behind the
// notification. Unlike the other user toggles it asks no question before it sends.
void OnHideBoostsToggle() {
    auto session = current_session();
    if (!session) return;
    StatusPtr post = current_post(session);
    UserPtr user;
    std::optional<UniversalStatus> snapshot;
    if (post) {
        snapshot = *post;
    } else {
        NotificationPtr n = as_notification(cursor_item(session));
        if (!n || !n->account) return;
        user = n->account;
    }
    in_background(session, "toggle boosts visibility", [session, snapshot, user] {
        UserPtr who = user;
        if (snapshot) {
            auto users = get_user_objects_in_status(*session, *snapshot);
            if (users.empty() || !users.front()) {
                speak("No user found");
                return;
            }
            who = users.front();
        }
        if (!session->api) throw Error("The account is not signed in");
        // Asks about this one id; an answer from which no relation can be read ends the command
        // without a word.
        const auto relation =
            relation_from_relationships_answer(session->api->account_relationships({who->id}));
        if (!relation) return;
        // Only a followed user's boosts can be shown or hidden: following is not a guess.
        if (!relation->following) {
            speak("You are not following " + who->acct);
            return;
        }
        const bool showing = relation->showing_reblogs;
        // Sends the opposite of the present state: boosts now shown give reblogs = false.
        // `showing` keeps the old state, so true leads to "Hiding boosts from" and the mute cue
        // below.
        session->api->account_follow(who->id, {{"reblogs", !showing}});
        on_gui(session, "toggle boosts visibility", [session, who, showing] {
            speak((showing ? "Hiding boosts from " : "Showing boosts from ") + who->acct);
            play(session.get(), showing ? "mute" : "unmute");
        });
    });
}

void follow_request(bool accept) {
    auto session = current_session();
    if (!in_notifications(session)) return;
    NotificationPtr n = as_notification(cursor_item(session));
    // The type test keeps the command from answering a notification that merely has an account,
    // such as one about a new follower.
    if (!n || n->type != "follow_request" || !n->account) return;
    // Holding the account keeps the answer tied to this person while the cursor moves on during
    // the request.
    const UserPtr actor = n->account;
    const std::string context = accept ? "accept follow request" : "reject follow request";
    in_background(session, context, [session, actor, accept, context] {
        require_done([&] {
            return accept ? session->accept_follow_request(actor->id)
                          : session->reject_follow_request(actor->id);
        });
        on_gui(session, context, [session, actor, accept] {
            speak((accept ? "Accepted follow request from " : "Rejected follow request from ") +
                  actor->acct);
            play(session.get(), accept ? "follow" : "unfollow");
        });
    });
}

void OnReportUser() {
    auto session = current_session();
    // A null session needs no test before this call, as with_item_users returns at once on one.
    with_item_users(session, "Report user", [session](std::vector<UserPtr> users) {
        if (users.empty()) {
            speak("No user found");
            return;
        }
        if (users.size() == 1) {
            report_user(session, users.front());
            return;
        }
        opener::chooser(session, "Report User", handles_of(users), "report_user", users);
    });
}

// Opens the chooser whatever the count, also for one user or none. The texts are copied into
// strings because the callback runs after this function has returned.
void picker_of_item_users(const char* title, const char* kind, const char* context) {
    auto session = current_session();
    const std::string t = title, k = kind;
    with_item_users(session, context, [session, t, k](std::vector<UserPtr> users) {
        opener::chooser(session, t, handles_of(users), k, users);
    });
}

// --- view, speak, links ------------------------------------------------------------------------

void OnView() {
    auto session = current_session();
    auto item = cursor_item(session);
    if (!item) return;
    // Tested before the post, so a notification opens in its own viewer even when it carries a
    // post.
    if (NotificationPtr n = as_notification(item)) {
        opener::notification_viewer(session, n);
        return;
    }
    StatusPtr post = current_post(session);
    if (!post) {
        speak("No messages in this conversation");
        return;
    }
    opener::post_viewer(session, post);
}

void OnViewImage() {
    auto session = current_session();
    StatusPtr post = current_post(session);
    if (!post) {
        speak("No post selected");
        return;
    }
    opener::image_viewer(post);
}

// Without preferences the template is empty. It is read anew for each command, so a changed
// template applies from the next one.
std::string user_template(const mastodon& session) {
    Application& app = app_of(session);
    return app.prefs ? app.prefs->get_string("userTemplate", "") : std::string();
}

void OnSpeakUser() {
    auto session = current_session();
    auto tl = current_tl(session);
    auto item = cursor_item(session);
    if (!session || !tl || !item) return;
    // Both flags are taken together with the item, since another timeline may be current by the
    // time the worker runs.
    const bool notifications = tl->kind.items == ItemForm::notifications;
    const bool conversations = tl->kind.items == ItemForm::conversations;
    TimelineItem copy = *item;
    in_background(session, "Speak user", [session, copy, notifications, conversations] {
        const auto handles = speak_user_handles(*session, copy, notifications, conversations);
        const std::string tmpl = user_template(*session);
        speak_user(*session, handles, [&](const UniversalUser& user) {
            return template_to_string(user, tmpl, session.get());
        });
    });
}

void OnSpeakReply() {
    auto session = current_session();
    StatusPtr post = current_post(session);
    if (!session || !post) return;
    UniversalStatus snapshot = *post;
    in_background(session, "Speak reply", [session, snapshot] {
        speak_reply(*session, snapshot,
                    [&](const UniversalStatus& s) { return process_status(s, session.get()); });
    });
}

void OnTweetUrl() {
    auto session = current_session();
    StatusPtr post = current_post(session);
    if (!session || !post) return;
    openURL(session, post_web_address(*session, *post));
}

// Runs a function of the action layer with the current session and current post.
std::function<void()> with_post(void (*fn)(const SessionPtr&, const StatusPtr&)) {
    // Session and post are looked up when the handler runs, not when the table is built, so one
    // table serves whichever account is current. If either is missing, the handler does nothing.
    return [fn] {
        auto session = current_session();
        StatusPtr post = current_post(session);
        if (session && post) fn(session, post);
    };
}

std::function<void()> with_session(void (*fn)(const SessionPtr&)) {
    return [fn] {
        if (auto session = current_session()) fn(session);
    };
}

}  // namespace

std::vector<UserPtr> _get_users_from_current_item(mastodon& session,
                                                  const std::optional<TimelineItem>& item,
                                                  bool notifications, const StatusPtr& post) {
    std::vector<UserPtr> users;
    // Without an item the result is empty even when a post is given.
    if (!item) return users;
    const std::string me = session.me_id();
    // Drops nulls, the own account and repeats of an id, and keeps the order of first appearance.
    // With own id 1, a notification from 5 whose post yields 5, 1 and 9 gives 5 and 9.
    auto add = [&](const UserPtr& u) {
        if (!u || u->id == me) return;
        for (const auto& have : users)
            if (have->id == u->id) return;
        users.push_back(u);
    };
    // `post` plays no part here: the actor comes first, then the users of the notification's own
    // post.
    if (notifications) {
        if (auto n = std::get_if<NotificationPtr>(&*item); n && *n) {
            add((*n)->account);
            if ((*n)->status)
                for (const auto& u : get_user_objects_in_status(session, *(*n)->status)) add(u);
        }
        return users;
    }
    if (post)
        for (const auto& u : get_user_objects_in_status(session, *post)) add(u);
    return users;
}

std::string post_web_address(const mastodon& session, const UniversalStatus& post) {
    // The address on the record wins, and a boost without one takes that of the boosted post. Only
    // when both are missing or empty is an address put together below.
    if (post.url && !post.url->empty()) return *post.url;
    if (post.reblog && post.reblog->url && !post.reblog->url->empty()) return *post.reblog->url;
    const UserPtr& author = post.account;
    std::string handle = author ? author->acct : std::string();
    if (session.platform_type() == "bluesky") {
        // The profile's handle attribute fills in for an empty acct. Its type is tested first
        // because get<std::string> throws on JSON of another type.
        if (handle.empty() && author)
            handle = author->platform_attr("handle").is_string()
                         ? author->platform_attr("handle").get<std::string>()
                         : std::string();
        // A repost entry's id names the repost: the reposted post's URI gives the key.
        const std::string uri = bluesky_repost_subject(post.id);
        // The last segment is the post's key: `x/y/3kab` gives `3kab`, and an id without a slash
        // is used whole. A repost mark still inside it is cut out, as it is no part of the key.
        const auto slash = uri.rfind('/');
        std::string rkey = slash == std::string::npos ? uri : uri.substr(slash + 1);
        if (auto mark = rkey.find(BLUESKY_REPOST_MARK); mark != std::string::npos)
            rkey.erase(mark, BLUESKY_REPOST_MARK.size());
        return std::string(BLUESKY_WEB_BASE_URL) + "/profile/" + handle + "/post/" + rkey;
    }
    const std::string instance =
        session.prefs ? session.prefs->get_string("instance_url", "") : std::string();
    return instance + "/@" + handle + "/" + post.id;
}

std::vector<std::string> speak_user_handles(mastodon& session, const TimelineItem& item,
                                            bool notifications, bool conversations) {
    std::vector<std::string> names;
    // Repeats are found by handle, whereas _get_users_from_current_item compares ids. That
    // function also leaves out the own account, which stays in here when the item names it.
    auto has = [&](const std::string& h) {
        return std::find(names.begin(), names.end(), h) != names.end();
    };
    if (conversations) {
        if (auto o = std::get_if<ObjectPtr>(&item); o && *o) {
            // The conditional yields a temporary value, which the const reference keeps alive to
            // the end of the block. Without accounts it is a null value, and the array test below
            // skips it.
            const json& accounts = (*o)->raw.contains("accounts") ? (*o)->raw["accounts"] : json();
            if (accounts.is_array())
                for (const auto& a : accounts)
                    if (a.is_object() && a.contains("acct") && a["acct"].is_string())
                        names.push_back(a["acct"].get<std::string>());
        }
        return names;
    }
    if (notifications) {
        if (auto n = std::get_if<NotificationPtr>(&item); n && *n) {
            // The actor leads and the post's author follows: when ann favourites a post by bea,
            // the result is ann, bea. If both are the same person the handle appears once.
            if ((*n)->account) names.push_back((*n)->account->acct);
            if ((*n)->status && (*n)->status->account && !has((*n)->status->account->acct))
                names.push_back((*n)->status->account->acct);
        }
        return names;
    }
    StatusPtr post = item_status(item);
    if (!post) return names;
    if (post->account) names.push_back(post->account->acct);
    // Each insert goes to the front, so the later one leads: a boost by ann of a post by bea gives
    // bea, ann. Users found elsewhere in the post are added at the end.
    if (post->quote && post->quote->account && !has(post->quote->account->acct))
        names.insert(names.begin(), post->quote->account->acct);
    if (post->reblog && post->reblog->account && !has(post->reblog->account->acct))
        names.insert(names.begin(), post->reblog->account->acct);
    for (const auto& u : get_user_objects_in_status(session, *post))
        if (u && !has(u->acct)) names.push_back(u->acct);
    return names;
}

// For code that already holds the user. This and the two functions below take the same path as the
// menu command does for a single user, with the relation read afresh and the question asked.
void _toggle_follow_user(const std::shared_ptr<mastodon>& session, const UserPtr& user) {
    toggle_user(session, user, UserToggle::follow);
}
void _toggle_mute_user(const std::shared_ptr<mastodon>& session, const UserPtr& user) {
    toggle_user(session, user, UserToggle::mute);
}
void _toggle_block_user(const std::shared_ptr<mastodon>& session, const UserPtr& user) {
    toggle_user(session, user, UserToggle::block);
}

// Builds a new table on each call. The functions hold no session or post, so the table stays
// usable after a change of account. The names are matched as text, for instance with the `handler`
// of a menu entry, so a rename has to be made on both sides.
std::vector<std::pair<std::string, std::function<void()>>> item_command_handlers() {
    return {
        {"OnTweet",
         [] {
             if (auto s = current_session()) opener::composer(s, "", "post", nullptr);
         }},
        {"OnReply", with_post(reply)},
        {"OnQuote", with_post(quote)},
        {"OnEdit", OnEdit},
        {"OnMessage", with_post(message)},
        {"OnView", OnView},
        {"OnViewImage", OnViewImage},
        {"OnConversation", with_post(load_conversation)},
        {"OnSpeakUser", OnSpeakUser},
        {"OnSpeakReply", OnSpeakReply},
        {"OnUrl", with_post(url_chooser)},
        {"OnTweetUrl", OnTweetUrl},
        {"OnAddToList", with_post(add_to_list)},
        {"OnRemoveFromList", with_post(remove_from_list)},
        {"OnUserProfile",
         [] { picker_of_item_users("User Profile", "profile_direct", "User profile"); }},
        {"OnAddAlias", [] { picker_of_item_users("Add Alias", "alias", "Add alias"); }},
        {"OnUserTimeline",
         [] { picker_of_item_users("User Timeline", "userTimeline_direct", "User timeline"); }},
        {"OnReportPost", with_post(report_status)},
        {"OnReportUser", OnReportUser},
        {"OnLikeToggle", OnLikeToggle},
        {"OnBoostToggle", OnBoostToggle},
        {"OnBookmarkToggle", OnBookmarkToggle},
        {"OnDelete", OnDelete},
        {"OnMuteConversationToggle", OnMuteConversationToggle},
        {"OnVotePoll", OnVotePoll},
        {"OnViewPollResults", OnViewPollResults},
        {"OnFollowHashtag",
         [] {
             auto session = current_session();
             // A null session gives a null post, so this one test covers both.
             if (StatusPtr post = current_post(session)) hashtag_chooser(session, post, "follow");
         }},
        {"OnUnfollowHashtag",
         [] {
             auto session = current_session();
             if (StatusPtr post = current_post(session)) hashtag_chooser(session, post, "unfollow");
         }},
        {"OnFollowToggle",
         [] { user_command(UserToggle::follow, "Follow/Unfollow User", "follow_toggle"); }},
        {"OnMuteToggle", [] { user_command(UserToggle::mute, "Mute/Unmute User", "mute_toggle"); }},
        {"OnBlockToggle",
         [] { user_command(UserToggle::block, "Block/Unblock User", "block_toggle"); }},
        {"OnHideBoostsToggle", OnHideBoostsToggle},
        {"OnAcceptFollowRequest", [] { follow_request(true); }},
        {"OnRejectFollowRequest", [] { follow_request(false); }},
        // The action layer's commands of the Application and Users menus.
        {"OnFollowers",
         [] {
             if (auto s = current_session()) followers(s);
         }},
        {"OnFollowing",
         [] {
             if (auto s = current_session()) following(s);
         }},
        {"OnBlockedUsers", with_session(blocked_users)},
        {"OnMutedUsers", with_session(muted_users)},
        {"OnFollowedHashtags", with_session(show_followed_hashtags)},
        {"OnMutualFollowing", with_session(mutual_following)},
        {"OnNotFollowing", with_session(not_following)},
        {"OnNotFollowingMe", with_session(not_following_me)},
        {"OnHaventPosted", with_session(havent_posted)},
        {"OnViewUserDb",
         [] {
             auto& app = get_app();
             // Works on a copy of the list, so the count in the title fits the users shown.
             // Without a list the viewer opens with 0 users.
             auto users = app.users ? *app.users : std::vector<UserPtr>{};
             opener::user_viewer(
                 current_session(), users,
                 "User Database containing " + std::to_string(users.size()) + " users.");
         }},
        // The thread and author moves (the window swaps the thread moves when reversed).
        {"next_in_thread", with_session(next_in_thread)},
        {"previous_in_thread", with_session(previous_in_thread)},
        {"next_from_user", with_session(next_from_user)},
        {"previous_from_user", with_session(previous_from_user)},
    };
}

}  // namespace vantry
