// The account backend interface every network implements, and the registry of
// backend classes by platform name.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "core/errors.h"
#include "models/common.h"
#include "models/notification.h"
#include "models/status.h"
#include "models/timeline_item.h"
#include "models/user.h"
#include "platforms/discovery.h"

namespace vantry {

class Application;
class TimelineCache;

// What a network can do; the composer, timeline list and commands hide the rest.
struct PlatformFeatures {
    bool supports_visibility = false;
    bool supports_content_warning = false;
    bool supports_quote_posts = false;
    bool supports_polls = false;
    bool supports_lists = false;
    bool supports_direct_messages = false;
    bool supports_media_attachments = false;
    bool supports_scheduling = false;
    bool supports_editing = false;
};

// The further named arguments of a timeline fetch. `since_id` asks for items newer
// than that id (a refresh), `max_id` for items older than it (the next older page);
// neither gives the newest page. Presence counts, not the value: an empty id is
// still given. `extra` holds any other name a caller passes on to the server
// (a null value is not sent).
struct FetchOptions {
    std::optional<std::string> since_id;
    std::optional<std::string> max_id;
    // User timelines only: a UserTimelineFilter word ("posts_no_replies",
    // "posts_with_media", "posts_no_boosts", ...) and whether pinned posts lead the
    // first page.
    std::optional<std::string> filter;
    bool include_pins = true;
    json extra = json::object();

    bool pages() const { return since_id.has_value() || max_id.has_value(); }
};

// One page of a timeline kind that only some networks have: at most `limit` items,
// newest first.
using KindFetchFn =
    std::function<std::vector<TimelineItem>(int limit, const FetchOptions& options)>;

// Raised by an operation that this account's network does not offer
// ("This account's network does not offer <what>").
struct NotOffered : Error {
    explicit NotOffered(const std::string& what);
};

class PlatformAccount {
  public:
    PlatformAccount(Application& app, int index, std::string platform_name,
                    PlatformFeatures features);
    virtual ~PlatformAccount() = default;
    PlatformAccount(const PlatformAccount&) = delete;
    PlatformAccount& operator=(const PlatformAccount&) = delete;

    // Fixed for the life of the backend.
    const std::string platform_name;
    const bool supports_visibility;
    const bool supports_content_warning;
    const bool supports_quote_posts;
    const bool supports_polls;
    const bool supports_lists;
    const bool supports_direct_messages;
    const bool supports_media_attachments;
    const bool supports_scheduling;
    const bool supports_editing;

    // "visibility", "content_warning"/"cw", "quote"/"quote_posts", "polls", "lists",
    // "direct_messages"/"dm", "media_attachments", "scheduling", "editing"; any other
    // key is false.
    bool supports_feature(std::string_view feature) const;

    Application& app;
    const int index;
    std::shared_ptr<UserCache> user_cache;  // set by each backend's constructor

    const UserPtr& me() const { return _me; }
    int max_chars() const { return _max_chars; }

    // The account's timeline cache, or null when switched off or closed. Read and
    // replaced under a lock: the options dialog may drop it while workers run.
    std::shared_ptr<TimelineCache> timeline_cache() const;
    void set_timeline_cache(std::shared_ptr<TimelineCache> cache);

    // Closes the timeline cache when there is one and leaves none; a second call does
    // nothing.
    virtual void close();

    // Timeline fetches: newest first, `limit` items at most.
    virtual std::vector<StatusPtr> get_home_timeline(int limit = 40,
                                                     const FetchOptions& options = {}) = 0;
    // Posts that mention the user, taken from the notifications.
    virtual std::vector<StatusPtr> get_mentions(int limit = 40,
                                                const FetchOptions& options = {}) = 0;
    virtual std::vector<NotificationPtr> get_notifications(int limit = 40,
                                                           const FetchOptions& options = {}) = 0;
    // Conversation objects as the server gives them (empty where there are none).
    virtual std::vector<json> get_conversations(int limit = 40,
                                                const FetchOptions& options = {}) = 0;
    virtual std::vector<StatusPtr> get_favourites(int limit = 40,
                                                  const FetchOptions& options = {}) = 0;
    virtual std::vector<StatusPtr> get_user_statuses(const std::string& user_id, int limit = 40,
                                                     const FetchOptions& options = {}) = 0;
    virtual std::vector<StatusPtr> get_list_timeline(const std::string& list_id, int limit = 40,
                                                     const FetchOptions& options = {}) = 0;
    virtual std::vector<StatusPtr> search_statuses(const std::string& query, int limit = 40,
                                                   const FetchOptions& options = {}) = 0;
    // The fetch of a kind only some networks have (bookmarks, local, federated, pinned,
    // scheduled, quotes, feeds...) for a timeline about `subject` (its `data`: a feed's
    // address, a post's id...). Nothing when this network has no such timeline.
    virtual std::optional<KindFetchFn> kind_fetch(const std::string& kind, const json& subject);
    // Marks a post as read on another instance (a post of an instance or remote-user
    // timeline restored from the cache, which keeps no marks). Nothing by default.
    virtual void mark_read_on(UniversalStatus& /*status*/, const std::string& /*instance_url*/) {}

    // Single posts and threads.
    virtual StatusPtr get_status(const std::string& status_id) = 0;
    virtual StatusContext get_status_context(const std::string& status_id) = 0;

    // Posting. `options` are further named arguments sent under their own names
    // (the composer's `media_ids`, `scheduled_at`, `language`); null values are not sent.
    virtual StatusPtr post(const std::string& text,
                           const std::optional<std::string>& reply_to_id = std::nullopt,
                           const std::optional<std::string>& visibility = std::nullopt,
                           const std::optional<std::string>& spoiler_text = std::nullopt,
                           const json& options = json::object()) = 0;

    // Editing a post; networks without it raise "does not offer".
    virtual StatusPtr edit(const std::string& status_id, const std::string& text,
                           const std::optional<std::string>& visibility = std::nullopt,
                           const std::optional<std::string>& spoiler_text = std::nullopt,
                           const std::optional<std::vector<std::string>>& media_ids = std::nullopt,
                           const std::optional<std::string>& language = std::nullopt,
                           const json& options = json::object());

    // Post actions: true when done.
    virtual bool boost(const std::string& status_id) = 0;
    virtual bool unboost(const std::string& status_id) = 0;
    virtual bool favourite(const std::string& status_id) = 0;
    virtual bool unfavourite(const std::string& status_id) = 0;
    virtual bool delete_status(const std::string& status_id) = 0;
    // Pinning one of the user's own posts to the profile; NotOffered where there is none.
    virtual bool pin_status(const std::string& status_id);
    virtual bool unpin_status(const std::string& status_id);
    // Muting the notifications of a post's thread; NotOffered where there is none.
    virtual bool mute_conversation(const std::string& status_id);
    virtual bool unmute_conversation(const std::string& status_id);
    // The newest post of a direct conversation object (an item of the conversations
    // timeline); null when there is none or the network has no conversations.
    virtual StatusPtr conversation_last_status(const json& conversation);

    // Users and relations.
    virtual UserPtr get_user(const std::string& user_id) = 0;
    virtual std::vector<UserPtr> search_users(const std::string& query, int limit = 10) = 0;
    // The user whose handle is exactly `name`, or null, for the Application's name
    // lookups: by default the first search result when its handle is the name
    // (ASCII case aside); Mastodon asks its lookup_user_by_name.
    virtual UserPtr user_for_handle(const std::string& name);
    virtual bool follow(const std::string& user_id) = 0;
    virtual bool unfollow(const std::string& user_id) = 0;
    virtual bool block(const std::string& user_id) = 0;
    virtual bool unblock(const std::string& user_id) = 0;
    virtual bool mute(const std::string& user_id) = 0;
    virtual bool unmute(const std::string& user_id) = 0;
    virtual std::vector<UserPtr> get_followers(const std::string& user_id, int limit = 80,
                                               int max_pages = 1) = 0;
    virtual std::vector<UserPtr> get_following(const std::string& user_id, int limit = 80,
                                               int max_pages = 1) = 0;
    // The followers (`followers` true) or the following list, every page up to
    // `max_pages`, raising on a failed page (a short list would read as fewer
    // followers). By default get_followers / get_following.
    virtual std::vector<UserPtr> follow_list(bool followers, const std::string& user_id, int limit,
                                             int max_pages);
    // Follow requests to the signed-in user; NotOffered where there are none.
    virtual bool accept_follow_request(const std::string& user_id);
    virtual bool reject_follow_request(const std::string& user_id);

    // The server's read position of a timeline ("home"); nothing where the network
    // keeps none. Setting it answers false there.
    virtual std::optional<std::string> get_timeline_marker(const std::string& timeline = "home");
    virtual bool set_timeline_marker(const std::string& timeline, const std::string& last_read_id);

    // The users who liked or boosted a post: the first page, in the server's order.
    // Failures raise; a network that cannot list them raises that it does not offer it.
    virtual std::vector<UserPtr> get_favourited_by(const std::string& status_id);
    virtual std::vector<UserPtr> get_reblogged_by(const std::string& status_id);

    // Lists: networks without them keep these defaults.
    virtual std::vector<json> get_lists() { return {}; }
    virtual std::vector<UserPtr> get_list_members(const std::string& /*list_id*/) { return {}; }
    virtual bool add_to_list(const std::string& /*list_id*/, const std::string& /*user_id*/) {
        return false;
    }
    virtual bool remove_from_list(const std::string& /*list_id*/, const std::string& /*user_id*/) {
        return false;
    }

    // --- Remote instances, quoting and discovery. A network without one of these
    // keeps the answer given here: nothing offered, nothing found.

    // The kinds of timeline the user can add.
    virtual std::vector<TimelineOption> get_available_timelines() const { return {}; }
    // A post of another instance read without sign-in, or null.
    virtual StatusPtr get_remote_status(const std::string& /*instance_url*/,
                                        const std::string& /*status_id*/) {
        return nullptr;
    }
    // The home server's id of a post read on another instance, found without
    // changing the record (so any thread may ask); nothing when not found or when
    // the post was read on the home server.
    virtual std::optional<std::string> lookup_home_status_id(const UniversalStatus& /*status*/) {
        return std::nullopt;
    }
    // The same, stored on the post as `_resolved_id`; the post's own id when it was
    // read on the home server or nothing was found. It writes the record: call it
    // where the record may be written (the GUI thread, or a copy).
    virtual std::string resolve_remote_status(UniversalStatus& status) { return status.id; }
    // Publishes a post that quotes `status`; NotOffered where quoting is not offered.
    virtual StatusPtr quote(const UniversalStatus& status, const std::string& text,
                            const std::optional<std::string>& visibility = std::nullopt,
                            const std::optional<std::string>& language = std::nullopt,
                            const json& options = json::object());
    // The profile directory: `order` "active" (recently active) or "new".
    virtual std::vector<UserPtr> get_directory(int /*limit*/ = 40,
                                               const std::string& /*order*/ = "active",
                                               bool /*local*/ = false) {
        return {};
    }
    virtual std::vector<StatusPtr> get_trending_statuses(int /*limit*/ = 20) { return {}; }
    virtual std::vector<TrendingTag> get_trending_tags(int /*limit*/ = 20) { return {}; }
    virtual std::vector<TrendingLink> get_trending_links(int /*limit*/ = 20) { return {}; }
    // Hashtags, with or without leading "#".
    virtual bool follow_hashtag(const std::string& /*hashtag*/) { return false; }
    virtual bool unfollow_hashtag(const std::string& /*hashtag*/) { return false; }
    virtual std::vector<HashtagInfo> get_followed_hashtags(int /*limit*/ = 100) { return {}; }
    // The facts of the account's own server (no address) or of another instance.
    virtual InstanceInfo get_instance_info(
        const std::optional<std::string>& instance_url = std::nullopt);

  protected:
    UserPtr _me;
    int _max_chars = 500;

  private:
    mutable std::mutex cache_mutex_;
    std::shared_ptr<TimelineCache> timeline_cache_;
};

// A registered backend class: its platform name and its C++ type.
struct PlatformClass {
    std::string name;
    std::type_index type;
};

// Records a backend class under a platform name, replacing an earlier entry of
// that name (which keeps its place in the order).
void register_platform(const std::string& name, std::type_index type);
template <typename Backend>
void register_platform(const std::string& name) {
    register_platform(name, std::type_index(typeid(Backend)));
}
// The class registered under `name`; throws Error("Unknown platform: <name>.
// Available: <names>") when there is none.
PlatformClass get_platform(const std::string& name);
// Registered names in the order of registration.
std::vector<std::string> list_platforms();

}  // namespace vantry
