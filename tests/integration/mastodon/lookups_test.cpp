// User and post lookups over a Mastodon backend talking to a server on 127.0.0.1.
#include <gtest/gtest.h>

#include "application.h"
#include "core/application_lookups.h"
#include "platforms/mastodon/account.h"
#include "speak.h"
#include "support/fixture_server.h"
#include "support/test_env.h"

namespace vantry {
namespace {

using test::FixtureResponse;
using test::FixtureServer;
using test::RecordedRequest;

// Parses a stored body from the mastodon_http test data. A file that does not hold valid JSON
// makes json::parse throw, so the calling test fails there and not in a later check.
json cap_json(const std::string& name) {
    return json::parse(test::read_file(test::test_data("mastodon_http/" + name + ".json")));
}

// A bare user keeps the defaults of created_at and followers_count. That is the kind of record
// speak_user completes from the server, so the flag decides whether a cached user leads to a
// profile request.
UserPtr make_user(const std::string& id, const std::string& acct, bool bare = false) {
    auto u = std::make_shared<UniversalUser>();
    u->id = id;
    u->acct = acct;
    u->username = acct;
    u->_platform = "mastodon";
    if (!bare) {
        u->created_at = Timestamp{};
        u->followers_count = 3;
    }
    return u;
}

// The author is held by shared pointer, not copied: posts made with session.me refer to the very
// record the session hands out.
StatusPtr make_post(const std::string& id, const UserPtr& author) {
    auto s = std::make_shared<UniversalStatus>();
    s->id = id;
    s->account = author;
    s->text = "text of " + id;
    s->_platform = "mastodon";
    return s;
}

// The acct is stored as given, a leading "@" included. The reply test relies on this to mix
// "@carol" with "carol".
UniversalMention mention(const std::string& id, const std::string& acct) {
    UniversalMention m;
    m.id = id;
    m.acct = acct;
    m.username = acct;
    return m;
}

// Replaces the three identifying fields and leaves the rest of the captured account alone.
// followers_count therefore stays the captured one, which the speech test reads from the same
// capture for its expected text.
json account_json(const std::string& id, const std::string& acct) {
    json u = cap_json("13-account-bob");
    u["id"] = id;
    u["acct"] = acct;
    u["username"] = acct;
    return u;
}

// The lookups see a session only through LookupAccount, so this one answers from public fields
// that a test can set directly. platform does not own its target: the fixture's account does, and
// it must outlive any lookup made here.
class Session : public LookupAccount {
  public:
    UserPtr me;
    MastodonAccount* platform = nullptr;
    std::vector<std::vector<StatusPtr>> timelines;
    UserPtr lookup_me() const override { return me; }
    PlatformAccount* lookup_platform() const override { return platform; }
    std::vector<std::vector<StatusPtr>> lookup_timeline_items() const override { return timelines; }
};

class MastodonLookupsTest : public ::testing::Test {
  protected:
    // The order matters: the client needs the server's address, the account needs the client, and
    // session.me is taken from the finished account so that both agree on who the own user is.
    void SetUp() override {
        speech = std::make_shared<RecordingSpeech>();
        set_speech_output(speech);
        api = std::make_shared<MastodonClient>(server.base_url(), "REDACTED_ACCESS_TOKEN_1");
        account =
            std::make_unique<MastodonAccount>(app, 0, api, cap_json("09-verify-alice"), dir.str());
        session.me = account->me();
        session.platform = account.get();
        // "bob" and the shorter "bo" both yield bob, "dan" yields a server error, and other names
        // yield an empty list. The name tests depend on these three kinds of answer.
        server.on("GET", "/api/v1/accounts/search", [](const RecordedRequest& r) {
            const std::string q = r.param("q");
            if (q == "bob" || q == "bo")
                return FixtureResponse::json(json::array({account_json("B", "bob")}).dump());
            if (q == "dan") return FixtureResponse::json(R"({"error":"down"})", 503);
            return FixtureResponse::json("[]");
        });
    }
    // The speech output is set outside the fixture, so it has to be cleared here or later speech
    // would still go to this test's recorder.
    void TearDown() override { set_speech_output(nullptr); }

    // Members are destroyed in reverse order, so session and account go before the client,
    // application, server and directories they were set up with. Keep account below those when
    // adding members.
    test::ScopedConfigHome home;
    test::TempDir dir;
    FixtureServer server;
    Application app;
    std::shared_ptr<MastodonClient> api;
    std::unique_ptr<MastodonAccount> account;
    std::shared_ptr<RecordingSpeech> speech;
    Session session;
};

TEST_F(MastodonLookupsTest, ReplyHandlesSkipSelfAndRepeats) {
    auto own = make_post("1", session.me);
    // Alice is the own user and is left out. Both spellings of carol give one handle, because the
    // "@" is dropped before comparing, so four mentions leave two handles in the order of the
    // post.
    own->mentions = {mention("X", "alice"), mention("C", "@carol"), mention("D", "dan@far.example"),
                     mention("C", "carol")};
    EXPECT_EQ(get_users_in_status(session, *own), "@carol @dan@far.example");

    // The handles come from the booster, then the boosted post's author, then the author of the
    // outer quote. fay, quoted inside the boosted post, is not included, and the mention of eve
    // adds nothing because she is already listed.
    auto boost = make_post("2", make_user("B", "bob"));
    boost->reblog = make_post("3", make_user("E", "eve"));
    boost->reblog->quote = make_post("4", make_user("F", "fay"));
    boost->quote = make_post("5", make_user("G", "gil"));
    boost->mentions = {mention("E", "eve")};
    EXPECT_EQ(get_users_in_status(session, *boost), "@bob @eve @gil");
}

TEST_F(MastodonLookupsTest, NameLookupIsExactAndCacheFirst) {
    // With false as the last argument the cache alone is asked: an unknown name gives nothing, and
    // no search reaches the server.
    EXPECT_FALSE(lookup_user_name(session, "bob", false));
    EXPECT_EQ(server.count("GET", "/api/v1/accounts/search"), 0u);

    // Both leading "@" signs are removed before the search, as the recorded query "bob" shows. The
    // user found is also put in the cache, which the next lookup depends on.
    auto bob = lookup_user_name(session, "@@bob");
    ASSERT_TRUE(bob);
    EXPECT_EQ(bob->id, "B");
    EXPECT_EQ(server.requests_to("GET", "/api/v1/accounts/search").back().param("q"), "bob");
    // The cached name matches without regard to case and gives back the same object. The search
    // count stays at one.
    EXPECT_EQ(lookup_user_name(session, "BOB", false), bob);  // now cached
    EXPECT_EQ(server.count("GET", "/api/v1/accounts/search"), 1u);

    // The server's best match for "bo" is bob, who is not called "bo".
    EXPECT_FALSE(lookup_user_name(session, "bo"));
    EXPECT_FALSE(lookup_user_name(session, "nobody"));
    EXPECT_FALSE(lookup_user_name(session, "dan"));  // the server fails: nothing
    EXPECT_FALSE(lookup_user_name(session, "@"));
}

TEST_F(MastodonLookupsTest, UserObjectsOfAPost) {
    auto carol = make_user("C", "carol");
    // Carol has to be cached because the search route knows nobody of that name. Bob is left out
    // of the cache so that his mention has to be found by a search.
    account->user_cache->add_user(carol);
    auto post = make_post("1", make_user("A2", "ann"));
    post->reblog = make_post("2", make_user("E", "eve"));
    post->quote = make_post("3", session.me);
    post->mentions = {mention("C", "carol"), mention("X", "alice"), mention("B", "bob"),
                      mention("Z", "zed")};
    auto ids = [](const std::vector<UserPtr>& users) {
        std::vector<std::string> out;
        for (const auto& u : users) out.push_back(u->id);
        return out;
    };
    auto me_id = session.me->id;
    // The order is author, boosted author, quoted author, then mentions. Carol comes from the
    // cache and bob from the search; alice is already listed as the own user, and zed is found
    // nowhere, so neither adds an entry.
    EXPECT_EQ(ids(get_user_objects_in_status(session, *post)),
              (std::vector<std::string>{"A2", "E", me_id, "C", "B"}));
    // With both flags set, the post's author A2 and the own user drop out, and the others keep
    // their order.
    EXPECT_EQ(ids(get_user_objects_in_status(session, *post, true, true)),
              (std::vector<std::string>{"E", "C", "B"}));
}

TEST_F(MastodonLookupsTest, SpeakUserFetchesBareProfilesAndSkipsUnknownNames) {
    server.on("GET", "/api/v1/accounts/B", FixtureResponse::json(account_json("B", "bob").dump()));
    // The cached record has no profile details, so the follower count expected below can come only
    // from the request for account B.
    auto bare = make_user("B", "bob", true);
    account->user_cache->add_user(bare);
    UserRenderer render = [](const UniversalUser& u) {
        return u.acct + " with " + std::to_string(u.followers_count) + " followers.";
    };
    speak_user(session, {"nobody", "bob"}, render);
    ASSERT_EQ(speech->spoken().size(), 1u);
    const int followers = cap_json("13-account-bob")["followers_count"];
    // The leading number counts the names asked for, not the users found: "nobody" is skipped, yet
    // it says 2. The full stop that the renderer puts at the end is gone from the spoken text.
    EXPECT_EQ(speech->spoken()[0],
              "2 users:  bob with " + std::to_string(followers) + " followers");
    EXPECT_EQ(server.count("GET", "/api/v1/accounts/B"), 1u);

    speech->clear();
    // No route serves account Q. The cached record is then spoken as it is, with its default count
    // of 0, instead of being dropped.
    account->user_cache->add_user(make_user("Q", "quinn", true));  // profile fetch fails
    speak_user(session, {"quinn"}, render);
    EXPECT_EQ(speech->spoken().at(0), "1 users:  quinn with 0 followers");
}

TEST_F(MastodonLookupsTest, PostLookupsAndReplies) {
    auto a = make_post("A", session.me);
    auto b = make_post("B", session.me);
    b->in_reply_to_id = "A";
    auto c = make_post("C", session.me);
    c->in_reply_to_id = "A";
    // b and c both answer a, and they lie in the second timeline, so finding C shows that the
    // search goes past the first.
    session.timelines = {{a}, {b, c}};
    EXPECT_EQ(lookup_status(session, "C"), c);
    EXPECT_EQ(find_status({a, b, c}, "B"), 1);
    EXPECT_EQ(find_status({a, b, c}, "Q"), -1);
    // find_reply gives the index of the first post answering the id: b at 1 comes before c at 2.
    // Both find functions give -1 when nothing matches.
    EXPECT_EQ(find_reply({a, b, c}, "A"), 1);
    EXPECT_EQ(find_reply({a}, "A"), -1);
    // Everything up to here was answered from the lists at hand. The next lookup is for an id in
    // no timeline, so it goes to the server.
    EXPECT_EQ(server.requests().size(), 0u);

    server.on("GET", "/api/v1/statuses/01MACVSKRXFV60VW753ZR9F5YS",
              FixtureResponse::json(cap_json("25-status-get").dump()));
    auto fetched = lookup_status(session, "01MACVSKRXFV60VW753ZR9F5YS");
    ASSERT_TRUE(fetched);
    EXPECT_FALSE(lookup_status(session, "missing"));

    StatusRenderer render = [](const UniversalStatus& s) { return "post " + s.id; };
    // Three outcomes in turn: a has no parent id, the parent of b is found in the timelines, and
    // the parent of the orphan is neither there nor on the server.
    speak_reply(session, *a, render);
    speak_reply(session, *b, render);
    auto orphan = make_post("D", session.me);
    orphan->in_reply_to_id = "gone";
    speak_reply(session, *orphan, render);
    EXPECT_EQ(speech->spoken(), (std::vector<std::string>{"Not a reply.", "post A",
                                                          "Could not find the original post."}));
}

}  // namespace
}  // namespace vantry
