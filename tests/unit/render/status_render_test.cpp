// Display lines of posts: content warnings, filters, media, cards, polls, handles,
// boosts, quotes, scheduled posts and the one-pass template fill.
#include <gtest/gtest.h>

#include "render_builders.h"

namespace vantry {
namespace {

using namespace render_test;

// Base for the tests of post lines. GoogleTest builds a new object for each test, so changes to
// `c_` never reach another test, and the zone is fixed at UTC so that expected times hold on every
// machine.
class RenderStatus : public ::testing::Test {
  protected:
    ScopedTimeZone tz_{"UTC0"};
    RenderContext c_ = ctx();
    // Only the processed text: the template is "$text$".
    std::string text_of(const UniversalStatus& s) {
        // Works on a copy: options a test sets in `c_` take effect here, while the templates in
        // `c_` stay as they were for direct calls of `process_status`.
        RenderContext c = c_;
        c.options.postTemplate = "$text$";
        c.options.boostTemplate = "$text$";
        return process_status(s, c);
    }
};

TEST_F(RenderStatus, DefaultTemplateLine) {
    auto s = post("<p>Hello <b>world</b></p>");
    EXPECT_EQ(process_status(*s, c_), "Alice (@alice): Hello world 01/02/2024, 01:15:00 PM");
    c_.options.use24HourTime = true;
    EXPECT_EQ(process_status(*s, c_), "Alice (@alice): Hello world 01/02/2024, 13:15:00");
}

TEST_F(RenderStatus, ContentWarningAndFilterModes) {
    auto s = post("<p>the text</p>");
    s->spoiler_text = "spoiler";
    auto filtered = post("<p>the text</p>");
    filtered->spoiler_text = "spoiler";
    // The middle filter has an empty title and must leave no gap in the joined list: "Politics,
    // News".
    filtered->_platform_data = json::parse(R"({"filtered": [
        {"filter": {"title": "Politics"}}, {"filter": {"title": ""}}, {"filter": {"title": "News"}}]})");
    struct Case {
        const char* mode;
        const UniversalStatus* post;
        const char* text;
    } cases[] = {
        {"hide", s.get(), "CW: spoiler"},
        {"show", s.get(), "CW: spoiler. the text"},
        {"ignore", s.get(), "the text"},
        {"hide", filtered.get(), "Filtered: Politics, News"},
        {"show", filtered.get(), "Filtered: Politics, News. CW: spoiler. the text"},
        {"ignore", filtered.get(), "the text"},
    };
    // In "hide" mode a filter takes precedence and even the warning is left out. In "show" mode
    // both come before the text, filter first, and "ignore" leaves the bare text.
    for (const auto& c : cases) {
        c_.options.cw_mode = c.mode;
        EXPECT_EQ(text_of(*c.post), c.text) << c.mode;
    }
}

TEST_F(RenderStatus, MediaDescriptions) {
    auto s = post("<p>pics</p>");
    // The label is formed from the type whatever its case, and an empty type becomes "Media". The
    // second item has no description of its own, so the "alt" in its raw data is used; the last
    // one's empty description counts as none.
    s->media_attachments = {
        media("gifv", std::nullopt),
        media("image", std::nullopt, "u", json{{"alt", "a cat"}}),
        media("VIDEO", "a clip"),
        media("", ""),
    };
    EXPECT_EQ(text_of(*s),
              "pics (GIFV) with no description (Image) description: a cat (Video) description: a "
              "clip (Media) with no description");
    c_.options.include_media_descriptions = false;
    EXPECT_EQ(text_of(*s), "pics");
}

TEST_F(RenderStatus, LinkCards) {
    // Title and description are joined by " - ". The address is a last resort, shown only when
    // both are empty, and a null title is treated like an empty one. If all three are empty,
    // nothing is added.
    struct Case {
        const char* content;
        json card;
        const char* text;
    } cases[] = {
        {"", json{{"title", ""}, {"description", ""}, {"url", "https://x.example/a"}},
         "(Link) https://x.example/a"},
        {"<p>read</p>", json{{"title", "T"}, {"description", "D"}, {"url", "https://x.example"}},
         "read (Link) T - D"},
        {"<p>read</p>", json{{"title", nullptr}, {"description", "only"}}, "read (Link) only"},
        {"<p>read</p>", json{{"title", ""}, {"description", ""}, {"url", ""}}, "read"},
    };
    for (const auto& c : cases) {
        auto s = post(c.content);
        s->card = c.card;
        EXPECT_EQ(text_of(*s), c.text) << c.card.dump();
    }
    auto s = post("<p>read</p>");
    s->card = cases[1].card;
    c_.options.include_link_preview = false;
    EXPECT_EQ(text_of(*s), "read");
}

TEST_F(RenderStatus, Polls) {
    // Percentages appear only once the poll has ended or the reader has voted; an open poll lists
    // its titles alone. `own_votes` holds positions in the option list, so 0 marks A. One of 3
    // votes gives 33%, and a total of zero gives 0% for each option instead of a division by zero.
    struct Case {
        const char* poll;
        const char* text;
    } cases[] = {
        {R"({"voted": true, "votes_count": 3, "own_votes": [0],
             "options": [{"title": "A", "votes_count": 1}, {"title": "B", "votes_count": 2}]})",
         "q (Poll (voted): A: 33% (your vote), B: 67%)"},
        {R"({"expired": true, "votes_count": 0,
             "options": [{"title": "A", "votes_count": null}, {"title": "B", "votes_count": 0}]})",
         "q (Poll ended: A: 0%, B: 0%)"},
        {R"({"expired": false, "voted": false, "votes_count": 5,
             "options": [{"title": "A", "votes_count": 5}, {"title": "B"}]})",
         "q (Poll: A, B)"},
        // Halves go to the even neighbour: 12.5 -> 12, 37.5 -> 38.
        {R"({"expired": true, "votes_count": 8,
             "options": [{"title": "A", "votes_count": 1}, {"title": "B", "votes_count": 3},
                         {"title": "C", "votes_count": 4}]})",
         "q (Poll ended: A: 12%, B: 38%, C: 50%)"},
    };
    for (const auto& c : cases) {
        auto s = post("<p>q</p>");
        s->poll = json::parse(c.poll);
        EXPECT_EQ(text_of(*s), c.text) << c.poll;
    }
}

TEST_F(RenderStatus, HandleRunsShorten) {
    // A run longer than the limit is cut to its first handle plus a count, whatever the limit:
    // three handles with a limit of 2 give "@a and 2 more", not two names. A run as long as the
    // limit stays, and 0 turns shortening off. The run must open the text, which is why the last
    // case is unchanged.
    struct Case {
        long long max;
        const char* content;
        const char* text;
    } cases[] = {
        {2, "@a @b@x.example @c hello", "@a and 2 more hello"},
        {3, "@a @b@x.example @c hello", "@a @b@x.example @c hello"},
        {0, "@a @b @c hello", "@a @b @c hello"},
        {1, "@\u043c\u0430\u0440\u0438\u044f @\u674e_1 @c.d-e  x",
         "@\u043c\u0430\u0440\u0438\u044f and 2 more x"},
        {1, "@a @b", "@a and 1 more"},
        // A handle must be followed by white space or the end.
        {1, "@a @b, hi", "@a @b, hi"},
        {1, "hi @a @b @c", "hi @a @b @c"},
    };
    for (const auto& c : cases) {
        c_.options.max_usernames_display = c.max;
        EXPECT_EQ(text_of(*post(c.content)), c.text) << c.content;
    }
}

TEST_F(RenderStatus, BoostUsesBoostedTextAndBoostTemplate) {
    auto original = post("<p>the original</p>", user("1", "alice", "Alice"));
    original->spoiler_text = "cw";
    auto boost = post("", user("2", "bob", "Bob"), "2024-01-02T14:00:00Z");
    boost->reblog = original;
    // The warning comes from the boosted post, but the time is the boost's own, 14:00, and not the
    // original's 13:15.
    EXPECT_EQ(process_status(*boost, c_), "Bob boosted Alice: CW: cw 01/02/2024, 02:00:00 PM");
    c_.options.cw_mode = "show";
    EXPECT_EQ(process_status(*boost, c_),
              "Bob boosted Alice: CW: cw. the original 01/02/2024, 02:00:00 PM");
}

TEST_F(RenderStatus, QuoteLineAndCleanUp) {
    auto quoted = post("<p>quoted words</p>", user("3", "carol@far.example", "Carol"));
    // The clean-up compares links in the quoting text with this address.
    quoted->url = "https://far.example/@carol/42";
    struct Case {
        const char* content;
    } cases[] = {
        {"<p>RE: https://far.example/@carol/42 Nice one</p>"},
        {"<p>qt:   https://elsewhere.example/x  Nice one</p>"},
        {"<p>Nice one https://far.example/@carol/42</p>"},
        {"<p>Nice one https://mirror.example/@carol@far.example/42 </p>"},
    };
    // Each text loses its pointer to the quoted post and keeps "Nice one". After "RE:" or "qt:"
    // the link may even lead elsewhere; a bare link at the end goes when it is the quoted address,
    // or another server's form of it with the same handle and post number.
    for (const auto& c : cases) {
        auto s = post(c.content);
        s->quote = quoted;
        EXPECT_EQ(process_status(*s, c_),
                  "Alice (@alice): Nice one Quoting Carol (@carol@far.example): quoted words "
                  "01/02/2024, 01:15:00 PM")
            << c.content;
    }
    // Without its date placeholder the template gets no date after the quote line.
    auto s = post("<p>Nice one</p>");
    s->quote = quoted;
    c_.options.postTemplate = "$created_at$ $account.acct$: $text$";
    // The date stands first in the template but last in the line: when a post has a quote, the
    // date is taken out of its place and put after the quoted words.
    EXPECT_EQ(process_status(*s, c_),
              "alice: Nice one Quoting Carol (@carol@far.example): quoted words 01/02/2024, "
              "01:15:00 PM");
}

TEST_F(RenderStatus, NestedQuoteShowsTextOnly) {
    auto inner = post("<p>innermost</p>", user("4", "dan", "Dan"));
    inner->url = "https://x.example/@dan/7";
    auto middle = post("<p>middle https://x.example/@dan/7</p>", user("3", "carol", "Carol"));
    middle->quote = inner;
    auto outer = post("<p>outer</p>");
    // Two levels of quotes. The middle post's link to the innermost one is trimmed, yet the
    // innermost text is not added, so a chain of quotes cannot make the line grow without end.
    outer->quote = middle;
    EXPECT_EQ(process_status(*outer, c_),
              "Alice (@alice): outer Quoting Carol (@carol): middle 01/02/2024, 01:15:00 PM");
}

TEST_F(RenderStatus, ScheduledPosts) {
    auto s = post("<p>later</p>");
    s->_scheduled = true;
    s->_scheduled_at = at("2024-01-03T09:00:00Z");
    s->visibility = "unlisted";
    s->spoiler_text = "warn";
    s->media_attachments = {media("image", std::nullopt), media("image", std::nullopt)};
    // Visibility and warning stand between the date and the colon, and the text follows it even in
    // the default warning mode.
    EXPECT_EQ(process_status(*s, c_),
              "Scheduled for 01/03/2024, 09:00:00 AM (unlisted) CW: warn.: later (2 attachments)");

    // Straight from the server: the text and options are in `params`.
    UniversalStatus raw;
    // No `_scheduled` flag is set here, so the raw `scheduled_at` is what marks the post as
    // scheduled. The null visibility adds no brackets, and a single attachment is counted in the
    // singular.
    raw.id = "3221";
    raw._platform_data = json::parse(R"({"id": "3221", "scheduled_at": "2024-01-03T09:00:00.000Z",
        "params": {"text": "from params", "visibility": null}, "media_attachments": [{"id": "1"}]})");
    EXPECT_EQ(process_status(raw, c_),
              "Scheduled for 01/03/2024, 09:00:00 AM: from params (1 attachment)");

    // Flagged as scheduled but without a time, so the line has to say so rather than show an empty
    // date.
    UniversalStatus unknown;
    unknown._scheduled = true;
    unknown.text = "plain";
    EXPECT_EQ(_process_scheduled_status(unknown, c_), "Scheduled for unknown time: plain");
}

// Text from a post or a user is never read as a placeholder.
TEST_F(RenderStatus, FillIsOnePass) {
    // Both the text and the author's name contain real placeholder names. If filled-in values were
    // scanned again, they would be replaced in turn and the literal "$...$" parts would be missing
    // below.
    auto s = post("<p>costs $5, see $account.acct$ at $created_at$ $text$</p>",
                  user("1", "alice", "$created_at$ $account.acct$"));
    EXPECT_EQ(process_status(*s, c_),
              "$created_at$ $account.acct$ (@alice): costs $5, see $account.acct$ at $created_at$ "
              "$text$ 01/02/2024, 01:15:00 PM");
    auto boost = post("", user("2", "bob", "$reblog.account.display_name$"));
    boost->reblog = s;
    // `rfind` with position 0 can match only at the start, so a result of 0 means the line begins
    // with this text. The rest of the line is not compared.
    EXPECT_EQ(process_status(*boost, c_)
                  .rfind("$reblog.account.display_name$ boosted $created_at$ "
                         "$account.acct$: costs",
                         0),
              0u);
}

TEST_F(RenderStatus, FindUrlsInStatus) {
    auto quoted = post("");
    quoted->media_attachments = {media("image", std::nullopt, "https://files.example/q.png")};
    auto s = post(
        "<p>see <a href=\"https://a.example/1\">https://a.example/1</a> and "
        "https://b.example/2</p>");
    s->text = "see https://a.example/1 and https://c.example/3";
    s->card = json{{"url", "https://b.example/2"}};
    s->media_attachments = {media("image", std::nullopt, "https://files.example/m.png"),
                            media("image", std::nullopt, "https://a.example/1")};
    s->quote = quoted;
    // The card's link comes first, then the links of the text, the media and at last the quoted
    // post. Each address appears once, at its first place: a.example/1 is in the text, the content
    // and the media.
    std::vector<std::string> expected{"https://b.example/2", "https://a.example/1",
                                      "https://c.example/3", "https://files.example/m.png",
                                      "https://files.example/q.png"};
    EXPECT_EQ(find_urls_in_status(*s), expected);

    // Link facets replace the links of the plain text; a boost gives its boosted post's.
    s->_facet_links = std::vector<std::string>{"https://facet.example/f"};
    auto boost = post("");
    boost->reblog = s;
    // c.example/3 was only in the plain text and so disappears. a.example/1 stays, ahead of m.png,
    // because the link tag in the content still supplies it.
    expected = {"https://b.example/2", "https://facet.example/f", "https://a.example/1",
                "https://files.example/m.png", "https://files.example/q.png"};
    EXPECT_EQ(find_urls_in_status(*boost), expected);
}

}  // namespace
}  // namespace vantry
