// BlueskyAccount's posting and actions against the local AT Protocol network,
// checked through the service's own answers.
#include <chrono>

#include "application.h"
#include "integration/bluesky/bsky_network.h"

namespace vantry::test {
namespace {

using nlohmann::json;

std::string unique(const std::string& text) {
    return text + " " +
           std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 100000000);
}

// The user's own post records with that text, straight from the PDS (no AppView lag).
std::vector<json> records_with_text(AtProtoClient& client, const std::string& text) {
    json got = client.query(
        "com.atproto.repo.listRecords",
        {{"repo", client.did()}, {"collection", "app.bsky.feed.post"}, {"limit", 100}});
    std::vector<json> out;
    for (const auto& r : got["records"])
        if (r["value"].value("text", "") == text) out.push_back(r["value"]);
    return out;
}

int count_with_text(AtProtoClient& client, const std::string& text) {
    return static_cast<int>(records_with_text(client, text).size());
}

json post_view(AtProtoClient& client, const std::string& uri) {
    json got = client.query("app.bsky.feed.getPosts", {{"uris", json::array({uri})}});
    return got["posts"].empty() ? json() : got["posts"][0];
}

json profile_view(AtProtoClient& client, const std::string& actor) {
    return client.query("app.bsky.actor.getProfile", {{"actor", actor}});
}

TEST_F(BlueskyNetworkTest, PostReplyQuoteAndDelete) {
    auto bob = account("bob");
    AtProtoClient& c = *bob->client;

    const std::string text = unique("A post from the tests");
    auto made =
        bob->post(text, std::nullopt, "unlisted", "cw", {{"language", "de"}, {"media_ids", {"x"}}});
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->text, text);
    EXPECT_EQ(made->account->id, seed["bob"]["did"]);
    // What was written, read from the PDS: the AppView may not have it yet.
    auto written = records_with_text(c, text);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0]["langs"], json::array({"de"}));
    EXPECT_FALSE(written[0].contains("embed"));
    EXPECT_FALSE(written[0].contains("facets"));
    EXPECT_EQ(count_with_text(c, text), 1);

    // A reply deep in a thread: the root stays the thread's first post.
    const std::string deep = unique("A deep reply");
    auto reply = bob->post(deep, seed["reply2"]["uri"].get<std::string>());
    ASSERT_NE(reply, nullptr);
    ASSERT_EQ(count_with_text(c, deep), 1);
    json ref = records_with_text(c, deep)[0]["reply"];
    EXPECT_EQ(ref["root"]["uri"], seed["post1"]["uri"]);
    EXPECT_EQ(ref["root"]["cid"], seed["post1"]["cid"]);
    EXPECT_EQ(ref["parent"]["uri"], seed["reply2"]["uri"]);
    EXPECT_TRUE(eventually([&] {
        auto back = bob->get_status(reply->id);
        return back && back->in_reply_to_id == seed["reply2"]["uri"];
    }));

    // Deleting: the record goes, and so does the post.
    auto gone = bob->post(unique("Soon deleted"));
    ASSERT_TRUE(bob->delete_status(gone->id));
    EXPECT_EQ(count_with_text(c, gone->text), 0);
    EXPECT_TRUE(eventually([&] { return bob->get_status(gone->id) == nullptr; }));

    // A reply to a post that cannot be read is not sent at all.
    const std::string orphan = unique("Reply to a deleted post");
    EXPECT_THROW(bob->post(orphan, gone->id), Error);
    EXPECT_EQ(count_with_text(c, orphan), 0);
    auto errors = new_errors();
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back().rfind(
                  "Error in post: Cannot reply: the post being replied to could not be read", 0),
              0u)
        << errors.back();

    // A quote publishes one post, with the quoted post as its record embed.
    auto quoted = bob->get_status(seed["post2"]["uri"]);
    ASSERT_NE(quoted, nullptr);
    const std::string qtext = unique("Quoting alice");
    auto q = bob->quote(*quoted, qtext, std::nullopt, "en");
    auto quotes = records_with_text(c, qtext);
    ASSERT_EQ(quotes.size(), 1u);
    EXPECT_EQ(quotes[0]["embed"]["$type"], "app.bsky.embed.record");
    EXPECT_EQ(quotes[0]["embed"]["record"]["uri"], seed["post2"]["uri"]);
    EXPECT_EQ(quotes[0]["embed"]["record"]["cid"], seed["post2"]["cid"]);
    EXPECT_EQ(quotes[0]["langs"], json::array({"en"}));
    // The result is the post read back, or nothing while the AppView lags behind.
    if (q) {
        ASSERT_NE(q->quote, nullptr);
        EXPECT_EQ(q->quote->id, seed["post2"]["uri"]);
    }

    // Without a cid the quoted post is read first; a missing one is an error for the caller.
    const std::string qtext2 = unique("Quoting by id");
    bob->quote(seed["post3"]["uri"].get<std::string>(), qtext2);
    EXPECT_EQ(count_with_text(c, qtext2), 1);
    const std::string qtext3 = unique("Quoting nothing");
    EXPECT_THROW(bob->quote(gone->id, qtext3), Error);
    EXPECT_EQ(count_with_text(c, qtext3), 0);
}

TEST_F(BlueskyNetworkTest, LikeAndRepostAndUndo) {
    auto dave = account("dave");
    AtProtoClient& c = *dave->client;
    const std::string uri = seed["post3"]["uri"];
    auto viewer = [&](const char* name) { return post_view(c, uri)["viewer"].value(name, ""); };

    EXPECT_FALSE(dave->unfavourite(uri));  // nothing to undo yet
    ASSERT_TRUE(dave->favourite(uri));
    ASSERT_TRUE(eventually([&] { return !viewer("like").empty(); }));
    std::string like = viewer("like");
    ASSERT_TRUE(dave->unfavourite(uri));
    json likes = c.query("com.atproto.repo.listRecords",
                         {{"repo", c.did()}, {"collection", "app.bsky.feed.like"}, {"limit", 100}});
    for (const auto& r : likes["records"]) EXPECT_NE(r["uri"], like);
    EXPECT_TRUE(eventually([&] { return viewer("like").empty(); }));

    ASSERT_TRUE(dave->boost(uri));
    ASSERT_TRUE(eventually([&] { return !viewer("repost").empty(); }));
    ASSERT_TRUE(dave->unboost(uri));
    EXPECT_TRUE(eventually([&] { return viewer("repost").empty(); }));
    EXPECT_FALSE(dave->unboost(uri));

    // A post that is not there: false, nothing made, nothing reported.
    std::string missing =
        "at://" + seed["alice"]["did"].get<std::string>() + "/app.bsky.feed.post/3zzzzzzzzzzzz";
    EXPECT_FALSE(dave->boost(missing));
    EXPECT_FALSE(dave->favourite(missing));
    EXPECT_TRUE(new_errors().empty());
}

TEST_F(BlueskyNetworkTest, FollowBlockAndMute) {
    auto carol = account("carol");
    AtProtoClient& c = *carol->client;
    const std::string bob = seed["bob"]["did"], dave = seed["dave"]["did"];
    auto viewer = [&](const std::string& who) { return profile_view(c, who)["viewer"]; };

    ASSERT_TRUE(carol->follow(bob));
    ASSERT_TRUE(eventually([&] { return viewer(bob).contains("following"); }));
    ASSERT_TRUE(carol->unfollow(bob));
    ASSERT_TRUE(eventually([&] { return !viewer(bob).contains("following"); }));
    EXPECT_FALSE(carol->unfollow(bob));
    auto errors = new_errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Error in unfollow: Not following this user");

    ASSERT_TRUE(carol->block(dave));
    ASSERT_TRUE(eventually([&] { return viewer(dave).contains("blocking"); }));
    ASSERT_TRUE(carol->unblock(dave));
    ASSERT_TRUE(eventually([&] { return !viewer(dave).contains("blocking"); }));
    EXPECT_FALSE(carol->unblock(dave));
    EXPECT_EQ(new_errors().back(), "Error in unblock: Not blocking this user");
    EXPECT_FALSE(carol->unfollow("nobody.test"));
    EXPECT_EQ(new_errors().back(), "Error in unfollow: Could not fetch user profile");

    ASSERT_TRUE(carol->mute(dave));
    EXPECT_TRUE(eventually([&] { return viewer(dave).value("muted", false); }));
    ASSERT_TRUE(carol->unmute(dave));
    EXPECT_TRUE(eventually([&] { return !viewer(dave).value("muted", true); }));
}

TEST_F(BlueskyNetworkTest, PinUnpinAndReport) {
    auto alice = account("alice");
    AtProtoClient& c = *alice->client;
    auto profile_record = [&] {
        return c.get_record(c.did(), "app.bsky.actor.profile", "self")["value"];
    };

    ASSERT_TRUE(alice->pin_status(seed["post2"]["uri"]));
    json pinned = profile_record();
    EXPECT_EQ(pinned["pinnedPost"]["uri"], seed["post2"]["uri"]);
    EXPECT_EQ(pinned["pinnedPost"]["cid"], seed["post2"]["cid"]);
    EXPECT_EQ(pinned["displayName"], "Alice");
    EXPECT_EQ(pinned["description"], "Alice, a seeded test user");
    ASSERT_TRUE(alice->unpin_status());
    json unpinned = profile_record();
    EXPECT_FALSE(unpinned.contains("pinnedPost"));
    EXPECT_EQ(unpinned["displayName"], "Alice");
    EXPECT_TRUE(new_errors().empty());

    // A new account has no profile record: nothing is written and nothing claimed.
    AtProtoClient maker(pds);
    std::string handle = unique("fresh").substr(6) + "x.test";
    handle = "f" + handle;
    maker.procedure(
        "com.atproto.server.createAccount",
        {{"handle", handle}, {"email", handle + "@example.test"}, {"password", "pw-fresh-1"}});
    auto fresh_client = std::make_shared<AtProtoClient>(pds);
    json profile = fresh_client->login(handle, "pw-fresh-1");
    BlueskyAccount fresh(get_app(), 1, fresh_client, profile, alice->confpath);
    EXPECT_FALSE(fresh.unpin_status());
    EXPECT_EQ(new_errors().back().rfind("Error in unpin post: The profile could not be read", 0),
              0u)
        << new_errors().back();
    EXPECT_FALSE(fresh.pin_status(seed["post1"]["uri"]));
    EXPECT_EQ(new_errors().back().rfind("Error in pin post: ", 0), 0u);
    EXPECT_THROW(fresh_client->get_record(fresh_client->did(), "app.bsky.actor.profile", "self"),
                 AtProtoError);

    size_t before = new_errors().size();
    EXPECT_TRUE(alice->report(seed["dave"]["did"], seed["mention"]["uri"].get<std::string>(),
                              "spam", "a test"));
    EXPECT_TRUE(alice->report(seed["dave"]["did"], std::nullopt, "legal"));
    EXPECT_TRUE(alice->report(seed["dave"]["did"], std::string("at://short"), "violation"));
    EXPECT_FALSE(alice->report(
        seed["dave"]["did"],
        "at://" + seed["dave"]["did"].get<std::string>() + "/app.bsky.feed.post/3zzzzzzzzzzzz"));
    EXPECT_EQ(new_errors().size(), before) << new_errors().back();
}

TEST_F(BlueskyNetworkTest, SignInFailuresKeepThePasswordOut) {
    AtProtoClient client(pds);
    try {
        client.login(seed["bob"]["handle"].get<std::string>(), "wrong-password-123");
        FAIL() << "signed in with a wrong password";
    } catch (const AtProtoError& e) {
        EXPECT_EQ(e.status, 401);
        EXPECT_EQ(e.error, "AuthenticationRequired");
        EXPECT_EQ(std::string(e.what()).find("wrong-password-123"), std::string::npos);
        EXPECT_EQ(e.body.find("wrong-password-123"), std::string::npos);
    }
    EXPECT_FALSE(client.signed_in());
    auto c = sign_in("bob");
    EXPECT_TRUE(c->signed_in());
    EXPECT_EQ(c->did(), seed["bob"]["did"]);
    EXPECT_EQ(c->handle(), "bob.test");
}

}  // namespace
}  // namespace vantry::test
