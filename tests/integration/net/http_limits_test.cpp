// The request helper against hostile answers on 127.0.0.1: bodies past their limit
// (plain, or small and inflating to gigabytes), headers past curl's limit, endless
// stream lines and a line consumer that throws. Memory must stay bounded throughout.
#include <gtest/gtest.h>

#include <stdexcept>

#include "net/http.h"
#include "support/fixture_server.h"
#include "support/hostile_answers.h"

namespace vantry {
namespace {

using test::FixtureResponse;
using test::FixtureServer;

// The type matters: 2048 * MiB is 2,147,483,648, one more than a 32-bit int can hold.
constexpr std::size_t MiB = 1u << 20;

// Gives back the text of the HttpError that the call must throw. Status 0 is demanded as well,
// since these failures are the helper's own and not an HTTP error status. Other exception types
// pass through and fail the test; with no exception the empty result also fails the caller's check
// of the text.
std::string error_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const HttpError& e) {
        EXPECT_EQ(e.status, 0) << e.what();
        return e.what();
    }
    ADD_FAILURE() << "no HttpError";
    return {};
}

bool starts_with(const std::string& s, const std::string& head) { return s.rfind(head, 0) == 0; }

TEST(NetHttpLimits, AnswersPastTheirLimitStopEarlyWithMemoryBounded) {
    FixtureServer server;
    server.on("GET", "/small-items", test::endless_list_answer(200 * MiB));
    server.on("GET", "/bomb", test::gzip_bomb_answer(2048 * MiB));
    // The body is 3 * 1,048,576 + 2 = 3,145,730 bytes. That is over the 2 MiB limit in the loop
    // and exactly the limit of the last request below.
    FixtureResponse three_mib = FixtureResponse::json(std::string(3 * MiB, ' ') + "[]");
    three_mib.content_type = "application/octet-stream";
    server.on("GET", "/media", three_mib);
    struct Case {
        const char* path;
        std::size_t limit;
    };
    for (const Case& k : {Case{"/small-items", MAX_API_ANSWER_BYTES},
                          Case{"/bomb", MAX_API_ANSWER_BYTES}, Case{"/media", 2 * MiB}}) {
        SCOPED_TRACE(k.path);
        HttpRequest req;
        req.url = server.base_url() + k.path;
        req.max_answer_bytes = k.limit;
        test::reset_peak_memory();
        // Read after the reset and before the request, so that the difference leaves out what
        // earlier cases used.
        const std::size_t before = test::peak_memory_bytes();
        std::string what = error_of([&] { http_request(req); });
        EXPECT_TRUE(starts_with(what, "The server's answer is too large (GET ")) << what;
        // Holding the whole 200 MiB list or the inflated 2048 MiB would break this bound. For the
        // 3 MiB body the error text is the real check.
        EXPECT_LT(test::peak_memory_bytes() - before, 160 * MiB);
    }
    // An answer of just the limit is read whole.
    HttpRequest req;
    req.url = server.base_url() + "/media";
    req.max_answer_bytes = 3 * MiB + 2;
    EXPECT_EQ(http_request(req).body.size(), 3 * MiB + 2);
}

TEST(NetHttpLimits, AnOverlongHeaderIsNamedAsSuch) {
    FixtureServer server;
    std::string link = "<" + server.base_url() + "/api/v1/timelines/home?max_id=";
    link += std::string(150'000, '1') + ">; rel=\"next\"";
    server.on("GET", "/link", FixtureResponse::json("[]").header("Link", link));
    HttpRequest req;
    req.url = server.base_url() + "/link";
    std::string what = error_of([&] { http_request(req); });
    EXPECT_TRUE(starts_with(what, "The server's answer has a header that is too long")) << what;
}

TEST(NetHttpStream, EndlessLinesStopAndConsumerErrorsReachTheCaller) {
    FixtureServer server;
    FixtureResponse endless;
    endless.content_type = "text/event-stream";
    // Each chunk is 64 KiB without a line end, so 64 of them fill the 4 MiB limit while no line is
    // ever complete. The limit must therefore hold for an unfinished line too.
    endless.produce = [](std::string& chunk) {
        chunk.assign(65536, 'x');  // never a line end
        return true;
    };
    server.on("GET", "/endless", endless);
    FixtureResponse sse;
    sse.content_type = "text/event-stream";
    sse.chunks = {"data: 1\n", "data: 2\n"};
    server.on("GET", "/events", sse);

    HttpRequest req;
    req.url = server.base_url() + "/endless";
    req.max_answer_bytes = 4 * MiB;
    test::reset_peak_memory();
    const std::size_t before = test::peak_memory_bytes();
    std::string what =
        error_of([&] { http_stream_lines(req, 5000, [](std::string_view) { return true; }); });
    EXPECT_TRUE(starts_with(what, "The server's answer is too large")) << what;
    EXPECT_LT(test::peak_memory_bytes() - before, 64 * MiB);

    req.url = server.base_url() + "/events";
    int seen = 0;
    try {
        // The return type is spelled out because a body without a return statement would be
        // deduced as void.
        http_stream_lines(req, 5000, [&](std::string_view) -> bool {
            ++seen;
            throw std::runtime_error("the consumer failed");
        });
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "the consumer failed");
    }
    // The exception must end the stream: the second line is not delivered after the first one
    // threw.
    EXPECT_EQ(seen, 1);
}

}  // namespace
}  // namespace vantry
