// The viewers' requests against a Mastodon server on 127.0.0.1 answering with
// recorded responses: the refetch, likes and boosts, the boosters and
// favouriters, the edit history, the quotes timeline, posts of another instance,
// the poll refresh and vote, and the answers to a follow request.
#include <gtest/gtest.h>

#include "core/errors.h"
#include "platforms/mastodon/account.h"
#include "platforms/mastodon/models.h"
#include "support/fixture_server.h"
#include "support/recording_view_port.h"
#include "unit/session/session_env.h"
#include "viewers/notification_view_model.h"
#include "viewers/poll_voting.h"
#include "viewers/viewer_worker.h"

namespace vantry::test {
namespace {

// The tests drive `PostViewer` and the viewers' free functions against one fixture server. They
// read the outcome from the server's recorded requests, from the calls and labels kept by `port`,
// and from the speech, sounds and errors in `env`. The worker runner does the requests on the
// calling thread, and `env.ui->pump()` delivers what was queued for the UI, so the tests pump
// before checking it. Posts come from one capture with the id `kId`; those of another instance get
// a foreign id and `_instance_url`, and a search that finds the capture leads back to `kId`.
FixtureResponse cap(const std::string& name) { return captured_response("mastodon_http", name); }
// Gives the body as JSON, which a test can change before serving it, while `cap` gives a recorded
// answer to serve as it is.
json cap_json(const std::string& name) {
    return json::parse(read_file(test_data("mastodon_http/" + name + ".json")));
}

class ViewerServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        set_viewer_worker_runner([](std::function<void()> work) { work(); });
        // One file for each cue the tests expect; `cues()` later gets the names back from the
        // paths that were played. The content is no real sound, as only the path is looked at.
        for (const char* cue : {"like", "send_repost", "follow", "unfollow", "error"}) {
            auto dir = std::filesystem::path(env.app.confpath) / "sounds" / "default";
            std::filesystem::create_directories(dir);
            write_file(dir / (std::string(cue) + ".ogg"), "x");
        }
        api = std::make_shared<MastodonClient>(server.base_url(), "REDACTED_ACCESS_TOKEN_1");
        session = std::make_shared<mastodon>(env.app, 0);
        // Comes before the backend is built, because the backend is handed `session->prefs`.
        session->apply_default_prefs();
        session->prefs->set("platform_type", "mastodon");
        // The session and the backend use the same client, so requests made through either reach
        // the fixture server.
        session->api = api;
        auto backend = std::make_shared<MastodonAccount>(
            env.app, 0, api, cap_json("09-verify-alice"), session->confpath, 500, session->prefs);
        session->_platform = backend;
        session->me = backend->me();
        env.sessions.push_back(session);
        env.app.currentAccount = session;
    }
    // The runner is not a member of the fixture, so it has to be taken out by hand.
    void TearDown() override { set_viewer_worker_runner(nullptr); }

    StatusPtr post_of(const std::string& capture) {
        return mastodon_status_to_universal(cap_json(capture));
    }
    // The same object fills both post fields of the view data, so a change made through one is
    // seen through the other. The viewer is given the address of `port` and must not outlive the
    // fixture.
    std::shared_ptr<PostViewer> viewer(StatusPtr post) {
        return std::make_shared<PostViewer>(PostViewData{session, post, post, {}}, &port);
    }
    std::vector<std::string> cues() const {
        std::vector<std::string> out;
        for (const auto& p : env.audio->played())
            out.push_back(std::filesystem::path(p.path).stem().string());
        return out;
    }
    // Has to equal the id inside the `25-status-get` capture: the paths are built from it, and the
    // tests of remote posts expect a search to end at it.
    const std::string kId = "01MACVSKRXFV60VW753ZR9F5YS";  // the recorded post
    std::string path(const std::string& tail) { return "/api/v1/statuses/" + kId + tail; }

    FixtureServer server;
    sessenv::SessionEnv env;
    std::shared_ptr<MastodonClient> api;
    std::shared_ptr<mastodon> session;
    RecordingViewPort port;
};

TEST_F(ViewerServerTest, TheRefetchAsksForTheMentionedPostNotTheNotification) {
    server.on("GET", path(""), cap("25-status-get"));
    auto mention = post_of("25-status-get");
    // Built like an item of the mentions timeline: `id` names the notification and
    // `_original_status_id` the post. The stale text shows later whether the fetched post replaced
    // this one.
    mention->id = "notification-31";
    mention->_original_status_id = kId;
    mention->content = "<p>stale</p>";
    std::optional<PostViewData> got;
    prepare_post_view(session, mention, [&](PostViewData d) { got = d; });
    env.ui->pump();
    // The value is set only if the callback ran, so this must hold before `*got` is read.
    ASSERT_TRUE(got);
    EXPECT_EQ(server.count("GET", path("")), 1u);
    EXPECT_EQ(server.count("GET", "/api/v1/statuses/notification-31"), 0u);
    PostViewer v(*got, &port);
    EXPECT_EQ(v.layout().text, "Hi @alice, this is bob #seedtest");
    EXPECT_EQ(v.layout().title, "View Post from bob (@bob)");
    EXPECT_NE(v.layout().details.find("From: "), std::string::npos);
}

TEST_F(ViewerServerTest, LikeAndBoostGoToTheServerAndARefusalIsReported) {
    server.on("POST", path("/favourite"), cap("28-favourite"));
    server.on("POST", path("/reblog"),
              FixtureResponse::json(R"({"error":"Record not found"})", 404));
    auto v = viewer(post_of("25-status-get"));
    // The server accepts the first action and answers the second with 404, so one run shows both
    // outcomes side by side.
    v->OnFavourite();
    v->OnBoost();
    env.ui->pump();
    EXPECT_EQ(server.count("POST", path("/favourite")), 1u);
    EXPECT_EQ(server.count("POST", path("/reblog")), 1u);
    // The accepted like turns its label into the undo form, while the refused boost keeps the
    // label it had.
    EXPECT_EQ(port.labels[PostButton::favourite], "Un&favourite");
    EXPECT_EQ(port.labels[PostButton::boost], "&Boost");
    EXPECT_FALSE(v->status()->is_reblogged());
    // Only changes the server accepted are counted, so the boost stays at 0 although its request
    // was sent.
    EXPECT_EQ(env.app.prefs->get_int("favourites_sent", 0), 1);
    EXPECT_EQ(env.app.prefs->get_int("boosts_sent", 0), 0);
    EXPECT_EQ(cues(), (std::vector<std::string>{"like", "error"}));
    ASSERT_FALSE(env.app.errors().empty());
    EXPECT_EQ(env.app.errors().back(),
              "Error in toggle boost: The server did not accept the change");
}

TEST_F(ViewerServerTest, BoostersFavouritersAndTheEditHistory) {
    server.on("GET", path("/reblogged_by"), cap("33-reblogged-by"));
    server.on("GET", path("/favourited_by"), cap("32-favourited-by"));
    // Both versions start as copies of the same capture. The changed text in the first one shows
    // that the versions reach the port in the order the server sent them.
    json v1 = cap_json("25-status-get"), v2 = v1;
    v1["content"] = "<p>first</p>";
    v2["sensitive"] = true;
    server.on("GET", path("/history"), FixtureResponse::json(json::array({v1, v2}).dump()));
    auto mention = post_of("25-status-get");
    mention->id = "notification-31";  // a mentions item whose refetch failed
    mention->_original_status_id = kId;
    auto v = viewer(mention);
    v->OnViewBoosters();
    env.ui->pump();
    EXPECT_EQ(port.calls.back(), "users Boosters");
    ASSERT_EQ(port.users.size(), 1u);
    EXPECT_EQ(port.users[0]->acct, "alice");
    v->OnViewFavoriters();
    env.ui->pump();
    EXPECT_EQ(port.calls.back(), "users Favoriters");
    // Covers both lists, as both paths end in `_by`: they are asked for without any query
    // parameter.
    for (const auto& r : server.requests())
        if (r.path.find("_by") != std::string::npos) EXPECT_TRUE(r.params.empty()) << r.target;
    v->OnViewEditHistory();
    env.ui->pump();
    EXPECT_EQ(port.calls.back(), "history");
    ASSERT_EQ(port.versions.size(), 2u);
    EXPECT_EQ(port.versions[0]["content"], "<p>first</p>");

    server.on("GET", path("/history"), FixtureResponse::json("[]"));
    // An empty history must open nothing, so the number of port calls is kept and compared
    // afterwards.
    const auto opened = port.calls.size();
    v->OnViewEditHistory();
    env.ui->pump();
    EXPECT_EQ(port.calls.size(), opened);
    EXPECT_EQ(env.spoken().back(), "No edit history available");
}

TEST_F(ViewerServerTest, QuotesOpenTheirTimelineOnlyWhenThereAreSome) {
    auto post = post_of("25-status-get");
    server.on("GET", path("/quotes"), FixtureResponse::json("[]"));
    auto v = viewer(post);
    v->OnViewQuotes();
    env.ui->pump();
    EXPECT_EQ(env.spoken().back(), "No quotes found");
    // With no quotes the viewer stays open and no timeline is added, so the user only hears the
    // message.
    EXPECT_TRUE(port.calls.empty());
    EXPECT_TRUE(session->timelines_snapshot().empty());

    // With a hidden timeline before it, the new one is still the one selected.
    server.on("GET", "/api/v1/timelines/home", FixtureResponse::json("[]"));
    auto home = timeline::create(*session, "Home", "home", nullptr, nullptr, nullptr, true);
    auto hidden = timeline::create(*session, "Hidden", "home", nullptr, nullptr, nullptr, true);
    hidden->hide = true;
    session->append_timeline(hidden);
    session->append_timeline(home);
    json quoting = cap_json("25-status-get");
    // The quoting post needs an id of its own, or it would be the same post as the one quoted.
    quoting["id"] = "01QUOTE";
    server.on("GET", path("/quotes"), FixtureResponse::json(json::array({quoting}).dump()));
    v->OnViewQuotes();
    env.ui->pump();
    auto all = session->timelines_snapshot();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all.back()->name, "Quotes of bob's post");
    EXPECT_EQ(all.back()->type, "quotes");
    // The timeline stores the id of the quoted post, from which it can ask for the quotes again.
    EXPECT_EQ(all.back()->data, ojson(kId));
    // The index counts visible timelines only. The list is Hidden, Home, Quotes; without Hidden,
    // Home is 0 and Quotes is 1, although its place in the whole list is 2.
    EXPECT_EQ(session->currentIndex.load(), 1);
    const auto calls = env.window->calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "select_timeline_row 1"), calls.end());
    EXPECT_EQ(calls.back(), "on_list_change");
    // The viewer's only call to the port closes it, since the user is taken to the new timeline.
    EXPECT_EQ(port.calls, std::vector<std::string>{"close"});
    EXPECT_EQ(all.back()->size(), 1u);  // the timeline loaded the quote itself
}

TEST_F(ViewerServerTest, APostOfAnotherInstanceIsAskedForByItsIdHere) {
    auto remote = post_of("25-status-get");
    remote->id = "109998";  // the other instance's id
    remote->url = "https://other.example/@bob/109998";
    remote->_instance_url = "https://other.example";
    // The search answers with the captured post, so the post known elsewhere as 109998 is `kId` on
    // the account's server.
    json found = {{"statuses", json::array({cap_json("25-status-get")})}};
    server.on("GET", "/api/v2/search", FixtureResponse::json(found.dump()));
    server.on("GET", path("/reblogged_by"), cap("33-reblogged-by"));
    auto v = viewer(remote);
    v->OnViewBoosters();
    env.ui->pump();
    auto search = server.requests_to("GET", "/api/v2/search");
    // One search is enough, sent with the post's web address and `resolve=true`; the list of
    // boosters is then asked for with the id found.
    ASSERT_EQ(search.size(), 1u);
    EXPECT_EQ(search[0].param("q"), "https://other.example/@bob/109998");
    EXPECT_EQ(search[0].param("resolve"), "true");
    EXPECT_EQ(server.count("GET", path("/reblogged_by")), 1u);
    // The id found is kept on the post object, next to the foreign `id`, which is not overwritten.
    EXPECT_EQ(remote->_resolved_id, std::optional<std::string>(kId));
    EXPECT_EQ(env.spoken().front(), "Resolving remote post...");

    // Not found here: said so, and nothing is asked with the other instance's id.
    auto unknown = post_of("25-status-get");
    unknown->id = "555";
    unknown->url = "https://other.example/@bob/555";
    unknown->_instance_url = "https://other.example";
    server.on("GET", "/api/v2/search", FixtureResponse::json(R"({"statuses":[]})"));
    // From here on only the requests of the two actions below are recorded, so the loop can demand
    // that each of them is a search.
    server.clear_requests();
    auto w = viewer(unknown);
    // One action reads and the other changes something; both have to stop once the search has
    // found nothing.
    w->OnViewFavoriters();
    w->OnFavourite();
    env.ui->pump();
    EXPECT_EQ(env.spoken().back(), "Could not resolve post");
    for (const auto& r : server.requests())
        EXPECT_EQ(r.path, "/api/v2/search") << r.method << " " << r.target;
    // No label was set, so the viewer does not show a like that was never sent.
    EXPECT_TRUE(port.labels.count(PostButton::favourite) == 0);
}

TEST_F(ViewerServerTest, PollRefreshAndVote) {
    auto post = post_of("25-status-get");
    json open = cap_json("doc-poll-vote");
    // The capture is the answer to a vote, so these two fields are set back to make a poll the
    // user has not voted in yet. Unchanged, it serves as the answer to the vote below.
    open["voted"] = false;
    open["own_votes"] = json::array();
    post->poll = open;
    server.on("GET", "/api/v1/polls/34873", FixtureResponse::json(open.dump()));
    server.on("POST", "/api/v1/polls/34873/votes",
              FixtureResponse::json(cap_json("doc-poll-vote").dump()));
    // The refreshed poll is the return value, so it can be used at once without pumping.
    PollRefresh r = refresh_poll(*session, *post);
    EXPECT_EQ(server.count("GET", "/api/v1/polls/34873"), 1u);
    EXPECT_TRUE(r.votable);
    PollInfo info = read_poll(r.poll);
    // The vote below picks two choices, which only makes sense in a poll that allows several.
    ASSERT_TRUE(info.multiple);
    std::vector<bool> done;
    // The return value says that the vote was sent; whether the server took it arrives later
    // through the callback.
    EXPECT_TRUE(
        submit_vote(session, info, r.votable, {0, 2}, [&](bool ok) { done.push_back(ok); }));
    env.ui->pump();
    auto votes = server.requests_to("POST", "/api/v1/polls/34873/votes");
    ASSERT_EQ(votes.size(), 1u);
    // Choices are sent as indexes counted from 0, one `choices[]` parameter each: the first and
    // the third option.
    EXPECT_EQ(votes[0].params_of("choices[]"), (std::vector<std::string>{"0", "2"}));
    EXPECT_EQ(done, std::vector<bool>{true});
    EXPECT_EQ(env.spoken().back(), "Vote submitted");
    EXPECT_EQ(cues().back(), "like");

    // The server refuses: reported under "Vote", the dialog may try again.
    server.on("POST", "/api/v1/polls/34873/votes",
              FixtureResponse::json(cap_json("doc-poll-vote-ended").dump(), 422));
    // The callback is called for a refusal too, with false. The error text joins the action's name
    // with the server's own message.
    submit_vote(session, info, true, {1}, [&](bool ok) { done.push_back(ok); });
    env.ui->pump();
    EXPECT_EQ(done.back(), false);
    EXPECT_EQ(env.app.errors().back(),
              "Error in Vote: Validation failed: The poll has already ended");

    // A refresh that fails keeps the post's own poll.
    server.on("GET", "/api/v1/polls/34873", FixtureResponse::json(R"({"error":"gone"})", 500));
    EXPECT_EQ(refresh_poll(*session, *post).poll, open);
}

TEST_F(ViewerServerTest, APollOfAnotherInstanceIsVotedInOnlyWhenFoundHere) {
    auto remote = post_of("25-status-get");
    remote->id = "777";
    remote->url = "https://other.example/@bob/777";
    remote->_instance_url = "https://other.example";
    json foreign = cap_json("doc-poll-vote");
    // An id that exists only on the other instance, so a request made with it by mistake would
    // show in the path.
    foreign["id"] = "foreign-1";
    remote->poll = foreign;
    server.on("GET", "/api/v2/search", FixtureResponse::json(R"({"statuses":[]})"));
    PollRefresh r = refresh_poll(*session, *remote);
    // When the search finds nothing, the poll is still returned to be shown, but marked as one
    // that cannot be voted in.
    EXPECT_FALSE(r.votable);
    EXPECT_EQ(r.poll, foreign);
    // The vote is turned down before any request, so it returns false and speaks at once. No
    // callback is needed here.
    EXPECT_FALSE(submit_vote(session, read_poll(r.poll), r.votable, {0}, nullptr));
    EXPECT_EQ(env.spoken().back(), kUnknownPollText);
    EXPECT_EQ(server.count("POST", "/api/v1/polls/foreign-1/votes"), 0u);

    json here = cap_json("25-status-get");
    here["poll"] = cap_json("doc-poll-vote");
    server.on("GET", "/api/v2/search",
              FixtureResponse::json(json{{"statuses", json::array({here})}}.dump()));
    // Once the search gives the id, the post itself is fetched from the account's server, and its
    // poll replaces the foreign one.
    server.on("GET", path(""), FixtureResponse::json(here.dump()));
    r = refresh_poll(*session, *remote);
    EXPECT_TRUE(r.votable);
    EXPECT_EQ(r.resolved, std::optional<std::string>(kId));
    // The id changed from `foreign-1` to the one this server uses, which is the id a vote has to
    // be sent with.
    EXPECT_EQ(read_poll(r.poll).id, "34873");
}

TEST_F(ViewerServerTest, FollowRequestsAreAnsweredThroughTheSession) {
    // The capture is a list of accounts, and its first entry is the one asking to follow. Its id,
    // not that of the notification, goes into the request paths.
    auto requester = mastodon_user_to_universal(cap_json("16-follow-requests-bob")[0]);
    auto n = make_notification("n9", "follow_request", requester);
    const std::string id = requester->id;
    server.on("POST", "/api/v1/follow_requests/" + id + "/authorize", cap("17-authorize-follow"));
    server.on("POST", "/api/v1/follow_requests/" + id + "/reject",
              cap("104-follow-request-reject"));
    answer_follow_request(session, *n, true);
    env.ui->pump();
    EXPECT_EQ(env.spoken().back(), "Follow request accepted");
    answer_follow_request(session, *n, false);
    env.ui->pump();
    EXPECT_EQ(env.spoken().back(), "Follow request rejected");
    EXPECT_EQ(server.count("POST", "/api/v1/follow_requests/" + id + "/authorize"), 1u);
    EXPECT_EQ(server.count("POST", "/api/v1/follow_requests/" + id + "/reject"), 1u);
    // Accepting plays the `follow` cue and rejecting plays `unfollow`. This is checked before the
    // failing case, which could add a sound of its own.
    EXPECT_EQ(cues(), (std::vector<std::string>{"follow", "unfollow"}));

    server.on("POST", "/api/v1/follow_requests/" + id + "/authorize",
              FixtureResponse::json(R"({"error":"Record not found"})", 404));
    answer_follow_request(session, *n, true);
    env.ui->pump();
    // The same text is stored in the error list and spoken, so a refused answer does not pass
    // unheard.
    EXPECT_EQ(env.app.errors().back(),
              "Error in accept follow request: The server did not accept the answer");
    EXPECT_EQ(env.spoken().back(),
              "Error in accept follow request: The server did not accept the answer");
}

}  // namespace
}  // namespace vantry::test
