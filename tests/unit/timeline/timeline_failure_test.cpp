// What a failed fetch does: always reported; only a final answer about the
// timeline's subject closes a saved timeline and drops its saved entry.
#include <gtest/gtest.h>

#include <algorithm>

#include "timeline_env.h"

namespace vantry::test {
namespace {

struct FailureCase {
    std::string label;
    std::string type;
    std::string name;
    ojson data;
    std::string pref;  // the saved list the entry lives in ("" = none)
    ojson entry;       // the saved entry of this timeline
    std::function<std::exception_ptr()> error;
    bool closes;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.label; }

template <typename E>
std::function<std::exception_ptr()> err(E e) {
    return [e] { return std::make_exception_ptr(e); };
}

class TimelineFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(TimelineFailure, ClosesOnlyOnAFinalAnswer) {
    const FailureCase& c = GetParam();
    TimelineEnv env;
    env.backend->users.push_back(make_user("7", "bob"));
    auto home = env.open("Home", "home");
    ojson other_entry = c.entry.is_object() ? ojson{{"id", "999"},
                                                    {"name", "Other"},
                                                    {"url", "https://other.example"},
                                                    {"username", "zed"}}
                                            : ojson("zed");
    if (!c.pref.empty()) env.session->prefs->set(c.pref, ojson::array({c.entry, other_entry}));

    const std::string op = c.type;
    env.backend->script(op, FakeAnswer::page({}));  // the first load succeeds
    auto tl = env.open(c.name, c.type, c.data);
    env.session->currentTimeline = tl;
    env.session->currentIndex = 1;
    env.backend->script(op, FakeAnswer{{}, c.error(), {}, {}, false});
    env.window->clear();
    EXPECT_TRUE(tl->load());

    // Reported with the account's handle and the timeline's name, whatever the error.
    auto errors = env.app.errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("Error in me's " + c.name + ": ", 0), 0u) << errors[0];

    env.ui->pump();
    auto timelines = env.session->timelines_snapshot();
    const bool still_open = std::find(timelines.begin(), timelines.end(), tl) != timelines.end();
    EXPECT_EQ(still_open, !c.closes);
    if (!c.pref.empty()) {
        ojson saved = env.session->prefs->get(c.pref);
        EXPECT_EQ(saved.size(), c.closes ? 1u : 2u);
        EXPECT_EQ(saved[0], c.closes ? other_entry : c.entry);
    }
    if (c.closes) {
        // It was current: the first visible timeline is shown.
        auto calls = env.window->calls();
        EXPECT_EQ(calls, (std::vector<std::string>{"refreshTimelines", "select_timeline_row 0",
                                                   "on_list_change"}));
        EXPECT_EQ(env.session->currentIndex.load(), 0);
        EXPECT_EQ(env.session->currentTimeline.load(), home);
    }
}

const ojson kBobMap = ojson{{"username", "bob"}, {"filter", "posts_with_media"}};

INSTANTIATE_TEST_SUITE_P(
    TimelineFailureTable, TimelineFailure,
    ::testing::Values(
        FailureCase{"user 404", "user", "bob's Timeline", "bob", "user_timelines", "bob",
                    err(HttpError("Record not found", 404)), true},
        FailureCase{"user map 410", "user", "bob's Media", kBobMap, "user_timelines", kBobMap,
                    err(HttpError("Gone", 410)), true},
        FailureCase{"list 404", "list", "Friends List", "42", "list_timelines",
                    ojson{{"id", "42"}, {"name", "Friends"}},
                    err(HttpError("Record not found", 404)), true},
        FailureCase{"hashtag 404", "search", "#gone Search", "#gone", "search_timelines", "#gone",
                    err(HttpError("Not found", 404)), true},
        // Transient: no answer, time-outs, rate limits, server trouble, sign-in refusals.
        FailureCase{"search timeout", "search", "#tag Search", "#tag", "search_timelines", "#tag",
                    err(HttpError("Operation timed out", 0, "", true)), false},
        FailureCase{"user no answer", "user", "bob's Timeline", "bob", "user_timelines", "bob",
                    err(HttpError("Could not connect", 0)), false},
        FailureCase{"user 503", "user", "bob's Timeline", "bob", "user_timelines", "bob",
                    err(HttpError("Service unavailable", 503)), false},
        FailureCase{"user 500", "user", "bob's Timeline", "bob", "user_timelines", "bob",
                    err(HttpError("Internal server error", 500)), false},
        FailureCase{"list 429", "list", "Friends List", "42", "list_timelines",
                    ojson{{"id", "42"}, {"name", "Friends"}},
                    err(HttpError("Too many requests", 429)), false},
        FailureCase{"list 401", "list", "Friends List", "42", "list_timelines",
                    ojson{{"id", "42"}, {"name", "Friends"}},
                    err(HttpError("The access token was revoked", 401)), false},
        // A text that merely mentions 404 is no answer from the server.
        FailureCase{"user text 404", "user", "bob's Timeline", "bob", "user_timelines", "bob",
                    err(std::runtime_error("404 in a proxy page")), false},
        // A plain search has no subject that can vanish.
        FailureCase{"plain search 404", "search", "cats Search", "cats", "search_timelines", "cats",
                    err(HttpError("Not found", 404)), false},
        // Built-in timelines are never closed.
        FailureCase{"home 404", "home", "Home 2", nullptr, "", nullptr,
                    err(HttpError("Not found", 404)), false}));

TEST(TimelineFailureExtra, FirstLoadFailureCompletesTheFirstLoadAndStaysOpen) {
    TimelineEnv env;
    env.backend->script("home", FakeAnswer::fail(HttpError("Operation timed out", 0, "", true)));
    auto tl = env.open("Home", "home");
    EXPECT_FALSE(tl->initial.load());
    EXPECT_FALSE(tl->loading());
    EXPECT_EQ(env.app.errors().size(), 1u);
    EXPECT_FALSE(env.session->ready.load());
    // The next refresh fetches again.
    env.backend->set_feed("home", make_posts(5, 2, make_user("5", "a")));
    EXPECT_TRUE(tl->load());
    EXPECT_EQ(tl->size(), 2u);
}

// A name lookup that failed at creation leaves the handle standing in for the id;
// the server's "not found" for that path says nothing about the user.
TEST(TimelineFailureExtra, AnUnresolvedNameIsNoFinalAnswer) {
    TimelineEnv env;
    env.session->prefs->set("user_timelines", ojson::array({"bob"}));
    env.backend->script("user", FakeAnswer::fail(HttpError("Record not found", 404)));
    auto tl = env.open("bob's Timeline", "user", "bob");  // nobody answers the lookup
    env.backend->script("user", FakeAnswer::fail(HttpError("Record not found", 404)));
    EXPECT_TRUE(tl->load());
    env.ui->pump();
    EXPECT_EQ(env.session->timelines_snapshot().size(), 1u);
    EXPECT_EQ(env.session->prefs->get("user_timelines"), ojson::array({"bob"}));
    EXPECT_EQ(env.app.errors().size(), 2u);
    for (const auto& call : env.backend->calls_of("user")) EXPECT_EQ(call.subject, "bob");

    // Once the name resolves, the fetch asks for the user's id, and an answer about
    // that user is final.
    env.backend->users.push_back(make_user("7", "bob"));
    env.backend->script("user", FakeAnswer::page(make_posts(9, 2, make_user("7", "bob"))));
    EXPECT_TRUE(tl->load());
    EXPECT_EQ(env.backend->calls_of("user").back().subject, "7");
    EXPECT_EQ(tl->size(), 2u);
    env.backend->script("user", FakeAnswer::fail(HttpError("Record not found", 404)));
    EXPECT_TRUE(tl->load());
    env.ui->pump();
    EXPECT_TRUE(env.session->timelines_snapshot().empty());
    EXPECT_EQ(env.session->prefs->get("user_timelines"), ojson::array());
}

TEST(TimelineFailureExtra, ClosingTheOnlyVisibleTimelineIndexesNothing) {
    TimelineEnv env;
    env.backend->users.push_back(make_user("7", "bob"));
    env.session->prefs->set("user_timelines", ojson::array({"bob"}));
    env.backend->script("user", FakeAnswer::page({}));
    auto tl = env.open("bob's Timeline", "user", "bob");
    env.session->currentTimeline = tl;
    env.backend->script("user", FakeAnswer::fail(HttpError("Record not found", 404)));
    EXPECT_TRUE(tl->load());
    env.window->clear();
    env.ui->pump();
    EXPECT_TRUE(env.session->timelines_snapshot().empty());
    EXPECT_EQ(env.session->currentTimeline.load(), nullptr);
    EXPECT_EQ(env.session->currentIndex.load(), 0);
    EXPECT_EQ(env.window->calls(), (std::vector<std::string>{"refreshTimelines", "refreshList"}));
    EXPECT_EQ(env.session->visible_timeline_at(0), nullptr);
}

}  // namespace
}  // namespace vantry::test
