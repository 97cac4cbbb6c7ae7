// Loads on worker threads against pushes and readers on the GUI thread: one fetch
// at a time, pushed items arrive intact, and the lists stay consistent. Built
// also under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "timeline_env.h"

namespace vantry::test {
namespace {

// No two items with one key; every key known; the cursor inside the list.
void expect_consistent(const timeline& tl) {
    std::set<std::string> keys;
    const TimelineCursor c = tl.cursor();  // one consistent read
    const std::vector<TimelineItem> items = tl.statuses();
    for (const auto& item : items) {
        EXPECT_TRUE(keys.insert(item_key(item)).second) << "duplicate " << item_key(item);
        EXPECT_TRUE(tl.has_status_id(item_key(item))) << item_key(item);
    }
    if (c.size == 0)
        EXPECT_EQ(c.index, 0);
    else
        EXPECT_LT(c.index, static_cast<int>(c.size));
    EXPECT_GE(c.index, 0);
}

TEST(TimelineConcurrency, OneFetchAtATimeAndPushedItemsArriveDuringIt) {
    TimelineEnv env("mastodon", /*inline_workers=*/false);
    auto author = make_user("5", "alice");
    env.backend->set_feed("home", make_posts(100, 5, author));
    auto tl = env.open("Home", "home");
    env.join_workers();
    env.session->currentTimeline = tl;
    ASSERT_EQ(tl->size(), 5u);

    // A refresh is held inside the backend (no timeline lock is held meanwhile).
    FakeAnswer held = FakeAnswer::page(make_posts(103, 3, author));
    held.hold = true;
    env.backend->script("home", held);
    std::atomic<bool> refresh_result{false};
    std::thread refresher([&] { refresh_result = tl->load(); });
    env.backend->wait_until_held();

    EXPECT_TRUE(tl->loading());
    EXPECT_FALSE(tl->load());      // a second fetch is refused
    EXPECT_FALSE(tl->load(true));  // older loads too
    // The GUI thread can read and push while the fetch waits.
    EXPECT_EQ(tl->get().size(), 5u);
    EXPECT_TRUE(tl->load(false, false, make_posts(200, 1, author)));
    EXPECT_EQ(ids_of(*tl).front(), "200");

    env.backend->release_held();
    refresher.join();
    EXPECT_TRUE(refresh_result.load());
    EXPECT_FALSE(tl->loading());
    auto ids = ids_of(*tl);
    EXPECT_EQ(ids.size(), 9u);
    EXPECT_NE(std::find(ids.begin(), ids.end(), "200"), ids.end());
    EXPECT_EQ(ids.front(), "103");
    expect_consistent(*tl);
    env.ui->pump();
}

TEST(TimelineConcurrency, PushBeforeTheFirstFetchCompletesTheFirstLoadOnce) {
    TimelineEnv env("mastodon", /*inline_workers=*/false);
    auto author = make_user("5", "alice");
    FakeAnswer held = FakeAnswer::page(make_posts(100, 3, author));
    held.hold = true;
    env.backend->script("home", held);
    auto tl = env.open("Home", "home");
    env.backend->wait_until_held();
    EXPECT_TRUE(tl->initial.load());
    EXPECT_TRUE(tl->load(false, false, make_posts(300, 1, author)));
    EXPECT_FALSE(tl->initial.load());
    env.backend->release_held();
    env.join_workers();
    EXPECT_EQ(tl->size(), 4u);
    expect_consistent(*tl);
}

TEST(TimelineConcurrency, RefreshesOlderLoadsPushesAndReadersTogether) {
    TimelineEnv env("mastodon", /*inline_workers=*/false);
    auto author = make_user("5", "alice");
    env.backend->set_feed("home", make_posts(5000, 200, author));
    auto tl = env.open("Home", "home");
    env.join_workers();
    env.session->currentTimeline = tl;
    TimelineFilterSettings s;
    s.text = "post";  // every post matches; the filter path runs
    apply_timeline_filter(*tl, s);

    std::atomic<bool> stop{false};
    std::atomic<int> next_new{5001};
    std::vector<std::thread> workers;
    workers.emplace_back([&] {  // refresh thread: new posts arrive on the server
        while (!stop) {
            const int id = next_new.fetch_add(1);
            env.backend->add_to_feed("home", make_posts(id, 1, author));
            tl->load();
        }
    });
    workers.emplace_back([&] {  // paging back
        while (!stop) tl->load(true);
    });
    workers.emplace_back([&] {  // a reader that walks the lists
        while (!stop) {
            // Items only arrive here: the lines never outnumber the items read after them.
            const std::size_t lines = tl->get().size();
            EXPECT_LE(lines, tl->size());
        }
    });
    // The GUI thread: pushes (some already known), runs posted calls, moves the cursor.
    for (int i = 0; i < 300; ++i) {
        tl->load(false, false, make_posts(9000 + i, 2, author));
        if (const std::size_t n = tl->size()) tl->set_index(static_cast<int>(i % n));
        env.ui->pump();
    }
    stop = true;
    for (auto& w : workers) w.join();
    env.join_workers();
    env.ui->pump();
    expect_consistent(*tl);
    EXPECT_EQ(tl->size(), tl->unfiltered_statuses()->size());
    EXPECT_GT(tl->size(), 300u);
}

TEST(TimelineConcurrency, LoadAllPreviousWaitsForARunningFetch) {
    TimelineEnv env("mastodon", /*inline_workers=*/false);
    auto author = make_user("5", "alice");
    env.backend->set_feed("home", make_posts(100, 60, author));
    auto tl = env.open("Home", "home");
    env.join_workers();
    FakeAnswer held = FakeAnswer::page({});
    held.hold = true;
    env.backend->script("home", held);
    std::thread refresher([&] { tl->load(); });
    env.backend->wait_until_held();
    std::thread all([&] { tl->load_all_previous(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    env.backend->release_held();
    refresher.join();
    all.join();
    EXPECT_EQ(tl->size(), 60u);
    EXPECT_EQ(env.speech->spoken().back(), "Timeline fully loaded. 20 posts loaded in total.");
}

}  // namespace
}  // namespace vantry::test
