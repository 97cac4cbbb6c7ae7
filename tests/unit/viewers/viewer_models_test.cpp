// The texts of the edit history, poll and notification windows as tables: the
// history rows for one to three versions, poll results and remaining times with
// a fixed clock, and the notification labels and details.
#include <gtest/gtest.h>

#include "platforms/mastodon/models.h"
#include "support/fake_backend.h"
#include "viewers/edit_history_model.h"
#include "viewers/notification_view_model.h"
#include "viewers/poll_model.h"

namespace vantry {
namespace {

// Takes whole hours since the epoch modulo 24, so 2024-01-01T03:00:00Z becomes "3h". No locale or
// local time zone enters into it, which keeps the expected strings the same on every machine.
const DateText kDate = [](Timestamp t) {
    return std::to_string(
               std::chrono::duration_cast<std::chrono::hours>(t.time_since_epoch()).count() % 24) +
           "h";
};

// The parse result is dereferenced unchecked, so pass only literals that are sure to parse.
Timestamp at(const char* iso) { return *parse_datetime(std::string_view(iso)); }

// A null created_at leaves the key out altogether instead of storing a JSON null; the row for such
// a version reads "Unknown" in place of a date.
json version(const char* created_at, const char* content = "<p>x</p>") {
    json v = {{"content", content}};
    if (created_at) v["created_at"] = created_at;
    return v;
}

// Histories are passed oldest first and the rows come out reversed. A lone version counts as
// current, not as the original. Versions in between are numbered from the oldest, so the second of
// three is "Version 2".
TEST(EditHistoryModel, RowsNewestFirst) {
    const json v1 = version("2024-01-01T01:00:00Z"), v2 = version(nullptr),
               v3 = version("2024-01-01T03:00:00Z");
    struct Case {
        std::vector<json> history;
        std::vector<std::string> rows;
    } cases[] = {
        {{v1}, {"Current version - 1h"}},
        {{v1, v3}, {"Current version - 3h", "Original - 1h"}},
        {{v1, v2, v3}, {"Current version - 3h", "Version 2 - Unknown", "Original - 1h"}},
    };
    for (const auto& c : cases) EXPECT_EQ(edit_history_rows(c.history, kDate), c.rows);
    // The index passed to edit_history_version is a row number, not a position in the history.
    // With three versions, row 2 is history element 0 ("first") and row 0 is element 2 ("last").
    // Rows outside 0 to 2, negative ones included, give a null pointer, so callers must check
    // before dereferencing.
    std::vector<json> three = {version("2024-01-01T01:00:00Z", "<p>first</p>"), v2,
                               version("2024-01-01T03:00:00Z", "<p>last</p>")};
    EXPECT_EQ(edit_history_content(*edit_history_version(three, 2)), "first");
    EXPECT_EQ(edit_history_content(*edit_history_version(three, 0)), "last");
    EXPECT_EQ(edit_history_version(three, 3), nullptr);
    EXPECT_EQ(edit_history_version(three, -1), nullptr);
}

TEST(EditHistoryModel, ContentAndDetails) {
    json v = {{"content", "<p>hi <a href=\"https://x.social/@bob\">@bob</a></p><p>two</p>"},
              {"mentions", json::array({{{"id", "5"},
                                         {"acct", "bob@x.social"},
                                         {"username", "bob"},
                                         {"url", "https://x.social/@bob"}}})},
              {"sensitive", true},
              {"spoiler_text", "cw"},
              {"media_attachments", json::array({json::object(), json::object()})},
              {"poll", {{"options", json::array()}}}};
    EXPECT_EQ(edit_history_content(v), "hi @bob@x.social\n\ntwo");
    EXPECT_EQ(edit_history_details(v),
              "Content Warning: cw\nMarked as sensitive\nMedia attachments: 2\nHas poll");
    // A false flag, a null poll and absent keys add no line, and with no lines left the fallback
    // sentence is returned.
    EXPECT_EQ(edit_history_details({{"content", ""}, {"sensitive", false}, {"poll", nullptr}}),
              "No additional details");
}

// Baseline poll that the tests adjust. The id is a number on purpose, since read_poll has to turn
// it into a string, and the expiry lies exactly one day after the fixed clock used below.
json poll_json(json options, std::int64_t votes, bool expired = false, bool voted = false) {
    return {{"id", 34830},
            {"expires_at", "2030-01-02T00:00:00.000Z"},
            {"expired", expired},
            {"multiple", false},
            {"votes_count", votes},
            {"voters_count", nullptr},
            {"voted", voted},
            {"own_votes", json::array()},
            {"options", std::move(options)}};
}

TEST(PollModel, ResultsText) {
    const Timestamp now = at("2030-01-01T00:00:00Z");
    // With zero votes in total each option must still show 0%, without a division by zero. The
    // null voters_count leaves out the "from N voters" part, and the empty question leaves out its
    // line.
    json none = poll_json(json::array({{{"title", "Yes"}, {"votes_count", 0}},
                                       {{"title", "No"}, {"votes_count", 0}}}),
                          0);
    EXPECT_EQ(poll_results_text(read_poll(none), "", now),
              "Total votes: 0\nTime remaining: 1 day\n\nResults:\n  Yes: 0% (0 votes)\n"
              "  No: 0% (0 votes)");

    // One vote of 3 rounds to 33.3% and two of 3 to 66.7%. A null count means the number is
    // withheld, which must not be shown as 0 votes.
    json thirds = poll_json(json::array({{{"title", "a"}, {"votes_count", 1}},
                                         {{"title", "b"}, {"votes_count", 2}},
                                         {{"title", "c"}, {"votes_count", nullptr}}}),
                            3, true, true);
    thirds["voters_count"] = 3;
    // own_votes holds zero-based option indexes, so 1 marks "b".
    thirds["own_votes"] = {1};
    EXPECT_EQ(poll_results_text(read_poll(thirds), "Which?", now),
              "Question: Which?\n\nTotal votes: 3 from 3 voters\nPoll ended\n\nResults:\n"
              "  a: 33.3% (1 votes)\n  b: 66.7% (2 votes) (Your vote)\n  c: votes hidden");
    // This poll is both expired and voted in; expiry takes precedence in the title.
    EXPECT_EQ(poll_title(read_poll(thirds)), "Poll Results (Expired)");

    // Still open but already voted in: the title changes and voting is no longer offered.
    json open_voted =
        poll_json(json::array({{{"title", "x"}, {"votes_count", 1}}}), 1, false, true);
    open_voted["own_votes"] = {0};
    EXPECT_EQ(poll_title(read_poll(open_voted)), "Poll Results (You voted)");
    EXPECT_FALSE(poll_offers_vote(read_poll(open_voted)));
    EXPECT_EQ(poll_title(read_poll(none)), "Vote in Poll");
    EXPECT_TRUE(poll_offers_vote(read_poll(none)));

    // A question is cut to 500 characters in the results, an option without a title shows itself.
    const std::string long_q(600, 'q');
    json odd = poll_json(json::array({{{"votes_count", 0}}}), 0);
    // Without an expiry the time line disappears entirely, rather than reading "Unknown".
    odd.erase("expires_at");
    EXPECT_EQ(poll_results_text(read_poll(odd), long_q, now),
              "Question: " + std::string(500, 'q') + "\n\nTotal votes: 0\n\nResults:\n" +
                  "  {\"votes_count\":0}: 0% (0 votes)");
}

TEST(PollModel, TimeRemaining) {
    const Timestamp now = at("2030-01-01T00:00:00Z");
    // At most the two largest units are shown: 1 day, 1 hour and 1 minute loses its minute. A zero
    // second unit is dropped, so 03:00+02:00, which is 01:00 UTC, gives just "1 hour". Zero or
    // negative time left is "Ending soon". The field is json so that a non-string such as 42 can
    // be tried too.
    struct Case {
        json expires;
        std::string text;
    } cases[] = {
        {"2030-01-02T01:01:00Z", "1 day, 1 hour"},
        {"2030-01-03T05:00:00Z", "2 days, 5 hours"},
        {"2030-01-01T01:01:00Z", "1 hour, 1 minute"},
        {"2030-01-01T02:02:30.900Z", "2 hours, 2 minutes"},
        {"2030-01-01T00:00:59Z", "Less than a minute"},
        {"2030-01-01T00:00:00Z", "Ending soon"},
        {"2029-12-31T00:00:00Z", "Ending soon"},
        {"2030-01-01T03:00:00+02:00", "1 hour"},
        {"2030-01-02T00:00:00", "Unknown"},  // no zone: cannot be compared
        {"soon", "Unknown"},
        {42, "Unknown"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(format_time_remaining(c.expires, now), c.text) << c.expires;
    PollInfo p = read_poll(poll_json(json::array(), 0));
    p.multiple = true;
    EXPECT_EQ(poll_info_line(p, now), "Multiple choices allowed | Time remaining: 1 day");
    // A null expiry removes the separator along with the time.
    p.expires_at = nullptr;
    EXPECT_EQ(poll_info_line(p, now), "Multiple choices allowed");
}

// The result is the message to show, or nullopt when the selection may be submitted. An empty
// selection is refused even for multiple choice.
TEST(PollModel, VoteChecks) {
    EXPECT_EQ(vote_refusal({}, false), "Please select an option");
    EXPECT_EQ(vote_refusal({}, true), "Please select an option");
    EXPECT_EQ(vote_refusal({0, 2}, false), "Please select only one option");
    EXPECT_EQ(vote_refusal({0, 2}, true), std::nullopt);
    EXPECT_EQ(vote_refusal({1}, false), std::nullopt);
    EXPECT_EQ(read_poll(poll_json(json::array(), 0)).id, "34830");
}

TEST(NotificationModel, Labels) {
    // Types without a label of their own fall back to the raw name: underscores become spaces and
    // each word, also after a dot, gets one capital with the rest in lower case. So
    // "moderation_WARNING" becomes "Moderation Warning".
    struct Case {
        std::string type, label;
    } cases[] = {
        {"follow", "Follow"},
        {"favourite", "Favourited your post"},
        {"reblog", "Boosted your post"},
        {"admin.sign_up", "New user signed up"},
        {"quote", "Quoted your post"},
        {"severed_relationships", "Severed Relationships"},
        {"admin.ban_appeal", "Admin.Ban Appeal"},
        {"moderation_WARNING", "Moderation Warning"},
        {"", "Unknown"},
    };
    for (const auto& c : cases) EXPECT_EQ(notification_label(c.type), c.label) << c.type;
    // Pins the size of the list, so adding or removing a type means updating this number.
    EXPECT_EQ(NOTIFICATION_TYPES().size(), 14u);
}

TEST(NotificationModel, DetailsPostTextAndButtons) {
    auto bob = test::make_user("5", "bob@x.social", "Bob");
    auto nameless = test::make_user("6", "cid");
    // An empty display name makes the sender line fall back to "cid".
    nameless->display_name.clear();
    auto follow = test::make_notification("1", "follow", nameless);
    follow->created_at = at("2030-01-01T07:00:00Z");
    EXPECT_EQ(notification_view_title(*follow), "Notification: Follow");
    EXPECT_EQ(
        notification_details(*follow, kDate),
        "Type: Follow\r\nFrom: cid (@cid)\r\nTime: 7h\r\n\r\nThis user is now following you.");
    std::vector<NotificationButton> kinds;
    for (const auto& b : notification_buttons(*follow)) kinds.push_back(b.button);
    // The vectors are compared element by element, so button order matters as well as presence. A
    // follow carries no post and gets no post buttons.
    EXPECT_EQ(kinds, (std::vector<NotificationButton>{NotificationButton::profile,
                                                      NotificationButton::close}));

    auto request = test::make_notification("2", "follow_request", bob);
    kinds.clear();
    for (const auto& b : notification_buttons(*request)) kinds.push_back(b.button);
    EXPECT_EQ(kinds, (std::vector<NotificationButton>{
                         NotificationButton::profile, NotificationButton::accept,
                         NotificationButton::reject, NotificationButton::close}));

    // Empty type, no account and no time: each field reads "Unknown", and no closing sentence
    // follows.
    auto odd = test::make_notification("3", "", nullptr);
    odd->created_at = {};
    EXPECT_EQ(notification_details(*odd, kDate), "Type: Unknown\r\nFrom: Unknown\r\nTime: Unknown");

    auto post = test::make_post("9", bob);
    post->content = "<p>body</p>";
    post->spoiler_text = "cw";
    // The filter titles are gathered from the platform data and joined into one bracketed line,
    // ahead of the content warning and the body.
    post->_platform_data = {{"filtered", json::array({{{"filter", {{"title", "One"}}}},
                                                      {{"filter", {{"title", "Two"}}}}})}};
    auto liked = test::make_notification("4", "favourite", bob, post);
    EXPECT_EQ(notification_post_text(*post), "[Filtered: One, Two]\r\n\r\n[CW: cw]\r\n\r\nbody");
    // Only fragments are matched here, since this notification's time is not set by the test.
    EXPECT_NE(notification_details(*liked, kDate).find("From: Bob (@bob@x.social)"),
              std::string::npos);
    EXPECT_NE(notification_details(*liked, kDate).find("\r\n\r\nThey liked your post."),
              std::string::npos);
    kinds.clear();
    for (const auto& b : notification_buttons(*liked)) kinds.push_back(b.button);
    EXPECT_EQ(kinds, (std::vector<NotificationButton>{
                         NotificationButton::profile, NotificationButton::view_post,
                         NotificationButton::reply, NotificationButton::close}));
}

}  // namespace
}  // namespace vantry
