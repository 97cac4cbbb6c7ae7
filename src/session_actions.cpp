// The session's action front: every operation forwards to the backend; posting
// speaks its failures, the user operations accept a name, and the follower lists
// derive their sets from the followers and the following list.
#include "session_actions.h"

#include <chrono>
#include <ctime>
#include <map>
#include <mutex>
#include <unordered_set>

#include "application.h"
#include "errors.h"
#include "mastodon_api.h"
#include "platforms/bluesky/account.h"
#include "platforms/bluesky/client.h"
#include "platforms/bluesky/models.h"
#include "platforms/mastodon/account.h"
#include "platforms/mastodon/client.h"
#include "platforms/mastodon/models.h"
#include "speak.h"

namespace vantry {

namespace {

// Guards the map behind fetchers(). That function takes no lock itself, so a caller must hold this
// one for as long as it uses the returned reference or an iterator into the map.
std::mutex g_fetchers_lock;
// The map is built on the first call, so a fetcher registered during another file's static
// initialisation already finds it constructed.
std::map<std::string, FollowListFetcher>& fetchers() {
    static std::map<std::string, FollowListFetcher> f;
    return f;
}

// Mastodon: every page through the client, so that a failure is seen as one.
std::vector<UserPtr> mastodon_follow_list(PlatformAccount& backend, bool followers, const std::string& user_id,
                                          int limit, int max_pages) {
    // Fetchers receive the base type, so the concrete account is recovered here. A wrong backend
    // or an absent client throws, because an empty result would read as a user with nobody in the
    // list.
    auto* m = dynamic_cast<MastodonAccount*>(&backend);
    if (!m || !m->api) throw Error("The account has no Mastodon client");
    json params = {{"limit", limit}};
    MastodonResponse page = followers ? m->api->account_followers(user_id, params)
                                      : m->api->account_following(user_id, params);
    std::vector<UserPtr> out;
    // The count starts at 1 because the first page was requested above. With max_pages 4 the loop
    // asks for at most three more, and the limit is tested before fetch_next so that no page is
    // requested only to be dropped. A limit below 1 still yields the first page.
    for (int pages = 1;; ++pages) {
        for (auto& u : mastodon_users_to_universal(page.data)) {
            if (!u) continue;
            // The cache must get the user before the move on the next line, which leaves u empty.
            if (m->user_cache) m->user_cache->add_user(u);
            out.push_back(std::move(u));
        }
        if (pages >= max_pages) break;
        auto next = m->api->fetch_next(page);
        if (!next) break;
        page = std::move(*next);
    }
    return out;
}

// Bluesky: every page through the AT Protocol client, for the same reason.
std::vector<UserPtr> bluesky_follow_list(PlatformAccount& backend, bool followers, const std::string& user_id,
                                         int limit, int max_pages) {
    auto* b = dynamic_cast<BlueskyAccount*>(&backend);
    if (!b || !b->client) throw Error("The account has no Bluesky client");
    const char* nsid = followers ? "app.bsky.graph.getFollowers" : "app.bsky.graph.getFollows";
    const char* member = followers ? "followers" : "follows";
    std::vector<UserPtr> out;
    // Null stands for the first page; later rounds send back the cursor string of the previous
    // answer.
    json cursor = nullptr;
    for (int pages = 0; pages < max_pages; ++pages) {
        json answer = b->client->query(nsid, json{{"actor", user_id}, {"limit", limit}, {"cursor", cursor}});
        // An answer of another shape is an error, not an empty list, so the pages gathered so far
        // are given up too instead of passing for the full list.
        if (!answer.is_object() || !answer.contains(member) || !answer[member].is_array())
            throw Error("The service sent no user list");
        for (const auto& profile : answer[member]) {
            auto u = bluesky_profile_to_universal(profile);
            if (!u) continue;
            if (b->user_cache) b->user_cache->add_user(u);
            out.push_back(std::move(u));
        }
        // A missing, non-string or empty cursor marks the last page. The type is tested before
        // get, which would throw on anything but a string.
        if (!answer.contains("cursor") || !answer["cursor"].is_string() || answer["cursor"].get<std::string>().empty())
            break;
        cursor = answer["cursor"];
    }
    return out;
}

// An empty string is not a number here, which keeps a blank name from passing for an id in
// resolve_user_id.
bool only_digits(const std::string& s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

int current_local_year() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills the caller's own struct, so threads do not share the static buffer that
    // std::localtime uses. tm_year counts from 1900.
    localtime_r(&now, &local);
    return local.tm_year + 1900;
}

// Reads only the leading four characters: "2023-05-01" gives 2023, while null, "202" and "May
// 2023" give nothing. Four checked digits also mean that stoi can neither throw nor overflow.
std::optional<int> year_of(const json& date) {
    if (!date.is_string()) return std::nullopt;
    const std::string s = date.get<std::string>();
    if (s.size() < 4 || !only_digits(s.substr(0, 4))) return std::nullopt;
    return std::stoi(s.substr(0, 4));
}

template <typename Backend>
Backend* as(const std::shared_ptr<PlatformAccount>& p) {
    // The result is null both when there is no backend and when it belongs to another network, so
    // callers use backend_of to tell the two apart. The pointer is borrowed; the shared_ptr keeps
    // ownership.
    return dynamic_cast<Backend*>(p.get());
}

// Being noreturn lets bool functions end in this call without a return statement.
[[noreturn]] void not_offered(const std::string& what) {
    throw Error("This account's network does not offer " + what);
}

// Turns a missing backend into an exception with a speakable text, so the forwarding methods need
// no null check of their own.
PlatformAccount& backend_of(const mastodon& s) {
    if (!s._platform) throw Error("The account is not signed in");
    return *s._platform;
}

}  // namespace

// A second registration under the same name replaces the first. An empty function makes
// follow_list fall back to its built-in choice.
void set_follow_list_fetcher(const std::string& platform_name, FollowListFetcher fetcher) {
    std::lock_guard g(g_fetchers_lock);
    fetchers()[platform_name] = std::move(fetcher);
}

// Order and duplicates come from list; other only supplies ids to test against. With list a, b, c
// and other b, member true gives b and member false gives a, c. Null entries on either side are
// skipped.
std::vector<UserPtr> users_in_order_where(const std::vector<UserPtr>& list, const std::vector<UserPtr>& other,
                                          bool member) {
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
                         const std::optional<std::string>& visibility, const std::optional<std::string>& spoiler_text,
                         const json& options) {
    // backend_of is called inside the try, so a session that is not signed in is spoken as well.
    // The caller sees only a null status.
    try {
        return backend_of(*this).post(text, id, visibility, spoiler_text, options);
    } catch (const std::exception& e) {
        speak(e.what());
        return nullptr;
    } catch (...) {
        speak("Unknown error");
        return nullptr;
    }
}

// Unlike post, these let exceptions through, including the one for a missing backend, so the
// caller has to handle them.
bool mastodon::boost(const std::string& id) { return backend_of(*this).boost(id); }
bool mastodon::unboost(const std::string& id) { return backend_of(*this).unboost(id); }
bool mastodon::favourite(const std::string& id) { return backend_of(*this).favourite(id); }
bool mastodon::unfavourite(const std::string& id) { return backend_of(*this).unfavourite(id); }

StatusPtr mastodon::quote(const UniversalStatus& status, const std::string& text,
                          const std::optional<std::string>& visibility, const std::optional<std::string>& language) {
    return backend_of(*this).quote(status, text, visibility, language);
}

StatusPtr mastodon::edit(const std::string& status_id, const std::string& text,
                         const std::optional<std::string>& visibility, const std::optional<std::string>& spoiler_text,
                         const std::optional<std::vector<std::string>>& media_ids,
                         const std::optional<std::string>& language, const json& options) {
    return backend_of(*this).edit(status_id, text, visibility, spoiler_text, media_ids, language,
                                  options);
}

bool mastodon::mute_conversation(const std::string& status_id) {
    if (auto* m = as<MastodonAccount>(_platform)) return m->mute_conversation(status_id);
    // Called only for its exception: a session without a backend reports that it is not signed in,
    // and only a backend of another network reaches the message below.
    backend_of(*this);
    not_offered("muting conversations");
}

bool mastodon::unmute_conversation(const std::string& status_id) {
    if (auto* m = as<MastodonAccount>(_platform)) return m->unmute_conversation(status_id);
    backend_of(*this);
    not_offered("muting conversations");
}

// --- users -----------------------------------------------------------------

std::optional<std::string> mastodon::resolve_user_id(const std::string& user_id) {
    // A string of digits is taken as an id without a lookup. "@123" is not all digits, so it is
    // looked up as the name "123".
    if (only_digits(user_id)) return user_id;
    std::string name = user_id;
    while (!name.empty() && name.front() == '@') name.erase(0, 1);
    UserPtr found;
    try {
        // A lookup that throws ends like one that finds nobody: the user hears one message and the
        // caller gets no id.
        found = lookup_user_name(*this, name);
    } catch (...) {
        found = nullptr;
    }
    // An id of "-1" counts as no user, so it never reaches a backend call.
    if (!found || found->id.empty() || found->id == "-1") {
        speak("User not found");
        return std::nullopt;
    }
    return found->id;
}

// Has three outcomes: nullopt when the name led to no user, which has already been spoken, or else
// the backend's true or false. Backend exceptions pass through. The five operations below work the
// same way.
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

UserPtr mastodon::get_user(const std::string& user_id) { return backend_of(*this).get_user(user_id); }

std::vector<UserPtr> mastodon::search_users(const std::string& query, int limit) {
    return backend_of(*this).search_users(query, limit);
}

// The argument goes on as it is, with no name lookup, so it must already be an id.
bool mastodon::accept_follow_request(const std::string& user_id) {
    if (auto* m = as<MastodonAccount>(_platform)) return m->accept_follow_request(user_id);
    backend_of(*this);
    not_offered("follow requests");
}

bool mastodon::reject_follow_request(const std::string& user_id) {
    if (auto* m = as<MastodonAccount>(_platform)) return m->reject_follow_request(user_id);
    backend_of(*this);
    not_offered("follow requests");
}

// --- follower lists --------------------------------------------------------

namespace {

std::vector<UserPtr> follow_list(mastodon& s, bool followers, const std::string& id) {
    PlatformAccount& backend = backend_of(s);
    int pages = 4;
    // A preference of 0 or less becomes 1, so at least one page is requested; without preferences
    // the limit is 4 pages, at 80 users asked for per page.
    if (s.app && s.app->prefs) pages = static_cast<int>(std::max<long long>(1, s.app->prefs->get_int("user_limit", 4)));
    FollowListFetcher fetcher;
    {
        // The fetcher is copied under the lock and called after its release, so slow paging does
        // not block registration and a fetcher may itself register another without deadlock.
        std::lock_guard g(g_fetchers_lock);
        auto it = fetchers().find(backend.platform_name);
        if (it != fetchers().end()) fetcher = it->second;
    }
    // A registered fetcher takes precedence over the built-in ones; a backend with neither uses
    // its own list methods below.
    if (!fetcher && dynamic_cast<MastodonAccount*>(&backend)) fetcher = mastodon_follow_list;
    if (!fetcher && dynamic_cast<BlueskyAccount*>(&backend)) fetcher = bluesky_follow_list;
    if (fetcher) return fetcher(backend, followers, id, 80, pages);
    return followers ? backend.get_followers(id, 80, pages) : backend.get_following(id, 80, pages);
}

}  // namespace

std::vector<UserPtr> mastodon::followers(const std::string& id) { return follow_list(*this, true, id); }
std::vector<UserPtr> mastodon::following(const std::string& id) { return follow_list(*this, false, id); }

std::vector<UserPtr> mastodon::mutual_following() {
    auto fs = followers(me_id());
    auto fg = following(me_id());
    // Passing fg first keeps the result in the order of the following list.
    return users_in_order_where(fg, fs, true);
}

std::vector<UserPtr> mastodon::not_following() {
    auto fs = followers(me_id());
    auto fg = following(me_id());
    // Followers whom the account does not follow back; the arguments are swapped compared with
    // not_following_me.
    return users_in_order_where(fs, fg, false);
}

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
        // A whole calendar year must lie between: in 2025 a last post from 2023 is listed and one
        // from 2024 is not. Users without a readable date are left out.
        if (y && *y < year - 1) out.push_back(u);
    }
    return out;
}

}  // namespace vantry
