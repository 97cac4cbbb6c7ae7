// The account session: its preference keys, built-in and saved timelines, the
// current-account rule, the action front, the follower lists and the refresh pass.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/errors.h"
#include "logging_config.h"
#include "session/saved_timelines.h"
#include "session/session_actions.h"
#include "unit/session/session_env.h"

namespace vantry::test::sessenv {
namespace {

// Drives the account session from its stored preferences through to what the user sees or hears:
// timelines opened, window calls, spoken messages and backend requests. Most tests take a
// SessionEnv, write preferences in the stored form, call one session operation and compare the
// names, the preferences or the recorded calls. Lookups, follower lists, thread runners, the
// renderer and the length of a refresh minute are process-wide hooks, so a test that replaces one
// puts it back before it ends. Tests that need real threads join them before the environment goes.
std::vector<std::string> keys_of(const Config& c) { return c.keys(); }

TEST(SessionPrefs, EmptyFolderGetsTheSixteenKeysInOrderAndAStrangeNetworkBecomesMastodon) {
    SessionEnv env;
    // Built by hand rather than with env.session(), which would already have applied the defaults
    // and set the network.
    auto s = std::make_shared<mastodon>(env.app, 0);
    s->apply_default_prefs();
    const std::vector<std::string> expected = {"platform_type",
                                               "user_timelines",
                                               "list_timelines",
                                               "search_timelines",
                                               "custom_timelines",
                                               "instance_timelines",
                                               "remote_user_timelines",
                                               "timeline_order",
                                               "footer",
                                               "soundpack",
                                               "soundpan",
                                               "soundpack_volume",
                                               "mentions_in_notifications",
                                               "last_notifications_id",
                                               "last_mentions_id",
                                               "aliases"};
    // The vectors are compared element by element, so a key added in the middle or moved fails
    // here just as a missing one does.
    EXPECT_EQ(keys_of(*s->prefs), expected);
    EXPECT_EQ(s->prefs->get_string("soundpack"), "default");
    EXPECT_TRUE(s->prefs->get("last_mentions_id").is_null());

    s->prefs->set("platform_type", "friendica");
    // A second call repairs the stored value: the defaults are not only for keys that are absent.
    s->apply_default_prefs();
    EXPECT_EQ(s->prefs->get_string("platform_type"), "mastodon");
}

// stored is the order in the preferences beforehand and stored_after what must be there
// afterwards; names are the timelines actually opened. The last two can differ, because a key may
// stay stored without a timeline for it.
struct OrderCase {
    const char* platform;
    ojson stored;
    ojson stored_after;
    std::vector<std::string> names;
};

// The row's name in test names: the network and the stored order.
void PrintTo(const OrderCase& c, std::ostream* os) {
    *os << c.platform << " order";
    if (c.stored.empty()) *os << " default";
    // The keys are read as strings, so a case with any other kind of entry would throw while its
    // name is printed.
    for (const auto& key : c.stored) *os << " " << key.get<std::string>();
}

class SessionTimelineOrder : public ::testing::TestWithParam<OrderCase> {};

// An empty order opens the default timelines and stays empty. A partial one gets the missing keys
// appended in default order: sent, home becomes sent, home, notifications, mentions, conversations
// on Mastodon. On Bluesky conversations is not added, but if already stored it stays in the list
// and opens nothing.
TEST_P(SessionTimelineOrder, StoredOrderIsCompletedAndUnknownKeysSkipped) {
    const auto& c = GetParam();
    SessionEnv env;
    auto s = env.session(0, c.platform);
    s->prefs->set("timeline_order", c.stored);
    s->create_builtin_timelines();
    EXPECT_EQ(SessionEnv::names(*s), c.names);
    EXPECT_EQ(s->prefs->get("timeline_order"), c.stored_after);
    auto sent = s->get_timeline_by_type("user");
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->name, "Sent");
    // The Sent timeline is a user timeline whose data is the account's own name, which is why it
    // is found by the type "user".
    EXPECT_EQ(sent->data, ojson("me0"));
}

INSTANTIATE_TEST_SUITE_P(
    Session, SessionTimelineOrder,
    ::testing::Values(OrderCase{"mastodon",
                                ojson::array(),
                                ojson::array(),
                                {"Home", "Notifications", "Mentions", "Conversations", "Sent"}},
                      OrderCase{"bluesky",
                                ojson::array(),
                                ojson::array(),
                                {"Home", "Notifications", "Mentions", "Sent"}},
                      OrderCase{"mastodon",
                                {"sent", "home"},
                                {"sent", "home", "notifications", "mentions", "conversations"},
                                {"Sent", "Home", "Notifications", "Mentions", "Conversations"}},
                      OrderCase{"bluesky",
                                {"sent", "home"},
                                {"sent", "home", "notifications", "mentions"},
                                {"Sent", "Home", "Notifications", "Mentions"}},
                      OrderCase{"bluesky",
                                {"conversations", "mentions", "home", "notifications", "sent"},
                                {"conversations", "mentions", "home", "notifications", "sent"},
                                {"Mentions", "Home", "Notifications", "Sent"}}));

TEST(SessionSavedTimelines, EachListRestoresByItsRules) {
    SessionEnv env;
    auto s = env.session();
    // A user entry is either a bare name or an object with a filter. The known filter gives "bob's
    // Media"; the unknown "odd" falls back to the plain title, "dan's Timeline".
    s->prefs->set("user_timelines",
                  ojson::array({"alice",
                                {{"username", "bob"}, {"filter", "posts_with_media"}},
                                {{"username", "dan"}, {"filter", "odd"}}}));
    s->prefs->set("list_timelines",
                  ojson::array({{{"id", "7"}, {"name", "Friends"}}, "plain text"}));
    s->prefs->set("search_timelines", ojson::array({"#tag"}));
    // The feed entry belongs to Bluesky, so this Mastodon session opens only "Local" and leaves
    // the feed stored.
    s->prefs->set("custom_timelines",
                  ojson::array({{{"type", "local"}, {"id", nullptr}},
                                {{"type", "feed"}, {"id", "at://x"}, {"name", "F"}}}));
    // The entry with the empty address opens nothing, but is still counted among the stored ones
    // below.
    s->prefs->set("instance_timelines",
                  ojson::array({{{"url", ""}}, {{"url", "https://a.example"}}}));
    s->prefs->set("remote_user_timelines", ojson::array({{{"url", "https://b.example"},
                                                          {"username", "carol"},
                                                          {"filter", "posts_no_boosts"}}}));
    s->restore_saved_timelines();
    EXPECT_EQ(
        SessionEnv::names(*s),
        (std::vector<std::string>{"alice's Timeline", "bob's Media", "dan's Timeline",
                                  "Friends List", "#tag Search", "Local", "https://a.example Local",
                                  "@carol@b.example's No Boosts"}));
    // The plain-text list entry is dropped; skipped entries of other lists stay.
    EXPECT_EQ(s->prefs->get("list_timelines").size(), 1u);
    EXPECT_EQ(s->prefs->get("custom_timelines").size(), 2u);
    EXPECT_EQ(s->prefs->get("instance_timelines").size(), 2u);
    // Saved timelines open silently.
    for (const auto& p : env.audio->played())
        EXPECT_EQ(p.path.find("open"), std::string::npos) << p.path;
}

TEST(SessionSavedTimelines, BlueskyKeepsMastodonOnlyEntriesWithoutTimelines) {
    SessionEnv env;
    auto s = env.session(0, "bluesky");
    // A Mastodon session would drop this plain-text entry. Bluesky does not go through the lists
    // at all, so it must still be there afterwards.
    s->prefs->set("list_timelines", ojson::array({"plain text"}));
    s->prefs->set("custom_timelines", ojson::array({{{"type", "feed"}, {"id", "at://x"}}}));
    s->restore_saved_timelines();
    // The feed entry has no name of its own, so the timeline gets the general title "Feed".
    EXPECT_EQ(SessionEnv::names(*s), (std::vector<std::string>{"Feed"}));
    EXPECT_EQ(s->prefs->get("list_timelines").size(), 1u);
}

// Closing a timeline takes the entry that opened it; when its subject is gone, every
// entry naming it goes.
TEST(SessionSavedTimelines, RemovingTheEntryOfATimeline) {
    // data is what the open timeline carries and stored the list before removal. after_close is
    // the list expected for SavedEntries::first, after_gone the one for SavedEntries::all.
    struct Case {
        const char* key;
        const char* type;
        ojson data;
        ojson stored;
        ojson after_close;
        ojson after_gone;
    };
    const ojson bob_media = {{"username", "bob"}, {"filter", "posts_with_media"}};
    const ojson bob = {{"username", "bob"}};
    const ojson list7 = {{"id", "7"}, {"name", "Friends"}};
    const ojson local = {{"type", "local"}, {"id", nullptr}};
    const ojson federated = {{"type", "federated"}, {"id", nullptr}};
    const ojson site = {{"url", "https://a.example"}};
    const ojson carol = {{"url", "https://b.example"}, {"username", "carol"}};
    // Bare strings may be stored twice: closing takes the first "bob" and leaves the second, while
    // a vanished subject takes both. For object entries equal duplicates go together even on
    // closing, as with list7. The form counts as well: the string "bob" does not match the object
    // that names bob without a filter, nor does bob_media.
    const Case cases[] = {
        {"user_timelines", "user", "bob", {"bob", bob, "bob"}, {bob, "bob"}, {bob}},
        {"user_timelines", "user", bob_media, {bob_media, bob, bob_media}, {bob}, {bob}},
        {"search_timelines",
         "search",
         "cats",
         {"cats", "dogs", "cats"},
         {"dogs", "cats"},
         {"dogs"}},
        {"list_timelines", "list", "7", {list7, list7}, ojson::array(), ojson::array()},
        {"custom_timelines", "local", nullptr, {federated, local}, {federated}, {federated}},
        {"instance_timelines",
         "instance",
         "https://a.example",
         {site},
         ojson::array(),
         ojson::array()},
        {"remote_user_timelines",
         "remote_user",
         carol,
         {carol, {{"url", "https://b.example"}}},
         {{{"url", "https://b.example"}}},
         {{{"url", "https://b.example"}}}},
    };
    for (const Case& c : cases) {
        // Each mode gets a fresh environment, because the removal changes the stored list that the
        // other mode has to start from.
        for (SavedEntries which : {SavedEntries::first, SavedEntries::all}) {
            SessionEnv env;
            auto s = env.session();
            s->prefs->set(c.key, c.stored);
            // The title "x" matches no entry, so the removal has to work from the type and the
            // data.
            auto tl = timeline::create(*s, "x", c.type, c.data, nullptr, nullptr, true);
            remove_saved_timeline_definition(*s, *tl, which);
            EXPECT_EQ(s->prefs->get(c.key),
                      which == SavedEntries::first ? c.after_close : c.after_gone)
                << c.type << " " << c.data.dump()
                << (which == SavedEntries::first ? " closed" : " gone");
        }
    }
}

// A saved timeline goes only when the server says its subject is gone for good.
TEST(SessionSavedTimelines, OnlyAFinalAnswerRemovesTheEntry) {
    // Status 0 stands for a request that got no HTTP answer; timed_out tells a timeout from other
    // such failures.
    struct Row {
        int status;
        bool timed_out;
        bool removed;
    };
    // 404 and 410 say that the user does not exist. No answer, a timeout, 503 and 429 can pass, so
    // removing the entries on those would lose timelines during an outage.
    for (const Row& row : {Row{404, false, true}, Row{410, false, true}, Row{0, false, false},
                           Row{0, true, false}, Row{503, false, false}, Row{429, false, false}}) {
        SessionEnv env;
        auto s = env.session();
        TimelineLookups lookups;
        // Each lookup fails in the same way, so both "alice" and "bob" meet the error and the list
        // ends with either 0 or 2 entries.
        lookups.lookup_user_name = [row](mastodon&, const std::string&) -> UserPtr {
            throw HttpError("lookup failed", row.status, {}, row.timed_out);
        };
        set_timeline_lookups(lookups);
        s->prefs->set("user_timelines", ojson::array({"alice", "bob"}));
        s->restore_saved_timelines();
        // The hook is process-wide, so the failing lookup is taken out before the checks and
        // cannot reach a later test.
        set_timeline_lookups({});
        // In no case does a timeline open; the rows differ only in whether the entries survive for
        // the next start.
        EXPECT_TRUE(SessionEnv::names(*s).empty());
        EXPECT_EQ(s->prefs->get("user_timelines").size(), row.removed ? 0u : 2u)
            << "status " << row.status;
    }
}

TEST(SessionCurrentAccount, ExactlyOneOfManyConcurrentSessionsBecomesCurrentAndTitlesTheWindow) {
    SessionEnv env;
    std::vector<std::shared_ptr<mastodon>> all;
    for (int i = 0; i < 8; ++i) all.push_back(env.session(i));
    std::vector<std::thread> threads;
    // The threads race for the same empty place. Each lambda holds its own shared pointer to its
    // session, so it does not depend on the loop variable.
    for (auto& s : all) threads.emplace_back([s] { s->take_current_place(s); });
    for (auto& t : threads) t.join();
    // Window calls are posted to the UI, so they are pumped only after the joins; before that a
    // title could still be on its way.
    env.ui->pump();
    int titles = 0;
    // The comparison gives 0 or 1, so the sum counts the calls that begin with "set_title ".
    for (const auto& c : env.window->calls()) titles += c.rfind("set_title ", 0) == 0;
    EXPECT_EQ(titles, 1);
    auto current = env.app.currentAccount;
    ASSERT_TRUE(current);
    // Which session wins is up to the scheduler. The title must name the one that currentAccount
    // holds, not merely some session.
    EXPECT_EQ(env.window->calls().back(), "set_title " + current->me_acct() + " - Vantry 0.5.0");
}

TEST(SessionCurrentAccount, FinishPostsTheListRefillForTheCurrentAccountOnly) {
    SessionEnv env;
    // Drops the session's background jobs unrun, so that nothing but the calls made here can reach
    // the window.
    set_session_thread_runner([](std::function<void()>) {});
    auto a = env.session(0);
    auto b = env.session(1);
    a->take_current_place(a);
    // The first session already holds the place, so this changes nothing and sets no title.
    b->take_current_place(b);
    a->finish_construction(a);
    b->finish_construction(b);
    env.ui->pump();
    set_session_thread_runner(nullptr);
    const std::vector<std::string> expected = {"set_title me0 - Vantry 0.5.0", "refreshTimelines",
                                               "select_timeline_row 0", "on_list_change"};
    // The whole list is compared: one title and one refill, both for the first session. The second
    // session adds nothing, although its construction finishes too.
    EXPECT_EQ(env.window->calls(), expected);
}

// --- action front ------------------------------------------------------------

class RecordingBackend : public FakeBackend {
  public:
    using FakeBackend::FakeBackend;
    // Follow and block are noted with the id they receive, which shows what the session made of
    // the name it was given.
    bool follow(const std::string& id) override { return note("follow " + id); }
    bool block(const std::string& id) override { return note("block " + id); }
    StatusPtr post(const std::string&, const std::optional<std::string>&,
                   const std::optional<std::string>&, const std::optional<std::string>&,
                   const json&) override {
        // Status 0 makes this a connection failure rather than an answer from the server.
        throw HttpError("Could not connect to server", 0);
    }
    std::vector<UserPtr> followers_list, following_list;
    std::vector<std::string> calls;

  private:
    // Returning true lets the action count as done, which the session reports as an optional
    // holding true.
    bool note(std::string c) {
        calls.push_back(std::move(c));
        return true;
    }
};

// Swaps the backend made by session() for the recording one, giving it the same own user. Alice
// goes into its user cache, so her name can be resolved to id 42.
struct ActionEnv : SessionEnv {
    ActionEnv() {
        s = session();
        backend = std::make_shared<RecordingBackend>(app, "mastodon");
        backend->set_me(s->me);
        s->_platform = backend;
        alice = make_user("42", "alice");
        backend->user_cache->add_user(alice);
    }
    std::shared_ptr<mastodon> s;
    std::shared_ptr<RecordingBackend> backend;
    UserPtr alice;
};

TEST(SessionActions, NamesAreResolvedDigitsGoStraightUnknownNamesAreSpoken) {
    ActionEnv env;
    // Leading @ signs are stripped, however many there are, before the name is looked up; alice
    // then becomes "42".
    EXPECT_EQ(env.s->follow("@@alice"), std::optional<bool>(true));
    EXPECT_EQ(env.s->follow("12345"), std::optional<bool>(true));
    // An unresolved name gives no value instead of false, and no request: the recorded calls below
    // hold the two follows only.
    EXPECT_EQ(env.s->block("nobody"), std::nullopt);
    EXPECT_EQ(env.backend->calls, (std::vector<std::string>{"follow 42", "follow 12345"}));
    EXPECT_EQ(env.spoken(), (std::vector<std::string>{"User not found"}));
}

// On Bluesky a user id is a DID: it is looked up as an id (a profile lookup), never
// matched against handles. Elsewhere "did:..." is only a name.
TEST(SessionActions, BlueskyDidsAreResolvedAsIds) {
    SessionEnv env;
    auto s = env.session(0, "bluesky");
    auto backend = std::make_shared<RecordingBackend>(env.app, "bluesky");
    backend->set_me(s->me);
    s->_platform = backend;
    // The user is known to the backend but not put into the user cache, so the id can be found
    // only by asking the backend.
    backend->users.push_back(make_user("did:plc:carol", "carol.bsky.social"));
    EXPECT_EQ(s->follow("did:plc:carol"), std::optional<bool>(true));
    EXPECT_EQ(s->block("did:plc:nobody"), std::nullopt);
    // A leading @ is stripped from a DID too, and the call arrives with the bare id.
    EXPECT_EQ(s->block("@did:plc:carol"), std::optional<bool>(true));
    EXPECT_EQ(backend->calls,
              (std::vector<std::string>{"follow did:plc:carol", "block did:plc:carol"}));
    EXPECT_EQ(env.spoken(), (std::vector<std::string>{"User not found"}));
    // The lookup used for opening timelines follows the same rule and returns the full user,
    // handle included.
    auto found = lookup_user_name(*s, "did:plc:carol");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->acct, "carol.bsky.social");

    // The same user and text on a Mastodon session: the DID is taken for a name, and no user has
    // that name.
    ActionEnv m;
    m.backend->users.push_back(make_user("did:plc:carol", "carol.bsky.social"));
    EXPECT_EQ(m.s->follow("did:plc:carol"), std::nullopt);
}

TEST(SessionActions, AFailedPostIsSpokenAndReportsNoPost) {
    ActionEnv env;
    // The error from the backend does not reach the caller. It becomes a null post, and its text
    // is what is spoken.
    EXPECT_EQ(env.s->post("hello"), nullptr);
    EXPECT_EQ(env.spoken(), (std::vector<std::string>{"Could not connect to server"}));
}

UserPtr user_last_posted(const std::string& id, const std::string& date) {
    auto u = make_user(id, "u" + id);
    // The date goes into the raw platform data, where the session reads it; an empty one becomes
    // JSON null, as for an account that has never posted.
    u->_platform_data =
        json{{"id", id}, {"last_status_at", date.empty() ? json(nullptr) : json(date)}};
    return u;
}

TEST(SessionFollowerLists, DerivedListsKeepTheirSourceOrder) {
    ActionEnv env;
    auto u1 = make_user("1", "one"), u2 = make_user("2", "two"), u3 = make_user("3", "three"),
         u4 = make_user("4", "four");
    int calls = 0;
    // Stands in for the paged requests. Followers come as 3, 1, 4 and followed users as 1, 2, 3,
    // so the order of a result shows which list it was taken from.
    set_follow_list_fetcher("mastodon", [&](PlatformAccount&, bool followers, const std::string& id,
                                            int limit, int pages) {
        ++calls;
        EXPECT_EQ(id, env.s->me_id());
        EXPECT_EQ(limit, 80);
        EXPECT_EQ(pages, 4);
        return followers ? std::vector<UserPtr>{u3, u1, u4} : std::vector<UserPtr>{u1, u2, u3};
    });
    auto ids = [](const std::vector<UserPtr>& l) {
        std::vector<std::string> out;
        for (const auto& u : l) out.push_back(u->id);
        return out;
    };
    // Mutuals are 1 and 3 in the order of the followed list; by followers it would be 3, 1.
    EXPECT_EQ(ids(env.s->mutual_following()), (std::vector<std::string>{"1", "3"}));
    EXPECT_EQ(ids(env.s->not_following()), (std::vector<std::string>{"4"}));
    EXPECT_EQ(ids(env.s->not_following_me()), (std::vector<std::string>{"2"}));
    // Three derived lists with two fetches each: nothing is kept from one list to the next.
    EXPECT_EQ(calls, 6);

    // A failed page is an error, never a shorter list.
    set_follow_list_fetcher(
        "mastodon",
        [](PlatformAccount&, bool followers, const std::string&, int, int) -> std::vector<UserPtr> {
            // Only the followers fail. Had the error been taken for an empty list, everyone
            // followed would appear as not following back.
            if (followers) throw HttpError("Internal Server Error", 500);
            return {};
        });
    EXPECT_THROW(env.s->not_following_me(), HttpError);
    // The fetcher is process-wide and has to go before the test ends, or later tests would get
    // these answers.
    set_follow_list_fetcher("mastodon", nullptr);
}

TEST(SessionFollowerLists, HaventPostedCountsCalendarYearsBeforeTheLastOne) {
    ActionEnv env;
    std::time_t now = std::time(nullptr);
    std::tm local{};
    // The year is taken in local time, and the dates below are built from it, so the test does not
    // age.
    localtime_r(&now, &local);
    const int y = local.tm_year + 1900;
    // The limit is the calendar year, not twelve months. If the year is 2025, 2023-12-31 counts as
    // not posted and 2024-01-01, one day later, does not.
    auto a = user_last_posted("1", std::to_string(y - 2) + "-12-31");
    auto b = user_last_posted("2", std::to_string(y - 1) + "-01-01");
    // Without a date nothing is known about the last post, so this user is left out instead of
    // being listed as silent.
    auto c = user_last_posted("3", "");
    auto d = user_last_posted("4", std::to_string(y - 5) + "-06-01");
    set_follow_list_fetcher("mastodon",
                            [&](PlatformAccount&, bool followers, const std::string&, int, int) {
                                // The list is about people the account follows, so followers must
                                // not be requested.
                                EXPECT_FALSE(followers);
                                return std::vector<UserPtr>{a, b, c, d};
                            });
    auto got = env.s->havent_posted();
    // Taken out before the ASSERT below, which can leave the test early; the lambda refers to
    // local variables.
    set_follow_list_fetcher("mastodon", nullptr);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0]->id, "1");
    EXPECT_EQ(got[1]->id, "4");
}

// --- refresh pass --------------------------------------------------------------

TEST(SessionRefresh, APassLoadsEveryTimelineButThreadsAndEmptiesTheUnknownUsersOnBluesky) {
    SessionEnv env;
    auto s = env.session(0, "bluesky");
    auto b = SessionEnv::fake(s);
    s->create_builtin_timelines();
    // Creating the timelines has already loaded them, as the workers run at once here. Without
    // clearing, the counts below would include those first requests.
    b->clear_calls();
    // Looking up an id the cache does not have is what puts it on the list of unknown users; the
    // ASSERT makes sure there is something for the pass to clear.
    b->user_cache->lookup_by_id("did:plc:unknown");
    ASSERT_FALSE(b->user_cache->unknown_users().empty());
    EXPECT_TRUE(s->refresh_pass());
    EXPECT_EQ(b->calls_of("home").size(), 1u);
    EXPECT_EQ(b->calls_of("notifications").size(), 1u);
    EXPECT_TRUE(b->user_cache->unknown_users().empty());
}

TEST(SessionRefresh, TheThreadWaitsUpdateTimeAndEndsAtCleanup) {
    SessionEnv env;
    // Shortens the minute so that an update_time of 2 means 200 ms; the check after 50 ms falls
    // well before the first pass.
    set_refresh_minute_for_tests(std::chrono::milliseconds(100));
    env.app.prefs->set("update_time", 2);
    auto s = env.session();
    s->create_builtin_timelines();
    auto b = SessionEnv::fake(s);
    b->clear_calls();
    std::thread t([s] { timelineThread(s); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(b->calls_of("home").empty());  // not before two "minutes"
    // Polls for up to 1000 times 5 ms, about five seconds, so a slow machine does not fail the
    // test and a quick one does not wait.
    for (int i = 0; i < 1000 && b->calls_of("home").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(b->calls_of("home").empty());
    // The loop ends only because of this call, so it must come before the join; the other way
    // round the test would hang.
    s->cleanup();
    t.join();
    set_refresh_minute_for_tests(std::chrono::milliseconds(60'000));
}

// An error no timeline handles (here a line that cannot be rendered for auto-read)
// ends the thread; it says so once, spoken and in the log.
TEST(SessionRefresh, TheThreadSaysOnceWhyItEnded) {
    SessionEnv env;
    TempDir logs;
    setup_logging(logs.str(), false);
    set_refresh_minute_for_tests(std::chrono::milliseconds(1));
    env.app.prefs->set("update_time", 1);
    auto s = env.session();
    s->create_builtin_timelines();
    auto home = s->get_timeline_by_type("home");
    // Turns auto-read on, so that new posts are rendered for speech during the refresh, which is
    // where the broken renderer is reached.
    home->read = true;
    // The feed is filled only after the timelines were created and loaded, so both posts are new
    // to the background pass.
    SessionEnv::fake(s)->set_feed("home", make_posts(9, 2, make_user("9", "a")));
    TimelineRenderer broken;
    broken.process_status = [](const UniversalStatus&, const mastodon*) -> std::string {
        throw std::runtime_error("the template broke");
    };
    set_timeline_renderer(broken);
    std::thread t([s] { timelineThread(s); });
    // No cleanup() comes first on purpose: if the thread survived the error, this join would not
    // return.
    t.join();  // it ends by itself
    set_timeline_renderer({});
    set_refresh_minute_for_tests(std::chrono::milliseconds(60'000));
    const std::string said = "The background refresh of me0 stopped: the template broke";
    // The whole list is compared, so a message repeated on every pass would fail, not only a
    // missing one.
    EXPECT_EQ(env.spoken(), std::vector<std::string>{said});
    // Log lines may still be buffered, so they are flushed before the file is read.
    flush_logs();
    const std::string log = read_file(logs.path() / "vantry.log");
    EXPECT_NE(log.find("ERROR - session_refresh"), std::string::npos) << log;
    EXPECT_NE(log.find(said), std::string::npos) << log;
}

// --- addresses -------------------------------------------------------------------

TEST(SessionAddresses, InstanceUrlCheck) {
    struct Row {
        const char* url;
        bool ok;
    };
    for (const Row& r :
         {Row{"https://localhost:3000", true}, Row{"https://mastodon.social", true},
          Row{"mastodon.social", true}, Row{"https://intranet", false}, Row{"   ", false},
          Row{"https://", false}, Row{"http://127.0.0.1:8080", true}, Row{"http://localhost", true},
          Row{"http://[::1]:3000", true}, Row{"http://mastodon.social", false},
          Row{"http://localhost.evil.example", false}, Row{"http://127.0.0.1.evil.example", false},
          Row{"HTTP://mastodon.social", false}, Row{"ftp://mastodon.social", false}})
        EXPECT_EQ(is_valid_instance_url(r.url), r.ok) << r.url;
    // Surrounding white space is removed, line breaks included, and a missing scheme becomes
    // https. An address with a scheme keeps it, as the next check shows.
    EXPECT_EQ(normalize_instance_url("  mastodon.social \n"), "https://mastodon.social");
    EXPECT_EQ(normalize_instance_url("http://localhost:3000"), "http://localhost:3000");
}

TEST(SessionAddresses, BlueskyDialogRule) {
    // The handle is trimmed, but blanks in the password are kept, since they may be part of it. A
    // service address of blanks counts as none and gives the default.
    auto c = bluesky_credentials_from("  me.bsky.social ", " pass word ", "   ");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->handle, "me.bsky.social");
    EXPECT_EQ(c->password, " pass word ");
    EXPECT_EQ(c->service_url, BLUESKY_SERVICE_DEFAULT);
    EXPECT_FALSE(bluesky_credentials_from("", "secret", ""));
    EXPECT_FALSE(bluesky_credentials_from("me", "", ""));
}

TEST(SessionAddresses, OnlyARefusalCountsAsWrongCredentials) {
    // Only 400 and 401 are the server turning the sign-in down. No answer, a timeout, 503 and 429
    // say nothing about the password, so the user should not be told that it is wrong.
    EXPECT_TRUE(is_bluesky_refusal(HttpError("AuthenticationRequired", 401)));
    EXPECT_TRUE(is_bluesky_refusal(HttpError("InvalidRequest", 400)));
    EXPECT_FALSE(is_bluesky_refusal(HttpError("no answer", 0)));
    EXPECT_FALSE(is_bluesky_refusal(HttpError("slow", 0, {}, true)));
    EXPECT_FALSE(is_bluesky_refusal(HttpError("busy", 503)));
    EXPECT_FALSE(is_bluesky_refusal(HttpError("later", 429)));
    // An error that is not an HttpError carries no status, so it cannot be a refusal.
    EXPECT_FALSE(is_bluesky_refusal(Error("other")));
}

}  // namespace
}  // namespace vantry::test::sessenv

namespace vantry::test::sessenv {
namespace {

// Counts stream starts instead of opening a stream. The counter is atomic because the start may
// come from whichever thread finishes the last load.
struct StreamCounting : mastodon {
    using mastodon::mastodon;
    std::atomic<int> starts{0};
    void start_stream() override { ++starts; }
};

// Repeats the set-up of SessionEnv::session(), which can only make a plain mastodon. Adding the
// session to env.sessions leaves its clean-up to the environment.
std::shared_ptr<StreamCounting> counting_session(SessionEnv& env) {
    auto s = std::make_shared<StreamCounting>(env.app, 0);
    s->apply_default_prefs();
    auto b = std::make_shared<FakeBackend>(env.app, "mastodon");
    auto me = make_user("1", "me0");
    b->set_me(me);
    s->me = me;
    s->_platform = b;
    env.sessions.push_back(s);
    return s;
}

TEST(SessionFirstLoads, TheStreamStartsOnlyAfterConstructionAndTheLastPendingLoad) {
    // Background jobs of the session are dropped, so starts can change only through the calls made
    // here.
    set_session_thread_runner([](std::function<void()>) {});
    for (bool streaming : {false, true}) {
        // Loads done before the end of construction: the stream starts at its end.
        SessionEnv env;
        env.app.prefs->set("streaming", streaming);
        auto s = counting_session(env);
        s->create_builtin_timelines();
        // The loads ran at once and are over, but construction is not: finished loads alone must
        // not start the stream.
        EXPECT_EQ(s->starts.load(), 0);
        s->finish_construction(s);
        EXPECT_EQ(s->starts.load(), streaming ? 1 : 0);
    }
    {
        // Loads still running: the stream waits for the last of them.
        SessionEnv env;
        env.app.prefs->set("streaming", true);
        std::vector<std::function<void()>> queued;
        // Holds the first loads back, so that construction can end while all of them are pending.
        set_timeline_worker_runner(
            [&](std::function<void()> w) { queued.push_back(std::move(w)); });
        auto s = counting_session(env);
        s->create_builtin_timelines();
        s->finish_construction(s);
        EXPECT_EQ(s->starts.load(), 0);
        // The five first loads; what they queue in turn (cache writes) waits.
        std::vector<std::function<void()>> loads;
        // Takes the loads out, so that anything they queue while running lands in the emptied
        // vector and does not disturb the loop.
        loads.swap(queued);
        // One load for each built-in Mastodon timeline: Home, Notifications, Mentions,
        // Conversations and Sent.
        ASSERT_EQ(loads.size(), 5u);
        // The bound i + 1 leaves out the last job: four of five are done and the stream must still
        // wait.
        for (std::size_t i = 0; i + 1 < loads.size(); ++i) loads[i]();
        EXPECT_EQ(s->starts.load(), 0);
        loads.back()();
        EXPECT_EQ(s->starts.load(), 1);
        // The queueing runner refers to a local vector that is destroyed before env, so it is
        // replaced while that vector still exists.
        set_timeline_worker_runner([](std::function<void()> work) { work(); });
    }
    set_session_thread_runner(nullptr);
}

}  // namespace
}  // namespace vantry::test::sessenv
