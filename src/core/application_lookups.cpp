/*
 * Finds the users and posts a command refers to, and turns them into reply handles or spoken text.
 * lookup_user_name is the centre: a Bluesky DID goes to lookup_did, other names go to the user
 * cache, with network_lookup as the fallback when use_api is set. get_user_objects_in_status and
 * speak_user build on it, and speak_reply builds on lookup_status. Nothing is kept here between
 * calls; the shared state is the account's user cache. A std::exception from a backend call ends
 * as a null result or as the data already held.
 */
#include "core/application_lookups.h"

#include "speak.h"

namespace vantry {

namespace {

std::string without_at(std::string_view name) {
    while (!name.empty() && name.front() == '@') name.remove_prefix(1);
    return std::string(name);
}

// Compares the users themselves, not the pointers, so two objects for one user count as a repeat.
// `u` must not be null; null entries in the list are skipped.
bool contains_user(const std::vector<UserPtr>& users, const UserPtr& u) {
    for (const auto& x : users)
        if (x && *x == *u) return true;
    return false;
}

// Only the user with exactly that handle; a failure finds nobody.
UserPtr network_lookup(PlatformAccount& platform, const std::string& name) {
    try {
        return platform.user_for_handle(name);
    } catch (const std::exception&) {
        return nullptr;
    }
}

// A Bluesky user id (a DID) names its user as an id: the cached user with that id,
// else the backend's profile lookup, which answers only for that very user.
UserPtr lookup_did(PlatformAccount& platform, const std::string& did, bool use_api) {
    // The id must match exactly, case included, and a cached user answers even when use_api is
    // false.
    for (const auto& u : platform.user_cache->get_all_users())
        if (u && u->id == did) return u;
    if (!use_api) return nullptr;
    UserPtr found;
    try {
        found = platform.get_user(did);
    } catch (const std::exception&) {
        return nullptr;
    }
    // An answer with another id is dropped before it can enter the cache.
    if (!found || found->id != did) return nullptr;
    platform.user_cache->add_user(found);
    return found;
}

// rfind with start 0 can match only at the beginning, so this is a prefix test that does not scan
// the name.
bool is_bluesky_did(const PlatformAccount& platform, std::string_view name) {
    return platform.platform_name == "bluesky" && name.rfind("did:", 0) == 0;
}

}  // namespace

std::string get_users_in_status(const LookupAccount& account, const UniversalStatus& post) {
    const UserPtr me = account.lookup_me();
    // Before sign-in this stays empty and excludes nobody, since empty keys are dropped before the
    // comparison.
    const std::string own = me ? ascii_lower(without_at(me->acct)) : std::string();
    std::vector<std::string> handles, seen;
    auto add = [&](const std::string& acct) {
        std::string key = ascii_lower(without_at(acct));
        if (key.empty() || key == own) return;
        for (const auto& s : seen)
            if (s == key) return;
        seen.push_back(key);
        handles.push_back(acct);
    };
    if (post.account) add(post.account->acct);
    for (const auto& m : post.mentions) add(m.acct);
    if (post.reblog && post.reblog->account) add(post.reblog->account->acct);
    if (post.quote && post.quote->account) add(post.quote->account->acct);
    std::string out;
    for (const auto& h : handles) {
        if (!out.empty()) out += " ";
        out += (!h.empty() && h.front() == '@') ? h : "@" + h;
    }
    return out;
}

UserPtr lookup_user_name(const LookupAccount& account, const std::string& name, bool use_api) {
    const std::string wanted = without_at(name);
    if (wanted.empty()) return nullptr;
    PlatformAccount* platform = account.lookup_platform();
    if (!platform || !platform->user_cache) return nullptr;
    if (is_bluesky_did(*platform, wanted)) return lookup_did(*platform, wanted, use_api);
    UserCache::LookupCallback on_miss;
    // With use_api false the callback stays empty. Otherwise it refers to the local `wanted`, so
    // it must not be kept beyond this call.
    if (use_api)
        on_miss = [platform, &wanted](const std::string&) {
            return network_lookup(*platform, wanted);
        };
    return platform->user_cache->lookup_by_name(wanted, on_miss);
}

std::vector<UserPtr> get_user_objects_in_status(const LookupAccount& account,
                                                const UniversalStatus& post, bool exclude_self,
                                                bool exclude_orig) {
    const UserPtr me = account.lookup_me();
    std::vector<UserPtr> users;
    auto add = [&](const UserPtr& u) {
        if (u && !contains_user(users, u)) users.push_back(u);
    };
    // This skips only the author's own entry; an author who is also mentioned or quoted still
    // comes in through those.
    if (!exclude_orig) add(post.account);
    if (post.reblog) add(post.reblog->account);
    if (post.quote) add(post.quote->account);
    for (const auto& m : post.mentions) {
        // The handle test comes first to spare a lookup that may reach the network. Before sign-in
        // there is no own user, so nothing is excluded.
        if (exclude_self && me && ascii_lower(m.acct) == ascii_lower(me->acct)) continue;
        add(lookup_user_name(account, m.acct, true));
    }
    if (exclude_self && me) {
        // Removes the own user where it came in as author, boosted or quoted author, which the
        // handle test above does not cover. `add` lets no null in, so `u->id` can be read.
        std::erase_if(users, [&](const UserPtr& u) { return u->id == me->id; });
    }
    return users;
}

void speak_user(LookupAccount& account, const std::vector<std::string>& names,
                const UserRenderer& render_user) {
    std::string text;
    for (const auto& name : names) {
        UserPtr user = lookup_user_name(account, name, true);
        if (user) {
            // No creation date, or three counts that are all zero, is taken as a sign of a partial
            // profile and costs one more request. If that yields null or throws, the user already
            // found is spoken.
            bool bare =
                !user->created_at || (user->followers_count == 0 && user->following_count == 0 &&
                                      user->statuses_count == 0);
            if (bare) {
                try {
                    if (UserPtr full = account.lookup_full_user(user->id)) user = full;
                } catch (const std::exception&) {
                    // The bare profile still says who it is.
                }
            }
            // Each line brings its own ". " in front, and trailing periods are trimmed after each
            // name. So "Ann." followed by "Bob" reads "Ann. Bob" and not "Ann.. Bob".
            text += ". " + (render_user ? render_user(*user) : user->acct);
        }
        while (!text.empty() && text.back() == '.') text.pop_back();
    }
    // The first line also began with a period, which is cut off here.
    size_t lead = 0;
    while (lead < text.size() && text[lead] == '.') ++lead;
    text.erase(0, lead);
    speak(std::to_string(names.size()) + " users: " + text);
}

StatusPtr lookup_status(const LookupAccount& account, const std::string& id) {
    // The first match in timeline order wins, and the server is asked only after every timeline
    // has been searched.
    for (const auto& items : account.lookup_timeline_items())
        for (const auto& s : items)
            if (s && s->id == id) return s;
    PlatformAccount* platform = account.lookup_platform();
    if (!platform) return nullptr;
    try {
        return platform->get_status(id);
    } catch (const std::exception&) {
        return nullptr;
    }
}

int find_status(const std::vector<StatusPtr>& statuses, const std::string& id) {
    for (size_t i = 0; i < statuses.size(); ++i)
        if (statuses[i] && statuses[i]->id == id) return static_cast<int>(i);
    return -1;
}

int find_reply(const std::vector<StatusPtr>& statuses, const std::string& id) {
    // A post that replies to nothing has no value here and so never equals `id`.
    for (size_t i = 0; i < statuses.size(); ++i)
        if (statuses[i] && statuses[i]->in_reply_to_id == id) return static_cast<int>(i);
    return -1;
}

void speak_reply(const LookupAccount& account, const UniversalStatus& post,
                 const StatusRenderer& render_status) {
    if (!post.in_reply_to_id || post.in_reply_to_id->empty()) {
        speak("Not a reply.");
        return;
    }
    StatusPtr original = lookup_status(account, *post.in_reply_to_id);
    if (!original) {
        speak("Could not find the original post.");
        return;
    }
    // Without a renderer the post's plain text is spoken.
    speak(render_status ? render_status(*original) : original->text);
}

}  // namespace vantry
