// MastodonAccount against a server on 127.0.0.1 answering with real responses.
#include "platforms/mastodon/account.h"

#include <gtest/gtest.h>

#include "application.h"
#include "config.h"
#include "support/fixture_server.h"
#include "support/test_env.h"

namespace vantry {
namespace {

using test::captured_response;
using test::FixtureResponse;
using test::FixtureServer;
using test::RecordedRequest;

// Gives the whole captured response with its status and headers, which matters where paging reads
// the Link header. cap_json gives only the body, for editing or for comparing.
FixtureResponse cap(const std::string& name) { return captured_response("mastodon_http", name); }
json cap_json(const std::string& name) {
    return json::parse(test::read_file(test::test_data("mastodon_http/" + name + ".json")));
}

// A status object with the given id and author (taken from a real post).
json status_json(const std::string& id, const std::string& author_id = "024EMDKM1ZAAWN00DE2T7RKCA8",
                 const std::string& acct = "bob") {
    // Only the id and the author's id and names change. The rest is a real post, so the conversion
    // meets the fields a server really sends.
    json s = cap_json("25-status-get");
    s["id"] = id;
    s["account"]["id"] = author_id;
    s["account"]["acct"] = acct;
    s["account"]["username"] = acct;
    return s;
}

json user_json(const std::string& id, const std::string& acct) {
    json u = cap_json("13-account-bob");
    u["id"] = id;
    u["acct"] = acct;
    u["username"] = acct;
    return u;
}

// Adds the Link header with rel="next", by which Mastodon names the following page. Without a
// next_url the page has no such header and so counts as the last one.
FixtureResponse page_of(const json& items, const std::string& next_url = {}) {
    FixtureResponse r = FixtureResponse::json(items.dump());
    if (!next_url.empty()) r.header("Link", "<" + next_url + ">; rel=\"next\"");
    return r;
}

// Each test begins with an account for alice and may call build() again for another signed-in body
// or other preferences. The server stays the same, so its routes and its request log carry over
// from one account to the next.
class MastodonAccountTest : public ::testing::Test {
  protected:
    void SetUp() override { build(cap_json("09-verify-alice")); }
    // The new account is constructed before the old one is released, so if the constructor throws,
    // the member still holds the earlier account. The client has been replaced by then.
    void build(const json& me, std::shared_ptr<Config> prefs = nullptr) {
        api = std::make_shared<MastodonClient>(server.base_url(), "REDACTED_ACCESS_TOKEN_1");
        account = std::make_unique<MastodonAccount>(app, 0, api, me, dir.str(), 500, prefs);
    }
    // Uses EXPECT because a fatal assertion can't be used in a function that returns a value. The
    // empty record keeps back() from being called on an empty list, and the test goes on to report
    // its other checks.
    RecordedRequest last(const std::string& method, const std::string& path) {
        auto all = server.requests_to(method, path);
        EXPECT_FALSE(all.empty()) << method << " " << path;
        return all.empty() ? RecordedRequest{} : all.back();
    }
    std::string url(const std::string& path) { return server.base_url() + path; }

    test::ScopedConfigHome home;
    test::TempDir dir;
    // Declared before the client and the account, so it is destroyed after both and is still
    // listening while they shut down.
    FixtureServer server;
    Application app;
    std::shared_ptr<MastodonClient> api;
    std::unique_ptr<MastodonAccount> account;
};

TEST_F(MastodonAccountTest, ConstructionReadsTheSignedInAccount) {
    EXPECT_EQ(account->platform_name, "mastodon");
    for (const char* f : {"visibility", "content_warning", "quote_posts", "polls", "lists",
                          "direct_messages", "media_attachments", "scheduling", "editing"})
        EXPECT_TRUE(account->supports_feature(f)) << f;
    ASSERT_TRUE(account->me());
    EXPECT_EQ(account->me()->acct, "alice");
    EXPECT_EQ(account->max_chars(), 500);
    // Comes from the "source" object of the captured account. The cases below take that object
    // away or give it a wrong type, and both fall back to "public".
    EXPECT_EQ(account->default_visibility, "unlisted");
    EXPECT_EQ(get_platform("mastodon").type, std::type_index(typeid(MastodonAccount)));

    json bare = cap_json("09-verify-alice");
    bare.erase("source");
    build(bare);
    EXPECT_EQ(account->default_visibility, "public");
    bare["source"] = "not an object";
    build(bare);
    EXPECT_EQ(account->default_visibility, "public");
    // A signed-in body that isn't an object can't give an account at all, so construction throws.
    // The account built just before is still in place and is the one closed below.
    EXPECT_THROW(build(json("nobody")), Error);

    account->close();
    EXPECT_FALSE(account->timeline_cache());
}

TEST_F(MastodonAccountTest, HomeSendsPagingConvertsAndRecordsUsers) {
    server.on("GET", "/api/v1/timelines/home", cap("36-home"));
    FetchOptions o;
    o.since_id = "01AAA";
    // Extra parameters pass through by value: false is sent as the text "false", while null means
    // not set and is left out of the request.
    o.extra = {{"only_media", false}, {"skip", nullptr}};
    auto posts = account->get_home_timeline(2, o);
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0]->id, cap_json("36-home")[0]["id"]);
    auto r = last("GET", "/api/v1/timelines/home");
    EXPECT_EQ(r.param("limit"), "2");
    EXPECT_EQ(r.param("since_id"), "01AAA");
    EXPECT_EQ(r.param("only_media"), "false");
    EXPECT_FALSE(r.has_param("skip"));
    EXPECT_FALSE(r.has_param("max_id"));
    EXPECT_GE(account->user_cache->size(), 1u);

    // Feed being rebuilt: an empty success; any client error reaches the caller.
    server.on("GET", "/api/v1/timelines/home", FixtureResponse::json("[]", 206));
    // Answers registered for one route are used in turn, and the last one then repeats. The first
    // call below gets the 206 and the second the 401.
    server.on("GET", "/api/v1/timelines/home", FixtureResponse::json(R"({"error":"x"})", 401));
    EXPECT_TRUE(account->get_home_timeline().empty());
    EXPECT_THROW(account->get_home_timeline(), MastodonError);
}

TEST_F(MastodonAccountTest, BadItemsInAPageAreSkippedOrReadAsDefaults) {
    json page = cap_json("37-home-all");
    ASSERT_GE(page.size(), 2u);
    page[0]["account"] = "bob";         // wrong type
    page[1]["favourites_count"] = "7";  // wrong type
    // A page can hold entries of the wrong shape in two ways: a post with bad fields, which is
    // still worth showing, and something that is no post, which has to go.
    page.push_back(42);                 // not a post at all
    server.on("GET", "/api/v1/timelines/public", page_of(page));
    auto posts = account->get_public_timeline();
    // Only the number 42 may be lost. With n captured posts the page has n + 1 entries and at
    // least n must come back, so the two posts with mistyped fields are kept.
    EXPECT_GE(posts.size(), page.size() - 1);
    for (const auto& p : posts) EXPECT_TRUE(p);
}

TEST_F(MastodonAccountTest, MentionsAreKeyedByTheirNotification) {
    json page = json::array();
    for (int i = 0; i < 5; ++i) {
        // Takes the mention in the capture as a template. Notifications 1 and 3 then lose their
        // status, so of N0 to N4 only N0, N2 and N4 can become posts.
        json n = cap_json("45-notif-mentions")[1];
        n["id"] = "N" + std::to_string(i);
        if (i == 1 || i == 3)
            n.erase("status");
        else
            n["status"] = status_json("S" + std::to_string(i));
        page.push_back(n);
    }
    server.on("GET", "/api/v1/notifications", page_of(page));
    FetchOptions o;
    o.max_id = "N9";
    auto posts = account->get_mentions(40, o);
    ASSERT_EQ(posts.size(), 3u);
    // The post takes the notification's id, since max_id and since_id on this endpoint count
    // notifications. The id of the post itself is kept in _original_status_id, where actions on it
    // can find it.
    EXPECT_EQ(posts[0]->id, "N0");
    EXPECT_EQ(posts[0]->_notification_id, "N0");
    EXPECT_EQ(posts[0]->_original_status_id, "S0");
    EXPECT_EQ(posts[2]->_original_status_id, "S4");
    auto r = last("GET", "/api/v1/notifications");
    EXPECT_EQ(r.params_of("types[]"), std::vector<std::string>{"mention"});
    EXPECT_EQ(r.param("max_id"), "N9");
}

// Servers that ignore types[] (the captured answers come from one) send boosts,
// favourites and follows too: only mentions are mentions.
TEST_F(MastodonAccountTest, MentionsKeepOnlyMentionsWhateverTheServerSends) {
    for (const char* name : {"44-notifications-bob", "45-notif-mentions"}) {
        server.on("GET", "/api/v1/notifications", cap(name));
        std::vector<std::string> expected;
        // The expected ids are worked out from the capture by type alone. mastodon_id_text brings
        // them to the same text form that the posts carry.
        for (const auto& n : cap_json(name))
            if (n["type"] == "mention") expected.push_back(mastodon_id_text(n["id"]));
        // Makes sure that each capture really has a mention; otherwise two empty lists would
        // compare equal and prove nothing.
        ASSERT_EQ(expected.size(), 1u) << name;
        std::vector<std::string> got;
        for (const auto& p : account->get_mentions(40)) got.push_back(p->id);
        EXPECT_EQ(got, expected) << name;
    }
}

TEST_F(MastodonAccountTest, NotificationsExcludeMentionsUnlessTheyAreWanted) {
    server.on("GET", "/api/v1/notifications", cap("44-notifications-bob"));
    auto notes = account->get_notifications(20);
    // Every entry comes back, the captured mention among them. Here the exclusion is left to the
    // request parameter, unlike get_mentions, which also filters what arrives.
    EXPECT_EQ(notes.size(), cap_json("44-notifications-bob").size());
    EXPECT_EQ(last("GET", "/api/v1/notifications").params_of("exclude_types[]"),
              std::vector<std::string>{"mention"});
    EXPECT_GE(account->user_cache->size(), 1u);

    auto prefs = Config::open("mclient_prefs", false, false);
    prefs->set("mentions_in_notifications", true);
    // The preferences are handed over at construction, so the account is built again to get them.
    build(cap_json("09-verify-alice"), prefs);
    account->get_notifications(20);
    // The log also holds the earlier request that had the parameter. last() picks the newest, made
    // with the preference on.
    EXPECT_FALSE(last("GET", "/api/v1/notifications").has_param("exclude_types[]"));
}

TEST_F(MastodonAccountTest, ConversationsComeAsTheServerGaveThem) {
    json convs = json::array({{{"id", "c1"}, {"unread", true}, {"accounts", json::array()}}});
    server.on("GET", "/api/v1/conversations", page_of(convs));
    auto got = account->get_conversations(10);
    ASSERT_EQ(got.size(), 1u);
    // Conversations stay plain JSON and are not turned into posts, so fields are read by their
    // server names.
    EXPECT_EQ(got[0]["id"], "c1");
    EXPECT_EQ(last("GET", "/api/v1/conversations").param("limit"), "10");
}

// Favourites pages: the page after `P<n>` is P<n+1>; the newest page is P0.
FixtureResponse favourites_page(FixtureServer& s, const RecordedRequest& r, int pages) {
    // A request without "page" is the newest page. With 3 pages, n = 0 links to page 1, n = 1
    // links to page 2, and n = 2 has no link because 2 + 1 is not below 3.
    int n = r.has_param("page") ? std::stoi(r.param("page")) : 0;
    json items = json::array({status_json("F" + std::to_string(n))});
    std::string next =
        n + 1 < pages ? s.base_url() + r.path + "?page=" + std::to_string(n + 1) : "";
    return page_of(items, next);
}

// Mastodon pages favourites by ids of its own that are not post ids, so an older page can only be
// reached by the link of the answer before. The account keeps that link between calls, which makes
// the order of the calls below part of the test.
TEST_F(MastodonAccountTest, FavouritesFollowTheRememberedAnswer) {
    server.on("GET", "/api/v1/favourites",
              [&](const RecordedRequest& r) { return favourites_page(server, r, 3); });
    FetchOptions older;
    // A max_id asks for older posts. Its value must not be sent as long as a link is remembered,
    // hence the telling text.
    older.max_id = "ignored";
    EXPECT_EQ(account->get_favourites(20).at(0)->id, "F0");
    EXPECT_EQ(account->get_favourites(20, older).at(0)->id, "F1");
    EXPECT_EQ(account->get_favourites(20, older).at(0)->id, "F2");
    EXPECT_EQ(account->get_favourites(20).at(0)->id, "F0");  // refresh replaces the memory
    EXPECT_EQ(account->get_favourites(20, older).at(0)->id, "F1");
    auto reqs = server.requests_to("GET", "/api/v1/favourites");
    // The fifth request is the first older page after the refresh, so it asks for page 1 again and
    // not for page 3.
    ASSERT_EQ(reqs.size(), 5u);
    EXPECT_EQ(reqs[4].param("page"), "1");
    EXPECT_FALSE(reqs[4].has_param("max_id"));
    EXPECT_EQ(reqs[0].param("limit"), "20");

    // Past the last page: empty, memory cleared; then an ordinary request with max_id.
    EXPECT_EQ(account->get_favourites(20, older).at(0)->id, "F2");
    // F2 came without a next link, so there is nothing older to give. This call also drops the
    // remembered end, and the next one falls back to a plain request.
    EXPECT_TRUE(account->get_favourites(20, older).empty());
    // The returned posts don't matter here, only that max_id is now sent as given.
    account->get_favourites(20, older);
    EXPECT_EQ(last("GET", "/api/v1/favourites").param("max_id"), "ignored");
}

TEST_F(MastodonAccountTest, BookmarksPageAlikeAndEmptyAnswersForget) {
    server.on("GET", "/api/v1/bookmarks", cap("35-bookmarks"));
    // The second answer in turn, and the one that repeats: the capture serves the first page, and
    // the empty array serves every later request.
    server.on("GET", "/api/v1/bookmarks", FixtureResponse::json("[]"));
    FetchOptions older;
    older.max_id = "M";
    EXPECT_EQ(account->get_bookmarks(30).size(), cap_json("35-bookmarks").size());
    EXPECT_TRUE(account->get_bookmarks(30, older).empty());  // next link followed, empty
    auto r = last("GET", "/api/v1/bookmarks");
    // The id comes from the captured Link header and not from the "M" in the options, which shows
    // that the link was followed.
    EXPECT_EQ(r.param("max_id"), "01MACVSM13A2R1YRT425CZQ4YS");  // from the Link header
    account->get_bookmarks(30, older);  // nothing remembered now: plain request
    EXPECT_EQ(last("GET", "/api/v1/bookmarks").param("max_id"), "M");
}

TEST_F(MastodonAccountTest, PinnedAndScheduledAreCaught) {
    // The signed-in account's own id, as its captured body has it. Pinned posts are read from that
    // account's statuses with pinned=true.
    const std::string own = "/api/v1/accounts/01XPGSQ5V5H0ZYV1TQNW56GNYG/statuses";
    server.on("GET", own, cap("40-account-statuses"));
    server.on("GET", own, FixtureResponse::json(R"({"error":"boom"})", 500));
    auto pinned = account->get_pinned_statuses();
    ASSERT_EQ(pinned.size(), 1u);
    EXPECT_TRUE(pinned[0]->_pinned.value_or(false));
    EXPECT_EQ(last("GET", own).param("pinned"), "true");
    EXPECT_FALSE(last("GET", own).has_param("limit"));
    // The second answer is a 500. Pinned posts are an addition to a view, so the failure gives an
    // empty list and no exception.
    EXPECT_TRUE(account->get_pinned_statuses().empty());

    server.on("GET", "/api/v1/scheduled_statuses", cap("doc-scheduled-statuses"));
    server.on("GET", "/api/v1/scheduled_statuses", FixtureResponse::json("oops", 503));
    // The cache size is noted before the call, because scheduled posts have no author and so must
    // not add a user.
    const auto cached = account->user_cache->size();
    auto scheduled = account->get_scheduled_statuses();
    ASSERT_FALSE(scheduled.empty());
    // A scheduled post isn't published yet, so it has no post id. Its schedule entry is named by
    // _scheduled_id, here "3221".
    EXPECT_EQ(scheduled[0]->id, "");
    EXPECT_FALSE(scheduled[0]->account);
    EXPECT_EQ(scheduled[0]->text, "test content");
    EXPECT_EQ(scheduled[0]->content, "test content");
    EXPECT_TRUE(scheduled[0]->is_scheduled());
    EXPECT_EQ(scheduled[0]->_scheduled_id, "3221");
    EXPECT_TRUE(scheduled[0]->_scheduled_at.has_value());
    EXPECT_EQ(account->user_cache->size(), cached);
    // The 503 carries a body that isn't JSON, and it too ends as an empty list.
    EXPECT_TRUE(account->get_scheduled_statuses().empty());
}

TEST_F(MastodonAccountTest, UserTimelinePinsFirstWithFilter) {
    const std::string path = "/api/v1/accounts/U%2F1/statuses";
    const std::string decoded = "/api/v1/accounts/U/1/statuses";
    // Answers by query, since pinned posts and the ordinary page share one path. P1 is in both
    // answers on purpose, as a pinned post also appears at its normal place.
    server.on("GET", decoded, [](const RecordedRequest& r) {
        if (r.param("pinned") == "true") return page_of(json::array({status_json("P1")}));
        return page_of(json::array({status_json("A"), status_json("P1"), status_json("B")}));
    });
    FetchOptions o;
    o.filter = "posts_with_media";
    auto posts = account->get_user_statuses("U/1", 40, o);
    // The pinned answer [P1] and the page [A, P1, B] merge to P1, A, B: the pinned post leads, and
    // its second copy is dropped.
    ASSERT_EQ(posts.size(), 3u);
    EXPECT_EQ(posts[0]->id, "P1");
    EXPECT_TRUE(posts[0]->_pinned.value_or(false));
    EXPECT_EQ(posts[1]->id, "A");
    EXPECT_EQ(posts[2]->id, "B");
    auto reqs = server.requests_to("GET", decoded);
    ASSERT_EQ(reqs.size(), 2u);
    // The pinned request has its own limit of 20 and no filter. The filter and the caller's limit
    // of 40 go only with the page itself.
    EXPECT_EQ(reqs[0].param("limit"), "20");
    EXPECT_FALSE(reqs[0].has_param("only_media"));
    EXPECT_EQ(reqs[1].param("only_media"), "true");
    EXPECT_EQ(reqs[1].param("limit"), "40");
    // The server matches decoded paths, so the raw target is checked here. An unencoded slash in
    // "U/1" would split the id into two segments and address something else.
    EXPECT_EQ(reqs[1].target.rfind(path, 0), 0u);  // the id is one encoded segment

    server.clear_requests();
    FetchOptions refresh;
    // Set but empty still counts as a refresh. The parameter is sent, and the pinned posts are not
    // asked for again, which leaves one request.
    refresh.since_id = "";
    refresh.filter = "posts_no_boosts";
    account->get_user_statuses("U/1", 40, refresh);
    reqs = server.requests_to("GET", decoded);
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].param("exclude_reblogs"), "true");
    EXPECT_TRUE(reqs[0].has_param("since_id"));

    const std::string other = "/api/v1/accounts/V/statuses";
    server.on("GET", other, [](const RecordedRequest& r) {
        // Only the pinned request fails. The page must still arrive, so the result is A alone and
        // no exception.
        if (r.param("pinned") == "true") return FixtureResponse::json(R"({"error":"x"})", 500);
        return page_of(json::array({status_json("A")}));
    });
    FetchOptions replies;
    replies.filter = "posts_no_replies";
    auto page = account->get_user_statuses("V", 40, replies);
    ASSERT_EQ(page.size(), 1u);
    EXPECT_EQ(last("GET", other).param("exclude_replies"), "true");
}

TEST_F(MastodonAccountTest, ListLocalPublicAndSearch) {
    server.on("GET", "/api/v1/timelines/list/01MACVSM88GV879EGH6MA3CA7Z", cap("50-list-timeline"));
    server.on("GET", "/api/v1/timelines/public", cap("38-public"));
    server.on("GET", "/api/v2/search", cap("54-search-statuses"));
    EXPECT_FALSE(account->get_list_timeline("01MACVSM88GV879EGH6MA3CA7Z").empty());
    EXPECT_FALSE(account->get_local_timeline(5).empty());
    EXPECT_EQ(last("GET", "/api/v1/timelines/public").param("local"), "true");
    account->get_public_timeline(5);
    // The local and the public timeline share one endpoint, and only the "local" parameter tells
    // them apart, so it must be absent here.
    EXPECT_FALSE(last("GET", "/api/v1/timelines/public").has_param("local"));

    FetchOptions o;
    o.since_id = "S";
    // Unlike the user timeline's since_id, an empty max_id is not sent by the search. since_id is
    // left out even when it has a value.
    o.max_id = "";
    auto found = account->search_statuses("hello", 40, o);
    EXPECT_EQ(found.size(), cap_json("54-search-statuses")["statuses"].size());
    auto r = last("GET", "/api/v2/search");
    EXPECT_EQ(r.param("q"), "hello");
    EXPECT_EQ(r.param("type"), "statuses");
    EXPECT_EQ(r.param("limit"), "40");
    EXPECT_FALSE(r.has_param("since_id"));
    EXPECT_FALSE(r.has_param("max_id"));
    o.max_id = "M1";
    account->search_statuses("hello", 40, o);
    EXPECT_EQ(last("GET", "/api/v2/search").param("max_id"), "M1");
}

TEST_F(MastodonAccountTest, SinglePostsAndThreadsAreCaught) {
    server.on("GET", "/api/v1/statuses/01MACVSKRXFV60VW753ZR9F5YS", cap("25-status-get"));
    server.on("GET", "/api/v1/statuses/01MACVSKRXFV60VW753ZR9F5YS/context", cap("27-context"));
    auto s = account->get_status("01MACVSKRXFV60VW753ZR9F5YS");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->id, "01MACVSKRXFV60VW753ZR9F5YS");
    // No route is registered for this id, so the server answers 404. A single post that can't be
    // read is a null pointer, not an exception.
    EXPECT_FALSE(account->get_status("01AAAAAAAAAAAAAAAAAAAAAAAA"));
    auto ctx = account->get_status_context("01MACVSKRXFV60VW753ZR9F5YS");
    json raw = cap_json("27-context");
    EXPECT_EQ(ctx.ancestors.size(), raw["ancestors"].size());
    EXPECT_EQ(ctx.descendants.size(), raw["descendants"].size());
    auto none = account->get_status_context("missing");
    // A thread that can't be read gives two empty lists, so a caller can show the post alone
    // without handling an error.
    EXPECT_TRUE(none.ancestors.empty() && none.descendants.empty());
}

TEST_F(MastodonAccountTest, PostAndEditSendOnlyWhatIsSet) {
    server.on("POST", "/api/v1/statuses", cap("19-post-alice"));
    server.on("PUT", "/api/v1/statuses/01X", cap("19-post-alice"));
    // Mixes the ways of saying "not set": no reply id, no visibility, an empty content warning, a
    // null schedule and an empty language. None of them may be sent, apart from the visibility,
    // which takes the account's default.
    auto s =
        account->post("Hello", std::nullopt, std::nullopt, std::string(),
                      {{"media_ids", {"m1", "m2"}}, {"scheduled_at", nullptr}, {"language", ""}});
    ASSERT_TRUE(s);
    auto r = last("POST", "/api/v1/statuses");
    EXPECT_EQ(r.param("status"), "Hello");
    EXPECT_EQ(r.param("visibility"), "unlisted");
    EXPECT_FALSE(r.has_param("spoiler_text"));
    EXPECT_FALSE(r.has_param("in_reply_to_id"));
    EXPECT_FALSE(r.has_param("scheduled_at"));
    EXPECT_FALSE(r.has_param("language"));
    // A list is sent as one repeated parameter per entry, in the order given.
    EXPECT_EQ(r.params_of("media_ids[]"), (std::vector<std::string>{"m1", "m2"}));

    account->post("Re", std::string("01P"), std::string("direct"), std::string("cw"),
                  {{"language", "de"}});
    r = last("POST", "/api/v1/statuses");
    EXPECT_EQ(r.param("in_reply_to_id"), "01P");
    EXPECT_EQ(r.param("visibility"), "direct");
    EXPECT_EQ(r.param("spoiler_text"), "cw");
    EXPECT_EQ(r.param("language"), "de");

    account->edit("01X", "Changed", std::string("public"), std::string(),
                  std::vector<std::string>{}, std::string("en"));
    r = last("PUT", "/api/v1/statuses/01X");
    EXPECT_EQ(r.param("status"), "Changed");
    // Only the text is sent. The visibility and the language passed to edit() don't reach the
    // request, and the empty content warning and media list are left out.
    EXPECT_EQ(r.params.size(), 1u);
    account->edit("01X", "Again", std::nullopt, std::string("cw"), std::vector<std::string>{"m9"});
    r = last("PUT", "/api/v1/statuses/01X");
    EXPECT_EQ(r.param("spoiler_text"), "cw");
    EXPECT_EQ(r.params_of("media_ids[]"), std::vector<std::string>{"m9"});

    json bare = cap_json("09-verify-alice");
    bare.erase("source");
    build(bare);
    account->post("x");
    // With no "source" in the signed-in body, the account's default is "public", and a post
    // without a visibility takes it.
    EXPECT_EQ(last("POST", "/api/v1/statuses").param("visibility"), "public");

    server.on("POST", "/api/v1/statuses", cap("24-post-empty"));
    // Called on the spot to turn the exception into a number: the status if MastodonError is
    // thrown, or -1 if nothing is. A refused post has to reach the caller, so that the text isn't
    // taken as sent.
    auto e = [&] {
        try {
            account->post("");
        } catch (const MastodonError& err) {
            return err.status;
        }
        return -1;
    }();
    EXPECT_EQ(e, 400);
}

TEST_F(MastodonAccountTest, ActionsGiveTrueOrFalse) {
    // One row per action: the method, the path as it goes over the wire with its encoding, and the
    // call that must produce it. A new yes-or-no action needs only a new row.
    struct Row {
        const char* method;
        std::string path;
        std::function<bool(MastodonAccount&)> call;
    };
    // The post id is "S?1". Left unencoded, its question mark would begin the query string and cut
    // the path short, so it must travel as %3F.
    const std::string s = "/api/v1/statuses/S%3F1", a = "/api/v1/accounts/A1";
    std::vector<Row> rows = {
        {"POST", s + "/reblog", [](MastodonAccount& m) { return m.boost("S?1"); }},
        {"POST", s + "/unreblog", [](MastodonAccount& m) { return m.unboost("S?1"); }},
        {"POST", s + "/favourite", [](MastodonAccount& m) { return m.favourite("S?1"); }},
        {"POST", s + "/unfavourite", [](MastodonAccount& m) { return m.unfavourite("S?1"); }},
        {"POST", s + "/pin", [](MastodonAccount& m) { return m.pin_status("S?1"); }},
        {"POST", s + "/unpin", [](MastodonAccount& m) { return m.unpin_status("S?1"); }},
        {"DELETE", s, [](MastodonAccount& m) { return m.delete_status("S?1"); }},
        {"POST", a + "/follow", [](MastodonAccount& m) { return m.follow("A1"); }},
        {"POST", a + "/unfollow", [](MastodonAccount& m) { return m.unfollow("A1"); }},
        {"POST", a + "/block", [](MastodonAccount& m) { return m.block("A1"); }},
        {"POST", a + "/unblock", [](MastodonAccount& m) { return m.unblock("A1"); }},
        {"POST", a + "/mute", [](MastodonAccount& m) { return m.mute("A1"); }},
        {"POST", a + "/unmute", [](MastodonAccount& m) { return m.unmute("A1"); }},
        {"POST", "/api/v1/follow_requests/A1/authorize",
         [](MastodonAccount& m) { return m.accept_follow_request("A1"); }},
        {"POST", "/api/v1/follow_requests/A1/reject",
         [](MastodonAccount& m) { return m.reject_follow_request("A1"); }},
        {"POST", "/api/v1/lists/L1/accounts",
         [](MastodonAccount& m) { return m.add_to_list("L1", "A1"); }},
        {"DELETE", "/api/v1/lists/L1/accounts",
         [](MastodonAccount& m) { return m.remove_from_list("L1", "A1"); }},
        {"POST", "/api/v1/markers",
         [](MastodonAccount& m) { return m.set_timeline_marker("home", "103"); }},
    };
    // Unrouted: the server answers 404 and every action gives false.
    for (auto& row : rows) EXPECT_FALSE(row.call(*account)) << row.path;
    for (auto& row : rows) {
        std::string decoded = row.path;
        // Routes are matched on the decoded path, so the one encoded character is turned back
        // before registering. The account rows have none and stay as they are.
        if (auto p = decoded.find("%3F"); p != std::string::npos) decoded.replace(p, 3, "?");
        // An empty object is enough for true: the action goes by the success of the request and
        // not by a field in the answer.
        server.on(row.method, decoded, FixtureResponse::json("{}"));
        EXPECT_TRUE(row.call(*account)) << row.path;
        auto reqs = server.requests_to(row.method, decoded);
        ASSERT_FALSE(reqs.empty()) << row.path;
        // Compares only the beginning of the raw target, since a query string may follow the path.
        EXPECT_EQ(reqs.back().target.substr(0, row.path.size()), row.path);
    }
    EXPECT_EQ(last("POST", "/api/v1/lists/L1/accounts").params_of("account_ids[]"),
              std::vector<std::string>{"A1"});
    // The marker is sent as a nested form field, with the timeline's name outside the brackets.
    EXPECT_EQ(last("POST", "/api/v1/markers").param("home[last_read_id]"), "103");
}

TEST_F(MastodonAccountTest, MuteDurationAndThreadMuting) {
    server.on("POST", "/api/v1/accounts/A1/mute", FixtureResponse::json("{}"));
    EXPECT_TRUE(account->mute("A1", 0, true));
    auto r = last("POST", "/api/v1/accounts/A1/mute");
    EXPECT_EQ(r.param("notifications"), "true");
    // Duration 0 means a mute without an end and is expressed by sending no duration. 3600, below,
    // is sent as it is.
    EXPECT_FALSE(r.has_param("duration"));
    EXPECT_TRUE(account->mute("A1", 3600, false));
    r = last("POST", "/api/v1/accounts/A1/mute");
    EXPECT_EQ(r.param("duration"), "3600");
    EXPECT_EQ(r.param("notifications"), "false");

    server.on("POST", "/api/v1/statuses/S1/mute", FixtureResponse::json("{}"));
    EXPECT_TRUE(account->mute_conversation("S1"));
    // Muting and unmuting a thread differ from the actions that answer false: here the failed
    // request reaches the caller as an exception.
    EXPECT_THROW(account->unmute_conversation("S1"), MastodonError);  // unrouted: 404
}

TEST_F(MastodonAccountTest, UsersSearchAndExactNameLookup) {
    server.on("GET", "/api/v1/accounts/024EMDKM1ZAAWN00DE2T7RKCA8", cap("13-account-bob"));
    auto bob = account->get_user("024EMDKM1ZAAWN00DE2T7RKCA8");
    ASSERT_TRUE(bob);
    EXPECT_EQ(bob->acct, "bob");
    // A fetched user goes into the cache, and the lookup returns the very same pointer.
    EXPECT_EQ(account->user_cache->lookup_by_id("024EMDKM1ZAAWN00DE2T7RKCA8"), bob);
    EXPECT_FALSE(account->get_user("nobody"));

    // Behaves like a real search, which is loose: it finds bob for "bo" as well. The lookup by
    // name therefore has to compare the result with the name it asked for.
    server.on("GET", "/api/v1/accounts/search", [](const RecordedRequest& r) {
        std::string q = r.param("q");
        if (q == "bo") return page_of(json::array({user_json("2", "bob")}));
        if (q == "bob" || q == "bob@127.0.0.1")
            return page_of(json::array({user_json("2", "bob")}));
        if (q == "carol@far.example")
            return page_of(json::array({user_json("3", "Carol@far.example")}));
        return page_of(json::array());
    });
    auto found = account->search_users("bob", 5);
    ASSERT_EQ(found.size(), 1u);
    auto r = last("GET", "/api/v1/accounts/search");
    EXPECT_EQ(r.param("limit"), "5");
    EXPECT_TRUE(account->lookup_user_by_name("bob"));
    // A lookup wants one exact user, so it asks for a single result.
    EXPECT_EQ(last("GET", "/api/v1/accounts/search").param("limit"), "1");
    // Users of the home server have an acct without a host. The name with the server's own host
    // must therefore match plain "bob".
    EXPECT_TRUE(account->lookup_user_by_name("bob@127.0.0.1"));
    // The server spells this acct with a capital C, so the comparison has to ignore case.
    EXPECT_TRUE(account->lookup_user_by_name("carol@far.example"));
    // "bo" finds bob, but bob is not the user named "bo".
    EXPECT_FALSE(account->lookup_user_by_name("bo"));
    EXPECT_FALSE(account->lookup_user_by_name("zed"));

    server.on("GET", "/api/v1/accounts/search", FixtureResponse::json(R"({"error":"x"})", 503));
    EXPECT_THROW(account->search_users("bob"), MastodonError);
    // A failed search throws and doesn't return null, so a caller can't mistake an unreachable
    // server for a user who doesn't exist.
    EXPECT_THROW(account->lookup_user_by_name("bob"), MastodonError);
}

TEST_F(MastodonAccountTest, FollowersPageUntilTheLimitAndFailWhole) {
    const std::string path = "/api/v1/accounts/B/followers";
    // 100 followers, 80 a page, paged by the server's links.
    server.on("GET", path, [&](const RecordedRequest& r) {
        json users = json::array();
        // The first page covers users 0 to 79 and links to max_id=80, and the second covers 80 to
        // 99 without a link: 80 + 20 = 100.
        bool second = r.param("max_id") == "80";
        for (int i = second ? 80 : 0; i < (second ? 100 : 80); ++i)
            users.push_back(user_json("u" + std::to_string(i), "user" + std::to_string(i)));
        return page_of(users, second ? std::string() : url(path + "?limit=80&max_id=80"));
    });
    // The arguments after the id are the page size and the largest number of pages. Paging stops
    // after two here, because the second page has no link.
    auto all = account->get_followers("B", 80, 4);
    ASSERT_EQ(all.size(), 100u);
    EXPECT_EQ(all[0]->id, "u0");
    EXPECT_EQ(all[99]->id, "u99");
    // One page allowed, so the link on it is not followed although 20 users remain.
    EXPECT_EQ(account->get_followers("B", 80, 1).size(), 80u);
    // Two requests for the full list and one for the single page.
    EXPECT_EQ(server.count("GET", path), 3u);

    const std::string following = "/api/v1/accounts/B/following";
    server.on("GET", following,
              page_of(json::array({user_json("f1", "f1")}), url(following + "?max_id=f1")));
    server.on("GET", following, FixtureResponse::json(R"({"error":"x"})", 500));
    // The first page arrived and the second failed. The result is empty and not f1 alone, so a
    // partial list is never shown as the whole one.
    EXPECT_TRUE(account->get_following("B", 80, 4).empty());

    // A next link to another server is not followed: the first page is all there is.
    FixtureServer other;
    const std::string cross = "/api/v1/accounts/C/followers";
    server.on(
        "GET", cross,
        page_of(json::array({user_json("c1", "c1")}), other.base_url() + cross + "?max_id=1"));
    auto one = account->get_followers("C", 80, 4);
    EXPECT_EQ(one.size(), 1u);
    // Following the link would take the account's requests, and with them its token, to a
    // different server. The link is ignored, and the page already read is kept.
    EXPECT_TRUE(other.requests().empty());
}

TEST_F(MastodonAccountTest, ListsAndMarkers) {
    server.on("GET", "/api/v1/lists", cap("48-lists"));
    server.on("GET", "/api/v1/lists/01MACVSM88GV879EGH6MA3CA7Z/accounts", cap("49-list-accounts"));
    EXPECT_EQ(account->get_lists().size(), cap_json("48-lists").size());
    EXPECT_EQ(account->get_list_members("01MACVSM88GV879EGH6MA3CA7Z").size(),
              cap_json("49-list-accounts").size());
    // A list with no route answers 404, which again gives an empty result.
    EXPECT_TRUE(account->get_list_members("nope").empty());

    server.on("GET", "/api/v1/markers", cap("58-markers"));  // {}: no marker
    server.on("GET", "/api/v1/markers", cap("doc-markers"));
    // The third of three answers used in turn: an empty object, a real marker and a server error,
    // one for each call below.
    server.on("GET", "/api/v1/markers", FixtureResponse::json("{}", 500));
    // An empty object is a successful answer that simply has no marker, so the result is no value.
    EXPECT_FALSE(account->get_timeline_marker());
    EXPECT_EQ(last("GET", "/api/v1/markers").params_of("timeline[]"),
              std::vector<std::string>{"home"});
    // The id is compared as text. It has 18 digits, more than a double can hold exactly.
    EXPECT_EQ(account->get_timeline_marker("home").value_or(""), "103206604258487607");
    // A failed request looks the same to the caller as an unset marker, so a timeline can go on
    // without a remembered position.
    EXPECT_FALSE(account->get_timeline_marker("notifications"));
}

}  // namespace
}  // namespace vantry
