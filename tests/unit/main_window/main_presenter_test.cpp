/*
 * Checks the functions that work out what the main window shows, speaks or plays from a timeline,
 * a session or the application. The timeline tests first give the backend a feed, then open the
 * timeline, which loads it, and then move the cursor before asking for a result. That order
 * matters, because a feed set after opening would not be in the items being checked.
 */
#include "main_window/main_presenter.h"

#include <gtest/gtest.h>

#include "unit/timeline/timeline_env.h"

namespace vantry::test {
namespace {

TEST(MainPresenter, TheCurrentPostOfEachKindOfItem) {
    TimelineEnv env;
    auto alice = make_user("7", "alice");
    auto boost = make_post("60", alice);
    boost->reblog = make_post("59", alice);
    env.backend->set_feed("home", {boost});
    auto mention = make_post("50", alice);
    env.backend->set_feed("notifications", {make_notification("n2", "mention", alice, mention),
                                            make_notification("n1", "follow", alice)});
    auto home = env.open("Home", "home");
    auto notes = env.open("Notifications", "notifications");

    EXPECT_EQ(get_current_status(*home), boost) << "a boost is the item itself";
    EXPECT_EQ(get_current_status(*notes), mention);
    notes->set_index(1);
    EXPECT_EQ(get_current_status(*notes), nullptr) << "a follow has no post";
    // The feed has two notifications, at 0 and 1, so 2 is the first index past the end.
    notes->set_index(2);
    EXPECT_EQ(get_current_status(*notes), nullptr) << "a cursor beyond the items";

    // A conversation's post is read by the account's network.
    auto conversations = env.open("Conversations", "conversations");
    // The conversation is put straight into the timeline as a raw server object, so its
    // last_status has yet to be converted when the current post is asked for.
    conversations->_add_status_with_filter(std::make_shared<ServerObject>(ServerObject{
        json{{"id", "c1"}, {"last_status", {{"id", "77"}, {"content", "<p>hi</p>"}}}}, {}}));
    auto last = get_current_status(*conversations);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->id, "77");
}

TEST(MainPresenter, TheNewCueWhenNewerItemsLieBeyondTheCursor) {
    TimelineEnv env;
    env.backend->set_feed("home", make_posts(10, 3, make_user("7", "alice")));
    auto home = env.open("Home", "home");
    struct Case {
        int index;
        bool reversed;
        bool cue;
    };
    // With three posts, the newest is at index 0 in normal order and at index 2 in reversed order.
    // The cue is expected when the cursor is elsewhere: index 1 cues both ways, while 0 in normal
    // order and 2 in reversed order stay silent.
    for (const Case& c :
         {Case{0, false, false}, Case{1, false, true}, Case{2, true, false}, Case{1, true, true}}) {
        home->set_index(c.index);
        EXPECT_EQ(plays_new_cue(*home, c.reversed), c.cue) << c.index << " " << c.reversed;
    }
    auto empty = env.open("Mentions", "mentions");
    EXPECT_FALSE(plays_new_cue(*empty, false));
}

TEST(MainPresenter, SpokenTextsOfFocusAndAccounts) {
    TimelineEnv env;
    env.backend->set_feed("home", make_posts(10, 40, make_user("7", "alice")));
    auto home = env.open("Home", "home");
    home->set_index(2);
    // The cursor counts from 0 and the spoken position from 1, so index 2 is read as "3 of 40".
    EXPECT_EQ(timeline_focus_text(*home, true), "Home. 3 of 40");
    home->read = true;
    home->mute = true;
    EXPECT_EQ(timeline_focus_text(*home, false), "Home. Autoread, muted");
    EXPECT_EQ(timeline_focus_text(*env.open("Mentions", "mentions"), true), "Mentions. Empty");

    // The spoken name keeps just the host, dropping the scheme and the closing slash.
    env.session->prefs->set("instance_url", "https://mastodon.social/");
    EXPECT_EQ(account_display_name(*env.session), "me on mastodon.social");
    env.session->prefs->set("platform_type", "bluesky");
    // The server address is still set, yet on Bluesky the name stands alone.
    EXPECT_EQ(account_display_name(*env.session), "me");
}

TEST(MainPresenter, VolumeStepsStopAtTheLimits) {
    struct Case {
        double from;
        bool up;
        std::optional<double> to;
    };
    // A step is 0.1 and is cut at the limits: 0.96 up would be 1.06 and becomes 1.0, and 0.04 down
    // becomes 0.0. From the limit itself there is no result, so a caller can tell that nothing
    // changed.
    for (const Case& c :
         {Case{0.9, true, 1.0}, Case{1.0, true, std::nullopt}, Case{0.96, true, 1.0},
          Case{0.04, false, 0.0}, Case{0.0, false, std::nullopt}, Case{0.5, false, 0.4}}) {
        auto got = volume_step(c.from, c.up);
        ASSERT_EQ(got.has_value(), c.to.has_value()) << c.from;
        if (got) {
            // Steps of 0.1 have no exact binary form, so the result is compared with a small
            // tolerance.
            EXPECT_NEAR(*got, *c.to, 1e-9) << c.from;
        }
    }
}

TEST(MainPresenter, StatsAndErrorTexts) {
    ScopedConfigHome home;
    Application app;
    app.prefs = Config::open("StatsTest", false, false);
    // Nothing has been counted in this new configuration, so the text must read missing counters
    // as 0.
    EXPECT_EQ(stats_text(app),
              "You have sent a total of 0 posts, of which 0 are replies and 0 are quotes.\r\n"
              "You have boosted 0 posts, and favourited 0 posts.\r\n"
              "You have sent 0 characters from Vantry!\r\n"
              "You have received 0 posts in total through all of your timelines.");
    EXPECT_EQ(errors_text(app), "");
}

}  // namespace
}  // namespace vantry::test
