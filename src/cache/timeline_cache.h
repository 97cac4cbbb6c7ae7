// The per-account SQLite store of timelines (account<N>/timeline_cache.db): items with
// their users and linked posts, each timeline's order, cursor and paging ids, so that
// timelines show their previous items at start before the servers answer.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "cache/serialization.h"
#include "models/common.h"
#include "models/notification.h"
#include "models/status.h"
#include "models/user.h"

struct sqlite3;
struct sqlite3_stmt;

namespace vantry {

// A timeline item as the store keeps it: a post, or a notification.
using CacheItem = std::variant<StatusPtr, NotificationPtr>;

// The item's id; nothing for a null item.
std::optional<std::string> cache_item_id(const CacheItem& item);

// Type, name and data key (TimelineCache::_get_timeline_key) of one timeline.
struct TimelineCacheKey {
    std::string timeline_type;
    std::string timeline_name;
    std::string timeline_data;

    auto operator<=>(const TimelineCacheKey&) const = default;
};

struct TimelineCacheMetadata {
    std::int64_t last_index = 0;
    std::optional<std::string> last_position_id;
    std::optional<std::string> since_id;
    std::optional<std::string> oldest_id;
    std::int64_t item_count = 0;
    std::string last_updated;
    json gaps = json::array();  // always a list
    // The stamp of the snapshot that was written (see take_snapshot_stamp).
    std::uint64_t snapshot = 0;
};

// What load_timeline gives: the items in stored order, and the metadata, which is
// absent when the timeline has none.
struct TimelineCacheLoad {
    std::vector<CacheItem> items;
    std::optional<TimelineCacheMetadata> metadata;
};

struct CacheStats {
    std::int64_t users = 0;
    std::int64_t statuses = 0;
    std::int64_t notifications = 0;
    std::int64_t timelines = 0;
    std::optional<double> db_size_mb;  // absent when the file does not exist
};

// One store per account: one connection, and one re-entrant lock held for every
// operation, so any thread may call any member. Failures never escape: they are
// logged on `vantry.cache` and the operation gives its empty result.
class TimelineCache {
  public:
    static constexpr int SCHEMA_VERSION = 1;
    using SnapshotStamp = std::uint64_t;

    // Opens (or makes) `timeline_cache.db` in the account folder `confpath`. A file that
    // is not a usable cache is moved aside (".damaged") and an empty cache made.
    TimelineCache(std::filesystem::path confpath, std::string account_id);
    ~TimelineCache();
    TimelineCache(const TimelineCache&) = delete;
    TimelineCache& operator=(const TimelineCache&) = delete;

    // The account's open store, made when there is none (or the last one was closed),
    // so an account never has two connections to its file.
    static std::shared_ptr<TimelineCache> open(const std::filesystem::path& confpath,
                                               const std::string& account_id);

    const std::filesystem::path confpath;
    const std::string account_id;  // kept, not used
    const std::filesystem::path db_path;

    bool is_available() const { return available_.load(); }

    // null -> "", a map -> JSON with sorted keys, a text -> itself, else its JSON text.
    static std::string _get_timeline_key(const std::string& timeline_type,
                                         const std::string& timeline_name,
                                         const json& timeline_data);

    // A stamp for a snapshot of a timeline's items, to be taken while the items are
    // copied. Later stamps are greater, also across runs; save_timeline refuses a
    // snapshot older than the one stored, so racing writers end with the newest.
    SnapshotStamp take_snapshot_stamp();

    // Writes the first `limit` items with their users and linked posts, the item order
    // and the metadata. Without `snapshot` the write counts as a snapshot taken now.
    // Returns true when written; false for an empty list, an older snapshot or a failure.
    bool save_timeline(const std::string& timeline_type, const std::string& timeline_name,
                       const json& timeline_data, const std::vector<CacheItem>& items,
                       const std::string& item_type, std::size_t limit = 500,
                       const json& gaps = nullptr, std::int64_t last_index = 0,
                       const std::optional<std::string>& last_position_id = std::nullopt,
                       std::optional<SnapshotStamp> snapshot = std::nullopt);
    bool save_timeline(const std::string& timeline_type, const std::string& timeline_name,
                       const json& timeline_data, const std::vector<StatusPtr>& items,
                       std::size_t limit = 500, const json& gaps = nullptr,
                       std::int64_t last_index = 0,
                       const std::optional<std::string>& last_position_id = std::nullopt,
                       std::optional<SnapshotStamp> snapshot = std::nullopt);
    bool save_timeline(const std::string& timeline_type, const std::string& timeline_name,
                       const json& timeline_data, const std::vector<NotificationPtr>& items,
                       std::size_t limit = 500, const json& gaps = nullptr,
                       std::int64_t last_index = 0,
                       const std::optional<std::string>& last_position_id = std::nullopt,
                       std::optional<SnapshotStamp> snapshot = std::nullopt);

    // `item_type` "status" reads posts, anything else notifications. An item whose
    // row cannot be read is left out (and logged).
    TimelineCacheLoad load_timeline(const std::string& timeline_type,
                                    const std::string& timeline_name, const json& timeline_data,
                                    const std::string& item_type);

    void clear_timeline(const std::string& timeline_type, const std::string& timeline_name,
                        const json& timeline_data);
    void clear_all();
    // Removes the timelines not among `active_timeline_keys`, then the posts,
    // notifications and users that no remaining timeline uses.
    void cleanup_orphaned_data(const std::vector<TimelineCacheKey>& active_timeline_keys);
    std::optional<CacheStats> get_cache_stats();
    // Checkpoints the WAL and closes for good.
    void close();

    UserPtr get_user(const std::string& user_id);
    StatusPtr get_status(const std::string& status_id, int depth = 0);
    NotificationPtr get_notification(const std::string& notification_id);
    void save_users_batch(const std::vector<UserPtr>& users);
    void save_statuses_batch(const std::vector<StatusPtr>& statuses);
    void save_notifications_batch(const std::vector<NotificationPtr>& notifications);

  private:
    class Statement;
    class Transaction;
    struct LoadMemo;

    void open_locked();
    void connect_locked();
    void configure_locked();
    void disconnect_locked();
    // Throws DamagedCache when the open file is not a usable cache.
    void inspect_locked();
    void create_schema_locked();
    void recover_damaged_locked(const std::string& reason);
    std::filesystem::path move_aside_locked();
    void report_failure(std::string_view operation, const std::exception& error);

    sqlite3_stmt* prepare(const char* sql);
    void exec(const char* sql);

    void save_users_locked(const std::vector<UserPtr>& users, const std::string& now);
    void save_statuses_locked(const std::vector<StatusPtr>& statuses, const std::string& now);
    void save_notifications_locked(const std::vector<NotificationPtr>& notifications,
                                   const std::string& now);
    void write_status_tree_locked(const StatusPtr& status, int level, const std::string& now);
    UserPtr get_user_locked(const std::string& user_id, LoadMemo* memo);
    StatusPtr get_status_locked(const std::string& status_id, int depth, LoadMemo* memo);
    NotificationPtr get_notification_locked(const std::string& notification_id, LoadMemo* memo);
    // A linked record whose row cannot be read is logged and read as null.
    StatusPtr get_status_tolerant(const std::string& status_id, int depth, LoadMemo* memo);

    mutable std::recursive_mutex mutex_;
    sqlite3* db_ = nullptr;
    std::atomic<bool> available_{false};
    bool closed_ = false;
    std::unordered_map<std::string_view, sqlite3_stmt*> statements_;
    std::atomic<std::uint64_t> next_stamp_{1};
};

}  // namespace vantry
