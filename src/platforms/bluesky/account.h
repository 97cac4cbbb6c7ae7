// BlueskyAccount: the backend of one signed-in Bluesky account, over the AT
// Protocol client the session signed in. Every timeline pages with the service's
// cursors, kept per timeline key. Client errors (AtProtoError) are reported
// through handle_error with the operation's context and give the empty result;
// posting reports and re-raises.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platforms/base.h"
#include "platforms/bluesky/client.h"

namespace vantry {

class Config;

// One feed generator as the feed lists describe it.
struct FeedSummary {
    std::string id;   // the generator's AT-URI
    std::string uri;  // the same
    std::string name;
    std::string description;
    std::string creator;  // the creator's handle, empty when unknown
    std::int64_t likes = 0;
};

class BlueskyAccount : public PlatformAccount {
  public:
    // `profile` is the signed-in user's profile as the login returned it.
    BlueskyAccount(Application& app, int index, std::shared_ptr<AtProtoClient> client,
                   const json& profile, std::string confpath,
                   std::shared_ptr<Config> prefs = nullptr);

    std::shared_ptr<AtProtoClient> client;
    std::string confpath;
    std::shared_ptr<Config> _prefs;

    // --- Timelines. `options.extra["cursor"]` sends that cursor; any `max_id`
    // continues from the cursor the last answer of the same timeline returned.
    std::vector<StatusPtr> get_home_timeline(int limit = 40,
                                             const FetchOptions& options = {}) override;
    std::vector<StatusPtr> get_mentions(int limit = 40, const FetchOptions& options = {}) override;
    std::vector<NotificationPtr> get_notifications(int limit = 40,
                                                   const FetchOptions& options = {}) override;
    std::vector<json> get_conversations(int limit = 40, const FetchOptions& options = {}) override;
    std::vector<StatusPtr> get_favourites(int limit = 40,
                                          const FetchOptions& options = {}) override;
    std::vector<StatusPtr> get_user_statuses(const std::string& user_id, int limit = 40,
                                             const FetchOptions& options = {}) override;
    std::vector<StatusPtr> get_list_timeline(const std::string& list_id, int limit = 40,
                                             const FetchOptions& options = {}) override;
    std::vector<StatusPtr> get_feed_timeline(const std::string& feed_uri, int limit = 40,
                                             const FetchOptions& options = {});
    std::vector<StatusPtr> search_statuses(const std::string& query, int limit = 40,
                                           const FetchOptions& options = {}) override;
    // The feed of the generator whose AT-URI is `subject`.
    std::optional<KindFetchFn> kind_fetch(const std::string& kind, const json& subject) override;

    // --- Single posts and threads.
    StatusPtr get_status(const std::string& status_id) override;
    StatusContext get_status_context(const std::string& status_id) override;

    // --- Feed lists.
    std::vector<FeedSummary> get_saved_feeds();
    std::vector<FeedSummary> search_feeds(const std::string& query, int limit = 25);
    std::vector<FeedSummary> get_popular_feeds(int limit = 50,
                                               const std::optional<std::string>& query = {});
    std::vector<FeedSummary> get_suggested_feeds(int limit = 50);

    // --- Users.
    UserPtr get_user(const std::string& user_id) override;
    UserPtr lookup_user_by_name(const std::string& name);
    std::vector<UserPtr> search_users(const std::string& query, int limit = 10) override;
    std::vector<UserPtr> get_suggested_users(int limit = 50);
    std::vector<UserPtr> get_followers(const std::string& user_id, int limit = 80,
                                       int max_pages = 1) override;
    std::vector<UserPtr> get_following(const std::string& user_id, int limit = 80,
                                       int max_pages = 1) override;
    // Every page through the AT Protocol client, so that a failure is seen as one.
    std::vector<UserPtr> follow_list(bool followers, const std::string& user_id, int limit,
                                     int max_pages) override;
    // app.bsky.feed.getLikes and getRepostedBy of the post's URI, one page; client
    // errors propagate (the viewer reports them).
    std::vector<UserPtr> get_favourited_by(const std::string& status_id) override;
    std::vector<UserPtr> get_reblogged_by(const std::string& status_id) override;

    // --- Posting. A reply whose parent cannot be read is not sent: the failure
    // is reported with "post" and raised.
    StatusPtr post(const std::string& text,
                   const std::optional<std::string>& reply_to_id = std::nullopt,
                   const std::optional<std::string>& visibility = std::nullopt,
                   const std::optional<std::string>& spoiler_text = std::nullopt,
                   const json& options = json::object()) override;
    // Publishes at most one post; the result is the new post read back (a record
    // made from what was written while the service cannot show it yet), or null.
    StatusPtr quote(const UniversalStatus& status, const std::string& text,
                    const std::optional<std::string>& visibility = std::nullopt,
                    const std::optional<std::string>& language = std::nullopt,
                    const json& options = json::object()) override;
    StatusPtr quote(const std::string& status_id, const std::string& text,
                    const std::optional<std::string>& visibility = std::nullopt,
                    const std::optional<std::string>& language = std::nullopt,
                    const json& options = json::object());

    // --- Post actions.
    bool boost(const std::string& status_id) override;
    bool unboost(const std::string& status_id) override;
    bool favourite(const std::string& status_id) override;
    bool unfavourite(const std::string& status_id) override;
    bool delete_status(const std::string& status_id) override;
    bool pin_status(const std::string& status_id) override;
    // True only when the profile record was written without its pinned post.
    bool unpin_status(const std::string& status_id = {}) override;

    // --- Relations.
    bool follow(const std::string& user_id) override;
    bool unfollow(const std::string& user_id) override;
    bool block(const std::string& user_id) override;
    bool unblock(const std::string& user_id) override;
    bool mute(const std::string& user_id) override;
    bool unmute(const std::string& user_id) override;
    // `category` "spam", "violation" or anything else for "other".
    bool report(const std::string& user_id, const std::optional<std::string>& status_id = {},
                const std::string& category = "other", const std::string& comment = {});

    // The cursor stored under a timeline key (for the timelines' tests).
    std::optional<std::string> stored_cursor(const std::string& key) const;

  private:
    std::optional<std::string> cursor_for(const std::string& key,
                                          const FetchOptions& options) const;
    void store_cursor(const std::string& key, const json& answer);
    std::vector<StatusPtr> convert_feed(const json& items, bool record_users);
    // One page of a cursored query; the answer's cursor is stored under `key`.
    json paged_query(const std::string& nsid, json params, const std::string& key, int limit,
                     const FetchOptions& options);
    std::vector<StatusPtr> paged_feed(const std::string& nsid, json params, const std::string& key,
                                      int limit, const FetchOptions& options, const char* member);
    // The first post of app.bsky.feed.getPosts for one URI, or null when not found.
    json read_post(const std::string& uri);
    std::vector<UserPtr> collect_users(const std::string& nsid, const char* member,
                                       const std::string& user_id, int limit, int max_pages,
                                       const char* context);
    std::vector<FeedSummary> feed_summaries(const json& generators) const;
    json build_reply_ref(const std::string& reply_to_id);
    // The record of a post just written, from its URI and text (mentions from the
    // "@" handles in it), for when the service cannot show the post yet.
    StatusPtr written_post(const std::string& uri, const std::string& text) const;
    bool delete_viewer_record(const std::string& status_id, const char* viewer_member);
    bool create_subject_record(const std::string& status_id, const char* collection);
    bool mentions_in_notifications() const;

    mutable std::mutex cursor_mutex_;
    std::map<std::string, std::string> _cursors;
};

// Registers BlueskyAccount as "bluesky" (also done when the library is loaded).
void register_bluesky_platform();

}  // namespace vantry
