// State that worker threads read while the GUI thread changes it: the account list,
// the timeline settings records and the log level. Each test does what the program
// does on both sides at once; the ThreadSanitizer build reports any unguarded access.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "logging_config.h"
#include "timeline_env.h"

namespace vantry::test {
namespace {

// Load workers read the number of sessions (auto-read prefixes the handle when there
// are several) while Application::load adds sessions.
TEST(TimelineSharedState, AccountsAreAddedWhileLoadWorkersCountThem) {
    TimelineEnv env("mastodon", /*inline_workers=*/false);
    env.app.session_factory = [](Application& app, int index) {
        return std::make_shared<mastodon>(app, index);
    };
    auto author = make_user("5", "alice");
    env.backend->set_feed("home", make_posts(100, 1, author));
    auto tl = env.open("Home", "home");
    env.join_workers();
    tl->read = true;
    std::atomic<bool> stop{false};
    std::thread worker([&] {
        for (int id = 101; !stop; ++id) {
            env.backend->add_to_feed("home", make_posts(id, 1, author));
            tl->load();
        }
    });
    for (int i = 1; i <= 20; ++i) env.app.add_session(i);
    stop = true;
    worker.join();
    EXPECT_EQ(env.app.accounts_snapshot().size(), 21u);
}

// Timelines made on start-up workers read their switches while the GUI thread
// changes the records (the window's commands and dialogs).
TEST(TimelineSharedState, TimelineSettingsChangeWhileTimelinesAreMade) {
    TimelineEnv env("mastodon", /*inline_workers=*/false);
    env.backend->set_feed("home", make_posts(100, 1, make_user("5", "alice")));
    std::thread maker([&] {
        for (int i = 0; i < 50; ++i)
            timeline::create(*env.session, "Home", "home", nullptr, nullptr, nullptr, true);
    });
    for (int i = 0; i < 200; ++i)
        env.app.update_timeline_settings("1", "Home",
                                         [i](TimelineSettings& s) { s.mute = i % 2 == 0; });
    maker.join();
    env.join_workers();
    EXPECT_FALSE(env.app.get_timeline_settings("1", "Home").mute);
}

// The file handler reads the level of every line while debug mode is switched.
TEST(TimelineSharedState, DebugModeChangesWhileThreadsLog) {
    TempDir logs;
    setup_logging(logs.str(), false);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        while (!stop) get_logger("api").debug("a line");
    });
    for (int i = 0; i < 200; ++i) set_debug_mode(i % 2 == 0);
    stop = true;
    writer.join();
    set_debug_mode(false);
    get_logger("api").debug("not written");
    flush_logs();
    EXPECT_EQ(read_file(logs.path() / "vantry.log").find("not written"), std::string::npos);
}

}  // namespace
}  // namespace vantry::test
