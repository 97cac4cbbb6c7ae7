// The event-stream parser fed whole, byte by byte and at random boundaries,
// the id of a "delete", and the words and numbers of the reconnection rules.
#include <gtest/gtest.h>

#include <random>

#include "core/errors.h"
#include "streaming.h"
#include "support/test_env.h"

namespace vantry::test {
namespace {

// Events as "name=data" (data as parsed JSON, dumped).
std::vector<std::string> names_and_data(const std::vector<StreamEvent>& events) {
    std::vector<std::string> out;
    // Dumping the parsed value drops the spacing of the wire, so payloads compare by content: data
    // split over two lines still reads {"a":[1,2]}.
    for (const auto& e : events) out.push_back(e.event + "=" + e.data.dump());
    return out;
}

std::vector<std::string> parse_in_pieces(const std::string& wire,
                                         const std::vector<std::size_t>& cuts) {
    // One parser takes all the pieces, since what it remembers between calls to feed is the thing
    // under test.
    EventStreamParser p;
    std::vector<StreamEvent> all;
    std::size_t at = 0;
    for (std::size_t cut : cuts) {
        // Cuts are expected in rising order. A repeated cut, or one at 0 or past the end, is
        // skipped: cuts 3, 3, 7 on ten bytes give the pieces 0-3, 3-7 and 7-10.
        if (cut <= at || cut > wire.size()) continue;
        for (auto& e : p.feed(std::string_view(wire).substr(at, cut - at)))
            all.push_back(std::move(e));
        at = cut;
    }
    // The rest after the last cut; with no cuts at all this is the whole text.
    for (auto& e : p.feed(std::string_view(wire).substr(at))) all.push_back(std::move(e));
    return names_and_data(all);
}

// Whole, byte by byte, and at twenty sets of random boundaries: always the same events.
void expect_any_chunking(const std::string& wire, const std::vector<std::string>& expected) {
    EXPECT_EQ(parse_in_pieces(wire, {}), expected) << "whole";
    std::vector<std::size_t> every;
    for (std::size_t i = 1; i < wire.size(); ++i) every.push_back(i);
    EXPECT_EQ(parse_in_pieces(wire, every), expected) << "byte by byte";
    // Seeding from the length gives the same wire the same cuts on each run, so a failing round
    // can be repeated.
    std::mt19937 rng(static_cast<unsigned>(wire.size()));
    for (int round = 0; round < 20; ++round) {
        std::vector<std::size_t> cuts;
        // The range must not be empty or reversed. For a single byte, size - 1 would be 0, below
        // the lower bound of 1, so 1 is used instead.
        std::uniform_int_distribution<std::size_t> pick(1, wire.size() > 1 ? wire.size() - 1 : 1);
        for (int k = 0; k < 6; ++k) cuts.push_back(pick(rng));
        // parse_in_pieces skips a cut that lies behind its position, so unsorted cuts would
        // quietly test fewer boundaries. Equal picks do no harm; six cuts make at most seven
        // pieces.
        std::sort(cuts.begin(), cuts.end());
        EXPECT_EQ(parse_in_pieces(wire, cuts), expected) << "round " << round;
    }
}

// {"a":{"a":...1...}} nested `depth` levels.
std::string nested(int depth) {
    // A depth of 2 gives {"a":{"a":1}}, which is valid JSON, so a refusal is due to its depth and
    // not its syntax.
    std::string text;
    for (int i = 0; i < depth; ++i) text += "{\"a\":";
    text += "1";
    return text + std::string(static_cast<std::size_t>(depth), '}');
}

TEST(EventStreamParser, FormatRulesHoldAtAnyChunking) {
    struct Case {
        const char* what;
        std::string wire;
        std::vector<std::string> events;
    };
    // An event comes out when an empty line closes a block that has both a name and a payload that
    // parses. Several cases put a good "delete" behind a block that yields nothing, to show that
    // the parser carries on. In the pending-name case the second block has good data but no name,
    // so "update" must not linger from the first.
    const std::vector<Case> cases = {
        {"one event", "event: update\ndata: {\"id\":\"1\"}\n\n", {"update={\"id\":\"1\"}"}},
        {"CR LF line ends", "event: delete\r\ndata: 42\r\n\r\n", {"delete=42"}},
        {"blanks trimmed, no space after the colon",
         "event:  notification \ndata:   {\"a\":1}  \n\n",
         {"notification={\"a\":1}"}},
        {"two data lines joined with a line break",
         "event: update\ndata: {\"a\":\ndata: [1,2]}\n\n",
         {"update={\"a\":[1,2]}"}},
        {"data without an event line", "data: {\"a\":1}\n\n", {}},
        {"an event line without data", "event: update\n\nevent: delete\ndata: 7\n\n", {"delete=7"}},
        {"keep-alive comments", ":thump\n\n:)\n\nevent: delete\ndata: 1\n\n", {"delete=1"}},
        {"other fields are ignored", "id: 9\nretry: 10\nevent: delete\ndata: 3\n\n", {"delete=3"}},
        {"a payload that is not JSON is dropped",
         "event: filters_changed\ndata: undefined\n\nevent: delete\ndata: 5\n\n",
         {"delete=5"}},
        {"the pending name is cleared after each event",
         "event: update\ndata: nope\n\ndata: {\"a\":1}\n\n",
         {}},
        {"UTF-8 kept whole",
         "event: update\ndata: {\"content\":\"caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x90\x98\"}\n\n",
         {"update={\"content\":\"caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x90\x98\"}"}},
        {"an event without its closing empty line waits", "event: delete\ndata: 8\n", {}},
        {"bytes that are not UTF-8 read as U+FFFD",
         "event: update\ndata: {\"c\":\"a\xff\"}\n\n",
         {"update={\"c\":\"a\xef\xbf\xbd\"}"}},
        {"a payload nested past any real answer is dropped",
         "event: update\ndata: " + nested(200) + "\n\nevent: delete\ndata: 9\n\n",
         {"delete=9"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        expect_any_chunking(c.wire, c.events);
    }
}

TEST(EventStreamParser, TheServersOwnEventsParse) {
    std::string wire;
    for (const char* f : {"streaming/http-heartbeat.txt", "streaming/user-update.txt",
                          "streaming/user-notification.txt", "streaming/user-filters_changed.txt",
                          "streaming/user-status.update.txt", "streaming/hashtag-delete.txt",
                          "streaming/direct-conversation.txt"}) {
        wire += read_file(test_data(f));
        // An event is given out at its closing empty line. The two steps make sure each file ends
        // in one, whether or not it had a final line break, so its last event cannot run into the
        // next file. Spare empty lines produce nothing.
        if (wire.back() != '\n') wire += '\n';
        wire += '\n';
    }
    EventStreamParser p;
    auto events = p.feed(wire);
    std::vector<std::string> names;
    for (const auto& e : events) names.push_back(e.event);
    // Seven files give five events, in file order: the heartbeat and filters_changed files yield
    // none.
    EXPECT_EQ(names, (std::vector<std::string>{"update", "notification", "status.update", "delete",
                                               "conversation"}));
    EXPECT_EQ(events[0].data["id"], "108914327388663283");
    EXPECT_EQ(events[1].data["type"], "mention");
    EXPECT_EQ(delete_event_id(events[3]), "108914430312582020");
}

// Ids this long exceed 2^53, beyond which a double no longer holds every whole number, and the
// 20-digit one exceeds 64 bits too. An id must therefore stay text, or a delete would name the
// wrong post.
TEST(EventStreamParser, DeleteIdsKeepEveryDigit) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"108914430312582020", "108914430312582020"},      // 18 digits
        {"1234567890123456789", "1234567890123456789"},    // 19 digits
        {"99999999999999999999", "99999999999999999999"},  // more than any integer type holds
        {"\"109348677773283527\"", "109348677773283527"},  // a string as it is
    };
    for (const auto& [data, id] : cases) {
        EventStreamParser p;
        auto events = p.feed("event: delete\ndata: " + data + "\n\n");
        // Stops the test here when there is no event, as events[0] below would read past the end
        // of an empty list.
        ASSERT_EQ(events.size(), 1u) << data;
        EXPECT_EQ(delete_event_id(events[0]), id);
    }
}

TEST(StreamRules, NetworkWordsFinalErrorsAndWaits) {
    // Matching ignores case and finds the word anywhere in the text. An HTTP status message is not
    // a network error, and neither is an empty text.
    for (const char* text : {"Connection reset by peer", "Operation TIMEOUT", "connection refused",
                             "Network is unreachable", "socket closed", "unexpected EOF",
                             "Broken pipe", "SSL_read failed", "certificate expired"})
        EXPECT_TRUE(is_network_error_text(text)) << text;
    for (const char* text : {"HTTP 500 Internal Server Error", "bad json", ""})
        EXPECT_FALSE(is_network_error_text(text)) << text;

    // The second argument is the HTTP status, with 0 where no answer came. Refused credentials and
    // a bad certificate end the stream; a server error, a timeout or a refused connection leaves
    // it to be tried again.
    EXPECT_TRUE(ends_stream_for_good(HttpError("HTTP 401 Unauthorized", 401)));
    EXPECT_TRUE(ends_stream_for_good(HttpError("HTTP 403 Forbidden", 403)));
    EXPECT_TRUE(
        ends_stream_for_good(HttpError("SSL certificate problem: self-signed certificate", 0)));
    EXPECT_FALSE(ends_stream_for_good(HttpError("HTTP 500 Internal Server Error", 500)));
    EXPECT_FALSE(ends_stream_for_good(HttpError("The request timed out", 0, {}, true)));
    EXPECT_FALSE(ends_stream_for_good(HttpError("Connection refused", 0)));

    // The wait is 2.5 seconds doubled per failure and held at 300. Six failures give 2.5 * 64 =
    // 160; seven would give 320 and are cut to 300, and thirty still give 300.
    const std::vector<std::pair<int, double>> waits = {{0, 2.5}, {1, 5},   {2, 10},  {3, 20},
                                                       {4, 40},  {5, 80},  {6, 160}, {7, 300},
                                                       {9, 300}, {30, 300}};
    for (const auto& [failures, seconds] : waits)
        EXPECT_DOUBLE_EQ(stream_backoff_seconds(failures), seconds);
}

TEST(StreamRules, EndpointsAndHeadersPerStream) {
    // The address ends in a slash here and the path must not get a second one.
    auto user = user_stream_request("https://example.social/", "tok");
    EXPECT_EQ(user.url, "https://example.social/api/v1/streaming/user");
    EXPECT_EQ(user.headers.get_or("Authorization"), "Bearer tok");
    EXPECT_EQ(user.headers.get_or("Accept"), "text/event-stream");
    // Read with get, whose optional tells a header that is present but empty from one that is
    // absent.
    EXPECT_EQ(user.headers.get("User-Agent"),
              std::optional<std::string>(""));  // removes the program's own

    // The last field says whether the token is sent, which of these kinds holds for "list" alone.
    // In the search case both leading # signs go, the two bytes of the accented letter become
    // %C3%A9 and the space %20.
    const std::vector<std::tuple<std::string, std::string, std::string, bool>> cases = {
        {"list", "42", "https://e.social/api/v1/streaming/list?list=42", true},
        {"local", "", "https://e.social/api/v1/streaming/public/local", false},
        {"federated", "", "https://e.social/api/v1/streaming/public", false},
        {"search", "##caf\xc3\xa9 au",
         "https://e.social/api/v1/streaming/hashtag?tag=caf%C3%A9%20au", false},
    };
    for (const auto& [type, data, url, auth] : cases) {
        auto req = timeline_stream_request(type, data, "https://e.social", "tok");
        // Must stop the test on an empty result, because the following lines dereference it.
        ASSERT_TRUE(req) << type;
        EXPECT_EQ(req->url, url);
        EXPECT_EQ(req->headers.has("Authorization"), auth) << type;
        // Searching backwards from position 0 can match just at the start, so this asks whether
        // the header begins with "Vantry/".
        EXPECT_EQ(req->headers.get_or("User-Agent").rfind("Vantry/", 0), 0u) << type;
    }
    // No stream: a search that is not a hashtag, other kinds, an account without an address.
    EXPECT_FALSE(timeline_stream_request("search", "cats", "https://e.social", "t"));
    // The home timeline gets no request from this function; the user stream has its own, tested
    // above.
    EXPECT_FALSE(timeline_stream_request("home", "", "https://e.social", "t"));
    EXPECT_FALSE(timeline_stream_request("list", "1", "", "t"));
}

}  // namespace
}  // namespace vantry::test
