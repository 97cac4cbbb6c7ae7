// Template filling, aliases and emoji removal in names, notifications, conversations
// and the date format.
#include <gtest/gtest.h>

#include "render_builders.h"

namespace vantry {
namespace {

using namespace render_test;

// Base for the template tests, with a fresh context for each test and the zone held at UTC so that
// the literal times below fit.
class RenderTemplate : public ::testing::Test {
  protected:
    ScopedTimeZone tz_{"UTC0"};
    RenderContext c_ = ctx();
};

TEST_F(RenderTemplate, PlaceholderRules) {
    auto s = post("<p>hi</p>");
    s->favourites_count = 3;
    // The default author is built anew on each call of `post`, so changing it here touches no
    // other post.
    s->account->locked = true;
    s->account->created_at = at("2020-05-06T07:08:09Z");
    // Names that are no field of the record, such as `language`, are looked up in this raw data; a
    // null found there is shown as nothing.
    s->_platform_data = json{{"language", "en"}, {"edited_at", nullptr}};
    // An unknown plain name stays in the line as typed, whereas a path that leads nowhere, such as
    // a boost's author on a post that is no boost, becomes empty. Flags are written True and
    // False, and an empty template means the default one.
    struct Case {
        const char* tmpl;
        const char* line;
    } cases[] = {
        {"(@$account.acct$):", "(@alice):"},
        {"$nosuch$ [$account.nosuch$] [$reblog.account.acct$]", "$nosuch$ [] []"},
        {"[$in_reply_to_id$] [$edited_at$] $language$", "[] [] en"},
        {"$favourites_count$ $account.locked$ $account.bot$", "3 True False"},
        // Dates reached through a path keep their ISO form.
        {"$account.created_at$", "2020-05-06 07:08:09+00:00"},
        {"$created_at$", "01/02/2024, 01:15:00 PM"},
        // Only the first placeholder of a token is a name; its other occurrences count.
        {"$id$/$content$ $id$", "100/$content$ 100"},
        {"", "Alice (@alice): hi 01/02/2024, 01:15:00 PM"},
    };
    for (const auto& c : cases) EXPECT_EQ(template_to_string(*s, c.tmpl, c_), c.line) << c.tmpl;
}

TEST_F(RenderTemplate, AliasesAndEmojiInNames) {
    // This name consists of emoji alone, so removing them leaves nothing to show.
    auto author = user("7", "alice@x.example", "\U0001f600\u2728");
    auto s = post("<p>hi</p>", author);
    auto boost = post("", user("8", "bob", "Bob :blob:"));
    boost->reblog = s;
    const std::string tmpl = "$account.display_name$ | $reblog.account.display_name$";
    EXPECT_EQ(template_to_string(*boost, tmpl, c_), "Bob :blob: | \U0001f600\u2728");
    c_.options.demojify = true;
    // The emptied name falls back to the handle. Bob's name keeps the blank before its short code,
    // hence two blanks before the bar.
    EXPECT_EQ(template_to_string(*boost, tmpl, c_), "Bob  | alice@x.example");
    // An alias is found by user id and wins over both the display name and the handle.
    c_.aliases = ojson{{"7", "My Alice"}};
    EXPECT_EQ(template_to_string(*boost, tmpl, c_), "Bob  | My Alice");
    // On a user record the plain names take the alias of the user's own id.
    EXPECT_EQ(template_to_string(*author, "$display_name$ ($acct$)", c_),
              "My Alice (alice@x.example)");
}

TEST_F(RenderTemplate, UserTemplate) {
    auto u = user("9", "erin", "Erin");
    u->followers_count = 12;
    u->following_count = 3;
    u->statuses_count = 40;
    u->note = "<p>Likes &amp; dislikes</p><p>two</p>";
    // The biography is HTML and goes through the same conversion as post text: "&amp;" is decoded
    // and the two paragraphs become one line.
    EXPECT_EQ(template_to_string(*u,
                                 "$display_name$ (@$acct$): $followers_count$ followers, "
                                 "$following_count$ following, $statuses_count$ posts. Bio: $note$",
                                 c_),
              "Erin (@erin): 12 followers, 3 following, 40 posts. Bio: Likes & dislikes two");
}

TEST_F(RenderTemplate, TextFallsBackToContentWithMedia) {
    auto s = post("<p>from content \U0001f600</p>");
    // With no plain text the template falls back to the content, stripped of its tags, and only
    // then are media descriptions added.
    s->text.clear();
    s->media_attachments = {media("image", "a dog")};
    EXPECT_EQ(template_to_string(*s, "$text$", c_),
              "from content \U0001f600 (Image) description: a dog");
    // `demojify_post` governs the body, while names depend on `demojify`. Two blanks remain, one
    // from before the emoji and one from before the bracket.
    c_.options.demojify_post = true;
    EXPECT_EQ(template_to_string(*s, "$text$", c_), "from content  (Image) description: a dog");
    // A post with text of its own gets no media descriptions here.
    s->text = "own text";
    EXPECT_EQ(template_to_string(*s, "$text$", c_), "own text");
}

TEST_F(RenderTemplate, NotificationLines) {
    UniversalNotification n;
    n.id = "n1";
    n.account = user("2", "bob", "Bob");
    n.created_at = at("2024-01-02T13:15:00Z");
    // The type chooses the wording. One without wording of its own is shown as it is, and an empty
    // one becomes "unknown". There is no status yet, so $text$ is empty and two blanks follow the
    // colon.
    struct Case {
        const char* type;
        const char* label;
    } cases[] = {
        {"follow", "followed you"},
        {"favourite", "favourited your post"},
        {"reblog", "boosted your post"},
        {"mention", "mentioned you"},
        {"poll", "poll ended"},
        {"update", "edited a post"},
        {"status", "posted"},
        {"follow_request", "requested to follow you"},
        {"admin.sign_up", "signed up"},
        {"admin.report", "new report"},
        {"quote", "quoted your post"},
        {"severed_relationships", "severed_relationships"},
        {"", "unknown"},
    };
    for (const auto& c : cases) {
        n.type = c.type;
        EXPECT_EQ(process_notification(n, c_),
                  std::string("Bob (@bob) ") + c.label + ":  01/02/2024, 01:15:00 PM");
    }

    auto s = post("<p>@alice @carol @dan look</p>");
    auto quoted = post("<p>their words</p>", user("5", "eve", ""));
    // Clearing the plain text makes the quote line take its words from the content; the empty
    // display name makes it show "eve" from the handle.
    quoted->text.clear();
    quoted->url = "https://x.example/@eve/1";
    s->quote = quoted;
    // The link at the end is the quoted post's address and has to vanish from the line, as it does
    // in posts.
    s->text = "@alice @carol @dan look https://x.example/@eve/1";
    s->poll = json::parse(R"({"expired": true, "votes_count": 4,
        "options": [{"title": "y", "votes_count": 3}, {"title": "n", "votes_count": 1}]})");
    s->spoiler_text = "never shown here";
    n.type = "mention";
    n.status = s;
    c_.options.max_usernames_display = 2;
    // Three handles exceed the limit of 2, and 3 of 4 votes give 75%. The parts come in a fixed
    // order: text, quote, poll, date. The warning is left out.
    EXPECT_EQ(process_notification(n, c_),
              "Bob (@bob) mentioned you: @alice and 2 more look Quoting eve (@eve): their words "
              "(Poll ended: y: 75%, n: 25%) 01/02/2024, 01:15:00 PM");
    c_.aliases = ojson{{"5", "Evie"}};
    // An open poll shows titles without figures, and the alias set above for id 5 now names the
    // quoted author.
    s->poll = json::parse(R"({"expired": false, "votes_count": 4, "options": [{"title": "y"}]})");
    EXPECT_EQ(process_notification(n, c_),
              "Bob (@bob) mentioned you: @alice and 2 more look Quoting Evie (@eve): their words "
              "(Poll: y) 01/02/2024, 01:15:00 PM");
}

TEST_F(RenderTemplate, ConversationLines) {
    // Each account tests one source for a name: Ann has an alias, b has an empty name, c has only
    // an emoji, which is removed below, and Dee comes after the third place.
    json conv = json::parse(R"({"id": "c1", "accounts": [
        {"id": "1", "acct": "a", "display_name": "Ann"},
        {"id": "2", "acct": "b", "display_name": ""},
        {"id": "3", "acct": "c", "display_name": "\ud83d\ude00"},
        {"id": "4", "acct": "d", "display_name": "Dee"}],
        "last_status": {"content": "<p>see you</p>", "created_at": "2024-01-02T13:15:00.000Z"}})");
    c_.options.demojify = true;
    c_.aliases = ojson{{"1", "Annie"}};
    // Three names are written out and the rest counted: 4 - 3 = 1. Both b and c fall back to their
    // handles.
    EXPECT_EQ(process_conversation(conv, c_),
              "Annie, b, c and 1 others: see you 01/02/2024, 01:15:00 PM");
    // Without a last post there is neither text nor date, so the line takes another form with the
    // same list of names.
    conv.erase("last_status");
    EXPECT_EQ(process_conversation(conv, c_), "Conversation with Annie, b, c and 1 others");
    EXPECT_EQ(process_conversation(json{{"accounts", json::array()}}, c_),
              "Conversation with Unknown");
}

TEST_F(RenderTemplate, DateFormat) {
    using namespace std::chrono;
    // Midnight in UTC, which is also local midnight under the fixture's zone. Times of the current
    // day are shown without a date, so this test has to start from the real clock.
    auto today = floor<days>(system_clock::now());
    auto quarter_past_one = today + hours(13) + minutes(15);
    EXPECT_EQ(parse_date(std::optional<Timestamp>(quarter_past_one), false), "01:15:00 PM");
    EXPECT_EQ(parse_date(std::optional<Timestamp>(quarter_past_one), true), "13:15:00");
    // The hour after midnight is written as 12 and not 0.
    EXPECT_EQ(parse_date(std::optional<Timestamp>(today + minutes(5)), false), "12:05:00 AM");
    auto yesterday = quarter_past_one - days(1);
    year_month_day ymd{floor<days>(yesterday)};
    char expected[64];
    // Yesterday changes with each run, so the expected text is built here, as month/day/year with
    // leading zeros.
    std::snprintf(expected, sizeof expected, "%02u/%02u/%04d, 01:15:00 PM", unsigned(ymd.month()),
                  unsigned(ymd.day()), int(ymd.year()));
    EXPECT_EQ(parse_date(std::optional<Timestamp>(yesterday), false), expected);
    // A missing time, unreadable text and null each give an empty string and raise no error.
    EXPECT_EQ(parse_date(std::optional<Timestamp>(), false), "");
    EXPECT_EQ(parse_date(json("not a date"), false), "");
    EXPECT_EQ(parse_date(json(nullptr), false), "");
    // The offset in the text is applied first: 15:15 at +02:00 is 13:15 in UTC.
    EXPECT_EQ(parse_date(json("2024-01-02T15:15:00+02:00"), true), "01/02/2024, 13:15:00");
}

// Each date is shown with the offset in force on that date, whatever today's is.
TEST(RenderDate, OffsetOfTheDateItself) {
    // A zone five hours behind UTC, with summer time from the second Sunday in March to the first
    // Sunday in November. July therefore shows 16:00 as 12:00, and January as 11:00.
    ScopedTimeZone tz("EST5EDT,M3.2.0,M11.1.0");
    EXPECT_EQ(parse_date(std::optional<Timestamp>(at("2024-07-04T16:00:00Z")), true),
              "07/04/2024, 12:00:00");
    EXPECT_EQ(parse_date(std::optional<Timestamp>(at("2024-01-04T16:00:00Z")), true),
              "01/04/2024, 11:00:00");
    // The hour after the spring change and the repeated hour in the autumn.
    EXPECT_EQ(parse_date(std::optional<Timestamp>(at("2024-03-10T07:30:00Z")), true),
              "03/10/2024, 03:30:00");
    EXPECT_EQ(parse_date(std::optional<Timestamp>(at("2024-11-03T05:30:00Z")), true),
              "11/03/2024, 01:30:00");
    // Clocks go back at 06:00 UTC. 05:30 less four hours and 06:30 less five are both 01:30, so
    // two different moments rightly give the same text.
    EXPECT_EQ(parse_date(std::optional<Timestamp>(at("2024-11-03T06:30:00Z")), true),
              "11/03/2024, 01:30:00");
}

}  // namespace
}  // namespace vantry
