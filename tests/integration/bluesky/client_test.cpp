// The AT Protocol client against a scripted XRPC service on 127.0.0.1: session
// refresh on ExpiredToken, the error shape, secrets kept out of errors, the
// query encoding, blobs and the User-Agent.
#include "platforms/bluesky/client.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "version.h"

namespace vantry {
namespace {

using nlohmann::json;

// Long, distinct values, so that a plain substring search finds a leaked one and the handlers can
// tell the first token pair from the second.
const std::string ACCESS1 = "access-token-one-aaaaaaaaaaaa";
const std::string ACCESS2 = "access-token-two-bbbbbbbbbbbb";
const std::string REFRESH1 = "refresh-token-one-cccccccccccc";
const std::string REFRESH2 = "refresh-token-two-dddddddddddd";
const std::string PASSWORD = "app-password-eeeeeeeeeeee";

// Serves scripted answers from a background thread, with a fresh server for each test. Login hands
// out the first token pair and only a refresh hands out the second, while getPosts accepts nothing
// but the second access token. A newly signed-in client therefore has to refresh before its first
// getPosts call can succeed.
class BlueskyClient : public ::testing::Test {
  protected:
    void SetUp() override {
        server.Post("/xrpc/com.atproto.server.createSession", [&](const httplib::Request& req,
                                                                  httplib::Response& res) {
            json body = json::parse(req.body);
            if (body["password"] != PASSWORD) {
                res.status = 401;
                res.set_content(
                    R"({"error":"AuthenticationRequired","message":"Invalid identifier or password"})",
                    "application/json");
                return;
            }
            // Carries no displayName, so a profile that shows one must have come from getProfile.
            res.set_content(json{{"did", "did:plc:me"},
                                 {"handle", "me.test"},
                                 {"accessJwt", ACCESS1},
                                 {"refreshJwt", REFRESH1}}
                                .dump(),
                            "application/json");
        });
        server.Post("/xrpc/com.atproto.server.refreshSession", [&](const httplib::Request& req,
                                                                   httplib::Response& res) {
            // Counted before the token is checked, so refused refreshes show up in the total as
            // well.
            ++refreshes;
            // Only the first refresh token is good here; a client that refreshed again with the
            // second one would be refused.
            if (req.get_header_value("Authorization") != "Bearer " + REFRESH1) {
                res.status = 400;
                res.set_content(R"({"error":"ExpiredToken","message":"Token has expired"})",
                                "application/json");
                return;
            }
            res.set_content(json{{"did", "did:plc:me"},
                                 {"handle", "me.test"},
                                 {"accessJwt", ACCESS2},
                                 {"refreshJwt", REFRESH2}}
                                .dump(),
                            "application/json");
        });
        server.Get("/xrpc/app.bsky.actor.getProfile",
                   [&](const httplib::Request& req, httplib::Response& res) {
                       res.set_content(json{{"did", req.get_param_value("actor")},
                                            {"handle", "me.test"},
                                            {"displayName", "Me"}}
                                           .dump(),
                                       "application/json");
                   });
        // Expires the first token: every call with it is refused.
        server.Get("/xrpc/app.bsky.feed.getPosts", [&](const httplib::Request& req,
                                                       httplib::Response& res) {
            // httplib runs handlers on a pool of threads, so parallel calls would otherwise write
            // these fields at the same time.
            std::lock_guard<std::mutex> lock(mutex);
            last_agent = req.get_header_value("User-Agent");
            // Each call replaces the list. Without the clear, a refused call and its repeat would
            // add up to four entries instead of two.
            uris.clear();
            for (size_t i = 0; i < req.get_param_value_count("uris"); ++i)
                uris.push_back(req.get_param_value("uris", i));
            // Checked after the recording above, so refused calls leave their parameters and
            // User-Agent behind too.
            if (req.get_header_value("Authorization") != "Bearer " + ACCESS2) {
                res.status = 400;
                res.set_content(R"({"error":"ExpiredToken","message":"Token has expired"})",
                                "application/json");
                return;
            }
            res.set_content(R"({"posts":[]})", "application/json");
        });
        server.Post("/xrpc/com.atproto.repo.createRecord", [&](const httplib::Request& req,
                                                               httplib::Response& res) {
            // An answer that repeats the caller's token must not reach an error text.
            res.status = 400;
            // substr(7) cuts off "Bearer " and leaves the bare token in the message. The caller
            // has to send an Authorization header, or substr would throw.
            res.set_content(
                json{{"error", "InvalidRequest"},
                     {"message", "bad token " + req.get_header_value("Authorization").substr(7)}}
                    .dump(),
                "application/json");
        });
        server.Post("/xrpc/com.atproto.repo.uploadBlob", [&](const httplib::Request& req,
                                                             httplib::Response& res) {
            // Both the media type and the raw bytes must arrive unchanged; the size of 7 in the
            // answer is the length of PNGDATA.
            if (req.get_header_value("Content-Type") != "image/png" || req.body != "PNGDATA") {
                res.status = 400;
                res.set_content(R"({"error":"InvalidRequest"})", "application/json");
                return;
            }
            res.set_content(
                R"({"blob":{"$type":"blob","ref":{"$link":"bafk"},"mimeType":"image/png","size":7}})",
                "application/json");
        });
        server.Get("/xrpc/app.bsky.feed.getTimeline", [&](const httplib::Request&,
                                                          httplib::Response& res) {
            res.status = 429;
            res.set_content(R"({"error":"RateLimitExceeded","message":"Rate Limit Exceeded"})",
                            "application/json");
        });
        server.Get("/xrpc/app.bsky.feed.getFeed",
                   [&](const httplib::Request&, httplib::Response& res) {
                       // HTML instead of JSON, as a gateway in front of the service might send, so
                       // the client finds no error name to read.
                       res.status = 502;
                       res.set_content("<html>bad gateway</html>", "text/html");
                   });
        // Binding comes before the thread starts, so the port is known here and parallel test
        // programs do not clash over a fixed one.
        port = server.bind_to_any_port("127.0.0.1");
        // listen_after_bind blocks until stop(), hence the thread. The loop below waits until the
        // server runs, so that no test calls it too early.
        thread = std::thread([&] { server.listen_after_bind(); });
        while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        url = "http://127.0.0.1:" + std::to_string(port);
    }
    void TearDown() override {
        // stop() makes the listening call return; without it the join would wait forever, and
        // without the join the thread's destructor would end the program.
        server.stop();
        thread.join();
    }

    httplib::Server server;
    std::thread thread;
    int port = 0;
    std::string url;
    std::atomic<int> refreshes{0};
    // Guards uris and last_agent, which the getPosts handler writes.
    std::mutex mutex;
    std::vector<std::string> uris;
    std::string last_agent;
};

// Looks for all five secrets whichever the call used, and prints the whole text when one is found.
void expect_no_secret(const std::string& text) {
    for (const auto& secret : {ACCESS1, ACCESS2, REFRESH1, REFRESH2, PASSWORD})
        EXPECT_EQ(text.find(secret), std::string::npos) << text;
}

TEST_F(BlueskyClient, ExpiredTokenIsRefreshedOnceAndTheCallRepeated) {
    // The trailing slash is deliberate: the client must drop it, as the next check shows.
    AtProtoClient client(url + "/");
    EXPECT_EQ(client.service_url, url);
    json profile = client.login("me.test", PASSWORD);
    EXPECT_EQ(profile["displayName"], "Me");
    EXPECT_EQ(client.did(), "did:plc:me");

    // Several threads meet the expired token at once: one refresh serves them all.
    std::vector<std::thread> workers;
    std::atomic<int> ok{0};
    for (int i = 0; i < 4; ++i)
        workers.emplace_back([&] {
            // The two-element list has to travel as a repeated uris parameter, which the handler
            // collects value by value.
            json got =
                client.query("app.bsky.feed.getPosts", {{"uris", {"at://a/b/1", "at://a/b/2"}}});
            if (got.contains("posts")) ++ok;
        });
    for (auto& w : workers) w.join();
    EXPECT_EQ(ok, 4);
    // Four workers can all be refused with the first token, yet only one may refresh; the others
    // must pick up the new token it obtained.
    EXPECT_EQ(refreshes, 1);
    // Read without the mutex, since the workers have joined and their calls have been answered.
    EXPECT_EQ(uris, (std::vector<std::string>{"at://a/b/1", "at://a/b/2"}));
    EXPECT_EQ(last_agent, USER_AGENT);
}

TEST_F(BlueskyClient, ErrorsKeepStatusNameAndNoSecrets) {
    AtProtoClient client(url);
    try {
        client.login("me.test", "wrong");
        // Reached only if the call did not throw. FAIL returns from the test and is no exception,
        // so the catch below cannot hide it.
        FAIL();
    } catch (const AtProtoError& e) {
        EXPECT_EQ(e.status, 401);
        EXPECT_EQ(e.error, "AuthenticationRequired");
        EXPECT_EQ(e.xrpc_message, "Invalid identifier or password");
        EXPECT_STREQ(e.what(), "AuthenticationRequired: Invalid identifier or password");
    }
    // A real login is needed here, so that the next call carries a token for the service to
    // repeat.
    client.login("me.test", PASSWORD);
    try {
        client.create_record("app.bsky.feed.post", {{"text", "x"}});
        FAIL();
    } catch (const AtProtoError& e) {
        // Compiles only while AtProtoError derives publicly from HttpError, so code that catches
        // the base type keeps working.
        const HttpError& as_http = e;  // one HTTP error type underneath
        EXPECT_EQ(as_http.status, 400);
        EXPECT_EQ(e.error, "InvalidRequest");
        expect_no_secret(e.what());
        // The raw answer contained the access token, so the stored body must have been cleaned as
        // well as the message.
        expect_no_secret(e.body);
        expect_no_secret(e.xrpc_message);
    }
    try {
        client.query("app.bsky.feed.getTimeline");
        FAIL();
    } catch (const AtProtoError& e) {
        EXPECT_TRUE(e.rate_limited());
        // The service's message does not contain the number, so the client has to add the status
        // to the text itself.
        EXPECT_NE(std::string(e.what()).find("429"), std::string::npos);
    }
    try {
        client.query("app.bsky.feed.getFeed");
        FAIL();
    } catch (const AtProtoError& e) {
        EXPECT_EQ(e.status, 502);
        // With no JSON to read, the name stays empty and the text is built from the method name
        // and the status.
        EXPECT_EQ(e.error, "");
        EXPECT_STREQ(e.what(), "The service answered app.bsky.feed.getFeed with HTTP 502");
    }
    // A method name shaped like a path must also end in an AtProtoError.
    EXPECT_THROW(client.query("../../etc/passwd"), AtProtoError);

    json blob = client.upload_blob("PNGDATA", "image/png");
    // The client returns the inner blob object, not the answer wrapped around it, so ref is found
    // at the top level.
    EXPECT_EQ(blob["ref"]["$link"], "bafk");

    // Nothing listens here: no answer is status 0.
    AtProtoClient nowhere("http://127.0.0.1:9");
    try {
        nowhere.query("app.bsky.feed.getPosts");
        FAIL();
    } catch (const AtProtoError& e) {
        // No HTTP answer has status 0, so callers can tell an unreachable service from one that
        // refused.
        EXPECT_EQ(e.status, 0);
    }
}

// The parts are divided at slashes only; the colons inside the DID belong to the repo. Parts that
// are absent come back empty instead of causing an error.
TEST(BlueskyAtUri, Parts) {
    auto at = parse_at_uri("at://did:plc:x/app.bsky.feed.post/3k");
    EXPECT_EQ(at.repo, "did:plc:x");
    EXPECT_EQ(at.collection, "app.bsky.feed.post");
    EXPECT_EQ(at.rkey, "3k");
    auto short_uri = parse_at_uri("at://did:plc:x");
    EXPECT_EQ(short_uri.repo, "did:plc:x");
    EXPECT_EQ(short_uri.collection, "");
}

}  // namespace
}  // namespace vantry
