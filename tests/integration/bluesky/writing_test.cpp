// BlueskyAccount's posting and actions against the local AT Protocol network,
// checked through the service's own answers. Each test writes as a seeded user of
// its own (erin, frank, gina, hana) and touches only that user's records, so the
// shared network's other tests never meet its writes.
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
    auto erin = account("erin");
    AtProtoClient& c = *erin->client;

    const std::string text = unique("A post from the tests");
    auto made = erin->post(text, std::nullopt, "unlisted", "cw",
                           {{"language", "de"}, {"media_ids", {"x"}}});
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->text, text);
    EXPECT_EQ(made->account->id, seed["erin"]["did"]);
    // What was written, read from the PDS: the AppView may not have it yet.
    auto written = records_with_text(c, text);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0]["langs"], json::array({"de"}));
    EXPECT_FALSE(written[0].contains("embed"));
    EXPECT_FALSE(written[0].contains("facets"));
    EXPECT_EQ(count_with_text(c, text), 1);

    // A reply deep in a thread: the root stays the thread's first post.
    const std::string deep = unique("A deep reply");
    auto reply = erin->post(deep, seed["erinReply"]["uri"].get<std::string>());
    ASSERT_NE(reply, nullptr);
    ASSERT_EQ(count_with_text(c, deep), 1);
    json ref = records_with_text(c, deep)[0]["reply"];
    EXPECT_EQ(ref["root"]["uri"], seed["erinPost"]["uri"]);
    EXPECT_EQ(ref["root"]["cid"], seed["erinPost"]["cid"]);
    EXPECT_EQ(ref["parent"]["uri"], seed["erinReply"]["uri"]);
    EXPECT_TRUE(eventually([&] {
        auto back = erin->get_status(reply->id);
        return back && back->in_reply_to_id == seed["erinReply"]["uri"];
    }));

    // Deleting: the record goes, and so does the post. It is seen first, so that its
    // absence afterwards means deleted, not yet indexed.
    auto gone = erin->post(unique("Soon deleted"));
    ASSERT_NE(gone, nullptr);
    ASSERT_TRUE(eventually([&] { return erin->get_status(gone->id) != nullptr; }));
    ASSERT_TRUE(erin->delete_status(gone->id));
    EXPECT_EQ(count_with_text(c, gone->text), 0);
    ASSERT_TRUE(eventually([&] { return erin->get_status(gone->id) == nullptr; }));

    // A reply to a post that cannot be read is not sent at all.
    const std::string orphan = unique("Reply to a deleted post");
    EXPECT_THROW(erin->post(orphan, gone->id), Error);
    EXPECT_EQ(count_with_text(c, orphan), 0);
    auto errors = new_errors();
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back().rfind(
                  "Error in post: Cannot reply: the post being replied to could not be read", 0),
              0u)
        << errors.back();

    // A quote publishes one post, with the quoted post as its record embed.
    auto quoted = erin->get_status(seed["erinPost"]["uri"]);
    ASSERT_NE(quoted, nullptr);
    const std::string qtext = unique("Quoting the thread");
    auto q = erin->quote(*quoted, qtext, std::nullopt, "en");
    auto quotes = records_with_text(c, qtext);
    ASSERT_EQ(quotes.size(), 1u);
    EXPECT_EQ(quotes[0]["embed"]["$type"], "app.bsky.embed.record");
    EXPECT_EQ(quotes[0]["embed"]["record"]["uri"], seed["erinPost"]["uri"]);
    EXPECT_EQ(quotes[0]["embed"]["record"]["cid"], seed["erinPost"]["cid"]);
    EXPECT_EQ(quotes[0]["langs"], json::array({"en"}));
    // The result is the post read back, or nothing while the AppView lags behind.
    if (q) {
        ASSERT_NE(q->quote, nullptr);
        EXPECT_EQ(q->quote->id, seed["erinPost"]["uri"]);
    }

    // Without a cid the quoted post is read first; a missing one is an error for the caller.
    const std::string qtext2 = unique("Quoting by id");
    erin->quote(seed["erinReply"]["uri"].get<std::string>(), qtext2);
    EXPECT_EQ(count_with_text(c, qtext2), 1);
    const std::string qtext3 = unique("Quoting nothing");
    EXPECT_THROW(erin->quote(gone->id, qtext3), Error);
    EXPECT_EQ(count_with_text(c, qtext3), 0);
}

TEST_F(BlueskyNetworkTest, LikeAndRepostAndUndo) {
    auto frank = account("frank");
    AtProtoClient& c = *frank->client;
    const std::string uri = seed["erinPost"]["uri"];
    auto viewer = [&](const char* name) { return post_view(c, uri)["viewer"].value(name, ""); };

    EXPECT_FALSE(frank->unfavourite(uri));  // nothing to undo yet
    ASSERT_TRUE(frank->favourite(uri));
    ASSERT_TRUE(eventually([&] { return !viewer("like").empty(); }));
    std::string like = viewer("like");
    ASSERT_TRUE(frank->unfavourite(uri));
    json likes = c.query("com.atproto.repo.listRecords",
                         {{"repo", c.did()}, {"collection", "app.bsky.feed.like"}, {"limit", 100}});
    for (const auto& r : likes["records"]) EXPECT_NE(r["uri"], like);
    EXPECT_TRUE(eventually([&] { return viewer("like").empty(); }));

    ASSERT_TRUE(frank->boost(uri));
    ASSERT_TRUE(eventually([&] { return !viewer("repost").empty(); }));
    ASSERT_TRUE(frank->unboost(uri));
    EXPECT_TRUE(eventually([&] { return viewer("repost").empty(); }));
    EXPECT_FALSE(frank->unboost(uri));

    // A post that is not there: false, nothing made, nothing reported.
    std::string missing =
        "at://" + seed["erin"]["did"].get<std::string>() + "/app.bsky.feed.post/3zzzzzzzzzzzz";
    EXPECT_FALSE(frank->boost(missing));
    EXPECT_FALSE(frank->favourite(missing));
    EXPECT_TRUE(new_errors().empty());
}

TEST_F(BlueskyNetworkTest, FollowBlockAndMute) {
    auto gina = account("gina");
    AtProtoClient& c = *gina->client;
    const std::string erin = seed["erin"]["did"], frank = seed["frank"]["did"];
    auto viewer = [&](const std::string& who) { return profile_view(c, who)["viewer"]; };

    ASSERT_TRUE(gina->follow(erin));
    ASSERT_TRUE(eventually([&] { return viewer(erin).contains("following"); }));
    ASSERT_TRUE(gina->unfollow(erin));
    ASSERT_TRUE(eventually([&] { return !viewer(erin).contains("following"); }));
    EXPECT_FALSE(gina->unfollow(erin));
    auto errors = new_errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Error in unfollow: Not following this user");

    ASSERT_TRUE(gina->block(frank));
    ASSERT_TRUE(eventually([&] { return viewer(frank).contains("blocking"); }));
    ASSERT_TRUE(gina->unblock(frank));
    ASSERT_TRUE(eventually([&] { return !viewer(frank).contains("blocking"); }));
    EXPECT_FALSE(gina->unblock(frank));
    EXPECT_EQ(new_errors().back(), "Error in unblock: Not blocking this user");
    EXPECT_FALSE(gina->unfollow("nobody.test"));
    EXPECT_EQ(new_errors().back(), "Error in unfollow: Could not fetch user profile");

    ASSERT_TRUE(gina->mute(frank));
    EXPECT_TRUE(eventually([&] { return viewer(frank).value("muted", false); }));
    ASSERT_TRUE(gina->unmute(frank));
    EXPECT_TRUE(eventually([&] { return !viewer(frank).value("muted", true); }));
}

TEST_F(BlueskyNetworkTest, PinUnpinAndReport) {
    auto hana = account("hana");
    AtProtoClient& c = *hana->client;
    auto profile_record = [&] {
        return c.get_record(c.did(), "app.bsky.actor.profile", "self")["value"];
    };

    ASSERT_TRUE(hana->pin_status(seed["hanaPost"]["uri"]));
    json pinned = profile_record();
    EXPECT_EQ(pinned["pinnedPost"]["uri"], seed["hanaPost"]["uri"]);
    EXPECT_EQ(pinned["pinnedPost"]["cid"], seed["hanaPost"]["cid"]);
    EXPECT_EQ(pinned["displayName"], "Hana");
    EXPECT_EQ(pinned["description"], "Hana, a seeded test user");
    ASSERT_TRUE(hana->unpin_status());
    json unpinned = profile_record();
    EXPECT_FALSE(unpinned.contains("pinnedPost"));
    EXPECT_EQ(unpinned["displayName"], "Hana");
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
    BlueskyAccount fresh(get_app(), 1, fresh_client, profile, hana->confpath);
    EXPECT_FALSE(fresh.unpin_status());
    EXPECT_EQ(new_errors().back().rfind("Error in unpin post: The profile could not be read", 0),
              0u)
        << new_errors().back();
    EXPECT_FALSE(fresh.pin_status(seed["hanaPost"]["uri"]));
    EXPECT_EQ(new_errors().back().rfind("Error in pin post: ", 0), 0u);
    EXPECT_THROW(fresh_client->get_record(fresh_client->did(), "app.bsky.actor.profile", "self"),
                 AtProtoError);

    size_t before = new_errors().size();
    EXPECT_TRUE(hana->report(seed["erin"]["did"], seed["erinPost"]["uri"].get<std::string>(),
                             "spam", "a test"));
    EXPECT_TRUE(hana->report(seed["erin"]["did"], std::nullopt, "legal"));
    EXPECT_TRUE(hana->report(seed["erin"]["did"], std::string("at://short"), "violation"));
    EXPECT_FALSE(hana->report(
        seed["erin"]["did"],
        "at://" + seed["erin"]["did"].get<std::string>() + "/app.bsky.feed.post/3zzzzzzzzzzzz"));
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
