#include "platforms/bluesky/account.h"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <regex>
#include <set>
#include <type_traits>

#include "application.h"
#include "cache/timeline_cache.h"
#include "config.h"
#include "core/url_text.h"
#include "platforms/bluesky/models.h"

namespace vantry {

namespace {

const bool registered_at_load = (register_bluesky_platform(), true);

constexpr int kMaxPage = 100;

int page_size(int limit) { return std::clamp(limit, 1, kMaxPage); }

std::string text_of(const json& v, const char* name) {
    if (v.is_object()) {
        auto it = v.find(name);
        if (it != v.end() && it->is_string()) return it->get<std::string>();
    }
    return {};
}

const json& member(const json& v, const char* name) {
    static const json null_value;
    if (!v.is_object()) return null_value;
    auto it = v.find(name);
    return it == v.end() ? null_value : *it;
}

json strong_ref(const std::string& uri, const std::string& cid) {
    return {{"uri", uri}, {"cid", cid}};
}

// Reports a refusal that is not a client error under the operation's context.
void refuse(Application& app, const std::string& text, const std::string& context) {
    app.handle_error(Error(text), context);
}

// An AtProtoError out of `fn` is reported under `context` and gives `fallback`;
// any other failure goes on up.
template <class F>
std::invoke_result_t<F&> reported(Application& app, const char* context, F&& fn,
                                  std::invoke_result_t<F&> fallback = {}) {
    try {
        return fn();
    } catch (const AtProtoError& e) {
        app.handle_error(e, context);
    }
    return fallback;
}

// A graph record (follow, block) naming `user_id` as its subject.
void create_graph_record(AtProtoClient& client, const char* collection,
                         const std::string& user_id) {
    client.create_record(
        collection,
        {{"$type", collection}, {"subject", user_id}, {"createdAt", AtProtoClient::now_iso()}});
}

// The profile with the viewer's relations, or null when it cannot be read.
json profile_or_null(AtProtoClient& client, const std::string& user_id) {
    try {
        return client.query("app.bsky.actor.getProfile", {{"actor", user_id}});
    } catch (const AtProtoError&) {
        return nullptr;
    }
}

}  // namespace

void register_bluesky_platform() { register_platform<BlueskyAccount>("bluesky"); }

BlueskyAccount::BlueskyAccount(Application& app, int index, std::shared_ptr<AtProtoClient> client,
                               const json& profile, std::string confpath,
                               std::shared_ptr<Config> prefs)
    : PlatformAccount(
          app, index, "bluesky",
          PlatformFeatures{false, false, true, false, false, false, false, false, false}),
      client(std::move(client)),
      confpath(std::move(confpath)),
      _prefs(std::move(prefs)) {
    _me = bluesky_profile_to_universal(profile);
    if (!_me) throw Error("The signed-in account could not be read");
    _max_chars = 300;
    user_cache = std::make_shared<UserCache>(this->confpath, "bluesky", _me->id);
    user_cache->load();
    bool cache_on = app.prefs && app.prefs->get_bool("timeline_cache_enabled", true);
    if (cache_on) set_timeline_cache(TimelineCache::open(this->confpath, _me->id));
}

// ---------------------------------------------------------------- cursors

std::optional<std::string> BlueskyAccount::cursor_for(const std::string& key,
                                                      const FetchOptions& options) const {
    const json& given = member(options.extra, "cursor");
    if (given.is_string() && !given.get_ref<const std::string&>().empty())
        return given.get<std::string>();
    if (options.max_id && !options.max_id->empty()) {
        std::lock_guard<std::mutex> lock(cursor_mutex_);
        auto it = _cursors.find(key);
        if (it != _cursors.end()) return it->second;
    }
    return std::nullopt;
}

void BlueskyAccount::store_cursor(const std::string& key, const json& answer) {
    std::string cursor = text_of(answer, "cursor");
    if (cursor.empty()) return;
    std::lock_guard<std::mutex> lock(cursor_mutex_);
    _cursors[key] = std::move(cursor);
}

std::optional<std::string> BlueskyAccount::stored_cursor(const std::string& key) const {
    std::lock_guard<std::mutex> lock(cursor_mutex_);
    auto it = _cursors.find(key);
    if (it == _cursors.end()) return std::nullopt;
    return it->second;
}

std::vector<StatusPtr> BlueskyAccount::convert_feed(const json& items, bool record_users) {
    std::vector<StatusPtr> out;
    if (!items.is_array()) return out;
    for (const auto& item : items) {
        StatusPtr s = bluesky_post_to_universal(item);
        if (!s) continue;
        if (record_users) user_cache->add_users_from_status(s);
        out.push_back(std::move(s));
    }
    return out;
}

json BlueskyAccount::paged_query(const std::string& nsid, json params, const std::string& key,
                                 int limit, const FetchOptions& options) {
    params["limit"] = page_size(limit);
    if (auto cursor = cursor_for(key, options)) params["cursor"] = *cursor;
    json answer = client->query(nsid, params);
    store_cursor(key, answer);
    return answer;
}

std::vector<StatusPtr> BlueskyAccount::paged_feed(const std::string& nsid, json params,
                                                  const std::string& key, int limit,
                                                  const FetchOptions& options,
                                                  const char* list_member) {
    json answer = paged_query(nsid, std::move(params), key, limit, options);
    return convert_feed(member(answer, list_member), true);
}

// ---------------------------------------------------------------- timelines

std::vector<StatusPtr> BlueskyAccount::get_home_timeline(int limit, const FetchOptions& options) {
    try {
        return paged_feed("app.bsky.feed.getTimeline", json::object(), "home", limit, options,
                          "feed");
    } catch (const AtProtoError& e) {
        app.handle_error(e, "home timeline");
    } catch (const std::exception& e) {
        std::string what = e.what();
        if (ascii_lower(what).find("validation error") != std::string::npos)
            refuse(app, "API response parsing error (try refreshing): " + what.substr(0, 100),
                   "home timeline");
        else
            app.handle_error(e, "home timeline");
    }
    return {};
}

std::vector<StatusPtr> BlueskyAccount::get_mentions(int limit, const FetchOptions& options) {
    std::optional<json> page = reported(app, "mentions", [&]() -> std::optional<json> {
        return paged_query("app.bsky.notification.listNotifications", json::object(), "mentions",
                           limit, options);
    });
    if (!page) return {};
    const json& answer = *page;
    std::vector<StatusPtr> out;
    const json& notifications = member(answer, "notifications");
    if (!notifications.is_array()) return out;
    for (const auto& n : notifications) {
        std::string reason = text_of(n, "reason");
        std::string uri = text_of(n, "uri");
        if ((reason != "mention" && reason != "reply" && reason != "quote") || uri.empty())
            continue;
        // One post per mention; one that cannot be had is left out.
        try {
            json post = read_post(uri);
            StatusPtr s = bluesky_post_to_universal(post);
            if (!s) continue;
            s->_notification_id = uri;
            user_cache->add_users_from_status(s);
            out.push_back(std::move(s));
        } catch (const std::exception&) {
        }
    }
    return out;
}

std::vector<NotificationPtr> BlueskyAccount::get_notifications(int limit,
                                                               const FetchOptions& options) {
    std::optional<json> page = reported(app, "notifications", [&]() -> std::optional<json> {
        return paged_query("app.bsky.notification.listNotifications", json::object(),
                           "notifications", limit, options);
    });
    if (!page) return {};
    const json& answer = *page;
    const json& notifications = member(answer, "notifications");
    std::vector<NotificationPtr> out;
    if (!notifications.is_array()) return out;

    std::vector<std::string> subjects;
    for (const auto& n : notifications) {
        std::string reason = text_of(n, "reason");
        std::string subject = text_of(n, "reasonSubject");
        if ((reason == "like" || reason == "repost") && !subject.empty())
            subjects.push_back(subject);
    }
    std::map<std::string, StatusPtr> posts;
    for (size_t start = 0; start < subjects.size(); start += 25) {
        std::vector<std::string> batch;
        for (size_t i = start; i < std::min(subjects.size(), start + 25); ++i)
            if (std::find(batch.begin(), batch.end(), subjects[i]) == batch.end())
                batch.push_back(subjects[i]);
        try {
            json got = client->query("app.bsky.feed.getPosts", {{"uris", batch}});
            const json& list = member(got, "posts");
            if (!list.is_array()) continue;
            for (const auto& p : list) {
                std::string uri = text_of(p, "uri");
                if (uri.empty()) continue;
                if (StatusPtr s = bluesky_post_to_universal(p)) posts[uri] = std::move(s);
            }
        } catch (const std::exception&) {
            // A failed batch only leaves its posts missing.
        }
    }

    bool with_mentions = mentions_in_notifications();
    for (const auto& n : notifications) {
        NotificationPtr un = bluesky_notification_to_universal(n);
        if (!un) continue;
        if (un->type == "mention" && !with_mentions) continue;
        if ((un->type == "favourite" || un->type == "reblog") && !un->status) {
            auto it = posts.find(text_of(n, "reasonSubject"));
            if (it != posts.end()) un->status = it->second;
        }
        user_cache->add_users_from_notification(un);
        out.push_back(std::move(un));
    }
    return out;
}

bool BlueskyAccount::mentions_in_notifications() const {
    return _prefs && _prefs->get_bool("mentions_in_notifications", false);
}

std::vector<json> BlueskyAccount::get_conversations(int, const FetchOptions&) { return {}; }

std::vector<StatusPtr> BlueskyAccount::get_list_timeline(const std::string&, int,
                                                         const FetchOptions&) {
    return {};
}

std::vector<StatusPtr> BlueskyAccount::get_favourites(int limit, const FetchOptions& options) {
    return reported(app, "favourites", [&]() -> std::vector<StatusPtr> {
        return paged_feed("app.bsky.feed.getActorLikes", {{"actor", _me->id}}, "favourites", limit,
                          options, "feed");
    });
}

std::vector<StatusPtr> BlueskyAccount::get_user_statuses(const std::string& user_id, int limit,
                                                         const FetchOptions& options) {
    const std::string key = "user_" + user_id;
    return reported(app, "user statuses", [&]() -> std::vector<StatusPtr> {
        json params = {{"actor", user_id}, {"limit", page_size(limit)}};
        auto cursor = cursor_for(key, options);
        if (cursor) params["cursor"] = *cursor;
        if (options.filter) params["filter"] = *options.filter;
        json answer;
        if (options.include_pins && !cursor) {
            json with_pins = params;
            with_pins["includePins"] = true;
            try {
                answer = client->query("app.bsky.feed.getAuthorFeed", with_pins);
            } catch (const std::exception&) {
                // Older services refuse includePins: ask once more without it.
                answer = client->query("app.bsky.feed.getAuthorFeed", params);
            }
        } else {
            answer = client->query("app.bsky.feed.getAuthorFeed", params);
        }
        store_cursor(key, answer);
        return convert_feed(member(answer, "feed"), true);
    });
}

std::vector<StatusPtr> BlueskyAccount::get_feed_timeline(const std::string& feed_uri, int limit,
                                                         const FetchOptions& options) {
    return reported(app, "feed", [&]() -> std::vector<StatusPtr> {
        return paged_feed("app.bsky.feed.getFeed", {{"feed", feed_uri}}, "feed_" + feed_uri, limit,
                          options, "feed");
    });
}

std::optional<KindFetchFn> BlueskyAccount::kind_fetch(const std::string& kind,
                                                      const json& subject) {
    if (kind != "feed") return std::nullopt;
    const std::string uri = subject.is_string() ? subject.get<std::string>() : std::string();
    return KindFetchFn([this, uri](int limit, const FetchOptions& o) {
        return to_items(get_feed_timeline(uri, limit, o));
    });
}

std::vector<StatusPtr> BlueskyAccount::search_statuses(const std::string& query, int limit,
                                                       const FetchOptions& options) {
    return reported(app, "search", [&]() -> std::vector<StatusPtr> {
        return paged_feed("app.bsky.feed.searchPosts", {{"q", query}}, "search_" + query, limit,
                          options, "posts");
    });
}

// ---------------------------------------------------------------- posts and threads

json BlueskyAccount::read_post(const std::string& uri) {
    json answer = client->query("app.bsky.feed.getPosts", {{"uris", json::array({uri})}});
    const json& posts = member(answer, "posts");
    if (posts.is_array() && !posts.empty() && posts[0].is_object()) return posts[0];
    return nullptr;
}

StatusPtr BlueskyAccount::get_status(const std::string& status_id) {
    return reported(app, "get status", [&]() -> StatusPtr {
        json post = read_post(status_id);
        if (post.is_null()) return nullptr;
        return bluesky_post_to_universal(post);
    });
}

namespace {

void gather_replies(const json& node, std::vector<StatusPtr>& out, int depth) {
    const json& replies = member(node, "replies");
    if (!replies.is_array() || depth > 200) return;
    for (const auto& reply : replies) {
        const json& post = member(reply, "post");
        if (!post.is_object()) continue;
        if (StatusPtr s = bluesky_post_to_universal(post)) out.push_back(std::move(s));
        gather_replies(reply, out, depth + 1);
    }
}

}  // namespace

StatusContext BlueskyAccount::get_status_context(const std::string& status_id) {
    return reported(app, "thread context", [&]() -> StatusContext {
        StatusContext context;
        json answer = client->query("app.bsky.feed.getPostThread", {{"uri", status_id}});
        const json& thread = member(answer, "thread");
        std::vector<StatusPtr> ancestors;
        const json* node = &member(thread, "parent");
        for (int guard = 0; node->is_object() && guard < 1000; ++guard) {
            const json& post = member(*node, "post");
            if (post.is_object())
                if (StatusPtr s = bluesky_post_to_universal(post)) ancestors.push_back(s);
            node = &member(*node, "parent");
        }
        std::reverse(ancestors.begin(), ancestors.end());
        context.ancestors = std::move(ancestors);
        gather_replies(thread, context.descendants, 0);
        return context;
    });
}

// ---------------------------------------------------------------- feeds

std::vector<FeedSummary> BlueskyAccount::feed_summaries(const json& generators) const {
    std::vector<FeedSummary> out;
    if (!generators.is_array()) return out;
    for (const auto& g : generators) {
        if (!g.is_object()) continue;
        FeedSummary f;
        f.id = f.uri = text_of(g, "uri");
        f.name = text_of(g, "displayName");
        f.description = text_of(g, "description");
        f.creator = text_of(member(g, "creator"), "handle");
        const json& likes = member(g, "likeCount");
        if (likes.is_number_integer()) f.likes = likes.get<std::int64_t>();
        out.push_back(std::move(f));
    }
    return out;
}

std::vector<FeedSummary> BlueskyAccount::get_saved_feeds() {
    json prefs;
    try {
        prefs = client->query("app.bsky.actor.getPreferences");
    } catch (const std::exception&) {
        return search_feeds("");
    }
    try {
        std::vector<FeedSummary> out;
        const json& list = member(prefs, "preferences");
        if (list.is_array()) {
            for (const auto& pref : list) {
                if (!pref.is_object()) continue;
                bool saved_pref =
                    text_of(pref, "$type").find("savedFeedsPref") != std::string::npos ||
                    pref.contains("saved") || pref.contains("items");
                if (!saved_pref) continue;
                std::vector<std::string> uris;
                const json& items = member(pref, "items");
                if (items.is_array() && !items.empty()) {
                    for (const auto& item : items) {
                        std::string v = text_of(item, "value");
                        if (!v.empty()) uris.push_back(v);
                    }
                } else {
                    std::set<std::string> seen;
                    for (const char* name : {"saved", "pinned"}) {
                        const json& l = member(pref, name);
                        if (!l.is_array()) continue;
                        for (const auto& u : l)
                            if (u.is_string() && seen.insert(u.get<std::string>()).second)
                                uris.push_back(u.get<std::string>());
                    }
                }
                if (uris.empty()) continue;
                if (uris.size() > 25) uris.resize(25);
                try {
                    json got = client->query("app.bsky.feed.getFeedGenerators", {{"feeds", uris}});
                    for (auto& f : feed_summaries(member(got, "feeds")))
                        out.push_back(std::move(f));
                } catch (const std::exception&) {
                }
            }
        }
        if (out.empty()) return search_feeds("");
        return out;
    } catch (const AtProtoError& e) {
        app.handle_error(e, "get saved feeds");
        return {};
    } catch (const std::exception&) {
        return search_feeds("");
    }
}

std::vector<FeedSummary> BlueskyAccount::search_feeds(const std::string& query, int limit) {
    return reported(app, "search feeds", [&]() -> std::vector<FeedSummary> {
        json params = {{"limit", page_size(limit)}};
        if (!query.empty()) params["query"] = query;
        json got = client->query("app.bsky.unspecced.getPopularFeedGenerators", params);
        return feed_summaries(member(got, "feeds"));
    });
}

std::vector<FeedSummary> BlueskyAccount::get_popular_feeds(
    int limit, const std::optional<std::string>& query) {
    return search_feeds(query.value_or(""), limit);
}

std::vector<FeedSummary> BlueskyAccount::get_suggested_feeds(int limit) {
    return reported(app, "suggested feeds", [&]() -> std::vector<FeedSummary> {
        json got = client->query("app.bsky.feed.getSuggestedFeeds", {{"limit", page_size(limit)}});
        return feed_summaries(member(got, "feeds"));
    });
}

// ---------------------------------------------------------------- users

UserPtr BlueskyAccount::get_user(const std::string& user_id) {
    return reported(app, "get user", [&]() -> UserPtr {
        json profile = client->query("app.bsky.actor.getProfile", {{"actor", user_id}});
        UserPtr user = bluesky_profile_to_universal(profile);
        user_cache->add_user(user);
        return user;
    });
}

UserPtr BlueskyAccount::lookup_user_by_name(const std::string& name) { return get_user(name); }

namespace {

std::vector<UserPtr> users_of(const json& list, UserCache& cache) {
    std::vector<UserPtr> out;
    if (!list.is_array()) return out;
    for (const auto& p : list) {
        UserPtr u = bluesky_profile_to_universal(p);
        if (!u) continue;
        cache.add_user(u);
        out.push_back(std::move(u));
    }
    return out;
}

}  // namespace

std::vector<UserPtr> BlueskyAccount::search_users(const std::string& query, int limit) {
    return reported(app, "search users", [&]() -> std::vector<UserPtr> {
        json got = client->query("app.bsky.actor.searchActors",
                                 {{"q", query}, {"limit", page_size(limit)}});
        return users_of(member(got, "actors"), *user_cache);
    });
}

std::vector<UserPtr> BlueskyAccount::get_suggested_users(int limit) {
    return reported(app, "suggested users", [&]() -> std::vector<UserPtr> {
        json got = client->query("app.bsky.actor.getSuggestions", {{"limit", page_size(limit)}});
        return users_of(member(got, "actors"), *user_cache);
    });
}

std::vector<UserPtr> BlueskyAccount::collect_users(const std::string& nsid, const char* list_member,
                                                   const std::string& user_id, int limit,
                                                   int max_pages, const char* context) {
    return reported(app, context, [&]() -> std::vector<UserPtr> {
        std::vector<UserPtr> out;
        std::string cursor;
        for (int page = 0; page < max_pages; ++page) {
            json params = {{"actor", user_id}, {"limit", page_size(limit)}};
            if (page > 0) params["cursor"] = cursor;
            json got = client->query(nsid, params);
            for (auto& u : users_of(member(got, list_member), *user_cache)) out.push_back(u);
            cursor = text_of(got, "cursor");
            if (cursor.empty()) break;
        }
        return out;
    });
}

std::vector<UserPtr> BlueskyAccount::get_favourited_by(const std::string& status_id) {
    json got = client->query("app.bsky.feed.getLikes", {{"uri", status_id}, {"limit", kMaxPage}});
    json actors = json::array();
    if (const json& likes = member(got, "likes"); likes.is_array())
        for (const auto& like : likes)
            if (const json& actor = member(like, "actor"); actor.is_object())
                actors.push_back(actor);
    return users_of(actors, *user_cache);
}

std::vector<UserPtr> BlueskyAccount::get_reblogged_by(const std::string& status_id) {
    json got =
        client->query("app.bsky.feed.getRepostedBy", {{"uri", status_id}, {"limit", kMaxPage}});
    return users_of(member(got, "repostedBy"), *user_cache);
}

std::vector<UserPtr> BlueskyAccount::get_followers(const std::string& user_id, int limit,
                                                   int max_pages) {
    return collect_users("app.bsky.graph.getFollowers", "followers", user_id, limit, max_pages,
                         "followers");
}

std::vector<UserPtr> BlueskyAccount::get_following(const std::string& user_id, int limit,
                                                   int max_pages) {
    return collect_users("app.bsky.graph.getFollows", "follows", user_id, limit, max_pages,
                         "following");
}

std::vector<UserPtr> BlueskyAccount::follow_list(bool followers, const std::string& user_id,
                                                 int limit, int max_pages) {
    if (!client) throw Error("The account has no Bluesky client");
    const char* nsid = followers ? "app.bsky.graph.getFollowers" : "app.bsky.graph.getFollows";
    const char* member = followers ? "followers" : "follows";
    std::vector<UserPtr> out;
    json cursor = nullptr;
    for (int pages = 0; pages < max_pages; ++pages) {
        json answer =
            client->query(nsid, json{{"actor", user_id}, {"limit", limit}, {"cursor", cursor}});
        if (!answer.is_object() || !answer.contains(member) || !answer[member].is_array())
            throw Error("The service sent no user list");
        for (const auto& profile : answer[member]) {
            auto u = bluesky_profile_to_universal(profile);
            if (!u) continue;
            if (user_cache) user_cache->add_user(u);
            out.push_back(std::move(u));
        }
        if (!answer.contains("cursor") || !answer["cursor"].is_string() ||
            answer["cursor"].get<std::string>().empty())
            break;
        cursor = answer["cursor"];
    }
    return out;
}

// ---------------------------------------------------------------- posting

json BlueskyAccount::build_reply_ref(const std::string& reply_to_id) {
    try {
        json answer = client->query("app.bsky.feed.getPostThread", {{"uri", reply_to_id}});
        const json& thread = member(answer, "thread");
        const json& post = member(thread, "post");
        std::string uri = text_of(post, "uri"), cid = text_of(post, "cid");
        if (uri.empty() || cid.empty()) throw Error("the post is not available");
        json parent = strong_ref(uri, cid);

        // The parent's own record names its thread's root; that stays right even
        // when a post between them has been deleted.
        json root = parent;
        const json& named_root = member(member(member(post, "record"), "reply"), "root");
        if (!text_of(named_root, "uri").empty() && !text_of(named_root, "cid").empty()) {
            root = strong_ref(text_of(named_root, "uri"), text_of(named_root, "cid"));
        } else {
            const json* node = &member(thread, "parent");
            for (int guard = 0; node->is_object() && guard < 1000; ++guard) {
                const json& p = member(*node, "post");
                if (p.is_object()) {
                    if (!text_of(p, "uri").empty()) root["uri"] = text_of(p, "uri");
                    if (!text_of(p, "cid").empty()) root["cid"] = text_of(p, "cid");
                }
                node = &member(*node, "parent");
            }
        }
        return {{"root", root}, {"parent", parent}};
    } catch (const std::exception& e) {
        std::cout << "Error building reply ref: " << e.what() << std::endl;
        // Sending it as a post of its own would put the answer out of its thread.
        throw Error(std::string("Cannot reply: the post being replied to could not be read (") +
                    e.what() + ")");
    }
}

StatusPtr BlueskyAccount::post(const std::string& text,
                               const std::optional<std::string>& reply_to_id,
                               const std::optional<std::string>&, const std::optional<std::string>&,
                               const json& options) {
    try {
        json record = {{"$type", "app.bsky.feed.post"}, {"text", text}};
        if (reply_to_id && !reply_to_id->empty()) record["reply"] = build_reply_ref(*reply_to_id);
        const json& language = member(options, "language");
        if (language.is_string() && !language.get_ref<const std::string&>().empty())
            record["langs"] = json::array({language});
        record["createdAt"] = AtProtoClient::now_iso();
        json created = client->create_record("app.bsky.feed.post", record);
        std::string uri = text_of(created, "uri");
        if (!uri.empty())
            if (StatusPtr back = get_status(uri)) return back;
        return written_post(uri, text);
    } catch (const std::exception& e) {
        app.handle_error(e, "post");
        throw;
    }
}

StatusPtr BlueskyAccount::written_post(const std::string& uri, const std::string& text) const {
    auto s = std::make_shared<UniversalStatus>();
    s->id = uri;
    s->content = s->text = text;
    s->created_at = std::chrono::system_clock::now();
    auto me = std::make_shared<UniversalUser>();
    me->id = _me->id;
    me->username = me->acct = _me->acct;
    me->display_name = _me->display_name.empty() ? _me->acct : _me->display_name;
    me->_platform = "bluesky";
    s->account = me;
    s->visibility = "public";
    s->url = uri;
    static const std::regex handle_re("@([A-Za-z0-9_.\\-]+)");
    for (std::sregex_iterator it(text.begin(), text.end(), handle_re), end; it != end; ++it) {
        std::string handle = (*it)[1].str();
        auto dot = handle.find('.');
        s->mentions.push_back(UniversalMention{
            handle, handle, dot == std::string::npos ? handle : handle.substr(0, dot), std::nullopt,
            nullptr});
    }
    s->_platform = "bluesky";
    return s;
}

StatusPtr BlueskyAccount::quote(const UniversalStatus& status, const std::string& text,
                                const std::optional<std::string>& visibility,
                                const std::optional<std::string>& language, const json& options) {
    std::string cid;
    json raw_cid = status.platform_attr("cid");
    if (raw_cid.is_string()) cid = raw_cid.get<std::string>();
    if (cid.empty()) return quote(status.id, text, visibility, language, options);
    return reported(app, "quote", [&]() -> StatusPtr {
        json record = {
            {"$type", "app.bsky.feed.post"},
            {"text", text},
            {"embed", {{"$type", "app.bsky.embed.record"}, {"record", strong_ref(status.id, cid)}}},
            {"createdAt", AtProtoClient::now_iso()}};
        if (language && !language->empty()) record["langs"] = json::array({*language});
        // Created once: nothing after this point publishes again.
        json created = client->create_record("app.bsky.feed.post", record);
        std::string uri = text_of(created, "uri");
        if (uri.empty()) return nullptr;
        if (StatusPtr back = get_status(uri)) return back;
        // Published, but not readable yet (the AppView indexes a moment later).
        StatusPtr s = written_post(uri, text);
        s->quote = std::make_shared<UniversalStatus>(status);
        return s;
    });
}

StatusPtr BlueskyAccount::quote(const std::string& status_id, const std::string& text,
                                const std::optional<std::string>& visibility,
                                const std::optional<std::string>& language, const json& options) {
    json post;
    try {
        post = read_post(status_id);
    } catch (const AtProtoError& e) {
        app.handle_error(e, "quote");
        return nullptr;
    }
    std::string cid = text_of(post, "cid");
    if (post.is_null() || cid.empty()) throw Error("The quoted post was not found");
    UniversalStatus target;
    target.id = status_id;
    target._platform_data = {{"cid", cid}};
    return quote(target, text, visibility, language, options);
}

// ---------------------------------------------------------------- post actions

bool BlueskyAccount::create_subject_record(const std::string& status_id, const char* collection) {
    json post = read_post(status_id);
    if (post.is_null()) return false;
    client->create_record(
        collection,
        {{"$type", collection},
         {"subject", strong_ref(text_of(post, "uri").empty() ? status_id : text_of(post, "uri"),
                                text_of(post, "cid"))},
         {"createdAt", AtProtoClient::now_iso()}});
    return true;
}

bool BlueskyAccount::delete_viewer_record(const std::string& status_id, const char* viewer_member) {
    json post = read_post(status_id);
    if (post.is_null()) return false;
    std::string record_uri = text_of(member(post, "viewer"), viewer_member);
    if (record_uri.empty()) return false;
    AtUri at = parse_at_uri(record_uri);
    client->delete_record(at.repo, at.collection, at.rkey);
    return true;
}

bool BlueskyAccount::boost(const std::string& status_id) {
    return reported(app, "repost", [&]() -> bool {
        return create_subject_record(status_id, "app.bsky.feed.repost");
    });
}

bool BlueskyAccount::unboost(const std::string& status_id) {
    return reported(app, "unrepost",
                    [&]() -> bool { return delete_viewer_record(status_id, "repost"); });
}

bool BlueskyAccount::favourite(const std::string& status_id) {
    return reported(app, "like", [&]() -> bool {
        return create_subject_record(status_id, "app.bsky.feed.like");
    });
}

bool BlueskyAccount::unfavourite(const std::string& status_id) {
    return reported(app, "unlike",
                    [&]() -> bool { return delete_viewer_record(status_id, "like"); });
}

bool BlueskyAccount::delete_status(const std::string& status_id) {
    return reported(app, "delete", [&]() -> bool {
        AtUri at = parse_at_uri(status_id);
        client->delete_record(at.repo, at.collection, at.rkey);
        return true;
    });
}

bool BlueskyAccount::pin_status(const std::string& status_id) {
    try {
        json post = read_post(status_id);
        std::string cid = text_of(post, "cid");
        if (post.is_null() || cid.empty()) return false;
        std::string did = client->did();
        if (did.empty()) return false;
        // A profile that cannot be read is never overwritten.
        json got = client->get_record(did, "app.bsky.actor.profile", "self");
        json record = member(got, "value").is_object() ? member(got, "value") : json::object();
        record["$type"] = "app.bsky.actor.profile";
        std::string uri = text_of(post, "uri").empty() ? status_id : text_of(post, "uri");
        record["pinnedPost"] = strong_ref(uri, cid);
        client->put_record(did, "app.bsky.actor.profile", "self", record);
        return true;
    } catch (const std::exception& e) {
        app.handle_error(e, "pin post");
    }
    return false;
}

bool BlueskyAccount::unpin_status(const std::string&) {
    try {
        std::string did = client->did();
        if (did.empty()) return false;
        json got;
        try {
            got = client->get_record(did, "app.bsky.actor.profile", "self");
        } catch (const std::exception& e) {
            throw Error(std::string("The profile could not be read, so nothing was unpinned (") +
                        e.what() + ")");
        }
        const json& value = member(got, "value");
        if (!value.is_object()) throw Error("The profile has no record, so nothing was unpinned");
        json record = value;
        record.erase("pinnedPost");
        record["$type"] = "app.bsky.actor.profile";
        client->put_record(did, "app.bsky.actor.profile", "self", record);
        return true;
    } catch (const std::exception& e) {
        app.handle_error(e, "unpin post");
    }
    return false;
}

// ---------------------------------------------------------------- relations

bool BlueskyAccount::follow(const std::string& user_id) {
    return reported(app, "follow", [&]() -> bool {
        create_graph_record(*client, "app.bsky.graph.follow", user_id);
        return true;
    });
}

bool BlueskyAccount::block(const std::string& user_id) {
    return reported(app, "block", [&]() -> bool {
        create_graph_record(*client, "app.bsky.graph.block", user_id);
        return true;
    });
}

bool BlueskyAccount::unfollow(const std::string& user_id) {
    return reported(app, "unfollow", [&]() -> bool {
        json profile = profile_or_null(*client, user_id);
        if (!profile.is_object()) {
            refuse(app, "Could not fetch user profile", "unfollow");
            return false;
        }
        const json& viewer = member(profile, "viewer");
        if (!viewer.is_object()) {
            refuse(app, "No viewer info - may not be following", "unfollow");
            return false;
        }
        std::string follow_uri = text_of(viewer, "following");
        if (follow_uri.empty()) {
            refuse(app, "Not following this user", "unfollow");
            return false;
        }
        AtUri at = parse_at_uri(follow_uri);
        client->delete_record(at.repo, at.collection, at.rkey);
        return true;
    });
}

bool BlueskyAccount::unblock(const std::string& user_id) {
    return reported(app, "unblock", [&]() -> bool {
        json profile = profile_or_null(*client, user_id);
        if (!profile.is_object()) {
            refuse(app, "Could not fetch user profile", "unblock");
            return false;
        }
        const json& viewer = member(profile, "viewer");
        if (!viewer.is_object()) {
            refuse(app, "No viewer info", "unblock");
            return false;
        }
        std::string block_uri = text_of(viewer, "blocking");
        if (block_uri.empty()) {
            refuse(app, "Not blocking this user", "unblock");
            return false;
        }
        client->delete_record(client->did(), "app.bsky.graph.block",
                              extract_rkey_from_uri(block_uri));
        return true;
    });
}

bool BlueskyAccount::mute(const std::string& user_id) {
    return reported(app, "mute", [&]() -> bool {
        client->procedure("app.bsky.graph.muteActor", {{"actor", user_id}});
        return true;
    });
}

bool BlueskyAccount::unmute(const std::string& user_id) {
    return reported(app, "unmute", [&]() -> bool {
        client->procedure("app.bsky.graph.unmuteActor", {{"actor", user_id}});
        return true;
    });
}

bool BlueskyAccount::report(const std::string& user_id, const std::optional<std::string>& status_id,
                            const std::string& category, const std::string& comment) {
    return reported(app, "report", [&]() -> bool {
        std::string reason_type = "com.atproto.moderation.defs#reasonOther";
        if (category == "spam")
            reason_type = "com.atproto.moderation.defs#reasonSpam";
        else if (category == "violation")
            reason_type = "com.atproto.moderation.defs#reasonViolation";

        json subject;
        bool names_post = false;
        if (status_id && !status_id->empty()) {
            std::string rest = *status_id;
            if (rest.rfind("at://", 0) == 0) rest = rest.substr(5);
            names_post = std::count(rest.begin(), rest.end(), '/') >= 2;
        }
        if (names_post) {
            json post = read_post(*status_id);
            if (post.is_null()) return false;
            subject = {{"$type", "com.atproto.repo.strongRef"},
                       {"uri", *status_id},
                       {"cid", text_of(post, "cid")}};
        } else {
            subject = {{"$type", "com.atproto.admin.defs#repoRef"}, {"did", user_id}};
        }
        json body = {{"reasonType", reason_type}, {"subject", subject}};
        if (!comment.empty()) body["reason"] = comment;
        client->procedure("com.atproto.moderation.createReport", body);
        return true;
    });
}

}  // namespace vantry
