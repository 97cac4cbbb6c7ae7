// Timelines and the account's timeline cache: restore at once at the stored
// position, the refresh after it, what is written, and the local read positions.
#include <gtest/gtest.h>

#include "cache/timeline_cache.h"
#include "unit/session/session_env.h"

namespace vantry::test::sessenv {
namespace {

// Runs timelines against a TimelineCache and a fake backend, and checks what a restore shows, what
// the refresh changes and which rows end up stored. CacheEnv holds the timeline workers back in a
// queue, so a test can look at a timeline between its creation, when rows come from the cache, and
// run_workers(), when the backend is asked. A test therefore saves rows and sets preferences
// first, creates the timeline, then drains the queue. Selections for the window go through the
// scripted UI too, and are recorded only once it is pumped.
std::vector<StatusPtr> posts_of(const std::vector<TimelineItem>& items) {
    std::vector<StatusPtr> out;
    for (const auto& i : items) out.push_back(item_status(i));
    return out;
}

// Replaces the run-at-once worker runner of the base with one that queues, which separates the
// restore from the request after it.
struct CacheEnv : SessionEnv {
    CacheEnv() {
        s = session();
        backend = fake(s);
        cache = std::make_shared<TimelineCache>(s->confpath, s->me_id());
        // The backend needs the cache before a timeline is created, because the restore happens
        // inside timeline::create, ahead of the queued work.
        backend->set_timeline_cache(cache);
        author = make_user("9", "author");
        set_timeline_worker_runner(
            [this](std::function<void()> work) { queued.push_back(std::move(work)); });
    }
    // Runs before the members are destroyed and before ~SessionEnv cleans up the sessions, so the
    // cache is closed while its session still exists.
    ~CacheEnv() { cache->close(); }
    // Drains the queue in order, including jobs that a running job adds, such as the cache write
    // that follows a load.
    void run_workers() {
        while (!queued.empty()) {
            // The job is moved out and its slot erased before it runs: a job can push to the same
            // vector, which may reallocate under a reference held into it.
            auto w = std::move(queued.front());
            queued.erase(queued.begin());
            w();
        }
    }
    std::shared_ptr<mastodon> s;
    std::shared_ptr<FakeBackend> backend;
    std::shared_ptr<TimelineCache> cache;
    UserPtr author;
    std::vector<std::function<void()>> queued;
};

TEST(SessionCache, RestoresAtOnceAtTheStoredCursorAndKeepsThePostAfterTheRefresh) {
    CacheEnv env;
    auto held = make_posts(1200, 200, env.author);
    // The posts run from id 1200 down to 1001, so row 17 is 1200 - 17 = 1183 and the stored index
    // and id name the same post.
    ASSERT_TRUE(env.cache->save_timeline("home", "Home", nullptr, posts_of(held), 1000, nullptr, 17,
                                         "1183"));
    auto feed = make_posts(1205, 205, env.author);
    env.backend->set_feed("home", feed);

    auto tl = timeline::create(*env.s, "Home", "home");
    // Filled before any request.
    EXPECT_TRUE(env.backend->calls_of("home").empty());
    EXPECT_EQ(tl->size(), 200u);
    EXPECT_EQ(tl->index(), 17);
    EXPECT_FALSE(tl->initial.load());
    // The refresh asks only for what is newer than the newest restored post, 1200.
    EXPECT_EQ(tl->update_kwargs().since_id, std::optional<std::string>("1200"));

    env.run_workers();
    ASSERT_EQ(env.backend->calls_of("home").size(), 1u);
    EXPECT_EQ(tl->size(), 205u);
    // The five new posts, 1205 to 1201, go in front: 17 + 5 = 22, and 1205 - 22 is again 1183.
    EXPECT_EQ(tl->index(), 22);
    EXPECT_EQ(item_id(*tl->item_at(tl->index())), "1183");
    EXPECT_FALSE(tl->cached_position());
}

TEST(SessionCache, OffMeansNoRestoreAndNoWrite) {
    CacheEnv env;
    env.app.prefs->set("timeline_cache_enabled", false);
    // The rows are saved by calling the cache directly, which works with the preference off, so
    // there is something the timeline could wrongly restore.
    ASSERT_TRUE(
        env.cache->save_timeline("home", "Home", nullptr, posts_of(make_posts(10, 3, env.author))));
    env.backend->set_feed("home", make_posts(50, 2, env.author));
    auto tl = timeline::create(*env.s, "Home", "home");
    EXPECT_EQ(tl->size(), 0u);
    env.run_workers();
    EXPECT_EQ(tl->size(), 2u);
    env.app.prefs->set("timeline_cache_enabled", true);
    // Still the three rows saved by hand: the two posts the timeline loaded were not written over
    // them.
    EXPECT_EQ(env.cache->load_timeline("home", "Home", nullptr, "status").items.size(), 3u);
}

TEST(SessionCache, WritesTheNewestUpToTheLimitEitherWayRound) {
    // The limit has to cut the oldest posts in both display orders. Of 20 to 16 it keeps 20, 19
    // and 18; the reversed timeline stores them as 18, 19, 20, so a plain cut of the first three
    // rows would keep the wrong end.
    for (bool reversed : {false, true}) {
        CacheEnv env;
        env.app.prefs->set("timeline_cache_limit", 3);
        env.app.prefs->set("reversed", reversed);
        env.backend->set_feed("home", make_posts(20, 5, env.author));
        auto tl = timeline::create(*env.s, "Home", "home");
        env.run_workers();  // the first load, then its cache write
        auto loaded = env.cache->load_timeline("home", "Home", nullptr, "status");
        std::vector<std::string> ids;
        for (const auto& i : loaded.items) ids.push_back(*cache_item_id(i));
        if (reversed)
            EXPECT_EQ(ids, (std::vector<std::string>{"18", "19", "20"}));
        else
            EXPECT_EQ(ids, (std::vector<std::string>{"20", "19", "18"}));
    }
}

TEST(SessionCache, NotificationsDropCachedMentionsAndFindTheLocalPosition) {
    CacheEnv env;
    auto post = make_post("500", env.author, "hi");
    // The mention is saved with the others but left out on restore, so two rows remain and "28"
    // moves from row 2 to row 1, where the saved read position finds it.
    std::vector<NotificationPtr> held = {make_notification("30", "favourite", env.author, post),
                                         make_notification("29", "mention", env.author, post),
                                         make_notification("28", "follow", env.author)};
    ASSERT_TRUE(env.cache->save_timeline("notifications", "Notifications", nullptr, held));
    env.s->prefs->set("last_notifications_id", "28");
    auto tl = timeline::create(*env.s, "Notifications", "notifications");
    ASSERT_EQ(tl->size(), 2u);
    EXPECT_EQ(item_id(*tl->item_at(1)), "28");
    env.run_workers();
    EXPECT_EQ(tl->index(), 1);
}

// Runs of the program with the same timelines: each refreshes with 100 new posts by a
// new author, then exits (writes the timeline, prunes). The file keeps only what the
// timelines still hold.
TEST(SessionCache, RowsNoTimelineHoldsArePrunedAtExit) {
    CacheEnv env;
    env.app.prefs->set("timeline_cache_limit", 100);
    env.app.prefs->set("count", 100);
    env.backend->set_feed("home", make_posts(100, 100, make_user("u0", "author0")));
    auto home = timeline::create(*env.s, "Home", "home");
    auto notes = timeline::create(*env.s, "Notifications", "notifications");
    env.run_workers();
    for (int run = 1; run <= 5; ++run) {
        // Run 1 adds ids 200 to 101, run 5 adds 600 to 501. With a limit of 100, the posts of
        // earlier runs fall out of the home timeline each time.
        env.backend->add_to_feed(
            "home",
            make_posts(100 * (run + 1), 100, make_user("u" + std::to_string(run), "author")));
        auto note = make_notification("n" + std::to_string(run), "favourite",
                                      make_user("f" + std::to_string(run), "fan"),
                                      make_post("p" + std::to_string(run), env.author));
        env.backend->script("notifications", FakeAnswer::page({note}));
        home->load();
        notes->load();
        home->_cache_timeline();
        notes->_cache_timeline();
        // Pruning comes after both writes, since what counts as orphaned depends on the rows the
        // timelines hold by then. The keys name the timelines that are still in use.
        env.cache->cleanup_orphaned_data({*home->get_cache_key(), *notes->get_cache_key()});
    }
    auto stats = env.cache->get_cache_stats();
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->statuses, 100 + 5);  // the newest 100 and the notifications' posts
    EXPECT_EQ(stats->notifications, 5);
    // One author of the last 100 posts (u5), five fans (f1 to f5) and env.author, who wrote the
    // five posts in the notifications. The authors u0 to u4 are gone.
    EXPECT_EQ(stats->users, 1 + 5 + 1);  // their authors and the fans
    auto loaded = env.cache->load_timeline("home", "Home", nullptr, "status");
    ASSERT_EQ(loaded.items.size(), 100u);
    EXPECT_EQ(*cache_item_id(loaded.items.front()), "600");
    EXPECT_EQ(std::get<StatusPtr>(loaded.items.back())->account->id, "u5");
}

// The selection rows a worker posts after the refresh that follows a restore.
std::vector<std::string> selections(const RecordingWindow& w) {
    std::vector<std::string> out;
    // rfind with position 0 can match only at the start, so this is a prefix test.
    for (const auto& c : w.calls())
        if (c.rfind("select_item_row", 0) == 0) out.push_back(c);
    return out;
}

struct RestoreCase {
    std::string type, name;
    bool notifications;
};

// Home finds its cached position by id, the notifications their saved id; both
// after the first refresh, which brings two new items.
std::shared_ptr<timeline> restored(CacheEnv& env, const RestoreCase& c) {
    // Both branches hold ids 10 to 1 and mark "7", which is row 3. The saved index is 0 in both,
    // so landing on "7" shows that the id decided. EXPECT is used because ASSERT cannot return
    // from a function with a result.
    if (c.notifications) {
        std::vector<NotificationPtr> held;
        for (int i = 10; i >= 1; --i)
            held.push_back(make_notification(std::to_string(i), "favourite", env.author));
        EXPECT_TRUE(env.cache->save_timeline(c.type, c.name, nullptr, held, 1000, nullptr, 0));
        env.s->prefs->set("last_notifications_id", "7");
        env.backend->script(c.type,
                            FakeAnswer::page({make_notification("12", "follow", env.author),
                                              make_notification("11", "follow", env.author)}));
    } else {
        EXPECT_TRUE(env.cache->save_timeline(c.type, c.name, nullptr,
                                             posts_of(make_posts(10, 10, env.author)), 1000,
                                             nullptr, 0, "7"));
        env.backend->set_feed(c.type, make_posts(12, 12, env.author));
    }
    auto tl = timeline::create(*env.s, c.name, c.type);
    // The timeline is made current before the queued refresh runs, since a posted selection
    // reaches the window only for the current timeline.
    env.s->append_timeline(tl);
    env.app.currentAccount = env.s;
    env.s->currentTimeline = tl;
    return tl;
}

const RestoreCase kRestoreCases[] = {{"home", "Home", false},
                                     {"notifications", "Notifications", true}};

TEST(SessionCache, APostedSelectionOnlyReachesTheTimelineItWasFor) {
    for (const auto& c : kRestoreCases) {
        CacheEnv env;
        auto tl = restored(env, c);
        auto other =
            timeline::create(*env.s, "Favourites", "favourites", nullptr, nullptr, nullptr, true);
        env.s->append_timeline(other);
        env.run_workers();
        EXPECT_EQ(tl->index(), 5) << c.name;  // "7", after the two new items
        env.s->currentTimeline = other;       // the user went to another timeline meanwhile
        // The selection was posted while tl was current, but is judged when the UI runs it, and by
        // then another timeline is current.
        env.ui->pump();
        EXPECT_TRUE(selections(*env.window).empty()) << c.name;

        // Staying on it, the restore is shown.
        CacheEnv stayed;
        restored(stayed, c);
        stayed.run_workers();
        stayed.ui->pump();
        EXPECT_EQ(selections(*stayed.window), std::vector<std::string>{"select_item_row 5"})
            << c.name;
    }
}

TEST(SessionCache, TheRestoreAfterTheFirstRefreshKeepsAUserMove) {
    for (const auto& c : kRestoreCases) {
        CacheEnv env;
        auto tl = restored(env, c);
        // The user moves to the top item before the first refresh ends.
        tl->mark_position_moved();
        tl->set_index(0);
        env.run_workers();
        env.ui->pump();
        EXPECT_EQ(tl->index(), 2) << c.name;  // the same item, below the two new ones
        EXPECT_EQ(item_id(*tl->item_at(tl->index())), "10") << c.name;
        EXPECT_TRUE(selections(*env.window).empty()) << c.name;
    }
}

TEST(SessionCache, FavouritesKeepNoSinceId) {
    CacheEnv env;
    ASSERT_TRUE(env.cache->save_timeline("favourites", "Favourites", nullptr,
                                         posts_of(make_posts(10, 3, env.author))));
    auto tl = timeline::create(*env.s, "Favourites", "favourites", nullptr, nullptr, nullptr, true);
    EXPECT_EQ(tl->size(), 3u);
    // Home sends the newest restored id as since_id; favourites restore their three rows but ask
    // without one.
    EXPECT_FALSE(tl->update_kwargs().since_id);
}

}  // namespace
}  // namespace vantry::test::sessenv
