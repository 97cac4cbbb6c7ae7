// The item commands and the action layer on a Mastodon account whose server runs
// on 127.0.0.1 and answers with captured bodies: relationships before the user
// toggles, the follow with its boosts option, bookmarks, the block and mute
// lists, pins, the poll refetch, resolving a post of another instance by a
// resolve=true search, and reads on that instance (a second loopback server) that
// carry no Authorization header.
#include <gtest/gtest.h>

#include "main_window/actions.h"
#include "main_window/item_commands.h"
#include "platforms/mastodon/account.h"
#include "platforms/mastodon/client.h"
#include "platforms/mastodon/models.h"
#include "support/fixture_server.h"
#include "unit/main_window/command_env.h"

namespace vantry::test {
namespace {

// Each call parses the captured file again, so a caller may change the object it gets without
// touching another test's copy.
json cap_json(const std::string& name) {
    return json::parse(read_file(test_data("mastodon_http/" + name + ".json")));
}

// A captured account with a numeric id (the session reads other ids as names).
UserPtr user_with(const std::string& id, const std::string& acct) {
    json u = cap_json("13-account-bob");
    u["id"] = id;
    u["acct"] = acct;
    u["username"] = acct;
    return mastodon_user_to_universal(u);
}

// The endpoint answers with an array, one element per account asked about, so the id and the
// changes go into element 0. The flags a caller doesn't name keep their captured values:
// relationship("7", {{"following", false}}) changes just that one.
json relationship(const std::string& id, json changes = json::object()) {
    json r = cap_json("18-relationships");
    r[0]["id"] = id;
    r[0].update(changes);
    return r;
}

// The three flags are cleared so that a toggle starts from a known state whatever the capture
// held. The changes are merged last, which lets a caller turn a flag back on, as in
// status_json("300", {{"bookmarked", true}}).
json status_json(const std::string& id, json changes = json::object()) {
    json s = cap_json("25-status-get");
    s["id"] = id;
    s["favourited"] = false;
    s["bookmarked"] = false;
    s["pinned"] = false;
    s.update(changes);
    return s;
}

class MastodonCommands : public CommandTest {
  protected:
    void SetUp() override {
        CommandTest::SetUp();
        session = env.session(0, "mastodon");
        session->prefs->set("instance_url", server.base_url());
        // The session and the account share this one client, so a request made through either
        // carries the same token and lands in the same server log.
        session->api = std::make_shared<MastodonClient>(server.base_url(), "REDACTED_TOKEN_1");
        account = std::make_shared<MastodonAccount>(env.app, 0, session->api,
                                                    cap_json("09-verify-alice"), session->confpath,
                                                    500, nullptr, session->remote_apis);
        session->_platform = account;
        session->me = account->me();
        me = session->me;
        // The current account is set on both the global application and the test's own, so a
        // command finds this session whichever of the two it asks.
        get_app().currentAccount = session;
        env.app.currentAccount = session;
        bob = user_with("7", "bob");
    }
    // A home timeline that the server fills with these posts, made current.
    std::shared_ptr<timeline> home_of(const json& statuses) {
        // The route has to exist before the timeline is created and appended, because the posts
        // come from it.
        server.on("GET", "/api/v1/timelines/home", FixtureResponse::json(statuses.dump()));
        auto tl = timeline::create(*session, "Home " + std::to_string(++homes), "home", nullptr,
                                   nullptr, nullptr, true);
        session->append_timeline(tl);
        session->currentTimeline = tl;
        // Remembers how many cues had sounded once the timeline was in place, so that sounds of
        // loading can be told apart from those of the command that follows.
        cue_mark = env.audio->played().size();
        return tl;
    }
    // A post by bob (id 7).
    json by_bob(const std::string& id, json changes = json::object()) {
        // The changes go in first and the author afterwards, so an "account" passed in the changes
        // would be overwritten. Id 7 is the one the relationship and account routes of these tests
        // use.
        json s = status_json(id, std::move(changes));
        json u = cap_json("13-account-bob");
        u["id"] = "7";
        u["acct"] = "bob";
        u["username"] = "bob";
        s["account"] = u;
        return s;
    }

    FixtureServer server;
    std::shared_ptr<MastodonAccount> account;
    UserPtr bob;
    // Counts the home timelines made in one test, which gives each its own name: "Home 1", "Home
    // 2".
    int homes = 0;
};

TEST_F(MastodonCommands, HideBoostsSendsTheOppositeOfTheRelationAndOnlyForAFollowedUser) {
    home_of(json::array({by_bob("100")}));
    server.on("GET", "/api/v1/accounts/relationships",
              FixtureResponse::json(relationship("7").dump()));
    // The relation above is the unchanged capture, a followed user whose boosts are shown, so the
    // opposite to send is reblogs=false.
    server.on("POST", "/api/v1/accounts/7/follow",
              FixtureResponse::json(relationship("7", {{"showing_reblogs", false}}).dump()));
    run("OnHideBoostsToggle");
    auto follows = server.requests_to("POST", "/api/v1/accounts/7/follow");
    // A fatal check, since the next lines index element 0. The body is then searched for
    // substrings, which holds however the client encodes its fields.
    ASSERT_EQ(follows.size(), 1u);
    EXPECT_NE(follows[0].body.find("reblogs"), std::string::npos);
    EXPECT_NE(follows[0].body.find("false"), std::string::npos) << follows[0].body;
    EXPECT_EQ(spoken().back(), "Hiding boosts from bob");
    EXPECT_EQ(cues(), std::vector<std::string>{"mute"});

    // Not followed: no follow request is made on its behalf.
    server.on("GET", "/api/v1/accounts/relationships",
              FixtureResponse::json(relationship("7", {{"following", false}}).dump()));
    run("OnHideBoostsToggle");
    // The count runs over the whole test, so 1 is still the follow sent by the first toggle.
    EXPECT_EQ(server.count("POST", "/api/v1/accounts/7/follow"), 1u);
    EXPECT_EQ(spoken().back(), "You are not following bob");
}

// Both toggles need the relation to pick a direction, so with a 500 they must stop before any
// POST. The second half repeats the follow with a working answer, to show that the failure leaves
// nothing behind that blocks the next try.
TEST_F(MastodonCommands, AFailedRelationshipsRequestIsReportedAndNothingIsToggled) {
    home_of(json::array({by_bob("100")}));
    server.on("GET", "/api/v1/accounts/relationships",
              FixtureResponse::json(R"({"error":"boom"})", 500));
    run("OnFollowToggle");
    run("OnBlockToggle");
    EXPECT_EQ(server.count("POST", "/api/v1/accounts/7/follow"), 0u);
    EXPECT_EQ(server.count("POST", "/api/v1/accounts/7/block"), 0u);
    ASSERT_EQ(errors().size(), 2u);
    // rfind with position 0 equals 0 only when the text begins with the prefix. What follows the
    // prefix comes from the failed request and is left open.
    EXPECT_EQ(errors()[0].rfind("Error in toggle follow: ", 0), 0u) << errors()[0];

    server.on("GET", "/api/v1/accounts/relationships",
              FixtureResponse::json(relationship("7", {{"following", false}}).dump()));
    server.on("POST", "/api/v1/accounts/7/follow", FixtureResponse::json(relationship("7").dump()));
    run("OnFollowToggle");
    // One follow in total: the failed attempt above added none, and the retry sent exactly one.
    EXPECT_EQ(server.count("POST", "/api/v1/accounts/7/follow"), 1u);
    EXPECT_EQ(spoken().back(), "Followed bob");
    EXPECT_EQ(cues().back(), "follow");
}

TEST_F(MastodonCommands, MutingAMastodonUserOpensTheMuteDialog) {
    home_of(json::array({by_bob("100")}));
    server.on("GET", "/api/v1/accounts/relationships",
              FixtureResponse::json(relationship("7").dump()));
    std::vector<std::string> dialogs;
    Openers o;
    // The lambda keeps a reference to the local vector, so the opener may only be called while
    // this test body is running.
    o.mute_dialog = [&](SessionPtr, UserPtr u) { dialogs.push_back(u->acct); };
    set_openers(o);
    run("OnMuteToggle");
    EXPECT_EQ(dialogs, std::vector<std::string>{"bob"});
    // The command ends at the dialog. Duration and notifications are chosen there, so neither a
    // request nor a cue may come before it is answered.
    EXPECT_EQ(server.count("POST", "/api/v1/accounts/7/mute"), 0u);
    EXPECT_TRUE(cues().empty());
}

TEST_F(MastodonCommands, RemovingABookmarkInTheBookmarksTimelineTakesTheItemOut) {
    json page = json::array(
        {status_json("300", {{"bookmarked", true}}), status_json("200", {{"bookmarked", true}})});
    server.on("GET", "/api/v1/bookmarks", FixtureResponse::json(page.dump()));
    server.on("POST", "/api/v1/statuses/200/unbookmark",
              FixtureResponse::json(status_json("200").dump()));
    auto tl = timeline::create(*session, "Bookmarks", "bookmarks", nullptr, nullptr, nullptr, true);
    session->append_timeline(tl);
    tl->load();
    session->currentTimeline = tl;
    ASSERT_EQ(tl->size(), 2u);
    // Selects post 200, the second and last row. Once it is removed, index 1 no longer exists, so
    // the selection has to fall back to 0, as checked below.
    tl->set_index(1);
    run("OnBookmarkToggle");
    EXPECT_EQ(server.count("POST", "/api/v1/statuses/200/unbookmark"), 1u);
    EXPECT_EQ(tl->size(), 1u);
    EXPECT_FALSE(tl->has_status_id("200"));
    EXPECT_EQ(tl->index(), 0);
    EXPECT_EQ(spoken().back(), "Bookmark removed");

    server.on("POST", "/api/v1/statuses/300/unbookmark",
              FixtureResponse::json(status_json("300").dump()));
    server.on("POST", "/api/v1/statuses/300/bookmark",
              FixtureResponse::json(status_json("300", {{"bookmarked", true}}).dump()));
    // Post 300 is bookmarked in the other timeline, but by_bob clears the flag on this copy. The
    // command must go by the current item and therefore send "bookmark", not "unbookmark".
    home_of(json::array({by_bob("300")}));
    run("OnBookmarkToggle");
    EXPECT_EQ(server.count("POST", "/api/v1/statuses/300/bookmark"), 1u);
    EXPECT_EQ(spoken().back(), "Bookmarked");
}

TEST_F(MastodonCommands, BlockAndMuteListsShowOnePageOfUsers) {
    server.on("GET", "/api/v1/blocks", captured_response("mastodon_http", "117-blocks"));
    // A captured empty block list serves for mutes as well, since both endpoints answer with an
    // array of accounts.
    server.on("GET", "/api/v1/mutes", captured_response("mastodon_http", "119-blocks-empty"));
    blocked_users(session);
    muted_users(session);
    // The two functions are called directly and not through run(), so the test itself has to pump
    // the queued work before it looks at the results.
    pump();
    // Just one list is opened, the one with users in it. The empty mute list is only spoken.
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].title, "Blocked users");
    EXPECT_EQ(opened[0].users, std::vector<std::string>{"dave"});
    EXPECT_EQ(server.requests_to("GET", "/api/v1/blocks")[0].param("limit"), "80");
    EXPECT_EQ(spoken().back(), "No muted users");
}

TEST_F(MastodonCommands, PinAndPollGoToTheServer) {
    auto own = mastodon_status_to_universal(status_json("400"));
    // Mastodon lets users pin only their own posts, so the captured author is replaced by the
    // signed-in user.
    own->account = me;
    server.on("POST", "/api/v1/statuses/400/pin",
              FixtureResponse::json(status_json("400", {{"pinned", true}}).dump()));
    pin_toggle(session, own);
    pump();
    EXPECT_EQ(server.count("POST", "/api/v1/statuses/400/pin"), 1u);
    // The object passed in is itself updated, so whoever holds the same pointer sees the new
    // state.
    EXPECT_TRUE(own->is_pinned());

    json with_poll = cap_json("78-post-with-poll");
    with_poll["id"] = "500";
    with_poll["poll"] = cap_json("80-poll-get");
    // The server's copy has a vote count of its own, set to 5, while the timeline holds the older
    // one. The single GET counted below shows that the command fetches the post again when it
    // opens the dialog.
    json fresh = with_poll;
    fresh["poll"]["votes_count"] = 5;
    server.on("GET", "/api/v1/statuses/500", FixtureResponse::json(fresh.dump()));
    home_of(json::array({with_poll}));
    run("OnVotePoll");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].what, "poll_dialog");
    EXPECT_EQ(server.count("GET", "/api/v1/statuses/500"), 1u);
}

TEST_F(MastodonCommands, APostOfAnotherInstanceIsLikedByTheIdTheHomeServerResolves) {
    FixtureServer remote;
    json parent = status_json("41");
    remote.on("GET", "/api/v1/statuses/41", FixtureResponse::json(parent.dump()));
    auto tl = home_of(json::array({by_bob("42", {{"in_reply_to_id", "41"}})}));
    ASSERT_EQ(tl->size(), 1u);
    StatusPtr post = item_status(*tl->item_at(0));
    // The id 42 means something only on the other instance. The url is what the home server can
    // search for, and _instance_url marks the post as read elsewhere.
    post->url = remote.base_url() + "/@bob/42";
    post->_instance_url = remote.base_url();
    server.on("GET", "/api/v2/search", captured_response("mastodon_http", "54-search-statuses"));
    // The id is taken from the same capture that answers the search, so route and expectations
    // stay in step with the fixture.
    const std::string home_id =
        cap_json("54-search-statuses")["statuses"][0]["id"].get<std::string>();
    server.on("POST", "/api/v1/statuses/" + home_id + "/favourite",
              captured_response("mastodon_http", "28-favourite"));
    run("OnLikeToggle");
    auto searches = server.requests_to("GET", "/api/v2/search");
    ASSERT_EQ(searches.size(), 1u);
    EXPECT_EQ(searches[0].param("resolve"), "true");
    EXPECT_EQ(searches[0].param("q"), post->url.value());
    EXPECT_EQ(server.count("POST", "/api/v1/statuses/" + home_id + "/favourite"), 1u);
    // The resolved id is kept on the post, beside its own id.
    EXPECT_EQ(post->_resolved_id, home_id);
    EXPECT_TRUE(post->is_favourited());

    // Its thread is read on its own instance, without the account's token.
    load_conversation(session, post);
    pump();
    auto reads = remote.requests_to("GET", "/api/v1/statuses/41");
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].header("Authorization"), "");
    // Asking the home server for the thread of 42 would use a foreign id there, naming another
    // post or none.
    EXPECT_EQ(server.count("GET", "/api/v1/statuses/42/context"), 0u);
    // The thread holds the post 42 and its parent 41, which in_reply_to_id pointed to.
    EXPECT_EQ(session->currentTimeline.load()->size(), 2u);
}

}  // namespace
}  // namespace vantry::test
