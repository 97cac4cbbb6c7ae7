// Timelines over the Mastodon backend against a server on 127.0.0.1 that answers
// with captured responses: paging options on the wire, and the failure rule.
#include <gtest/gtest.h>

#include "application.h"
#include "config.h"
#include "mastodon_api.h"
#include "platforms/mastodon/account.h"
#include "speak.h"
#include "support/fixture_server.h"
#include "support/scripted_ui.h"
#include "support/test_env.h"
#include "timeline.h"

namespace vantry {
namespace {

using test::FixtureResponse;
using test::FixtureServer;

// Parses the capture anew on each call, so a test may change the result without affecting another
// use.
json cap_json(const std::string& name) {
    return json::parse(test::read_file(test::test_data("mastodon_http/" + name + ".json")));
}

// A complete captured status in which only the id differs, for pages that need an id the captures
// lack.
json status_json(const std::string& id) {
    json s = cap_json("25-status-get");
    s["id"] = id;
    return s;
}

// Puts a real Mastodon backend behind a session and lets a local server answer. Loads run inline,
// while closing a timeline goes through the UI queue that tests pump.
class TimelineMastodon : public ::testing::Test {
  protected:
    void SetUp() override {
        app.confpath = home.folder();
        app.prefs = Config::open("Vantry", true, false);
        app.ui = ui;
        set_speech_output(speech);
        // Runs a load's work on the calling thread, so its outcome can be checked as soon as the
        // call returns.
        set_timeline_worker_runner([](std::function<void()> work) { work(); });
        session = std::make_shared<mastodon>(app, 0);
        auto api = std::make_shared<MastodonClient>(server.base_url(), "REDACTED_ACCESS_TOKEN_1");
        backend = std::make_shared<MastodonAccount>(app, 0, api, cap_json("09-verify-alice"),
                                                    session->confpath);
        // The backend is put in by hand with the captured account of alice, and me is taken from
        // it, so the session needs no sign-in.
        session->_platform = backend;
        session->me = backend->me();
        app.accounts.push_back(session);
        app.currentAccount = session;
    }
    // The runner and speech output are set outside the fixture and would otherwise carry over into
    // the next test.
    void TearDown() override {
        set_timeline_worker_runner(nullptr);
        set_speech_output(nullptr);
    }

    // Declared before app, so the configuration folder outlives the application using it.
    test::ScopedConfigHome home;
    FixtureServer server;
    Application app;
    std::shared_ptr<test::ScriptedUi> ui = std::make_shared<test::ScriptedUi>();
    std::shared_ptr<RecordingSpeech> speech = std::make_shared<RecordingSpeech>();
    std::shared_ptr<mastodon> session;
    std::shared_ptr<MastodonAccount> backend;
};

TEST_F(TimelineMastodon, HomeLoadsThenRefreshesWithSinceId) {
    json page = cap_json("37-home-all");
    // Answers registered for one path are served in order: the full page, one new status, then an
    // empty page.
    server.on("GET", "/api/v1/timelines/home", FixtureResponse::json(page.dump()));
    server.on(
        "GET", "/api/v1/timelines/home",
        FixtureResponse::json(json::array({status_json("01MZZZZZZZZZZZZZZZZZZZZZZZ")}).dump()));
    server.on("GET", "/api/v1/timelines/home", FixtureResponse::json("[]"));

    auto tl = timeline::create(*session, "Home", "home");
    session->append_timeline(tl);
    // No load has been called yet, so creating the timeline fetched the first page.
    ASSERT_EQ(tl->size(), page.size());
    EXPECT_EQ(item_id(tl->statuses().front()), page[0]["id"].get<std::string>());
    EXPECT_EQ(tl->update_kwargs().since_id, page[0]["id"].get<std::string>());
    // One new item arrives in front, so index 2 must become 3 to stay on the same status.
    tl->set_index(2);

    EXPECT_TRUE(tl->load(false, true));
    EXPECT_EQ(item_id(tl->statuses().front()), "01MZZZZZZZZZZZZZZZZZZZZZZZ");
    EXPECT_EQ(tl->index(), 3);
    EXPECT_TRUE(tl->load(false, true));
    // Two utterances for three loads: the one made at creation says nothing.
    EXPECT_EQ(speech->spoken(), (std::vector<std::string>{"1 new item", "Nothing new."}));

    auto requests = server.requests_to("GET", "/api/v1/timelines/home");
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].param("limit"), "40");
    EXPECT_FALSE(requests[0].has_param("since_id"));
    EXPECT_EQ(requests[1].param("since_id"), page[0]["id"].get<std::string>());
    // The marker has moved on to the item brought by the second load.
    EXPECT_EQ(requests[2].param("since_id"), "01MZZZZZZZZZZZZZZZZZZZZZZZ");
}

TEST_F(TimelineMastodon, OlderLoadSendsMaxIdOfTheOldestItem) {
    json page = cap_json("37-home-all");
    server.on("GET", "/api/v1/timelines/home", FixtureResponse::json(page.dump()));
    server.on("GET", "/api/v1/timelines/home", FixtureResponse::json("[]"));
    auto tl = timeline::create(*session, "Home", "home");
    // The empty second page means there is nothing older, yet the load still returns true.
    EXPECT_TRUE(tl->load(true));
    auto requests = server.requests_to("GET", "/api/v1/timelines/home");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].param("max_id"), page.back()["id"].get<std::string>());
}

TEST_F(TimelineMastodon, GoneUserClosesItsTimelineButServerTroubleDoesNot) {
    auto user = std::make_shared<UniversalUser>();
    user->id = "0424";
    user->acct = "bob";
    user->username = "bob";
    user->display_name = "Bob";
    // Two entries, so the test can tell dropping bob from clearing the list.
    session->prefs->set("user_timelines", ojson::array({"bob", "carol"}));
    const std::string path = "/api/v1/accounts/0424/statuses";
    server.on("GET", path, [&](const test::RecordedRequest& r) {
        static int calls = 0;
        // Pinned posts are asked for at the same path. They are answered before the counter, or
        // they would shift the numbering of the loads.
        if (r.param("pinned") == "true") return FixtureResponse::json("[]");
        ++calls;
        // The first counted call is the load at creation, the second gets the 503, and later ones
        // the 404.
        if (calls == 1) return FixtureResponse::json("[]");
        if (calls == 2) return FixtureResponse::json(R"({"error":"Service unavailable"})", 503);
        return FixtureResponse::json(R"({"error":"Record not found"})", 404);
    });

    auto tl = timeline::create(*session, "bob's Timeline", "user", "bob", user);
    session->append_timeline(tl);
    EXPECT_TRUE(tl->load());  // 503: reported, kept
    // Closing a timeline waits in the UI queue. Pumping before the checks shows that the 503
    // queued no close; without it the check would pass too early.
    ui->pump();
    EXPECT_EQ(session->timelines_snapshot().size(), 1u);
    EXPECT_EQ(session->prefs->get("user_timelines").size(), 2u);

    EXPECT_TRUE(tl->load());  // 404 for the account: closed, entry dropped
    ui->pump();
    EXPECT_TRUE(session->timelines_snapshot().empty());
    EXPECT_EQ(session->prefs->get("user_timelines"), ojson::array({"carol"}));
    auto errors = app.errors();
    // Both failures are recorded, the one that closed the timeline as well as the one that did
    // not.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].rfind("Error in alice's bob's Timeline: ", 0), 0u) << errors[0];
}

// The start-up case: the name lookup meets a 503, so the handle stands in for the
// id and the server answers 404 for that path. The timeline stays; once the name
// resolves, a 404 for the user's own id closes it.
TEST_F(TimelineMastodon, AFailedNameLookupNeverClosesTheTimeline) {
    session->prefs->set("user_timelines", ojson::array({"bob"}));
    int searches = 0;
    server.on("GET", "/api/v1/accounts/search", [&](const test::RecordedRequest&) {
        // The first two lookups fail and later ones succeed, so creation has to work with the bare
        // handle.
        if (++searches <= 2)
            return FixtureResponse::json(R"({"error":"Service unavailable"})", 503);
        json bob = cap_json("13-account-bob");
        // The capture gets the id and handle this test uses, so that the lookup for bob leads to
        // the 0424 path below.
        bob["id"] = "0424";
        bob["acct"] = "bob";
        return FixtureResponse::json(json::array({bob}).dump());
    });
    // Both paths give the same 404, so what decides is whether the request carried the handle or
    // the user's real id.
    server.on("GET", "/api/v1/accounts/bob/statuses",
              FixtureResponse::json(R"({"error":"Record not found"})", 404));
    server.on("GET", "/api/v1/accounts/0424/statuses",
              FixtureResponse::json(R"({"error":"Record not found"})", 404));

    auto tl = timeline::create(*session, "bob's Timeline", "user", "bob");
    session->append_timeline(tl);
    ui->pump();
    EXPECT_EQ(session->timelines_snapshot().size(), 1u);
    EXPECT_EQ(session->prefs->get("user_timelines"), ojson::array({"bob"}));
    // Proves that the handle's path was really asked and its 404 met, so the timeline did not stay
    // merely for lack of a request.
    EXPECT_FALSE(server.requests_to("GET", "/api/v1/accounts/bob/statuses").empty());

    // This load looks the name up again, now gets id 0424, and the 404 for that id closes the
    // timeline and drops its entry.
    EXPECT_TRUE(tl->load());
    ui->pump();
    EXPECT_FALSE(server.requests_to("GET", "/api/v1/accounts/0424/statuses").empty());
    EXPECT_TRUE(session->timelines_snapshot().empty());
    EXPECT_EQ(session->prefs->get("user_timelines"), ojson::array());
}

}  // namespace
}  // namespace vantry
