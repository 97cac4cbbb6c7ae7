// Timelines and the account's timeline cache: restore at once at the stored
// position, the refresh after it, what is written, and the local read positions.
#include <gtest/gtest.h>

#include "cache/timeline_cache.h"
#include "unit/session/session_env.h"

namespace vantry::test::sessenv {
namespace {

std::vector<StatusPtr> posts_of(const std::vector<TimelineItem>& items) {
    std::vector<StatusPtr> out;
    for (const auto& i : items) out.push_back(item_status(i));
    return out;
}

struct CacheEnv : SessionEnv {
    CacheEnv() {
        s = session();
        backend = fake(s);
        cache = std::make_shared<TimelineCache>(s->confpath, s->me_id());
        backend->set_timeline_cache(cache);
        author = make_user("9", "author");
        set_timeline_worker_runner([this](std::function<void()> work) { queued.push_back(std::move(work)); });
    }
    ~CacheEnv() { cache->close(); }
    void run_workers() {
        while (!queued.empty()) {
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
    ASSERT_TRUE(env.cache->save_timeline("home", "Home", nullptr, posts_of(held), 1000, nullptr, 17, "1183"));
    auto feed = make_posts(1205, 205, env.author);
    env.backend->set_feed("home", feed);

    auto tl = timeline::create(*env.s, "Home", "home");
    // Filled before any request.
    EXPECT_TRUE(env.backend->calls_of("home").empty());
    EXPECT_EQ(tl->size(), 200u);
    EXPECT_EQ(tl->index, 17);
    EXPECT_FALSE(tl->initial.load());
    EXPECT_EQ(tl->update_kwargs.since_id, std::optional<std::string>("1200"));

    env.run_workers();
    ASSERT_EQ(env.backend->calls_of("home").size(), 1u);
    EXPECT_EQ(tl->size(), 205u);
    EXPECT_EQ(tl->index, 22);
    EXPECT_EQ(item_id(*tl->item_at(tl->index)), "1183");
    EXPECT_FALSE(tl->_cached_position_id);
}

TEST(SessionCache, OffMeansNoRestoreAndNoWrite) {
    CacheEnv env;
    env.app.prefs->set("timeline_cache_enabled", false);
    ASSERT_TRUE(env.cache->save_timeline("home", "Home", nullptr, posts_of(make_posts(10, 3, env.author))));
    env.backend->set_feed("home", make_posts(50, 2, env.author));
    auto tl = timeline::create(*env.s, "Home", "home");
    EXPECT_EQ(tl->size(), 0u);
    env.run_workers();
    EXPECT_EQ(tl->size(), 2u);
    env.app.prefs->set("timeline_cache_enabled", true);
    EXPECT_EQ(env.cache->load_timeline("home", "Home", nullptr, "status").items.size(), 3u);
}

TEST(SessionCache, WritesTheNewestUpToTheLimitEitherWayRound) {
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
    std::vector<NotificationPtr> held = {make_notification("30", "favourite", env.author, post),
                                         make_notification("29", "mention", env.author, post),
                                         make_notification("28", "follow", env.author)};
    ASSERT_TRUE(env.cache->save_timeline("notifications", "Notifications", nullptr, held));
    env.s->prefs->set("last_notifications_id", "28");
    auto tl = timeline::create(*env.s, "Notifications", "notifications");
    ASSERT_EQ(tl->size(), 2u);
    EXPECT_EQ(item_id(*tl->item_at(1)), "28");
    env.run_workers();
    EXPECT_EQ(tl->index, 1);
}

TEST(SessionCache, FavouritesKeepNoSinceId) {
    CacheEnv env;
    ASSERT_TRUE(env.cache->save_timeline("favourites", "Favourites", nullptr, posts_of(make_posts(10, 3, env.author))));
    auto tl = timeline::create(*env.s, "Favourites", "favourites", nullptr, nullptr, nullptr, true);
    EXPECT_EQ(tl->size(), 3u);
    EXPECT_FALSE(tl->update_kwargs.since_id);
}

}  // namespace
}  // namespace vantry::test::sessenv
