/*
 * Stores snapshots of timelines, with their posts, notifications and users, in one SQLite file and
 * builds the records again from its rows. A save writes the records first, then the ordered item
 * ids and the metadata, all in one transaction; a load reads the ids in order and follows each to
 * its record and linked records. Work on the open database happens under mutex_, which the
 * `_locked` methods expect to be held already. Opening inspects the file before it changes
 * anything in it. Errors end in report_failure, which moves a damaged file aside and starts an
 * empty one.
 */
#include "cache/timeline_cache.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cmath>
#include <map>
#include <set>
#include <stdexcept>
#include <system_error>

#include "core/paths.h"
#include "logging_config.h"

namespace fs = std::filesystem;

namespace vantry {

namespace {

const Logger& log() { return get_logger("cache"); }

// An SQLite failure with its result code.
class SqliteError : public std::runtime_error {
  public:
    // `code` may be an extended result code, whose low byte is the primary code. damaged()
    // therefore masks it: SQLITE_CORRUPT_VTAB is 267, and 267 & 0xff is 11, which is
    // SQLITE_CORRUPT. Without the mask such an error would not lead to recovery.
    SqliteError(const std::string& what, int code) : std::runtime_error(what), code(code) {}
    int code;
    bool damaged() const {
        int primary = code & 0xff;
        return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
    }
};

// The open file is not a usable cache: not SQLite, damaged, or another schema.
class DamagedCache : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// ---------------------------------------------------------------------------
// The SQL. Every value is bound; none of these texts is ever built from data.

constexpr const char* kCreateUsers = R"(CREATE TABLE IF NOT EXISTS users (
    id TEXT PRIMARY KEY,
    acct TEXT NOT NULL,
    username TEXT NOT NULL,
    display_name TEXT,
    note TEXT,
    avatar TEXT,
    header TEXT,
    followers_count INTEGER DEFAULT 0,
    following_count INTEGER DEFAULT 0,
    statuses_count INTEGER DEFAULT 0,
    created_at TEXT,
    url TEXT,
    bot INTEGER DEFAULT 0,
    locked INTEGER DEFAULT 0,
    platform TEXT,
    cached_at TEXT
))";

// The linked posts are held as ids in reblog_id and quote_id, and each has its own row in this
// same table. Media, mentions, card and poll are not tables of their own but JSON text inside the
// row.
constexpr const char* kCreateStatuses = R"(CREATE TABLE IF NOT EXISTS statuses (
    id TEXT PRIMARY KEY,
    account_id TEXT,
    content TEXT,
    text TEXT,
    created_at TEXT,
    favourites_count INTEGER DEFAULT 0,
    boosts_count INTEGER DEFAULT 0,
    replies_count INTEGER DEFAULT 0,
    in_reply_to_id TEXT,
    reblog_id TEXT,
    quote_id TEXT,
    url TEXT,
    visibility TEXT,
    spoiler_text TEXT,
    pinned INTEGER DEFAULT 0,
    platform TEXT,
    media_attachments_json TEXT,
    mentions_json TEXT,
    card_json TEXT,
    poll_json TEXT,
    _notification_id TEXT,
    _original_status_id TEXT,
    cached_at TEXT,
    FOREIGN KEY (account_id) REFERENCES users(id)
))";

constexpr const char* kCreateNotifications = R"(CREATE TABLE IF NOT EXISTS notifications (
    id TEXT PRIMARY KEY,
    type TEXT NOT NULL,
    account_id TEXT,
    created_at TEXT,
    status_id TEXT,
    platform TEXT,
    cached_at TEXT,
    FOREIGN KEY (account_id) REFERENCES users(id),
    FOREIGN KEY (status_id) REFERENCES statuses(id)
))";

// `position` gives the order within a timeline and may have holes. The UNIQUE key lets one
// timeline hold an item id once, while several timelines can point to the same record. SQLite
// treats NULLs in a UNIQUE key as different from each other, so timeline_data has to be bound as
// text and not as NULL for the key to work.
constexpr const char* kCreateItems = R"(CREATE TABLE IF NOT EXISTS timeline_items (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    timeline_type TEXT NOT NULL,
    timeline_name TEXT NOT NULL,
    timeline_data TEXT,
    item_id TEXT NOT NULL,
    item_type TEXT NOT NULL,
    position INTEGER NOT NULL,
    cached_at TEXT,
    UNIQUE(timeline_type, timeline_name, timeline_data, item_id)
))";

// One row per timeline. snapshot_seq is the stamp of the snapshot that was stored last;
// save_timeline compares it with the stamp of a new save to refuse an older one.
constexpr const char* kCreateMetadata = R"(CREATE TABLE IF NOT EXISTS timeline_metadata (
    timeline_type TEXT NOT NULL,
    timeline_name TEXT NOT NULL,
    timeline_data TEXT,
    last_index INTEGER DEFAULT 0,
    last_position_id TEXT,
    since_id TEXT,
    oldest_id TEXT,
    item_count INTEGER DEFAULT 0,
    last_updated TEXT,
    gaps_json TEXT,
    snapshot_seq INTEGER DEFAULT 0,
    PRIMARY KEY (timeline_type, timeline_name, timeline_data)
))";

constexpr const char* kCreateSchemaVersion =
    "CREATE TABLE IF NOT EXISTS schema_version (version INTEGER PRIMARY KEY)";

// Columns added to timeline_metadata after its first form; older files get them.
struct AddedColumn {
    const char* name;
    const char* sql;
};
// create_schema_locked runs an entry only when the column is missing, because ALTER TABLE ADD
// COLUMN fails for a column that is there. A table just made by kCreateMetadata has all three, so
// nothing is altered then. A new column belongs in both places, and must stay out of
// required_columns(), or older files would be judged damaged before they can be altered.
constexpr AddedColumn kMetadataMigrations[] = {
    {"last_position_id", "ALTER TABLE timeline_metadata ADD COLUMN last_position_id TEXT"},
    {"gaps_json", "ALTER TABLE timeline_metadata ADD COLUMN gaps_json TEXT"},
    {"snapshot_seq", "ALTER TABLE timeline_metadata ADD COLUMN snapshot_seq INTEGER DEFAULT 0"},
};

constexpr const char* kIndexes[] = {
    "CREATE INDEX IF NOT EXISTS idx_timeline_items_lookup ON timeline_items "
    "(timeline_type, timeline_name, timeline_data)",
    "CREATE INDEX IF NOT EXISTS idx_timeline_items_position ON timeline_items "
    "(timeline_type, timeline_name, timeline_data, position)",
    "CREATE INDEX IF NOT EXISTS idx_statuses_account ON statuses (account_id)",
};

// The order here must be that of the column list in kInsertUser: bind_record binds by position, so
// a swapped pair would put values into the wrong columns without an error. The 15 names fill the
// first 15 placeholders and cached_at takes the 16th.
constexpr const char* kUserColumns[] = {"id",
                                        "acct",
                                        "username",
                                        "display_name",
                                        "note",
                                        "avatar",
                                        "header",
                                        "followers_count",
                                        "following_count",
                                        "statuses_count",
                                        "created_at",
                                        "url",
                                        "bot",
                                        "locked",
                                        "platform"};
constexpr const char* kInsertUser =
    "INSERT OR REPLACE INTO users (id, acct, username, display_name, note, avatar, header, "
    "followers_count, following_count, statuses_count, created_at, url, bot, locked, platform, "
    "cached_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

// Same rule as for users, but two statements depend on this order: kInsertStatus and
// kMergeNestedStatus. Its 22 names plus cached_at make the 23 placeholders of each. A new column
// needs an entry here, in the table and in both statements.
constexpr const char* kStatusColumns[] = {"id",
                                          "account_id",
                                          "content",
                                          "text",
                                          "created_at",
                                          "favourites_count",
                                          "boosts_count",
                                          "replies_count",
                                          "in_reply_to_id",
                                          "reblog_id",
                                          "quote_id",
                                          "url",
                                          "visibility",
                                          "spoiler_text",
                                          "pinned",
                                          "platform",
                                          "media_attachments_json",
                                          "mentions_json",
                                          "card_json",
                                          "poll_json",
                                          "_notification_id",
                                          "_original_status_id"};
// OR REPLACE drops the old row and writes a new one, so a NULL in the new copy also wipes a value
// the old row had. That fits the item's own copy; nested copies go through kMergeNestedStatus
// instead.
constexpr const char* kInsertStatus =
    "INSERT OR REPLACE INTO statuses (id, account_id, content, text, created_at, "
    "favourites_count, boosts_count, replies_count, in_reply_to_id, reblog_id, quote_id, url, "
    "visibility, spoiler_text, pinned, platform, media_attachments_json, mentions_json, "
    "card_json, poll_json, _notification_id, _original_status_id, cached_at) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

// A nested copy (a boosted or quoted post as another post carries it) may lack what
// the post's own row holds: servers nest a quoted post without its own quote. It
// updates the row but keeps every link and list the copy does not have.
constexpr const char* kMergeNestedStatus =
    "INSERT INTO statuses (id, account_id, content, text, created_at, "
    "favourites_count, boosts_count, replies_count, in_reply_to_id, reblog_id, quote_id, url, "
    "visibility, spoiler_text, pinned, platform, media_attachments_json, mentions_json, "
    "card_json, poll_json, _notification_id, _original_status_id, cached_at) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
    "ON CONFLICT(id) DO UPDATE SET "
    "account_id = COALESCE(excluded.account_id, account_id), "
    "content = excluded.content, text = excluded.text, created_at = excluded.created_at, "
    "favourites_count = excluded.favourites_count, boosts_count = excluded.boosts_count, "
    "replies_count = excluded.replies_count, "
    "in_reply_to_id = COALESCE(excluded.in_reply_to_id, in_reply_to_id), "
    "reblog_id = COALESCE(excluded.reblog_id, reblog_id), "
    "quote_id = COALESCE(excluded.quote_id, quote_id), "
    "url = excluded.url, visibility = excluded.visibility, "
    "spoiler_text = excluded.spoiler_text, pinned = excluded.pinned, "
    "platform = excluded.platform, "
    "media_attachments_json = COALESCE(excluded.media_attachments_json, media_attachments_json), "
    "mentions_json = COALESCE(excluded.mentions_json, mentions_json), "
    "card_json = COALESCE(excluded.card_json, card_json), "
    "poll_json = COALESCE(excluded.poll_json, poll_json), "
    "_notification_id = COALESCE(excluded._notification_id, _notification_id), "
    "_original_status_id = COALESCE(excluded._original_status_id, _original_status_id), "
    "cached_at = excluded.cached_at";

constexpr const char* kNotificationColumns[] = {"id",         "type",      "account_id",
                                                "created_at", "status_id", "platform"};
constexpr const char* kInsertNotification =
    "INSERT OR REPLACE INTO notifications (id, type, account_id, created_at, status_id, "
    "platform, cached_at) VALUES (?, ?, ?, ?, ?, ?, ?)";

// The columns a file must already have in each of its tables to be taken as ours:
// for the record tables, the written columns and the time of writing.
const std::map<std::string, std::vector<std::string>>& required_columns() {
    // Builds the list from the same arrays that bind_record uses, so a column that gets written is
    // also a column that an existing file must have.
    auto written = [](const auto& columns) {
        std::vector<std::string> out(std::begin(columns), std::end(columns));
        out.push_back("cached_at");
        return out;
    };
    // The columns from kMetadataMigrations are left out of timeline_metadata here on purpose:
    // inspect_locked runs before they are added, and a file without them is still accepted.
    static const std::map<std::string, std::vector<std::string>> tables = {
        {"users", written(kUserColumns)},
        {"statuses", written(kStatusColumns)},
        {"notifications", written(kNotificationColumns)},
        {"timeline_items",
         {"id", "timeline_type", "timeline_name", "timeline_data", "item_id", "item_type",
          "position", "cached_at"}},
        {"timeline_metadata",
         {"timeline_type", "timeline_name", "timeline_data", "last_index", "since_id", "oldest_id",
          "item_count", "last_updated"}},
        {"schema_version", {"version"}},
    };
    return tables;
}

// The records are read with SELECT * because Statement::row() goes by column name. The order of
// the columns in the file therefore does not matter.
constexpr const char* kSelectUser = "SELECT * FROM users WHERE id = ?";
constexpr const char* kSelectStatus = "SELECT * FROM statuses WHERE id = ?";
constexpr const char* kSelectNotification = "SELECT * FROM notifications WHERE id = ?";

constexpr const char* kSelectItemIds =
    "SELECT item_id FROM timeline_items WHERE timeline_type = ? AND timeline_name = ? AND "
    "timeline_data = ? ORDER BY position";
constexpr const char* kDeleteItems =
    "DELETE FROM timeline_items WHERE timeline_type = ? AND timeline_name = ? AND "
    "timeline_data = ?";
// A repeated item id replaces its earlier row through the UNIQUE key, so the last position wins.
// Items A, B, A at positions 0, 1, 2 leave B at 1 and A at 2, and load as B, A.
constexpr const char* kInsertItem =
    "INSERT OR REPLACE INTO timeline_items (timeline_type, timeline_name, timeline_data, "
    "item_id, item_type, position, cached_at) VALUES (?, ?, ?, ?, ?, ?, ?)";
// load_timeline reads these columns by number, from last_index as 0 to snapshot_seq as 7. Changing
// the order here means changing the numbers there.
constexpr const char* kSelectMetadata =
    "SELECT last_index, last_position_id, since_id, oldest_id, item_count, last_updated, "
    "gaps_json, snapshot_seq FROM timeline_metadata WHERE timeline_type = ? AND "
    "timeline_name = ? AND timeline_data = ?";
constexpr const char* kSelectStamp =
    "SELECT snapshot_seq FROM timeline_metadata WHERE timeline_type = ? AND "
    "timeline_name = ? AND timeline_data = ?";
constexpr const char* kInsertMetadata =
    "INSERT OR REPLACE INTO timeline_metadata (timeline_type, timeline_name, timeline_data, "
    "last_index, last_position_id, since_id, oldest_id, item_count, last_updated, gaps_json, "
    "snapshot_seq) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr const char* kDeleteMetadata =
    "DELETE FROM timeline_metadata WHERE timeline_type = ? AND timeline_name = ? AND "
    "timeline_data = ?";
constexpr const char* kSelectMetadataKeys =
    "SELECT DISTINCT timeline_type, timeline_name, timeline_data FROM timeline_metadata";

// Kept: posts and notifications that a timeline item uses, the posts of kept
// notifications, and the boosted and quoted posts of kept posts, however deep.
constexpr const char* kDeleteOrphanNotifications =
    "DELETE FROM notifications WHERE id NOT IN "
    "(SELECT item_id FROM timeline_items WHERE item_type = 'notification')";
// The walk starts from the timeline's posts and the posts of notifications, then adds linked posts
// until nothing new turns up. UNION drops ids already found, so posts that link to each other in a
// circle still let it end. If item A boosts B and B quotes C, all three stay. The last condition
// matters because NOT IN over a list with a NULL is never true, and then no row at all would be
// deleted.
constexpr const char* kDeleteOrphanStatuses = R"(WITH RECURSIVE keep(id) AS (
    SELECT item_id FROM timeline_items WHERE item_type = 'status'
    UNION
    SELECT status_id FROM notifications WHERE status_id IS NOT NULL
    UNION
    SELECT s.reblog_id FROM statuses s JOIN keep k ON s.id = k.id WHERE s.reblog_id IS NOT NULL
    UNION
    SELECT s.quote_id FROM statuses s JOIN keep k ON s.id = k.id WHERE s.quote_id IS NOT NULL
) DELETE FROM statuses WHERE id NOT IN (SELECT id FROM keep WHERE id IS NOT NULL))";
// Kept: the authors of kept posts and the users of kept notifications.
constexpr const char* kDeleteOrphanUsers =
    "DELETE FROM users WHERE id NOT IN "
    "(SELECT account_id FROM statuses WHERE account_id IS NOT NULL "
    "UNION SELECT account_id FROM notifications WHERE account_id IS NOT NULL)";

// The records of one kind among the first `count` items.
template <typename Ptr>
std::vector<Ptr> records_of_kind(const std::vector<CacheItem>& items, std::size_t count) {
    // `count` must not exceed items.size(), since the items are indexed without a check;
    // save_timeline passes the smaller of limit and size. Null pointers and records of the other
    // kind are left out, so the result can be shorter than `count`.
    std::vector<Ptr> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (auto p = std::get_if<Ptr>(&items[i]); p && *p) out.push_back(*p);
    }
    return out;
}

TimelineCacheKey timeline_key(const std::string& timeline_type, const std::string& timeline_name,
                              const json& timeline_data) {
    // Every key used in a statement is built here, so saving, loading and clearing agree on the
    // text form of timeline_data.
    return {timeline_type, timeline_name,
            TimelineCache::_get_timeline_key(timeline_type, timeline_name, timeline_data)};
}

std::string item_type_text(const CacheItem& item) {
    return std::holds_alternative<StatusPtr>(item) ? "status" : "notification";
}

std::optional<std::string> optional_text(sqlite3_stmt* st, int col) {
    if (sqlite3_column_type(st, col) == SQLITE_NULL) return std::nullopt;
    // The text is fetched before its length because sqlite3_column_text may convert the value, and
    // sqlite3_column_bytes then gives the size of the converted form. Taking the length explicitly
    // also keeps text that holds a zero byte whole.
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
    return std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(st, col)));
}

}  // namespace

// Gives nothing for a null pointer of either kind. save_timeline relies on that to skip null items
// and to store NULL when the first or last item is null.
std::optional<std::string> cache_item_id(const CacheItem& item) {
    if (auto s = std::get_if<StatusPtr>(&item)) {
        if (*s) return (*s)->id;
    } else if (auto n = std::get_if<NotificationPtr>(&item)) {
        if (*n) return (*n)->id;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// A borrowed prepared statement: bound, stepped, and reset when it goes out of use.

class TimelineCache::Statement {
  public:
    // The handle belongs to the cache and is shared by all uses of the same SQL constant. Two live
    // Statements with the same SQL would step and reset each other, so a Statement must be gone
    // before code that may run the same SQL, recursion included. It must also be gone before
    // disconnect_locked finalizes the handles.
    Statement(TimelineCache& cache, const char* sql) : db_(cache.db_), st_(cache.prepare(sql)) {}
    // The reset ends the read or write that the statement still has going, even when only its
    // first row was taken. Bindings survive a reset in SQLite, so they are cleared too; otherwise
    // the next user of the handle could start with old values.
    ~Statement() {
        sqlite3_reset(st_);
        sqlite3_clear_bindings(st_);
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // SQLITE_TRANSIENT makes SQLite copy the text at once, so callers may pass views of
    // temporaries that are gone before the statement runs.
    Statement& bind(int index, std::string_view text) {
        check(sqlite3_bind_text(st_, index, text.data(), static_cast<int>(text.size()),
                                SQLITE_TRANSIENT));
        return *this;
    }
    Statement& bind(int index, std::int64_t value) {
        check(sqlite3_bind_int64(st_, index, value));
        return *this;
    }
    Statement& bind_null(int index) {
        check(sqlite3_bind_null(st_, index));
        return *this;
    }
    Statement& bind(int index, const std::optional<std::string>& text) {
        return text ? bind(index, std::string_view(*text)) : bind_null(index);
    }
    // Picks the bind call by the type the variant holds. What remains after text, integer and real
    // is the null alternative, which becomes SQL NULL.
    Statement& bind(int index, const CacheValue& value) {
        if (auto s = std::get_if<std::string>(&value)) return bind(index, std::string_view(*s));
        if (auto i = std::get_if<std::int64_t>(&value)) return bind(index, *i);
        if (auto d = std::get_if<double>(&value)) {
            check(sqlite3_bind_double(st_, index, *d));
            return *this;
        }
        return bind_null(index);
    }
    // Fills placeholders 1 to 3, so each statement used with it has to name type, name and data
    // first, and further values start at 4. The parts are bound as text even when empty, because a
    // comparison `= NULL` in the WHERE clause would match no row.
    Statement& bind_key(const TimelineCacheKey& key) {
        bind(1, std::string_view(key.timeline_type));
        bind(2, std::string_view(key.timeline_name));
        return bind(3, std::string_view(key.timeline_data));
    }

    // True while a row is there.
    bool step() {
        // Anything but a row or the end is thrown as SqliteError, including a lock that outlasts
        // the busy timeout. The code travels along so that report_failure can tell damage from
        // other trouble.
        int rc = sqlite3_step(st_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        throw SqliteError(sqlite3_errmsg(db_), rc);
    }
    void run() {
        while (step()) {
        }
    }

    // The first row, if there is one.
    std::optional<CacheRow> first_row() {
        // The row is copied out, so the result stays usable after the Statement is reset. Callers
        // that use a temporary Statement depend on this.
        if (!step()) return std::nullopt;
        return row();
    }
    // The first column of every row, as text.
    std::set<std::string> texts() {
        // NULL is collected as empty text and repeated values fall together, which is enough for
        // the lists of table and column names it is used for.
        std::set<std::string> out;
        while (step()) out.insert(optional_text(st_, 0).value_or(""));
        return out;
    }
    // A record's values in the order of `columns`, then the time of writing.
    template <std::size_t N>
    Statement& bind_record(const char* const (&columns)[N], const CacheRow& record,
                           std::string_view now) {
        // Placeholders count from 1. The array gives both the order and the number of values: for
        // notifications, 6 columns fill 1 to 6 and the time goes to 7. record.at() throws when the
        // row lacks a column, so a mismatch between serialization and the arrays fails the save
        // instead of writing NULL.
        int i = 1;
        for (const char* c : columns) bind(i++, record.at(c));
        return bind(i, now);
    }

    sqlite3_stmt* get() const { return st_; }

    // The current row, by column name.
    CacheRow row() const {
        // The stored type of each value decides the variant's alternative, not the declared column
        // type, since SQLite lets any column hold any type. A blob is taken as text with its raw
        // bytes, and NULL keeps the nullptr set before the switch.
        CacheRow out;
        int n = sqlite3_column_count(st_);
        for (int i = 0; i < n; ++i) {
            const char* name = sqlite3_column_name(st_, i);
            CacheValue v = nullptr;
            switch (sqlite3_column_type(st_, i)) {
                case SQLITE_INTEGER:
                    v = static_cast<std::int64_t>(sqlite3_column_int64(st_, i));
                    break;
                case SQLITE_FLOAT:
                    v = sqlite3_column_double(st_, i);
                    break;
                case SQLITE_TEXT:
                case SQLITE_BLOB: {
                    const auto* p = static_cast<const char*>(sqlite3_column_blob(st_, i));
                    v = std::string(p ? p : "",
                                    static_cast<std::size_t>(sqlite3_column_bytes(st_, i)));
                    break;
                }
                default:
                    break;
            }
            out.emplace(name ? name : "", std::move(v));
        }
        return out;
    }

  private:
    void check(int rc) {
        if (rc != SQLITE_OK) throw SqliteError(sqlite3_errmsg(db_), rc);
    }
    sqlite3* db_;
    sqlite3_stmt* st_;
};

// Begins a transaction unless one is open; the outermost one commits, or rolls back
// when left without commit (an error).
class TimelineCache::Transaction {
  public:
    explicit Transaction(TimelineCache& cache) : cache_(cache) {
        // Autocommit is on exactly when no transaction is open. Saving a timeline of notifications
        // nests several of these objects through the notification, status and user saves; only the
        // first becomes owner. The inner ones do nothing at commit or on destruction, so an error
        // thrown inside must reach the owner for the whole save to be undone.
        if (sqlite3_get_autocommit(cache_.db_)) {
            cache_.exec("BEGIN");
            owner_ = true;
        }
    }
    ~Transaction() {
        // Calls SQLite directly because exec() throws, which a destructor must not do during
        // unwinding. The result is ignored: SQLite may already have rolled back by itself after
        // some errors, and then this ROLLBACK merely fails.
        if (owner_ && !done_) sqlite3_exec(cache_.db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    void commit() {
        // done_ is set only after COMMIT succeeded. If COMMIT throws, the destructor still rolls
        // back and the connection is not left inside a transaction.
        if (owner_ && !done_) {
            cache_.exec("COMMIT");
            done_ = true;
        }
    }

  private:
    TimelineCache& cache_;
    bool owner_ = false;
    bool done_ = false;
};

// Users already read during one load: items by the same author cost one query.
struct TimelineCache::LoadMemo {
    // A null pointer is stored for an author who has no row, so a missing user is not looked up
    // again for each of their posts.
    std::unordered_map<std::string, UserPtr> users;
};

// ---------------------------------------------------------------------------

TimelineCache::TimelineCache(fs::path confpath_, std::string account_id_)
    : confpath(std::move(confpath_)),
      account_id(std::move(account_id_)),
      db_path(confpath / "timeline_cache.db") {
    // db_path is built from the member confpath, so confpath has to be declared before it.
    // Construction does not fail when the file cannot be opened: open_locked logs the error and
    // leaves available_ false.
    std::lock_guard lock(mutex_);
    open_locked();
}

TimelineCache::~TimelineCache() { close(); }

// Gives all callers in the process one cache object per database file, so they share its
// connection and mutex. The registry holds weak pointers, and the file is closed when the last
// user lets go. For a cache that is already open the given account_id has no effect.
std::shared_ptr<TimelineCache> TimelineCache::open(const fs::path& confpath,
                                                   const std::string& account_id) {
    static std::mutex registry_mutex;
    static std::map<std::string, std::weak_ptr<TimelineCache>> registry;
    std::error_code ec;
    // The key is the resolved path, so that "a/../b" and "b" find the same cache. The weak form
    // also works when the file does not exist yet; if resolving fails, the absolute path has to
    // do.
    fs::path file = fs::weakly_canonical(confpath / "timeline_cache.db", ec);
    if (ec) file = fs::absolute(confpath / "timeline_cache.db", ec);
    std::lock_guard lock(registry_mutex);
    for (auto it = registry.begin(); it != registry.end();) {
        it = it->second.expired() ? registry.erase(it) : std::next(it);
    }
    if (auto found = registry[file.string()].lock(); found && found->is_available()) return found;
    // Made while registry_mutex is held, so two threads asking for the same file cannot each open
    // it. An entry that is closed or failed to open is replaced here, while its holders keep their
    // old object.
    auto made = std::make_shared<TimelineCache>(confpath, account_id);
    registry[file.string()] = made;
    return made;
}

sqlite3_stmt* TimelineCache::prepare(const char* sql) {
    if (!db_) throw std::runtime_error("the cache is not open");
    // Handles are kept until disconnect_locked, so each SQL constant is compiled once per
    // connection. After recovery from damage the map is empty and they are compiled again for the
    // new file.
    auto it = statements_.find(sql);
    if (it != statements_.end()) return it->second;
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql, -1, &st, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(st);
        throw SqliteError(sqlite3_errmsg(db_), rc);
    }
    statements_.emplace(sql, st);
    return st;
}

void TimelineCache::exec(const char* sql) {
    if (!db_) throw std::runtime_error("the cache is not open");
    char* err = nullptr;
    int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        // SQLite allocates the message, so it is copied before sqlite3_free and the throw. When
        // there is none, the general text for the code is used.
        std::string text = err ? err : sqlite3_errstr(rc);
        sqlite3_free(err);
        throw SqliteError(text, rc);
    }
}

void TimelineCache::connect_locked() {
    try {
        create_private_folders(confpath);
    } catch (const fs::filesystem_error&) {
        // sqlite3_open_v2 then names the trouble.
    }
    // The cache holds private posts and direct messages. SQLite gives the WAL and
    // shared-memory files the database file's mode, so the file is made first.
    if (int fd = open_private_file(db_path.string(), O_RDWR); fd >= 0) ::close(fd);
    // SQLite usually hands back a handle even when opening fails. It is needed for the error text
    // and must then be closed, so db_ is set only after success.
    sqlite3* db = nullptr;
    // SQLITE_OPEN_NOMUTEX turns off SQLite's own locking of the connection, so two threads must
    // never use it at once. mutex_ is what guarantees that here.
    int rc =
        sqlite3_open_v2(db_path.c_str(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        std::string text = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close(db);
        throw SqliteError(text, rc);
    }
    db_ = db;
    sqlite3_extended_result_codes(db_, 1);
    // When another connection holds a lock, SQLite retries for up to 5000 ms before a statement
    // fails as busy.
    sqlite3_busy_timeout(db_, 5000);
    // Until the file is known to be ours, closing must not fold its WAL into it: a
    // damaged file is moved aside as it was found.
    sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
}

// Must come after inspect_locked, because switching to WAL writes to the file. The last line gives
// back the normal checkpoint on close that connect_locked had turned off.
void TimelineCache::configure_locked() {
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=NORMAL");
    // The REFERENCES clauses are not enforced. clear_all, for one, deletes posts before the
    // notifications that point to them, which enforced keys would refuse.
    exec("PRAGMA foreign_keys=OFF");
    sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
}

void TimelineCache::disconnect_locked() {
    // The statements go first: sqlite3_close refuses with SQLITE_BUSY while prepared statements
    // remain, and the connection would stay open. A second call finds an empty map and a null db_
    // and does nothing more.
    for (auto& [sql, st] : statements_) sqlite3_finalize(st);
    statements_.clear();
    if (db_) sqlite3_close(db_);
    db_ = nullptr;
    available_ = false;
}

// Decides whether the file may be used, without writing to it. Returning means it is new or ours;
// DamagedCache means it has to be moved aside. A file that is not SQLite at all fails earlier, as
// a SqliteError from the first step, and open_locked treats both alike.
void TimelineCache::inspect_locked() {
    {
        Statement check(*this, "PRAGMA quick_check");
        std::string first;
        if (check.step()) first = optional_text(check.get(), 0).value_or("");
        if (first != "ok") throw DamagedCache("its integrity check failed");
    }
    const char* list_tables =
        "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'";
    std::set<std::string> tables = Statement(*this, list_tables).texts();
    if (tables.empty()) return;  // a new file
    bool any_ours = false;
    // A table of ours may be missing, since create_schema_locked adds it, but one that is present
    // must have all its required columns. Tables with other names are ignored as long as at least
    // one of ours is there.
    for (const auto& [table, columns] : required_columns()) {
        if (!tables.count(table)) continue;
        any_ours = true;
        std::set<std::string> have = Statement(*this, "SELECT name FROM pragma_table_info(?)")
                                         .bind(1, std::string_view(table))
                                         .texts();
        for (const auto& c : columns) {
            if (!have.count(c)) throw DamagedCache("its table " + table + " has no column " + c);
        }
    }
    if (!any_ours) throw DamagedCache("it holds no timeline cache tables");
    // Every stored version must be an integer equal to SCHEMA_VERSION. An empty version table
    // passes, and create_schema_locked then fills in the row.
    if (tables.count("schema_version")) {
        Statement versions(*this, "SELECT version FROM schema_version");
        while (versions.step()) {
            auto v = sqlite3_column_int64(versions.get(), 0);
            if (sqlite3_column_type(versions.get(), 0) != SQLITE_INTEGER || v != SCHEMA_VERSION)
                throw DamagedCache("its schema version is " +
                                   optional_text(versions.get(), 0).value_or("null"));
        }
    }
}

void TimelineCache::create_schema_locked() {
    // Tables, added columns, indexes and version appear together or not at all, so a failure
    // halfway leaves the file as it was. Each step does nothing when its result already exists, so
    // this runs at every opening.
    Transaction tx(*this);
    exec(kCreateUsers);
    exec(kCreateStatuses);
    exec(kCreateNotifications);
    exec(kCreateItems);
    exec(kCreateMetadata);
    std::set<std::string> have =
        Statement(*this, "SELECT name FROM pragma_table_info('timeline_metadata')").texts();
    for (const auto& m : kMetadataMigrations) {
        if (!have.count(m.name)) exec(m.sql);
    }
    for (const char* sql : kIndexes) exec(sql);
    exec(kCreateSchemaVersion);
    exec("INSERT OR IGNORE INTO schema_version (version) VALUES (1)");
    tx.commit();
    // Stamps keep growing across runs: start above every stored one.
    Statement top(*this, "SELECT MAX(snapshot_seq) FROM timeline_metadata");
    if (top.step() && sqlite3_column_type(top.get(), 0) == SQLITE_INTEGER) {
        auto stored = static_cast<std::uint64_t>(
            std::max<sqlite3_int64>(0, sqlite3_column_int64(top.get(), 0)));
        // With 41 as the highest stored stamp and the counter at 5, the counter is raised to 42; a
        // counter already at 50 stays. Had it stayed at 5, save_timeline would take new saves for
        // older ones and refuse them. The exchange loop is needed because take_snapshot_stamp
        // counts up without mutex_: a failed exchange reloads `cur` and compares again.
        std::uint64_t want = stored + 1;
        std::uint64_t cur = next_stamp_.load();
        while (cur < want && !next_stamp_.compare_exchange_weak(cur, want)) {
        }
    }
}

fs::path TimelineCache::move_aside_locked() {
    // Looks at the name itself and not at what a symbolic link points to, so a dangling link also
    // counts as taken.
    auto exists = [](const fs::path& p) {
        std::error_code ec;
        return fs::exists(fs::symlink_status(p, ec));
    };
    fs::path target;
    // Tries ".damaged", then ".damaged.1", ".damaged.2" and so on, until the name and its two side
    // files are all free. Earlier damaged files are thus never overwritten.
    for (int n = 0;; ++n) {
        target = db_path.string() + ".damaged" + (n ? "." + std::to_string(n) : std::string());
        if (!exists(target) && !exists(target.string() + "-wal") &&
            !exists(target.string() + "-shm"))
            break;
    }
    fs::rename(db_path, target);  // throws: never start over a file that stayed in place
    // The side files keep their suffix after the new name, so SQLite still finds them with the
    // moved database. One that cannot be renamed is removed, because a leftover WAL beside db_path
    // would meet the new, empty database.
    for (const char* side : {"-wal", "-shm"}) {
        fs::path from = db_path.string() + side;
        if (exists(from)) {
            std::error_code ec;
            fs::rename(from, target.string() + side, ec);
            if (ec) fs::remove(from, ec);
        }
    }
    return target;
}

// Replaces the file and leaves the cache open and empty. Checkpointing is switched off first,
// since configure_locked may have turned it on and closing would then change the damaged file. The
// connection has to be closed before the rename, and no Statement may be alive. If the rename or a
// later step throws, the callers disconnect and the cache stays unavailable.
void TimelineCache::recover_damaged_locked(const std::string& reason) {
    if (db_) sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    disconnect_locked();
    fs::path moved = move_aside_locked();
    log().warning("Timeline cache database " + db_path.string() + " was unusable (" + reason +
                  "); moved it to " + moved.string() + " and started an empty cache");
    connect_locked();
    configure_locked();
    create_schema_locked();
    available_ = true;
}

void TimelineCache::open_locked() {
    try {
        try {
            connect_locked();
            // Read before anything is written, so a foreign file stays as it was.
            inspect_locked();
            configure_locked();
            create_schema_locked();
            available_ = true;
        } catch (const DamagedCache& e) {
            recover_damaged_locked(e.what());
        } catch (const SqliteError& e) {
            // Only damage justifies replacing the file. A lock, a missing permission or a full
            // disk is passed to the outer handler, which leaves the file in place and the cache
            // unavailable. Errors thrown by recover_damaged_locked end up there as well.
            if (!e.damaged()) throw;
            recover_damaged_locked(e.what());
        }
    } catch (const std::exception& e) {
        disconnect_locked();
        log().error(std::string("Timeline cache init error: ") + e.what());
    }
}

// Called from the catch blocks with mutex_ still held. By then unwinding has rolled back the
// Transaction and reset the Statements, which recovery needs. The failed operation is not
// repeated; its caller still gets the empty or false result, and later calls work on the new file.
void TimelineCache::report_failure(std::string_view operation, const std::exception& error) {
    log().error("Cache " + std::string(operation) + " error: " + error.what());
    auto* sqlite_error = dynamic_cast<const SqliteError*>(&error);
    // closed_ keeps an error from reopening a cache that was closed on purpose.
    if (!sqlite_error || !sqlite_error->damaged() || closed_ || !db_) return;
    // The file went bad while in use: the same treatment as at opening.
    try {
        recover_damaged_locked(error.what());
    } catch (const std::exception& e) {
        disconnect_locked();
        log().error(std::string("Timeline cache init error: ") + e.what());
    }
}

// ---------------------------------------------------------------------------

std::string TimelineCache::_get_timeline_key(const std::string&, const std::string&,
                                             const json& timeline_data) {
    // Type and name are columns of their own, so only the data goes into this text. A string is
    // taken as it is, without quotes. Other values become JSON, where {"b":1,"a":2} and
    // {"a":2,"b":1} both give {"a": 2, "b": 1} and so mean the same timeline.
    if (timeline_data.is_null()) return "";
    if (timeline_data.is_string()) return timeline_data.get<std::string>();
    return cache_json_dumps(timeline_data);  // maps come out with sorted keys
}

// A caller can take a stamp when it captures its list and save later. If a newer capture was
// stored in the meantime, the late save is refused. The counter is atomic, so no lock is taken and
// a running save does not hold the caller up.
TimelineCache::SnapshotStamp TimelineCache::take_snapshot_stamp() { return next_stamp_++; }

bool TimelineCache::save_timeline(const std::string& timeline_type,
                                  const std::string& timeline_name, const json& timeline_data,
                                  const std::vector<StatusPtr>& items, std::size_t limit,
                                  const json& gaps, std::int64_t last_index,
                                  const std::optional<std::string>& last_position_id,
                                  std::optional<SnapshotStamp> snapshot) {
    // Null pointers are carried along, so each item keeps the index it had in the caller's list.
    std::vector<CacheItem> all(items.begin(), items.end());
    return save_timeline(timeline_type, timeline_name, timeline_data, all, "status", limit, gaps,
                         last_index, last_position_id, snapshot);
}

bool TimelineCache::save_timeline(const std::string& timeline_type,
                                  const std::string& timeline_name, const json& timeline_data,
                                  const std::vector<NotificationPtr>& items, std::size_t limit,
                                  const json& gaps, std::int64_t last_index,
                                  const std::optional<std::string>& last_position_id,
                                  std::optional<SnapshotStamp> snapshot) {
    std::vector<CacheItem> all(items.begin(), items.end());
    return save_timeline(timeline_type, timeline_name, timeline_data, all, "notification", limit,
                         gaps, last_index, last_position_id, snapshot);
}

bool TimelineCache::save_timeline(const std::string& timeline_type,
                                  const std::string& timeline_name, const json& timeline_data,
                                  const std::vector<CacheItem>& items, const std::string& item_type,
                                  std::size_t limit, const json& gaps, std::int64_t last_index,
                                  const std::optional<std::string>& last_position_id,
                                  std::optional<SnapshotStamp> snapshot) {
    std::lock_guard lock(mutex_);
    // An empty list is not a way to clear a timeline: the stored snapshot stays, and
    // clear_timeline has to be used for that.
    if (!available_ || items.empty()) return false;
    try {
        TimelineCacheKey key = timeline_key(timeline_type, timeline_name, timeline_data);
        // A save without a stamp counts as captured now and takes the next number.
        SnapshotStamp stamp = snapshot ? *snapshot : take_snapshot_stamp();
        Transaction tx(*this);
        {
            // Checked inside the transaction that also writes, so check and write belong together.
            // With 8 stored, stamp 7 is refused and stamp 8 may be written again. No row, or a
            // NULL stamp, lets the save through. The early return leaves the transaction
            // uncommitted, and its destructor ends it.
            Statement st(*this, kSelectStamp);
            st.bind_key(key);
            if (st.step() && sqlite3_column_type(st.get(), 0) == SQLITE_INTEGER &&
                static_cast<SnapshotStamp>(sqlite3_column_int64(st.get(), 0)) > stamp) {
                log().debug("Cache save_timeline: kept the newer snapshot of " + timeline_type +
                            " " + timeline_name);
                return false;
            }
        }
        std::size_t count = std::min(limit, items.size());
        const bool statuses = item_type == "status";
        std::string now = local_time_text();
        if (statuses) {
            save_statuses_locked(records_of_kind<StatusPtr>(items, count), now);
        } else {
            save_notifications_locked(records_of_kind<NotificationPtr>(items, count), now);
        }
        {
            // The old items go completely before the new ones are written, so ids that dropped out
            // of the timeline do not remain. Their posts and users stay in their tables until
            // cleanup_orphaned_data.
            Statement del(*this, kDeleteItems);
            del.bind_key(key).run();
        }
        // The index is stored as the position even when items are skipped: for A, null, B the rows
        // get 0 and 2. Loading sorts by position, so the hole does no harm.
        for (std::size_t i = 0; i < count; ++i) {
            // An item of the other kind counts as null: skipped, keeping its number.
            if (item_type_text(items[i]) != (statuses ? "status" : "notification")) continue;
            auto id = cache_item_id(items[i]);
            if (!id) continue;
            Statement ins(*this, kInsertItem);
            ins.bind_key(key)
                .bind(4, std::string_view(*id))
                .bind(5, std::string_view(item_type))
                .bind(6, static_cast<std::int64_t>(i))
                .bind(7, std::string_view(now))
                .run();
        }
        {
            Statement meta(*this, kInsertMetadata);
            meta.bind_key(key)
                .bind(4, last_index)
                .bind(5, last_position_id)
                .bind(6, cache_item_id(items.front()))
                .bind(7, cache_item_id(items.back()))
                .bind(8, static_cast<std::int64_t>(count))
                .bind(9, std::string_view(now));
            // No gaps and an empty list are stored alike as NULL, and load_timeline then leaves
            // the metadata's gaps at their default.
            if (gaps.is_null() || (gaps.is_array() && gaps.empty())) {
                meta.bind_null(10);
            } else {
                // The JSON text is a temporary that ends with this line, before run() below; the
                // copy made by bind() is what gets written.
                meta.bind(10, std::string_view(cache_json_dumps(gaps)));
            }
            meta.bind(11, static_cast<std::int64_t>(stamp)).run();
        }
        tx.commit();
        return true;
    } catch (const std::exception& e) {
        // The transaction is already rolled back at this point, so an ordinary error leaves the
        // previous snapshot of the timeline as it was.
        report_failure("save_timeline", e);
        return false;
    }
}

void TimelineCache::save_users_locked(const std::vector<UserPtr>& users, const std::string& now) {
    if (users.empty()) return;
    // Joins the transaction of the calling save, or opens its own when reached through
    // save_users_batch. A user who appears twice is written twice, and the later copy remains.
    Transaction tx(*this);
    for (const auto& user : users) {
        auto row = user_to_row(user);
        if (!row) continue;
        Statement(*this, kInsertUser).bind_record(kUserColumns, *row, now).run();
    }
    tx.commit();
}

// Writes a post and what it links to, deepest first. If item A boosts B and B quotes C, then C, B
// and A are written at levels 2, 1 and 0. C's row still holds the ids of its own links, but those
// posts are not written. The limit must match the depth check in get_status_locked. The recursion
// comes before the Statement is made, since both levels below the item share one prepared handle.
void TimelineCache::write_status_tree_locked(const StatusPtr& status, int level,
                                             const std::string& now) {
    if (!status) return;
    // Reading goes two levels below an item; the linked posts come first.
    if (level < 2) {
        write_status_tree_locked(status->reblog, level + 1, now);
        write_status_tree_locked(status->quote, level + 1, now);
    }
    auto row = status_to_row(status);
    // An item's own copy is the whole post; a nested one only adds to its row.
    Statement(*this, level == 0 ? kInsertStatus : kMergeNestedStatus)
        .bind_record(kStatusColumns, *row, now)
        .run();
}

void TimelineCache::save_statuses_locked(const std::vector<StatusPtr>& statuses,
                                         const std::string& now) {
    if (statuses.empty()) return;
    Transaction tx(*this);
    std::vector<UserPtr> authors;
    // Walks the same two levels as write_status_tree_locked, so the author of each post that gets
    // a row is saved too. The lambda receives itself as `self` because a lambda cannot name itself
    // in its own body.
    auto collect = [&](auto&& self, const StatusPtr& s, int level) -> void {
        if (!s) return;
        if (s->account) authors.push_back(s->account);
        if (level < 2) {
            self(self, s->reblog, level + 1);
            self(self, s->quote, level + 1);
        }
    };
    for (const auto& s : statuses) collect(collect, s, 0);
    save_users_locked(authors, now);
    for (const auto& s : statuses) write_status_tree_locked(s, 0, now);
    tx.commit();
}

void TimelineCache::save_notifications_locked(const std::vector<NotificationPtr>& notifications,
                                              const std::string& now) {
    if (notifications.empty()) return;
    Transaction tx(*this);
    // The post of a notification is saved as an item's own copy, at level 0, and so replaces its
    // whole row and brings up to two levels of linked posts with it. Notifications without a post
    // or an account are still written.
    std::vector<UserPtr> users;
    std::vector<StatusPtr> posts;
    for (const auto& n : notifications) {
        if (!n) continue;
        if (n->account) users.push_back(n->account);
        if (n->status) {
            if (n->status->account) users.push_back(n->status->account);
            posts.push_back(n->status);
        }
    }
    save_users_locked(users, now);
    save_statuses_locked(posts, now);
    for (const auto& n : notifications) {
        auto row = notification_to_row(n);
        if (!row) continue;
        Statement(*this, kInsertNotification).bind_record(kNotificationColumns, *row, now).run();
    }
    tx.commit();
}

// This and the two batch methods below save records without attaching them to a timeline. Unless a
// timeline item leads to them, the next cleanup_orphaned_data deletes them again. Errors are
// logged and not passed to the caller.
void TimelineCache::save_users_batch(const std::vector<UserPtr>& users) {
    std::lock_guard lock(mutex_);
    if (!available_) return;
    try {
        save_users_locked(users, local_time_text());
    } catch (const std::exception& e) {
        report_failure("save_users_batch", e);
    }
}

void TimelineCache::save_statuses_batch(const std::vector<StatusPtr>& statuses) {
    std::lock_guard lock(mutex_);
    if (!available_) return;
    try {
        save_statuses_locked(statuses, local_time_text());
    } catch (const std::exception& e) {
        report_failure("save_statuses_batch", e);
    }
}

void TimelineCache::save_notifications_batch(const std::vector<NotificationPtr>& notifications) {
    std::lock_guard lock(mutex_);
    if (!available_) return;
    try {
        save_notifications_locked(notifications, local_time_text());
    } catch (const std::exception& e) {
        report_failure("save_notifications_batch", e);
    }
}

// ---------------------------------------------------------------------------

UserPtr TimelineCache::get_user_locked(const std::string& user_id, LoadMemo* memo) {
    if (memo) {
        auto it = memo->users.find(user_id);
        // Each item gets its own copy: records are changed in place by their readers.
        if (it != memo->users.end())
            return it->second ? std::make_shared<UniversalUser>(*it->second) : nullptr;
    }
    // The temporary Statement is reset at the end of this line, after first_row() has copied the
    // values.
    std::optional<CacheRow> row =
        Statement(*this, kSelectUser).bind(1, std::string_view(user_id)).first_row();
    UserPtr user = row_to_user(row);
    // The memo keeps a separate copy, so changes the caller makes to the returned user do not
    // reach later items.
    if (memo) memo->users.emplace(user_id, user ? std::make_shared<UniversalUser>(*user) : nullptr);
    return user;
}

StatusPtr TimelineCache::get_status_locked(const std::string& status_id, int depth,
                                           LoadMemo* memo) {
    // `depth` counts the links followed so far. An item is 0, its boosted post 1, that post's
    // quote 2; a link from there would be 3 and stays null without a query. This also ends the
    // recursion for posts that link to each other in a circle.
    if (depth > 2) return nullptr;
    std::optional<CacheRow> row =
        Statement(*this, kSelectStatus).bind(1, std::string_view(status_id)).first_row();
    if (!row) return nullptr;
    // The row is a copy and the SELECT is already reset, which must be so: the status lookup comes
    // back here and uses the same prepared handle for the linked post.
    return row_to_status(
        row, [&](const std::string& id) { return get_user_locked(id, memo); },
        [&](const std::string& id) { return get_status_tolerant(id, depth + 1, memo); });
}

// Used for linked posts: when one cannot be read, the link stays null and the post or notification
// that carries it is still returned.
StatusPtr TimelineCache::get_status_tolerant(const std::string& status_id, int depth,
                                             LoadMemo* memo) {
    try {
        return get_status_locked(status_id, depth, memo);
    } catch (const SqliteError&) {
        throw;  // the file itself: the whole operation fails
    } catch (const std::exception& e) {
        log().error("Cache get_status error: post " + status_id +
                    " could not be read: " + e.what());
        return nullptr;
    }
}

NotificationPtr TimelineCache::get_notification_locked(const std::string& notification_id,
                                                       LoadMemo* memo) {
    std::optional<CacheRow> row = Statement(*this, kSelectNotification)
                                      .bind(1, std::string_view(notification_id))
                                      .first_row();
    if (!row) return nullptr;
    // The post starts at depth 0, the same level at which save_notifications_locked writes it, so
    // its own linked posts come back too.
    return row_to_notification(
        row, [&](const std::string& id) { return get_user_locked(id, memo); },
        [&](const std::string& id) { return get_status_tolerant(id, 0, memo); });
}

UserPtr TimelineCache::get_user(const std::string& user_id) {
    std::lock_guard lock(mutex_);
    if (!available_) return nullptr;
    try {
        return get_user_locked(user_id, nullptr);
    } catch (const std::exception& e) {
        report_failure("get_user", e);
        return nullptr;
    }
}

// Null means not found, not readable or cache unavailable; only the log tells them apart. `depth`
// is the number of levels already used up, so 0 gives the most linked posts, 2 gives the post
// alone and anything above gives null.
StatusPtr TimelineCache::get_status(const std::string& status_id, int depth) {
    std::lock_guard lock(mutex_);
    if (!available_) return nullptr;
    try {
        return get_status_locked(status_id, depth, nullptr);
    } catch (const std::exception& e) {
        report_failure("get_status", e);
        return nullptr;
    }
}

NotificationPtr TimelineCache::get_notification(const std::string& notification_id) {
    std::lock_guard lock(mutex_);
    if (!available_) return nullptr;
    try {
        return get_notification_locked(notification_id, nullptr);
    } catch (const std::exception& e) {
        report_failure("get_notification", e);
        return nullptr;
    }
}

// item_type must be the one used when saving: it alone picks the table for the ids, and the type
// stored with each item is not compared. An id without a row is left out, so there can be fewer
// items than metadata.item_count says. An error of the database itself gives an entirely empty
// result, not a partial one.
TimelineCacheLoad TimelineCache::load_timeline(const std::string& timeline_type,
                                               const std::string& timeline_name,
                                               const json& timeline_data,
                                               const std::string& item_type) {
    std::lock_guard lock(mutex_);
    TimelineCacheLoad out;
    if (!available_) return out;
    try {
        TimelineCacheKey key = timeline_key(timeline_type, timeline_name, timeline_data);
        std::vector<std::string> ids;
        {
            Statement st(*this, kSelectItemIds);
            st.bind_key(key);
            while (st.step()) {
                if (auto id = optional_text(st.get(), 0)) ids.push_back(std::move(*id));
            }
        }
        // Lives for this one load, so it cannot hand out users that a later save has changed.
        LoadMemo memo;
        const bool statuses = item_type == "status";
        out.items.reserve(ids.size());
        for (const auto& id : ids) {
            try {
                if (statuses) {
                    if (auto s = get_status_locked(id, 0, &memo))
                        out.items.emplace_back(std::move(s));
                } else {
                    if (auto n = get_notification_locked(id, &memo))
                        out.items.emplace_back(std::move(n));
                }
            } catch (const SqliteError&) {
                throw;
            } catch (const std::exception& e) {
                // One unreadable row costs only its item.
                log().error(std::string("Cache ") + (statuses ? "get_status" : "get_notification") +
                            " error: item " + id + " of " + timeline_type + " " + timeline_name +
                            " could not be read: " + e.what());
            }
        }
        Statement meta(*this, kSelectMetadata);
        meta.bind_key(key);
        // Without a metadata row out.metadata stays unset, while items that were found are still
        // returned.
        if (meta.step()) {
            sqlite3_stmt* st = meta.get();
            TimelineCacheMetadata m;
            m.last_index = sqlite3_column_int64(st, 0);
            m.last_position_id = optional_text(st, 1);
            m.since_id = optional_text(st, 2);
            m.oldest_id = optional_text(st, 3);
            m.item_count = sqlite3_column_int64(st, 4);
            m.last_updated = optional_text(st, 5).value_or("");
            if (auto gaps = optional_text(st, 6)) {
                // Parsing is told not to throw. Text that is not JSON, or not an array, is dropped
                // and the rest of the metadata is still used.
                json parsed = json::parse(*gaps, nullptr, false);
                if (!parsed.is_discarded() && parsed.is_array()) m.gaps = std::move(parsed);
            }
            // NULL reads as 0, and a negative number is raised to 0 before the cast, since -1
            // would turn into the largest unsigned value.
            m.snapshot =
                static_cast<std::uint64_t>(std::max<sqlite3_int64>(0, sqlite3_column_int64(st, 7)));
            out.metadata = std::move(m);
        }
        return out;
    } catch (const std::exception& e) {
        report_failure("load_timeline", e);
        return {};
    }
}

void TimelineCache::clear_timeline(const std::string& timeline_type,
                                   const std::string& timeline_name, const json& timeline_data) {
    std::lock_guard lock(mutex_);
    if (!available_) return;
    try {
        TimelineCacheKey key = timeline_key(timeline_type, timeline_name, timeline_data);
        Transaction tx(*this);
        // Items and metadata go together. The stamp goes with the metadata, so afterwards a save
        // with any stamp is accepted for this timeline. Posts and users are left alone, because
        // other timelines may use them.
        Statement(*this, kDeleteItems).bind_key(key).run();
        Statement(*this, kDeleteMetadata).bind_key(key).run();
        tx.commit();
    } catch (const std::exception& e) {
        report_failure("clear_timeline", e);
    }
}

void TimelineCache::clear_all() {
    std::lock_guard lock(mutex_);
    if (!available_) return;
    try {
        {
            Transaction tx(*this);
            exec("DELETE FROM timeline_items");
            exec("DELETE FROM timeline_metadata");
            exec("DELETE FROM statuses");
            exec("DELETE FROM notifications");
            exec("DELETE FROM users");
            tx.commit();
        }
        // VACUUM cannot run inside a transaction, so the block above has to end first. It rebuilds
        // the file without the pages that the deletes set free.
        exec("VACUUM");
    } catch (const std::exception& e) {
        report_failure("clear_all", e);
    }
}

// Removes the timelines that are not in `active`, then the records that nothing uses any more. The
// keys must carry timeline_data in the form of _get_timeline_key, or a timeline in use would not
// be recognized and be deleted. An empty list removes every timeline.
void TimelineCache::cleanup_orphaned_data(const std::vector<TimelineCacheKey>& active) {
    std::lock_guard lock(mutex_);
    if (!available_) return;
    try {
        std::set<TimelineCacheKey> keep(active.begin(), active.end());
        // The keys are collected first and deleted after the SELECT is finished, so the table does
        // not change while it is being read.
        std::vector<TimelineCacheKey> orphaned;
        {
            Statement st(*this, kSelectMetadataKeys);
            while (st.step()) {
                TimelineCacheKey k{optional_text(st.get(), 0).value_or(""),
                                   optional_text(st.get(), 1).value_or(""),
                                   optional_text(st.get(), 2).value_or("")};
                if (!keep.count(k)) orphaned.push_back(std::move(k));
            }
        }
        if (!orphaned.empty()) {
            Transaction tx(*this);
            for (const auto& k : orphaned) {
                Statement(*this, kDeleteItems).bind_key(k).run();
                Statement(*this, kDeleteMetadata).bind_key(k).run();
            }
            tx.commit();
            log().info("Cache cleanup: removed " + std::to_string(orphaned.size()) +
                       " orphaned timeline(s)");
        }
    } catch (const std::exception& e) {
        report_failure("cleanup_orphaned_data", e);
        return;
    }
    // Also with the same timelines: each save replaces a timeline's items, and the
    // rows of the items it dropped would otherwise stay for good, so the file's size
    // follows what the timelines hold (at most timeline_cache_limit items each).
    try {
        // The order matters, because each step looks at what the one before it left. A removed
        // notification no longer keeps its post, and a removed post no longer keeps its author. In
        // another order some rows would survive until the next cleanup.
        Transaction tx(*this);
        Statement(*this, kDeleteOrphanNotifications).run();
        // sqlite3_changes tells only about the latest DELETE, so it is read before the next one
        // runs.
        auto notifications = sqlite3_changes(db_);
        Statement(*this, kDeleteOrphanStatuses).run();
        auto statuses = sqlite3_changes(db_);
        Statement(*this, kDeleteOrphanUsers).run();
        auto users = sqlite3_changes(db_);
        tx.commit();
        if (statuses > 0 || notifications > 0) {
            log().info("Cache cleanup: removed " + std::to_string(statuses) +
                       " orphaned statuses, " + std::to_string(notifications) +
                       " orphaned notifications");
        }
        if (users > 0)
            log().info("Cache cleanup: removed " + std::to_string(users) + " orphaned users");
    } catch (const std::exception& e) {
        report_failure("_cleanup_orphaned_items", e);
    }
}

std::optional<CacheStats> TimelineCache::get_cache_stats() {
    std::lock_guard lock(mutex_);
    if (!available_) return std::nullopt;
    try {
        CacheStats stats;
        auto count = [&](const char* sql) {
            Statement st(*this, sql);
            return st.step() ? static_cast<std::int64_t>(sqlite3_column_int64(st.get(), 0))
                             : std::int64_t{0};
        };
        stats.users = count("SELECT COUNT(*) FROM users");
        stats.statuses = count("SELECT COUNT(*) FROM statuses");
        stats.notifications = count("SELECT COUNT(*) FROM notifications");
        stats.timelines = count(
            "SELECT COUNT(DISTINCT timeline_type || timeline_name || timeline_data) "
            "FROM timeline_items");
        std::error_code ec;
        if (fs::exists(db_path, ec)) {
            // This is the size of the main file alone; what is still in the WAL is not counted.
            // The result is in units of 1048576 bytes, rounded to two decimals: 3000000 bytes give
            // 2.861 and so 2.86. If the size cannot be read, the field keeps its default.
            auto size = fs::file_size(db_path, ec);
            if (!ec)
                stats.db_size_mb =
                    std::round(static_cast<double>(size) / 1048576.0 * 100.0) / 100.0;
        }
        return stats;
    } catch (const std::exception& e) {
        report_failure("get_cache_stats", e);
        return std::nullopt;
    }
}

// closed_ is set first and is final: nothing reopens this object, and later calls find available_
// false and return empty results. The checkpoint moves the WAL's content into the database and
// empties the WAL file. Its result is ignored, so a failure there does not stop the disconnect.
// The destructor calls this again without harm.
void TimelineCache::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    if (db_) sqlite3_exec(db_, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    disconnect_locked();
}

}  // namespace vantry
