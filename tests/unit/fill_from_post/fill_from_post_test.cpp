// Filling a hole below the chosen post: placement, the known-item stop, speech,
// the cursor afterwards, the load-all loop and its failure path.
#include "timelines/fill_from_post.h"

#include <gtest/gtest.h>

#include "unit/timeline/timeline_env.h"

namespace vantry::test {
namespace {

// Each test builds a timeline that lacks some posts the server has, then fills that hole from a
// chosen post. The pause is set through a free function and not through the fixture's objects, so
// SetUp shortens it and TearDown must put 500 back for whatever runs next.
class FillFromPost : public ::testing::Test {
  protected:
    void SetUp() override { set_load_here_pause_for_tests(1); }
    void TearDown() override { set_load_here_pause_for_tests(500); }

    // A home timeline holding `held` (newest first), with the server's feed `server`.
    std::shared_ptr<timeline> home(const std::vector<TimelineItem>& held,
                                   const std::vector<TimelineItem>& server) {
        // The order of the two feeds makes the hole. The timeline opens while the backend still
        // serves `held`, and only then is the feed swapped for `server`, so the posts in between
        // exist on the server alone. Pumping before the speech is cleared keeps the opening's
        // announcements out of the texts a test reads later.
        env.backend->set_feed("home", held);
        auto tl = env.open("Home", "home");
        env.backend->set_feed("home", server);
        env.session->currentTimeline = tl;
        env.ui->pump();
        env.speech->clear();
        return tl;
    }

    TimelineEnv env;
    UserPtr alice = make_user("7", "alice");
};

// Takes the first list by value, so a test can use `upper` and `lower` both in the held feed and
// again in the server's.
std::vector<TimelineItem> join(std::vector<TimelineItem> a, const std::vector<TimelineItem>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(FillFromPost, FillsBelowTheAnchorUpToTheKnownItem) {
    // Held: 100..91, then a hole (90..79 not held), then 78..49.
    auto upper = make_posts(100, 10, alice), lower = make_posts(78, 30, alice);
    auto hole = make_posts(90, 12, alice);
    auto tl = home(join(upper, lower), join(join(upper, hole), lower));
    ASSERT_EQ(tl->size(), 40u);
    // The request asks for posts below 91, so the answer starts at 90. Twelve posts, 90 to 79, are
    // new, and 78 is already held, which ends the run with `known` true.
    tl->set_index(9);  // post 91, the last one above the hole
    auto [added, known] = tl->load_here(true);
    EXPECT_EQ(added, 12);
    EXPECT_TRUE(known);
    auto ids = ids_of(*tl);
    ASSERT_EQ(ids.size(), 52u);
    // The twelve new posts take positions 10 to 21, straight after the anchor at 9, and push 78
    // from position 10 to 22.
    for (int k = 0; k < 12; ++k) EXPECT_EQ(ids[10 + k], std::to_string(90 - k));
    EXPECT_EQ(ids[22], "78");
    EXPECT_EQ(tl->index(), 21) << "the cursor goes to the oldest item loaded";
    auto spoken = env.speech->spoken();
    // Guards the index `size() - 2` below, which would wrap around on a shorter list because the
    // size is unsigned.
    ASSERT_GE(spoken.size(), 2u);
    EXPECT_EQ(spoken[spoken.size() - 2], "Gap filled, 12 posts loaded");
    EXPECT_EQ(spoken.back(), "Nothing more to load");
    EXPECT_TRUE(load_here_state(*tl)._load_here_anchor_id.empty()) << "the run's anchor is cleared";
    EXPECT_EQ(env.backend->calls_of("home").back().options.max_id,
              std::optional<std::string>("91"));
}

TEST_F(FillFromPost, EmptyTimelineAndNothingNew) {
    auto tl = home({}, {});
    // With no post to start from, the call returns without counting anything as known.
    EXPECT_EQ(tl->load_here(true), std::make_pair(0, false));
    EXPECT_EQ(env.speech->spoken().back(), "No current post");

    auto posts = make_posts(20, 5, alice);
    auto tl2 = home(posts, posts);
    // The cursor is on 19 and the first post below it, 18, is already held. Nothing is added, yet
    // the hole counts as closed, so the pair is 0 and true.
    tl2->set_index(1);
    EXPECT_EQ(tl2->load_here(true), std::make_pair(0, true));
    EXPECT_EQ(env.speech->spoken().back(), "Gap filled, no new posts");
}

TEST_F(FillFromPost, LoadAllPagesThroughAHoleOfThreePages) {
    // With 40 posts to a page, the 120 missing posts fill exactly three pages, so no known post
    // turns up until a fourth request.
    env.session->prefs->set("count", 40);
    auto upper = make_posts(1000, 5, alice), lower = make_posts(800, 10, alice);
    auto hole = make_posts(995, 120, alice);  // three pages of 40
    auto tl = home(join(upper, lower), join(join(upper, hole), lower));
    tl->set_index(4);
    tl->load_all_here();
    // 5 held above, 120 loaded and 10 held below make 135. The hole runs from position 5 to 124,
    // and its last id is 995 - 119 = 876.
    EXPECT_EQ(tl->size(), 135u);
    EXPECT_EQ(ids_of(*tl)[5], "995");
    EXPECT_EQ(ids_of(*tl)[124], "876");
    auto calls = env.backend->calls_of("home");
    // The four requests checked below need at least one more before them, and the assertion also
    // keeps the subtractions from the size in range.
    ASSERT_GE(calls.size(), 5u);
    // Each pass pages from the oldest item of the pass before; the last one meets 800.
    EXPECT_EQ(calls[calls.size() - 4].options.max_id, std::optional<std::string>("996"));
    EXPECT_EQ(calls[calls.size() - 3].options.max_id, std::optional<std::string>("956"));
    EXPECT_EQ(calls[calls.size() - 2].options.max_id, std::optional<std::string>("916"));
    EXPECT_EQ(calls[calls.size() - 1].options.max_id, std::optional<std::string>("876"));
    auto spoken = env.speech->spoken();
    EXPECT_EQ(spoken.front(), "Loading posts from here...");
    EXPECT_NE(std::find(spoken.begin(), spoken.end(), "Gap filled. 120 posts loaded in total."),
              spoken.end());
    EXPECT_FALSE(tl->loading_all_active());
}

TEST_F(FillFromPost, AFailedFetchIsNotAFilledHole) {
    auto posts = make_posts(20, 5, alice);
    auto tl = home(posts, posts);
    tl->set_index(2);
    // Scripted after home() has opened the timeline, so the failure meets the fill and not the
    // opening.
    env.backend->script("home", FakeAnswer::fail(HttpError("server trouble", 503, "")));
    tl->load_all_here();
    auto spoken = env.speech->spoken();
    // `rfind(text, 0) == 0` asks whether the string starts with the text, so this rules out both
    // the per-page and the total wording of success.
    EXPECT_EQ(std::count_if(spoken.begin(), spoken.end(),
                            [](const std::string& s) { return s.rfind("Gap filled", 0) == 0; }),
              0);
    EXPECT_NE(
        std::find_if(spoken.begin(), spoken.end(),
                     [](const std::string& s) { return s.rfind("Stopped loading: ", 0) == 0; }),
        spoken.end());
    EXPECT_EQ(tl->size(), 5u);
}

TEST_F(FillFromPost, ItemsPushedAboveDuringTheFetchDoNotShiftThePlacement) {
    auto upper = make_posts(100, 5, alice), lower = make_posts(80, 5, alice);
    auto hole = make_posts(95, 3, alice);
    auto tl = home(join(upper, lower), join(join(upper, hole), lower));
    tl->set_index(4);  // post 96
    FakeAnswer answer = FakeAnswer::page(join(hole, lower));
    // The callback runs while the request is under way and puts 103, 102 and 101 on top, which
    // moves the anchor 96 from position 4 to 7. A position remembered from before the fetch would
    // put the hole among the wrong posts; the new ones belong at 8 to 10.
    answer.during = [&] { tl->load(false, false, make_posts(103, 3, alice)); };
    env.backend->script("home", answer);
    auto [added, known] = tl->load_here(false);
    EXPECT_EQ(added, 3);
    EXPECT_TRUE(known);
    EXPECT_EQ(ids_of(*tl),
              (std::vector<std::string>{"103", "102", "101", "100", "99", "98", "97", "96", "95",
                                        "94", "93", "80", "79", "78", "77", "76"}));
    EXPECT_EQ(tl->index(), 10) << "the cursor on the oldest loaded item, 93";
}

TEST_F(FillFromPost, ReversedOrderPutsOlderItemsAboveTheAnchor) {
    // The preference is set before home(), because the timeline has to be in reversed order from
    // the moment it opens.
    env.app.prefs->set("reversed", true);
    auto upper = make_posts(100, 3, alice), lower = make_posts(90, 3, alice);
    auto hole = make_posts(97, 2, alice);
    auto tl = home(join(upper, lower), join(join(upper, hole), lower));
    // Reversed: oldest first: 88 89 90 98 99 100; anchor 98 at position 3.
    ASSERT_EQ(ids_of(*tl), (std::vector<std::string>{"88", "89", "90", "98", "99", "100"}));
    tl->set_index(3);
    auto [added, known] = tl->load_here(false);
    EXPECT_EQ(added, 2);
    EXPECT_TRUE(known);
    EXPECT_EQ(ids_of(*tl),
              (std::vector<std::string>{"88", "89", "90", "96", "97", "98", "99", "100"}));
    // The loaded posts 96 and 97 go in front of the anchor, which moves from position 3 to 5. The
    // cursor number stays 3 but now means 96, the oldest post loaded.
    EXPECT_EQ(tl->index(), 3);
}

}  // namespace
}  // namespace vantry::test
