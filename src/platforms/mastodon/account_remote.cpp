// MastodonAccount beyond the account's own server: timelines of other instances
// read without sign-in, finding the home server's id of a post read there,
// quoting, the discovery lists, followed hashtags and the facts of an instance.
#include <algorithm>
#include <iostream>

#include "core/url_text.h"
#include "net/http.h"
#include "platforms/mastodon/account.h"
#include "platforms/mastodon/models.h"

namespace vantry {

namespace {

bool starts_with_ci(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && iequals(s.substr(0, prefix.size()), prefix);
}

// Drops every leading '#', so "##cats" becomes "cats" and "#" becomes an empty string. A '#'
// further in stays.
std::string without_hashes(const std::string& tag) {
    std::string_view t(tag);
    while (!t.empty() && t.front() == '#') t.remove_prefix(1);
    return std::string(t);
}

// Adds the instance's domain to a bare local handle. A handle that already holds an '@' is left
// alone, so marking the same user twice changes nothing the second time.
void qualify(std::string& acct, const std::string& domain) {
    if (!acct.empty() && !domain.empty() && acct.find('@') == std::string::npos)
        acct += "@" + domain;
}

void mark_user(UniversalUser& user, const std::string& instance_url, const std::string& domain) {
    qualify(user.acct, domain);
    user._instance_url = instance_url;
}

// Covers this post, its author and its mentions, but not a boosted post inside it;
// mark_remote_status makes a second call for that one.
void mark_post(UniversalStatus& post, const std::string& instance_url, const std::string& domain) {
    post._instance_url = instance_url;
    if (post.account) mark_user(*post.account, instance_url, domain);
    // Handles of that instance's local users name other people on the home server.
    for (auto& m : post.mentions) qualify(m.acct, domain);
}

// Whether a failed quoting form may be followed by the next one: only when the
// server refused the request. No answer, a time-out, a server fault or an answer
// that cannot be read leave open whether the post was published.
bool refused(const MastodonError& e) {
    // For example 404 and 422 give true, while 429, 503 and 0 (the client's status for no answer)
    // give false. The 200 that converted_post throws gives false too, since the server did take
    // that request.
    return e.status >= 400 && e.status < 500 && e.status != 429;
}

// The status 200 in the error matters to quote_chain: refused() rejects it, so a post that was
// taken but could not be read is not sent again in another form.
StatusPtr converted_post(const json& answer) {
    StatusPtr s = mastodon_status_to_universal(answer);
    if (!s) throw MastodonError("The server's answer could not be read", 200);
    return s;
}

// What quoting needs of the post to quote.
struct QuoteTarget {
    std::optional<std::string> id;  // the home server's id; none when not known
    std::string url;
    std::string author_acct;
    bool remote = false;  // the author is on another server
};

}  // namespace

std::string normalize_remote_instance_url(const std::string& instance_url) {
    std::string url = instance_url;
    if (!starts_with_ci(url, "http://") && !starts_with_ci(url, "https://")) url = "https://" + url;
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

std::string instance_domain(const std::string& instance_url) {
    auto trimmed = [](std::string_view path) {
        while (!path.empty() && path.front() == '/') path.remove_prefix(1);
        while (!path.empty() && path.back() == '/') path.remove_suffix(1);
        return std::string(path);
    };
    auto scheme = instance_url.find("://");
    if (scheme == std::string::npos) return trimmed(instance_url);
    std::string_view rest = std::string_view(instance_url).substr(scheme + 3);
    auto end = rest.find_first_of("/?#");
    std::string_view netloc = rest.substr(0, end);
    if (!netloc.empty()) return std::string(netloc);
    // Only reached when nothing stands between "://" and the path. The path then serves as the
    // domain, without query, fragment and outer slashes; if the address ends right after "://",
    // the result is empty.
    std::string_view path = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    return trimmed(path.substr(0, path.find_first_of("?#")));
}

// Stamps a post read from another instance with its origin, which the quoting and id lookup code
// later use to see that its id is not one of the home server's. A boosted post is stamped as well,
// as it can be opened or quoted by itself.
void mark_remote_status(UniversalStatus& status, const std::string& instance_url) {
    const std::string domain = instance_domain(instance_url);
    mark_post(status, instance_url, domain);
    if (status.reblog) mark_post(*status.reblog, instance_url, domain);
    // Runs after mark_post, so the handle put into the address already carries the domain. Only
    // the outer post gets this substitute URL, and a post without an account gets an empty handle
    // in it.
    if (!status.url || status.url->empty()) {
        const std::string acct = status.account ? status.account->acct : std::string();
        status.url = instance_url + "/@" + acct + "/" + status.id;
    }
}

// --- Timeline kinds

std::vector<TimelineOption> MastodonAccount::get_available_timelines() const {
    return {
        {"favourites", "favourites", "Favourites", "Posts you have favourited"},
        {"bookmarks", "bookmarks", "Bookmarks", "Posts you have bookmarked"},
        {"local", "local", "Local Timeline", "Posts from users on this instance"},
        {"federated", "federated", "Federated Timeline", "Posts from all known instances"},
        {"instance", "instance", "Instance Timeline", "Local timeline from another instance"},
        {"remote_user", "remote_user", "Remote User Timeline",
         "User timeline from another instance"},
    };
}

// --- Other instances

std::shared_ptr<MastodonClient> MastodonAccount::get_or_create_remote_api(
    const std::string& instance_url) {
    // The map is searched by the normalized address, so different spellings of one instance share
    // a client.
    const std::string key = normalize_remote_instance_url(instance_url);
    {
        // The lock is held for the search only and released before the client is built. The
        // insertion below therefore has to check for the key again.
        std::lock_guard lock(remote_apis->lock);
        auto it = remote_apis->clients.find(key);
        if (it != remote_apis->clients.end()) return it->second;
    }
    // No credentials: nothing of this account goes to the other server.
    auto client = std::make_shared<MastodonClient>(key);
    std::lock_guard lock(remote_apis->lock);
    // Another thread may have made one meanwhile; every caller shares the stored one.
    return remote_apis->clients.try_emplace(key, std::move(client)).first->second;
}

// Every failure, from a bad address to an unreadable answer, gives an empty list, so the caller
// cannot tell it from an instance with no posts.
std::vector<StatusPtr> MastodonAccount::get_instance_timeline(const std::string& instance_url,
                                                              int limit,
                                                              const FetchOptions& options) {
    try {
        auto client = get_or_create_remote_api(instance_url);
        json p = paging_params(limit, options);
        // Set after paging_params so that it holds whatever the paging options contain. It limits
        // the public timeline to posts written on that instance.
        p["local"] = true;
        auto posts = mastodon_statuses_to_universal(client->timeline_public(p).data);
        // The pointers are used unchecked, so the converter must leave no null entries in the
        // list.
        for (auto& s : posts) mark_remote_status(*s, instance_url);
        return posts;
    } catch (...) {
        return {};
    }
}

// Finds the user's id on the other instance first, by exact lookup and then by search, and reads
// the posts with that id. As in get_instance_timeline, a failure gives an empty list.
std::vector<StatusPtr> MastodonAccount::get_remote_user_timeline(const std::string& instance_url,
                                                                 const std::string& username,
                                                                 int limit,
                                                                 const FetchOptions& options) {
    try {
        auto client = get_or_create_remote_api(instance_url);
        UserPtr user;
        // The inner try keeps a failed lookup from ending the method; it only leads on to the
        // search.
        try {
            user = mastodon_user_to_universal(client->account_lookup(username));
        } catch (...) {
            user = nullptr;
        }
        if (!user || user->id.empty()) {
            std::vector<UserPtr> found;
            try {
                found = mastodon_users_to_universal(client->account_search(username, 5));
            } catch (...) {
                found.clear();
            }
            // The lookup may have left a user with an empty id. Clearing it makes sure that the
            // choice below is made among the search results alone.
            user = nullptr;
            for (const auto& u : found) {
                // A hit on the full handle or on the bare user name counts, in any letter case.
                // The first such hit in the server's order wins.
                if (u && (iequals(u->acct, username) || iequals(u->username, username))) {
                    user = u;
                    break;
                }
            }
            // With no exact match the server's best guess is taken. It may still be null or lack
            // an id, which the next check covers.
            if (!user && !found.empty()) user = found.front();
        }
        if (!user || user->id.empty()) return {};
        // The id is valid only on that instance, so the page must be read with the same client
        // that found the user.
        auto posts = user_statuses_page(*client, user->id, limit, options);
        for (auto& s : posts) mark_remote_status(*s, instance_url);
        return posts;
    } catch (...) {
        return {};
    }
}

// status_id is the other instance's id, not the home server's. A null result stands for a failed
// request as well as for an answer that could not be converted.
StatusPtr MastodonAccount::get_remote_status(const std::string& instance_url,
                                             const std::string& status_id) {
    try {
        StatusPtr post =
            mastodon_status_to_universal(get_or_create_remote_api(instance_url)->status(status_id));
        if (post) mark_remote_status(*post, instance_url);
        return post;
    } catch (...) {
        return nullptr;
    }
}

// Asks the home server for its own copy of the post, by URL and then by URI. It leaves the post
// unchanged; storing the id is left to resolve_remote_status. A post without _instance_url gives
// no result at once, without a search.
std::optional<std::string> MastodonAccount::lookup_home_status_id(const UniversalStatus& status) {
    if (!status._instance_url) return std::nullopt;
    std::vector<std::string> candidates;
    const std::string url = status.url.value_or("");
    if (!is_blank(url)) candidates.push_back(url);
    json uri = status.platform_attr("uri");
    // A URI equal to the URL is left out, as it would only repeat the same search.
    if (uri.is_string() && !is_blank(uri.get<std::string>()) && uri.get<std::string>() != url)
        candidates.push_back(uri.get<std::string>());
    for (const auto& candidate : candidates) {
        try {
            // With "resolve" the home server may fetch a post it does not hold yet from its
            // origin, so this call can take longer than a plain search and needs a signed-in
            // account.
            json answer = api->search_v2(candidate, {{"resolve", true}, {"type", "statuses"}});
            if (answer.is_object() && answer.contains("statuses") &&
                answer["statuses"].is_array() && !answer["statuses"].empty() &&
                answer["statuses"][0].is_object()) {
                std::string id = mastodon_id_text(answer["statuses"][0].value("id", json()));
                // Only the first hit is looked at. One without a usable id does not end the
                // search; the next candidate is tried.
                if (!id.empty()) return id;
            }
        } catch (const MastodonError& e) {
            std::cout << "Search failed for " << candidate << ": " << e.what() << std::endl;
        } catch (const std::exception& e) {
            std::cout << "Search error for " << candidate << ": " << e.what() << std::endl;
        }
    }
    std::string tried;
    for (const auto& c : candidates) tried += (tried.empty() ? "" : ", ") + c;
    std::cout << "Could not resolve status. Tried URLs: " << tried << std::endl;
    return std::nullopt;
}

// Gives an id in every case: the stored one, a freshly found one, or the post's own. The last is
// not stored, so a later call searches again, and a lookup that failed for a passing reason can
// still succeed.
std::string MastodonAccount::resolve_remote_status(UniversalStatus& status) {
    if (!status._instance_url) return status.id;
    if (status._resolved_id) return *status._resolved_id;
    auto id = lookup_home_status_id(status);
    if (!id) return status.id;
    status._resolved_id = *id;
    return *id;
}

// --- Quoting

namespace {

// Tries the quoting forms one after another and ends with a plain post holding a link. The next
// form is sent only after a refusal: if the server answers 422 to quoted_status_id and takes
// quote_id, the second answer is returned and nothing more is sent.
StatusPtr quote_chain(MastodonClient& api, const QuoteTarget& target, const std::string& text,
                      const std::string& visibility, const std::optional<std::string>& language) {
    // Null means refused and lets the chain go on. Any other error is thrown on and ends the
    // chain, because another attempt could publish the text twice.
    auto attempt = [&](json params) -> StatusPtr {
        try {
            return converted_post(api.status_post(params));
        } catch (const MastodonError& e) {
            if (refused(e)) return nullptr;
            throw;
        }
    };
    const bool with_language = language && !language->empty();
    // Without a home id neither of the id forms can name the post, so the chain starts further
    // down.
    if (target.id) {
        json first = {
            {"status", text}, {"visibility", visibility}, {"quoted_status_id", *target.id}};
        if (with_language) first["language"] = *language;
        if (auto s = attempt(first)) return s;
        json second = {{"status", text}, {"quote_id", *target.id}, {"visibility", visibility}};
        if (with_language) second["language"] = *language;
        if (auto s = attempt(second)) return s;
    }
    // The address form is kept for authors on other servers, and it works without a home id.
    if (target.remote && !target.url.empty()) {
        if (auto s =
                attempt({{"status", text}, {"visibility", visibility}, {"quote_url", target.url}}))
            return s;
    }
    std::string link = target.url;
    if (link.empty())
        link = api.api_base_url + "/@" + target.author_acct + "/" + target.id.value_or("");
    // Not wrapped in attempt: this is the last form, so even a refusal must reach the caller as an
    // error.
    return converted_post(
        api.status_post({{"status", text + "\n\n" + link}, {"visibility", visibility}}));
}

}  // namespace

StatusPtr MastodonAccount::quote(const UniversalStatus& status, const std::string& text,
                                 const std::optional<std::string>& visibility,
                                 const std::optional<std::string>& language, const json&) {
    QuoteTarget target;
    // The order goes from the surest id to the least: one already resolved on the home server, the
    // id of a wrapped post, a fresh lookup for a post read elsewhere, and last the post's own id.
    // The lookup may find nothing, which leaves target.id empty and quote_chain without its id
    // forms.
    if (status._resolved_id)
        target.id = status._resolved_id;
    else if (status._original_status_id)
        target.id = status._original_status_id;
    else if (status._instance_url)
        // Its own id belongs to the other instance and names another post here.
        target.id = lookup_home_status_id(status);
    else
        target.id = status.id;
    target.url = status.url.value_or("");
    if (status.account) {
        target.author_acct = status.account->acct;
        // A handle holding an '@' belongs to another server. Posts passed through
        // mark_remote_status have such handles even for users local to that instance.
        target.remote = status.account->acct.find('@') != std::string::npos;
    }
    return quote_chain(*api, target, text, visibility.value_or(default_visibility), language);
}

// With only an id at hand the target has no URL and does not count as remote, so quote_chain skips
// its quote_url form. The id must be one of the home server's, as no lookup is made.
StatusPtr MastodonAccount::quote(const std::string& status_id, const std::string& text,
                                 const std::optional<std::string>& visibility,
                                 const std::optional<std::string>& language) {
    QuoteTarget target;
    target.id = status_id;
    return quote_chain(*api, target, text, visibility.value_or(default_visibility), language);
}

// --- Discovery

std::vector<UserPtr> MastodonAccount::get_directory(int limit, const std::string& order,
                                                    bool local) {
    // The limit is capped but has no lower bound: 200 is sent as 80, 10 as 10. Only a
    // MastodonError becomes an empty list; other exceptions go to the caller. The trend lists
    // below work the same way with their own caps.
    try {
        return mastodon_users_to_universal(
            api->directory({{"limit", std::min(limit, 80)}, {"order", order}, {"local", local}})
                .data);
    } catch (const MastodonError&) {
        return {};
    }
}

std::vector<StatusPtr> MastodonAccount::get_trending_statuses(int limit) {
    try {
        return mastodon_statuses_to_universal(
            api->trends_statuses({{"limit", std::min(limit, 40)}}).data);
    } catch (const MastodonError&) {
        return {};
    }
}

std::vector<TrendingTag> MastodonAccount::get_trending_tags(int limit) {
    std::vector<TrendingTag> out;
    try {
        // The loop binds to the data member of a temporary response, which keeps the whole
        // response alive until the loop ends. A getter returning a reference in its place would
        // not do so before C++23.
        for (const auto& tag : api->trends_tags({{"limit", std::min(limit, 20)}}).data)
            if (tag.is_object()) out.push_back(mastodon_tag_to_trending_tag(tag));
    } catch (const MastodonError&) {
        return {};
    }
    return out;
}

std::vector<TrendingLink> MastodonAccount::get_trending_links(int limit) {
    std::vector<TrendingLink> out;
    try {
        // Entries that are not objects are skipped rather than failing the whole list, so the
        // result can be shorter than the server's answer.
        for (const auto& link : api->trends_links({{"limit", std::min(limit, 20)}}).data)
            if (link.is_object()) out.push_back(mastodon_link_to_trending_link(link));
    } catch (const MastodonError&) {
        return {};
    }
    return out;
}

// --- Hashtags

bool MastodonAccount::follow_hashtag(const std::string& hashtag) {
    // The result is what action reports for the call. The '#' is removed here, and once more by
    // the client's tag_segment, which changes nothing on a clean name.
    return action([&] { api->tag_follow(without_hashes(hashtag)); });
}

bool MastodonAccount::unfollow_hashtag(const std::string& hashtag) {
    return action([&] { api->tag_unfollow(without_hashes(hashtag)); });
}

// Returns one page of at most 200 hashtags; no paging link is followed, so an account that follows
// more gets a partial list.
std::vector<HashtagInfo> MastodonAccount::get_followed_hashtags(int limit) {
    std::vector<HashtagInfo> out;
    try {
        for (const auto& tag : api->followed_tags({{"limit", std::min(limit, 200)}}).data)
            if (tag.is_object()) out.push_back(mastodon_tag_to_hashtag_info(tag, true));
    } catch (const MastodonError&) {
        return {};
    }
    return out;
}

std::optional<HashtagInfo> MastodonAccount::get_hashtag_info(const std::string& hashtag) {
    const std::string name = without_hashes(hashtag);
    try {
        json answer = api->tag(name);
        if (!answer.is_object()) return std::nullopt;
        HashtagInfo info = mastodon_tag_to_hashtag_info(answer, false);
        // An answer without a name still yields an entry that can be shown, under the name that
        // was asked for.
        if (info.name.empty()) info.name = name;
        return info;
    } catch (const MastodonError&) {
        return std::nullopt;
    }
}

// --- Instance facts

InstanceInfo MastodonAccount::get_instance_info(const std::optional<std::string>& instance_url) {
    // Errors are not thrown but returned as text in info.error, so callers have to look at that
    // field before using the rest.
    try {
        // A missing or blank address means the account's own server, asked with its signed-in
        // client. Any other address is asked without credentials.
        std::shared_ptr<MastodonClient> client = instance_url && !is_blank(*instance_url)
                                                     ? get_or_create_remote_api(*instance_url)
                                                     : api;
        json answer;
        // The throw for an answer that is not an object is caught right here, so it leads to the
        // older endpoint like any other v2 failure. An error from v1 leaves this block and ends up
        // in info.error.
        try {
            answer = client->instance_v2();
            if (!answer.is_object())
                throw MastodonError("The server's answer could not be read", 200);
        } catch (...) {
            answer = client->instance_v1();
        }
        return mastodon_instance_to_info(answer);
    } catch (const std::exception& e) {
        InstanceInfo info;
        info.error = e.what();
        return info;
    } catch (...) {
        InstanceInfo info;
        info.error = "Unknown error";
        return info;
    }
}

}  // namespace vantry
