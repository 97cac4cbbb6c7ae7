// Where the user stream's events go: new posts to home, "Sent", lists and user
// timelines, notifications and mentions by the account's preference, and
// deletions and edits in every timeline with the cursor rules; a timeline's own
// stream never touches a timeline that was closed.
#include <gtest/gtest.h>

#include "streaming.h"
#include "timelines/timeline_filter.h"
#include "unit/timeline/timeline_env.h"

namespace vantry::test {
namespace {

// Fixture with seven open timelines covering the kinds a post can be routed to. Tests feed events
// either through the route functions, whose effect is read straight away, or through a listener or
// timeline stream, whose work waits until env.ui->pump() runs it.
class StreamRoutingTest : public ::testing::Test {
  protected:
    // The opening order matters: holders() lists names in the order of the session's snapshot, so
    // the expected vectors below read Home, Notifications, Mentions, Sent, alice, Friends. A
    // timeline added in between would change them.
    void SetUp() override {
        me = env.session->me;
        alice = make_user("7", "alice");
        home = env.open("Home", "home");
        notifications = env.open("Notifications", "notifications");
        mentions = env.open("Mentions", "mentions");
        sent = env.open("Sent", "user", nullptr, me);
        alice_tl = env.open("alice", "user", nullptr, alice);
        with_me = env.open("Friends", "list", "11");
        without_me = env.open("Others", "list", "12");
        // Friends lists both alice (7) and the account itself, so posts by either land there.
        // Others lists just 8, who writes nothing here, so its name turning up in a result means
        // membership was ignored.
        with_me->set_members({"7", me->id});
        without_me->set_members({"8"});
        // Runs what opening the timelines posted, so that a later pump in a test runs the work of
        // that test.
        env.ui->pump();
        env.session->currentTimeline = home;
    }

    // Who holds the post with this id.
    std::vector<std::string> holders(const std::string& id) {
        // Gives one entry per held item, not per timeline: a timeline that took the same post
        // twice is named twice, which is how the repeated offer of 901 would show up.
        std::vector<std::string> out;
        for (const auto& tl : env.session->timelines_snapshot())
            for (const auto& held : ids_of(*tl))
                if (held == id) out.push_back(tl->name);
        return out;
    }
    // Counts over the whole recorded history of the window, so tests take the number before and
    // after a step and compare the difference.
    int refreshes() {
        int n = 0;
        for (const auto& c : env.window->calls()) n += c == "refreshList";
        return n;
    }
    std::shared_ptr<MastodonStreamListener> listener() {
        return std::make_shared<MastodonStreamListener>(env.session);
    }

    TimelineEnv env;
    UserPtr me, alice;
    std::shared_ptr<timeline> home, notifications, mentions, sent, alice_tl, with_me, without_me;
};

TEST_F(StreamRoutingTest, NewPostsGoWhereTheirAuthorBelongs) {
    // Routing is called directly here, without the listener, so no pump is needed before looking
    // at the result.
    route_stream_update(*env.session, make_post("900", me));
    EXPECT_EQ(holders("900"), (std::vector<std::string>{"Home", "Sent", "Friends"}));
    route_stream_update(*env.session, make_post("901", alice));
    EXPECT_EQ(holders("901"), (std::vector<std::string>{"Home", "alice", "Friends"}));
    // Offered again: taken once.
    route_stream_update(*env.session, make_post("901", alice));
    EXPECT_EQ(holders("901"), (std::vector<std::string>{"Home", "alice", "Friends"}));
    // A hidden timeline takes nothing.
    home->hide = true;
    // Same author as 901, so the missing Home comes from the hide switch alone; alice and Friends
    // still take the post.
    route_stream_update(*env.session, make_post("902", alice));
    EXPECT_EQ(holders("902"), (std::vector<std::string>{"alice", "Friends"}));
}

TEST_F(StreamRoutingTest, ConvertedUpdatesArriveThroughTheGuiThread) {
    // The recorded event is raw stream text. The prefix is cut off by its length, so the file has
    // to begin with exactly these two line starts for the rest to parse as JSON.
    json status = json::parse(read_file(test_data("streaming/user-update.txt"))
                                  .substr(std::string("event: update\ndata: ").size()));
    listener()->on_update(status);
    EXPECT_TRUE(holders("108914327388663283").empty());  // nothing before the GUI thread runs
    env.ui->pump();
    // Home alone: the author in the recording is neither the account, nor alice, nor a member of
    // either list.
    EXPECT_EQ(holders("108914327388663283"), std::vector<std::string>{"Home"});
}

TEST_F(StreamRoutingTest, PostsThatArriveTogetherAreTakenTogetherInTheirOrder) {
    auto l = listener();
    // The smallest status these tests convert: an id, some content and an account. The account id
    // 7 is alice's, so the posts reach her timeline and Friends too, but the test looks at Home.
    auto status = [&](const std::string& id) {
        return json{
            {"id", id}, {"content", "<p>p</p>"}, {"account", {{"id", "7"}, {"acct", "alice"}}}};
    };
    // Cues may have played before this point, so the test compares counts instead of expecting a
    // total of one.
    const int cues_before = env.count_cue("Home");
    l->on_update(status("501"));
    l->on_update(status("502"));
    l->on_update(status("503"));
    env.ui->pump();
    EXPECT_EQ(ids_of(*home), (std::vector<std::string>{"503", "502", "501"}));  // newest on top
    EXPECT_EQ(env.count_cue("Home") - cues_before, 1);  // one cue for the three

    // Any other event keeps its place between them: a deletion of a post that
    // had not arrived yet does not take it away afterwards.
    l->on_update(status("504"));
    // When this runs, 505 is not held, so it removes nothing. If 504 and 505 were gathered into
    // one batch ahead of the deletion, 505 would be missing from the final list.
    l->on_delete("505");
    l->on_update(status("505"));
    env.ui->pump();
    EXPECT_EQ(ids_of(*home), (std::vector<std::string>{"505", "504", "503", "502", "501"}));
}

TEST_F(StreamRoutingTest, MentionsGoToTheMentionsTimelineUnderTheNotificationsId) {
    const json n = json::parse(read_file(test_data("streaming/user-notification.txt"))
                                   .substr(std::string("event: notification\ndata: ").size()));
    listener()->on_notification(n);
    env.ui->pump();
    EXPECT_EQ(holders("68739215"), std::vector<std::string>{"Mentions"});
    auto entry = item_status(*mentions->item_at(0));
    ASSERT_TRUE(entry);
    // The entry is keyed by the notification's id, so the id of the post itself has to survive in
    // this field for anything that acts on the post.
    EXPECT_EQ(entry->_original_status_id, std::optional<std::string>("108914343542683797"));
    EXPECT_EQ(entry->_notification_id, std::optional<std::string>("68739215"));

    // With mentions among the notifications, both get it.
    env.session->prefs->set("mentions_in_notifications", true);
    // A new id is needed because Mentions already holds 68739215 and would not show whether a
    // second delivery arrived.
    json again = n;
    again["id"] = "68739216";
    listener()->on_notification(again);
    env.ui->pump();
    EXPECT_EQ(holders("68739216"), (std::vector<std::string>{"Notifications", "Mentions"}));

    // Other kinds go to the notifications alone.
    json follow = n;
    follow["id"] = "68739217";
    follow["type"] = "follow";
    // A follow is about an account, not a post, so the conversion also has to cope with a
    // notification that has no status.
    follow.erase("status");
    listener()->on_notification(follow);
    env.ui->pump();
    EXPECT_EQ(holders("68739217"), std::vector<std::string>{"Notifications"});
}

TEST_F(StreamRoutingTest, AConversationGoesToTheConversationsTimelineAsItCame) {
    auto conversations = env.open("Conversations", "conversations");
    std::string text = read_file(test_data("streaming/direct-conversation.txt"));
    const json c = json::parse(text.substr(text.find("data: ") + 6));
    listener()->on_conversation(c);
    env.ui->pump();
    ASSERT_EQ(ids_of(*conversations), std::vector<std::string>{"819516"});
    // std::get throws if the item is of another kind, so this also checks that a conversation is
    // kept as a generic object and not turned into a post.
    auto object = std::get<ObjectPtr>(*conversations->item_at(0));
    EXPECT_EQ(object->raw, c);
}

TEST_F(StreamRoutingTest, DeletionsKeepTheCursorOnTheSameItemWhereTheyCan) {
    // The cursors are positions among 5 4 3 2 1. In the first case position 3 is post 2; removing
    // 4 from above moves it to position 2. In the second, position 4 no longer exists among four
    // items, so the cursor falls back to 3.
    struct Case {
        int cursor;
        std::string deleted;
        int expected_cursor;
        const char* what;
    };
    // Items 5 4 3 2 1 in display order.
    const std::vector<Case> cases = {
        {3, "4", 2, "above the cursor: the same item stays selected"},
        {4, "1", 3, "the selected last item: the new last item"},
        {2, "3", 2, "the selected item in the middle: the one that moved up"},
        {1, "2", 1, "below the cursor: nothing moves"},
        {0, "5", 0, "the selected first item"},
        {2, "77", 2, "an id the timeline does not hold"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh timeline for each case, closed again at the end of the loop, so that no deletion
        // or cursor carries over to the next one.
        auto tl = env.open("T", "user", nullptr, make_user("50", "t"));
        tl->load(false, false, make_posts(5, 5, alice));
        tl->set_index(c.cursor);
        tl->remove_item_by_id(c.deleted);
        EXPECT_EQ(tl->index(), c.expected_cursor);
        // The set of known ids must drop the post along with the list; an id left behind would
        // make the timeline still claim to hold it.
        EXPECT_FALSE(tl->has_status_id(c.deleted));
        env.session->remove_timeline(tl);
    }
}

TEST_F(StreamRoutingTest, ADeletionReachesEveryTimelineAndRefreshesTheWindowOnce) {
    auto post = make_post("108914430312582020", alice);
    home->load(false, false, {post});
    alice_tl->load(false, false, {post});
    // Flushes refreshes caused by the loads before the starting count is taken, so they aren't
    // counted as the deletion's.
    env.ui->pump();
    const int before = refreshes();
    route_stream_delete(*env.session, "108914430312582020");
    EXPECT_TRUE(holders("108914430312582020").empty());
    EXPECT_EQ(refreshes() - before, 1);  // home is the current timeline

    // Post 555 is in alice's timeline alone, while Home stays current, so nothing the window shows
    // has changed.
    alice_tl->load(false, false, {make_post("555", alice)});
    env.ui->pump();
    const int later = refreshes();
    route_stream_delete(*env.session, "555");
    EXPECT_TRUE(holders("555").empty());
    EXPECT_EQ(refreshes(), later);  // no current timeline changed
}

TEST_F(StreamRoutingTest, ADeletedPostLeavesTheFullListOfAFilteredTimeline) {
    home->load(false, false, {make_post("30", alice, "cats"), make_post("31", alice, "dogs")});
    // Sets up the full list that the filter later draws from. Post 30 then lives there but not
    // among the shown items.
    prepare_filter_lists(*home);
    TimelineFilterSettings only_dogs;
    only_dogs.text = "dogs";
    apply_timeline_filter(*home, only_dogs);
    ASSERT_EQ(ids_of(*home), std::vector<std::string>{"31"});
    route_stream_delete(*env.session, "30");  // hidden by the filter
    // Clearing the filter brings back the full list: had the deletion looked at shown items alone,
    // 30 would reappear here.
    clear_timeline_filter(*home);
    EXPECT_EQ(ids_of(*home), std::vector<std::string>{"31"});
}

TEST_F(StreamRoutingTest, EditsReplaceThePostInEveryTimelineButNotNotifications) {
    auto post = make_post("40", alice, "before");
    home->load(false, false, {post});
    alice_tl->load(false, false, {post});
    // The notification is given the post's own number on purpose, so that matching by id alone
    // would find it.
    notifications->load(false, false, {make_notification("40", "favourite", alice, post)});
    env.ui->pump();
    route_stream_status_update(*env.session, make_post("40", alice, "after"));
    EXPECT_EQ(item_status(*home->item_at(0))->content.find("after") != std::string::npos, true);
    EXPECT_EQ(item_status(*alice_tl->item_at(0))->content.find("after") != std::string::npos, true);
    // Throws if the edit had put a post in the notification's place, so the kind of the item is
    // checked as well as its id.
    auto n = std::get<NotificationPtr>(*notifications->item_at(0));
    EXPECT_EQ(n->id, "40");  // a notification that shares the number is left alone
    EXPECT_NE(home->get()[0].find("after"), std::string::npos);  // the line is rendered again
}

TEST_F(StreamRoutingTest, AClosedTimelineIsNeverTouchedByWorkItsStreamPosted) {
    auto run = std::make_shared<StreamRun>();
    StreamEvent update{"update",
                       json::parse(read_file(test_data("streaming/user-update.txt"))
                                       .substr(std::string("event: update\ndata: ").size())),
                       ""};
    // This only posts work to the GUI thread; the timeline is touched when the pump runs. The gap
    // between the two is where it gets closed.
    handle_timeline_stream_event(with_me, run, env.ui, update);
    // Closed before the GUI thread ran the posted work.
    env.session->remove_timeline(with_me);
    env.ui->pump();
    // The fixture still owns the closed timeline, so its items can be examined after the session
    // has let go of it.
    EXPECT_TRUE(ids_of(*with_me).empty());

    // Open, with its stream stopped: nothing either.
    run->running = false;
    handle_timeline_stream_event(without_me, run, env.ui, update);
    env.ui->pump();
    EXPECT_TRUE(ids_of(*without_me).empty());

    // Open and running: taken.
    auto live = std::make_shared<StreamRun>();
    // The same post reached neither list through the user stream, as its author is a member of
    // neither. From a list's own stream it is taken without that check.
    handle_timeline_stream_event(without_me, live, env.ui, update);
    env.ui->pump();
    EXPECT_EQ(ids_of(*without_me), std::vector<std::string>{"108914327388663283"});
}

}  // namespace
}  // namespace vantry::test
