// The post viewer's rules as tables: the refetch id, the titles, the details
// block and the label, presence and enabled state of every button on Mastodon,
// Bluesky and scheduled posts.
#include "viewers/post_view_model.h"

#include <gtest/gtest.h>

#include "platforms/mastodon/models.h"
#include "support/fake_backend.h"

namespace vantry {
namespace {

using test::make_post;
using test::make_user;

const DateText kDate = [](Timestamp) { return std::string("DATE"); };

// With no second argument the description stays an unset optional, which is different from an
// empty string. The details test passes both forms and expects the same "with no description" line
// for them.
UniversalMedia media(const std::string& type, std::optional<std::string> description = {}) {
    UniversalMedia m;
    m.type = type;
    m.description = std::move(description);
    return m;
}

TEST(PostViewModel, RefetchIdTakesThePostsOwnServerId) {
    auto alice = make_user("1", "alice");
    auto mention = make_post("notif-7", alice);  // a mentions item: the notification's id
    // This field wins over the item's own id: a refetch by "notif-7" would ask for the
    // notification, so the expected id is "post-7".
    mention->_original_status_id = "post-7";
    // Such an entry's id is the post's address followed by ":repost:" and the reposter. The suffix
    // has to be cut, and the case after this one has the shorter suffix with no reposter.
    auto repost_entry = make_post("at://did:a/app.bsky.feed.post/p1:repost:did:plc:bob", alice);
    auto legacy_entry = make_post("at://did:a/app.bsky.feed.post/p1:repost", alice);
    auto boosted = make_post("at://did:a/app.bsky.feed.post/p2", alice);
    auto carrying = make_post("at://did:a/app.bsky.feed.post/p2:repost:did:plc:bob", alice);
    // The boosted post's id equals the entry's own id with the repost suffix cut off, so both ways
    // of finding the id give the address ending in p2.
    carrying->reblog = boosted;
    auto mastodon_boost = make_post("900", alice);
    // Two steps are needed here: from the boost "900" to the post it carries, then from that
    // post's "notif-7" to its original id "post-7".
    mastodon_boost->reblog = mention;  // a boost of a mentions item's post
    struct Case {
        StatusPtr post;
        std::string id;
    } cases[] = {
        {make_post("42", alice), "42"},
        {mention, "post-7"},
        {repost_entry, "at://did:a/app.bsky.feed.post/p1"},
        {legacy_entry, "at://did:a/app.bsky.feed.post/p1"},
        {carrying, "at://did:a/app.bsky.feed.post/p2"},
        {mastodon_boost, "post-7"},
    };
    for (const auto& c : cases) EXPECT_EQ(refetch_id(*c.post), c.id) << c.post->id;
}

TEST(PostViewModel, Titles) {
    auto a = make_user("1", "a@x.social", "Anna");
    auto b = make_user("2", "bert", "Bert");
    auto nameless = make_user("3", "cid");
    // Cleared by hand so the title has to fall back to the account name, "cid". The next user has
    // neither name, which leads to "Unknown".
    nameless->display_name.clear();
    auto nobody = make_user("4", "");
    nobody->display_name.clear();
    // Builds a boost by Anna around a post by the given author. A null author is allowed, and the
    // title then stops after "Boost by Anna" because there is nobody to name.
    auto boost_of = [&](UserPtr author) {
        auto boost = make_post("10", a);
        boost->reblog = make_post("11", std::move(author));
        return boost;
    };
    // This post has no id and a null account, so the title has to be chosen from the scheduled
    // flag before any author is read.
    auto scheduled = make_post("", nullptr);
    scheduled->_scheduled = true;
    struct Case {
        StatusPtr post;
        std::string title;
    } cases[] = {
        {make_post("1", a), "View Post from Anna (@a@x.social)"},
        {make_post("1", nameless), "View Post from cid (@cid)"},
        {boost_of(b), "Boost by Anna of Bert's post"},
        {boost_of(nameless), "Boost by Anna of cid's post"},
        {boost_of(nobody), "Boost by Anna of Unknown's post"},
        {boost_of(nullptr), "Boost by Anna"},
        {scheduled, "View Scheduled Post"},
    };
    for (const auto& c : cases) EXPECT_EQ(post_view_title(*c.post), c.title);
}

TEST(PostViewModel, DetailsLinesInOrderTheLastWithoutLineEnd) {
    auto post = make_post("1", make_user("1", "alice"));
    // The types are matched without regard to case and given a fixed spelling: "VIDEO" reads
    // "Video" and "gifv" reads "GIFV". An empty type becomes "Media". Two of the descriptions are
    // unset or empty, and the post's order is kept.
    post->media_attachments = {media("gifv", "a cat"), media("image"),
                               media("image", ""),     media(""),
                               media("VIDEO", "clip"), media("unknown")};
    post->spoiler_text = "spoilers";
    post->visibility = "unlisted";
    post->favourites_count = 2;
    post->boosts_count = 1;
    // Four filter entries go in and two names come out. The entry whose filter has no title and
    // the entry with no filter at all are skipped without leaving a stray comma, giving "Politics,
    // News".
    post->_platform_data = {{"quotes_count", 0},
                            {"application", {{"name", "Web"}}},
                            {"filtered", json::array({{{"filter", {{"title", "Politics"}}}},
                                                      {{"filter", json::object()}},
                                                      {{"keyword_matches", json::array()}},
                                                      {{"filter", {{"title", "News"}}}}})}};
    // Lines are joined with CR LF and the last has no line end, so the comparison covers order and
    // separators as well as words. The counts keep the plural even for one: "Boosted 1 times".
    EXPECT_EQ(post_details(*post, kDate),
              "(GIFV) description: a cat\r\n"
              "(Image) with no description\r\n"
              "(Image) with no description\r\n"
              "(Media) with no description\r\n"
              "(Video) description: clip\r\n"
              "(Unknown) with no description\r\n"
              "Content Warning: spoilers\r\n"
              "Filtered by: Politics, News\r\n"
              "Visibility: unlisted\r\n"
              "Posted: DATE\r\n"
              "From: Web\r\n"
              "Favourited 2 times\r\n"
              "Boosted 1 times\r\n"
              "Quoted 0 times.");
}

TEST(PostViewModel, DetailsDefaultsAndTheBoostCountFallback) {
    auto post = std::make_shared<UniversalStatus>();  // no date, no client, no counts
    EXPECT_EQ(post_details(*post, kDate),
              "Visibility: public\r\nPosted: Unknown\r\nFrom: Unknown\r\nFavourited 0 times\r\n"
              "Boosted 0 times\r\nQuoted 0 times.");
    // The declared boosts_count is still 0, so the raw reblogs_count of 5 is used for the line.
    // The quote count is read from the raw data as well.
    post->_platform_data = {{"reblogs_count", 5}, {"quotes_count", 3}};
    const std::string d = post_details(*post, kDate);
    EXPECT_NE(d.find("Boosted 5 times\r\nQuoted 3 times."), std::string::npos) << d;
}

TEST(PostViewModel, ScheduledDetailsEndEveryLine) {
    auto s = std::make_shared<UniversalStatus>();
    s->_scheduled = true;
    s->_scheduled_at = *parse_datetime(std::string_view("2030-01-01T10:00:00Z"));
    s->media_attachments = {media("image"), media("image")};
    // A scheduled post keeps its text, visibility and warning under "params" in the raw data, so
    // the declared fields stay unset here and the expected lines must come from there.
    s->_platform_data = {
        {"params", {{"text", "later"}, {"visibility", "private"}, {"spoiler_text", "cw"}}}};
    // Unlike post_details, the last line ends in CR LF too. The attachments are given as a number,
    // 2, and not described one by one.
    EXPECT_EQ(scheduled_post_details(*s, kDate),
              "Scheduled for: DATE\r\nContent Warning: cw\r\nVisibility: private\r\n"
              "Attachments: 2\r\n");
    EXPECT_EQ(post_view_text(*s), "later");
    // With no time, params or attachments, those lines are left out rather than shown empty.
    // Visibility falls back to "public" and the text to the post's content.
    auto bare = std::make_shared<UniversalStatus>();
    bare->_scheduled = true;
    bare->content = "plain text";
    EXPECT_EQ(scheduled_post_details(*bare, kDate), "Visibility: public\r\n");
    EXPECT_EQ(post_view_text(*bare), "plain text");
}

TEST(PostViewModel, TextKeepsLineBreaksAndFullHandles) {
    auto post = make_post("1", make_user("1", "alice"));
    // The link shows just "@bob", while the full handle is known only from the mention list. A
    // paragraph break becomes an empty line and a br a single line feed.
    post->content =
        "<p>Hi <a href=\"https://x.social/@bob\">@<span>bob</span></a></p><p>second<br>line</p>";
    UniversalMention m;
    m.acct = "bob@x.social";
    m.url = "https://x.social/@bob";
    post->mentions = {m};
    EXPECT_EQ(post_view_text(*post), "Hi @bob@x.social\n\nsecond\nline");
}

// Which buttons are on and how they read, for one post on one network.
struct Enabled {
    bool original, boosters, favouriters, history, quotes, image, actions;
};
// Folds the layout into seven flags. The last is true only if all six action buttons are on, so a
// single disabled one turns it off. The values are listed in the order of Enabled's fields, and a
// new field must be added at the same place here.
Enabled enabled_of(const PostViewLayout& v) {
    return {v[PostButton::original].enabled,
            v[PostButton::boosters].enabled,
            v[PostButton::favouriters].enabled,
            v[PostButton::edit_history].enabled,
            v[PostButton::quotes].enabled,
            v[PostButton::image].enabled,
            v[PostButton::reply].enabled && v[PostButton::boost].enabled &&
                v[PostButton::favourite].enabled && v[PostButton::profile].enabled &&
                v[PostButton::message].enabled && v[PostButton::report].enabled};
}
// Enabled is a plain struct without a comparison of its own. A field added to it has to be added
// here as well, or a difference in it would go unnoticed by the table.
bool operator==(const Enabled& a, const Enabled& b) {
    return a.original == b.original && a.boosters == b.boosters && a.favouriters == b.favouriters &&
           a.history == b.history && a.quotes == b.quotes && a.image == b.image &&
           a.actions == b.actions;
}

TEST(PostViewModel, EnabledStatesByNetworkAndPost) {
    auto author = make_user("5", "bob", "Bob");
    auto plain = make_post("1", author);
    auto rich = make_post("2", author);
    rich->quote = make_post("3", author);
    rich->favourites_count = 1;
    rich->boosts_count = 2;
    // The image is second and its type is capitalised, so View Image has to look past the video
    // and ignore case. The Bluesky post below has a video alone and leaves that button off.
    rich->media_attachments = {media("video"), media("Image")};
    rich->_platform_data = {
        {"reblogs_count", 2}, {"quotes_count", 4}, {"edited_at", "2024-01-01T00:00:00Z"}};
    auto null_edit = make_post("4", author);
    // The key is there but its value is null, as for a post that was never edited. Testing for the
    // key alone would wrongly turn on the edit history.
    null_edit->_platform_data = {{"edited_at", nullptr}};
    // A Bluesky post: its counts are declared fields, no raw Mastodon members.
    auto sky = make_post("at://did:b/app.bsky.feed.post/1", author);
    sky->favourites_count = 3;
    sky->boosts_count = 2;
    sky->media_attachments = {media("video")};
    sky->_platform_data = {{"likeCount", 3}, {"repostCount", 2}};

    struct Case {
        const char* what;
        StatusPtr post;
        std::string platform;
        Enabled want;
    } cases[] = {
        {"plain", plain, "mastodon", {false, false, false, false, false, false, true}},
        {"rich", rich, "mastodon", {true, true, true, true, true, true, true}},
        {"edited_at null", null_edit, "mastodon", {false, false, false, false, false, false, true}},
        {"rich on bluesky", rich, "bluesky", {true, true, true, false, false, true, true}},
        // View Boosters follows the count the details line shows (2 reposts).
        {"bluesky post", sky, "bluesky", {false, true, true, false, false, false, true}},
    };
    for (const auto& c : cases) {
        // The user's id is "1" and the author's is "5", so these are other people's posts; that is
        // why pin and delete must be absent in each case.
        PostViewFacts facts{"1", c.platform, 0};
        auto v = post_view_layout(*c.post, *c.post, facts, kDate);
        EXPECT_TRUE(enabled_of(v) == c.want) << c.what;
        // Ties the button to the text the user reads: it must be on exactly when the details do
        // not say "Boosted 0 times". The Bluesky post reads "Boosted 2 times", the search finds
        // nothing, and the button is expected on.
        EXPECT_EQ(v[PostButton::boosters].enabled,
                  v.details.find("Boosted 0 times") == std::string::npos)
            << c.what;
        EXPECT_FALSE(v[PostButton::pin].present) << c.what;
        EXPECT_FALSE(v[PostButton::delete_post].present) << c.what;
        EXPECT_TRUE(v[PostButton::close].enabled);
    }
}

TEST(PostViewModel, ScheduledPostDisablesAllButCloseAndDelete) {
    auto me = make_user("1", "me");
    auto scheduled = make_post("", nullptr);  // as the Mastodon backend builds one
    scheduled->_scheduled = true;
    auto own_scheduled = make_post("s2", me);
    own_scheduled->_scheduled = true;
    for (const auto& post : {scheduled, own_scheduled}) {
        // Three other users are passed in, yet the labels further down must stay "View &Profile"
        // and "&Message": a scheduled post names nobody, even when its author is known.
        auto v = post_view_layout(*post, *post, {"1", "mastodon", 3}, kDate);
        EXPECT_EQ(v.title, "View Scheduled Post");
        // Walks the buttons by number, which relies on the PostButton values running from 0 to
        // kPostButtonCount - 1. Absent buttons are passed over, since their enabled state means
        // nothing.
        for (std::size_t i = 0; i < kPostButtonCount; ++i) {
            const auto b = static_cast<PostButton>(i);
            if (b == PostButton::close || !v[b].present) continue;
            EXPECT_EQ(v[b].enabled, b == PostButton::delete_post) << i;
        }
        EXPECT_EQ(v[PostButton::profile].label, "View &Profile");
        EXPECT_EQ(v[PostButton::message].label, "&Message");
        EXPECT_FALSE(v[PostButton::pin].present);
    }
    // The facts now hold just the user's id. A post without an account cannot be matched to it and
    // gets no delete button, while the post whose account has id "1" gets one.
    EXPECT_FALSE(
        post_view_layout(*scheduled, *scheduled, {"1"}, kDate)[PostButton::delete_post].present);
    EXPECT_TRUE(
        post_view_layout(*own_scheduled, *own_scheduled, {"1"}, kDate)[PostButton::delete_post]
            .present);
}

TEST(PostViewModel, LabelsFollowTheUsersStateAndThePostsUsers) {
    auto me = make_user("1", "me");
    auto bob = make_user("5", "bob", "Bob");
    auto own = make_post("1", me);
    own->_pinned = true;
    own->favourited = true;
    auto v = post_view_layout(*own, *own, {"1", "mastodon", 0}, kDate);
    EXPECT_TRUE(v[PostButton::pin].present && v[PostButton::delete_post].present);
    EXPECT_EQ(v[PostButton::pin].label, "Un&pin Post");
    EXPECT_EQ(v[PostButton::favourite].label, "Un&favourite");
    // The boost flag was never set on this post, and unset reads as not boosted.
    EXPECT_EQ(v[PostButton::boost].label, "&Boost");
    EXPECT_EQ(v[PostButton::profile].label, "View &Profile of me");

    // A boost of Bob's post whose refetch came back: the labels name Bob; the
    // boosted post's raw state counts until an action sets the flag.
    auto boost = make_post("9", me);
    boost->reblog = make_post("8", bob);
    boost->reblog->_platform_data = {{"reblogged", true}};
    // The first post is the one the viewer was opened on and gives the title. The second is the
    // one shown, and it gives the button states and the names in the labels.
    auto w = post_view_layout(*boost, *boost->reblog, {"1", "mastodon", 2}, kDate);
    EXPECT_EQ(w.title, "Boost by me of Bob's post");
    EXPECT_EQ(w[PostButton::boost].label, "Un&boost");
    // The 2 in the facts counts the other users, so Profile adds "and 2 more". Message goes to one
    // person and names Bob alone.
    EXPECT_EQ(w[PostButton::profile].label, "View &Profile of Bob and 2 more");
    EXPECT_EQ(w[PostButton::message].label, "&Message Bob");
    // The user made the boost, but the post shown is Bob's, so it cannot be pinned.
    EXPECT_FALSE(w[PostButton::pin].present);
    // A single ampersand marks the access key and is dropped for the accessible name. A doubled
    // one stands for a real ampersand and leaves one behind.
    EXPECT_EQ(accessible_label("View &Profile of Bob"), "View Profile of Bob");
    EXPECT_EQ(accessible_label("Tom && Jerry"), "Tom & Jerry");
}

TEST(PostViewModel, Utf8PrefixCountsCharacters) {
    // The second character takes two bytes, so two characters are three bytes here. A cut by bytes
    // would split it and leave invalid UTF-8; the next case does the same with a four-byte
    // character.
    EXPECT_EQ(utf8_prefix("h\xC3\xA9llo", 2), "h\xC3\xA9");
    EXPECT_EQ(utf8_prefix("\xF0\x9F\x98\x80x", 1), "\xF0\x9F\x98\x80");
    EXPECT_EQ(utf8_prefix("ab", 5), "ab");
}

}  // namespace
}  // namespace vantry

namespace vantry {
namespace {

// A Bluesky post view names the user's own like and repost in its viewer state.
TEST(PostViewModel, ABlueskyPostsOwnLikeAndRepostCount) {
    auto view = [](json viewer) {
        auto s = std::make_shared<UniversalStatus>();
        s->_platform = "bluesky";
        s->_platform_data = {{"uri", "at://did:a/app.bsky.feed.post/1"}, {"viewer", viewer}};
        return s;
    };
    auto liked = view({{"like", "at://did:me/app.bsky.feed.like/3"}});
    auto reposted = view({{"repost", "at://did:me/app.bsky.feed.repost/4"}});
    auto neither = view(json::object());
    // The favourited flag is unset on this post, so the answer comes from the viewer state, where
    // a "like" entry means liked. A like must not count as a boost, nor the reverse.
    EXPECT_TRUE(post_state(*liked).liked);
    EXPECT_FALSE(post_state(*liked).boosted);
    EXPECT_TRUE(post_state(*reposted).boosted);
    EXPECT_FALSE(post_state(*neither).liked || post_state(*neither).boosted);
    EXPECT_EQ(
        post_view_layout(*liked, *liked, {"1", "bluesky"}, kDate)[PostButton::favourite].label,
        "Un&favourite");
    liked->favourited = false;  // what an unlike sets wins over the server's old view
    EXPECT_FALSE(post_state(*liked).liked);
}

}  // namespace
}  // namespace vantry
