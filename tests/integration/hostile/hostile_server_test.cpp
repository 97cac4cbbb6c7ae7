// A hostile server on 127.0.0.1 against the program's Mastodon and Bluesky paths:
// a post nested 40,000 levels deep, invalid UTF-8, a body of 200 MB of small items,
// a small gzip body that inflates to 2 GB, and 429 answers with a reset time. The
// program keeps what it can, says what went wrong, and its memory stays bounded.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "application.h"
#include "config.h"
#include "mastodon_api.h"
#include "platforms/bluesky/client.h"
#include "platforms/mastodon/account.h"
#include "speak.h"
#include "support/fixture_server.h"
#include "support/hostile_answers.h"
#include "support/scripted_ui.h"
#include "support/test_env.h"
#include "timeline.h"

namespace vantry {
namespace {

using test::FixtureResponse;
using test::FixtureServer;
using namespace std::chrono_literals;

// As a std::size_t it keeps the products below out of int: 2048 * MiB is 2,147,483,648, one more
// than a 32-bit int can hold.
constexpr std::size_t MiB = 1u << 20;
const std::string kDeep = test::nested_maps(40'000);
const std::string kBad = "\xff \xc3\x28 \xe2\x82";  // a stray byte, a broken pair, a cut sequence

json cap_json(const std::string& name) {
    return json::parse(test::read_file(test::test_data("mastodon_http/" + name + ".json")));
}

// Posts made here differ only in their id, so a list of ids shows which of them a page kept and in
// what order.
json status_json(const std::string& id) {
    json s = cap_json("25-status-get");
    s["id"] = id;
    return s;
}

// `page` as JSON text with each "@DEEP@" string replaced by kDeep and each "@BAD@"
// by the invalid bytes: neither can pass through a json value.
std::string hostile_text(const json& page) {
    std::string text = page.dump();
    // The "@DEEP@" mark includes its quotes, so the whole string becomes a bare nested value:
    // "card":"@DEEP@" turns into "card":{...}. "@BAD@" is matched without quotes, so the bytes
    // land inside the string around it. The search goes on behind the inserted text, which is
    // never scanned again.
    for (auto [mark, with] :
         {std::pair<std::string, std::string>{"\"@DEEP@\"", kDeep}, {"@BAD@", kBad}})
        for (auto at = text.find(mark); at != std::string::npos;
             at = text.find(mark, at + with.size()))
            text.replace(at, mark.size(), with);
    return text;
}

// UTC, cut to whole seconds: with 3600s at 10:00:00.7 the result ends in T11:00:00.000Z. The 24
// characters and the final null fit well into the buffer.
std::string iso_in(std::chrono::seconds from_now) {
    std::time_t t =
        std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() + from_now);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S.000Z", &tm);
    return buf;
}

// A session without the composer. Timeline work runs inline, so a load is over when the call
// returns and the tests can check ids and app.errors() straight away, with no waiting.
class HostileMastodon : public ::testing::Test {
  protected:
    void SetUp() override {
        app.confpath = home.folder();
        app.prefs = Config::open("Vantry", true, false);
        app.ui = ui;
        set_speech_output(speech);
        set_timeline_worker_runner([](std::function<void()> work) { work(); });
        session = std::make_shared<mastodon>(app, 0);
        session->api =
            std::make_shared<MastodonClient>(server.base_url(), "REDACTED_ACCESS_TOKEN_1");
        backend = std::make_shared<MastodonAccount>(app, 0, session->api,
                                                    cap_json("09-verify-alice"), session->confpath);
        session->_platform = backend;
        session->me = backend->me();
        app.accounts.push_back(session);
        app.currentAccount = session;
    }
    void TearDown() override {
        session->cleanup();
        set_timeline_worker_runner(nullptr);
        set_speech_output(nullptr);
        // Back to a real minute, since the refresh test shortens it to 20 ms and the setting is
        // not part of the fixture.
        set_refresh_minute_for_tests(60'000ms);
    }
    // The first load happens in here and uses up an answer, so the home answers must be registered
    // before the call.
    std::shared_ptr<timeline> home_timeline() {
        auto tl = timeline::create(*session, "Home", "home");
        session->append_timeline(tl);
        return tl;
    }
    std::vector<std::string> ids_of(const timeline& tl) {
        std::vector<std::string> out;
        for (const auto& item : tl.statuses()) out.push_back(item_id(item));
        return out;
    }

    test::ScopedConfigHome home;
    FixtureServer server;
    Application app;
    std::shared_ptr<test::ScriptedUi> ui = std::make_shared<test::ScriptedUi>();
    std::shared_ptr<RecordingSpeech> speech = std::make_shared<RecordingSpeech>();
    std::shared_ptr<mastodon> session;
    std::shared_ptr<MastodonAccount> backend;
};

// The deep post stands between two good ones, so the test also shows that reading picks up again
// behind it. Leaving it out is not reported as an error.
TEST_F(HostileMastodon, APostNestedWithoutEndIsLeftOutAndTheRestOfThePageKept) {
    json deep = status_json("2");
    deep["card"] = "@DEEP@";
    server.on("GET", "/api/v1/timelines/home",
              FixtureResponse::json(
                  hostile_text(json::array({status_json("3"), deep, status_json("1")}))));
    auto tl = home_timeline();
    EXPECT_EQ(ids_of(*tl), (std::vector<std::string>{"3", "1"}));
    EXPECT_TRUE(app.errors().empty());

    // A single post has no page to keep: its answer is refused with the reason.
    deep["card"] = {{"url", "@DEEP@"}};
    server.on("GET", "/api/v1/statuses/2", FixtureResponse::json(hostile_text(deep)));
    // A plain try block, because the message is checked too. ADD_FAILURE() records the failure
    // without throwing, so the handler below cannot swallow it.
    try {
        session->api->status("2");
        ADD_FAILURE() << "no error";
    } catch (const MastodonError& e) {
        EXPECT_STREQ(e.what(), "The server's answer is nested too deeply");
    }
}

TEST_F(HostileMastodon, InvalidUtf8InOnePostIsReplacedAndThePageKept) {
    json bad = status_json("2");
    bad["text"] = "before @BAD@ after";
    bad["content"] = "<p>before @BAD@ after</p>";
    server.on("GET", "/api/v1/timelines/home",
              FixtureResponse::json(
                  hostile_text(json::array({status_json("3"), bad, status_json("1")}))));
    auto tl = home_timeline();
    ASSERT_EQ(ids_of(*tl), (std::vector<std::string>{"3", "2", "1"}));
    // Three replacements are expected for the bad bytes: one for 0xFF, one for 0xC3, whose
    // follower 0x28 is no continuation byte and survives as "(", and one for the cut pair 0xE2
    // 0x82 together.
    const std::string fffd = "\xEF\xBF\xBD";
    EXPECT_EQ(item_status(tl->statuses()[1])->text,
              "before " + fffd + " " + fffd + "( " + fffd + " after");
    EXPECT_TRUE(app.errors().empty());
}

TEST_F(HostileMastodon, HugeAndInflatingAnswersFailAloneWithMemoryBounded) {
    // Three answers for one path are given out in turn, one per request: the first to
    // home_timeline(), the others to the two load() calls.
    server.on("GET", "/api/v1/timelines/home", test::endless_list_answer(200 * MiB));
    server.on("GET", "/api/v1/timelines/home", test::gzip_bomb_answer(2048 * MiB));
    server.on("GET", "/api/v1/timelines/home",
              FixtureResponse::json(json::array({status_json("1")}).dump()));
    // The peak is reset first, so that memory used by earlier tests does not hide the growth
    // measured here.
    test::reset_peak_memory();
    const std::size_t before = test::peak_memory_bytes();
    auto tl = home_timeline();  // 200 MB of small items
    // true although the body is refused: the result does not tell whether the page arrived, the
    // entry in app.errors() does.
    EXPECT_TRUE(tl->load());    // the gzip body
    // The limit is on growth: less than the size of the first body, and about a tenth of what the
    // second inflates to. Without another reset the peak cannot fall below `before`, so the
    // unsigned subtraction does not wrap.
    EXPECT_LT(test::peak_memory_bytes() - before, 200 * MiB);
    auto errors = app.errors();
    ASSERT_EQ(errors.size(), 2u);
    for (const auto& e : errors)
        EXPECT_NE(e.find("The server's answer is too large"), std::string::npos) << e;
    // Nothing of the broken bodies is kept, not even the items read before the limit was hit.
    EXPECT_TRUE(ids_of(*tl).empty());
    EXPECT_TRUE(tl->load());  // the server behaves again, and so does the timeline
    EXPECT_EQ(ids_of(*tl), std::vector<std::string>{"1"});
}

// The refresh thread after a 429: nothing more until the server's time, while the
// user's own commands go out. One "minute" lasts 20 ms here, so an hour is 1.2 s.
TEST_F(HostileMastodon, RefreshWaitsUntilTheServersResetTimeButCommandsGoOut) {
    struct Case {
        const char* what;
        const char* header;
        std::string value;
        std::chrono::milliseconds quiet;  // no refresh request before this
    };
    // At 20 ms a minute, an hour becomes 1200 ms and half an hour 600 ms. The quiet spans of 1000
    // and 450 ms stay below that, to leave room for slow scheduling. The last case sends a header
    // that gives no time, so only the eventual retry is checked.
    const Case cases[] = {
        {"X-RateLimit-Reset an hour ahead", "X-RateLimit-Reset", iso_in(3600s), 1000ms},
        {"Retry-After half an hour", "Retry-After", "1800", 450ms},
        {"no time given: the refresh interval", "X-Other", "1", 0ms},
    };
    set_refresh_minute_for_tests(20ms);
    // One "minute" between refreshes, so a pass is due about every 20 ms unless something holds it
    // back.
    app.prefs->set("update_time", 1);
    const std::string home = "/api/v1/timelines/home", notes = "/api/v1/notifications";
    server.on("GET", notes, FixtureResponse::json("[]"));
    server.on("POST", "/api/v1/statuses/1/favourite",
              FixtureResponse::json(status_json("1").dump()));
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        FixtureResponse limited = FixtureResponse::json(R"({"error":"Too many requests"})", 429);
        limited.header(k.header, k.value);
        // The first refresh request is refused, every later one answered.
        auto refuse = std::make_shared<std::atomic<bool>>(false);
        // exchange(false) returns the old value and clears it in one step, so exactly one request
        // gets the 429. The captures are copies because the server keeps the handler after this
        // round of the loop has ended.
        server.on("GET", home, [refuse, limited](const test::RecordedRequest&) {
            return refuse->exchange(false) ? limited : FixtureResponse::json("[]");
        });
        // Each case has its own session and timelines, since cleanup() below ends the session's
        // thread. Client and backend are shared.
        auto s = std::make_shared<mastodon>(app, 0);
        s->api = session->api;
        s->_platform = backend;
        s->me = backend->me();
        for (auto [name, kind] : {std::pair{"Home", "home"}, {"Notifications", "notifications"}}) {
            auto tl = timeline::create(*s, name, kind);
            s->append_timeline(tl);
        }
        // The timelines have made their first loads by now. Arming the refusal only after that
        // makes sure the 429 meets the refresh thread and not the setup.
        server.clear_requests();
        refuse->store(true);
        // The thread holds its own copy of `s`, so the session lives as long as the thread does.
        std::thread thread([s] { timelineThread(s); });
        // Looks every 2 ms and once more after the deadline, so a condition met at the last moment
        // still counts.
        auto wait_for = [&](std::chrono::milliseconds limit, auto done) {
            auto until = std::chrono::steady_clock::now() + limit;
            while (!done() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(2ms);
            return done();
        };
        ASSERT_TRUE(wait_for(5s, [&] { return server.count("GET", home) >= 1; }));
        // Taken once the request has been seen, so slightly later than the 429 itself; the margin
        // in `quiet` covers the difference.
        const auto limited_at = std::chrono::steady_clock::now();
        EXPECT_TRUE(s->favourite("1"));  // the user's command is not held
        EXPECT_EQ(server.count("POST", "/api/v1/statuses/1/favourite"), 1u);
        if (k.quiet > 0ms) {
            // Measured from the refusal, so the time spent on the favourite command does not
            // lengthen the span.
            std::this_thread::sleep_until(limited_at + k.quiet);
            EXPECT_EQ(server.count("GET", home), 1u);  // about 50 passes without the wait
        }
        EXPECT_TRUE(wait_for(10s, [&] { return server.count("GET", home) >= 2; }));
        // cleanup() has to come before join(): it is what lets the thread's loop end.
        s->cleanup();
        thread.join();
        // The pass that met the 429 asked nothing more: the next request was the next pass.
        std::vector<std::string> gets;
        // Only reads count here, as the favourite is a POST. Had the refused pass gone on to its
        // second timeline, gets[1] would be the notifications path.
        for (const auto& r : server.requests())
            if (r.method == "GET") gets.push_back(r.path);
        ASSERT_GE(gets.size(), 2u);
        EXPECT_EQ(gets[1], home);
    }
}

TEST(HostileBluesky, DeepItemsAndInvalidTextInAFeedAndTheResetTimeOfA429) {
    FixtureServer server;
    server.on(
        "POST", "/xrpc/com.atproto.server.createSession",
        FixtureResponse::json(R"({"did":"did:plc:me","handle":"me.test",)"
                              R"("accessJwt":"access-jwt-aaaa","refreshJwt":"refresh-jwt-bbbb"})"));
    // Built as text and not as json, because the invalid bytes of `kBad` have to reach the wire
    // unchanged.
    auto item = [](const std::string& rkey, const std::string& text) {
        return "{\"post\":{\"uri\":\"at://did:plc:me/app.bsky.feed.post/" + rkey +
               "\",\"author\":{\"did\":\"did:plc:me\",\"handle\":\"me.test\"},\"record\":{\"text\":"
               "\"" +
               text + "\"}}}";
    };
    std::string deep_item =
        "{\"post\":{\"uri\":\"at://x/y/z\",\"record\":{\"text\":\"deep\",\"embed\":" + kDeep +
        "}}}";
    // The deep item sits in the middle and the cursor comes after the list, so both the third item
    // and the cursor prove that reading went on past the one left out.
    server.on("GET", "/xrpc/app.bsky.feed.getTimeline",
              FixtureResponse::json("{\"feed\":[" + item("1", "one") + "," + deep_item + "," +
                                    item("3", "three " + kBad) + "],\"cursor\":\"c1\"}"));
    const auto reset = std::chrono::system_clock::now() + 3600s;
    // This header carries seconds since 1970, unlike the date text in the Mastodon case. The
    // expected value is cut to whole seconds here, so the comparison at the end can be exact.
    const auto reset_s =
        std::chrono::duration_cast<std::chrono::seconds>(reset.time_since_epoch()).count();
    server.on("GET", "/xrpc/app.bsky.actor.getProfile",
              FixtureResponse::json(
                  R"({"error":"RateLimitExceeded","message":"Rate Limit Exceeded"})", 429)
                  .header("RateLimit-Reset", std::to_string(reset_s)));

    AtProtoClient client(server.base_url());
    client.create_session("me.test", "app-password-cccc");
    json page = client.query("app.bsky.feed.getTimeline");
    // The third item has moved up to index 1.
    ASSERT_EQ(page["feed"].size(), 2u);
    EXPECT_EQ(page["cursor"], "c1");
    EXPECT_EQ(page["feed"][1]["post"]["record"]["text"],
              "three \xEF\xBF\xBD \xEF\xBF\xBD( \xEF\xBF\xBD");

    // The successful calls so far have left no notice, so the count of 1 below belongs to the 429
    // alone.
    EXPECT_EQ(client.rate_limits().last().count, 0u);
    // The caller gets the error, and the client notes the limit as well; the one does not replace
    // the other.
    EXPECT_THROW(client.query("app.bsky.actor.getProfile", {{"actor", "me.test"}}), AtProtoError);
    auto notice = client.rate_limits().last();
    EXPECT_EQ(notice.count, 1u);
    // An ASSERT, because the next check dereferences `resume`.
    ASSERT_TRUE(notice.resume);
    EXPECT_EQ(
        std::chrono::duration_cast<std::chrono::seconds>(notice.resume->time_since_epoch()).count(),
        reset_s);
}

}  // namespace
}  // namespace vantry
