// MastodonAccount: the backend of one signed-in Mastodon account, over the REST
// client the session signed in. Converts every entity to the Universal records and
// records the users it sees. It never speaks or reports: each operation either
// turns a client error (MastodonError) into its empty result or lets it through.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platforms/base.h"
#include "platforms/mastodon/client.h"

namespace vantry {

class Config;

// Timelines of other instances, resolving posts read there, quoting, discovery and
// instance facts belong to this class too; they build on the protected helpers below.
class MastodonAccount : public PlatformAccount {
  public:
    // Opens the account's timeline cache (folder, own user id); set by whoever
    // provides the cache store. Without one the backend runs without a cache.
    using TimelineCacheOpener = std::function<std::shared_ptr<TimelineCache>(
        const std::string& confpath, const std::string& user_id)>;
    static TimelineCacheOpener& timeline_cache_opener();

    // `me` is the verified account entity of the signed-in user. `remote_apis` is
    // the owning session's store of clients for other instances (a store of its own
    // when none is given).
    MastodonAccount(Application& app, int index, std::shared_ptr<MastodonClient> api,
                    const json& me, std::string confpath, int max_chars = 500,
                    std::shared_ptr<Config> prefs = nullptr,
                    std::shared_ptr<RemoteApis> remote_apis = nullptr);

    std::shared_ptr<MastodonClient> api;
    const std::shared_ptr<RemoteApis> remote_apis;
    std::string confpath;
    std::shared_ptr<Config> _prefs;
    // The visibility of a post that names none: the account's default privacy.
    std::string default_visibility;

    // --- Timelines (client errors propagate unless said otherwise).
    std::vector<StatusPtr> get_home_timeline(int limit = 40,
                                             const FetchOptions& options = {}) override;
    // One entry per mention notification that carries a post; the entry's id is the
    // notification id and `_original_status_id` the post's.
    std::vector<StatusPtr> get_mentions(int limit = 40, const FetchOptions& options = {}) override;
    std::vector<NotificationPtr> get_notifications(int limit = 40,
                                                   const FetchOptions& options = {}) override;
    std::vector<json> get_conversations(int limit = 40, const FetchOptions& options = {}) override;
    // Paged by the server's links: an older page (`max_id` given) follows the last answer.
    std::vector<StatusPtr> get_favourites(int limit = 40,
                                          const FetchOptions& options = {}) override;
    std::vector<StatusPtr> get_bookmarks(int limit = 40, const FetchOptions& options = {});
    // Caught: empty list.
    std::vector<StatusPtr> get_pinned_statuses(const FetchOptions& options = {});
    std::vector<StatusPtr> get_scheduled_statuses(const FetchOptions& options = {});
    // Pinned posts first (first page only, failures ignored), then the page.
    std::vector<StatusPtr> get_user_statuses(const std::string& user_id, int limit = 40,
                                             const FetchOptions& options = {}) override;
    std::vector<StatusPtr> get_list_timeline(const std::string& list_id, int limit = 40,
                                             const FetchOptions& options = {}) override;
    std::vector<StatusPtr> get_local_timeline(int limit = 40, const FetchOptions& options = {});
    std::vector<StatusPtr> get_public_timeline(int limit = 40, const FetchOptions& options = {});
    std::vector<StatusPtr> search_statuses(const std::string& query, int limit = 40,
                                           const FetchOptions& options = {}) override;
    // bookmarks, local, federated, pinned, scheduled and quotes (of the post `subject`;
    // always its first page of quotes: the timeline keeps what it has seen).
    std::optional<KindFetchFn> kind_fetch(const std::string& kind, const json& subject) override;
    void mark_read_on(UniversalStatus& status, const std::string& instance_url) override;

    // --- Single posts (caught: nothing / empty context).
    StatusPtr get_status(const std::string& status_id) override;
    StatusContext get_status_context(const std::string& status_id) override;

    // --- Posting (client errors propagate).
    StatusPtr post(const std::string& text,
                   const std::optional<std::string>& reply_to_id = std::nullopt,
                   const std::optional<std::string>& visibility = std::nullopt,
                   const std::optional<std::string>& spoiler_text = std::nullopt,
                   const json& options = json::object()) override;
    // Sends the text, a non-empty content warning and non-empty media ids only.
    StatusPtr edit(const std::string& status_id, const std::string& text,
                   const std::optional<std::string>& visibility = std::nullopt,
                   const std::optional<std::string>& spoiler_text = std::nullopt,
                   const std::optional<std::vector<std::string>>& media_ids = std::nullopt,
                   const std::optional<std::string>& language = std::nullopt,
                   const json& options = json::object()) override;

    // --- Post actions: false on a client error.
    bool boost(const std::string& status_id) override;
    bool unboost(const std::string& status_id) override;
    bool favourite(const std::string& status_id) override;
    bool unfavourite(const std::string& status_id) override;
    bool pin_status(const std::string& status_id) override;
    bool unpin_status(const std::string& status_id) override;
    bool delete_status(const std::string& status_id) override;
    // Client errors propagate.
    bool mute_conversation(const std::string& status_id) override;
    bool unmute_conversation(const std::string& status_id) override;
    // The conversation's `last_status`, converted.
    StatusPtr conversation_last_status(const json& conversation) override;

    // --- Users and relations.
    UserPtr get_user(const std::string& user_id) override;  // caught: nothing
    std::vector<UserPtr> search_users(const std::string& query, int limit = 10) override;
    // The first search result when its handle is exactly the name; else nothing.
    UserPtr lookup_user_by_name(const std::string& name);
    UserPtr user_for_handle(const std::string& name) override { return lookup_user_by_name(name); }
    bool follow(const std::string& user_id) override;
    bool unfollow(const std::string& user_id) override;
    bool block(const std::string& user_id) override;
    bool unblock(const std::string& user_id) override;
    bool mute(const std::string& user_id) override { return mute(user_id, 0, true); }
    // `duration` in seconds; 0 mutes without end.
    bool mute(const std::string& user_id, int duration, bool notifications = true);
    bool unmute(const std::string& user_id) override;
    bool accept_follow_request(const std::string& user_id) override;
    bool reject_follow_request(const std::string& user_id) override;
    // Caught: empty list, also when earlier pages had come.
    std::vector<UserPtr> get_followers(const std::string& user_id, int limit = 80,
                                       int max_pages = 1) override;
    std::vector<UserPtr> get_following(const std::string& user_id, int limit = 80,
                                       int max_pages = 1) override;
    // Every page through the client, so that a failure is seen as one.
    std::vector<UserPtr> follow_list(bool followers, const std::string& user_id, int limit,
                                     int max_pages) override;
    // GET /api/v1/statuses/<id>/favourited_by and /reblogged_by, no parameters;
    // client errors propagate.
    std::vector<UserPtr> get_favourited_by(const std::string& status_id) override;
    std::vector<UserPtr> get_reblogged_by(const std::string& status_id) override;

    // --- Lists (caught: empty / false).
    std::vector<json> get_lists() override;
    std::vector<UserPtr> get_list_members(const std::string& list_id) override;
    bool add_to_list(const std::string& list_id, const std::string& user_id) override;
    bool remove_from_list(const std::string& list_id, const std::string& user_id) override;

    // --- Read markers (caught: nothing / false).
    std::optional<std::string> get_timeline_marker(const std::string& timeline = "home") override;
    bool set_timeline_marker(const std::string& timeline, const std::string& last_read_id) override;

    // --- Remote instances, quoting, discovery and instance facts
    // (account_remote.cpp). None of these reports anything or fills the user cache.

    // Favourites, bookmarks, local, federated, instance and remote-user timelines.
    std::vector<TimelineOption> get_available_timelines() const override;
    // The client without sign-in of another instance: one per normalised URL
    // (normalize_remote_instance_url), kept in `remote_apis` for the rest of the run.
    std::shared_ptr<MastodonClient> get_or_create_remote_api(const std::string& instance_url);
    // The local timeline of another instance, paged by that instance's ids; every
    // post marked (mark_remote_status). Any failure: empty.
    std::vector<StatusPtr> get_instance_timeline(const std::string& instance_url, int limit = 40,
                                                 const FetchOptions& options = {});
    // A user's posts on another instance, found by `username` there; `options.filter`
    // and `options.include_pins` as for get_user_statuses. Any failure: empty.
    std::vector<StatusPtr> get_remote_user_timeline(const std::string& instance_url,
                                                    const std::string& username, int limit = 40,
                                                    const FetchOptions& options = {});
    // One post of another instance, marked; null on any failure.
    StatusPtr get_remote_status(const std::string& instance_url,
                                const std::string& status_id) override;
    // Searches the home server (resolve=true) for the post's url, then its uri.
    // Diagnostics go to the standard output only.
    std::optional<std::string> lookup_home_status_id(const UniversalStatus& status) override;
    std::string resolve_remote_status(UniversalStatus& status) override;
    // Tries the quoting forms a server may accept (quoted_status_id, quote_id, and
    // quote_url for another server's post), then a plain post of the text and the
    // post's link. At most one post is published: the first answer that shows the
    // post was accepted ends the chain, and only a refusal (a 4xx answer other than
    // 429) lets the next form be tried. The plain post's failure propagates, and so
    // does any failure after which the server may have published the post.
    StatusPtr quote(const UniversalStatus& status, const std::string& text,
                    const std::optional<std::string>& visibility = std::nullopt,
                    const std::optional<std::string>& language = std::nullopt,
                    const json& options = json::object()) override;
    // A bare id of a post of the home server.
    StatusPtr quote(const std::string& status_id, const std::string& text,
                    const std::optional<std::string>& visibility = std::nullopt,
                    const std::optional<std::string>& language = std::nullopt);
    // Client errors give the empty result.
    std::vector<UserPtr> get_directory(int limit = 40, const std::string& order = "active",
                                       bool local = false) override;
    std::vector<StatusPtr> get_trending_statuses(int limit = 20) override;
    std::vector<TrendingTag> get_trending_tags(int limit = 20) override;
    std::vector<TrendingLink> get_trending_links(int limit = 20) override;
    bool follow_hashtag(const std::string& hashtag) override;
    bool unfollow_hashtag(const std::string& hashtag) override;
    std::vector<HashtagInfo> get_followed_hashtags(int limit = 100) override;
    std::optional<HashtagInfo> get_hashtag_info(const std::string& hashtag);
    // v2, else v1; any failure gives the record holding only `error`.
    InstanceInfo get_instance_info(
        const std::optional<std::string>& instance_url = std::nullopt) override;

    // Whether `user` is the one `name` names: its handle equals the name (ASCII
    // case aside), or the name is a local handle followed by this server's host.
    bool is_exact_handle(const UniversalUser& user, const std::string& name) const;

  protected:
    // Shared with the remote-instance fetches that live in this class too: the
    // parameters of one page, and a page converted with its users recorded.
    static json paging_params(int limit, const FetchOptions& options);
    std::vector<StatusPtr> convert_statuses(const json& page, bool record_users);
    std::vector<StatusPtr> link_paged(bool bookmarks, int limit, const FetchOptions& options);
    std::vector<UserPtr> collect_users(bool followers, const std::string& user_id, int limit,
                                       int max_pages);
    bool action(const std::function<void()>& call);
    // A user's page through `client` (the account's own or another instance's):
    // pinned posts first on a first page (failures ignored), then the page without
    // them. Client errors of the page propagate.
    static std::vector<StatusPtr> user_statuses_page(MastodonClient& client,
                                                     const std::string& user_id, int limit,
                                                     const FetchOptions& options);

  private:
    std::mutex remembered_mutex_;
    std::optional<MastodonResponse> _last_favourites_response;
    std::optional<MastodonResponse> _last_bookmarks_response;
};

// Registers MastodonAccount as "mastodon" (also done when the library is loaded).
void register_mastodon_platform();

// "https://" before an address without one of the schemes http:// and https://;
// every trailing "/" removed.
std::string normalize_remote_instance_url(const std::string& instance_url);
// The network location of an instance URL, or for an URL without one its path
// without leading and trailing "/".
std::string instance_domain(const std::string& instance_url);
// Marks a post read on another instance: `_instance_url` on the post, its boosted
// post and their authors; a handle without "@" (authors, mentions) gets "@" and the
// instance's domain; a post without url gets instance URL, "/@", handle, "/", id.
// Marking twice changes nothing more.
void mark_remote_status(UniversalStatus& status, const std::string& instance_url);

// An id from a server object as text: strings as they are, numbers as their digits.
std::string mastodon_id_text(const json& id);

}  // namespace vantry
