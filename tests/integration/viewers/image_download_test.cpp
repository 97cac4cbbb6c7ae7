// Image downloads from a server on 127.0.0.1: what comes back, what is refused
// (other schemes, oversized answers however they arrive), and the error texts.
#include "viewers/image_download.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "support/fixture_server.h"

namespace vantry::test {
namespace {

// The one test registers an answer for each way a download can go and then calls download_image
// for each address. The plain image and the web redirect must return the body; the table rows must
// throw an HttpError whose text, status and time-out flag are compared. The checks of
// `is_web_address` at the end need no server.
FixtureResponse with_header(int status, const std::string& name, const std::string& value,
                            std::string body = {}) {
    FixtureResponse r;
    r.status = status;
    r.body = std::move(body);
    r.header(name, value);
    return r;
}

TEST(ImageDownload, AnswersRedirectsAndRefusals) {
    FixtureServer server;
    server.on("GET", "/a.png", with_header(200, "Content-Type", "image/png", "PNGBYTES"));
    server.on("GET", "/moved", with_header(302, "Location", server.base_url() + "/a.png"));
    server.on("GET", "/to-file", with_header(302, "Location", "file:///etc/passwd"));
    FixtureResponse big = with_header(200, "Content-Type", "image/jpeg", std::string(5000, 'x'));
    server.on("GET", "/big", big);
    FixtureResponse streamed;
    streamed.content_type = "image/jpeg";
    // Each chunk of 800 bytes is under the limit of 1000, and only the sum of 1600 exceeds it, so
    // the limit has to be applied while the body arrives.
    streamed.chunks = {std::string(800, 'x'), std::string(800, 'y')};
    server.on("GET", "/streamed", streamed);
    FixtureResponse slow = FixtureResponse::json("{}");
    slow.delay_ms = 2000;
    server.on("GET", "/slow", slow);

    ImageDownload got = download_image(server.base_url() + "/a.png");
    EXPECT_EQ(got.body, "PNGBYTES");
    EXPECT_TRUE(got.has_content_type);
    EXPECT_EQ(got.content_type, "image/png");
    EXPECT_EQ(server.requests_to("GET", "/a.png")[0].header("User-Agent"), "Vantry/0.5.0");
    EXPECT_EQ(download_image(server.base_url() + "/moved").body, "PNGBYTES");

    struct Row {
        std::string url;
        std::size_t max_bytes;
        std::string text;  // how the error's text begins
        // 0 unless the HTTP status itself is the failure: `/big` is sent with 200 and still
        // reports 0.
        int status;
        bool timed_out;
    } rows[] = {
        {server.base_url() + "/missing.png", 1000, "HTTP 404 Not Found", 404, false},
        {server.base_url() + "/big", 1000, "The server's answer is too large", 0, false},
        {server.base_url() + "/streamed", 1000, "The server's answer is too large", 0, false},
        {server.base_url() + "/slow", 1000, "The request timed out", 0, true},
        {"file:///etc/passwd", 1000, "Only http and https addresses are downloaded", 0, false},
        {"ftp://127.0.0.1/a.png", 1000, "Only http and https addresses are downloaded", 0, false},
    };
    for (const auto& r : rows) {
        try {
            // The limit of 500 ms is well below the 2000 ms delay of `/slow`. An exception of
            // another type is not caught here and fails the test.
            download_image(r.url, 500, r.max_bytes);
            ADD_FAILURE() << r.url << " downloaded";
        } catch (const HttpError& e) {
            EXPECT_EQ(std::string(e.what()).rfind(r.text, 0), 0u) << e.what();
            EXPECT_EQ(e.status, r.status) << r.url;
            EXPECT_EQ(e.timed_out, r.timed_out) << r.url;
        }
    }
    // A redirect may not lead off the web either.
    EXPECT_THROW(download_image(server.base_url() + "/to-file"), HttpError);
    EXPECT_TRUE(is_web_address("HTTPS://cdn.example/x.png"));
    EXPECT_FALSE(is_web_address("https://"));
    EXPECT_FALSE(is_web_address("https://user@/x"));
    EXPECT_FALSE(is_web_address("/etc/passwd"));
}

}  // namespace
}  // namespace vantry::test
