// The client-side filter: the test of one item, the stored keys, and the two
// lists a filtered timeline keeps.
#include <gtest/gtest.h>

#include "timeline_env.h"

namespace vantry::test {
namespace {

// Posts of every kind the filter tells apart; "me" is user 1.
struct Posts {
    UserPtr me = make_user("1", "me", "Me");
    // The handle carries a domain and differs from the display name, so the text cases can match
    // one without the other.
    UserPtr alice = make_user("5", "alice@remote.example", "Alice Liddell");
    StatusPtr original = make_post("10", alice, "An original post");
    // Account 77 is neither me nor alice, so this is a plain reply to somebody else.
    StatusPtr reply_other = reply(make_post("11", alice, "answering bob"), "77");
    StatusPtr reply_me = reply(make_post("12", alice, "answering me"), "1");
    // Account 5 is alice herself. Answering one's own post makes it a thread part, ruled by the
    // threads switch and not by replies.
    StatusPtr self_reply = reply(make_post("13", alice, "thread part two"), "5");
    // The entry is alice's but the boosted post is mine, so the tests on author and text see "me"
    // here. The next post is the reverse: boosted by me, written by alice.
    StatusPtr boost_of_mine = boost(make_post("14", alice), make_post("3", me, "my own words"));
    StatusPtr boost_of_reply =
        boost(make_post("15", me), reply(make_post("4", alice, "a reply"), "77"));
    StatusPtr quote = quoting(make_post("16", alice, "look at this"));
    // The last word ends in the final form of sigma, while its capital spelling ends in the
    // ordinary capital. The search in capitals matches only if both forms fold to the same letter.
    StatusPtr media = with_media(make_post("17", alice, "a picture of ärger in Σίσυφος"));
    StatusPtr mine = make_post("18", me, "I wrote this");
    StatusPtr my_reply = reply(make_post("19", me, "my answer"), "5");

    // The replies share one in_reply_to_id, so what tells them apart is the account they answer
    // compared with their author and with me.
    static StatusPtr reply(StatusPtr p, const std::string& to_account) {
        p->in_reply_to_id = "999";
        p->in_reply_to_account_id = to_account;
        return p;
    }
    // The entry keeps its own id, so a boost is listed in the expected results as "14" or "15",
    // not as the boosted "3" or "4".
    static StatusPtr boost(StatusPtr entry, StatusPtr boosted) {
        entry->reblog = std::move(boosted);
        return entry;
    }
    // Not static, because the quoted post is by me. It runs while the members are being
    // initialised, which works because me is declared above quote.
    StatusPtr quoting(StatusPtr p) {
        p->quote = make_post("2", me);
        return p;
    }
    static StatusPtr with_media(StatusPtr p) {
        UniversalMedia media;
        media.id = "m1";
        media.type = "image";
        media.url = "https://x/m1.png";
        p->media_attachments.push_back(media);
        return p;
    }
    // The order matters: the test compares whole vectors, so each expected list in the table
    // follows this order.
    std::vector<StatusPtr> all() const {
        return {original,       reply_other, reply_me, self_reply, boost_of_mine,
                boost_of_reply, quote,       media,    mine,       my_reply};
    }
};

// The set function changes a default TimelineFilterSettings, so a case names only what differs
// from the defaults. The "all on" case shows that the defaults hide none of these posts.
struct FilterCase {
    std::string label;
    std::function<void(TimelineFilterSettings&)> set;
    std::vector<std::string> shown;  // ids of Posts::all() that stay
};

// GoogleTest finds this by overload and prints the label of a failing case instead of the raw
// bytes of the struct.
void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.label; }

class TimelineFilterTest : public ::testing::TestWithParam<FilterCase> {};

TEST_P(TimelineFilterTest, ShowsWhatTheSettingsAllow) {
    TimelineEnv env;
    Posts p;
    // Makes the session's user the same object as the author of the posts in p; both have id "1",
    // which the tests on "me" rely on.
    env.session->me = p.me;
    TimelineFilterSettings s;
    GetParam().set(s);
    std::vector<std::string> shown;
    // Each post is put to the filter function directly, with no timeline or fetch involved, so a
    // failure here points to the rule for a single item.
    for (const auto& post : p.all())
        if (should_show_status(TimelineItem(post), &s, &env.app, env.session.get()))
            shown.push_back(post->id);
    EXPECT_EQ(shown, GetParam().shown);
}

// Turning replies off drops 11, 12, 19 and also 15, since the boosted post 4 is a reply; 13 stays
// as a thread part. Turning originals off drops 10, 16, 17 and 18, but keeps 14 because it is a
// boost. Media and no_media split the posts in two, so with both off nothing is left. The text "
// ANSWERING " finds 11 and 12, so blanks around it are cut and case is ignored. The name "liddell"
// misses 14, whose boosted post is mine.
INSTANTIATE_TEST_SUITE_P(
    TimelineFilterTable, TimelineFilterTest,
    ::testing::Values(
        FilterCase{
            "all on", [](auto&) {}, {"10", "11", "12", "13", "14", "15", "16", "17", "18", "19"}},
        // Boosts hidden, also a boost of my own post.
        FilterCase{"no boosts",
                   [](auto& s) { s.boosts = false; },
                   {"10", "11", "12", "13", "16", "17", "18", "19"}},
        // Replies to me are replies to someone other than their author.
        FilterCase{
            "no replies", [](auto& s) { s.replies = false; }, {"10", "13", "14", "16", "17", "18"}},
        FilterCase{"no replies to me",
                   [](auto& s) { s.replies_to_me = false; },
                   {"10", "11", "13", "14", "15", "16", "17", "18", "19"}},
        FilterCase{"no threads",
                   [](auto& s) { s.threads = false; },
                   {"10", "11", "12", "14", "15", "16", "17", "18", "19"}},
        // A boost of a reply is no original post.
        FilterCase{"no originals",
                   [](auto& s) { s.original = false; },
                   {"11", "12", "13", "14", "15", "19"}},
        FilterCase{"no quotes",
                   [](auto& s) { s.quotes = false; },
                   {"10", "11", "12", "13", "14", "15", "17", "18", "19"}},
        FilterCase{"media and no media off", [](auto& s) { s.media = s.no_media = false; }, {}},
        FilterCase{"only media", [](auto& s) { s.no_media = false; }, {"17"}},
        // My posts: by the examined post's author, so a boost by me of alice's reply stays.
        FilterCase{"no posts of mine",
                   [](auto& s) { s.my_posts = false; },
                   {"10", "11", "12", "13", "15", "16", "17"}},
        FilterCase{"no replies of mine",
                   [](auto& s) { s.my_replies = false; },
                   {"10", "11", "12", "13", "14", "15", "16", "17", "18"}},
        // Text in any case, in the text, the author's name or handle; a boost searches the boosted
        // post.
        FilterCase{"text", [](auto& s) { s.text = "  ANSWERING "; }, {"11", "12"}},
        FilterCase{"text in name",
                   [](auto& s) { s.text = "liddell"; },
                   {"10", "11", "12", "13", "15", "16", "17"}},
        FilterCase{"text in handle",
                   [](auto& s) { s.text = "ALICE@Remote"; },
                   {"10", "11", "12", "13", "15", "16", "17"}},
        FilterCase{"text of boosted post", [](auto& s) { s.text = "my own words"; }, {"14"}},
        // Letters of any script, in any case.
        FilterCase{"text in capitals", [](auto& s) { s.text = "ÄRGER IN ΣΊΣΥΦΟΣ"; }, {"17"}},
        FilterCase{"text in small letters", [](auto& s) { s.text = "σίσυφος"; }, {"17"}},
        FilterCase{"text not UTF-8", [](auto& s) { s.text = "\xc3("; }, {}},
        FilterCase{"blank text",
                   [](auto& s) { s.text = "   "; },
                   {"10", "11", "12", "13", "14", "15", "16", "17", "18", "19"}}));

TEST(TimelineFilterExtra, ContentIsSearchedWithoutMarkupAndNotificationsCountAsOriginals) {
    TimelineEnv env;
    auto alice = make_user("5", "alice");
    auto p = make_post("1", alice);
    // With text empty, only the HTML content is left to search, so a match has to come from there.
    p->text.clear();
    p->content = "<p>Hello <b>World</b></p>";
    TimelineFilterSettings s;
    s.text = "hello world";
    EXPECT_TRUE(should_show_status(TimelineItem(p), &s, &env.app, env.session.get()));
    // The tag is in the raw content, but the search sees only "Hello World", so typed markup finds
    // nothing.
    s.text = "<b>";
    EXPECT_FALSE(should_show_status(TimelineItem(p), &s, &env.app, env.session.get()));

    // The notification wraps a post by the same user. It is hidden when originals are off, and the
    // name search below finds it although the post's text does not contain "alice".
    auto note = TimelineItem(
        make_notification("n1", "favourite", alice, make_post("2", alice, "liked post")));
    TimelineFilterSettings originals_off;
    originals_off.original = false;
    EXPECT_FALSE(should_show_status(note, &originals_off, &env.app, env.session.get()));
    TimelineFilterSettings by_name;
    by_name.text = "ALICE";
    EXPECT_TRUE(should_show_status(note, &by_name, &env.app, env.session.get()));
    // No session: the tests on "me" are false.
    TimelineFilterSettings no_mine;
    no_mine.my_posts = false;
    EXPECT_TRUE(should_show_status(TimelineItem(make_post("3", env.session->me)), &no_mine,
                                   &env.app, nullptr));
    // Null settings mean no filter, so the item is shown; application and session can be left out.
    EXPECT_TRUE(should_show_status(TimelineItem(p), nullptr));
}

// The value "nope" is no boolean, so media is read as true, just like the missing "original". The
// eleven entries are the ten switches plus text. They are written in a fixed order that starts
// with "original", and reading them back gives equal settings.
TEST(TimelineFilterExtra, SettingsReadMissingEntriesAsTrueAndWriteAllEleven) {
    auto s = TimelineFilterSettings::from_json(
        ojson{{"boosts", false}, {"text", "x"}, {"media", "nope"}});
    EXPECT_FALSE(s.boosts);
    EXPECT_TRUE(s.media);
    EXPECT_TRUE(s.original);
    EXPECT_EQ(s.text, "x");
    ojson j = s.to_json();
    EXPECT_EQ(j.size(), 11u);
    EXPECT_EQ(j.begin().key(), "original");
    EXPECT_EQ(TimelineFilterSettings::from_json(j), s);
}

// A key is the type, a colon and the data. Null or empty data leave the type alone, as with "home"
// and "notifications". A number is written as text, giving "quotes:55". An object is written with
// single quotes and its entries in their given order, so changing this spelling would orphan
// filters already saved under the old key.
TEST(TimelineFilterExtra, KeysOfTheKinds) {
    TimelineEnv env;
    env.backend->users.push_back(make_user("7", "alice"));
    struct Case {
        std::string type, name;
        ojson data;
        std::string key;
    };
    std::vector<Case> cases = {
        {"home", "Home", nullptr, "home"},
        {"notifications", "Notifications", "", "notifications"},
        {"list", "L List", "42", "list:42"},
        {"search", "#tag Search", "#tag", "search:#tag"},
        {"user", "Sent", "me", "user:me"},
        {"local", "Local", "local", "local:local"},
        {"instance", "i Local", "https://i.example", "instance:https://i.example"},
        {"user", "alice's Media", ojson{{"username", "alice"}, {"filter", "posts_with_media"}},
         "user:{'username': 'alice', 'filter': 'posts_with_media'}"},
        {"remote_user", "@c@r's Timeline", ojson{{"url", "https://r.example"}, {"username", "c"}},
         "remote_user:{'url': 'https://r.example', 'username': 'c'}"},
        {"quotes", "Quotes", 55, "quotes:55"},
    };
    for (const auto& c : cases) {
        // The Sent timeline is given the session's own user; its key still comes from the data
        // "me", not from the user id.
        auto tl = env.open(c.name, c.type, c.data, c.name == "Sent" ? env.session->me : nullptr);
        EXPECT_EQ(_get_timeline_filter_key(*tl), c.key) << c.type;
    }
}

TEST(TimelineFilterExtra, SavedFilterAppliesToNewTimelinesOfTheSameKeyOnly) {
    TimelineEnv env;
    auto alice = make_user("5", "alice");
    auto tag = env.open("#cats Search", "search", "#cats");
    EXPECT_EQ(get_saved_filter(*env.session, *tag), std::nullopt);
    TimelineFilterSettings s;
    s.boosts = false;
    // Applying a filter also stores it in the session's preferences under the timeline's key; the
    // timeline opened below picks it up from there.
    apply_timeline_filter(*tag, s);
    EXPECT_TRUE(env.session->prefs->get("saved_filters").contains("search:#cats"));

    auto boosted = make_post("20", alice);
    boosted->reblog = make_post("19", alice);
    env.backend->set_feed("search", {boosted, make_post("18", alice)});
    auto again = env.open("#cats Search", "search", "#cats");
    ASSERT_TRUE(again->filter_settings().has_value());
    EXPECT_FALSE(again->filter_settings()->boosts);
    // The boost "20" was fetched but is hidden from the start. The unfiltered list still holds
    // both posts.
    EXPECT_EQ(ids_of(*again), (std::vector<std::string>{"18"}));
    EXPECT_EQ(again->unfiltered_statuses()->size(), 2u);

    // Another account, or another key, has no such filter.
    auto other = env.make_session(1);
    // Created without being appended, which is enough to see whether a saved filter was read.
    // Saved filters live in each session's own preferences, so the same key finds nothing here.
    auto elsewhere = timeline::create(*other, "#cats Search", "search", "#cats");
    EXPECT_FALSE(elsewhere->filter_settings().has_value());
    auto dogs = env.open("#dogs Search", "search", "#dogs");
    EXPECT_FALSE(dogs->filter_settings().has_value());

    _clear_filter_settings(*env.session, *again);
    EXPECT_FALSE(env.session->prefs->get("saved_filters").contains("search:#cats"));
    _clear_filter_settings(*other, *elsewhere);  // nothing stored: nothing happens
}

TEST(TimelineFilterExtra, ApplyAndClearKeepTheFocusedItemAndEveryHeldItem) {
    TimelineEnv env;
    auto me = env.session->me;
    auto alice = make_user("5", "alice");
    // Alice's and my posts alternate, so hiding mine shifts the position of the ones that stay.
    env.backend->set_feed("home", {make_post("6", alice), make_post("5", me), make_post("4", alice),
                                   make_post("3", me), make_post("2", alice)});
    auto tl = env.open("Home", "home");
    prepare_filter_lists(*tl);
    tl->set_index(2);  // "4", alice's
    TimelineFilterSettings s;
    s.my_posts = false;
    apply_timeline_filter(*tl, s);
    EXPECT_EQ(ids_of(*tl), (std::vector<std::string>{"6", "4", "2"}));
    // The cursor follows the item, not the number: "4" was at 2 and moves to 1 because "5" above
    // it is now hidden.
    EXPECT_EQ(tl->index(), 1);

    // Items that arrive while filtered go into both lists.
    tl->load(false, false, {make_post("8", me), make_post("7", alice)});
    EXPECT_EQ(ids_of(*tl), (std::vector<std::string>{"7", "6", "4", "2"}));
    // Five loaded items and two new ones make seven. Post "8" is mine, so it is only in this list
    // and not among the visible ones.
    EXPECT_EQ(tl->unfiltered_statuses()->size(), 7u);

    // The focused item is hidden by the new settings: the cursor goes to the first.
    tl->set_index(0);
    // my_posts is still off in s; the text is added to it and matches none of the posts. The index
    // of an empty list is 0.
    s.text = "nothing like this";
    apply_timeline_filter(*tl, s);
    EXPECT_EQ(tl->size(), 0u);
    EXPECT_EQ(tl->index(), 0);

    // Default settings hide nothing, so all seven items are visible again while the timeline still
    // counts as filtered. Index 4 in 8, 7, 6, 5, 4 is then "4".
    apply_timeline_filter(*tl, TimelineFilterSettings{});
    tl->set_index(4);  // "4"
    clear_timeline_filter(*tl);
    EXPECT_EQ(ids_of(*tl), (std::vector<std::string>{"8", "7", "6", "5", "4", "3", "2"}));
    EXPECT_EQ(tl->index(), 4);
    // Clearing drops the second list and the settings, not just their effect, and removes the
    // saved entry, so a later "home" timeline starts unfiltered.
    EXPECT_FALSE(tl->unfiltered_statuses().has_value());
    EXPECT_FALSE(tl->filter_settings().has_value());
    EXPECT_FALSE(env.session->prefs->get("saved_filters").contains("home"));
}

}  // namespace
}  // namespace vantry::test
