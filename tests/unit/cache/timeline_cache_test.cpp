/*
 * Exercises TimelineCache against real SQLite files in temporary folders. The helpers build posts
 * and notifications with predictable fields, and the tests save them through the store, load them
 * back and compare. Where the store's own view is not enough, a second SQLite connection reads the
 * file's tables or edits it behind the store's back. The fixture gives each test fresh log and
 * account folders, so log text can serve as evidence as well. Later tests move from plain round
 * trips to damaged files, failed opening and writers racing with snapshot stamps.
 */
#include "cache/timeline_cache.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <future>
#include <random>
#include <thread>

#include "logging_config.h"
#include "platforms/mastodon/models.h"
#include "support/test_env.h"

namespace vantry {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// The names are derived from the id, so an expected value can be read off the id alone: id "a1"
// gives the acct "usera1".
UserPtr make_user(const std::string& id) {
    auto u = std::make_shared<UniversalUser>();
    u->id = id;
    u->acct = "user" + id;
    u->username = "user" + id;
    u->display_name = "User " + id;
    u->_platform = "mastodon";
    return u;
}

// Posts made without an author share the user id "a", which matters wherever users are counted.
StatusPtr make_status(const std::string& id, const std::string& author = "a") {
    auto s = std::make_shared<UniversalStatus>();
    s->id = id;
    s->account = make_user(author);
    s->content = "<p>post " + id + "</p>";
    s->text = "post " + id;
    // The time is the same for each post made here, so the order a test sees after loading has to
    // come from the list that was saved and not from sorting by date.
    s->created_at = time_point_cast<Timestamp::duration>(sys_days(year(2024) / 5 / 1) + hours(1));
    s->_platform = "mastodon";
    return s;
}

// The notifying user's id is "n" plus the notification id, so notification "n1" comes from user
// "nn1". That user is distinct from the author of the attached post. A null status is allowed and
// stands for notifications such as a follow.
NotificationPtr make_notification(const std::string& id, StatusPtr status) {
    auto n = std::make_shared<UniversalNotification>();
    n->id = id;
    n->type = "mention";
    n->account = make_user("n" + id);
    n->created_at = time_point_cast<Timestamp::duration>(sys_days(year(2024) / 5 / 2));
    n->status = std::move(status);
    n->_platform = "mastodon";
    return n;
}

// Ids run from prefix0 upwards and authors repeat after seven: post 8 is by "a1", as post 1 is.
// Four posts therefore bring four users, while 1200 posts bring only seven. Tests that save
// several timelines pass different prefixes to keep the post ids apart.
std::vector<StatusPtr> make_statuses(int count, const std::string& prefix = "s") {
    std::vector<StatusPtr> out;
    for (int i = 0; i < count; ++i)
        out.push_back(make_status(prefix + std::to_string(i), "a" + std::to_string(i % 7)));
    return out;
}

// An item without an id becomes "<null>" instead of being dropped, so the result has one entry per
// loaded item and a comparison shows where the gap is.
std::vector<std::string> ids_of(const TimelineCacheLoad& load) {
    std::vector<std::string> out;
    for (const auto& item : load.items) out.push_back(cache_item_id(item).value_or("<null>"));
    return out;
}

// Both steps throw on misuse: at() when the index is past the end, std::get when the item is a
// notification. A wrong load then fails the test with an exception instead of reading invalid
// memory.
StatusPtr status_at(const TimelineCacheLoad& load, std::size_t i) {
    return std::get<StatusPtr>(load.items.at(i));
}

// Runs SQL on a cache file from the outside, as another program (or damage) would.
void raw_sql(const fs::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    char* err = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
    // The message is copied before sqlite3_free, and the connection is closed before the result is
    // asserted, because a failing ASSERT returns from the function at once and would leak both. It
    // leaves only this helper; the calling test carries on.
    std::string text = err ? err : "";
    sqlite3_free(err);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << text;
}

// Returns the first column of the first row. The start value of -1 survives when the statement
// cannot be prepared, for instance because a table is absent, or when it yields no row, so a
// failed query cannot pass for a count of 0.
std::int64_t raw_count(const fs::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_stmt* st = nullptr;
    std::int64_t n = -1;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
        n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    sqlite3_close(db);
    return n;
}

// Logs and cache live in separate temporary folders. The account folder is only named here, not
// created: the store has to make it, and a test that plants a file there beforehand creates it
// itself. A cache declared in a test body is destroyed before these members, so its file is closed
// before the folders go.
class CacheStore : public ::testing::Test {
  protected:
    void SetUp() override {
        setup_logging(logs_.str(), true);
        account_ = dir_.path() / "account0";
    }
    std::string log_text() {
        // Log lines may still be buffered, so they are flushed before the file is read. The text
        // covers the whole test so far, not just the last call.
        flush_logs();
        return test::read_file(logs_.path() / "vantry.log");
    }
    fs::path db() const { return account_ / "timeline_cache.db"; }

    test::TempDir logs_;
    test::TempDir dir_;
    fs::path account_;
};

// Looks the tables and indexes up through sqlite_master on a second connection while the store is
// still open, so what counts is what reached the file.
TEST_F(CacheStore, OpensWithTheSchemaAndJournalSettings) {
    TimelineCache cache(account_, "1");
    ASSERT_TRUE(cache.is_available());
    EXPECT_EQ(cache.db_path, db());
    EXPECT_TRUE(fs::exists(db()));
    for (const char* t : {"users", "statuses", "notifications", "timeline_items",
                          "timeline_metadata", "schema_version"})
        EXPECT_EQ(raw_count(db(), std::string("SELECT COUNT(*) FROM sqlite_master WHERE type = "
                                              "'table' AND name = '") +
                                      t + "'"),
                  1)
            << t;
    for (const char* i :
         {"idx_timeline_items_lookup", "idx_timeline_items_position", "idx_statuses_account"})
        EXPECT_EQ(raw_count(db(), std::string("SELECT COUNT(*) FROM sqlite_master WHERE "
                                              "type = 'index' AND name = '") +
                                      i + "'"),
                  1);
    EXPECT_EQ(raw_count(db(), "SELECT version FROM schema_version"), 1);
    // Closing comes before the raw bytes are read, so that the main file holds the final state.
    // Bytes 18 and 19 of an SQLite header are the write and read format versions, and the value 2
    // in both marks WAL mode.
    cache.close();
    EXPECT_FALSE(cache.is_available());
    // WAL is the file's journal mode; the checkpoint at close leaves no side data.
    EXPECT_EQ(test::read_file(db()).substr(18, 2), std::string("\x02\x02"));
    // The side file may be gone or may remain with no content. The existence test comes first
    // because file_size throws for a path that does not exist.
    EXPECT_FALSE(fs::exists(db().string() + "-wal") && fs::file_size(db().string() + "-wal") > 0);
}

// Covers the three shapes a post takes in a timeline: a boost of a post that quotes another, a
// plain post, and a mention whose id is a notification id while the real post id sits in
// _original_status_id.
TEST_F(CacheStore, SavesAndLoadsATimelineWithMetadata) {
    TimelineCache cache(account_, "1");
    auto quoted = make_status("q1", "qa");
    auto boosted = make_status("b1", "ba");
    boosted->quote = quoted;
    auto boost = make_status("boost1", "booster");
    boost->reblog = boosted;
    auto mention = make_status("n77", "m");
    mention->_notification_id = "n77";
    mention->_original_status_id = "real77";
    std::vector<StatusPtr> items = {boost, make_status("s2"), mention};

    json gaps = json::array({{{"max_id", "s2"}, {"since_id", "n77"}}});
    // The arguments after the items are the limit (1000), the gaps, the last index (1) and the id
    // at the reading position ("s2"). The first and last items supply the rest of the metadata:
    // since_id becomes "boost1" and oldest_id "n77".
    ASSERT_TRUE(cache.save_timeline("home", "Home", nullptr, items, 1000, gaps, 1, "s2"));
    auto load = cache.load_timeline("home", "Home", nullptr, "status");
    EXPECT_EQ(ids_of(load), (std::vector<std::string>{"boost1", "s2", "n77"}));
    ASSERT_TRUE(load.metadata);
    EXPECT_EQ(load.metadata->last_index, 1);
    EXPECT_EQ(load.metadata->last_position_id, "s2");
    EXPECT_EQ(load.metadata->since_id, "boost1");
    EXPECT_EQ(load.metadata->oldest_id, "n77");
    EXPECT_EQ(load.metadata->item_count, 3);
    EXPECT_EQ(load.metadata->gaps, gaps);
    EXPECT_FALSE(load.metadata->last_updated.empty());

    auto b = status_at(load, 0);
    ASSERT_TRUE(b->account);
    EXPECT_EQ(b->account->id, "booster");
    ASSERT_TRUE(b->reblog);
    EXPECT_EQ(b->reblog->account->id, "ba");
    ASSERT_TRUE(b->reblog->quote);
    EXPECT_EQ(b->reblog->quote->text, "post q1");
    EXPECT_EQ(b->reblog->quote->account->id, "qa");
    EXPECT_EQ(status_at(load, 2)->_original_status_id, "real77");
    EXPECT_EQ(status_at(load, 2)->_notification_id, "n77");
    // Items by one author are separate records.
    EXPECT_NE(status_at(load, 1)->account, b->account);

    // Another timeline's key holds nothing; a timeline without metadata gives none.
    auto other = cache.load_timeline("home", "Other", nullptr, "status");
    EXPECT_TRUE(other.items.empty());
    EXPECT_FALSE(other.metadata);

    // Saving an empty list leaves the earlier items untouched.
    EXPECT_FALSE(cache.save_timeline("home", "Home", nullptr, std::vector<StatusPtr>{}));
    EXPECT_EQ(cache.load_timeline("home", "Home", nullptr, "status").items.size(), 3u);
}

// The chain is d0 quotes d1, d1 boosts d2, d2 quotes d3. With d0 at depth 0, d2 at depth 2 is the
// last one read and d3 comes back as null. Asking get_status for depth 3 directly gives null as
// well, even though d0 itself is stored.
TEST_F(CacheStore, ReadsNestedPostsTwoLevelsDeep) {
    TimelineCache cache(account_, "1");
    auto d3 = make_status("d3");
    auto d2 = make_status("d2");
    d2->quote = d3;
    auto d1 = make_status("d1");
    d1->reblog = d2;
    auto d0 = make_status("d0");
    d0->quote = d1;
    cache.save_timeline("home", "Home", nullptr, std::vector<StatusPtr>{d0});
    auto s = status_at(cache.load_timeline("home", "Home", nullptr, "status"), 0);
    ASSERT_TRUE(s->quote);
    ASSERT_TRUE(s->quote->reblog);
    EXPECT_EQ(s->quote->reblog->id, "d2");
    EXPECT_FALSE(s->quote->reblog->quote);  // deeper than reading goes
    EXPECT_FALSE(cache.get_status("d0", 3));
}

// A post kept as an item and as another post's quoted copy: servers nest the copy
// without its own quote, and that shallower copy must not cost the row its quote.
TEST_F(CacheStore, AQuoteOfAQuoteKeepsEveryLevel) {
    // Posts p and q each exist in a full and a shallow form under the same id. Saving p and then q
    // in one batch offers the row of p a copy without its quote of r; saving the shallow q into
    // Mentions after the full one in Sent repeats this across timelines. In both cases the link
    // from p to r has to survive.
    auto r = make_status("r");
    auto p = make_status("p");
    p->quote = r;
    auto p_nested = make_status("p");  // the copy inside q, without its quote
    auto q = make_status("q");
    q->quote = p_nested;
    auto q_full = make_status("q");
    q_full->quote = p;
    {
        TimelineCache cache(account_, "1");
        // In one batch (p before the post that nests it) and across timelines.
        cache.save_timeline("home", "Home", nullptr, std::vector<StatusPtr>{p, q});
        cache.save_timeline("user", "Sent", "me", std::vector<StatusPtr>{q_full});
        cache.save_timeline("mentions", "Mentions", nullptr, std::vector<StatusPtr>{q});
    }
    // A new store on the same folder means the result comes from the file and not from anything
    // the first store held in memory.
    TimelineCache cache(account_, "1");  // as after a restart
    auto home = cache.load_timeline("home", "Home", nullptr, "status");
    ASSERT_EQ(ids_of(home), (std::vector<std::string>{"p", "q"}));
    ASSERT_TRUE(status_at(home, 0)->quote);
    EXPECT_EQ(status_at(home, 0)->quote->id, "r");
    // An empty data string stands for null here, matching how Mentions was saved. The expected
    // chain is q to p to r in both timelines, although Mentions was handed a q whose p had no
    // quote.
    for (const auto& [type, name, data] :
         {std::tuple{"user", "Sent", "me"}, std::tuple{"mentions", "Mentions", ""}}) {
        auto load = cache.load_timeline(type, name, *data ? json(data) : json(), "status");
        ASSERT_EQ(load.items.size(), 1u) << name;
        auto top = status_at(load, 0);
        ASSERT_TRUE(top->quote) << name;
        ASSERT_TRUE(top->quote->quote) << name;
        EXPECT_EQ(top->quote->quote->id, "r");
        EXPECT_EQ(top->quote->quote->text, "post r");
    }
}

// The limit cuts from the end: of s0 to s1199 the first 1000 are kept, so the last is s999. For a
// repeated id the last occurrence wins. The list x, y, x, z stores x at position 2, and loading
// gives y, x, z.
TEST_F(CacheStore, LimitAndDuplicateIds) {
    TimelineCache cache(account_, "1");
    auto many = make_statuses(1200);
    ASSERT_TRUE(cache.save_timeline("home", "Home", nullptr, many, 1000));
    auto load = cache.load_timeline("home", "Home", nullptr, "status");
    ASSERT_EQ(load.items.size(), 1000u);
    EXPECT_EQ(cache_item_id(load.items.back()), "s999");
    EXPECT_EQ(load.metadata->item_count, 1000);
    EXPECT_EQ(raw_count(db(), "SELECT COUNT(*) FROM timeline_items"), 1000);

    auto a = make_status("x");
    std::vector<StatusPtr> dup = {a, make_status("y"), a, make_status("z")};
    cache.save_timeline("local", "Local", nullptr, dup);
    EXPECT_EQ(ids_of(cache.load_timeline("local", "Local", nullptr, "status")),
              (std::vector<std::string>{"y", "x", "z"}));
    EXPECT_EQ(raw_count(db(),
                        "SELECT position FROM timeline_items WHERE timeline_type = 'local' "
                        "AND item_id = 'x'"),
              2);

    // A null item is skipped and keeps its number.
    std::vector<StatusPtr> holes = {make_status("h0"), nullptr, make_status("h2")};
    // Positions are indexes in the list passed in, counted before nulls are skipped. So h2 is
    // stored at 2 and not at 1, although only two items come back.
    cache.save_timeline("bookmarks", "Bookmarks", nullptr, holes);
    EXPECT_EQ(raw_count(db(), "SELECT position FROM timeline_items WHERE item_id = 'h2'"), 2);
    EXPECT_EQ(cache.load_timeline("bookmarks", "Bookmarks", nullptr, "status").items.size(), 2u);
}

// Null data gives an empty key, a string gives itself and a number its decimal text. An object
// becomes JSON with sorted keys, a space after each comma and colon, and non-ASCII letters
// escaped. The exact text matters because it is part of what identifies a stored timeline: a
// change in spacing or escaping would make saved timelines impossible to find.
TEST_F(CacheStore, TimelineKeysFromData) {
    EXPECT_EQ(TimelineCache::_get_timeline_key("home", "Home", nullptr), "");
    EXPECT_EQ(TimelineCache::_get_timeline_key("user", "u", "alice"), "alice");
    EXPECT_EQ(TimelineCache::_get_timeline_key("list", "L", 42), "42");
    json a = json::parse(R"({"username": "\u00e9ve", "filter": "posts_no_replies"})");
    json b = json::parse(R"({"filter": "posts_no_replies", "username": "\u00e9ve"})");
    EXPECT_EQ(TimelineCache::_get_timeline_key("user", "u", a),
              "{\"filter\": \"posts_no_replies\", \"username\": \"\\u00e9ve\"}");

    // Objects a and b list the same fields in a different order and must reach the same timeline.
    // Changing only the filter must lead to another one. Passing the finished key text works too,
    // since a string is its own key.
    TimelineCache cache(account_, "1");
    cache.save_timeline("user", "eve", a, std::vector<StatusPtr>{make_status("1")});
    EXPECT_EQ(cache.load_timeline("user", "eve", b, "status").items.size(), 1u);
    b["filter"] = "posts_with_media";
    EXPECT_TRUE(cache.load_timeline("user", "eve", b, "status").items.empty());
    // The key text itself finds the same timeline.
    EXPECT_EQ(cache
                  .load_timeline("user", "eve", TimelineCache::_get_timeline_key("user", "eve", a),
                                 "status")
                  .items.size(),
              1u);
}

// A notification is stored with its user and, when it has one, its post. The follow has a null
// status and must come back with null, not with an empty post.
TEST_F(CacheStore, NotificationTimelines) {
    TimelineCache cache(account_, "1");
    auto n1 = make_notification("n1", make_status("p1", "author1"));
    auto n2 = make_notification("n2", nullptr);
    n2->type = "follow";
    ASSERT_TRUE(cache.save_timeline("notifications", "Notifications", nullptr,
                                    std::vector<NotificationPtr>{n1, n2}));
    auto load = cache.load_timeline("notifications", "Notifications", nullptr, "notification");
    ASSERT_EQ(load.items.size(), 2u);
    auto r1 = std::get<NotificationPtr>(load.items[0]);
    EXPECT_EQ(r1->type, "mention");
    EXPECT_EQ(r1->account->id, "nn1");
    ASSERT_TRUE(r1->status);
    EXPECT_EQ(r1->status->account->id, "author1");
    auto r2 = std::get<NotificationPtr>(load.items[1]);
    EXPECT_EQ(r2->type, "follow");
    EXPECT_FALSE(r2->status);
    // A lookup by id fills in the attached post just as loading the timeline does, and an unknown
    // id gives null.
    EXPECT_EQ(cache.get_notification("n1")->status->id, "p1");
    EXPECT_FALSE(cache.get_notification("missing"));
}

// Uses server responses kept as test data, converted by the Mastodon functions, so fields the
// hand-made posts leave unset are covered too.
TEST_F(CacheStore, RealServerPagesComeBackAsTheyWent) {
    auto home = mastodon_statuses_to_universal(
        json::parse(test::read_file(test::test_data("cache/home.json"))));
    auto notes = mastodon_notifications_to_universal(
        json::parse(test::read_file(test::test_data("cache/notifications.json"))));
    // Without these checks an empty or wrongly read data file would let the loops below pass
    // without comparing anything.
    ASSERT_FALSE(home.empty());
    ASSERT_FALSE(notes.empty());
    TimelineCache cache(account_, "1");
    ASSERT_TRUE(cache.save_timeline("home", "Home", nullptr, home, 1000));
    ASSERT_TRUE(cache.save_timeline("notifications", "Notifications", nullptr, notes, 1000));

    // Takes the saved post first and the loaded one second. Two nulls count as equal, which
    // notifications without a post need; one null alone is a failure. An ASSERT in here leaves
    // only the lambda, so the remaining posts are still compared. A boosted post is compared by id
    // alone.
    auto same_post = [](const StatusPtr& a, const StatusPtr& b) {
        ASSERT_EQ(!a, !b);
        if (!a) return;
        EXPECT_EQ(a->id, b->id);
        EXPECT_EQ(a->content, b->content);
        EXPECT_EQ(a->text, b->text);
        EXPECT_EQ(a->created_at, b->created_at);
        EXPECT_EQ(a->favourites_count, b->favourites_count);
        EXPECT_EQ(a->in_reply_to_id, b->in_reply_to_id);
        EXPECT_EQ(a->url, b->url);
        EXPECT_EQ(a->visibility, b->visibility);
        EXPECT_EQ(a->spoiler_text, b->spoiler_text);
        EXPECT_EQ(a->media_attachments.size(), b->media_attachments.size());
        EXPECT_EQ(a->mentions.size(), b->mentions.size());
        EXPECT_EQ(a->card, b->card);
        EXPECT_EQ(a->_platform, b->_platform);
        ASSERT_TRUE(b->account);
        EXPECT_EQ(a->account->acct, b->account->acct);
        EXPECT_EQ(a->account->created_at, b->account->created_at);
        EXPECT_EQ(!a->reblog, !b->reblog);
        if (a->reblog && b->reblog) {
            EXPECT_EQ(a->reblog->id, b->reblog->id);
        }
    };
    auto load = cache.load_timeline("home", "Home", nullptr, "status");
    // Asserted before the loop, because the loop pairs saved and loaded items by index.
    ASSERT_EQ(load.items.size(), home.size());
    for (std::size_t i = 0; i < home.size(); ++i) same_post(home[i], status_at(load, i));

    auto nload = cache.load_timeline("notifications", "Notifications", nullptr, "notification");
    ASSERT_EQ(nload.items.size(), notes.size());
    for (std::size_t i = 0; i < notes.size(); ++i) {
        auto back = std::get<NotificationPtr>(nload.items[i]);
        EXPECT_EQ(back->id, notes[i]->id);
        EXPECT_EQ(back->type, notes[i]->type);
        EXPECT_EQ(back->created_at, notes[i]->created_at);
        EXPECT_EQ(back->account->id, notes[i]->account->id);
        same_post(notes[i]->status, back->status);
    }
}

// Ten posts go in: boost, b, q and h1 through home, three in local, np inside a notification and
// two in the list. Keeping only home and notifications removes two timelines and the five posts l0
// to l2, g0 and g1. Posts b, q and np are not timeline items themselves and survive because a kept
// boost or notification leads to them.
TEST_F(CacheStore, OrphanRemoval) {
    TimelineCache cache(account_, "1");
    auto quoted = make_status("q", "qa");
    auto boosted = make_status("b", "ba");
    boosted->quote = quoted;
    auto boost = make_status("boost", "booster");
    boost->reblog = boosted;
    cache.save_timeline("home", "Home", nullptr, std::vector<StatusPtr>{boost, make_status("h1")});
    cache.save_timeline("local", "Local", nullptr, make_statuses(3, "l"));
    cache.save_timeline("notifications", "Notifications", nullptr,
                        std::vector<NotificationPtr>{make_notification("n1", make_status("np"))});
    cache.save_timeline("list", "Gone list", "77", make_statuses(2, "g"));

    std::vector<TimelineCacheKey> all = {{"home", "Home", ""},
                                         {"local", "Local", ""},
                                         {"notifications", "Notifications", ""},
                                         {"list", "Gone list", "77"}};
    // The argument names the timelines to keep, not those to remove. With all four named, nothing
    // may change and no cleanup line may be logged.
    cache.cleanup_orphaned_data(all);  // nothing orphaned: nothing pruned
    EXPECT_EQ(cache.get_cache_stats()->statuses, 10);
    EXPECT_EQ(log_text().find("Cache cleanup"), std::string::npos);

    cache.cleanup_orphaned_data({all[0], all[2]});
    auto stats = cache.get_cache_stats();
    EXPECT_EQ(stats->timelines, 2);
    EXPECT_EQ(stats->statuses, 5);  // boost, b, q, h1, np
    EXPECT_EQ(stats->notifications, 1);
    EXPECT_EQ(stats->users, 5);  // booster, ba, qa, a and the notification's user
    auto home = cache.load_timeline("home", "Home", nullptr, "status");
    ASSERT_EQ(home.items.size(), 2u);
    // Reading through the boost to the quoted post shows that pruning followed both links and did
    // not stop at the boosted post.
    EXPECT_EQ(status_at(home, 0)->reblog->quote->id, "q");
    EXPECT_EQ(std::get<NotificationPtr>(
                  cache.load_timeline("notifications", "Notifications", nullptr, "notification")
                      .items.at(0))
                  ->status->id,
              "np");
    EXPECT_TRUE(cache.load_timeline("local", "Local", nullptr, "status").items.empty());
    std::string text = log_text();
    EXPECT_NE(text.find("Cache cleanup: removed 2 orphaned timeline(s)"), std::string::npos);
    EXPECT_NE(text.find("Cache cleanup: removed 5 orphaned statuses, 0 orphaned notifications"),
              std::string::npos);
}

// The six posts have only four users, because l0 and l1 reuse the authors a0 and a1.
TEST_F(CacheStore, ClearingAndStats) {
    TimelineCache cache(account_, "1");
    cache.save_timeline("home", "Home", nullptr, make_statuses(4));
    cache.save_timeline("local", "Local", nullptr, make_statuses(2, "l"));
    auto stats = cache.get_cache_stats();
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->statuses, 6);
    EXPECT_EQ(stats->users, 4);
    EXPECT_EQ(stats->timelines, 2);
    ASSERT_TRUE(stats->db_size_mb);
    EXPECT_GE(*stats->db_size_mb, 0.0);

    cache.clear_timeline("local", "Local", nullptr);
    EXPECT_TRUE(cache.load_timeline("local", "Local", nullptr, "status").items.empty());
    EXPECT_FALSE(cache.load_timeline("local", "Local", nullptr, "status").metadata);
    EXPECT_EQ(cache.get_cache_stats()->statuses, 6);  // posts stay until pruned

    // Clearing empties the content tables but leaves the schema_version row, and the same store
    // accepts a save right afterwards without being reopened.
    cache.clear_all();
    stats = cache.get_cache_stats();
    EXPECT_EQ(stats->statuses + stats->users + stats->notifications + stats->timelines, 0);
    EXPECT_EQ(raw_count(db(), "SELECT COUNT(*) FROM schema_version"), 1);
    EXPECT_TRUE(cache.save_timeline("home", "Home", nullptr, make_statuses(1)));

    // After closing, calls must answer with empty results, no metadata, no stats or false instead
    // of throwing, so callers that still hold the store can go on.
    cache.close();
    EXPECT_TRUE(cache.load_timeline("home", "Home", nullptr, "status").items.empty());
    EXPECT_FALSE(cache.load_timeline("home", "Home", nullptr, "status").metadata);
    EXPECT_FALSE(cache.get_cache_stats());
    EXPECT_FALSE(cache.save_timeline("home", "Home", nullptr, make_statuses(1)));
    cache.close();  // a second close is harmless
}

// The text mixes both kinds of quote, a statement end, a comment start, a backslash, the LIKE
// wildcards % and _ and a multi-byte UTF-8 character. It is used as timeline type, name, key data,
// position id, author id and content, so text spliced into SQL at one of these places would break
// the statement or change what it matches.
TEST_F(CacheStore, SqlSignificantTextIsStoredVerbatim) {
    TimelineCache cache(account_, "1");
    const std::string nasty = "it's \"quoted\" '; DROP TABLE statuses; -- \\ % _ \xe2\x80\x99";
    auto s = make_status("1'; DROP TABLE users; --", nasty);
    s->content = nasty;
    s->text = nasty;
    s->spoiler_text = nasty;
    s->account->display_name = nasty;
    s->card = json{{"title", nasty}};
    s->media_attachments.push_back(UniversalMedia{nasty, "image", nasty, nasty, nasty, nullptr});
    json data = {{"username", nasty}};
    ASSERT_TRUE(
        cache.save_timeline(nasty, nasty, data, std::vector<StatusPtr>{s}, 500, nullptr, 0, nasty));
    auto load = cache.load_timeline(nasty, nasty, data, "status");
    ASSERT_EQ(load.items.size(), 1u);
    auto back = status_at(load, 0);
    EXPECT_EQ(back->id, s->id);
    EXPECT_EQ(back->content, nasty);
    EXPECT_EQ(back->spoiler_text, nasty);
    EXPECT_EQ(back->account->id, nasty);
    EXPECT_EQ(back->account->display_name, nasty);
    EXPECT_EQ(back->card["title"], nasty);
    EXPECT_EQ(back->media_attachments.at(0).description, nasty);
    EXPECT_EQ(load.metadata->last_position_id, nasty);
    // A DROP TABLE taken from the text and executed would lower this count.
    EXPECT_EQ(raw_count(db(), "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'"), 7);
    // Cleanup compares key text, not the original data, so the key is built with the same function
    // that saving relies on. If the quoting differed on either side, the timeline would count as
    // orphaned and the load below would find nothing.
    cache.cleanup_orphaned_data(
        {{nasty, nasty, TimelineCache::_get_timeline_key(nasty, nasty, data)}});
    EXPECT_EQ(cache.load_timeline(nasty, nasty, data, "status").items.size(), 1u);
}

// Damage inside single rows has to stay local: the file remains in use, the other items load and
// the log names the one that was lost.
TEST_F(CacheStore, UnreadableRowCostsOnlyItsItem) {
    {
        TimelineCache cache(account_, "1");
        cache.save_timeline("home", "Home", nullptr, make_statuses(3));
        auto boost = make_status("boost");
        boost->reblog = make_status("inner");
        cache.save_timeline("local", "Local", nullptr, std::vector<StatusPtr>{boost});
    }
    // The media text is valid JSON, but its entry has nothing except a type, which is enough to
    // make the row unreadable. The gaps text is not JSON at all and must load as an empty array.
    // The first store was closed by the end of its scope, so the edit meets no open connection.
    raw_sql(db(),
            "UPDATE statuses SET media_attachments_json = '[{\"type\": \"image\"}]' "
            "WHERE id IN ('s1', 'inner'); "
            "UPDATE timeline_metadata SET gaps_json = 'not json';");
    TimelineCache cache(account_, "1");
    auto load = cache.load_timeline("home", "Home", nullptr, "status");
    // The lost item s1 leaves no placeholder behind: s0 and s2 simply follow each other.
    EXPECT_EQ(ids_of(load), (std::vector<std::string>{"s0", "s2"}));
    EXPECT_TRUE(load.metadata->gaps.is_array());
    EXPECT_TRUE(load.metadata->gaps.empty());
    // A boost whose boosted post cannot be read keeps the boost itself.
    auto local = cache.load_timeline("local", "Local", nullptr, "status");
    ASSERT_EQ(local.items.size(), 1u);
    EXPECT_FALSE(status_at(local, 0)->reblog);
    std::string text = log_text();
    EXPECT_NE(text.find("vantry.cache - ERROR"), std::string::npos);
    EXPECT_NE(text.find("s1 of home Home could not be read"), std::string::npos);
}

// The planted table has eight columns and none for the last position id or the gaps, yet its
// version is 1, the one the store uses. It must be extended in place: the old values, such as
// last_index 4, stay readable, the new fields start empty and no .damaged file appears.
TEST_F(CacheStore, OlderMetadataTableGainsItsColumns) {
    fs::create_directories(account_);
    raw_sql(db(), R"(
        CREATE TABLE timeline_metadata (timeline_type TEXT NOT NULL, timeline_name TEXT NOT NULL,
            timeline_data TEXT, last_index INTEGER DEFAULT 0, since_id TEXT, oldest_id TEXT,
            item_count INTEGER DEFAULT 0, last_updated TEXT,
            PRIMARY KEY (timeline_type, timeline_name, timeline_data));
        INSERT INTO timeline_metadata VALUES ('home', 'Home', '', 4, 's1', 's9', 9, '2024-01-01');
        CREATE TABLE schema_version (version INTEGER PRIMARY KEY);
        INSERT INTO schema_version VALUES (1);)");
    TimelineCache cache(account_, "1");
    ASSERT_TRUE(cache.is_available());
    // No items were planted, only a metadata row, and that row is still returned. Its empty
    // timeline_data is the key that null data produces.
    auto meta = cache.load_timeline("home", "Home", nullptr, "status").metadata;
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->last_index, 4);
    EXPECT_EQ(meta->since_id, "s1");
    EXPECT_FALSE(meta->last_position_id);
    EXPECT_TRUE(meta->gaps.empty());
    EXPECT_FALSE(fs::exists(db().string() + ".damaged"));
    EXPECT_TRUE(
        cache.save_timeline("home", "Home", nullptr, make_statuses(2), 500, nullptr, 1, "s1"));
    EXPECT_EQ(cache.load_timeline("home", "Home", nullptr, "status").metadata->last_position_id,
              "s1");
}

// Each case plants an unusable file in a folder of its own and expects the same outcome: the old
// file moved aside unchanged, an empty working cache in its place and a log line saying so.
TEST_F(CacheStore, DamagedFilesAreMovedAsideAndRebuilt) {
    // A real cache, for the truncated case.
    std::string real;
    {
        test::TempDir src;
        {
            TimelineCache cache(src.path(), "1");
            cache.save_timeline("home", "Home", nullptr, make_statuses(400));
        }
        real = test::read_file(src.path() / "timeline_cache.db");
        // The cases below cut this file in half and zero the bytes from 8192 up to 24576. More
        // than 64 KiB guarantees that this range exists and that real content is hit.
        ASSERT_GT(real.size(), 64u * 1024);
    }
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    std::string noise(8192, '\0');
    for (auto& c : noise) c = static_cast<char>(rng());

    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
    };
    // The order matters at one point: the first case runs in account1, and the end of the test
    // expects this noise to be still there as the first file moved aside.
    const Case cases[] = {
        {"random bytes", [&](const fs::path& p) { test::write_file(p, noise); }},
        {"text file", [&](const fs::path& p) { test::write_file(p, "hello, not a database\n"); }},
        {"other tables",
         [&](const fs::path& p) {
             raw_sql(p,
                     "CREATE TABLE photos (id INTEGER PRIMARY KEY, blob BLOB);"
                     "INSERT INTO photos VALUES (1, x'00ff');");
         }},
        {"our table names, other columns",
         [&](const fs::path& p) {
             raw_sql(p,
                     "CREATE TABLE statuses (id INTEGER, body TEXT);"
                     "CREATE TABLE schema_version (version INTEGER PRIMARY KEY);"
                     "INSERT INTO schema_version VALUES (1);");
         }},
        {"wrong schema version",
         [&](const fs::path& p) {
             test::write_file(p, real);
             raw_sql(p, "DELETE FROM schema_version; INSERT INTO schema_version VALUES (2);");
         }},
        {"truncated cache",
         [&](const fs::path& p) { test::write_file(p, real.substr(0, real.size() / 2)); }},
        {"zeroed pages",
         [&](const fs::path& p) {
             // The first 8 KiB stay as they were, so the file still begins like a valid database
             // and the damage lies further in.
             std::string broken = real;
             std::fill(broken.begin() + 8192, broken.begin() + 24576, '\0');
             test::write_file(p, broken);
         }},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path folder = dir_.path() / ("account" + std::to_string(++n));
        fs::create_directories(folder);
        fs::path file = folder / "timeline_cache.db";
        c.make(file);
        // Stands in for a leftover side file, which must move along with its database. It is
        // created after the case has run, since an SQLite connection opened there could delete a
        // -wal file when closing.
        test::write_file(file.string() + "-wal", "");
        std::string before = test::read_file(file);

        TimelineCache cache(folder, "1");
        ASSERT_TRUE(cache.is_available());
        // Some cases start from a real cache with 400 posts, and still nothing is salvaged: the
        // replacement starts empty.
        EXPECT_TRUE(cache.load_timeline("home", "Home", nullptr, "status").items.empty());
        EXPECT_EQ(cache.get_cache_stats()->statuses, 0);
        // The damaged file is kept whole beside the new one.
        EXPECT_TRUE(test::read_file(file.string() + ".damaged") == before);
        EXPECT_TRUE(fs::exists(file.string() + ".damaged-wal"));
        ASSERT_TRUE(cache.save_timeline("home", "Home", nullptr, make_statuses(2)));
        EXPECT_EQ(cache.load_timeline("home", "Home", nullptr, "status").items.size(), 2u);
        // The log grows over all cases, so "was unusable" may stem from an earlier one. The line
        // with this folder's path is what ties the message to the current case.
        std::string text = log_text();
        EXPECT_NE(text.find("was unusable"), std::string::npos);
        EXPECT_NE(text.find(file.string() + ".damaged and started an empty cache"),
                  std::string::npos);
    }

    // A second damaged file never replaces the first one moved aside.
    fs::path folder = dir_.path() / "account1";
    {
        // The rebuilt cache is opened and closed once more before its file is overwritten, so the
        // second damage hits a healthy cache that is no longer in use.
        TimelineCache cache(folder, "1");
        cache.close();
    }
    test::write_file(folder / "timeline_cache.db", "again not a database");
    TimelineCache again(folder, "1");
    EXPECT_TRUE(again.is_available());
    // The first moved file still holds the noise from the first case, and the second gets the
    // suffix .1. Comparing inside EXPECT_TRUE keeps 8 KiB of binary data out of a failure message.
    EXPECT_TRUE(test::read_file(folder / "timeline_cache.db.damaged") == noise);
    EXPECT_EQ(test::read_file(folder / "timeline_cache.db.damaged.1"), "again not a database");
}

TEST_F(CacheStore, DamageFoundWhileOpenIsTreatedTheSame) {
    TimelineCache cache(account_, "1");
    cache.save_timeline("home", "Home", nullptr, make_statuses(50));
    // Another program breaks the file under the open store: the posts table now
    // points at an index's pages.
    auto version = raw_count(db(), "PRAGMA schema_version");
    // Raising the schema version by one is what makes the open store notice. An SQLite connection
    // keeps the schema it has parsed until that number changes, so without the step it would go on
    // using the old root page and read the posts as before.
    raw_sql(db(),
            "PRAGMA writable_schema = ON; "
            "UPDATE sqlite_master SET rootpage = (SELECT rootpage FROM sqlite_master WHERE "
            "name = 'idx_timeline_items_lookup') WHERE name = 'statuses'; "
            "PRAGMA writable_schema = OFF; PRAGMA schema_version = " +
                std::to_string(version + 1) + ";");
    // This load is the call that runs into the damage. It returns nothing and also does the
    // repair, so the store is available again straight afterwards without being reopened.
    EXPECT_TRUE(cache.load_timeline("home", "Home", nullptr, "status").items.empty());
    ASSERT_TRUE(cache.is_available());
    EXPECT_TRUE(fs::exists(db().string() + ".damaged"));
    EXPECT_NE(log_text().find("was unusable"), std::string::npos);
    ASSERT_TRUE(cache.save_timeline("home", "Home", nullptr, make_statuses(2)));
    EXPECT_EQ(cache.load_timeline("home", "Home", nullptr, "status").items.size(), 2u);
}

// No folder can be created at a path that is already a plain file. The constructor must not throw;
// it logs the error, and the store reports itself unavailable and answers loads with nothing.
TEST_F(CacheStore, UnopenableFolderLeavesTheStoreUnavailable) {
    test::write_file(dir_.path() / "file", "x");
    TimelineCache cache(dir_.path() / "file", "1");  // its folder is a plain file
    EXPECT_FALSE(cache.is_available());
    EXPECT_TRUE(cache.load_timeline("home", "Home", nullptr, "status").items.empty());
    EXPECT_NE(log_text().find("Timeline cache init error: "), std::string::npos);
}

// Stamps order the moments when copies were taken, not when they are written. The newer copy is
// written first here, so the older one arriving later has to be refused, which shows as a false
// return with items and metadata unchanged.
TEST_F(CacheStore, OlderSnapshotNeverOverwritesNewer) {
    TimelineCache cache(account_, "1");
    auto older = cache.take_snapshot_stamp();
    auto newer = cache.take_snapshot_stamp();
    EXPECT_LT(older, newer);
    ASSERT_TRUE(cache.save_timeline("home", "Home", nullptr, make_statuses(3, "new"), 500, nullptr,
                                    2, "new2", newer));
    EXPECT_FALSE(cache.save_timeline("home", "Home", nullptr, make_statuses(5, "old"), 500, nullptr,
                                     0, "old0", older));
    auto load = cache.load_timeline("home", "Home", nullptr, "status");
    EXPECT_EQ(ids_of(load), (std::vector<std::string>{"new0", "new1", "new2"}));
    EXPECT_EQ(load.metadata->last_position_id, "new2");
    EXPECT_EQ(load.metadata->snapshot, newer);
    // A write without a stamp is a snapshot taken now, newer than both.
    EXPECT_TRUE(cache.save_timeline("home", "Home", nullptr, make_statuses(1, "now")));
    EXPECT_GT(cache.load_timeline("home", "Home", nullptr, "status").metadata->snapshot, newer);
    // Another timeline is not held back by this one's stamp.
    EXPECT_TRUE(cache.save_timeline("local", "Local", nullptr, make_statuses(1), 500, nullptr, 0,
                                    std::nullopt, older));

    // Stamps keep growing across runs.
    auto stored = cache.load_timeline("home", "Home", nullptr, "status").metadata->snapshot;
    // The stored stamp is read before closing, because a closed store returns no metadata. The
    // reopened store must then continue above it; if stamps started again from the beginning, its
    // writes would be refused as older.
    cache.close();
    TimelineCache reopened(account_, "1");
    EXPECT_GT(reopened.take_snapshot_stamp(), stored);
}

// Eight threads write 15 rounds each to the same home timeline while a reader keeps loading it.
// The newest snapshot has to remain at the end, whichever writer finishes last.
TEST_F(CacheStore, RacingWritersEndWithTheNewestSnapshot) {
    auto cache = TimelineCache::open(account_, "1");
    ASSERT_TRUE(cache->is_available());
    EXPECT_EQ(TimelineCache::open(account_, "1"), cache);  // one store per account

    // Each writer copies the timeline under its lock (taking a stamp there) and
    // writes outside it, like the timeline's cache writers do.
    std::mutex timeline_lock;
    // A plain int is enough because it changes only under timeline_lock. The two flags below are
    // atomic since they are read and written by different threads without that lock.
    int version = 0;
    constexpr int kThreads = 8;
    constexpr int kRounds = 15;
    std::atomic<bool> reader_ok{true};
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) {
            auto load = cache->load_timeline("home", "Home", nullptr, "status");
            // An empty result is accepted because the reader may run before the first save. Once
            // there are items, they must be 20 posts with the same text and come with metadata.
            if (!load.items.empty()) {
                // Never a mix of two snapshots.
                auto first = status_at(load, 0)->text;
                for (const auto& item : load.items)
                    if (std::get<StatusPtr>(item)->text != first) reader_ok = false;
                if (load.items.size() != 20 || !load.metadata) reader_ok = false;
            }
            cache->get_cache_stats();
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop changes t while the threads are
        // already running.
        writers.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r) {
                std::vector<StatusPtr> items;
                TimelineCache::SnapshotStamp stamp;
                int v;
                {
                    std::lock_guard lock(timeline_lock);
                    v = ++version;
                    for (int i = 0; i < 20; ++i) {
                        // Each snapshot reuses the ids p0 to p19, so the writers compete for the
                        // same post rows and only the text tells the versions apart. With separate
                        // ids per version, a mix of two snapshots would be harder to provoke.
                        auto s = make_status("p" + std::to_string(i), "w" + std::to_string(t));
                        s->text = "version " + std::to_string(v);
                        items.push_back(s);
                    }
                    // The stamp is taken under the same lock as the version number, so both rise
                    // together. Taken after the lock is released, version 5 could receive a later
                    // stamp than version 6 and wrongly win.
                    stamp = cache->take_snapshot_stamp();
                }
                // Writers finish in any order, as daemon threads do: here odd snapshots
                // are slow, so the newest (an even one) is not the last to finish.
                std::this_thread::sleep_for(microseconds(v % 2 ? 10000 : (t * 131 + r * 17) % 500));
                // The result is ignored on purpose: a save that arrives after a newer one is
                // refused, and that is normal here.
                cache->save_timeline("home", "Home", nullptr, items, 1000, nullptr, r, std::nullopt,
                                     stamp);
                // Each writer also saves a timeline of its own, so different keys are written at
                // the same time. Together with home this makes the nine timelines counted at the
                // end.
                cache->save_timeline("user", "Sent", "w" + std::to_string(t),
                                     make_statuses(5, "w" + std::to_string(t) + "-"));
            }
        });
    }
    // The writers are joined first, so the reader is active during the whole race, and only then
    // is it told to stop. The final checks run with no other thread left.
    for (auto& w : writers) w.join();
    stop = true;
    reader.join();
    EXPECT_TRUE(reader_ok);
    auto load = cache->load_timeline("home", "Home", nullptr, "status");
    ASSERT_EQ(load.items.size(), 20u);
    // Eight threads with 15 rounds make 120 versions, so the surviving text must be "version 120".
    EXPECT_EQ(status_at(load, 0)->text, "version " + std::to_string(kThreads * kRounds));
    EXPECT_EQ(cache->get_cache_stats()->timelines, kThreads + 1);

    // The same in a fixed order: the older writer finishes after the newer one.
    std::promise<void> newer_done;
    // The older stamp is taken before either thread starts, and the newer thread takes its own
    // later, so their order is certain. The promise then holds the older writer back until the
    // newer save has returned, which forces the late arrival that the race above only makes
    // likely.
    auto older_stamp = cache->take_snapshot_stamp();
    std::thread older([&] {
        newer_done.get_future().wait();
        cache->save_timeline("home", "Home", nullptr, make_statuses(20, "older"), 1000, nullptr, 0,
                             std::nullopt, older_stamp);
    });
    std::thread newer([&] {
        cache->save_timeline("home", "Home", nullptr, make_statuses(20, "newer"), 1000, nullptr, 0,
                             std::nullopt, cache->take_snapshot_stamp());
        newer_done.set_value();
    });
    newer.join();
    older.join();
    EXPECT_EQ(cache_item_id(cache->load_timeline("home", "Home", nullptr, "status").items.at(0)),
              "newer0");
}

}  // namespace
}  // namespace vantry
