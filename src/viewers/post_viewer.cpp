/*
 * Carries a post from opening to the buttons of its viewer: it refetches the record on a worker,
 * computes the layout from it, and turns each button or key into a port call or a server request.
 * Requests take a copy of the record to a worker, find the post's id on the own server there, and
 * post the result back to the GUI thread, where records and window are changed. Liking and
 * boosting share one path driven by a table of plans; lists, edit history and quotes share
 * another. Callbacks of requests hold the viewer alive, so each checks the port again before it
 * touches the window.
 */
#include "viewers/post_viewer.h"

#include <unordered_set>

#include "application.h"
#include "core/application_lookups.h"
#include "core/errors.h"
#include "core/window_port.h"
#include "main_window/interaction_id.h"
#include "mastodon_api.h"
#include "platforms/mastodon/client.h"
#include "sound.h"
#include "speak.h"
#include "timeline.h"
#include "viewers/viewer_worker.h"

namespace vantry {

namespace {

// The account's own application if it has one, else the global one, so errors, preferences and
// counters go to the same place for an account.
Application& app_of(const mastodon& account) { return account.app ? *account.app : get_app(); }

void report(const mastodon& account, const std::exception& e, const std::string& context) {
    app_of(account).handle_error(e, context);
}

// Without a preferences store the answer is false, which for the confirm keys means that no
// question is asked.
bool pref_on(const mastodon& account, const char* key) {
    const Application& app = app_of(account);
    return app.prefs && app.prefs->get_bool(key, false);
}

// The post of another instance as the own server must be asked about it.
bool read_elsewhere(const UniversalStatus& post) {
    // An empty instance URL counts the same as none.
    return post._instance_url && !post._instance_url->empty();
}

}  // namespace

void prepare_post_view(std::shared_ptr<mastodon> account, StatusPtr passed,
                       std::function<void(PostViewData)> ready) {
    // With no account or no post `ready` is not called at all, so a caller must not wait for it.
    if (!account || !passed) return;
    // `ready` runs inside this call, before it returns, with the passed record in both places and
    // no other users.
    if (passed->is_scheduled()) {
        ready({account, passed, passed, {}});
        return;
    }
    // Read here, on the GUI thread, which owns the records.
    UniversalStatus target = passed->reblog ? *passed->reblog : *passed;
    // The inner post of a boost may carry no instance URL while the boost does. Without this copy
    // it would be taken for a post of the own server and fetched by an id that is foreign there.
    if (!read_elsewhere(target) && read_elsewhere(*passed))
        target._instance_url = passed->_instance_url;
    const std::string id = refetch_id(*passed);
    run_viewer_worker([account, passed, target, id, ready] {
        StatusPtr fresh;
        try {
            // Starts as the id from `refetch_id` and is replaced by the lookup's result for a
            // foreign post without `_original_status_id`. When the lookup finds nothing it becomes
            // empty, the fetch below is skipped and the passed record stays.
            std::optional<std::string> fetch = id;
            // Another instance's id names nothing (or another post) on the own server.
            if (read_elsewhere(target) && !target._original_status_id)
                fetch = get_interaction_id(*account, target, false).id;
            if (fetch && account->_platform) fresh = account->_platform->get_status(*fetch);
        } catch (...) {
            fresh = nullptr;  // the passed record is shown
        }
        // Not null from here on, since `passed` was checked at the start.
        StatusPtr shown = fresh ? fresh : passed;
        std::vector<UserPtr> others;
        try {
            // Has its own try block, so a failure here loses the list of users but not the freshly
            // fetched post.
            others = get_user_objects_in_status(*account, *shown, true, true);
        } catch (...) {
            others.clear();
        }
        post_to_gui(
            [account, passed, shown, others, ready] {
                ready({account, passed, shown, others});
            },
            account->app);
    });
}

// Values stand in the order of the fields of StateChangePlan. The last two choose the flag and
// what it becomes: `false, true` for a boost sets `reblogged` to true, `true, false` for an
// unfavourite sets `favourited` to false. The undoing directions have no counter.
StateChangePlan state_change_plan(StateChange change) {
    switch (change) {
        case StateChange::favourite:
            return {"confirm_favorite",
                    "Confirm Favorite",
                    "Are you sure you want to favorite this post?",
                    "favourites_sent",
                    "like",
                    true,
                    true};
        case StateChange::unfavourite:
            return {"confirm_unfavorite",
                    "Confirm Unfavorite",
                    "Are you sure you want to unfavorite this post?",
                    nullptr,
                    "unlike",
                    true,
                    false};
        case StateChange::boost:
            return {"confirm_boost",
                    "Confirm Boost",
                    "Are you sure you want to boost this post?",
                    "boosts_sent",
                    "send_repost",
                    false,
                    true};
        case StateChange::unboost:
            return {"confirm_unboost",
                    "Confirm Unboost",
                    "Are you sure you want to unboost this post?",
                    nullptr,
                    "delete",
                    false,
                    false};
    }
    // Reached only by a value outside the enumerators; all pointers are then null.
    return {};
}

// `data.passed` must not be null; a missing `status` falls back to it. The layout is computed
// once, here: later changes of state reach the window through `set_button_label`, not through
// `layout_`.
PostViewer::PostViewer(PostViewData data, PostViewPort* port)
    : data_(std::move(data)), port_(port) {
    if (!data_.status) data_.status = data_.passed;
    PostViewFacts facts;
    if (data_.account) {
        facts.me_id = data_.account->me_id();
        facts.platform_type = data_.account->platform_type();
    }
    // The same list that OnProfile opens after the author, so the count in the label and the users
    // shown agree.
    facts.other_users = data_.others.size();
    layout_ = post_view_layout(*data_.passed, *data_.status, facts, program_date_text());
}

// Returns the shared record, not a copy, so a flag written through it is seen by every other
// holder.
StatusPtr PostViewer::target() const {
    return data_.status->reblog ? data_.status->reblog : data_.status;
}

// --- liking and boosting -------------------------------------------------------

void PostViewer::OnLike() {
    if (layout_.scheduled) return;
    if (post_state(*data_.status).liked) {
        speak("Already liked");
        return;
    }
    // Sent without a question, whatever the confirm preference says; OnFavourite and OnBoost pass
    // true to ask.
    send(StateChange::favourite, "like post", false);
}

void PostViewer::OnUnlike() {
    if (layout_.scheduled) return;
    if (!post_state(*data_.status).liked) {
        speak("Not liked");
        return;
    }
    send(StateChange::unfavourite, "unlike post", false);
}

// The direction comes from the flags at the moment of the press, so once `changed` has run the
// next press does the opposite.
void PostViewer::OnFavourite() {
    const bool liked = post_state(*data_.status).liked;
    send(liked ? StateChange::unfavourite : StateChange::favourite, "toggle favourite", true);
}

void PostViewer::OnBoost() {
    const bool boosted = post_state(*data_.status).boosted;
    send(boosted ? StateChange::unboost : StateChange::boost, "toggle boost", true);
}

// Runs in three steps: the question on the GUI thread, the lookup and request on a worker, and the
// bookkeeping in `changed` back on the GUI thread. `context` names the action in error reports.
void PostViewer::send(StateChange change, const std::string& context, bool ask) {
    const StateChangePlan plan = state_change_plan(change);
    // When a question is due but the window is gone, nobody can answer it, so nothing is sent.
    if (ask && pref_on(*data_.account, plan.confirm_pref)) {
        if (!port_ || !port_->confirm(plan.box_title, plan.box_text)) return;
    }
    // Keeps the viewer alive until the last callback has run, even if the window closes first.
    auto self = shared_from_this();
    StatusPtr tgt = target();
    // The worker reads this copy, because the record itself belongs to the GUI thread; `tgt` is
    // only carried along to be written there.
    UniversalStatus snapshot = *tgt;
    run_viewer_worker([self, tgt, snapshot, change, context] {
        mastodon& account = *self->data_.account;
        const InteractionId home = get_interaction_id(account, snapshot);
        if (!home.id) return;
        bool done = false;
        // Must be read on the worker, before the request: the count is per thread. If it is 2 here
        // and 3 after the call, the backend has already told the user and `told` becomes true.
        const unsigned long reported = Application::errors_reported_on_this_thread();
        try {
            switch (change) {
                case StateChange::favourite:
                    done = account.favourite(*home.id);
                    break;
                case StateChange::unfavourite:
                    done = account.unfavourite(*home.id);
                    break;
                case StateChange::boost:
                    done = account.boost(*home.id);
                    break;
                case StateChange::unboost:
                    done = account.unboost(*home.id);
                    break;
            }
        } catch (const std::exception& e) {
            report(account, e, context);
            return;
        }
        // A backend that reported its own failure (Bluesky's do) is not reported again.
        const bool told = Application::errors_reported_on_this_thread() != reported;
        post_to_gui(
            [self, tgt, home, done, told, change, context] {
                // Stored before the outcome is looked at, so even a refused change keeps the id
                // that the lookup found.
                if (home.resolved) tgt->_resolved_id = home.resolved;
                // A refused change is no change: nothing is counted, played or marked.
                if (!done) {
                    if (!told)
                        report(*self->data_.account, Error("The server did not accept the change"),
                               context);
                    return;
                }
                self->changed(change, *home.id);
            },
            account.app);
    });
}

// Runs on the GUI thread, and only after an accepted change. The flags are written before the list
// is refreshed and the labels are set, because both show them.
void PostViewer::changed(StateChange change, const std::string& id) {
    const StateChangePlan plan = state_change_plan(change);
    mastodon& account = *data_.account;
    Application& app = app_of(account);
    // Undoing has no counter and takes nothing back: a like moves `favourites_sent` from 7 to 8,
    // and a later unlike leaves it at 8.
    if (plan.counter && app.prefs)
        app.prefs->set(plan.counter, app.prefs->get_int(plan.counter, 0) + 1);
    play(&account, plan.cue);
    // The conditional yields a reference to one of the two flags, so the assignment writes that
    // flag and leaves the other alone.
    auto apply = [&plan](UniversalStatus& s) {
        (plan.favourited_flag ? s.favourited : s.reblogged) = plan.value;
    };
    // Every copy in the account's timelines under its timeline's lock; the viewer's
    // own records (the refetched one is in no timeline) after them.
    std::unordered_set<const UniversalStatus*> done;
    sync_status_state(account, id, [&](UniversalStatus& s) {
        apply(s);
        done.insert(&s);
    });
    // `insert` reports false for a record already written. For a boost, `target()` and the last
    // entry are the same post, so the inner post and the boost are written once each; for a plain
    // post the last entry is null. Both records of a boost must change, since `post_state` takes
    // either flag as set: clearing one alone would still read as liked.
    for (UniversalStatus* s : {target().get(), data_.status.get(), data_.status->reblog.get()})
        if (s && done.insert(s).second) apply(*s);
    // The visible list belongs to the current account; for another account the flags alone are
    // updated.
    if (app.currentAccount.get() == &account)
        if (auto w = window_port()) w->refreshList();
    update_action_labels();
}

// After `detach()` this does nothing, though the records have been updated.
void PostViewer::update_action_labels() {
    if (!port_) return;
    const PostState state = post_state(*data_.status);
    port_->set_button_label(PostButton::boost, boost_label(state.boosted));
    port_->set_button_label(PostButton::favourite, favourite_label(state.liked));
}

// --- lists, history and quotes -----------------------------------------------------

void PostViewer::with_home_id(std::function<void(mastodon&, const std::string&)> request) {
    auto self = shared_from_this();
    StatusPtr tgt = target();
    UniversalStatus snapshot = *tgt;
    run_viewer_worker([self, tgt, snapshot, request] {
        mastodon& account = *self->data_.account;
        const InteractionId home = get_interaction_id(account, snapshot);
        // Posted on its own, without waiting, so the id is kept even if the request that follows
        // fails.
        if (home.resolved)
            post_to_gui([tgt, resolved = home.resolved] { tgt->_resolved_id = resolved; },
                        account.app);
        // Runs on this worker, so a request has to post its window work to the GUI thread and
        // handle its own exceptions, as those below do.
        if (home.id) request(account, *home.id);
    });
}

// The users are fetched on the worker and the list opens on the GUI thread, where the port is
// tested again because the window may have closed during the request.
void PostViewer::OnViewBoosters() {
    auto self = shared_from_this();
    with_home_id([self](mastodon& account, const std::string& id) {
        try {
            // Thrown so that the catch below reports it in the same way as a failed request.
            if (!account._platform) throw Error("The account is not signed in");
            auto users = account._platform->get_reblogged_by(id);
            post_to_gui(
                [self, users] {
                    if (self->port_) self->port_->open_users("Boosters", users);
                },
                account.app);
        } catch (const std::exception& e) {
            report(account, e, "Unknown");
        }
    });
}

void PostViewer::OnViewFavoriters() {
    auto self = shared_from_this();
    with_home_id([self](mastodon& account, const std::string& id) {
        try {
            if (!account._platform) throw Error("The account is not signed in");
            auto users = account._platform->get_favourited_by(id);
            post_to_gui(
                [self, users] {
                    if (self->port_) self->port_->open_users("Favoriters", users);
                },
                account.app);
        } catch (const std::exception& e) {
            report(account, e, "Unknown");
        }
    });
}

void PostViewer::OnViewEditHistory() {
    auto self = shared_from_this();
    with_home_id([self](mastodon& account, const std::string& id) {
        try {
            // Tests `api`, not `_platform`: the history is asked of the API object directly, and
            // an account may lack one.
            if (!account.api) throw Error("This account's network does not offer edit histories");
            json versions = account.api->status_history(id);
            // An answer that is no array is treated like an empty one: spoken, with no window
            // opened.
            if (!versions.is_array() || versions.empty()) {
                speak("No edit history available");
                return;
            }
            std::vector<json> list(versions.begin(), versions.end());
            post_to_gui(
                [self, list] {
                    if (self->port_) self->port_->open_edit_history(list);
                },
                account.app);
        } catch (const std::exception& e) {
            report(account, e, "Unknown");
        }
    });
}

// Opens the quotes as a timeline of the account and not in a list window. The viewer closes once
// that timeline exists; with no quotes or on an error it stays open.
void PostViewer::OnViewQuotes() {
    auto self = shared_from_this();
    with_home_id([self](mastodon& account, const std::string& id) {
        try {
            if (!account.api) throw Error("This account's network does not offer quote lists");
            // Fetched only to learn whether there are quotes. The page is then dropped, and the
            // timeline is created from the id.
            json page = account.api->status_quotes(id).data;
            if (!page.is_array() || page.empty()) {
                speak("No quotes found");
                return;
            }
        } catch (const std::exception& e) {
            report(account, e, "view quotes");
            return;
        }
        post_to_gui(
            [self, id] {
                if (!self->port_) return;
                mastodon& acc = *self->data_.account;
                const UserPtr& author = self->data_.status->account;
                const std::string name = "Quotes of " +
                                         (author ? user_display_name(*author) : std::string()) +
                                         "'s post";
                std::shared_ptr<timeline> tl;
                try {
                    tl = timeline::create(acc, name, "quotes", ojson(id));
                } catch (const std::exception& e) {
                    report(acc, e, "view quotes");
                    return;
                }
                // Must come before the search for the row below, which looks for the new timeline
                // in the account's list.
                acc.append_timeline(tl);
                if (app_of(acc).currentAccount.get() == &acc) {
                    if (auto w = window_port()) {
                        w->refreshTimelines();
                        const auto visible = acc.list_timelines();
                        // The row is found by comparing pointers in the list of visible timelines,
                        // not assumed to be the last one. If the timeline stands at index 4, both
                        // `currentIndex` and the selected row become 4.
                        for (std::size_t row = 0; row < visible.size(); ++row) {
                            if (visible[row] != tl) continue;
                            // Set before `on_list_change`, so the account's index and the selected
                            // row already agree when it runs.
                            acc.currentIndex = static_cast<int>(row);
                            w->select_timeline_row(static_cast<int>(row));
                            w->on_list_change();
                            break;
                        }
                    }
                }
                self->port_->close_viewer();
            },
            account.app);
    });
}

// --- the other buttons ---------------------------------------------------------------

void PostViewer::OnViewOrig() {
    if (!port_) return;
    const StatusPtr& s = data_.status;
    // A boost opens the boosted post even if a quote is present too; a post with neither opens
    // nothing.
    if (s->reblog)
        port_->open_post(s->reblog);
    else if (s->quote)
        port_->open_post(s->quote);
}

void PostViewer::OnViewImage() {
    // The record is handed over as shown, a boost included, as reply, message and report do too;
    // choosing the inner post is left to the port.
    if (port_) port_->open_image(data_.status);
}

void PostViewer::OnReply() {
    if (port_) port_->reply(data_.status);
}

void PostViewer::OnMessage() {
    if (port_) port_->message(data_.status);
}

void PostViewer::OnReport() {
    if (port_) port_->report(data_.status);
}

void PostViewer::OnProfile() {
    if (!port_) return;
    std::vector<UserPtr> users;
    // The author comes first, then the others, with null entries left out: an author and two
    // others give a list of three.
    if (data_.status->account) users.push_back(data_.status->account);
    for (const auto& u : data_.others)
        if (u) users.push_back(u);
    port_->open_users("User Viewer", users);
}

void PostViewer::OnPinToggle() {
    if (!port_) return;
    // Unlike the request callbacks, this one does not keep the viewer alive: if it has gone by the
    // time the pin is done, there is no label left to change.
    std::weak_ptr<PostViewer> weak = weak_from_this();
    port_->pin_toggle(data_.status, [weak] {
        auto self = weak.lock();
        if (!self || !self->port_) return;  // the window has closed meanwhile
        // Read when the callback runs, not when the button was pressed, so the label follows the
        // flags as the pinning left them.
        const UniversalStatus& test =
            self->data_.status->reblog ? *self->data_.status->reblog : *self->data_.status;
        self->port_->set_button_label(PostButton::pin, pin_label(test.is_pinned()));
    });
}

void PostViewer::OnDelete() {
    if (!port_) return;
    // With the preference off the deletion starts at once; answering No leaves both post and
    // window as they were.
    if (pref_on(*data_.account, "confirm_delete") &&
        !port_->confirm("Confirm Delete", "Are you sure you want to delete this post?"))
        return;
    // The window closes whatever the deletion's outcome (it reports its own failures).
    port_->delete_post(data_.status);
    // Tested again because `detach()` may have been called while `delete_post` ran.
    if (port_) port_->close_viewer();
}

}  // namespace vantry
