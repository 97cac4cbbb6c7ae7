// MastodonAccount beyond its own server, against servers on 127.0.0.1: another
// instance on a second port (read without sign-in), resolving posts read there,
// quoting, the discovery lists, followed hashtags and instance facts.
#include <gtest/gtest.h>

#include "application.h"
#include "mastodon_api.h"
#include "platforms/mastodon/account.h"
#include "platforms/mastodon/models.h"
#include "support/fixture_server.h"
#include "support/test_env.h"

namespace vantry {
namespace {

using test::captured_response;
using test::FixtureResponse;
using test::FixtureServer;
using test::RecordedRequest;

// Given to the home client alone. The tests check that it appears in requests to the home server
// and is absent from those to the other instance.
const char* TOKEN = "REDACTED_ACCESS_TOKEN_1";

// Gives a captured answer ready to be served unchanged; cap_json gives a parsed body that a test
// can alter first.
FixtureResponse cap(const std::string& name) { return captured_response("mastodon_http", name); }
json cap_json(const std::string& name) {
    return json::parse(test::read_file(test::test_data("mastodon_http/" + name + ".json")));
}

json status_json(const std::string& id, const std::string& acct = "bob") {
    json s = cap_json("25-status-get");
    s["id"] = id;
    s["account"]["acct"] = acct;
    s["account"]["username"] = acct.substr(0, acct.find('@'));
    return s;
}

// Here the username is the full acct, domain included, unlike in status_json. Pass a plain name
// where the two ought to differ.
json user_json(const std::string& id, const std::string& acct) {
    json u = cap_json("13-account-bob");
    u["id"] = id;
    u["acct"] = acct;
    u["username"] = acct;
    return u;
}

class MastodonRemoteTest : public ::testing::Test {
  protected:
    void SetUp() override {
        app.confpath = config_home.folder();
        api = std::make_shared<MastodonClient>(home.base_url(), TOKEN);
        account =
            std::make_unique<MastodonAccount>(app, 0, api, cap_json("09-verify-alice"), dir.str());
    }
    // Every request the other instance received went without the account's token.
    void expect_anonymous() {
        // Without this check the loop would pass on an empty list and prove nothing. A failed
        // ASSERT leaves just this helper, so the calling test goes on.
        ASSERT_FALSE(remote.requests().empty());
        for (const auto& r : remote.requests())
            EXPECT_EQ(r.header("Authorization"), "") << r.target;
    }
    std::string remote_host() const { return "127.0.0.1:" + std::to_string(remote.port()); }

    // Reverse destruction ends the account and its client before the application and both servers
    // they use. Keep the account last when adding members.
    test::ScopedConfigHome config_home;
    test::TempDir dir;
    FixtureServer home;    // the account's own server
    FixtureServer remote;  // another instance
    Application app;
    std::shared_ptr<MastodonClient> api;
    std::unique_ptr<MastodonAccount> account;
};

TEST_F(MastodonRemoteTest, OneClientPerNormalisedInstanceUrl) {
    // A missing scheme becomes https and a trailing slash is dropped, so the first two addresses
    // share one client. http is kept as a different address, so three calls leave two clients.
    auto a = account->get_or_create_remote_api("example.org/");
    auto b = account->get_or_create_remote_api("https://example.org");
    auto c = account->get_or_create_remote_api("http://example.org");
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_EQ(a->api_base_url, "https://example.org");
    EXPECT_FALSE(a->has_access_token());
    // The map of clients is shared state with its own lock, and is read here under that lock.
    std::lock_guard lock(account->remote_apis->lock);
    EXPECT_EQ(account->remote_apis->clients.size(), 2u);
    EXPECT_TRUE(account->remote_apis->clients.count("https://example.org"));
    EXPECT_TRUE(account->remote_apis->clients.count("http://example.org"));
}

// Each backend keeps the clients in the store of the session that owns it; which
// account is current changes nothing.
TEST_F(MastodonRemoteTest, RemoteClientsBelongToTheSessionThatAskedForThem) {
    auto first = std::make_shared<mastodon>(app, 0);
    auto second = std::make_shared<mastodon>(app, 1);
    // The backend is handed the session's own remote_apis as its last argument, so both look at
    // one store. The session must exist first, and it then keeps the backend alive through
    // _platform.
    auto make_backend = [&](const std::shared_ptr<mastodon>& s) {
        auto b = std::make_shared<MastodonAccount>(app, s->index, api, cap_json("09-verify-alice"),
                                                   s->confpath, 500, nullptr, s->remote_apis);
        s->_platform = b;
        app.accounts.push_back(s);
        return b;
    };
    auto b1 = make_backend(first);
    auto b2 = make_backend(second);
    remote.on("GET", "/api/v1/timelines/public",
              FixtureResponse::json(json::array({status_json("1")}).dump()));

    // The current account is set to the other session before each backend is used. Had the client
    // been filed under the current account, it would have ended up in the wrong store.
    app.currentAccount = second;
    EXPECT_EQ(b1->get_instance_timeline(remote.base_url()).size(), 1u);
    app.currentAccount = first;
    auto from_second = b2->get_or_create_remote_api(remote.base_url());
    // The timeline call above already made the client of the first session, so this returns that
    // one. The second session gets its own client for the very same address.
    auto again_first = b1->get_or_create_remote_api(remote.base_url());

    EXPECT_NE(from_second, again_first);
    // Copies the map while holding the lock, so the checks below can read it after the lock is
    // released.
    auto held = [&](const std::shared_ptr<mastodon>& s) {
        std::lock_guard lock(s->remote_apis->lock);
        return s->remote_apis->clients;
    };
    ASSERT_EQ(held(first).size(), 1u);
    ASSERT_EQ(held(second).size(), 1u);
    EXPECT_EQ(held(first).begin()->second, again_first);
    EXPECT_EQ(held(second).begin()->second, from_second);
}

TEST_F(MastodonRemoteTest, InstanceTimelineReadsTheOtherInstanceAndMarksItsPosts) {
    json local = status_json("101", "carol");
    // Without a url in the answer, the backend has to build one from the instance, the author and
    // the id.
    local.erase("url");
    // One mentioned user is local to the other instance and one already carries a domain; just the
    // first should gain a host.
    local["mentions"] = json::array(
        {{{"id", "7"}, {"username", "dan"}, {"acct", "dan"}, {"url", "x"}},
         {{"id", "8"}, {"username", "eve"}, {"acct", "eve@far.example"}, {"url", "y"}}});
    json boost = cap_json("29-reblog");
    boost["id"] = "102";
    remote.on("GET", "/api/v1/timelines/public",
              FixtureResponse::json(
                  json::array({local, boost, status_json("103", "zed@far.example")}).dump()));

    FetchOptions older;
    older.max_id = "100";
    auto posts = account->get_instance_timeline(remote.base_url(), 40, older);
    ASSERT_EQ(posts.size(), 3u);
    const std::string host = remote_host();
    EXPECT_EQ(posts[0]->_instance_url, remote.base_url());
    // A name without a domain means a user of the instance that was read. Seen from the home
    // server it would point at somebody else, so the host is appended; names that have a domain
    // stay as they are.
    EXPECT_EQ(posts[0]->account->acct, "carol@" + host);
    EXPECT_EQ(posts[0]->account->_instance_url, remote.base_url());
    // The built address uses the completed name: the instance, then "/@carol@" with the host, then
    // "/101".
    EXPECT_EQ(posts[0]->url, remote.base_url() + "/@carol@" + host + "/101");
    EXPECT_EQ(posts[0]->mentions[0].acct, "dan@" + host);
    EXPECT_EQ(posts[0]->mentions[1].acct, "eve@far.example");
    ASSERT_TRUE(posts[1]->reblog);
    // The mark is set on the boosted post as well as on the boost, since either may later have to
    // be resolved on the home server.
    EXPECT_EQ(posts[1]->reblog->_instance_url, remote.base_url());
    EXPECT_EQ(posts[1]->reblog->account->acct.find("@" + host) != std::string::npos, true);
    EXPECT_EQ(posts[2]->account->acct, "zed@far.example");
    EXPECT_TRUE(posts[2]->url.has_value());

    auto r = remote.requests_to("GET", "/api/v1/timelines/public").at(0);
    EXPECT_EQ(r.param("local"), "true");
    EXPECT_EQ(r.param("limit"), "40");
    EXPECT_EQ(r.param("max_id"), "100");
    expect_anonymous();
    EXPECT_TRUE(home.requests().empty());
    // Account ids are valid on their own server only. Users read elsewhere are kept out of the
    // cache, where their ids could be taken for those of home users.
    EXPECT_EQ(account->user_cache->size(), 0u);
}

TEST_F(MastodonRemoteTest, RemoteFailuresGiveEmptyResultsWithoutAReport) {
    // Two kinds of failure are covered: a server that answers 503 and an address that refuses the
    // connection. Both give an empty result, and neither is added to the application's errors.
    remote.on("GET", "/api/v1/timelines/public", FixtureResponse::json(R"({"error":"x"})", 503));
    EXPECT_TRUE(account->get_instance_timeline(remote.base_url()).empty());
    const std::string gone = "http://127.0.0.1:1";  // nothing listens there
    EXPECT_TRUE(account->get_instance_timeline(gone).empty());
    EXPECT_TRUE(account->get_remote_user_timeline(gone, "bob").empty());
    EXPECT_FALSE(account->get_remote_status(gone, "1"));
    EXPECT_TRUE(app.errors().empty());
}

TEST_F(MastodonRemoteTest, RemoteUserIsFoundByLookupElseBySearch) {
    // For "bob" the match is exact apart from case: "bobby", "bob@elsewhere" and "b" do not count,
    // and "BOB" wins over "bob" because it comes first.
    json found = json::array({user_json("1", "bobby"), user_json("2", "bob@elsewhere"),
                              user_json("3", "BOB"), user_json("4", "bob"), user_json("5", "b")});
    remote.on("GET", "/api/v1/accounts/search", FixtureResponse::json(found.dump()));
    // Each account's post id is the account id followed by "00", so the post shows which account
    // was chosen: 300 means account 3. Account 4 has no route, so choosing it would give no posts.
    for (const char* id : {"1", "3", "9"})
        remote.on("GET", std::string("/api/v1/accounts/") + id + "/statuses",
                  FixtureResponse::json(json::array({status_json(std::string(id) + "00")}).dump()));
    remote.on("GET", "/api/v1/accounts/lookup", FixtureResponse::json(R"({"error":"x"})", 404));

    // Not found by lookup: the third search result matches ignoring case.
    auto posts = account->get_remote_user_timeline(remote.base_url(), "bob");
    ASSERT_FALSE(posts.empty());
    // The route answers a request for pinned posts in the same way as the page, so the test looks
    // at the last post and not at the number of posts.
    EXPECT_EQ(posts.back()->id, "300");
    auto search = remote.requests_to("GET", "/api/v1/accounts/search").at(0);
    EXPECT_EQ(search.param("q"), "bob");
    EXPECT_EQ(search.param("limit"), "5");

    // No match: the first result.
    posts = account->get_remote_user_timeline(remote.base_url(), "nobody");
    ASSERT_FALSE(posts.empty());
    EXPECT_EQ(posts.back()->id, "100");

    // Found by lookup: no search.
    remote.clear_requests();
    // clear_requests forgets the recorded requests but keeps the routes, and registering a path
    // again replaces its answer. From here lookup finds account 9, so the search count must stay
    // at zero.
    remote.on("GET", "/api/v1/accounts/lookup",
              FixtureResponse::json(user_json("9", "bob").dump()));
    posts = account->get_remote_user_timeline(remote.base_url(), "bob");
    ASSERT_FALSE(posts.empty());
    EXPECT_EQ(posts.back()->id, "900");
    EXPECT_EQ(posts.back()->account->acct, "bob@" + remote_host());
    EXPECT_EQ(remote.count("GET", "/api/v1/accounts/search"), 0u);
    expect_anonymous();

    // Nobody at all: nothing.
    remote.on("GET", "/api/v1/accounts/lookup", FixtureResponse::json(R"({"error":"x"})", 404));
    remote.on("GET", "/api/v1/accounts/search", FixtureResponse::json("[]"));
    EXPECT_TRUE(account->get_remote_user_timeline(remote.base_url(), "ghost").empty());
}

TEST_F(MastodonRemoteTest, RemoteUserFirstPageAsksPinsAndTheFilteredPageRefreshOnlyThePage) {
    remote.on("GET", "/api/v1/accounts/lookup",
              FixtureResponse::json(user_json("9", "bob").dump()));
    // Post 50 is in the pinned answer and again in the ordinary page. This is what makes the check
    // for repeats below meaningful.
    remote.on("GET", "/api/v1/accounts/9/statuses", [](const RecordedRequest& r) {
        if (r.param("pinned") == "true")
            return FixtureResponse::json(json::array({status_json("50")}).dump());
        return FixtureResponse::json(json::array({status_json("60"), status_json("50")}).dump());
    });
    FetchOptions first;
    first.filter = "posts_no_boosts";
    auto posts = account->get_remote_user_timeline(remote.base_url(), "bob", 40, first);
    // Three posts were received but two remain: pinned 50 comes first, 60 follows, and the second
    // copy of 50 is dropped.
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0]->id, "50");
    EXPECT_TRUE(posts[0]->_pinned.value_or(false));
    EXPECT_EQ(posts[1]->id, "60");
    auto asked = remote.requests_to("GET", "/api/v1/accounts/9/statuses");
    ASSERT_EQ(asked.size(), 2u);
    // Pins are asked for first with their own limit of 20, not the 40 of the page. The filter is
    // left off that request, so it narrows only the page.
    EXPECT_EQ(asked[0].param("pinned"), "true");
    EXPECT_EQ(asked[0].param("limit"), "20");
    EXPECT_FALSE(asked[0].has_param("exclude_reblogs"));
    EXPECT_EQ(asked[1].param("exclude_reblogs"), "true");

    remote.clear_requests();
    FetchOptions refresh = first;
    // A since_id marks a refresh of a list already shown. The pins are not fetched again, which
    // leaves one request, still with the filter.
    refresh.since_id = "60";
    account->get_remote_user_timeline(remote.base_url(), "bob", 40, refresh);
    asked = remote.requests_to("GET", "/api/v1/accounts/9/statuses");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].param("since_id"), "60");
    EXPECT_EQ(asked[0].param("exclude_reblogs"), "true");
}

TEST_F(MastodonRemoteTest, RemoteStatusIsReadWithoutSignInAndMarked) {
    remote.on("GET", "/api/v1/statuses/77",
              FixtureResponse::json(status_json("77", "carol").dump()));
    auto post = account->get_remote_status(remote.base_url(), "77");
    ASSERT_TRUE(post);
    EXPECT_EQ(post->_instance_url, remote.base_url());
    EXPECT_EQ(post->account->acct, "carol@" + remote_host());
    expect_anonymous();
}

// A post read on another instance, with its url and uri as that instance gave them.
StatusPtr remote_post(const std::string& url, const std::string& uri,
                      const std::string& instance = "https://far.example") {
    // The author already has a domain, as on a post whose names have been completed by reading it
    // from another instance.
    json raw = status_json("555", "carol@far.example");
    raw["url"] = url;
    raw["uri"] = uri;
    auto post = mastodon_status_to_universal(raw);
    // Without this mark resolve_remote_status takes the post for one of the home server and
    // returns its id without a search.
    post->_instance_url = instance;
    return post;
}

TEST_F(MastodonRemoteTest, ResolveSearchesTheHomeServerForUrlThenUri) {
    int searches = 0;
    // The search by url fails with a 500 and the one by uri succeeds, so this shows that an error
    // in the first search does not stop the second.
    home.on("GET", "/api/v2/search", [&](const RecordedRequest& r) {
        ++searches;
        if (r.param("q") == "https://far.example/@carol/555")
            return FixtureResponse::json(R"({"error":"boom"})", 500);
        return FixtureResponse::json(cap_json("54-search-statuses").dump());
    });
    auto post =
        remote_post("https://far.example/@carol/555", "https://far.example/users/carol/555");
    const std::string local_id = cap_json("54-search-statuses")["statuses"][0]["id"];
    EXPECT_EQ(account->resolve_remote_status(*post), local_id);
    // The local id is stored on the post, and the repeated call further down is answered from it.
    EXPECT_EQ(post->_resolved_id, local_id);
    auto asked = home.requests_to("GET", "/api/v2/search");
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1].param("q"), "https://far.example/users/carol/555");
    EXPECT_EQ(asked[1].param("resolve"), "true");
    EXPECT_EQ(asked[1].param("type"), "statuses");
    // This search goes to the account's own server, so it is signed in, unlike the requests to
    // other instances.
    EXPECT_EQ(asked[1].header("Authorization"), std::string("Bearer ") + TOKEN);

    // Resolved once: not searched again.
    EXPECT_EQ(account->resolve_remote_status(*post), local_id);
    // The count is still 2, one search by url and one by uri, so the second call asked the server
    // nothing.
    EXPECT_EQ(searches, 2);
}

TEST_F(MastodonRemoteTest, UnresolvedPostsKeepTheirOwnId) {
    home.on("GET", "/api/v2/search", FixtureResponse::json(R"({"accounts":[],"statuses":[]})"));
    // url and uri equal: one search; nothing listed: the own id, no mark.
    auto post = remote_post("https://far.example/@carol/555", "https://far.example/@carol/555");
    EXPECT_EQ(account->resolve_remote_status(*post), "555");
    EXPECT_FALSE(post->_resolved_id);
    // Equal addresses are searched for once, since a second search would ask the same question.
    EXPECT_EQ(home.count("GET", "/api/v2/search"), 1u);

    // Read on the home server: its own id, without a search.
    post->_instance_url.reset();
    EXPECT_EQ(account->resolve_remote_status(*post), "555");
    EXPECT_EQ(home.count("GET", "/api/v2/search"), 1u);
}

// --- Quoting: whatever the server does, at most one post is published.

struct QuoteCase {
    // It becomes part of the test's name, so it must be unique and hold nothing but letters,
    // digits or underscores.
    const char* name;
    // Status code answered to each form, in the order tried (the last repeats).
    std::vector<int> answers;
    bool shows_quote;  // an accepted post's answer names the quote
    // Also chooses the quoted post's url: on far.example, or on the home server. The expected
    // forms show that a home post is not tried with quote_url.
    bool remote_author;
    // The forms sent ("quoted_status_id", "quote_id", "quote_url", "plain"), in order.
    std::vector<std::string> sent;
};

// Reuses the two servers and the account of the remote fixture and adds the table row, so each
// case starts from fresh ones.
class MastodonQuoteTest : public MastodonRemoteTest,
                          public ::testing::WithParamInterface<QuoteCase> {};

// The names are checked in the order the backend tries them. A request with none of the fields is
// the plain post with the link in its text.
std::string form_of(const RecordedRequest& r) {
    for (const char* f : {"quoted_status_id", "quote_id", "quote_url"})
        if (r.has_param(f)) return f;
    return "plain";
}

TEST_P(MastodonQuoteTest, PublishesAtMostOnePost) {
    const QuoteCase& c = GetParam();
    int call = 0;
    home.on("POST", "/api/v1/statuses", [&](const RecordedRequest& r) {
        // The index stops at the last answer: with {422} the first, second and third requests all
        // get 422. The list must not be empty, because size() - 1 would then wrap around.
        int status = c.answers[std::min<size_t>(call++, c.answers.size() - 1)];
        if (status != 200) return FixtureResponse::json(R"({"error":"Unprocessable"})", status);
        json made = status_json("900", "alice");
        // A plain post carries no quote, so its answer does not name one even if the case says
        // that quotes are shown.
        if (c.shows_quote && form_of(r) != "plain") made["quote"] = {{"state", "accepted"}};
        return FixtureResponse::json(made.dump());
    });
    // _instance_url stays unset even for the remote author, so no search is made and the id forms
    // send "555" in both cases.
    json raw = status_json("555", c.remote_author ? "carol@far.example" : "bob");
    raw["url"] = c.remote_author ? "https://far.example/@carol/555" : home.base_url() + "/@bob/555";
    auto quoted = mastodon_status_to_universal(raw);

    StatusPtr made;
    // A refusal of the last form or a server fault is raised as MastodonError. It is swallowed
    // here so that the checks below also run for failed cases, with made left null.
    try {
        made = account->quote(*quoted, "Look", std::nullopt, std::string("de"));
    } catch (const MastodonError&) {
    }
    auto posts = home.requests_to("POST", "/api/v1/statuses");
    std::vector<std::string> sent;
    for (const auto& r : posts) sent.push_back(form_of(r));
    EXPECT_EQ(sent, c.sent);
    // Works out from the table how many requests were answered with 200, using the same index
    // limit as the handler. That number may be 0 or 1, and a post must be returned exactly when it
    // is 1.
    int accepted = 0;
    for (size_t i = 0; i < posts.size(); ++i)
        if (c.answers[std::min(i, c.answers.size() - 1)] == 200) ++accepted;
    EXPECT_LE(accepted, 1);
    EXPECT_EQ(made != nullptr, accepted == 1);
    for (const auto& r : posts) {
        // Looking backwards from position 0 can match only at the start, so this checks that the
        // text begins with "Look", whether or not a link follows.
        EXPECT_EQ(r.param("status").rfind("Look", 0), 0u);
        EXPECT_EQ(r.param("visibility"), "unlisted");  // alice's default
        const std::string form = form_of(r);
        // The language goes with the two id forms only. For quote_url and the plain post the
        // parameter is absent and reads as an empty string.
        EXPECT_EQ(r.param("language"),
                  form == "quoted_status_id" || form == "quote_id" ? "de" : "");
        if (form == "quoted_status_id" || form == "quote_id") {
            EXPECT_EQ(r.param(form), "555");
        } else if (form == "quote_url") {
            EXPECT_EQ(r.param(form), "https://far.example/@carol/555");
        } else {
            EXPECT_EQ(r.param("status"), "Look\n\n" + raw["url"].get<std::string>());
        }
    }
}

// 422, 404 and 400 say that a form was not understood, so the next one is tried; 502 and 429 end
// the attempts at once. {422, 429}, for example, sends two requests and publishes nothing. Only
// POST requests are checked here; the edit that adds a link to an ignored quote is tested in
// quote_test.cpp.
INSTANTIATE_TEST_SUITE_P(
    Servers, MastodonQuoteTest,
    ::testing::Values(
        QuoteCase{"AcceptsQuotedStatusId", {200}, true, false, {"quoted_status_id"}},
        // An older server takes the post and ignores the quote: the post stands alone.
        QuoteCase{"IgnoresTheQuoteField", {200}, false, false, {"quoted_status_id"}},
        QuoteCase{"AcceptsQuoteId", {422, 200}, true, false, {"quoted_status_id", "quote_id"}},
        QuoteCase{"AcceptsQuoteUrl",
                  {422, 404, 200},
                  true,
                  true,
                  {"quoted_status_id", "quote_id", "quote_url"}},
        QuoteCase{"NoFormForAHomePost",
                  {422, 422, 200},
                  false,
                  false,
                  {"quoted_status_id", "quote_id", "plain"}},
        QuoteCase{"NoFormForARemotePost",
                  {422, 422, 400, 200},
                  false,
                  true,
                  {"quoted_status_id", "quote_id", "quote_url", "plain"}},
        // A server fault may come after the post was made: nothing more is sent.
        QuoteCase{"ServerFault", {502}, false, false, {"quoted_status_id"}},
        QuoteCase{"RateLimited", {422, 429}, false, false, {"quoted_status_id", "quote_id"}},
        QuoteCase{
            "PlainPostRefusedToo", {422}, false, false, {"quoted_status_id", "quote_id", "plain"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MastodonRemoteTest, QuoteNamesTheHomeServersPost) {
    home.on("POST", "/api/v1/statuses", FixtureResponse::json(status_json("900", "alice").dump()));
    // A mentions entry: its id is the notification's.
    auto mention = mastodon_status_to_universal(status_json("notif-1"));
    // The original id takes precedence over the post's own. Sending "notif-1" would name a
    // notification, not a post the server could quote.
    mention->_original_status_id = "555";
    ASSERT_TRUE(account->quote(*mention, "a"));
    EXPECT_EQ(home.requests_to("POST", "/api/v1/statuses").back().param("quoted_status_id"), "555");

    // A post read on another instance: its local id, found on the home server.
    home.on("GET", "/api/v2/search", FixtureResponse::json(cap_json("54-search-statuses").dump()));
    auto far = remote_post("https://far.example/@carol/555", "https://far.example/@carol/555");
    ASSERT_TRUE(account->quote(*far, "b"));
    EXPECT_EQ(home.requests_to("POST", "/api/v1/statuses").back().param("quoted_status_id"),
              cap_json("54-search-statuses")["statuses"][0]["id"].get<std::string>());
    // Quoting looks up the local id without storing it on the post, whereas calling
    // resolve_remote_status directly does store it.
    EXPECT_FALSE(far->_resolved_id);  // the record is left as it was

    // A connection that breaks: raised after one request, nothing sent again.
    home.clear_requests();
    // The answer is cut off after a few bytes, so the client cannot know whether the post was
    // made. Trying another form could publish it twice, hence one request and an exception.
    home.on("POST", "/api/v1/statuses", [](const RecordedRequest&) {
        FixtureResponse r = FixtureResponse::json(status_json("901").dump());
        r.truncate_at = 5;
        return r;
    });
    EXPECT_THROW(account->quote("555", "c"), MastodonError);
    EXPECT_EQ(home.count("POST", "/api/v1/statuses"), 1u);
}

// --- Discovery and hashtags

TEST_F(MastodonRemoteTest, DiscoveryListsCapTheirLimitsAndConvert) {
    home.on("GET", "/api/v1/directory", FixtureResponse::json(cap_json("41-followers").dump()));
    home.on("GET", "/api/v1/trends/statuses", FixtureResponse::json(cap_json("38-public").dump()));
    // The second tag has a name and nothing else, to check how missing fields are read.
    home.on("GET", "/api/v1/trends/tags",
            FixtureResponse::json(json::array({cap_json("doc-tag"), {{"name", "bare"}}}).dump()));
    home.on("GET", "/api/v1/trends/links",
            FixtureResponse::json(json::array({cap_json("doc-trends-link")}).dump()));

    // The limit is lowered to what each list allows: 100 becomes 80 for the directory, 50 becomes
    // 40 for trending posts, and 30 becomes 20 for tags and links.
    auto users = account->get_directory(100, "new", true);
    EXPECT_EQ(users.size(), cap_json("41-followers").size());
    auto dir = home.requests_to("GET", "/api/v1/directory").at(0);
    EXPECT_EQ(dir.param("limit"), "80");
    EXPECT_EQ(dir.param("order"), "new");
    EXPECT_EQ(dir.param("local"), "true");
    // Without arguments the call still sends all three parameters, with local as an explicit
    // "false".
    account->get_directory();
    dir = home.requests_to("GET", "/api/v1/directory").at(1);
    EXPECT_EQ(dir.param("limit"), "40");
    EXPECT_EQ(dir.param("order"), "active");
    EXPECT_EQ(dir.param("local"), "false");

    EXPECT_EQ(account->get_trending_statuses(50).size(), 2u);
    EXPECT_EQ(home.requests_to("GET", "/api/v1/trends/statuses").at(0).param("limit"), "40");

    auto tags = account->get_trending_tags(30);
    EXPECT_EQ(home.requests_to("GET", "/api/v1/trends/tags").at(0).param("limit"), "20");
    ASSERT_EQ(tags.size(), 2u);
    EXPECT_EQ(tags[0].name, "Caturday");
    EXPECT_EQ(tags[0].url, "http://mastodon.example/tags/caturday");
    EXPECT_EQ(tags[0].history.size(), 7u);
    // A missing url becomes an empty string and a missing history an empty list, so the tag is
    // kept and not rejected.
    EXPECT_EQ(tags[1].url, "");
    EXPECT_TRUE(tags[1].history.empty());

    auto links = account->get_trending_links(30);
    EXPECT_EQ(home.requests_to("GET", "/api/v1/trends/links").at(0).param("limit"), "20");
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].title, "Plan Your Vote: 2022 Elections");
    EXPECT_EQ(links[0].author_name, "NBC News");
    EXPECT_EQ(links[0].provider_name, "NBC News");
    EXPECT_FALSE(links[0].description.empty());
    // Reading the directory and the trending posts yields users, but none of them is added to the
    // cache.
    EXPECT_EQ(account->user_cache->size(), 0u);
}

TEST_F(MastodonRemoteTest, ServersWithoutTheListsGiveEmptyResults) {
    // The same captured answer is served on each path. The lists come back empty, following
    // reports false and the single tag comes back unset, all without an exception.
    for (const char* path : {"/api/v1/directory", "/api/v1/trends/statuses", "/api/v1/trends/tags",
                             "/api/v1/trends/links", "/api/v1/followed_tags"})
        home.on("GET", path, cap("138-trends-tags"));
    home.on("POST", "/api/v1/tags/x/follow", cap("138-trends-tags"));
    EXPECT_TRUE(account->get_directory().empty());
    EXPECT_TRUE(account->get_trending_statuses().empty());
    EXPECT_TRUE(account->get_trending_tags().empty());
    EXPECT_TRUE(account->get_trending_links().empty());
    EXPECT_TRUE(account->get_followed_hashtags().empty());
    EXPECT_FALSE(account->follow_hashtag("x"));
    EXPECT_FALSE(account->get_hashtag_info("x"));
}

TEST_F(MastodonRemoteTest, HashtagsAreNamedWithoutTheirHashes) {
    json followed = json::array({cap_json("doc-tag"), {{"name", "cats"}, {"url", "u"}}});
    home.on("GET", "/api/v1/followed_tags", FixtureResponse::json(followed.dump()));
    home.on("POST", "/api/v1/tags/caturday/follow",
            FixtureResponse::json(cap_json("doc-tag").dump()));
    home.on("POST", "/api/v1/tags/caturday/unfollow",
            FixtureResponse::json(cap_json("doc-tag").dump()));
    // The answer leaves out the name and the following flag. The name is then the one asked for,
    // without its hash, and following is false.
    home.on("GET", "/api/v1/tags/caturday", FixtureResponse::json(R"({"url":"u"})"));

    // All leading hashes have to go, not just the first, because the route exists for the plain
    // name only.
    EXPECT_TRUE(account->follow_hashtag("##caturday"));
    EXPECT_TRUE(account->unfollow_hashtag("#caturday"));
    auto info = account->get_hashtag_info("#caturday");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->name, "caturday");
    EXPECT_FALSE(info->following);

    // 500 is lowered to 200, the most this list asks for; without an argument the limit is 100.
    auto tags = account->get_followed_hashtags(500);
    EXPECT_EQ(home.requests_to("GET", "/api/v1/followed_tags").at(0).param("limit"), "200");
    ASSERT_EQ(tags.size(), 2u);
    // A flag in the answer is kept even when it is false. If it is left out, being on this list
    // implies true, while get_hashtag_info reads a missing flag as false.
    EXPECT_FALSE(tags[0].following);  // as given
    EXPECT_TRUE(tags[1].following);   // omitted: it is a followed tag
    EXPECT_EQ(tags[1].name, "cats");
    account->get_followed_hashtags();
    EXPECT_EQ(home.requests_to("GET", "/api/v1/followed_tags").at(1).param("limit"), "100");
}

// --- Instance facts

TEST_F(MastodonRemoteTest, InstanceInfoReadsV2) {
    home.on("GET", "/api/v2/instance", FixtureResponse::json(cap_json("doc-instance-v2").dump()));
    InstanceInfo info = account->get_instance_info();
    ASSERT_TRUE(info.ok()) << *info.error;
    EXPECT_EQ(info.domain, "mastodon.social");
    // The lists and settings are read from their nested places in the v2 answer into flat fields,
    // so callers need not know which version the server speaks.
    EXPECT_EQ(info.languages, std::vector<std::string>{"en"});
    ASSERT_EQ(info.rules.size(), 6u);
    EXPECT_EQ(info.rules[2], "No incitement of violence or promotion of violent ideologies");
    EXPECT_EQ(info.contact_email, "staff@mastodon.social");
    EXPECT_EQ(info.contact_account.value("acct", ""), "Mastodon");
    EXPECT_EQ(info.stats, json({{"active_month", 279347}}));
    EXPECT_EQ(info.registrations, json({{"enabled", true}, {"approval_required", false}}));
    EXPECT_EQ(info.configuration["max_characters"], 500);
    EXPECT_EQ(info.configuration["max_pinned_statuses"], 5);
    EXPECT_EQ(info.configuration["poll_max_options"], 4);
    EXPECT_EQ(info.configuration["translation_enabled"], true);
    EXPECT_TRUE(info.configuration["supported_mime_types"].is_array());
    // v1 is a fallback: once v2 has answered, it is not asked.
    EXPECT_EQ(home.count("GET", "/api/v1/instance"), 0u);
}

TEST_F(MastodonRemoteTest, InstanceInfoFallsBackToV1OnTheOtherInstance) {
    // The 404 on v2 is what leads to the v1 request. Both go to the other instance without a
    // token, and the home server is not involved.
    remote.on("GET", "/api/v2/instance", FixtureResponse::json(R"({"error":"Not Found"})", 404));
    remote.on("GET", "/api/v1/instance", FixtureResponse::json(cap_json("doc-instance-v1").dump()));
    InstanceInfo info = account->get_instance_info(remote.base_url());
    ASSERT_TRUE(info.ok()) << *info.error;
    EXPECT_EQ(info.domain, "mastodon.social");  // its uri
    EXPECT_EQ(info.contact_email, "staff@mastodon.social");
    EXPECT_EQ(info.contact_account.value("acct", ""), "Gargron");
    EXPECT_EQ(info.registrations, json({{"enabled", false}, {"approval_required", false}}));
    EXPECT_EQ(info.stats,
              json({{"user_count", 812303}, {"status_count", 38151616}, {"domain_count", 25255}}));
    EXPECT_EQ(info.configuration["video_matrix_limit"], 2304000);
    // A setting the v1 answer does not give is left out of configuration altogether, so test for
    // the key before reading it.
    EXPECT_FALSE(info.configuration.contains("max_pinned_statuses"));
    expect_anonymous();
    EXPECT_TRUE(home.requests().empty());

    // An open registration read from v1, the contact from the answer itself.
    json open = cap_json("07-instance-v1");
    open["registrations"] = true;
    open["email"] = "admin@mastodon.test";
    remote.on("GET", "/api/v1/instance", FixtureResponse::json(open.dump()));
    info = account->get_instance_info(remote.base_url());
    EXPECT_EQ(info.domain, remote.base_url());  // its uri, as the server gave it
    EXPECT_EQ(info.registrations, json({{"enabled", true}, {"approval_required", true}}));
    EXPECT_EQ(info.contact_email, "admin@mastodon.test");
    EXPECT_TRUE(info.contact_account.is_null());
}

TEST_F(MastodonRemoteTest, InstanceInfoFailureHoldsOnlyTheError) {
    // The status is 200 but the body is not JSON, so v2 counts as failed and v1 is tried. The
    // error kept is the message of the v1 answer.
    remote.on("GET", "/api/v2/instance", FixtureResponse::json("<html>", 200));
    remote.on("GET", "/api/v1/instance", FixtureResponse::json(R"({"error":"Down"})", 503));
    InstanceInfo info = account->get_instance_info(remote.base_url());
    ASSERT_FALSE(info.ok());
    EXPECT_EQ(*info.error, "Down");
    EXPECT_TRUE(info.domain.empty());
    EXPECT_TRUE(info.stats.empty());
    // A refused connection is reported in the same way, through ok() and error, and does not
    // throw.
    EXPECT_FALSE(account->get_instance_info("http://127.0.0.1:1").ok());
}

TEST_F(MastodonRemoteTest, AvailableTimelinesAreTheSixKinds) {
    std::vector<std::string> kinds;
    for (const auto& o : account->get_available_timelines()) {
        EXPECT_EQ(o.id, o.type);
        kinds.push_back(o.type);
    }
    // The order is part of the check, and the positions used below depend on it: 4 is the instance
    // timeline and 5 the remote user's.
    EXPECT_EQ(kinds, (std::vector<std::string>{"favourites", "bookmarks", "local", "federated",
                                               "instance", "remote_user"}));
    EXPECT_EQ(account->get_available_timelines()[4].name, "Instance Timeline");
    EXPECT_EQ(account->get_available_timelines()[5].description,
              "User timeline from another instance");
}

}  // namespace
}  // namespace vantry
