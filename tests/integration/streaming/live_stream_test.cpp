// Live streams against a streaming server on 127.0.0.1: the requests each
// stream makes, events in odd chunkings reaching the right timelines, the
// reconnection rules with a recording sleeper, stopping a quiet stream, and the
// refusals that end a stream for good (401, 403, a bad certificate, redirects).
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "os/secret_store.h"
#include "platforms/mastodon/client.h"
#include "streaming.h"
#include "support/stream_server.h"
#include "unit/timeline/timeline_env.h"

namespace vantry::test {
namespace {

// Path of the session's own stream; timelines with a stream of their own ask the other endpoints
// named in the tests.
constexpr const char* kUser = "/api/v1/streaming/user";

// Secrets in memory for the life of a test.
struct MemorySecrets {
    // Keeps the store installed before, so the destructor can put it back and a later test starts
    // with the store this one found.
    MemorySecrets() : old(secret_store()) {
        set_secret_store(std::make_shared<MemorySecretStore>());
    }
    ~MemorySecrets() { set_secret_store(old); }
    std::shared_ptr<SecretStore> old;
};

// Builds the JSON text of a status as the server would send it. The author's acct doubles as
// username and display name, and the text goes into the paragraph as it is, without HTML escaping.
std::string status_json(const std::string& id, const UserPtr& author, const std::string& text) {
    json s = {{"id", id},
              {"created_at", "2024-05-01T10:00:00.000Z"},
              {"content", "<p>" + text + "</p>"},
              {"visibility", "public"},
              {"account",
               {{"id", author->id},
                {"username", author->acct},
                {"acct", author->acct},
                {"display_name", author->acct}}},
              {"media_attachments", json::array()},
              {"mentions", json::array()}};
    return s.dump();
}

// The data of a recorded event.
std::string payload_of(const std::string& file) {
    std::string text = read_file(test_data("streaming/" + file));
    // Takes what follows the first "data: " up to the end of the recording, so a recording has to
    // hold a single event with one data line. The trailing line ends go too, since sse_event is
    // given the bare payload and frames it again.
    text = text.substr(text.find("data: ") + 6);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// Wires a session to a local stream server and replaces the reconnection sleep with a recorder.
// Tests script the server, start streams, then compare requests, recorded waits, speech and
// timeline contents.
class LiveStreamTest : public ::testing::Test {
  protected:
    void SetUp() override {
        StreamTiming timing;
        timing.connect_timeout_ms = 5000;
        // Notes the wait and returns at once, so a back-off of 300 seconds costs a test no time.
        // Streams call this from their own threads while the test reads the list, hence the lock.
        timing.sleep = [this](double seconds, const std::atomic<bool>&) {
            std::lock_guard g(lock);
            waits.push_back(seconds);
        };
        // Has to be in place before a stream starts, or that stream could really sleep.
        set_stream_timing(timing);
        env.app.prefs->set("streaming", true);
        env.session->prefs->set("instance_url", server.base_url());
        env.session->prefs->set("access_token", "stream-token");
        env.session->api = std::make_shared<MastodonClient>(server.base_url(), "stream-token");
        alice = make_user("7", "alice");
    }
    // Asks the streams to stop first and waits for them afterwards, so they wind down side by
    // side. The timing is reset last because its sleep callback captures this fixture, which must
    // outlive the streams that may still call it.
    void TearDown() override {
        env.session->cleanup();
        for (const auto& tl : env.session->timelines_snapshot()) tl->stop_stream();
        wait_for_stream_end(env.session->stream_thread, 5000);
        for (const auto& tl : env.session->timelines_snapshot())
            wait_for_stream_end(tl->stream_run(), 5000);
        set_stream_timing({});
    }

    // Runs the GUI thread's queue until `done` holds.
    bool eventually(const std::function<bool()>& done, int ms = 5000) {
        // A steady clock keeps the deadline right if the system time is changed during the wait.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            // Events reach timelines through this queue, so it is pumped before the condition is
            // tested. The condition is tested before the deadline, so a pump that ends late can
            // still succeed.
            env.ui->pump();
            if (done()) return true;
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // Returns a copy taken under the lock, so the comparison needs no lock while a stream appends
    // further waits.
    std::vector<double> recorded_waits() {
        std::lock_guard g(lock);
        return waits;
    }
    // Counts exact matches of the whole utterance; a longer text containing it adds nothing.
    int spoken(const std::string& text) {
        int n = 0;
        for (const auto& s : env.speech->spoken()) n += s == text;
        return n;
    }

    // Declared ahead of env, so the memory store is installed before the environment is built and
    // the old one returns only after env is destroyed.
    MemorySecrets secrets;
    TimelineEnv env;
    StreamServer server{"stream-token"};
    UserPtr alice;
    std::mutex lock;
    std::vector<double> waits;
};

TEST_F(LiveStreamTest, TheUserStreamBringsEventsInOddChunkingsToTheRightTimelines) {
    auto home = env.open("Home", "home");
    auto mentions = env.open("Mentions", "mentions");
    env.session->currentTimeline = home;
    // Lies above 2^53, so reading it as a double would round it to 1234567890123456768. The delete
    // below would then miss the status and Home would keep two items.
    const std::string nineteen = "1234567890123456789";
    // A line starting with a colon is a comment in an event stream. The wire mixes CR LF and bare
    // LF endings, and neither comment may yield an event.
    std::string wire = ":)\r\n\r\n";
    wire += sse_event("update", status_json(nineteen, alice, "soon gone"), true);
    wire += sse_event(
        "update", status_json("108914327388663283", alice, "caf\xc3\xa9 \xf0\x9f\x90\x98"), true);
    wire += ":thump\n\n";
    wire += sse_event("status.update", status_json("108914327388663283", alice,
                                                   "caf\xc3\xa9 \xf0\x9f\x90\x98 edited"));
    wire += sse_event("delete", nineteen);  // a JSON number of 19 digits
    wire += sse_event("notification", payload_of("user-notification.txt"));
    // Writes end inside a CR LF, inside "event:", inside both UTF-8 characters.
    std::vector<std::size_t> cuts = {wire.find("\r\n") + 1,
                                     wire.find("event:") + 3,
                                     wire.find("\xc3\xa9") + 1,
                                     wire.find("\xf0\x9f\x90\x98") + 2,
                                     wire.find("\xf0\x9f\x90\x98") + 3,
                                     wire.find("data: " + nineteen) + 9};
    // The loop below turns offsets into lengths by subtracting the previous one. Out of order, the
    // unsigned difference would wrap to a huge length.
    std::sort(cuts.begin(), cuts.end());
    std::vector<std::size_t> pieces;
    std::size_t at = 0;
    for (std::size_t c : cuts) {
        pieces.push_back(c - at);
        at = c;
    }
    StreamScript script;
    script.write_in_pieces(wire, pieces);
    server.script(kUser, script);

    env.session->start_stream();
    // The notification comes last on the wire, so one mention shows that the events before it were
    // handled. Home alone would not do: it also holds one item after the first update, then two,
    // then one again after the delete.
    ASSERT_TRUE(eventually([&] { return mentions->size() == 1 && home->size() == 1; }));
    EXPECT_EQ(ids_of(*home), std::vector<std::string>{"108914327388663283"});
    EXPECT_NE(home->get()[0].find("caf\xc3\xa9 \xf0\x9f\x90\x98 edited"), std::string::npos)
        << home->get()[0];
    EXPECT_EQ(ids_of(*mentions), std::vector<std::string>{"68739215"});

    // Live while the connection stays open.
    server.push(kUser, sse_event("update", status_json("200", alice, "live")), {30});
    ASSERT_TRUE(eventually([&] { return home->size() == 2; }));

    // A dropped connection is opened again after two seconds, the count unchanged.
    server.drop(kUser);
    ASSERT_TRUE(server.wait_for_requests(kUser, 2));
    EXPECT_EQ(recorded_waits(), std::vector<double>{2});
    // The streamed message is evaluated only when the expectation fails, so index 0 is not touched
    // while the list is empty.
    EXPECT_TRUE(server.header_problems().empty()) << server.header_problems()[0];
    const auto first = server.requests()[0];
    EXPECT_EQ(first.header("authorization"), "Bearer stream-token");
    EXPECT_FALSE(first.has("user-agent"));
}

TEST_F(LiveStreamTest, TheUserStreamWaitsLongerAndSaysSoEveryFifthFailure) {
    // Six scripted failures are used up one request at a time; the seventh request finds no script
    // left and stays open.
    for (int i = 0; i < 6; ++i) server.script(kUser, StreamScript::answer(500));
    env.session->start_stream();
    ASSERT_TRUE(server.wait_for_requests(kUser, 7));
    ASSERT_TRUE(server.wait_for_open(kUser, 1));
    // Failures one to four wait 5, 10, 20 and 40 seconds. The fifth is spoken and waits 2.5, and
    // the sixth waits 5, so the doubling begins anew.
    EXPECT_EQ(recorded_waits(), (std::vector<double>{5, 10, 20, 40, 2.5, 5}));
    EXPECT_EQ(spoken("Stream connection lost"), 1);
    // Started once for the whole run.
    env.session->start_stream();
    // Gives a second stream, if one were wrongly started, time to make an eighth request.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(server.count(kUser), 7);
}

TEST_F(LiveStreamTest, ATimelineStreamEndsQuietlyOnItsTenthFailureInARow) {
    const std::string path = "/api/v1/streaming/public/local";
    // Twelve answers are ready but ten are used, so the stream ends by its own rule and not for
    // want of failures. Alternating 500 and 503 shows that both count towards the same row.
    for (int i = 0; i < 12; ++i) server.script(path, StreamScript::answer(i % 2 ? 503 : 500));
    auto local = env.open("Local", "local");
    ASSERT_TRUE(local->stream_run());
    ASSERT_TRUE(wait_for_stream_end(local->stream_run(), 5000));
    EXPECT_EQ(server.count(path), 10);
    // Ten failures give nine waits, as the tenth ends the stream without sleeping. The seventh
    // would double to 320 and is held at 300.
    EXPECT_EQ(recorded_waits(), (std::vector<double>{5, 10, 20, 40, 80, 160, 300, 300, 300}));
    EXPECT_FALSE(local->_stream_started());
    EXPECT_TRUE(env.speech->spoken().empty());
    EXPECT_TRUE(server.header_problems().empty()) << server.header_problems()[0];
}

TEST_F(LiveStreamTest, TimelineStreamsAskTheirOwnEndpoints) {
    auto list = env.open("Friends", "list", "11");
    // The leading # makes this search a hashtag stream. It is dropped from the request, and the
    // two bytes of the accented letter are sent as %C3%A9.
    auto tag = env.open("#caf\xc3\xa9", "search", "#caf\xc3\xa9");
    auto federated = env.open("Federated", "federated");
    // Without a # the search has no stream, so stream_run is empty and no fourth target appears
    // below.
    auto plain_search = env.open("cats", "search", "cats");
    ASSERT_TRUE(server.wait_for_open("/api/v1/streaming/list", 1));
    ASSERT_TRUE(server.wait_for_open("/api/v1/streaming/hashtag", 1));
    ASSERT_TRUE(server.wait_for_open("/api/v1/streaming/public", 1));
    EXPECT_FALSE(plain_search->stream_run());
    std::vector<std::string> targets;
    for (const auto& r : server.requests()) targets.push_back(r.target);
    // The streams connect independently, so the order of arrival is not fixed.
    std::sort(targets.begin(), targets.end());
    EXPECT_EQ(targets, (std::vector<std::string>{"/api/v1/streaming/hashtag?tag=caf%C3%A9",
                                                 "/api/v1/streaming/list?list=11",
                                                 "/api/v1/streaming/public"}));
    EXPECT_TRUE(server.header_problems().empty()) << server.header_problems()[0];

    // Events of a timeline's stream reach that timeline alone.
    server.push("/api/v1/streaming/list", sse_event("update", status_json("300", alice, "listed")),
                {7, 100});
    ASSERT_TRUE(eventually([&] { return list->size() == 1; }));
    // Here the id is a quoted JSON string, while the user stream test sends a bare number; both
    // forms have to delete the status.
    server.push("/api/v1/streaming/list", sse_event("delete", "\"300\""));
    ASSERT_TRUE(eventually([&] { return list->size() == 0; }));
    EXPECT_EQ(tag->size(), 0u);
    EXPECT_EQ(federated->size(), 0u);
}

TEST_F(LiveStreamTest, AStoppedStreamEndsWithinTwoSecondsOnASilentServer) {
    auto tag = env.open("#cats", "search", "#cats");
    ASSERT_TRUE(server.wait_for_open("/api/v1/streaming/hashtag", 1));
    env.session->start_stream();
    ASSERT_TRUE(server.wait_for_open(kUser, 1));
    const auto start = std::chrono::steady_clock::now();
    // Both streams are told to stop before either is waited for, so together they must end within
    // the two seconds measured from start.
    tag->stop_stream();
    env.session->cleanup();
    EXPECT_TRUE(wait_for_stream_end(tag->stream_run(), 2000));
    EXPECT_TRUE(wait_for_stream_end(env.session->stream_thread, 2000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    // A stop must not pass through the reconnection wait.
    EXPECT_TRUE(recorded_waits().empty());
}

TEST_F(LiveStreamTest, AReadTimeOutWaitsTwoSecondsWithoutCounting) {
    // Starts from the timing set by the fixture, which keeps the recording sleeper, and changes
    // only the read time-out.
    StreamTiming timing = stream_timing();
    timing.read_timeout_ms = 300;
    set_stream_timing(timing);
    for (int i = 0; i < 4; ++i) server.script(kUser, StreamScript::answer(500));
    server.script(kUser, StreamScript{});  // answered, then silent: the read times out
    server.script(kUser, StreamScript::answer(500));
    env.session->start_stream();
    ASSERT_TRUE(server.wait_for_requests(kUser, 7, 10000));
    // The fifth counted failure comes after the time-out.
    auto w = recorded_waits();
    // The seventh connection has no script and may time out as well before the waits are read,
    // adding more entries. Only the first six belong to the scripted answers.
    w.resize(6);
    // The time-out waits 2 and leaves the count at four, so the 500 after it is the fifth failure,
    // with its wait of 2.5 and the spoken message.
    EXPECT_EQ(w, (std::vector<double>{5, 10, 20, 40, 2, 2.5}));
    EXPECT_EQ(spoken("Stream connection lost"), 1);
}

TEST_F(LiveStreamTest, RefusalsEndTheStreamWithOneReportForTheRestOfTheRun) {
    server.script(kUser, StreamScript::answer(401));
    server.script("/api/v1/streaming/list", StreamScript::answer(403));
    env.session->start_stream();
    auto list = env.open("Friends", "list", "11");
    ASSERT_TRUE(wait_for_stream_end(env.session->stream_thread, 3000));
    ASSERT_TRUE(wait_for_stream_end(list->stream_run(), 3000));
    const std::string base = "Error in stream: HTTP 40";
    int reports = 0;
    // A match at position 0 means the text starts with the base, which fits both 401 and 403. The
    // total of two is one report for each stream.
    for (const auto& s : env.speech->spoken()) reports += s.rfind(base, 0) == 0;
    EXPECT_EQ(reports, 2) << ::testing::PrintToString(env.speech->spoken());
    EXPECT_EQ(
        spoken("Error in stream: HTTP 401 Unauthorized from GET " + server.base_url() + kUser), 1);
    // Not tried again: neither by another start nor by the timeline's next first load.
    env.session->start_stream();
    list->start_stream();
    // Time for an unwanted retry to reach the server before the counts are compared.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(server.count(kUser), 1);
    EXPECT_EQ(server.count("/api/v1/streaming/list"), 1);
    EXPECT_TRUE(recorded_waits().empty());
}

TEST_F(LiveStreamTest, RedirectsAreNotFollowed) {
    StreamScript moved = StreamScript::answer(302);
    // Points back at the same server, so a client that followed the redirect would show up in the
    // count for this path.
    moved.location = server.base_url() + "/elsewhere";
    server.script(kUser, moved);
    env.session->start_stream();
    // The second request is made after the first failure's wait, so that wait is already recorded
    // here.
    ASSERT_TRUE(server.wait_for_requests(kUser, 2));
    EXPECT_EQ(server.count("/elsewhere"), 0);
    EXPECT_EQ(recorded_waits(), std::vector<double>{5});  // a counted failure
}

TEST_F(LiveStreamTest, ACertificateErrorIsReportedOnceAndTheStreamStops) {
    TempDir dir;
    const std::string cert = (dir.path() / "cert.pem").string(),
                      key = (dir.path() / "key.pem").string();
    // Makes a throwaway self-signed certificate at run time, which needs the openssl command on
    // the path. With -nodes the key has no passphrase, so the server can load it unattended.
    const std::string make =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout " + key +
        " -out " + cert + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(make.c_str()), 0) << "openssl missing";
    httplib::SSLServer tls(cert.c_str(), key.c_str());
    std::atomic<int> answered{0};
    // Matches whatever path is asked, so a request that got past the handshake would be counted.
    tls.Get(".*", [&](const httplib::Request&, httplib::Response& res) {
        ++answered;
        res.set_content("", "text/event-stream");
    });
    // Binding before the serving thread starts makes the port known in time for the client's
    // address below.
    const int port = tls.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { tls.listen_after_bind(); });
    env.session->api = std::make_shared<MastodonClient>("https://127.0.0.1:" + std::to_string(port),
                                                        "stream-token");

    env.session->start_stream();
    // The result is kept and asserted only after the join. A failing ASSERT returns from the test,
    // and destroying a thread that is still joinable would end the whole process.
    const bool ended = wait_for_stream_end(env.session->stream_thread, 5000);
    tls.stop();
    serving.join();
    ASSERT_TRUE(ended);
    EXPECT_TRUE(env.session->stream_thread->refused);
    EXPECT_EQ(answered.load(), 0);  // the self-signed certificate was never accepted
    EXPECT_TRUE(recorded_waits().empty());
    int reports = 0;
    for (const auto& s : env.speech->spoken())
        reports +=
            s.rfind("Error in stream: ", 0) == 0 && s.find("certificate") != std::string::npos;
    EXPECT_EQ(reports, 1) << ::testing::PrintToString(env.speech->spoken());
}

TEST_F(LiveStreamTest, AClosedTimelineIsLetGoWhileItsStreamWaitsInARead) {
    auto list = env.open("Friends", "list", "11");
    ASSERT_TRUE(server.wait_for_open("/api/v1/streaming/list", 1));
    // Held separately because the timeline is about to go, and the end of its stream must still be
    // awaited.
    auto run = list->stream_run();
    std::weak_ptr<timeline> weak = list;
    // Closed as the window closes it: out of the session, stream stopped, let go.
    env.session->remove_timeline(list);
    list->stop_stream();
    list.reset();
    EXPECT_TRUE(weak.expired());  // the waiting stream kept no reference
    // The late event wakes the waiting read. The stream must then end and queue nothing for the
    // timeline that is gone.
    server.push("/api/v1/streaming/list", sse_event("update", status_json("400", alice, "late")));
    EXPECT_TRUE(wait_for_stream_end(run, 2000));
    EXPECT_EQ(env.ui->pump(), 0);
}

}  // namespace
}  // namespace vantry::test
