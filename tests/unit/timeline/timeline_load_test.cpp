// Loading: de-duplication, where new items go, the cursor, paging options,
// several pages, spoken counts and the first-load steps.
#include <gtest/gtest.h>

#include "timeline_env.h"

namespace vantry::test {
namespace {

// --- the cursor keeps its item -------------------------------------------------

enum class Load { first, refresh, older, pushed };

// One row of the cursor table. Ids run downwards, so 10 held items are 100 to 91. For Load::first
// the held count and cursor are not read, because the load under test is the one that runs while
// the timeline opens.
struct CursorCase {
    bool reversed;
    Load load;
    int held;    // items held before (ids 100 down)
    int cursor;  // cursor before
    int added;   // new items
    int expect_cursor;
    // ids expected at the top and bottom of the list afterwards
    std::string top, bottom;
};

// GoogleTest finds this by argument lookup and prints it when a row fails. The load shows as its
// enum number, so "held 10 add 3" with 1 means a refresh.
void PrintTo(const CursorCase& c, std::ostream* os) {
    *os << (c.reversed ? "reversed " : "") << static_cast<int>(c.load) << " held " << c.held
        << " add " << c.added;
}

class TimelineCursor : public ::testing::TestWithParam<CursorCase> {};

TEST_P(TimelineCursor, KeepsTheFocusedItem) {
    const CursorCase& c = GetParam();
    TimelineEnv env;
    // Set before the timeline opens, so that the first load already lays the items out in this
    // order and no later re-sorting is involved.
    env.app.prefs->set("reversed", c.reversed);
    auto author = make_user("5", "alice");
    if (c.load == Load::first) {
        env.backend->set_feed("home", make_posts(100, c.added, author));
    } else {
        env.backend->set_feed("home", make_posts(100, c.held, author));
    }
    auto tl = env.open("Home", "home");
    if (c.load != Load::first) {
        std::string focused;
        {
            // The id under the cursor is noted before the load, since the index alone cannot show
            // whether the same item is still focused. With cursor 5 it is 95 in normal order (100
            // - 5) and 96 when reversed (91 + 5).
            tl->set_index(c.cursor);
            focused = item_id(tl->statuses()[static_cast<std::size_t>(c.cursor)]);
        }
        if (c.load == Load::refresh) {
            // The new ids end right above the held ones: with 3 added they are 103, 102 and 101.
            // There is no overlap, so de-duplication does not change the counts here.
            env.backend->add_to_feed("home", make_posts(100 + c.added, c.added, author));
            EXPECT_TRUE(tl->load());
        } else if (c.load == Load::pushed) {
            // A third argument hands the items straight to the load, as a stream would. The feed
            // stays as it was, so the new items can have come from the argument alone.
            EXPECT_TRUE(tl->load(false, false, make_posts(100 + c.added, c.added, author)));
        } else {
            // The feed is replaced by the ids just below the held ones: 100 - 10 gives 90 down to
            // 51 for 40 items.
            env.backend->set_feed("home", make_posts(100 - c.held, c.added, author));
            EXPECT_TRUE(tl->load(true));
        }
        // The rule under test: the index may move but the item may not. In the first row index 8
        // of 103, 102, 101, 100... is 95, the item that stood at index 5.
        EXPECT_EQ(item_id(tl->statuses()[static_cast<std::size_t>(tl->index())]), focused);
    }
    EXPECT_EQ(tl->index(), c.expect_cursor);
    // Must stop the test on failure, because front() and back() on an empty list are undefined.
    ASSERT_GT(tl->size(), 0u);
    EXPECT_EQ(item_id(tl->statuses().front()), c.top);
    EXPECT_EQ(item_id(tl->statuses().back()), c.bottom);
}

INSTANTIATE_TEST_SUITE_P(
    TimelineCursorTable, TimelineCursor,
    ::testing::Values(
        // A refresh puts the newest at the top and shifts the cursor by the new items.
        CursorCase{false, Load::refresh, 10, 5, 3, 8, "103", "91"},
        // Reversed: the newest at the bottom, the cursor stays.
        CursorCase{true, Load::refresh, 10, 5, 3, 5, "91", "103"},
        // Pushed items follow the refresh rule.
        CursorCase{false, Load::pushed, 10, 5, 1, 6, "101", "91"},
        CursorCase{true, Load::pushed, 10, 5, 1, 5, "91", "101"},
        // Older items go below, or above (oldest at the top) when reversed.
        CursorCase{false, Load::older, 10, 5, 40, 5, "100", "51"},
        CursorCase{true, Load::older, 10, 5, 40, 45, "51", "100"},
        // First load: the newest item is focused.
        CursorCase{false, Load::first, 0, 0, 40, 0, "100", "61"},
        CursorCase{true, Load::first, 0, 0, 40, 39, "61", "100"}));

// The first load counts as done even when it brings nothing: the initial flag is cleared, and the
// cursor is 0 although there is no item at 0.
TEST(TimelineLoad, FirstLoadWithNothingKeepsCursorZero) {
    TimelineEnv env;
    auto tl = env.open("Home", "home");
    EXPECT_FALSE(tl->initial.load());
    EXPECT_EQ(tl->index(), 0);
    EXPECT_EQ(tl->size(), 0u);
}

TEST(TimelineLoad, KnownKeysAreSkippedAndScheduledPostsUseTheirOwnKey) {
    TimelineEnv env;
    auto author = make_user("5", "alice");
    env.backend->set_feed("home", make_posts(10, 3, author));
    auto tl = env.open("Home", "home");
    // The same items pushed again and a refresh that brings them again add nothing.
    EXPECT_TRUE(tl->load(false, false, make_posts(10, 2, author)));
    // With since_id left in place the refresh would ask for posts above 10 and get none. Removing
    // it makes the backend send 10, 9 and 8 again, so the skipping is done by the timeline. The
    // load still returns true, as adding nothing is no failure.
    PagingOptions fresh = tl->update_kwargs();
    fresh.since_id.reset();
    tl->set_update_kwargs(fresh);
    EXPECT_TRUE(tl->load());
    EXPECT_EQ(ids_of(*tl), id_range(10, 3));

    // Scheduled posts come earliest first and are told apart by their scheduled id.
    auto make_scheduled = [&](const std::string& sid, int minutes) {
        // All three posts share the id "0". If the key were taken from the post id, the second and
        // third would be dropped as duplicates of the first.
        auto p = make_post("0", author);
        p->_scheduled = true;
        p->_scheduled_id = sid;
        p->_scheduled_at = std::chrono::system_clock::now() + std::chrono::minutes(minutes);
        return TimelineItem(p);
    };
    // Handed over out of order, so that the expected s1, s2, s3 can come from the times (10, 20
    // and 30 minutes ahead) and not from the order of the feed.
    env.backend->set_feed("scheduled", {make_scheduled("s3", 30), make_scheduled("s1", 10),
                                        make_scheduled("s2", 20)});
    auto sched = env.open("Scheduled", "scheduled", "scheduled");
    std::vector<std::string> keys;
    for (const auto& i : sched->statuses()) keys.push_back(item_key(i));
    EXPECT_EQ(keys, (std::vector<std::string>{"s1", "s2", "s3"}));
    // The reload brings the same three scheduled ids, which must be recognised as held; otherwise
    // the size would become 6.
    EXPECT_TRUE(sched->load());
    EXPECT_EQ(sched->size(), 3u);
}

TEST(TimelineLoad, SinceIdSkipsPinnedPostsAndSomeKindsNeverSendIt) {
    TimelineEnv env;
    auto author = make_user("7", "bob");
    env.backend->users.push_back(author);
    auto pinned = [&](const std::string& id) {
        auto p = make_post(id, author);
        p->_pinned = true;
        return TimelineItem(p);
    };
    // Pinned posts stand at the top whatever their age. Taking the first item's id would set
    // since_id to "5", and each refresh would then ask again for posts already held, so the first
    // post that is not pinned, 90, is used.
    env.backend->set_feed(
        "user", {pinned("5"), pinned("3"), make_post("90", author), make_post("80", author)});
    auto tl = env.open("bob's Timeline", "user", "bob");
    EXPECT_EQ(tl->update_kwargs().since_id, "90");

    // With nothing but pinned posts there is no better choice, and the pinned id is used after
    // all.
    env.backend->set_feed("user", {pinned("5")});
    auto only_pinned = env.open("bob's Timeline 2", "user", "bob");
    EXPECT_EQ(only_pinned->update_kwargs().since_id, "5");

    // For these kinds a since_id must be neither sent nor kept. One is planted first, and after
    // the load it has to be gone from the request and from the stored options, even though posts
    // 10 and 9 were held.
    for (const char* kind : {"favourites", "bookmarks", "scheduled"}) {
        env.backend->set_feed(kind, make_posts(10, 2, author));
        auto k = env.open(kind, kind, kind);
        PagingOptions restored = k->update_kwargs();
        restored.since_id = "1";  // as a cache restore could leave it
        k->set_update_kwargs(restored);
        // Drops the request made while opening, so that call 0 below is the refresh with the
        // planted value.
        env.backend->clear_calls();
        EXPECT_TRUE(k->load());
        ASSERT_EQ(env.backend->calls_of(kind).size(), 1u) << kind;
        EXPECT_FALSE(env.backend->calls_of(kind)[0].options.since_id) << kind;
        EXPECT_FALSE(k->update_kwargs().since_id) << kind;
    }

    env.backend->set_feed("search", make_posts(10, 2, author));
    auto search = env.open("q Search", "search", "q");
    EXPECT_TRUE(search->load());
    EXPECT_TRUE(search->load(true));
    // Covers the opening load, the refresh and the older load alike. Paging backwards still works
    // for a search: of posts 10 and 9, the older load continues from 9.
    for (const auto& call : env.backend->calls_of("search")) EXPECT_FALSE(call.options.since_id);
    EXPECT_EQ(env.backend->calls_of("search").back().options.max_id, "9");
}

TEST(TimelineLoad, RefreshAsksForNewerAndOlderLoadPagesFromTheOldestHeldItem) {
    TimelineEnv env;
    auto author = make_user("5", "alice");
    env.backend->set_feed("home", make_posts(100, 10, author));
    auto tl = env.open("Home", "home");
    // From here the calls are counted by position: 0 is the refresh, 1 the first older load, 2 the
    // reversed one. Another load in between would shift them.
    env.backend->clear_calls();
    EXPECT_TRUE(tl->load());
    EXPECT_EQ(env.backend->calls_of("home").at(0).options.since_id, "100");
    // The feed ends at 91, so this brings nothing and the oldest held id is still 91 for the
    // reversed check below.
    EXPECT_TRUE(tl->load(true));
    EXPECT_EQ(env.backend->calls_of("home").at(1).options.max_id, "91");

    env.app.prefs->set("reversed", true);
    // Changing the preference does not by itself show that the held items were turned round; this
    // call does it for the open timelines. Taking the last item as the oldest would now send 100.
    reverse(env.app);
    EXPECT_TRUE(tl->load(true));  // reversed: the oldest item is the first
    EXPECT_EQ(env.backend->calls_of("home").at(2).options.max_id, "91");

    // An older load of an empty timeline asks nothing.
    auto empty = env.open("Mentions", "mentions");
    // Forgets the request made while opening. The older load then has no item to page from, yet
    // returns true without any request.
    env.backend->clear_calls();
    EXPECT_TRUE(empty->load(true));
    EXPECT_TRUE(env.backend->calls_of("mentions").empty());
}

TEST(TimelineLoad, SeveralPagesFollowMaxIdUntilAShortPageOrAnError) {
    TimelineEnv env;
    env.app.prefs->set("fetch_pages", 3);
    // Two posts a page over the ids 100 to 96 gives 100 and 99, then 98 and 97, then 96 alone.
    // Each following request carries the last id of the page before it, hence 99 and 97. The third
    // page is both short and the last one allowed.
    env.app.prefs->set("count", 2);
    auto author = make_user("5", "alice");
    env.backend->set_feed("home", make_posts(100, 5, author));
    auto tl = env.open("Home", "home");
    EXPECT_EQ(ids_of(*tl), id_range(100, 5));
    auto calls = env.backend->calls_of("home");
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_FALSE(calls[0].options.max_id);
    EXPECT_EQ(calls[1].options.max_id, "99");
    EXPECT_EQ(calls[2].options.max_id, "97");

    // An error in a later page keeps the pages already fetched, quietly.
    env.backend->add_to_feed("home", make_posts(104, 4, author));
    // Scripted answers replace the feed for the next two requests: a full page with 104 and 103,
    // which makes the load go on, then a failure. The two posts are kept, 5 + 2 = 7, the load
    // returns true and no error is reported.
    env.backend->script("home", FakeAnswer::page(make_posts(104, 2, author)));
    env.backend->script("home", FakeAnswer::fail(HttpError("Server error", 503)));
    EXPECT_TRUE(tl->load());
    EXPECT_EQ(ids_of(*tl)[0], "104");
    EXPECT_EQ(tl->size(), 7u);
    EXPECT_TRUE(env.app.errors().empty());

    // The count 1 preference (or below) fetches once.
    env.app.prefs->set("fetch_pages", 0);
    env.backend->clear_calls();
    EXPECT_TRUE(tl->load());
    EXPECT_EQ(env.backend->calls_of("home").size(), 1u);
}

// The startup preference outranks fetch_pages for the opening load: one request of two posts,
// although three pages are allowed and five posts are waiting.
TEST(TimelineLoad, SingleRequestOnStartup) {
    TimelineEnv env;
    env.app.prefs->set("fetch_pages", 3);
    env.app.prefs->set("count", 2);
    env.app.prefs->set("single_api_on_startup", true);
    env.backend->set_feed("home", make_posts(100, 5, make_user("5", "a")));
    auto tl = env.open("Home", "home");
    EXPECT_EQ(env.backend->calls_of("home").size(), 1u);
    EXPECT_EQ(tl->size(), 2u);
}

TEST(TimelineLoad, SpokenCounts) {
    TimelineEnv env;
    auto author = make_user("5", "alice");
    env.backend->set_feed("home", make_posts(10, 2, author));
    auto tl = env.open("Home", "home");
    env.speech->clear();

    // The second argument asks for the result to be spoken. The three loads bring 0, 1 and 2 items
    // and so cover the empty, singular and plural wording.
    EXPECT_TRUE(tl->load(false, true));
    env.backend->add_to_feed("home", make_posts(11, 1, author));
    EXPECT_TRUE(tl->load(false, true));
    env.backend->add_to_feed("home", make_posts(13, 2, author));
    EXPECT_TRUE(tl->load(false, true));
    EXPECT_EQ(env.speech->spoken(),
              (std::vector<std::string>{"Nothing new.", "1 new item", "2 new items"}));
    // The counter also includes the two posts of the unspoken opening load: 2 + 0 + 1 + 2 = 5.
    EXPECT_EQ(env.app.prefs->get_int("statuses_received", 0), 5);
}

TEST(TimelineLoad, CueForShownNewItemsUnlessMutedAndReadyOnce) {
    TimelineEnv env;
    auto author = make_user("5", "alice");
    env.backend->set_feed("home", make_posts(10, 2, author));
    auto home = env.open("Home", "home");
    EXPECT_EQ(env.count_cue("Home"), 1);
    // Its first load ran before it joined the session's list.
    EXPECT_EQ(env.count_cue("ready"), 0);

    env.backend->add_to_feed("home", make_posts(11, 1, author));
    // Mute silences the timeline's own cue. The "ready" cue belongs to the session and still plays
    // during this muted load.
    home->mute = true;
    EXPECT_TRUE(home->load());
    EXPECT_EQ(env.count_cue("Home"), 1);
    // The session's last timeline completing a load plays "ready", once.
    EXPECT_EQ(env.count_cue("ready"), 1);
    EXPECT_TRUE(env.session->ready.load());
    home->mute = false;
    // Pushed items play the cue too once the mute is off. The session is already marked ready, so
    // "ready" is not played a second time.
    EXPECT_TRUE(home->load(false, false, make_posts(12, 1, author)));
    EXPECT_EQ(env.count_cue("Home"), 2);
    EXPECT_EQ(env.count_cue("ready"), 1);
}

TEST(TimelineLoad, HiddenTimelineRefusesLoadsUntilUnhidden) {
    TimelineEnv env;
    auto author = make_user("5", "alice");
    // Must be set before the timeline opens, as the opening load is the first one to be refused.
    // The feed holds posts, so the missing request is due to hiding and not to an empty feed.
    env.app.update_timeline_settings("1", "Mentions", [](TimelineSettings& s) { s.hide = true; });
    env.backend->set_feed("mentions", make_posts(10, 3, author));
    auto tl = env.open("Mentions", "mentions");
    EXPECT_TRUE(tl->hide.load());
    EXPECT_FALSE(tl->initial.load());  // the refusal completed the first load
    EXPECT_TRUE(env.backend->calls_of("mentions").empty());
    EXPECT_FALSE(tl->load());
    EXPECT_FALSE(tl->load(false, false, make_posts(20, 1, author)));
    EXPECT_EQ(tl->size(), 0u);

    tl->unhide_tl();
    // The refused opening load already cleared the initial flag, so this one follows the refresh
    // rule (0 + 3) and not the first-load rule, which would focus index 0.
    EXPECT_TRUE(tl->load());
    EXPECT_EQ(ids_of(*tl), id_range(10, 3));
    EXPECT_EQ(tl->index(), 3);  // came as new items above the cursor
}

// A reset must also forget the paging options. If since_id stayed at 10, the request would bring
// nothing newer and the emptied list would stay empty. The cursor goes from 2 back to 0, as on a
// first load.
TEST(TimelineLoad, ResetEmptiesAndLoadsAfresh) {
    TimelineEnv env;
    auto author = make_user("5", "alice");
    env.backend->set_feed("home", make_posts(10, 3, author));
    auto tl = env.open("Home", "home");
    tl->set_index(2);
    env.backend->clear_calls();
    tl->reset_and_reload();
    EXPECT_EQ(ids_of(*tl), id_range(10, 3));
    EXPECT_EQ(tl->index(), 0);
    ASSERT_EQ(env.backend->calls_of("home").size(), 1u);
    EXPECT_FALSE(env.backend->calls_of("home")[0].options.since_id);
    EXPECT_EQ(env.backend->calls_of("home")[0].limit, 40);
}

TEST(TimelineLoad, ServerFilterHidesButRemembers) {
    TimelineEnv env;
    auto author = make_user("5", "alice");
    // Two posts carry a server filter, but the first alone has the action "hide". A filter without
    // an action leaves the post in the list. The hidden post's id still counts as known to the
    // timeline.
    auto hidden = make_post("11", author);
    hidden->_platform_data =
        json{{"filtered", json::array({{{"filter", {{"filter_action", "hide"}}}}})}};
    auto warned = make_post("10", author);
    warned->_platform_data = json{{"filtered", json::array({{{"filter", json::object()}}})}};
    env.backend->set_feed("home", {hidden, warned});
    auto tl = env.open("Home", "home");
    EXPECT_EQ(ids_of(*tl), (std::vector<std::string>{"10"}));
    EXPECT_TRUE(tl->has_status_id("11"));
}

TEST(TimelineLoadAll, TotalsStopAndFailure) {
    TimelineEnv env;
    auto author = make_user("5", "alice");
    env.backend->set_feed("home", make_posts(200, 120, author));
    auto tl = env.open("Home", "home");  // 40 held
    env.speech->clear();
    // The feed holds 200 down to 81 and opening took 40 of them, so two passes of 40 remain. The
    // total counts the 80 posts of this run, not the 120 now held. The result is checked right
    // after the call, so the whole run has to finish inside it.
    tl->load_all_previous();
    EXPECT_EQ(env.speech->spoken(),
              (std::vector<std::string>{"Loading all previous posts...",
                                        "Timeline fully loaded. 80 posts loaded in total."}));
    EXPECT_FALSE(tl->loading_all_active());

    // Empty timeline.
    auto empty = env.open("Mentions", "mentions");
    env.speech->clear();
    empty->load_all_previous();
    EXPECT_EQ(env.speech->spoken().back(), "Timeline fully loaded. 0 posts loaded in total.");

    // Stopped after three passes.
    env.backend->set_feed("home", make_posts(500, 400, author));
    auto tl2 = env.open("Home 2", "home");
    int passes = 0;
    // The pages continue below the 40 held posts (500 to 461): 460 to 421, 420 to 381, 380 to 341.
    for (int i = 0; i < 3; ++i)
        env.backend->script("home",
                            FakeAnswer{make_posts(460 - 40 * i, 40, author), nullptr, {}, [&] {
                                           // The stop comes while the third page is being
                                           // answered. That page still counts, giving 3 * 40 =
                                           // 120, and no fourth is asked for although the feed
                                           // goes down to 101.
                                           if (++passes == 3) tl2->stop_loading_all();
                                       }});
    env.speech->clear();
    tl2->load_all_previous();
    EXPECT_EQ(env.speech->spoken().back(), "Loading stopped. 120 posts loaded.");

    // A failed page says so; it never reads as the end of the timeline.
    env.backend->script("home", FakeAnswer::fail(HttpError("Connection reset", 0)));
    env.speech->clear();
    tl2->load_all_previous();
    auto spoken = env.speech->spoken();
    EXPECT_EQ(spoken.back(), "Stopped loading: Connection reset");
    // Looks at everything spoken and not just the last message, since a false "fully loaded" could
    // also come before the error.
    for (const auto& s : spoken) EXPECT_EQ(s.find("fully loaded"), std::string::npos);
}

TEST(TimelineLoadAll, FilteredTotals) {
    TimelineEnv env;
    auto me = env.session->me;
    auto other = make_user("5", "alice");
    std::vector<TimelineItem> feed;
    // Every fourth post is alice's, the others are the user's own and filtered out by my_posts =
    // false. Each page of 40 thus shows 10.
    for (int i = 0; i < 80; ++i)
        feed.emplace_back(make_post(std::to_string(200 - i), i % 4 == 0 ? other : me));
    env.backend->set_feed("home", feed);
    TimelineFilterSettings settings;
    settings.my_posts = false;
    // Saved under the timeline's key before it opens, so that the filter already applies to the
    // first load.
    env.session->prefs->set("saved_filters", ojson{{"home", settings.to_json()}});
    auto tl = env.open("Home", "home");
    EXPECT_EQ(tl->size(), 10u);  // of 40, a quarter are alice's
    env.speech->clear();
    tl->load_all_previous();
    // Both numbers belong to this run: 40 posts fetched and 10 of them shown, without the 40 and
    // 10 from opening.
    EXPECT_EQ(env.speech->spoken().back(), "Timeline fully loaded. 40 posts loaded, 10 shown.");
}

TEST(TimelineLoad, FilteredRefreshSpeaksShownCount) {
    TimelineEnv env;
    auto me = env.session->me;
    auto other = make_user("5", "alice");
    TimelineFilterSettings settings;
    settings.my_posts = false;
    env.session->prefs->set("saved_filters", ojson{{"home", settings.to_json()}});
    // Opened on an empty feed so that the first load is over and the five posts below arrive as a
    // refresh.
    auto tl = env.open("Home", "home");
    env.speech->clear();
    std::vector<TimelineItem> page;
    for (int i = 0; i < 5; ++i)
        page.emplace_back(make_post(std::to_string(50 - i), i < 2 ? other : me));
    env.backend->set_feed("home", page);
    EXPECT_TRUE(tl->load(false, true));
    EXPECT_EQ(env.speech->spoken(), (std::vector<std::string>{"5 new items, 2 shown"}));
    // Filtered posts stay in the unfiltered list: all five are held there, while 50 and 49, the
    // two by alice, are shown.
    EXPECT_EQ(tl->unfiltered_statuses()->size(), 5u);
    EXPECT_EQ(ids_of(*tl), (std::vector<std::string>{"50", "49"}));
}

}  // namespace
}  // namespace vantry::test
