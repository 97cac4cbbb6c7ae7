/*
 * Carries out what a user chose in a picker: opening a web address, editing lists, showing a
 * profile or timeline, setting an alias, reporting, toggling follow, mute or block, and following
 * hashtags. run_chooser_choice trims the typed text and branches on the choice's type. Branches
 * that need a user record look it up on a worker and return to the GUI thread with the result;
 * toggles run on a worker and ask for confirmation through the application. Windows and hashtag
 * requests are reached through a shared set of hooks, which must be installed with
 * set_chooser_actions first; an empty hook is answered aloud.
 */
#include "main_window/chooser_rules.h"

#include <exception>
#include <mutex>

#include "application.h"
#include "config.h"
#include "core/application_lookups.h"
#include "core/errors.h"
#include "core/url_text.h"
#include "main_window/relation.h"
#include "mastodon_api.h"
#include "sound.h"
#include "speak.h"
#include "timeline.h"
#include "viewers/viewer_worker.h"

namespace vantry {

namespace {

// Guards g_actions, which can be read from worker code and from the GUI thread. It is held only
// while the set is copied in or out, never while a hook runs.
std::mutex g_actions_lock;
ChooserActions g_actions;

// Falls back to the global application when the account is null or has no application of its own,
// so callers need no check of their own.
Application& app_of(const SessionRef& account) {
    return account && account->app ? *account->app : get_app();
}

void not_available() { speak("Not available yet"); }

// Runs `fn` on the GUI thread of the session's application.
void on_gui(const SessionRef& account, std::function<void()> fn) {
    post_to_gui(std::move(fn), &app_of(account));
}

// Looks a text up on a worker and hands the user (null for none) to `then` on the
// GUI thread.
void with_user(const ChooserChoice& choice, const std::string& text,
               std::function<void(const UserPtr&)> then) {
    // The worker outlives this call, so everything it needs is copied out of `choice` here;
    // capturing the reference would leave it dangling. The shared account handle also keeps the
    // session alive until `then` has run.
    auto account = choice.account;
    auto users = choice.user_objects;
    const int entry = choice.entry;
    run_viewer_worker([account, users, entry, text, then = std::move(then)] {
        UserPtr user = chosen_user(*account, users, entry, text);
        on_gui(account, [user, then] { then(user); });
    });
}

// True means go ahead. With the preference off, or no preferences at all, nothing is asked and the
// action proceeds; `def` is the setting assumed for a key that is not stored.
bool confirm(Application& app, const char* key, bool def, const std::string& title,
             const std::string& text) {
    if (!app.prefs || !app.prefs->get_bool(key, def)) return true;
    // A worker waits for the GUI thread's answer; on the GUI thread it is asked inline.
    const bool gui = app.ui && app.ui->is_gui_thread();
    // Only the answer 1 counts as consent; any other result stops the action.
    return (gui ? app.question(title, text) : app.question_from_thread(title, text)) == 1;
}

}  // namespace

// Strips "@" from both ends and keeps those inside, so "@ann@host" becomes "ann@host" and "@@"
// becomes empty. Callers must therefore be ready for an empty result.
std::string chooser_text(const std::string& field) {
    std::size_t begin = 0, end = field.size();
    while (begin < end && field[begin] == '@') ++begin;
    while (end > begin && field[end - 1] == '@') --end;
    return field.substr(begin, end - begin);
}

// Only leading "#" signs go: "##cats" gives "cats", while "c#" stays as it is. A lone "#" gives an
// empty name.
std::string hashtag_name(const std::string& text) {
    std::size_t begin = 0;
    while (begin < text.size() && text[begin] == '#') ++begin;
    return text.substr(begin);
}

bool picker_opens_url(const std::string& url) {
    const std::string lower = ascii_lower(url);
    return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
}

// A selection counts only while the field still holds that entry's exact text. With entries "ann"
// and "bob", selected 1 and field "bob" gives 1; once the field is edited to "bo" the result is
// -1, and the typed text decides instead of a stale row.
int chosen_entry(const std::vector<std::string>& entries, int selected, const std::string& field) {
    if (selected < 0 || selected >= static_cast<int>(entries.size())) return -1;
    return entries[static_cast<std::size_t>(selected)] == field ? selected : -1;
}

// Prefers the record already held for the chosen row, which saves a request. An entry out of range
// or a null record falls through to a lookup by text. Makes a blocking request in that case, so
// call it on a worker.
UserPtr chosen_user(const LookupAccount& account, const std::vector<UserPtr>& user_objects,
                    int entry, const std::string& text) {
    if (entry >= 0 && entry < static_cast<int>(user_objects.size()) &&
        user_objects[static_cast<std::size_t>(entry)])
        return user_objects[static_cast<std::size_t>(entry)];
    if (text.empty()) return nullptr;
    // A failed lookup is turned into null, so callers treat it the same as a user who was not
    // found.
    try {
        return lookup_user_name(account, text);
    } catch (...) {
        return nullptr;
    }
}

// The labels are shown in this order and the answer comes back as an index into the same vector,
// so label and value must stay paired in one row. An empty value means no filter. The last row
// differs by platform.
std::vector<FilterChoice> user_timeline_filter_choices(const std::string& platform_type) {
    if (platform_type == "bluesky")
        return {{"Posts and Replies (default)", std::nullopt},
                {"Posts Only", "posts_no_replies"},
                {"Media Only", "posts_with_media"},
                {"Threads Only", "posts_and_author_threads"}};
    return {{"Posts and Replies (default)", std::nullopt},
            {"Posts Only (no replies)", "posts_no_replies"},
            {"Media Only", "posts_with_media"},
            {"No Boosts", "posts_no_boosts"}};
}

std::string filter_question_text(const std::string& handle) {
    return "Select what to load for " + handle + "'s timeline:";
}

// Prepares the alias question. The alias is keyed by user id, not by handle. The suggested text is
// the stored alias, else the display name, else the handle; a user with no alias, no display name
// and the handle "ann" is offered "ann".
AliasPrompt alias_prompt(const Config& account_prefs, const UniversalUser& user,
                         const std::string& text) {
    AliasPrompt p;
    p.key = user.id;
    p.handle = user.acct.empty() ? text : user.acct;
    const std::string shown = user.display_name.empty() ? p.handle : user.display_name;
    const ojson aliases = account_prefs.get("aliases");
    if (aliases.is_object()) {
        auto it = aliases.find(p.key);
        // A stored value that is not a string is passed over, since get<std::string> would throw
        // on it.
        if (it != aliases.end() && it->is_string()) {
            p.present = it->get<std::string>();
            return p;
        }
    }
    p.present = shown;
    return p;
}

// Text left after trimming sets the alias, blank text removes an existing one, and blank text with
// nothing stored changes nothing. Entering "  Ann " stores "Ann"; entering only spaces removes it.
AliasChange apply_alias(Config& account_prefs, const std::string& key, const std::string& entered) {
    ojson aliases = account_prefs.get("aliases");
    // A missing or malformed setting is replaced by an empty object, because indexing by key needs
    // one.
    if (!aliases.is_object()) aliases = ojson::object();
    const std::string text = trim(entered);
    AliasChange change = AliasChange::none;
    if (!text.empty()) {
        aliases[key] = text;
        change = AliasChange::set;
    } else if (aliases.contains(key)) {
        aliases.erase(key);
        change = AliasChange::removed;
    }
    // Without a change the preferences are neither touched nor written to disk.
    if (change == AliasChange::none) return change;
    account_prefs.set("aliases", aliases);
    account_prefs.save();
    return change;
}

std::string alias_change_text(AliasChange change, const std::string& handle) {
    switch (change) {
        case AliasChange::set:
            return "Alias set for " + handle;
        case AliasChange::removed:
            return "Alias removed for " + handle;
        case AliasChange::none:
            break;
    }
    return {};
}

// Drops both the per-item and the timeline-level display caches of each timeline, so that lines
// built with the old name are not reused after an alias change.
void invalidate_account_lines(mastodon& account) {
    for (const auto& tl : account.timelines_snapshot()) {
        tl->clear_item_display_caches();
        tl->invalidate_display_cache();
    }
}

void set_chooser_actions(ChooserActions actions) {
    std::lock_guard g(g_actions_lock);
    g_actions = std::move(actions);
}

// Returns a copy, so hooks are called with the lock released. The mutex is not recursive: a hook
// that came back here while it was held would deadlock.
ChooserActions chooser_actions() {
    std::lock_guard g(g_actions_lock);
    return g_actions;
}

void _show_filter_dialog(const SessionRef& account, const std::string& handle) {
    const auto actions = chooser_actions();
    // Both hooks are checked before the question, so the user is not asked for an answer that
    // could not be used.
    if (!actions.ask_choice || !actions.user_timeline_user) return not_available();
    const auto choices = user_timeline_filter_choices(account->platform_type());
    std::vector<std::string> labels;
    for (const auto& c : choices) labels.push_back(c.label);
    const auto picked = actions.ask_choice(filter_question_text(handle), "Timeline Filter", labels);
    // A dismissed dialog gives no value and ends quietly; the range test protects the index into
    // `choices` below.
    if (!picked || *picked < 0 || *picked >= static_cast<int>(choices.size())) return;
    actions.user_timeline_user(account, handle, choices[static_cast<std::size_t>(*picked)].value);
}

namespace {

// Runs on the GUI thread as the continuation of with_user. `text` is what was typed and serves as
// the handle when the record has none.
void set_alias(const SessionRef& account, const UserPtr& user, const std::string& text) {
    if (!user) {
        speak("Could not find user");
        return;
    }
    const auto actions = chooser_actions();
    if (!actions.ask_text) return not_available();
    const AliasPrompt prompt = alias_prompt(*account->prefs, *user, text);
    const auto entered =
        actions.ask_text("Enter alias for @" + prompt.handle + ":", "Add Alias", prompt.present);
    // No value means the dialog was cancelled and leaves the alias alone. That differs from an
    // empty string, which goes on to apply_alias and removes it.
    if (!entered) return;
    const AliasChange change = apply_alias(*account->prefs, prompt.key, *entered);
    if (change == AliasChange::none) return;
    speak(alias_change_text(change, prompt.handle));
    invalidate_account_lines(*account);
}

}  // namespace

// Learns the present relation, then requests its opposite. It makes blocking requests and may wait
// for a confirmation, so it is run on a worker; `account` must not be null. Exceptions end in
// handle_error under the context name picked here.
void picker_toggle(const SessionRef& account, UserToggle toggle, const std::string& handle) {
    Application& app = app_of(account);
    const char* context = toggle == UserToggle::follow ? "Toggle follow"
                          : toggle == UserToggle::mute ? "Toggle mute"
                                                       : "Toggle block";
    try {
        UserPtr user = lookup_user_name(*account, handle);
        if (!user) return;
        const std::string acct = user->acct;
        std::string error;
        std::optional<Relation> relation;
        if (account->platform_type() == "bluesky") {
            // The record may have been read long ago: its viewer state is read afresh.
            if (UserPtr fresh = account->get_user(user->id)) {
                relation = learn_relation(*account, *fresh, &error);
            }
        } else {
            relation = learn_relation(*account, *user, &error);
        }
        // Without a known relation there is no telling which direction to take, and a guess could
        // undo what the user wanted. A Bluesky record that could not be read afresh also ends
        // here, with the general message.
        if (!relation)
            throw Error(error.empty() ? "Could not learn the relation to " + acct : error);

        bool on = false;
        switch (toggle) {
            case UserToggle::follow:
                on = relation->following;
                break;
            case UserToggle::mute:
                on = relation->muting;
                break;
            case UserToggle::block:
                on = relation->blocking;
                break;
        }
        struct Direction {
            const char* key;
            bool def;
            const char* title;
            const char* verb;
        };
        // The first index is the numeric value of UserToggle, so the rows must keep the enum's
        // order; the second is 1 when the relation already exists and is to be undone. Blocking
        // and unblocking ask by default, the others only when the preference is on. The verb also
        // names the cue and fills the failure message.
        static const Direction directions[3][2] = {
            {{"confirm_follow", false, "Confirm Follow", "follow"},
             {"confirm_unfollow", false, "Confirm Unfollow", "unfollow"}},
            {{"confirm_mute", false, "Confirm Mute", "mute"},
             {"confirm_unmute", false, "Confirm Unmute", "unmute"}},
            {{"confirm_block", true, "Confirm Block", "block"},
             {"confirm_unblock", true, "Confirm Unblock", "unblock"}},
        };
        const Direction& d = directions[static_cast<int>(toggle)][on ? 1 : 0];
        if (!confirm(app, d.key, d.def, d.title,
                     std::string("Are you sure you want to ") + d.verb + " " + acct + "?"))
            return;

        // Three outcomes: empty when the session has already spoken, true on success, false on
        // failure.
        std::optional<bool> done;
        // Taken before the request and compared afterwards: an unchanged count means no error was
        // reported on this thread, so the failure still has to be spoken. Otherwise the user would
        // hear it twice.
        const unsigned long reported = Application::errors_reported_on_this_thread();
        const std::string& id = user->id;
        switch (toggle) {
            case UserToggle::follow:
                done = on ? account->unfollow(id) : account->follow(id);
                break;
            case UserToggle::block:
                done = on ? account->unblock(id) : account->block(id);
                break;
            case UserToggle::mute:
                if (on) {
                    // A missing platform backend counts as a failure, not as an already reported
                    // one.
                    done = account->_platform && account->_platform->unmute(id);
                } else if (account->platform_type() != "bluesky") {
                    // The mute dialog asks for the duration and speaks for itself.
                    on_gui(account, [account, user] {
                        const auto actions = chooser_actions();
                        if (!actions.show_mute_dialog) return not_available();
                        actions.show_mute_dialog(account, user);
                    });
                    return;
                } else {
                    done = account->_platform && account->_platform->mute(id);
                }
                break;
        }
        if (!done) return;  // the session said "User not found"
        if (*done)
            play(account.get(), d.verb);
        else if (Application::errors_reported_on_this_thread() == reported)
            speak("Could not " + std::string(d.verb) + " " + acct);  // else the backend told why
    } catch (const std::exception& e) {
        app.handle_error(e, context);
    } catch (...) {
        app.handle_error(std::current_exception(), context);
    }
}

// Dispatches one picker choice. A null account or an unknown type does nothing. Lookup and toggle
// branches return before their work is finished.
void run_chooser_choice(const ChooserChoice& choice) {
    const SessionRef account = choice.account;
    if (!account) return;
    const std::string text = chooser_text(choice.field);
    const std::string& type = choice.type;
    const auto actions = chooser_actions();

    if (type == TYPE_URL) {
        if (text.empty()) return;
        if (!picker_opens_url(text)) {
            speak("Cannot open this link: only web addresses are opened.");
            return;
        }
        if (!actions.open_url) return not_available();
        actions.open_url(account, text);
    } else if (type == TYPE_LIST || type == TYPE_LIST_R) {
        const bool add = type == TYPE_LIST;
        // `choice` is const, so a copy carries the change. Entry -1 fails the range test in
        // chosen_user, which makes it pass over the records held and use the text.
        ChooserChoice typed = choice;
        typed.entry = -1;  // always by lookup
        with_user(typed, text, [account, add](const UserPtr& user) {
            if (!user) return;
            // The hooks are read again because this runs later, after the lookup, when the set may
            // have been replaced.
            const auto a = chooser_actions();
            if (!a.open_lists) return not_available();
            a.open_lists(account, user, add);
        });
    } else if (type == TYPE_PROFILE_DIRECT) {
        with_user(choice, text, [account](const UserPtr& user) {
            if (!user) {
                speak("Could not find user");
                return;
            }
            const auto a = chooser_actions();
            if (!a.open_profile) return not_available();
            a.open_profile(account, user, user->acct + "'s profile");
        });
    } else if (type == TYPE_USER_TIMELINE_DIRECT) {
        // Only a handle is needed here, so the chosen record's handle or the typed text is used
        // without a lookup, and the filter question follows on the calling thread.
        const auto& users = choice.user_objects;
        std::string handle;
        if (choice.entry >= 0 && choice.entry < static_cast<int>(users.size()) &&
            users[static_cast<std::size_t>(choice.entry)])
            handle = users[static_cast<std::size_t>(choice.entry)]->acct;
        else
            handle = text;
        if (handle.empty()) return;
        _show_filter_dialog(account, handle);
    } else if (type == TYPE_ALIAS) {
        with_user(choice, text,
                  [account, text](const UserPtr& user) { set_alias(account, user, text); });
    } else if (type == TYPE_REPORT_USER) {
        with_user(choice, text, [account](const UserPtr& user) {
            if (!user) {
                speak("Could not find user");
                return;
            }
            const auto a = chooser_actions();
            if (!a.report_user) return not_available();
            // This runs after run_chooser_choice has returned, so a handler around that call could
            // not catch what the hook throws.
            try {
                a.report_user(account, user);
            } catch (const std::exception& e) {
                app_of(account).handle_error(e, "Report user");
            }
        });
    } else if (type == TYPE_FOLLOW_TOGGLE || type == TYPE_MUTE_TOGGLE ||
               type == TYPE_BLOCK_TOGGLE) {
        if (text.empty()) return;
        const UserToggle toggle = type == TYPE_FOLLOW_TOGGLE ? UserToggle::follow
                                  : type == TYPE_MUTE_TOGGLE ? UserToggle::mute
                                                             : UserToggle::block;
        // Toggles go by the text alone; the chosen row's record is not passed on, and
        // picker_toggle looks the user up itself.
        run_viewer_worker([account, toggle, text] { picker_toggle(account, toggle, text); });
    } else if (type == TYPE_FOLLOW_HASHTAG || type == TYPE_UNFOLLOW_HASHTAG) {
        // Refers into the local copy `actions`, which lives until the function returns, so the
        // reference stays valid for the call below.
        const auto& hook =
            type == TYPE_FOLLOW_HASHTAG ? actions.follow_hashtag : actions.unfollow_hashtag;
        const std::string name = hashtag_name(text);
        if (name.empty()) return;
        if (!hook) return not_available();
        hook(account, name);
    }
}

}  // namespace vantry
