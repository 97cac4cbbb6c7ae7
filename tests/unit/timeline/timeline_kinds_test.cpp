// The kinds table: what each kind fetches with which subject, its flags and cues.
#include <gtest/gtest.h>

#include "timeline_env.h"

namespace vantry::test {
namespace {

// One row of the table: what to open on which platform, and what the first load must then have
// done.
struct KindCase {
    std::string platform;
    std::string type;
    std::string name;
    ojson data;
    std::string op;       // the backend operation called by the first load ("" = none)
    std::string subject;  // its subject
    bool removable;
    bool open_cue;  // played when opened not silently
    bool hidden;    // hidden by the kind itself (unsupported)
};

void PrintTo(const KindCase& c, std::ostream* os) {
    *os << c.platform << "/" << c.type << "/" << c.name;
}

class TimelineKinds : public ::testing::TestWithParam<KindCase> {};

TEST_P(TimelineKinds, FetchFlagsAndCue) {
    const KindCase& c = GetParam();
    // The platform name reaches both the session's preferences and the fake backend, so a row is
    // tested against the rules of its own network.
    TimelineEnv env(c.platform);
    // The only user the lookup can find: "bob" becomes the subject "7", while "ghost" has no match
    // and stays as it is.
    env.backend->users.push_back(make_user("7", "bob"));
    // The Sent timeline is opened with the session's own user, so it fetches with subject "1" and
    // not with its data "me".
    auto tl = env.open(c.name, c.type, c.data, c.name == "Sent" ? env.session->me : nullptr,
                       /*silent=*/false);

    EXPECT_EQ(tl->removable, c.removable);
    // The cue depends on the kind, not on removable: Local can be removed and yet opens without a
    // sound.
    EXPECT_EQ(env.count_cue("open"), c.open_cue ? 1 : 0);
    EXPECT_EQ(tl->hide.load(), c.hidden);
    EXPECT_FALSE(tl->initial.load());  // the first load completed (or was refused)

    std::vector<FakeCall> fetches;
    // Looking up a user or the members of a list are side calls. They are left out so that the
    // count below covers only the fetch of the timeline itself.
    for (const auto& call : env.backend->calls())
        if (call.op != "search_users" && call.op != "list_members") fetches.push_back(call);
    // A kind the network does not support must make no fetch at all, so there is no subject or
    // limit to check.
    if (c.op.empty()) {
        EXPECT_TRUE(fetches.empty());
        return;
    }
    ASSERT_EQ(fetches.size(), 1u);
    EXPECT_EQ(fetches[0].op, c.op);
    EXPECT_EQ(fetches[0].subject, c.subject);
    // 40 is the "count" preference set by the environment; on Bluesky the limit is 100 whatever
    // that preference says.
    EXPECT_EQ(fetches[0].limit, c.platform == "bluesky" ? 100 : 40);
    // A first load asks for the newest page, so it carries neither of the two paging ids.
    EXPECT_FALSE(fetches[0].options.since_id);
    EXPECT_FALSE(fetches[0].options.max_id);
}

const ojson kBobMedia = ojson{{"username", "bob"}, {"filter", "posts_with_media"}};
// The remote_user row expects these three values as one subject, in the order url, username,
// filter, joined by "|".
const ojson kRemote =
    ojson{{"url", "https://remote.example"}, {"username", "carol"}, {"filter", "posts_no_boosts"}};

// For bob's Media the data is an object, yet the subject is the same "7" as for his plain
// timeline; the media filter travels in the options. The two unsupported Bluesky rows keep the
// removable flag and open cue of their kind, so a hidden list still plays "open" once.
INSTANTIATE_TEST_SUITE_P(
    TimelineKindsTable, TimelineKinds,
    ::testing::Values(
        KindCase{"mastodon", "home", "Home", nullptr, "home", "", false, false, false},
        KindCase{"mastodon", "notifications", "Notifications", nullptr, "notifications", "", false,
                 false, false},
        KindCase{"mastodon", "mentions", "Mentions", nullptr, "mentions", "", false, false, false},
        KindCase{"mastodon", "conversations", "Conversations", nullptr, "conversations", "", false,
                 false, false},
        KindCase{"mastodon", "user", "Sent", "me", "user", "1", false, false, false},
        KindCase{"mastodon", "user", "bob's Timeline", "bob", "user", "7", true, true, false},
        KindCase{"mastodon", "user", "bob's Media", kBobMedia, "user", "7", true, true, false},
        // No user found: the handle stands in for the id.
        KindCase{"mastodon", "user", "ghost's Timeline", "ghost", "user", "ghost", true, true,
                 false},
        KindCase{"mastodon", "list", "Friends List", "42", "list", "42", true, true, false},
        KindCase{"mastodon", "search", "#tag Search", "#tag", "search", "#tag", true, true, false},
        KindCase{"mastodon", "local", "Local", "local", "local", "", true, false, false},
        KindCase{"mastodon", "federated", "Federated", "federated", "federated", "", true, false,
                 false},
        KindCase{"mastodon", "favourites", "Favourites", "favourites", "favourites", "", true,
                 false, false},
        KindCase{"mastodon", "bookmarks", "Bookmarks", "bookmarks", "bookmarks", "", true, false,
                 false},
        KindCase{"mastodon", "instance", "remote.example Local", "https://remote.example",
                 "instance", "https://remote.example", true, true, false},
        KindCase{"mastodon", "remote_user", "@carol@remote.example's No Boosts", kRemote,
                 "remote_user", "https://remote.example|carol|posts_no_boosts", true, true, false},
        KindCase{"mastodon", "pinned", "Pinned", "pinned", "pinned", "", true, false, false},
        KindCase{"mastodon", "scheduled", "Scheduled", "scheduled", "scheduled", "", true, false,
                 false},
        KindCase{"mastodon", "quotes", "Quotes", "55", "quotes", "55", true, false, false},
        KindCase{"bluesky", "home", "Home", nullptr, "home", "", false, false, false},
        KindCase{"bluesky", "feed", "Feed", "at://feed", "feed", "at://feed", true, false, false},
        // Unsupported on the network: hidden, and no fetch at all.
        KindCase{"bluesky", "list", "Friends List", "42", "", "", true, true, true},
        KindCase{"bluesky", "conversations", "Conversations", nullptr, "", "", false, false,
                 true}));

// Unlike the unsupported kinds in the table, which are built and hidden, these throw: bookmarks on
// Bluesky, feed on Mastodon, and a name that is in no table. Since open() appends only after
// creation, no half-made timeline stays in the session.
TEST(TimelineKindsExtra, KindWithoutFetchOnTheNetworkFailsToConstruct) {
    TimelineEnv env("bluesky");
    EXPECT_THROW(env.open("Bookmarks", "bookmarks", "bookmarks"), std::exception);
    TimelineEnv mastodon_env;
    EXPECT_THROW(mastodon_env.open("Feed", "feed", "at://x"), std::exception);
    EXPECT_THROW(mastodon_env.open("Odd", "no_such_kind"), std::exception);
}

TEST(TimelineKindsExtra, UserFilterIsPassedAndListMembersAreFetched) {
    TimelineEnv env;
    env.backend->users.push_back(make_user("7", "bob"));
    env.backend->list_members = {make_user("7", "bob"), make_user("8", "dan")};
    auto user_tl = env.open("bob's Media", "user", kBobMedia);
    ASSERT_EQ(env.backend->calls_of("user").size(), 1u);
    // The filter must arrive here as an option, because the subject holds nothing but the user id.
    EXPECT_EQ(env.backend->calls_of("user")[0].options.filter, "posts_with_media");
    ASSERT_TRUE(user_tl->user);
    // The user found by the name lookup is kept on the timeline.
    EXPECT_EQ(user_tl->user->id, "7");

    auto list_tl = env.open("Friends List", "list", "42");
    // Members are kept as ids, in the order in which the backend returned them.
    EXPECT_EQ(list_tl->members(), (std::vector<std::string>{"7", "8"}));
}

// A record belongs to an account id and a timeline name. "1" is the id of the session's user, so
// Home takes mute and read from its record, while the record under "other" must not touch
// Mentions. Both are written before opening, because the switches are copied when the timeline is
// created.
TEST(TimelineKindsExtra, SettingsRecordSwitchesAreCopiedAtCreation) {
    TimelineEnv env;
    env.app.update_timeline_settings("1", "Home",
                                     [](TimelineSettings& s) { s.mute = s.read = true; });
    env.app.update_timeline_settings("other", "Mentions",
                                     [](TimelineSettings& s) { s.mute = s.read = s.hide = true; });
    auto home = env.open("Home", "home");
    auto mentions = env.open("Mentions", "mentions");
    EXPECT_TRUE(home->mute.load());
    EXPECT_TRUE(home->read.load());
    EXPECT_FALSE(home->hide.load());
    EXPECT_FALSE(mentions->mute.load());  // another account's record
    EXPECT_FALSE(mentions->hide.load());
}

// add() creates and appends in one call, and also asks the window to refill its list, which the
// environment's open() leaves out.
TEST(TimelineKindsExtra, AddAppendsAndRefillsTheTimelineList) {
    TimelineEnv env;
    auto tl = add(*env.session, "Home", "home");
    ASSERT_EQ(env.session->timelines.size(), 1u);
    EXPECT_EQ(env.session->timelines[0], tl);
    auto calls = env.window->calls();
    // Only the presence of the call is checked, so add() may ask the window for other things as
    // well.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "refreshTimelines"), calls.end());
}

}  // namespace
}  // namespace vantry::test
