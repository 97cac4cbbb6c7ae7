// The network-neutral user record and the per-account in-memory cache of users seen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/url_text.h"
#include "models/common.h"

namespace vantry {

struct UniversalUser {
    std::string id;    // Mastodon account id as text; Bluesky DID
    std::string acct;  // "name" (local) or "name@domain"; Bluesky handle
    std::string username;
    std::string display_name;  // the converters put `acct` here when the server's is empty
    std::string note;          // Mastodon HTML, Bluesky plain text
    std::optional<std::string> avatar;
    std::optional<std::string> header;
    std::int64_t followers_count = 0;
    std::int64_t following_count = 0;
    std::int64_t statuses_count = 0;
    std::optional<Timestamp> created_at;
    std::optional<std::string> url;
    bool bot = false;
    bool locked = false;
    json _platform_data;    // the raw server object; null when none (cache rows)
    std::string _platform;  // "mastodon", "bluesky" or empty

    // Annotation: base URL of the remote instance this user was read from.
    std::optional<std::string> _instance_url;

    // A name this record does not declare, looked up in the raw object (null when
    // absent). The pointer forms reach the raw member itself, for in-place changes.
    json platform_attr(std::string_view name) const;
    const json* find_platform_attr(std::string_view name) const;
    json* find_platform_attr(std::string_view name);

    // Users are the same user when id and network agree.
    bool operator==(const UniversalUser& other) const {
        return id == other.id && _platform == other._platform;
    }
};

// Hash over (id, _platform), matching equality.
struct UniversalUserHash {
    std::size_t operator()(const UniversalUser& user) const;
};

// Recently seen users of one account, newest first, with the queue of ids that a
// lookup missed. Memory only. Every operation is safe from any thread.
class UserCache {
  public:
    static constexpr std::size_t MAX_CACHE_SIZE = 500;

    // Returns the user to add for a name the cache does not hold, or null.
    using LookupCallback = std::function<UserPtr(const std::string& name)>;

    UserCache() = default;
    // The arguments are accepted for the callers' sake; nothing is kept or written.
    UserCache(const std::filesystem::path& confpath, const std::string& platform,
              const std::string& user_id);

    bool load() { return true; }
    void save() {}

    // Puts the user at the front, dropping any entry with the same id and the oldest
    // beyond MAX_CACHE_SIZE. A null user is ignored.
    void add_user(const UserPtr& user);
    // The author, then the boosted post's author, then the quoted post's author.
    void add_users_from_status(const UniversalStatus& status);
    void add_users_from_status(const StatusPtr& status);
    void add_users_from_notification(const UniversalNotification& notification);
    void add_users_from_notification(const NotificationPtr& notification);

    // A miss queues the id (once) in unknown_users.
    UserPtr lookup_by_id(const std::string& user_id);

    // Exact match only: leading "@"s are dropped and the name must equal a cached
    // `acct` (ASCII letters compared without case, as servers treat user names and
    // domains). A bare "name" never stands for "name@other.domain". On a miss the
    // callback (run without the cache's lock) may supply the user, which is added.
    UserPtr lookup_by_name(const std::string& name, const LookupCallback& use_api_callback = {});

    // Snapshots: later changes of the cache do not reach a list already returned.
    std::vector<UserPtr> get_all_users() const;
    std::vector<UserPtr> users() const { return get_all_users(); }
    std::vector<std::string> unknown_users() const;
    // Hands the queued ids over and empties the queue in one step (the refresh
    // thread's fetch of unknown users).
    std::vector<std::string> take_unknown_users();
    void clear_unknown_users();

    std::size_t size() const;
    void clear();

  private:
    void add_user_locked(const UserPtr& user);

    mutable std::mutex mutex_;
    std::list<UserPtr> users_;  // newest first
    // Where each cached id sits in users_, so that adding a user costs no scan.
    std::unordered_map<std::string, std::list<UserPtr>::iterator> by_id_;
    std::vector<std::string> unknown_users_;
};

}  // namespace vantry
