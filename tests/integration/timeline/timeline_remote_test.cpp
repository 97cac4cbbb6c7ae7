// Timelines of another instance (kinds `instance` and `remote_user`) over the
// Mastodon backend: the account's server and the other instance are two servers
// on 127.0.0.1; the other one is read without sign-in.
#include <gtest/gtest.h>

#include "application.h"
#include "cache/timeline_cache.h"
#include "config.h"
#include "mastodon_api.h"
#include "platforms/mastodon/account.h"
#include "platforms/mastodon/models.h"
#include "speak.h"
#include "support/fixture_server.h"
#include "support/scripted_ui.h"
#include "support/test_env.h"
#include "timeline.h"

namespace vantry {
namespace {

using test::FixtureResponse;
using test::FixtureServer;
using test::RecordedRequest;

// Each test scripts the answers of `other`, creates a timeline on the session, then checks the
// items it holds and the requests the servers recorded. The fixture joins a `mastodon` session to
// a `MastodonAccount` whose client points at `own`, and installs a worker runner that does
// timeline work on the calling thread, so results can be read as soon as a call returns. Posts are
// copies of one captured status with another id and author. The account shares the session's
// `remote_apis`, where a test can find the client made for the other instance.
json cap_json(const std::string& name) {
    return json::parse(test::read_file(test::test_data("mastodon_http/" + name + ".json")));
}

// Only the id and the author's names differ between two results; the account id and the text stay
// those of the capture. `url` is removed, so these posts do not all carry the captured post's
// address.
json status_json(const std::string& id, const std::string& acct = "carol") {
    json s = cap_json("25-status-get");
    s["id"] = id;
    s["account"]["acct"] = acct;
    s["account"]["username"] = acct;
    s.erase("url");
    return s;
}

// Keeps the order given. The tests list ids newest first, so in page({"30", "20", "10"}) the
// newest is 30 and the oldest 10.
json page(std::initializer_list<const char*> ids) {
    json out = json::array();
    for (const char* id : ids) out.push_back(status_json(id));
    return out;
}

class TimelineRemote : public ::testing::Test {
  protected:
    void SetUp() override {
        app.confpath = home.folder();
        app.prefs = Config::open("Vantry", true, false);
        app.ui = ui;
        set_speech_output(speech);
        set_timeline_worker_runner([](std::function<void()> work) { work(); });
        // The session has to exist first, because the backend is built from its `confpath` and
        // `remote_apis`. Only then can the backend and its `me` be hung on the session.
        session = std::make_shared<mastodon>(app, 0);
        auto api = std::make_shared<MastodonClient>(own.base_url(), "REDACTED_ACCESS_TOKEN_1");
        backend = std::make_shared<MastodonAccount>(app, 0, api, cap_json("09-verify-alice"),
                                                    session->confpath, 500, nullptr,
                                                    session->remote_apis);
        session->_platform = backend;
        session->me = backend->me();
        app.accounts.push_back(session);
        app.currentAccount = session;
    }
    void TearDown() override {
        // The runner and the speech output are set through free functions, so they would outlast
        // this fixture and reach the next test if they were not reset.
        set_timeline_worker_runner(nullptr);
        set_speech_output(nullptr);
    }
    std::string host() const { return "127.0.0.1:" + std::to_string(other.port()); }
    // The check for a non-empty list keeps the loop from passing when no request arrived at all. A
    // failed ASSERT leaves only this helper; the calling test goes on.
    void expect_anonymous() {
        ASSERT_FALSE(other.requests().empty());
        for (const auto& r : other.requests()) EXPECT_EQ(r.header("Authorization"), "") << r.target;
    }
    std::vector<StatusPtr> posts(const timeline& tl) {
        std::vector<StatusPtr> out;
        for (const auto& item : tl.statuses()) out.push_back(item_status(item));
        return out;
    }

    // Members are destroyed in reverse order: `backend`, `session` and `app` go before the two
    // servers, and `home` with the configuration folder goes last.
    test::ScopedConfigHome home;
    FixtureServer own;    // the account's server
    FixtureServer other;  // the other instance
    Application app;
    std::shared_ptr<test::ScriptedUi> ui = std::make_shared<test::ScriptedUi>();
    std::shared_ptr<RecordingSpeech> speech = std::make_shared<RecordingSpeech>();
    std::shared_ptr<mastodon> session;
    std::shared_ptr<MastodonAccount> backend;
};

TEST_F(TimelineRemote, InstanceTimelineLoadsPagesAndRefreshesOnTheOtherInstance) {
    const std::string path = "/api/v1/timelines/public";
    // The checks below need the three answers served in the order they are registered: the first
    // page, the refresh, then the older page.
    other.on("GET", path, FixtureResponse::json(page({"30", "20", "10"}).dump()));
    other.on("GET", path, FixtureResponse::json(page({"31"}).dump()));
    other.on("GET", path, FixtureResponse::json(page({"9", "8"}).dump()));

    auto tl = timeline::create(*session, host() + " Local", "instance", other.base_url());
    session->append_timeline(tl);
    EXPECT_TRUE(tl->removable);
    ASSERT_EQ(tl->size(), 3u);
    EXPECT_EQ(tl->update_kwargs().since_id, "30");
    // The plain load asks for posts newer than 30 and gets 31; load(true) asks for posts older
    // than 10 and gets 9 and 8. That makes 3 + 1 + 2 = 6 items.
    EXPECT_TRUE(tl->load());
    EXPECT_TRUE(tl->load(true));
    ASSERT_EQ(tl->size(), 6u);
    EXPECT_EQ(item_id(tl->statuses().front()), "31");
    EXPECT_EQ(item_id(tl->statuses().back()), "8");
    for (const auto& post : posts(*tl)) {
        EXPECT_EQ(post->_instance_url, other.base_url());
        // The server sends plain `carol`, as an instance names its own users, so the host must
        // have been added after loading. It includes the port.
        EXPECT_EQ(post->account->acct, "carol@" + host());
    }

    auto asked = other.requests_to("GET", path);
    ASSERT_EQ(asked.size(), 3u);
    for (const auto& r : asked) EXPECT_EQ(r.param("local"), "true");
    EXPECT_FALSE(asked[0].has_param("since_id"));
    EXPECT_EQ(asked[1].param("since_id"), "30");
    EXPECT_EQ(asked[2].param("max_id"), "10");
    expect_anonymous();
    EXPECT_TRUE(own.requests().empty());
    // The client belongs to this session.
    std::lock_guard lock(session->remote_apis->lock);
    EXPECT_EQ(session->remote_apis->clients.count(other.base_url()), 1u);
}

TEST_F(TimelineRemote, RemoteUserTimelineFetchesTheUserWithItsFilter) {
    other.on("GET", "/api/v1/accounts/lookup",
             FixtureResponse::json(cap_json("12-lookup-bob").dump()));
    const std::string id = cap_json("12-lookup-bob")["id"];
    const std::string path = "/api/v1/accounts/" + id + "/statuses";
    // Two requests reach this path and are told apart by their query. The empty pinned list leaves
    // 70 and 60 as the only items.
    other.on("GET", path, [](const RecordedRequest& r) {
        if (r.param("pinned") == "true") return FixtureResponse::json("[]");
        return FixtureResponse::json(page({"70", "60"}).dump());
    });
    // The user name carries no host; `url` says which server to ask. The lookup turns `bob` into
    // the id used in the path above, and the filter becomes `exclude_replies=true`.
    ojson data = {{"url", other.base_url()}, {"username", "bob"}, {"filter", "posts_no_replies"}};
    auto tl = timeline::create(*session, "@bob@" + host() + "'s Posts Only", "remote_user", data);
    ASSERT_EQ(tl->size(), 2u);
    EXPECT_EQ(posts(*tl)[0]->_instance_url, other.base_url());
    auto asked = other.requests_to("GET", path);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(other.requests_to("GET", "/api/v1/accounts/lookup").at(0).param("acct"), "bob");
    EXPECT_EQ(asked[1].param("exclude_replies"), "true");
    expect_anonymous();
}

// The cache keeps no marks: restored posts of another instance get theirs again,
// so that later actions resolve them instead of using that instance's ids here.
TEST_F(TimelineRemote, PostsRestoredFromTheCacheAreMarkedAgain) {
    test::TempDir cache_dir;
    // Set before `first` is created, so that its load can fill the cache.
    backend->set_timeline_cache(TimelineCache::open(cache_dir.str(), backend->me()->id));
    other.on("GET", "/api/v1/timelines/public", FixtureResponse::json(page({"30", "20"}).dump()));
    auto first = timeline::create(*session, "far Local", "instance", other.base_url());
    ASSERT_EQ(first->size(), 2u);

    // Forgets the first load, so that request 0 below is the one made after the restore. With an
    // empty answer from the server, the two posts can only come from the cache.
    other.clear_requests();
    other.on("GET", "/api/v1/timelines/public", FixtureResponse::json("[]"));
    auto restored = timeline::create(*session, "far Local", "instance", other.base_url());
    ASSERT_EQ(restored->size(), 2u);
    for (const auto& post : posts(*restored)) {
        EXPECT_EQ(post->_instance_url, other.base_url());
        ASSERT_TRUE(post->account);
        EXPECT_EQ(post->account->_instance_url, other.base_url());
        EXPECT_EQ(post->account->acct, "carol@" + host());
    }
    // The refresh after the restore goes on from the cached newest id.
    EXPECT_EQ(other.requests_to("GET", "/api/v1/timelines/public").at(0).param("since_id"), "30");
    // `cache_dir` ends with this test body while the backend lives on in the fixture, so the
    // backend is closed while the folder still exists.
    backend->close();
}

// A thread of a post read on another instance: the home server does not know the
// post, so the parents are read from that instance.
TEST_F(TimelineRemote, ThreadOfARemotePostReadsItsParentsThere) {
    json parent = status_json("40");
    json reply = status_json("41");
    reply["in_reply_to_id"] = "40";
    other.on("GET", "/api/v1/statuses/40", FixtureResponse::json(parent.dump()));
    auto post = mastodon_status_to_universal(reply);
    // Marks the post by hand the way a remote timeline would have; the mark tells which server to
    // ask for post 40.
    mark_remote_status(*post, other.base_url());

    auto tl = timeline::create(*session, "carol", "conversation", "carol", nullptr, post);
    auto items = posts(*tl);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]->id, "40");
    EXPECT_EQ(items[0]->_instance_url, other.base_url());
    EXPECT_EQ(items[0]->account->acct, "carol@" + host());
    // The parent stands first, so position 1 is the opened post, 41.
    EXPECT_EQ(tl->index(), 1);
    expect_anonymous();
    EXPECT_EQ(own.count("GET", "/api/v1/statuses/41/context"), 0u);
}

}  // namespace
}  // namespace vantry
