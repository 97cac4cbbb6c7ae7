/*
 * Turns user records into list lines and profile text, keeps the on/off state of the viewer's
 * buttons, and sends account requests to workers. A selection goes through load_row, which shows
 * what is already known and hands a copied Request to a single reading loop; the Answer comes back
 * through post and is applied on the GUI thread. Actions take another path: with_home_id settles
 * the id, a worker makes the call, and a posted closure reports the outcome. Model fields are
 * changed on the GUI thread, and only the Loader is shared under a lock. The model must be owned
 * by a shared_ptr and have its port attached before start, since workers hold weak pointers and
 * apply drops answers when no port is set.
 */
#include "viewers/user_view_model.h"

#include <mutex>

#include "application.h"
#include "config.h"
#include "core/application_lookups.h"
#include "core/errors.h"
#include "mastodon_api.h"
#include "net/http.h"
#include "platforms/mastodon/client.h"
#include "render/application_render.h"
#include "render/text_utils.h"
#include "sound.h"
#include "speak.h"
#include "viewers/viewer_worker.h"

namespace vantry {

namespace {

constexpr std::size_t idx(UserButton b) { return static_cast<std::size_t>(b); }

// A missing, null or non-boolean value gives the fallback instead of throwing: {"muting": "yes"}
// read with fallback false is false.
bool flag(const json& object, const char* name, bool fallback) {
    if (!object.is_object() || !object.contains(name) || !object[name].is_boolean())
        return fallback;
    return object[name].get<bool>();
}

// Tests presence, not value: {"following": null} is false, but {"following": false} is true. Code
// that clears such a relation therefore has to remove the key.
bool present(const json& object, const char* name) {
    return object.is_object() && object.contains(name) && !object[name].is_null();
}

// Empty strings, zero, null and empty containers are false. Numbers need their own test because
// empty() is false for every number, so 0 would otherwise count as true.
bool truth(const json& v) {
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_null()) return false;
    if (v.is_string()) return !v.get<std::string>().empty();
    if (v.is_number()) return v.get<double>() != 0;
    return !v.empty();
}

// The mutual case is tested first, as either single test would also match it. With no relation the
// result is empty and user_info_text leaves the line out.
std::optional<std::string> phrase_of(bool following, bool followed_by) {
    if (following && followed_by) return "You follow each other";
    if (following) return "You follow them";
    if (followed_by) return "Follows you";
    return std::nullopt;
}

// Writes both halves of an opposite pair at once, so exactly one of them is on. With unfollow,
// follow and set = true, unfollow goes on and follow goes off.
void set_pair(RelationView& v, UserButton on_when_set, UserButton on_when_clear, bool set) {
    v.buttons[idx(on_when_set)] = set;
    v.buttons[idx(on_when_clear)] = !set;
}

// The first `n` characters (code points) of UTF-8 text.
std::string first_chars(const std::string& text, std::size_t n) {
    std::size_t chars = 0, i = 0;
    while (i < text.size()) {
        // UTF-8 continuation bytes have the form 10xxxxxx, which the mask turns into 0x80; only
        // the other bytes start a character and are counted.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            // The stop comes at the first byte of character n + 1, so the trailing bytes of
            // character n are kept. For the bytes C3 A9 61 and n = 1, the loop breaks at i = 2 and
            // returns the two bytes of the accented letter.
            if (chars == n) break;
            ++chars;
        }
        ++i;
    }
    return text.substr(0, i);
}

// Strings come back without JSON quotes and other values as their JSON text, so an id sent as the
// number 42 or as the string "42" gives the same result.
std::string text_of(const json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_null()) return {};
    return v.dump();
}

// The length test comes first, so the loop never indexes past the end of a short string.
bool digits(std::string_view s, std::size_t from, std::size_t n) {
    if (s.size() < from + n) return false;
    for (std::size_t i = from; i < from + n; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

// "2024-01-05" (or a full date-time) as "01/05/2024"; other text unchanged.
std::string last_posted(const std::string& s) {
    // The size test stands before s[4] and s[7] are read. Only the first ten characters matter, so
    // a time after the date is dropped.
    if (digits(s, 0, 4) && s.size() >= 10 && s[4] == '-' && digits(s, 5, 2) && s[7] == '-' &&
        digits(s, 8, 2))
        return s.substr(5, 2) + "/" + s.substr(8, 2) + "/" + s.substr(0, 4);
    return s;
}

std::string host_of(const std::string& url) {
    std::string host = url;
    if (auto scheme = host.find("://"); scheme != std::string::npos) host = host.substr(scheme + 3);
    // The path is cut before the search for '@': a profile path can contain '@' itself, and rfind
    // would then take the user name for the host. A port, if given, stays part of the result.
    host = host.substr(0, host.find_first_of("/?#"));
    if (auto at = host.rfind('@'); at != std::string::npos) host = host.substr(at + 1);
    return ascii_lower(host);
}

// The home server's id of a user read from another instance; nothing when the
// home server does not know that very user. Throws when the request fails.
std::optional<std::string> lookup_home_id(mastodon& account, const UniversalUser& user) {
    if (!account.api) throw Error("The account has no Mastodon client");
    const std::string handle = home_handle_of(user, account.api->api_base_url);
    // One hit is enough because the handle is exact. With resolve, the home server may look up an
    // account on its own instance when it does not have it yet.
    const json found = account.api->account_search(handle, 1, {{"resolve", true}});
    if (!found.is_array() || found.empty() || !found[0].is_object()) return std::nullopt;
    const json& hit = found[0];
    // Only the same person counts: a search hit that merely resembles the name
    // would be an unrelated local account.
    const bool same_handle = ascii_lower(text_of(hit.value("acct", json()))) == ascii_lower(handle);
    const std::string url = text_of(hit.value("url", json()));
    // The profile URL is a second proof of identity for a hit whose acct is written differently
    // from the handle built here. An empty URL never counts as a match.
    const bool same_profile = !url.empty() && user.url && *user.url == url;
    if (!same_handle && !same_profile) return std::nullopt;
    // A hit without an id is treated like no hit, so no caller goes on with an empty id.
    std::string id = text_of(hit.value("id", json()));
    if (id.empty()) return std::nullopt;
    return id;
}

// The application the session belongs to (tests build their own).
Application& app_of(const std::shared_ptr<mastodon>& account) {
    return account && account->app ? *account->app : get_app();
}

// Brings a worker's result back to the GUI thread, where port_, index_, generation_ and home_ids_
// are used; that is why those fields have no mutex.
void post(const std::shared_ptr<mastodon>& account, std::function<void()> fn) {
    post_to_gui(std::move(fn), &app_of(account));
}

bool on_mac() {
#ifdef __APPLE__
    return true;
#else
    return false;
#endif
}

}  // namespace

// --- plain rules -------------------------------------------------------------

RelationView relation_from_relationships(const json& answer, bool toggles) {
    // Starts with every button unset, which apply reads as "leave it as it is".
    RelationView v;
    if (!answer.is_array() || answer.empty()) return v;
    const json& r = answer[0];
    const bool following = flag(r, "following", false);
    const bool followed_by = flag(r, "followed_by", false);
    v.phrase = phrase_of(following, followed_by);
    set_pair(v, UserButton::unfollow, UserButton::follow, following);
    if (toggles) {
        // The four toggles depend on a follow. When the server leaves the fields out, boosts count
        // as shown and notifications as off, so Hide Boosts and Enable Notifications are the ones
        // offered.
        if (following) {
            set_pair(v, UserButton::hide_boosts, UserButton::show_boosts,
                     flag(r, "showing_reblogs", true));
            set_pair(v, UserButton::disable_notifications, UserButton::enable_notifications,
                     flag(r, "notifying", false));
        } else {
            // Set to off rather than left unset: a refresh keeps the old button states, so after
            // an unfollow the toggles would otherwise stay on.
            for (UserButton b :
                 {UserButton::show_boosts, UserButton::hide_boosts,
                  UserButton::enable_notifications, UserButton::disable_notifications})
                v.buttons[idx(b)] = false;
        }
    }
    set_pair(v, UserButton::unmute, UserButton::mute, flag(r, "muting", false));
    set_pair(v, UserButton::unblock, UserButton::block, flag(r, "blocking", false));
    return v;
}

RelationView relation_from_viewer(const json& viewer, bool toggles) {
    RelationView v;
    if (viewer.is_object()) {
        // Following, followed by and blocking are judged by the presence of their key, whereas
        // muted is judged by its value.
        const bool following = present(viewer, "following");
        v.phrase = phrase_of(following, present(viewer, "followedBy"));
        set_pair(v, UserButton::unfollow, UserButton::follow, following);
        set_pair(v, UserButton::unmute, UserButton::mute,
                 viewer.contains("muted") && truth(viewer["muted"]));
        set_pair(v, UserButton::unblock, UserButton::block, present(viewer, "blocking"));
    } else {
        // With no viewer state the relation is unknown, so both halves of each pair are offered
        // and no phrase is set.
        for (UserButton b : {UserButton::follow, UserButton::unfollow, UserButton::mute,
                             UserButton::unmute, UserButton::block, UserButton::unblock})
            v.buttons[idx(b)] = true;
    }
    // A viewer state does not tell how boosts and notifications stand, so all four are offered.
    // Mastodon accounts get here when the relationships request gave no usable answer.
    if (toggles)
        for (UserButton b : {UserButton::show_boosts, UserButton::hide_boosts,
                             UserButton::enable_notifications, UserButton::disable_notifications})
            v.buttons[idx(b)] = true;
    return v;
}

// An empty display name falls back to the acct: a locked user "ann" without name or note reads
// "ann (@ann), Protected".
std::string user_list_line(const UniversalUser& user) {
    std::string line =
        (user.display_name.empty() ? user.acct : user.display_name) + " (@" + user.acct + ")";
    if (user.locked) line += ", Protected";
    // Markup goes before the cut, so the 100 characters are all readable text and no tag is split.
    const std::string note = strip_html(user.note);
    if (!note.empty()) line += ", " + first_chars(note, 100);
    return line;
}

// Decides whether read_selection fetches the full profile. All three counts must be zero for the
// second test; a user with 0 followers but 3 posts and a creation date is not basic.
bool is_basic_profile(const UniversalUser& user) {
    return !user.created_at ||
           (user.followers_count == 0 && user.following_count == 0 && user.statuses_count == 0);
}

std::string user_info_text(const UniversalUser& user, const std::optional<std::string>& phrase,
                           bool lf_only) {
    std::vector<std::string> lines;
    lines.push_back("Name: " + (user.display_name.empty() ? user.acct : user.display_name));
    lines.push_back("Username: @" + user.acct);
    if (phrase) lines.push_back(*phrase);
    lines.push_back("Bio: " + html_to_text_for_edit(user.note, {}));
    const json fields = user.platform_attr("fields");
    // Fields that are not objects, or whose name or stripped value is empty, are skipped, so no
    // line shows a lone colon.
    if (fields.is_array())
        for (const auto& f : fields) {
            if (!f.is_object()) continue;
            const std::string name = text_of(f.value("name", json()));
            const std::string value = strip_html(text_of(f.value("value", json())));
            if (!name.empty() && !value.empty()) lines.push_back(name + ": " + value);
        }
    const json last = user.platform_attr("last_status_at");
    if (!last.is_null()) {
        const std::string text = text_of(last);
        if (!text.empty()) lines.push_back("Last posted: " + last_posted(text));
    }
    lines.push_back("Followers: " + std::to_string(user.followers_count));
    lines.push_back("Following: " + std::to_string(user.following_count));
    lines.push_back("Posts: " + std::to_string(user.statuses_count));
    lines.push_back("Created: " + (user.created_at ? parse_date(user.created_at) : "Unknown"));
    lines.push_back(std::string("Locked: ") + (user.locked ? "True" : "False"));
    std::string text;
    const char* sep = lf_only ? "\n" : "\r\n";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The separator goes in front of every line but the first, so the text does not end with
        // an empty line.
        if (i) text += sep;
        text += lines[i];
    }
    // The separator alone is not enough here: the bio or a field may carry its own CR, which has
    // to go as well.
    if (lf_only) {
        std::string out;
        for (char c : text)
            if (c != '\r') out += c;
        return out;
    }
    return text;
}

std::string home_handle_of(const UniversalUser& user, const std::string& home_url) {
    std::string handle = user.acct;
    while (!handle.empty() && handle.front() == '@') handle.erase(0, 1);
    // Leading '@' signs are gone by now, so the first one left separates name and domain. Left in
    // place, one would be found at position 0 and make the name empty.
    const auto at = handle.find('@');
    // A domain inside the acct wins over the instance the user was read from, since that instance
    // may itself list people from elsewhere. With neither, the domain is empty and the bare name
    // is returned.
    const std::string domain =
        at == std::string::npos
            ? (user._instance_url ? host_of(*user._instance_url) : std::string())
            : ascii_lower(handle.substr(at + 1));
    const std::string name = handle.substr(0, at);
    if (domain.empty() || domain == host_of(home_url)) return name;
    return name + "@" + domain;
}

// --- the model ----------------------------------------------------------------

struct UserViewModel::Request {
    // Number of the load that made this request; apply compares it with the model's current
    // number.
    unsigned generation = 0;
    int row = 0;
    // Kept for its identity: replace_user finds the list entry by this very pointer. The worker
    // reads the copy below instead.
    UserPtr original;
    UniversalUser user;  // a copy: the worker never reads a shared record
    // Key into home_ids_, carried along so that the id found can be stored under the user it was
    // found for.
    std::string key;
    // The id from an earlier lookup, if there was one; it saves the search request.
    std::optional<std::string> home_id;
    // The user's own id is valid on another instance only and must not be sent to the home server.
    bool remote = false;
};

// What the worker hands back to the GUI thread. A null fetched means the list entry stays, and an
// empty home_id means nothing is remembered, so the next load looks the user up again.
struct UserViewModel::Answer {
    unsigned generation = 0;
    int row = 0;
    UserPtr original;
    UserPtr fetched;
    RelationView relation;
    std::string key;
    std::optional<std::string> home_id;
};

// One worker at a time reads selections; a selection made meanwhile waits, and
// only the newest one waiting is read next.
struct UserViewModel::Loader {
    // Guards busy and pending, which both the GUI thread and the reading worker change.
    std::mutex lock;
    // Set on the GUI thread before the worker starts, and cleared by the worker under the same
    // lock with which it finds nothing pending.
    bool busy = false;
    // A single slot, not a queue: a newer selection overwrites the one waiting.
    std::optional<Request> pending;
};

namespace {

UserViewModel::Answer read_selection(mastodon& account, bool toggles,
                                     const UserViewModel::Request& req);

}  // namespace

// A null list is replaced by an empty one, so users_ can be dereferenced everywhere. The body
// tests account_ because the parameter has already been moved from.
UserViewModel::UserViewModel(std::shared_ptr<mastodon> account, SharedUserList users)
    : account_(std::move(account)),
      users_(users ? std::move(users) : std::make_shared<std::vector<UserPtr>>()),
      loader_(std::make_shared<Loader>()) {
    toggles_ = account_ && account_->platform_type() == "mastodon";
}

std::vector<std::string> UserViewModel::list_lines() const {
    std::vector<std::string> lines;
    // A null entry still yields an empty line, so that line numbers and row indices stay in step.
    for (const auto& u : *users_) lines.push_back(u ? user_list_line(*u) : std::string());
    return lines;
}

// Null for an empty list, an index out of range or a null entry; callers test the result instead
// of the index.
UserPtr UserViewModel::selected_user() const {
    if (index_ < 0 || index_ >= static_cast<int>(users_->size())) return nullptr;
    return (*users_)[static_cast<std::size_t>(index_)];
}

// The same id can name different people on different instances, so the instance is part of the
// key. The line feed keeps the two parts apart.
std::string UserViewModel::key_of(const UniversalUser& user) const {
    return user.id + "\n" + user._instance_url.value_or("");
}

// The state is recorded even without a window, since enabled() and the key handlers read it from
// here.
void UserViewModel::set_enabled(UserButton button, bool on) {
    enabled_[idx(button)] = on;
    if (port_) port_->set_button_enabled(button, on);
}

void UserViewModel::show_info(const UniversalUser& user, const std::optional<std::string>& phrase) {
    if (port_) port_->set_info_text(user_info_text(user, phrase, on_mac()));
}

void UserViewModel::start() {
    for (std::size_t b = 0; b < kUserButtonCount; ++b)
        set_enabled(static_cast<UserButton>(b), false);
    if (!has_users()) {
        if (port_) port_->set_info_text("No users");
        return;
    }
    // These four do not depend on the relation, so they are switched on once and no later load
    // turns them off. Message and timeline follow in load_row.
    for (UserButton b :
         {UserButton::image, UserButton::followers, UserButton::following, UserButton::report})
        set_enabled(b, true);
    select(0);
}

// A bad row or a null entry leaves the current selection and any running load untouched. index_
// has to be set first, because load_row reads the user through it.
void UserViewModel::select(int row) {
    if (row < 0 || row >= static_cast<int>(users_->size()) || !(*users_)[row]) return;
    index_ = row;
    load_row(false);
}

// Buttons and text keep their present state until the new answer arrives.
void UserViewModel::refresh() { load_row(true); }

void UserViewModel::load_row(bool keep_buttons) {
    UserPtr user = selected_user();
    if (!user || !account_) return;
    // From here on every earlier answer is outdated, including one a worker is reading right now:
    // apply will no longer take its buttons or text.
    const unsigned generation = ++generation_;
    if (!keep_buttons) {
        // Another user's relation says nothing about this one: off until read.
        for (std::size_t b = 0; b < kRelationButtonCount; ++b)
            set_enabled(static_cast<UserButton>(b), false);
        show_info(*user, std::nullopt);
    }
    // Both need only the acct, which is already known, so they do not wait for the worker.
    set_enabled(UserButton::message, true);
    set_enabled(UserButton::timeline, true);

    Request req;
    req.generation = generation;
    req.row = index_;
    req.original = user;
    req.user = *user;
    req.key = key_of(*user);
    // The instance URL matters only for accounts with toggles; for the others the user's own id is
    // used as it is.
    req.remote = toggles_ && user->_instance_url.has_value();
    if (auto it = home_ids_.find(req.key); it != home_ids_.end()) req.home_id = it->second;

    {
        // If row 0 is being read while rows 1, 2 and 3 are selected, each overwrites the last in
        // pending and only row 3 is read next. Testing and setting busy under one lock keeps a
        // second worker from starting.
        std::lock_guard g(loader_->lock);
        if (loader_->busy) {
            loader_->pending = std::move(req);
            return;
        }
        loader_->busy = true;
    }
    // A weak pointer, so a slow request does not keep a closed viewer alive. The loader and
    // account are held strongly, as the loop goes on using them without the model.
    std::weak_ptr<UserViewModel> weak = weak_from_this();
    run_viewer_worker([weak, loader = loader_, account = account_, toggles = toggles_,
                       req = std::move(req)]() mutable {
        for (;;) {
            Answer answer;
            try {
                answer = read_selection(*account, toggles, req);
            } catch (...) {
                // busy has to fall before the exception leaves the loop; otherwise later
                // selections would only be parked in pending with nobody to read them.
                std::lock_guard g(loader->lock);
                loader->busy = false;
                throw;
            }
            post(account, [weak, answer = std::move(answer)]() mutable {
                if (auto self = weak.lock()) self->apply(std::move(answer));
            });
            // Looking at pending and clearing busy must happen under one lock: a selection
            // arriving in between would be parked after the last look and never read. The guard
            // ends with this pass, so the lock is not held during the next read.
            std::lock_guard g(loader->lock);
            if (!loader->pending) {
                loader->busy = false;
                return;
            }
            // Moving out of an optional leaves it engaged, so the reset is needed; without it the
            // loop would run again with an emptied request.
            req = std::move(*loader->pending);
            loader->pending.reset();
        }
    });
}

namespace {

// Works in three steps: settle the id, complete a basic profile, read the relation. A failed
// request in any step is swallowed and the next step goes on with what is known, so the viewer
// still gets an answer.
UserViewModel::Answer read_selection(mastodon& account, bool toggles,
                                     const UserViewModel::Request& req) {
    UserViewModel::Answer a;
    a.generation = req.generation;
    a.row = req.row;
    a.original = req.original;
    a.key = req.key;
    a.home_id = req.home_id;
    std::optional<std::string> id;
    if (!req.remote) {
        id = req.user.id;
    } else if (req.home_id) {
        id = req.home_id;
    } else {
        // A remote id names someone else on the home server: never asked about.
        try {
            id = lookup_home_id(account, req.user);
        } catch (...) {
        }
        a.home_id = id;
    }
    // The record whose viewer state is used: the fetched profile when there is one, otherwise the
    // copy in the request.
    const UniversalUser* current = &req.user;
    // A profile that already has a date and counts is not fetched again, and without a valid id
    // nothing can be fetched.
    if (id && is_basic_profile(req.user)) {
        try {
            a.fetched = account.get_user(*id);
        } catch (...) {
            a.fetched = nullptr;
        }
        if (a.fetched) current = a.fetched.get();
    }
    if (toggles) {
        bool answered = false;
        if (id && account.api) {
            try {
                // Any list counts as an answer, even an empty one, which then sets no button.
                const json relations = account.api->account_relationships({*id});
                if (relations.is_array()) {
                    a.relation = relation_from_relationships(relations, true);
                    answered = true;
                }
            } catch (...) {
            }
        }
        // Reached without an id, without a client, or when the request failed or returned no list.
        // If there is no viewer state either, all relation buttons go on, and pressing one starts
        // the lookup in with_home_id again.
        if (!answered) a.relation = relation_from_viewer(current->platform_attr("viewer"), true);
    } else {
        a.relation = relation_from_viewer(current->platform_attr("viewer"), false);
    }
    return a;
}

}  // namespace

void UserViewModel::apply(Answer answer) {
    if (!port_) return;
    // The home id and the fetched profile are kept even from an outdated answer, because they hold
    // for that user whatever is selected now. Only buttons and text depend on the generation.
    if (answer.home_id) home_ids_[answer.key] = *answer.home_id;
    if (answer.fetched) replace_user(answer.original, answer.fetched);
    if (answer.generation != generation_) return;  // a newer selection is on its way
    for (std::size_t b = 0; b < kRelationButtonCount; ++b)
        if (answer.relation.buttons[b])
            set_enabled(static_cast<UserButton>(b), *answer.relation.buttons[b]);
    set_enabled(UserButton::message, true);
    set_enabled(UserButton::timeline, true);
    // The user is read from the list again, after replace_user, so the text shows the newly
    // fetched profile.
    if (UserPtr user = selected_user()) show_info(*user, answer.relation.phrase);
}

// Matches by pointer, not by id. If the entry was already replaced meanwhile, nothing matches and
// the newer record stays. The write goes into the shared list, so whoever opened the viewer sees
// it too.
void UserViewModel::replace_user(const UserPtr& before, const UserPtr& after) {
    for (auto& entry : *users_)
        if (entry == before) {
            entry = after;
            return;
        }
}

// When the id is already known, then runs at once, before this returns; otherwise it runs later on
// the GUI thread. It gets the user selected at the time of the call, even if the selection has
// moved since.
void UserViewModel::with_home_id(std::function<void(const UserPtr&, const std::string&)> then) {
    UserPtr user = selected_user();
    if (!user || !account_) return;
    if (!toggles_ || !user->_instance_url) {
        then(user, user->id);
        return;
    }
    const std::string key = key_of(*user);
    if (auto it = home_ids_.find(key); it != home_ids_.end()) {
        then(user, it->second);
        return;
    }
    speak("Looking up user...");
    std::weak_ptr<UserViewModel> weak = weak_from_this();
    // The worker reads the snapshot; the shared pointer is only carried along for then.
    run_viewer_worker([weak, account = account_, user, snapshot = *user, key, then] {
        std::optional<std::string> id;
        std::exception_ptr error;
        try {
            id = lookup_home_id(*account, snapshot);
        } catch (...) {
            error = std::current_exception();
        }
        post(account, [weak, account, user, key, id, error, then] {
            if (error) {
                app_of(account).handle_error(error, "Look up user");
                return;
            }
            if (!id) {
                speak("User not found on your instance");
                return;
            }
            // The callers' closures capture a plain this, so then may run only while self keeps
            // the model alive. Errors and the "not found" speech above do not need the model and
            // are reported even after the window has closed.
            auto self = weak.lock();
            if (!self || !self->port_) return;
            self->home_ids_[key] = *id;
            then(user, *id);
        });
    });
}

// One session call on the selected user (by its home id), on a worker: the cue
// and speech only when it succeeded.
void UserViewModel::user_action(const char* verb, const char* cue, const char* done_speech,
                                const std::string& context, bool refresh_after,
                                const char* viewer_key, std::optional<bool> viewer_value) {
    // Copied into a string so that the comparisons below compare text. cue, done_speech and
    // viewer_key travel on as bare pointers, so callers must pass strings that outlive the worker,
    // such as literals.
    const std::string action = verb;
    with_home_id([this, action, cue, done_speech, context, refresh_after, viewer_key, viewer_value](
                     const UserPtr& user, const std::string& id) {
        std::weak_ptr<UserViewModel> weak = weak_from_this();
        run_viewer_worker([weak, account = account_, action, cue, done_speech, context,
                           refresh_after, viewer_key, viewer_value, user, id] {
            // Separates three outcomes: true plays the cue, false speaks the failure, and no
            // value, as with a verb outside the chain below, does neither.
            std::optional<bool> result;
            std::exception_ptr error;
            try {
                if (action == "follow")
                    result = account->follow(id);
                else if (action == "unfollow")
                    result = account->unfollow(id);
                else if (action == "mute")
                    result = account->mute(id);
                else if (action == "unmute")
                    result = account->unmute(id);
                else if (action == "block")
                    result = account->block(id);
                else if (action == "unblock")
                    result = account->unblock(id);
            } catch (...) {
                error = std::current_exception();
            }
            post(account, [weak, account, action, cue, done_speech, context, refresh_after,
                           viewer_key, viewer_value, user, result, error] {
                auto self = weak.lock();
                if (error) {
                    app_of(account).handle_error(error, context);
                    return;
                }
                if (result && *result) {
                    play(account.get(), cue);
                    if (done_speech) speak(done_speech);
                    // A Bluesky record carries the relation it was read with;
                    // it is brought up to date so the buttons follow.
                    if (self && viewer_key && user->_platform == "bluesky") {
                        // The shared record is not edited in place, as others may hold it; a
                        // changed copy takes its place in the list.
                        auto changed = std::make_shared<UniversalUser>(*user);
                        if (!changed->_platform_data.is_object())
                            changed->_platform_data = json::object();
                        json& viewer = changed->_platform_data["viewer"];
                        // The lookup above creates a null entry when the key is missing, so it is
                        // turned into an object before a key is set or erased.
                        if (!viewer.is_object()) viewer = json::object();
                        // relation_from_viewer judges muted by its value but following and
                        // blocking by presence. Storing false works for muted only; the other keys
                        // have to be erased to read as cleared.
                        if (viewer_value && *viewer_value)
                            viewer[viewer_key] = true;
                        else if (std::string(viewer_key) == "muted")
                            viewer[viewer_key] = false;
                        else
                            viewer.erase(viewer_key);
                        // The swap comes before the refresh below, which reads the selected entry
                        // from the list.
                        self->replace_user(user, changed);
                    }
                } else if (result) {
                    speak("Could not " + action + " " + user->acct);
                }
                // Runs after a refused action too, but not after an error, which has already
                // returned.
                if (refresh_after && self && self->port_) self->refresh();
            });
        });
    });
}

// The acct goes into the error context, so the user is fetched here first. No speech is passed:
// success is told by the cue alone.
void UserViewModel::follow() {
    if (UserPtr u = selected_user())
        user_action("follow", "follow", nullptr, "Follow " + u->acct, false, "following", true);
}
void UserViewModel::unfollow() {
    if (UserPtr u = selected_user())
        user_action("unfollow", "unfollow", nullptr, "Unfollow " + u->acct, false, "following",
                    false);
}
// No check of the selection is needed here: with_home_id does nothing without a selected user or
// an account.
void UserViewModel::mute() {
    user_action("mute", "mute", "Muted", "Mute user", true, "muted", true);
}
void UserViewModel::unmute() {
    user_action("unmute", "unmute", "Unmuted", "Unmute user", true, "muted", false);
}
void UserViewModel::block() {
    UserPtr u = selected_user();
    if (!u) return;
    auto& app = app_of(account_);
    // The question is asked before any request is made. It is skipped when there are no
    // preferences or confirm_block is off; an unset preference counts as on, and any answer but 1
    // cancels.
    if (app.prefs && app.prefs->get_bool("confirm_block", true) &&
        app.question("Confirm Block", "Are you sure you want to block " + u->acct + "?") != 1)
        return;
    user_action("block", "block", "Blocked", "Block user", true, "blocking", true);
}
void UserViewModel::unblock() {
    user_action("unblock", "unblock", "Unblocked", "Unblock user", true, "blocking", false);
}

// Sends a follow call with one option: on Mastodon, following an account already followed updates
// its settings, so hide_boosts becomes a follow with reblogs = false.
void UserViewModel::boosts_or_notifications(const char* param, bool value, const char* cue,
                                            const std::string& speech, const char* context) {
    // param and context are copied here, but cue is passed on as a bare pointer and must outlive
    // the worker.
    const std::string name = param;
    const std::string ctx = context;
    with_home_id([this, name, value, cue, speech, ctx](const UserPtr& user, const std::string& id) {
        std::weak_ptr<UserViewModel> weak = weak_from_this();
        run_viewer_worker([weak, account = account_, name, value, cue, speech, ctx, user, id] {
            std::exception_ptr error;
            try {
                if (!account->api) throw Error("The account has no Mastodon client");
                // The answer is not used: the call counts as done when it does not throw, and the
                // refresh afterwards reads the new state.
                account->api->account_follow(id, {{name, value}});
            } catch (...) {
                error = std::current_exception();
            }
            post(account, [weak, account, cue, speech, ctx, user, error] {
                if (error) {
                    app_of(account).handle_error(error, ctx);
                    return;
                }
                play(account.get(), cue);
                speak(speech + user->acct);
                // Cue and speech come even when the window has closed; only the refresh needs the
                // model and its port.
                auto self = weak.lock();
                if (self && self->port_) self->refresh();
            });
        });
    });
}

// The option is sent as reblogs, and relation_from_relationships reads it back as showing_reblogs.
// In the same way, notify comes back as notifying.
void UserViewModel::show_boosts() {
    boosts_or_notifications("reblogs", true, "unmute", "Showing boosts from ", "show boosts");
}
void UserViewModel::hide_boosts() {
    boosts_or_notifications("reblogs", false, "mute", "Hiding boosts from ", "hide boosts");
}
void UserViewModel::enable_notifications() {
    boosts_or_notifications("notify", true, "unmute", "Notifications enabled for ",
                            "enable notifications");
}
void UserViewModel::disable_notifications() {
    boosts_or_notifications("notify", false, "mute", "Notifications disabled for ",
                            "disable notifications");
}

void UserViewModel::message() {
    if (UserPtr u = selected_user(); u && port_) port_->message_user(u->acct);
}

void UserViewModel::timeline() {
    if (UserPtr u = selected_user(); u && port_) port_->open_user_timeline(u->acct);
}

void UserViewModel::image() {
    if (UserPtr u = selected_user(); u && port_) port_->open_profile_image(u);
}

void UserViewModel::report() {
    // The closure may run at once or after a lookup, and on the immediate path with_home_id does
    // not test port_, so it is tested here.
    with_home_id([this](const UserPtr& user, const std::string& id) {
        if (!port_) return;
        if (id == user->id && !user->_instance_url) {
            port_->report_user(user);
            return;
        }
        // The report names the user as the home server knows them.
        auto local = std::make_shared<UniversalUser>(*user);
        local->id = id;
        // The id now belongs to the home server, so the instance must go as well; with it, the
        // record would still count as read from elsewhere.
        local->_instance_url.reset();
        port_->report_user(local);
    });
}

// Uses the home id, so the list comes from the account's own server even for a user read from
// another instance.
void UserViewModel::user_list(bool followers) {
    with_home_id([this, followers](const UserPtr&, const std::string& id) {
        std::weak_ptr<UserViewModel> weak = weak_from_this();
        run_viewer_worker([weak, account = account_, followers, id] {
            std::vector<UserPtr> list;
            std::exception_ptr error;
            try {
                list = followers ? account->followers(id) : account->following(id);
            } catch (...) {
                error = std::current_exception();
            }
            // The closure is mutable so that the list can be moved out of it instead of copied.
            post(account, [weak, account, followers, list = std::move(list), error]() mutable {
                if (error) {
                    app_of(account).handle_error(error, followers ? "followers" : "following");
                    return;
                }
                if (list.empty()) {
                    speak("No users found");
                    return;
                }
                auto self = weak.lock();
                if (!self || !self->port_) return;
                // The new viewer gets a list of its own, so profiles replaced there do not change
                // this viewer's list.
                self->port_->open_user_list(
                    followers ? "Followers" : "Following",
                    std::make_shared<std::vector<UserPtr>>(std::move(list)));
            });
        });
    });
}

void UserViewModel::followers() { user_list(true); }
void UserViewModel::following() { user_list(false); }

// Only the acct goes to the worker, not the shared record. Inside this member the free function of
// the same name is hidden, so it has to be called with its full namespace.
void UserViewModel::speak_user() {
    UserPtr u = selected_user();
    if (!u || !account_) return;
    run_viewer_worker([account = account_, acct = u->acct] {
        Application& app = app_of(account);
        const std::string tmpl =
            app.prefs ? app.prefs->get_string("userTemplate", "") : std::string();
        ::vantry::speak_user(*account, {acct}, [&](const UniversalUser& user) {
            return template_to_string(user, tmpl, account.get());
        });
    });
}

// Goes by the kept state of the follow button and makes no request to find out the relation;
// unfollow_key does the same with its own button.
void UserViewModel::follow_key() {
    if (!has_users()) return;
    if (enabled(UserButton::follow))
        follow();
    else
        speak("Already following");
}

void UserViewModel::unfollow_key() {
    if (!has_users()) return;
    if (enabled(UserButton::unfollow))
        unfollow();
    else
        speak("Not following");
}

}  // namespace vantry
