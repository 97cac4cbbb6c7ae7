// The session's action front: every operation forwards to the backend; posting
// speaks its failures, the user operations accept a name, and the follower lists
// derive their sets from the followers and the following list.
#include "session/session_actions.h"

#include <chrono>
#include <ctime>
#include <map>
#include <mutex>
#include <unordered_set>

#include "application.h"
#include "core/errors.h"
#include "mastodon_api.h"
#include "speak.h"

namespace vantry {

namespace {

// Guards the map behind fetchers(); hold it for every access, as registration and follow_list do.
std::mutex g_fetchers_lock;
std::map<std::string, FollowListFetcher>& fetchers() {
    // Created on first use, so a fetcher can be registered during static initialisation without
    // depending on the order of source files.
    static std::map<std::string, FollowListFetcher> f;
    return f;
}

// False for an empty string and for "-1"; resolve_user_id uses this to tell ids from names.
bool only_digits(const std::string& s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

int current_local_year() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills the caller's own struct, not a buffer shared between threads. tm_year
    // counts from 1900, so 125 means 2025.
    localtime_r(&now, &local);
    return local.tm_year + 1900;
}

// Reads the year from the first four characters: "2023-05-01" gives 2023. A value that is no
// string, is too short or does not start with four digits gives nothing, so stoi sees only digits.
std::optional<int> year_of(const json& date) {
    if (!date.is_string()) return std::nullopt;
    const std::string s = date.get<std::string>();
    if (s.size() < 4 || !only_digits(s.substr(0, 4))) return std::nullopt;
    return std::stoi(s.substr(0, 4));
}

// Throws when no backend is set. Only post turns that into speech; the other operations let it
// reach their caller.
PlatformAccount& backend_of(const mastodon& s) {
    if (!s._platform) throw Error("The account is not signed in");
    return *s._platform;
}

}  // namespace

void set_follow_list_fetcher(const std::string& platform_name, FollowListFetcher fetcher) {
    std::lock_guard g(g_fetchers_lock);
    // A later registration under the same platform name replaces the earlier one.
    fetchers()[platform_name] = std::move(fetcher);
}

// With member true this is the intersection, with false the difference, compared by id. For list
// a, b, c and other b, d the results are b, and a, c. Order and duplicates of `list` are kept, and
// null users are skipped on both sides.
std::vector<UserPtr> users_in_order_where(const std::vector<UserPtr>& list,
                                          const std::vector<UserPtr>& other, bool member) {
    std::unordered_set<std::string> ids;
    ids.reserve(other.size());
    for (const auto& u : other)
        if (u) ids.insert(u->id);
    std::vector<UserPtr> out;
    for (const auto& u : list)
        if (u && (ids.count(u->id) > 0) == member) out.push_back(u);
    return out;
}

// --- posts -----------------------------------------------------------------

StatusPtr mastodon::post(const std::string& text, const std::optional<std::string>& id,
                         const std::optional<std::string>& visibility,
                         const std::optional<std::string>& spoiler_text, const json& options) {
    try {
        // backend_of is called inside the try so that a missing sign-in is spoken like any other
        // posting failure.
        return backend_of(*this).post(text, id, visibility, spoiler_text, options);
    } catch (const std::exception& e) {
        speak(e.what());
        return nullptr;
    } catch (...) {
        speak("Unknown error");
        return nullptr;
    }
}

// Unlike post, these calls catch nothing, so callers have to handle backend errors.
bool mastodon::boost(const std::string& id) { return backend_of(*this).boost(id); }
bool mastodon::unboost(const std::string& id) { return backend_of(*this).unboost(id); }
bool mastodon::favourite(const std::string& id) { return backend_of(*this).favourite(id); }
bool mastodon::unfavourite(const std::string& id) { return backend_of(*this).unfavourite(id); }

StatusPtr mastodon::quote(const UniversalStatus& status, const std::string& text,
                          const std::optional<std::string>& visibility,
                          const std::optional<std::string>& language) {
    return backend_of(*this).quote(status, text, visibility, language);
}

StatusPtr mastodon::edit(const std::string& status_id, const std::string& text,
                         const std::optional<std::string>& visibility,
                         const std::optional<std::string>& spoiler_text,
                         const std::optional<std::vector<std::string>>& media_ids,
                         const std::optional<std::string>& language, const json& options) {
    return backend_of(*this).edit(status_id, text, visibility, spoiler_text, media_ids, language,
                                  options);
}

bool mastodon::mute_conversation(const std::string& status_id) {
    return backend_of(*this).mute_conversation(status_id);
}

bool mastodon::unmute_conversation(const std::string& status_id) {
    return backend_of(*this).unmute_conversation(status_id);
}

// --- users -----------------------------------------------------------------

std::optional<std::string> mastodon::resolve_user_id(const std::string& user_id) {
    // Only an all-digit string passes unchecked. "@123" is looked up as the name "123", and so is
    // an id that contains other characters.
    if (only_digits(user_id)) return user_id;
    std::string name = user_id;
    while (!name.empty() && name.front() == '@') name.erase(0, 1);
    UserPtr found;
    try {
        found = lookup_user_name(*this, name);
    } catch (...) {
        // A failed lookup is treated like an unknown name, so the user hears the same message for
        // both.
        found = nullptr;
    }
    // An id of "-1" counts as not found, the same as a null user or an empty id.
    if (!found || found->id.empty() || found->id == "-1") {
        speak("User not found");
        return std::nullopt;
    }
    return found->id;
}

// An empty result means the name could not be resolved and that was already spoken; otherwise the
// value is the backend's answer. The other user operations that call resolve_user_id work the same
// way.
std::optional<bool> mastodon::follow(const std::string& user_id) {
    auto id = resolve_user_id(user_id);
    if (!id) return std::nullopt;
    return backend_of(*this).follow(*id);
}

std::optional<bool> mastodon::unfollow(const std::string& user_id) {
    auto id = resolve_user_id(user_id);
    if (!id) return std::nullopt;
    return backend_of(*this).unfollow(*id);
}

std::optional<bool> mastodon::block(const std::string& user_id) {
    auto id = resolve_user_id(user_id);
    if (!id) return std::nullopt;
    return backend_of(*this).block(*id);
}

std::optional<bool> mastodon::unblock(const std::string& user_id) {
    auto id = resolve_user_id(user_id);
    if (!id) return std::nullopt;
    return backend_of(*this).unblock(*id);
}

std::optional<bool> mastodon::mute(const std::string& user_id) {
    auto id = resolve_user_id(user_id);
    if (!id) return std::nullopt;
    return backend_of(*this).mute(*id);
}

std::optional<bool> mastodon::unmute(const std::string& user_id) {
    auto id = resolve_user_id(user_id);
    if (!id) return std::nullopt;
    return backend_of(*this).unmute(*id);
}

// Passes the id on unresolved, so a name is not looked up here as it is in follow.
UserPtr mastodon::get_user(const std::string& user_id) {
    return backend_of(*this).get_user(user_id);
}

std::vector<UserPtr> mastodon::search_users(const std::string& query, int limit) {
    return backend_of(*this).search_users(query, limit);
}

bool mastodon::accept_follow_request(const std::string& user_id) {
    return backend_of(*this).accept_follow_request(user_id);
}

bool mastodon::reject_follow_request(const std::string& user_id) {
    return backend_of(*this).reject_follow_request(user_id);
}

// --- follower lists --------------------------------------------------------

namespace {

// Takes the page count from user_limit, with a floor of 1: a setting of 0 gives 1, and without
// preferences it stays 4. A fetcher registered for the platform takes precedence over the
// backend's own follow_list.
std::vector<UserPtr> follow_list(mastodon& s, bool followers, const std::string& id) {
    PlatformAccount& backend = backend_of(s);
    int pages = 4;
    if (s.app && s.app->prefs)
        pages = static_cast<int>(std::max<long long>(1, s.app->prefs->get_int("user_limit", 4)));
    FollowListFetcher fetcher;
    {
        std::lock_guard g(g_fetchers_lock);
        auto it = fetchers().find(backend.platform_name);
        // Copied under the lock and called after its release, so a slow fetch does not hold up
        // others and a fetcher may itself register one without deadlock.
        if (it != fetchers().end()) fetcher = it->second;
    }
    if (fetcher) return fetcher(backend, followers, id, 80, pages);
    return backend.follow_list(followers, id, 80, pages);
}

}  // namespace

std::vector<UserPtr> mastodon::followers(const std::string& id) {
    return follow_list(*this, true, id);
}
std::vector<UserPtr> mastodon::following(const std::string& id) {
    return follow_list(*this, false, id);
}

// Keeps the order of the following list. Each call fetches both lists anew, as do the two methods
// below.
std::vector<UserPtr> mastodon::mutual_following() {
    auto fs = followers(me_id());
    auto fg = following(me_id());
    return users_in_order_where(fg, fs, true);
}

// Followers the account does not follow back, in follower order.
std::vector<UserPtr> mastodon::not_following() {
    auto fs = followers(me_id());
    auto fg = following(me_id());
    return users_in_order_where(fs, fg, false);
}

// Only as complete as the fetched lists: a follower missing from the fetched pages shows up here
// as not following back.
std::vector<UserPtr> mastodon::not_following_me() {
    auto fs = followers(me_id());
    auto fg = following(me_id());
    return users_in_order_where(fg, fs, false);
}

std::vector<UserPtr> mastodon::havent_posted() {
    const int year = current_local_year();
    std::vector<UserPtr> out;
    for (const auto& u : following(me_id())) {
        if (!u) continue;
        auto y = year_of(u->platform_attr("last_status_at"));
        // Leaves the whole previous year out: in 2025, a last post from 2023 is listed and one
        // from 2024 is not. Users without a readable date are not listed either.
        if (y && *y < year - 1) out.push_back(u);
    }
    return out;
}

}  // namespace vantry
