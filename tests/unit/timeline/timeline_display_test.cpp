// Display lines, auto-read, cues, the switches, reversing and thread timelines.
#include <gtest/gtest.h>

#include <atomic>

#include "timeline_env.h"

namespace vantry::test {
namespace {

// Counts renders and writes a recognisable line.
struct CountingRenderer {
    // Shared with the installed callbacks, which hold their own copy of the pointer, so the
    // counter lives as long as either side needs it.
    std::shared_ptr<std::atomic<int>> count = std::make_shared<std::atomic<int>>(0);
    // Installs the callbacks for the whole process, not for one session. Construct it before the
    // first line is rendered, or that line is missing from the count and has the ordinary text.
    CountingRenderer() {
        // Copied to a local so that the callbacks capture the shared pointer by value and not the
        // address of this object.
        auto c = count;
        TimelineRenderer r;
        r.process_status = [c](const UniversalStatus& s, const mastodon*) {
            ++*c;
            return "line " + s.id;
        };
        r.process_notification = [c](const UniversalNotification& n, const mastodon*) {
            ++*c;
            return "note " + n.id;
        };
        set_timeline_renderer(r);
    }
    // Puts an empty renderer back, so that later tests in the same process don't get these lines
    // or count into this counter.
    ~CountingRenderer() { set_timeline_renderer({}); }
};

TEST(TimelineDisplay, GetRendersEachLineOnceAndOnlyWhatChanged) {
    TimelineEnv env;
    CountingRenderer renderer;
    env.backend->set_feed("home", make_posts(10, 5, make_user("5", "a")));
    auto tl = env.open("Home", "home");
    // Five posts numbered down from 10, none rendered before this call: the count goes from 0 to
    // 5, and the repeated call below adds nothing.
    auto lines = tl->get();
    EXPECT_EQ(lines, (std::vector<std::string>{"line 10", "line 9", "line 8", "line 7", "line 6"}));
    EXPECT_EQ(*renderer.count, 5);
    EXPECT_EQ(tl->get(), lines);
    EXPECT_EQ(*renderer.count, 5);

    // One item's state changed: only its line is rendered again.
    item_status(tl->statuses()[2])->_display_cache.reset();
    // Two levels are kept: the line on each post and the timeline's list of lines. Invalidating
    // the list makes get() build it again, but posts that still have their line are not rendered,
    // so the count goes from 5 to 6.
    tl->invalidate_display_cache();
    tl->get();
    EXPECT_EQ(*renderer.count, 6);

    // A refresh renders only the new lines.
    env.backend->add_to_feed("home", make_posts(12, 2, make_user("5", "a")));
    // Posts 12 and 11 are new and the other five keep their lines, so 6 becomes 8.
    tl->load();
    EXPECT_EQ(tl->get().front(), "line 12");
    EXPECT_EQ(*renderer.count, 8);

    // Drops the lines of all seven posts now held, hence 8 + 7 = 15. No separate invalidation is
    // needed after it.
    tl->clear_item_display_caches();
    tl->get();
    EXPECT_EQ(*renderer.count, 15);
}

TEST(TimelineDisplay, NotificationLinesAreKeptByTheTimeline) {
    TimelineEnv env;
    CountingRenderer renderer;
    auto alice = make_user("5", "alice");
    env.backend->set_feed("notifications",
                          {make_notification("n2", "favourite", alice, make_post("2", alice)),
                           make_notification("n1", "follow", alice)});
    auto tl = env.open("Notifications", "notifications");
    EXPECT_EQ(tl->get(), (std::vector<std::string>{"note n2", "note n1"}));
    // Unlike the call below, this keeps the lines of the single notifications, so the count stays
    // at 2.
    tl->invalidate_display_cache();
    tl->get();
    EXPECT_EQ(*renderer.count, 2);
    // Drops the line of one notification, n1, and get() renders it again without the list being
    // invalidated first.
    tl->forget_line(tl->statuses()[1]);
    tl->get();
    EXPECT_EQ(*renderer.count, 3);
}

// Liking a post changes its line in every timeline that shows it, a notification
// about it included, and items a client-side filter hides get the change too.
TEST(TimelineDisplay, AStateChangeRendersEveryCopyAnew) {
    TimelineEnv env;
    TimelineRenderer r;
    r.process_status = [](const UniversalStatus& s, const mastodon*) {
        // A boost shows the state of the post inside it, so the line of 501 has to change when 500
        // is liked.
        const UniversalStatus& p = s.reblog ? *s.reblog : s;
        return s.id + (p.is_favourited() ? " liked" : "");
    };
    r.process_notification = [](const UniversalNotification& n, const mastodon*) {
        return n.id + (n.status && n.status->is_favourited() ? " liked" : "");
    };
    set_timeline_renderer(r);
    auto alice = make_user("5", "alice");
    // Post 500 exists as three separate objects: this one, the one inside the boost and the one in
    // the notification. The change therefore has to find them by id; sharing a pointer would not
    // reach them all.
    auto post = make_post("500", alice);
    auto boost = make_post("501", make_user("6", "bob"));
    boost->reblog = make_post("500", alice);
    env.backend->set_feed("home", {boost, make_post("499", alice)});
    env.backend->set_feed("notifications",
                          {make_notification("n9", "favourite", alice, make_post("500", alice))});
    env.backend->set_feed("favourites", {post});
    auto home = env.open("Home", "home");
    auto notes = env.open("Notifications", "notifications");
    auto favs = env.open("Favourites", "favourites");
    // Favourites holds an ordinary post, so switching off originals leaves nothing shown, and the
    // post remains in the full list alone.
    TimelineFilterSettings hide_all;
    hide_all.original = false;
    favs->set_filter(hide_all);  // every held item hidden
    EXPECT_EQ(home->get(), (std::vector<std::string>{"501", "499"}));
    EXPECT_EQ(notes->get(), std::vector<std::string>{"n9"});

    // The callback is applied to the copies of 500 wherever they are held. The get() calls after
    // it need no invalidation by the caller, and 499 keeps its plain line.
    sync_status_state(*env.session, "500", [](UniversalStatus& s) { s.favourited = true; });
    EXPECT_EQ(home->get(), (std::vector<std::string>{"501 liked", "499"}));
    EXPECT_EQ(notes->get(), std::vector<std::string>{"n9 liked"});
    // Reached through the full list of Favourites, although the filter hides it there.
    EXPECT_TRUE(post->is_favourited());
    // This test installed its renderer by hand, without CountingRenderer, so it has to remove it
    // by hand too.
    set_timeline_renderer({});
}

TEST(TimelineDisplay, AutoReadSpeaksShownItemsOnly) {
    TimelineEnv env;
    CountingRenderer renderer;
    auto me = env.session->me;
    auto alice = make_user("5", "alice");
    TimelineFilterSettings settings;
    settings.my_posts = false;
    // Both the saved filter and the auto-read switch are stored before the timeline is opened,
    // since it picks them up when it is made.
    env.session->prefs->set("saved_filters", ojson{{"home", settings.to_json()}});
    env.app.update_timeline_settings("1", "Home", [](TimelineSettings& s) { s.read = true; });
    auto tl = env.open("Home", "home");
    env.speech->clear();

    // Three new items of which the filter hides the middle one.
    env.backend->set_feed("home",
                          {make_post("13", alice), make_post("12", me), make_post("11", alice)});
    // Post 12 is the account's own and hidden, so it is left out of the speech; 13 and 11 are
    // joined into one utterance.
    tl->load();
    EXPECT_EQ(env.speech->spoken(), (std::vector<std::string>{"line 13, line 11"}));

    // Only hidden items: nothing is read.
    env.speech->clear();
    env.backend->add_to_feed("home", {make_post("14", me)});
    tl->load();
    EXPECT_TRUE(env.speech->spoken().empty());

    // Four or more: the count; with two sessions the handle comes first.
    env.speech->clear();
    // A second session makes the handle necessary to tell whose Home is meant, which is where "me:
    // " comes from.
    env.make_session(1);
    std::vector<TimelineItem> four;
    for (int i = 0; i < 4; ++i) four.emplace_back(make_post(std::to_string(30 - i), alice));
    tl->load(false, false, four);
    EXPECT_EQ(env.speech->spoken(), (std::vector<std::string>{"me: 4 new in Home"}));
}

TEST(TimelineDisplay, ReadItemsJoinsLinesAndPrepareKeepsThem) {
    TimelineEnv env;
    CountingRenderer renderer;
    auto tl = env.open("Home", "home");
    auto items = make_posts(3, 3, make_user("5", "a"));
    env.speech->clear();
    // The items are handed in and never loaded into the timeline. Speaking them leaves each
    // rendered line on its post, so a later get() can use it without rendering.
    tl->read_items(items);
    EXPECT_EQ(env.speech->spoken(), (std::vector<std::string>{"line 3, line 2, line 1"}));
    EXPECT_EQ(item_status(items[0])->_display_cache, "line 3");
}

TEST(TimelineCues, NotificationsMentionsAndUserCues) {
    TimelineEnv env;
    auto alice = make_user("5", "alice");
    auto direct = make_post("3", alice);
    direct->visibility = "direct";
    auto mentions = env.open("Mentions", "mentions");
    auto notes = env.open("Notifications", "notifications");
    std::vector<TimelineItem> items = {
        make_notification("n2", "mention", alice, direct),
        make_notification("n1", "favourite", alice, make_post("2", alice))};

    // The batch contains a direct mention, but while the Mentions timeline is visible
    // Notifications keeps to its general cue. Once Mentions is hidden, the same batch plays
    // "messages", ahead of the favourite in it.
    notes->play(items);
    EXPECT_EQ(env.cues().back(), "notification");  // Mentions is visible
    mentions->hide = true;
    notes->play(items);
    EXPECT_EQ(env.cues().back(), "messages");
    // A mention that isn't direct gets "mentions" instead, still because the Mentions timeline is
    // hidden.
    notes->play({make_notification("n3", "mention", alice, make_post("4", alice))});
    EXPECT_EQ(env.cues().back(), "mentions");

    // In the Mentions timeline itself the items are posts. A direct one plays "messages";
    // otherwise the cue has the timeline's own name, with its capital letter.
    mentions->play({TimelineItem(direct)});
    EXPECT_EQ(env.cues().back(), "messages");
    mentions->play({TimelineItem(make_post("5", alice))});
    EXPECT_EQ(env.cues().back(), "Mentions");

    // A user timeline plays the cue named after the user when the pack has one.
    env.backend->users.push_back(alice);
    auto user_tl = env.open("alice's Timeline", "user", "alice");
    user_tl->play();
    EXPECT_EQ(env.cues().back(), "user");
    // The pack is looked at when the cue plays: the timeline that just fell back to "user" finds
    // the new cue without being opened again.
    env.add_cue("default", "alice");
    user_tl->play();
    EXPECT_EQ(env.cues().back(), "alice");
}

TEST(TimelineCues, OpenCueOnlyWhenNotSilent) {
    TimelineEnv env;
    // The last argument is the silent flag: it suppresses the cue for this opening and has no
    // effect on the next one.
    env.open("cats Search", "search", "cats", nullptr, true);
    EXPECT_EQ(env.count_cue("open"), 0);
    env.open("dogs Search", "search", "dogs", nullptr, false);
    EXPECT_EQ(env.count_cue("open"), 1);
}

TEST(TimelineSwitches, HideRefusedKindsAndHidingTheCurrentTimeline) {
    TimelineEnv env;
    auto home = env.open("Home", "home");
    auto notes = env.open("Notifications", "notifications");
    auto fav = env.open("Favourites", "favourites", "favourites");
    // Refusal leaves the switch untouched and tells the user through an alert, instead of failing
    // silently.
    fav->hide_tl();
    EXPECT_FALSE(fav->hide.load());
    ASSERT_EQ(env.ui->alerts.size(), 1u);
    EXPECT_EQ(env.ui->alerts[0].title, "Error");
    EXPECT_EQ(env.ui->alerts[0].text, "You can't hide this timeline. Try closing it instead.");

    // Hiding the current timeline has to move the selection. With Home gone from the visible list,
    // Notifications becomes row 0, so the window first reloads its list of timelines, then selects
    // that row, then shows its items.
    env.session->currentTimeline = home;
    env.window->clear();
    home->hide_tl();
    EXPECT_TRUE(home->hide.load());
    EXPECT_TRUE(env.app.get_timeline_settings("1", "Home").hide);
    EXPECT_EQ(
        env.window->calls(),
        (std::vector<std::string>{"refreshTimelines", "select_timeline_row 0", "on_list_change"}));
    EXPECT_EQ(env.session->currentTimeline.load(), notes);
    // With true, the hidden timelines are listed: Home, but not the two that stayed visible.
    EXPECT_EQ(env.session->list_timelines(true), (std::vector<std::shared_ptr<timeline>>{home}));

    home->unhide_tl();
    EXPECT_FALSE(home->hide.load());
    EXPECT_FALSE(env.app.get_timeline_settings("1", "Home").hide);
}

TEST(TimelineSwitches, HidingTheLastVisibleTimelineIndexesNothing) {
    TimelineEnv env;
    auto home = env.open("Home", "home");
    env.session->currentTimeline = home;
    env.window->clear();
    home->hide_tl();
    // There is no neighbour to select, so the current timeline becomes null and the index 0. The
    // window gets a plain refreshList in place of a row selection.
    EXPECT_EQ(env.session->currentTimeline.load(), nullptr);
    EXPECT_EQ(env.session->currentIndex.load(), 0);
    EXPECT_EQ(env.window->calls(), (std::vector<std::string>{"refreshTimelines", "refreshList"}));
}

TEST(TimelineSwitches, ToggleReadAndMuteSpeakAndPersist) {
    TimelineEnv env;
    auto home = env.open("Home", "home");
    env.speech->clear();
    // Toggled twice, so the stored value has to end up false again, while the single mute stays
    // true.
    home->toggle_read();
    home->toggle_read();
    home->toggle_mute();
    EXPECT_EQ(env.speech->spoken(),
              (std::vector<std::string>{"Autoread on", "Autoread off", "Muted"}));
    EXPECT_FALSE(env.app.get_timeline_settings("1", "Home").read);
    EXPECT_TRUE(env.app.get_timeline_settings("1", "Home").mute);
    // Checks the file as well as the record in memory: the change is written at once. The search
    // text has no space after the colon, so it depends on compact JSON output.
    EXPECT_NE(read_file(env.app.confpath + "/timelinecache").find("\"mute\":true"),
              std::string::npos);
}

TEST(TimelineReverse, TurnsBothListsAndTheCursor) {
    TimelineEnv env;
    env.backend->set_feed("home", make_posts(10, 10, make_user("5", "a")));
    auto home = env.open("Home", "home");
    auto empty = env.open("Mentions", "mentions");
    // Position 2 of ten is post 8. After turning, the cursor is 10 - 1 - 2 = 7, where post 8 now
    // stands, so the selection stays on the same post.
    home->set_index(2);
    // Creates the full list beside the shown one; both have to be turned, or clearing a filter
    // would bring back the old order.
    home->prepare_filter_lists();
    env.window->clear();
    env.app.prefs->set("reversed", true);
    reverse(env.app);
    EXPECT_EQ(home->index(), 7);
    EXPECT_EQ(ids_of(*home).front(), "1");
    EXPECT_EQ(item_id(home->unfiltered_statuses()->front()), "1");
    // The same sum for an empty list would give 0 - 1 - 0 = -1, so the cursor must be kept at 0.
    EXPECT_EQ(empty->index(), 0);
    EXPECT_EQ(env.window->calls(), (std::vector<std::string>{"on_list_change"}));
}

TEST(TimelineThread, BuiltFromTheContextWithTheCursorOnThePost) {
    TimelineEnv env;
    auto alice = make_user("5", "alice");
    auto post = make_post("20", alice);
    env.backend->context.ancestors = {make_post("18", alice), make_post("19", alice)};
    env.backend->context.descendants = {make_post("21", alice)};
    // Opened on a boost: the boosted post's thread.
    auto boost = make_post("99", make_user("6", "booster"));
    boost->reblog = post;
    auto tl = timeline::create(*env.session, "Thread", "conversation", "alice", nullptr, boost);
    // Oldest first: ancestors, the post itself, then descendants. Two ancestors come before post
    // 20, so the cursor starts at 2.
    EXPECT_EQ(ids_of(*tl), (std::vector<std::string>{"18", "19", "20", "21"}));
    EXPECT_EQ(tl->index(), 2);
    // The context is asked for the boosted post, 20; asking for the boost's own id, 99, would not
    // give its thread.
    EXPECT_EQ(env.backend->calls_of("context").at(0).subject, "20");
    EXPECT_TRUE(tl->removable);
    EXPECT_FALSE(tl->initial.load());
    EXPECT_EQ(env.count_cue("search"), 1);

    // A refresh rebuilds it and keeps the cursor's place; an older load does nothing.
    env.backend->context.descendants.push_back(make_post("22", alice));
    // The cursor is on 21 at position 3. The refresh adds 22 after it, so keeping the position
    // also keeps the post.
    tl->set_index(3);
    env.speech->clear();
    EXPECT_TRUE(tl->load(false, true));
    EXPECT_EQ(tl->size(), 5u);
    EXPECT_EQ(tl->index(), 3);
    EXPECT_EQ(env.speech->spoken(), (std::vector<std::string>{"Refreshed"}));
    // Reports success although nothing is added: the context already holds the whole thread, so
    // there is no older page to get.
    EXPECT_TRUE(tl->load(true));
    EXPECT_EQ(tl->size(), 5u);
}

TEST(TimelineThread, ReplyWalkWhenTheContextFails) {
    TimelineEnv env;
    auto alice = make_user("5", "alice");
    auto root = make_post("1", alice);
    auto middle = make_post("2", alice);
    middle->in_reply_to_id = "1";
    auto leaf = make_post("3", alice);
    leaf->in_reply_to_id = "2";
    leaf->_original_status_id = "3";
    // With the context unavailable, the thread is built by following in_reply_to_id upwards from
    // the opened post, 3 to 2 to 1, and shown root first.
    env.backend->context_error = std::make_exception_ptr(HttpError("Server error", 500));
    env.backend->posts["1"] = root;
    // The parent is found in another timeline first, the root on the server.
    env.backend->set_feed("home", {middle});
    env.open("Home", "home");
    auto tl = timeline::create(*env.session, "Thread", "conversation", "alice", nullptr, leaf);
    EXPECT_EQ(ids_of(*tl), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(tl->index(), 2);
    // One request, for post 1. Post 2 came from the open Home timeline, so a parent already held
    // costs no request.
    EXPECT_EQ(env.backend->calls_of("get_status").size(), 1u);

    // A cycle ends the walk.
    auto a = make_post("7", alice), b = make_post("8", alice);
    a->in_reply_to_id = "8";
    b->in_reply_to_id = "7";
    env.backend->posts["8"] = b;
    // Both posts can be fetched, so the walk can't end for lack of an answer. From 7 it reaches 8,
    // whose parent is 7 again, already in the thread, and stops there.
    env.backend->posts["7"] = a;
    auto loop = timeline::create(*env.session, "Thread 2", "conversation", "alice", nullptr, a);
    EXPECT_EQ(ids_of(*loop), (std::vector<std::string>{"8", "7"}));
}

TEST(TimelineThread, RemoteParentGetsItsInstance) {
    TimelineEnv env;
    auto alice = make_user("5", "alice");
    TimelineLookups lookups;
    lookups.lookup_remote_status = [&](mastodon&, const std::string& url,
                                       const std::string& id) -> StatusPtr {
        // Answers for exactly this instance and id. The thread has two posts only if the walk
        // passed on the leaf's instance along with the parent's id.
        if (url != "https://remote.example" || id != "40") return nullptr;
        return make_post("40", make_user("9", "carol"));
    };
    set_timeline_lookups(lookups);
    auto leaf = make_post("41", alice);
    leaf->in_reply_to_id = "40";
    leaf->_instance_url = "https://remote.example";
    env.backend->context_error = std::make_exception_ptr(HttpError("No answer", 0));
    auto tl = timeline::create(*env.session, "Thread", "conversation", "alice", nullptr, leaf);
    // Reset before the ASSERT below, which leaves the test at once on failure and would otherwise
    // let this lookup stay installed for later tests.
    set_timeline_lookups({});
    ASSERT_EQ(tl->size(), 2u);
    auto parent = item_status(tl->statuses()[0]);
    EXPECT_EQ(parent->_instance_url, "https://remote.example");
    // The remote server names its own user plainly as carol. The instance's host is appended so
    // that the name is complete when seen from here, and the instance is recorded on both the post
    // and its account.
    EXPECT_EQ(parent->account->acct, "carol@remote.example");
    EXPECT_EQ(parent->account->_instance_url, "https://remote.example");
}

}  // namespace
}  // namespace vantry::test
