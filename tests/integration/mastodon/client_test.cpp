// The Mastodon REST client against a server on 127.0.0.1 answering with real responses.
#include "platforms/mastodon/client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/fixture_server.h"
#include "version.h"

namespace vantry {
namespace {

using test::captured_response;
using test::FixtureResponse;
using test::FixtureServer;

// Has to equal the token in the captured answer 02-token-alice, because the sign-in test compares
// the result of log_in with it.
const char* kToken = "REDACTED_ACCESS_TOKEN_00000000000000000000000001";

FixtureResponse cap(const std::string& name) { return captured_response("mastodon_http", name); }

// Runs the call and returns a copy of the MastodonError it throws, so a test can check status,
// text and body afterwards. An exception of another type is not caught here and fails the test
// through gtest.
template <typename F>
MastodonError expect_client_error(F&& call) {
    try {
        call();
    } catch (const MastodonError& e) {
        return e;
    }
    // ADD_FAILURE marks the test as failed but does not stop it, so an error still has to be
    // returned. The caller's own checks then run against this placeholder.
    ADD_FAILURE() << "no MastodonError";
    return MastodonError("none");
}

// Goes through sign-in in the order it needs: registering yields the client id and secret, these
// build the authorize URL and pay for the code exchange, and the token from the exchange signs the
// verify request.
TEST(MastodonClientSignIn, RegistersAuthorizesExchangesAndVerifies) {
    FixtureServer server;
    server.on("POST", "/api/v1/apps", cap("01-apps-alice"));
    server.on("POST", "/oauth/token", cap("02-token-alice"));
    server.on("GET", "/api/v1/accounts/verify_credentials", cap("09-verify-alice"));

    // The extra slash at the end of the base URL must not reach the path. Joined as it stands, it
    // would give //api/v1/apps, and the lookup of /api/v1/apps below would find no request.
    MastodonApp app = MastodonClient::create_app(server.base_url() + "/", "Vantry");
    EXPECT_EQ(app.client_id, "REDACTED_CLIENT_ID_0000001");
    EXPECT_EQ(app.client_secret, "REDACTED_CLIENT_SECRET_0000000000001");
    auto reg = server.requests_to("POST", "/api/v1/apps").at(0);
    EXPECT_EQ(reg.param("client_name"), "Vantry");
    EXPECT_EQ(reg.param("scopes"), "read write follow push");
    EXPECT_EQ(reg.param("redirect_uris"), "urn:ietf:wg:oauth:2.0:oob");
    EXPECT_EQ(reg.header("User-Agent"), USER_AGENT);
    // There is no token yet at registration, so the request goes out without credentials.
    EXPECT_EQ(reg.header("Authorization"), "");

    MastodonClient client(server.base_url(), {}, app.client_id, app.client_secret);
    // Query values are percent-encoded: each colon of the redirect URI becomes %3A and each space
    // between the scopes %20, not a plus sign.
    EXPECT_EQ(
        client.auth_request_url(),
        server.base_url() +
            "/oauth/authorize?client_id=REDACTED_CLIENT_ID_0000001&response_type=code"
            "&redirect_uri=urn%3Aietf%3Awg%3Aoauth%3A2.0%3Aoob&scope=read%20write%20follow%20push");
    EXPECT_FALSE(client.has_access_token());
    // log_in both returns the token and keeps it in the client. The verify call below passes no
    // token, yet its Authorization header has to carry this one.
    EXPECT_EQ(client.log_in("the-code"), kToken);
    auto tok = server.requests_to("POST", "/oauth/token").at(0);
    EXPECT_EQ(tok.param("grant_type"), "authorization_code");
    EXPECT_EQ(tok.param("code"), "the-code");
    EXPECT_EQ(tok.param("client_id"), app.client_id);
    EXPECT_EQ(tok.param("client_secret"), app.client_secret);
    EXPECT_EQ(tok.param("redirect_uri"), "urn:ietf:wg:oauth:2.0:oob");
    EXPECT_EQ(tok.param("scope"), "read write follow push");

    auto me = client.account_verify_credentials();
    EXPECT_EQ(me["acct"], "alice");
    EXPECT_EQ(server.requests_to("GET", "/api/v1/accounts/verify_credentials")
                  .at(0)
                  .header("Authorization"),
              std::string("Bearer ") + kToken);
}

TEST(MastodonClientSignIn, BadCodeAndBadTokenGiveTheServersText) {
    FixtureServer server;
    server.on("POST", "/oauth/token", cap("06-token-bad-code"));
    server.on("GET", "/api/v1/accounts/verify_credentials", cap("11-verify-bad-token"));
    MastodonClient client(server.base_url(), {}, "id", "secret-of-the-app");
    // A failed exchange must leave the client without a token. The message comes from the server's
    // error field, while the longer explanation is kept apart in error_description.
    auto e = expect_client_error([&] { client.log_in("wrong"); });
    EXPECT_EQ(e.status, 400);
    EXPECT_EQ(std::string(e.what()), "sql: no rows in result set");
    EXPECT_NE(e.error_description.find("could not get access token"), std::string::npos);
    EXPECT_FALSE(client.has_access_token());

    // This client gets its token in the constructor, so no log_in is needed before a signed call.
    // The 401 comes from the prepared answer, whatever the token is.
    MastodonClient signed_in(server.base_url(), "tok-abcdefgh-1234");
    auto v = expect_client_error([&] { signed_in.account_verify_credentials(); });
    EXPECT_EQ(v.status, 401);
    EXPECT_EQ(std::string(v.what()), "Unauthorized: token not supplied");
}

TEST(MastodonClientSignIn, InstanceFallsBackToVersionOne) {
    FixtureServer server;
    server.on("GET", "/api/v1/instance", cap("07-instance-v1"));
    MastodonClient client(server.base_url());
    // Version 2 has no answer registered yet, so the client asks there once, fails and goes on to
    // version 1. The uri key belongs to the version 1 format, domain to version 2.
    auto info = client.instance();
    EXPECT_TRUE(info.contains("uri"));
    EXPECT_EQ(server.count("GET", "/api/v2/instance"), 1u);
    // Registered only after the first call, since the fallback would not run otherwise. The same
    // client then has to return the version 2 data, which shows that one failure does not tie it
    // to version 1.
    server.on("GET", "/api/v2/instance", cap("08-instance-v2"));
    EXPECT_TRUE(client.instance().contains("domain"));
}

// Covers four kinds of failed answer: a missing status, a refused post, a rate limit and an HTML
// error page. Each must arrive as a MastodonError with the HTTP status the server gave.
TEST(MastodonClientErrors, StatusesKeepStatusBodyAndServerText) {
    FixtureServer server;
    server.on("GET", "/api/v1/statuses/01AAAAAAAAAAAAAAAAAAAAAAAA", cap("26-status-missing"));
    server.on("POST", "/api/v1/statuses",
              FixtureResponse::json(R"({"error":"Validation failed: Text can't be blank"})", 422));
    server.on("GET", "/api/v1/timelines/home",
              FixtureResponse::json(R"({"error":"Too many requests"})", 429)
                  .header("X-RateLimit-Limit", "300")
                  .header("X-RateLimit-Remaining", "0")
                  .header("X-RateLimit-Reset", "2026-12-21T18:00:00.000Z"));
    FixtureResponse html;
    html.status = 500;
    html.content_type = "text/html";
    html.body = "<html><body>We're sorry, but something went wrong.</body></html>";
    server.on("GET", "/api/v1/accounts/x", html);
    MastodonClient client(server.base_url(), "tok-secret-value-77");

    auto missing = expect_client_error([&] { client.status("01AAAAAAAAAAAAAAAAAAAAAAAA"); });
    EXPECT_EQ(missing.status, 404);
    EXPECT_FALSE(missing.timed_out);

    // The client does not reject the empty text itself; the 422 and its message come from the
    // server. The body is kept unchanged next to the extracted message.
    auto invalid = expect_client_error([&] { client.status_post({{"status", ""}}); });
    EXPECT_EQ(invalid.status, 422);
    EXPECT_EQ(std::string(invalid.what()), "Validation failed: Text can't be blank");
    EXPECT_EQ(invalid.body, R"({"error":"Validation failed: Text can't be blank"})");

    auto limited = expect_client_error([&] { client.timeline_home(); });
    EXPECT_EQ(limited.status, 429);
    EXPECT_TRUE(limited.rate_limited());
    // Header lookup ignores case: the server sent X-RateLimit-Remaining, and the lower-case name
    // finds it.
    EXPECT_EQ(limited.headers.get_or("x-ratelimit-remaining"), "0");
    EXPECT_EQ(limited.headers.get_or("X-RateLimit-Reset"), "2026-12-21T18:00:00.000Z");
    EXPECT_NE(std::string(limited.what()).find("429"), std::string::npos);

    auto broken = expect_client_error([&] { client.account("x"); });
    EXPECT_EQ(broken.status, 500);
    // An HTML page has no error field to take a message from, so the text must at least name the
    // status. The page itself stays available in body.
    EXPECT_NE(std::string(broken.what()).find("500"), std::string::npos);
    EXPECT_NE(broken.body.find("something went wrong"), std::string::npos);

    // Error texts can end up in logs or windows, so the token must be in neither the message nor
    // the body, whichever kind of failure it was.
    for (const auto& e : {missing, invalid, limited, broken}) {
        EXPECT_EQ(std::string(e.what()).find("tok-secret-value-77"), std::string::npos);
        EXPECT_EQ(e.body.find("tok-secret-value-77"), std::string::npos);
    }
}

// Separates failures by how far the answer got. A complete answer with unusable content keeps its
// status 200, while a broken or stalled transfer has status 0.
TEST(MastodonClientErrors, UnreadableAnswersAndStalledServer) {
    FixtureServer server;
    FixtureResponse not_json = FixtureResponse::json("<html>maintenance</html>");
    not_json.content_type = "text/html";
    server.on("GET", "/api/v1/timelines/public", not_json);
    FixtureResponse cut = cap("36-home");
    // Cuts the transfer off after 100 bytes, so the answer never arrives whole. That is why this
    // case expects status 0, unlike the status with incomplete JSON further down, which expects
    // 200.
    cut.truncate_at = 100;
    server.on("GET", "/api/v1/timelines/home", cut);
    // Valid JSON of the wrong shape: notifications expects an array and gets a single object,
    // which must be an error and not an empty page.
    server.on("GET", "/api/v1/notifications", FixtureResponse::json(R"({"id":"1"})"));
    // Announced length matches, but the JSON itself ends early.
    server.on("GET", "/api/v1/statuses/1", FixtureResponse::json(R"({"id":"1","content":"he)"));
    FixtureResponse stall = FixtureResponse::json("[]");
    // Ten seconds is far above the one-second timeout set later, so the call can only end in time
    // if the client gives up by itself.
    stall.delay_ms = 10'000;
    server.on("GET", "/api/v1/conversations", stall);
    // A server that echoes the token must not get it into the error.
    server.on("GET", "/api/v1/echo", [](const test::RecordedRequest& r) {
        return FixtureResponse::json("{\"error\":\"bad " + r.header("Authorization") + "\"}", 401);
    });

    MastodonClient client(server.base_url(), "tok-echoed-secret-42");
    auto e1 = expect_client_error([&] { client.timeline_public(); });
    EXPECT_EQ(e1.status, 200);
    EXPECT_EQ(std::string(e1.what()), "The server's answer could not be read");
    auto e2 = expect_client_error([&] { client.timeline_home(); });
    EXPECT_EQ(e2.status, 0);
    auto e3 = expect_client_error([&] { client.notifications(); });
    EXPECT_EQ(std::string(e3.what()), "The server's answer was not a list");
    auto e4 = expect_client_error([&] { client.status("1"); });
    EXPECT_EQ(e4.status, 200);

    // Shortened only now, so the calls before it run with the default. The limit of four seconds
    // below leaves room for a slow machine and is still well under the ten-second stall.
    client.timeout_ms = 1000;
    auto start = std::chrono::steady_clock::now();
    auto e5 = expect_client_error([&] { client.conversations(); });
    EXPECT_TRUE(e5.timed_out);
    EXPECT_EQ(e5.status, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));

    // The handler puts the whole Authorization header into its error text, so both the message and
    // the body would contain the token if the client passed them on unchanged.
    auto e6 = expect_client_error([&] { client.get("/api/v1/echo"); });
    EXPECT_EQ(std::string(e6.what()).find("tok-echoed-secret-42"), std::string::npos) << e6.what();
    EXPECT_EQ(e6.body.find("tok-echoed-secret-42"), std::string::npos);
}

TEST(MastodonClientErrors, UnreachableServerIsStatusZeroWithoutTheToken) {
    int port;
    {
        // A server is started just to learn a port number and is destroyed at the end of the
        // block. The number outlives it, so the client connects to a port where nothing is
        // listening any more.
        FixtureServer gone;
        port = gone.port();
    }
    MastodonClient client("http://127.0.0.1:" + std::to_string(port), "tok-never-shown-5");
    auto e = expect_client_error([&] { client.timeline_home({{"limit", 1}}); });
    // Without an HTTP answer there is no status, which is reported as 0. The message must not give
    // away the token either.
    EXPECT_EQ(e.status, 0);
    EXPECT_EQ(std::string(e.what()).find("tok-never-shown-5"), std::string::npos);
}

TEST(MastodonClientPaging, HomeBeingRebuiltIsAPartialSuccess) {
    FixtureServer server;
    FixtureResponse rebuilding = FixtureResponse::json("[]", 206);
    server.on("GET", "/api/v1/timelines/home", rebuilding);
    // This 206 has no body at all, unlike the one above with an empty list. Callers go through
    // data as a list, so both calls must give an array.
    FixtureResponse empty206;
    empty206.status = 206;
    server.on("GET", "/api/v1/timelines/home", empty206);
    MastodonClient client(server.base_url(), kToken);
    auto page = client.timeline_home();
    EXPECT_TRUE(page.partial());
    EXPECT_TRUE(page.data.is_array());
    EXPECT_TRUE(page.data.empty());
    auto again = client.timeline_home();
    EXPECT_TRUE(again.data.is_array());
}

// Next and previous links come from the server's Link header and are followed with the bearer
// token attached. A link to another scheme, host or port is therefore dropped while the header is
// read and refused again when a page is fetched.
TEST(MastodonClientPaging, FollowsNextLinksOnlyOnTheSameOrigin) {
    FixtureServer server;
    FixtureServer other;  // same host, another port: another origin
    server.on("GET", "/api/v1/timelines/home", cap("36-home"));
    server.on("GET", "/api/v1/timelines/public",
              FixtureResponse::json("[]").header(
                  "Link", "<" + other.base_url() +
                              "/api/v1/timelines/public?max_id=1>; rel=\"next\", "
                              "<https://evil.example/x>; rel=\"prev\""));
    server.on(
        "GET", "/api/v1/favourites",
        FixtureResponse::json("[]").header("Link", "</api/v1/favourites?max_id=9>; rel=\"next\""));
    // The other server has a valid answer ready, so an empty result below cannot be blamed on a
    // missing route.
    other.on("GET", "/api/v1/timelines/public", FixtureResponse::json("[]"));
    MastodonClient client(server.base_url(), kToken);

    auto home = client.timeline_home({{"limit", 2}});
    EXPECT_EQ(home.data.size(), 2u);
    EXPECT_EQ(
        home.links.next,
        server.base_url() + "/api/v1/timelines/home?limit=2&max_id=01MACVSKVENRBTAQWMDQY1GNDS");
    EXPECT_EQ(
        home.links.prev,
        server.base_url() + "/api/v1/timelines/home?limit=2&min_id=01MACVSKWQ1WC7GPQGJH4VB0Q7");
    // Follows links.next, so the request must carry the max_id from that link as well as the same
    // token as the first page.
    auto next = client.fetch_next(home);
    ASSERT_TRUE(next);
    auto req = server.requests_to("GET", "/api/v1/timelines/home").back();
    EXPECT_EQ(req.param("max_id"), "01MACVSKVENRBTAQWMDQY1GNDS");
    EXPECT_EQ(req.header("Authorization"), std::string("Bearer ") + kToken);

    auto pub = client.timeline_public();
    EXPECT_EQ(pub.links.next, "");
    EXPECT_EQ(pub.links.prev, "");
    EXPECT_FALSE(client.fetch_next(pub));
    // Passing the address directly skips the link parsing, so fetch_page has to compare the origin
    // itself. It returns an empty result instead of throwing, and the count below confirms that
    // nothing was sent.
    EXPECT_FALSE(client.fetch_page(other.base_url() + "/api/v1/timelines/public?max_id=1"));
    EXPECT_EQ(other.requests().size(), 0u);

    // A link without a host stays on the client's server.
    auto favs = client.favourites();
    EXPECT_EQ(favs.links.next, server.base_url() + "/api/v1/favourites?max_id=9");
}

TEST(MastodonClientEncoding, IdsAndTagsArePercentEncodedAndParamsFollowTheApi) {
    FixtureServer server;
    // Routes are registered in decoded form, while target below holds the path as it was sent.
    // That lets the test see both the match and the exact encoding.
    server.on("GET", "/api/v1/statuses/a/b?c", FixtureResponse::json(R"({"id":"x"})"));
    server.on("GET", "/api/v1/timelines/tag/c++/x", FixtureResponse::json("[]"));
    server.on("POST", "/api/v1/statuses", FixtureResponse::json(R"({"id":"1"})"));
    server.on("GET", "/api/v1/markers", cap("58-markers"));
    server.on("POST", "/api/v1/markers", FixtureResponse::json("{}"));
    server.on("DELETE", "/api/v1/lists/L1/accounts", FixtureResponse::json("{}"));
    MastodonClient client(server.base_url(), kToken);

    EXPECT_EQ(client.status("a/b?c")["id"], "x");
    auto r = server.requests().back();
    // The slash and question mark belong to the id. Unencoded, a/b?c would become two path
    // segments and a query.
    EXPECT_EQ(r.target, "/api/v1/statuses/a%2Fb%3Fc");
    // The leading # is dropped before encoding, so #c++/x is sent as c%2B%2B%2Fx.
    client.timeline_hashtag("#c++/x", {{"limit", 5}});
    r = server.requests().back();
    EXPECT_EQ(r.target, "/api/v1/timelines/tag/c%2B%2B%2Fx?limit=5");
    // A path of its own is refused rather than sent somewhere else.
    EXPECT_THROW(client.get("https://evil.example/api"), MastodonError);

    // Nested JSON is flattened into form names: arrays repeat a name ending in [], and objects put
    // the key in brackets, as in poll[expires_in]. False is a real value and is sent as text,
    // whereas null leaves the field out.
    client.status_post({{"status", "a&b=c"},
                        {"media_ids", {"1", "2"}},
                        {"sensitive", false},
                        {"spoiler_text", nullptr},
                        {"poll", {{"options", {"x", "y"}}, {"expires_in", 300}}}});
    r = server.requests().back();
    EXPECT_EQ(r.param("status"), "a&b=c");
    EXPECT_EQ(r.params_of("media_ids[]"), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(r.param("sensitive"), "false");
    EXPECT_FALSE(r.has_param("spoiler_text"));
    EXPECT_EQ(r.params_of("poll[options][]"), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(r.param("poll[expires_in]"), "300");

    client.markers_get({"home"});
    EXPECT_EQ(server.requests().back().params_of("timeline[]"), std::vector<std::string>{"home"});
    // The timeline name becomes the outer part of the field name, giving home[last_read_id]=103.
    client.markers_set("home", "103");
    EXPECT_EQ(server.requests().back().param("home[last_read_id]"), "103");
    // The ids to remove travel as repeated account_ids[] parameters even though the method is
    // DELETE.
    client.list_accounts_delete("L1", {"7"});
    EXPECT_EQ(server.requests().back().params_of("account_ids[]"), std::vector<std::string>{"7"});
}

// Six threads with five requests each share one client, so 30 good pages are expected. A page
// counts only if it has the two statuses of the captured answer, which would also expose mixed-up
// replies.
TEST(MastodonClientThreads, OneClientServesConcurrentRequests) {
    FixtureServer server;
    server.on("GET", "/api/v1/timelines/home", cap("36-home"));
    MastodonClient client(server.base_url(), kToken);
    std::atomic<int> pages{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 6; ++t)
        workers.emplace_back([&] {
            for (int i = 0; i < 5; ++i)
                if (client.timeline_home().data.size() == 2) ++pages;
        });
    // The workers hold references to the client and the counter, so all of them must finish before
    // the count is read and these locals are destroyed.
    for (auto& w : workers) w.join();
    EXPECT_EQ(pages.load(), 30);
}

// Here the secret comes from the form and not from a header, and the server repeats it in
// error_description. Hiding the access token alone would not be enough, so the client secret must
// be removed from that field and from the raw body.
TEST(MastodonClientErrors, EchoedClientSecretNeverReachesTheErrorDescription) {
    FixtureServer server;
    server.on("POST", "/oauth/token", [](const test::RecordedRequest& r) {
        return FixtureResponse::json(
            "{\"error\":\"invalid_client\",\"error_description\":\"unknown secret " +
                r.param("client_secret") + "\"}",
            401);
    });
    MastodonClient client(server.base_url(), {}, "cid", "csecret-never-shown-9");
    auto e = expect_client_error([&] { client.log_in("code"); });
    EXPECT_EQ(e.status, 401);
    EXPECT_EQ(e.error_description.find("csecret-never-shown-9"), std::string::npos)
        << e.error_description;
    EXPECT_EQ(e.body.find("csecret-never-shown-9"), std::string::npos);
}

}  // namespace
}  // namespace vantry
