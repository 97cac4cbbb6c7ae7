// The request helper against a server on 127.0.0.1.
#include "net/http.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "support/fixture_server.h"
#include "version.h"

namespace vantry {
namespace {

using test::FixtureResponse;
using test::FixtureServer;

TEST(NetHttp, SendsUserAgentHeadersQueryAndForm) {
    FixtureServer server;
    server.on("POST", "/api/v1/x", FixtureResponse::json(R"({"ok":true})").header("X-Extra", "1"));
    HttpRequest req;
    req.method = "POST";
    req.url = server.base_url() + "/api/v1/x";
    // The slash and the question mark would change the meaning of the URL if sent raw. The target
    // is therefore checked in its escaped form, and the parameter once more after decoding.
    req.query = {{"tag", "a/b?c"}};
    req.headers.add("Authorization", "Bearer secret-token-1234");
    // The same name appears twice on purpose: both values must arrive, in this order, so the form
    // cannot be held in a map with unique keys.
    req.form = HttpParams{{"status", "Hi & bye"}, {"media_ids[]", "1"}, {"media_ids[]", "2"}};
    HttpResponse r = http_request(req);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"ok":true})");
    // Sent as X-Extra and looked up in lower case, so the lookup must ignore case.
    EXPECT_EQ(r.headers.get_or("x-extra"), "1");
    auto rec = server.requests().at(0);
    EXPECT_EQ(rec.header("User-Agent"), USER_AGENT);
    EXPECT_EQ(rec.header("Authorization"), "Bearer secret-token-1234");
    EXPECT_NE(rec.target.find("tag=a%2Fb%3Fc"), std::string::npos);
    EXPECT_EQ(rec.params_of("tag"), std::vector<std::string>{"a/b?c"});
    EXPECT_EQ(rec.param("status"), "Hi & bye");
    EXPECT_EQ(rec.params_of("media_ids[]"), (std::vector<std::string>{"1", "2"}));
}

TEST(NetHttp, MethodsJsonAndMultipartBodies) {
    FixtureServer server;
    // Each handler answers with the method it received, so the body compared below proves what
    // went over the wire.
    for (const char* m : {"GET", "PUT", "PATCH", "DELETE"})
        server.on(m, "/m", [](const test::RecordedRequest& r) {
            return FixtureResponse::json("\"" + r.method + "\"");
        });
    // Echoes the body and the request's Content-Type, which lets the client side check that
    // setting json also sets the header.
    server.on("POST", "/json", [](const test::RecordedRequest& r) {
        return FixtureResponse::json(r.body).header("X-Type", r.header("Content-Type"));
    });
    server.on("POST", "/upload", [](const test::RecordedRequest& r) {
        const auto& f = r.files.at("file");
        return FixtureResponse::json(f.filename + "|" + f.content_type + "|" + f.content + "|" +
                                     r.files.at("description").content);
    });
    for (const char* m : {"GET", "PUT", "PATCH", "DELETE"}) {
        HttpRequest req;
        req.method = m;
        req.url = server.base_url() + "/m";
        EXPECT_EQ(http_request(req).body, std::string("\"") + m + "\"");
    }
    HttpRequest j;
    j.method = "POST";
    j.url = server.base_url() + "/json";
    j.json = nlohmann::json{{"a", 1}};
    auto jr = http_request(j);
    EXPECT_EQ(nlohmann::json::parse(jr.body)["a"], 1);
    EXPECT_EQ(jr.headers.get_or("X-Type"), "application/json");

    HttpRequest u;
    u.method = "POST";
    u.url = server.base_url() + "/upload";
    // The explicit length keeps the zero byte: 0x89, P, N, G, 0, x make 6 bytes, where a plain C
    // string would end after 4.
    u.multipart = {{"file", std::string("\x89PNG\0x", 6), "", "pic.png", "image/png"},
                   {"description", "A cat", "", "", ""}};
    // The length is again given because of the zero byte: 7 + 1 + 9 + 1 + 6 + 1 + 5 = 30.
    EXPECT_EQ(http_request(u).body, std::string("pic.png|image/png|\x89PNG\0x|A cat", 30));
}

TEST(NetHttp, ErrorStatusesThrowOnlyWhenAskedAndHideTheToken) {
    FixtureServer server;
    server.on("GET", "/e", FixtureResponse::json(R"({"error":"nope"})", 422));
    HttpRequest req;
    req.url = server.base_url() + "/e";
    req.query = {{"access_token", "tok-in-query-9999"}};
    req.headers.add("Authorization", "Bearer tok-in-header-8888");
    // Without throw_on_status a 422 is an ordinary response. The same request is then sent again
    // with the flag set and must throw.
    EXPECT_EQ(http_request(req).status, 422);
    req.throw_on_status = true;
    try {
        http_request(req);
        FAIL() << "no error";
    } catch (const HttpError& e) {
        EXPECT_EQ(e.status, 422);
        EXPECT_EQ(e.body, R"({"error":"nope"})");
        EXPECT_FALSE(e.timed_out);
        std::string what = e.what();
        EXPECT_NE(what.find("422"), std::string::npos);
        // The text may describe the request, but neither the token from the query nor the one from
        // the header may show up in it.
        EXPECT_EQ(what.find("tok-in-query-9999"), std::string::npos) << what;
        EXPECT_EQ(what.find("tok-in-header-8888"), std::string::npos) << what;
    }
}

TEST(NetHttp, NetworkFailuresAndTimeoutsHaveStatusZero) {
    int closed_port;
    {
        // This server only lends its port number. It is gone at the end of the block, so the
        // request below finds nobody listening.
        FixtureServer s;
        closed_port = s.port();
    }
    HttpRequest refused;
    // Here the token is part of the URL itself and not of req.query, and it must be kept out of
    // the error text all the same.
    refused.url = "http://127.0.0.1:" + std::to_string(closed_port) + "/x?token=abcdef123";
    try {
        http_request(refused);
        FAIL();
    } catch (const HttpError& e) {
        EXPECT_EQ(e.status, 0);
        EXPECT_FALSE(e.timed_out);
        EXPECT_EQ(std::string(e.what()).find("abcdef123"), std::string::npos) << e.what();
    }

    FixtureServer server;
    FixtureResponse slow = FixtureResponse::json("[]");
    slow.delay_ms = 5000;
    server.on("GET", "/slow", slow);
    HttpRequest req;
    req.url = server.base_url() + "/slow";
    req.timeout_ms = 300;
    auto start = std::chrono::steady_clock::now();
    try {
        http_request(req);
        FAIL();
    } catch (const HttpError& e) {
        EXPECT_EQ(e.status, 0);
        EXPECT_TRUE(e.timed_out);
    }
    // The bound of 3 seconds lies between the 300 ms timeout and the 5000 ms delay, so waiting for
    // the slow answer would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));

    FixtureResponse cut = FixtureResponse::json(R"([{"id":"1"},{"id":"2"}])");
    // Only the first 8 of 23 bytes are sent, up to the quote that opens the first id. Such a body
    // must be an error and not a short success.
    cut.truncate_at = 8;
    server.on("GET", "/cut", cut);
    req.url = server.base_url() + "/cut";
    // Raised from 300 ms, so that the cut connection and not the clock ends the request, as the
    // check of timed_out expects.
    req.timeout_ms = 5000;
    try {
        http_request(req);
        FAIL();
    } catch (const HttpError& e) {
        EXPECT_EQ(e.status, 0);
        EXPECT_FALSE(e.timed_out);
    }
}

TEST(NetHttp, RefusesOtherSchemes) {
    HttpRequest req;
    // No server is needed: the request must throw, where a permissive client would return the
    // content of the file.
    req.url = "file:///etc/passwd";
    EXPECT_THROW(http_request(req), HttpError);
}

TEST(NetHttpStream, DeliversLinesAsTheyArriveAndEndsOnRequest) {
    FixtureServer server;
    FixtureResponse sse;
    sse.content_type = "text/event-stream";
    // The cuts fall inside an event on purpose: the data line is split over two chunks and has to
    // be joined. One line ends in CRLF, and its carriage return must not reach the consumer. Blank
    // lines are delivered as empty strings, since they mark the end of an event.
    sse.chunks = {":thump\n", "event: update\r\ndata: {\"id\":", "\"1\"}\n\n",
                  "event: delete\ndata: 7\n\n"};
    sse.chunk_delay_ms = 20;
    server.on("GET", "/stream", sse);
    HttpRequest req;
    req.url = server.base_url() + "/stream";
    std::vector<std::string> lines;
    auto r = http_stream_lines(req, 2000, [&](std::string_view l) {
        lines.emplace_back(l);
        return true;
    });
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(lines, (std::vector<std::string>{":thump", "event: update", "data: {\"id\":\"1\"}",
                                               "", "event: delete", "data: 7", ""}));
    lines.clear();
    http_stream_lines(req, 2000, [&](std::string_view l) {
        lines.emplace_back(l);
        // False asks for the end of the stream: the first line gives 1 < 2 and goes on, the second
        // gives 2 < 2 and stops. Stopping this way is a normal return and not an exception.
        return lines.size() < 2;
    });
    EXPECT_EQ(lines.size(), 2u);
}

TEST(NetHttpStream, SilentServerTimesOutAndErrorStatusThrows) {
    FixtureServer server;
    FixtureResponse quiet;
    quiet.content_type = "text/event-stream";
    quiet.chunks = {":thump\n"};
    // After its one line the server keeps the connection open in silence for longer than either
    // timeout used on this route.
    quiet.hold_ms = 10000;
    server.on("GET", "/quiet", quiet);
    server.on("GET", "/gone", FixtureResponse::json(R"({"error":"Not Found"})", 404));
    HttpRequest req;
    req.url = server.base_url() + "/quiet";
    int seen = 0;
    auto start = std::chrono::steady_clock::now();
    try {
        // The comma expression counts the line and then yields true, so the consumer never ends
        // the stream itself.
        http_stream_lines(req, 500, [&](std::string_view) { return ++seen, true; });
        FAIL();
    } catch (const HttpError& e) {
        EXPECT_TRUE(e.timed_out);
        EXPECT_EQ(e.status, 0);
    }
    EXPECT_EQ(seen, 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));

    std::atomic<bool> cancel{false};
    // Sets the flag while the stream is silent. Without it the call would run into its 5000 ms
    // timeout and throw, so a return without an exception shows that the flag was noticed.
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        cancel = true;
    });
    EXPECT_NO_THROW(http_stream_lines(
        req, 5000, [](std::string_view) { return true; }, &cancel));
    // A std::thread that is destroyed while joinable ends the process. EXPECT_NO_THROW catches
    // what the call throws, so this line is reached either way.
    stopper.join();

    req.url = server.base_url() + "/gone";
    try {
        // Unlike http_request, the stream call throws on an error status without throw_on_status
        // being set, and the error still carries the body.
        http_stream_lines(req, 1000, [](std::string_view) { return true; });
        FAIL();
    } catch (const HttpError& e) {
        EXPECT_EQ(e.status, 404);
        EXPECT_EQ(e.body, R"({"error":"Not Found"})");
    }
}

}  // namespace
}  // namespace vantry
