// The action layer without a window, over a recording backend: the id a command
// acts on, deleting, pinning, the timeline openers with their limits and recorded
// preferences, the cursor moves, hashtags and the pickers it opens.
#include "main_window/actions.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "platforms/bluesky/models.h"
#include "unit/main_window/command_env.h"

namespace vantry::test {
namespace {

using Actions = CommandTest;

// Each case starts from a fresh post with id p1, and `mark` adds the one trait under test. `id` is
// what a command should act on, and `resolved` is filled only when a lookup on the user's own
// server has just succeeded.
TEST_F(Actions, InteractionIdTakesTheFirstRuleThatApplies) {
    start();
    backend->home_ids["r1"] = "h1";
    backend->home_ids["r2"] = "r2";  // the backend found nothing
    struct Case {
        const char* name;
        std::function<void(UniversalStatus&)> mark;
        std::optional<std::string> id, resolved;
        std::vector<std::string> speech;
    } cases[] = {
        {"plain", [](UniversalStatus&) {}, "p1", {}, {}},
        {"resolved earlier", [](UniversalStatus& s) { s._resolved_id = "h9"; }, "h9", {}, {}},
        {"mentions entry",
         [](UniversalStatus& s) { s._original_status_id = "real"; },
         "real",
         {},
         {}},
        {"remote, found",
         [](UniversalStatus& s) {
             // An id from another server means nothing to the user's own, so such a post is looked
             // up first: r1 becomes h1. For r2 the backend hands back the same id, which counts as
             // not found and leaves no id to act on.
             s.id = "r1";
             s._instance_url = "https://other.test";
         },
         "h1",
         "h1",
         {"Resolving remote post..."}},
        {"remote, not found",
         [](UniversalStatus& s) {
             s.id = "r2";
             s._instance_url = "https://other.test";
         },
         std::nullopt,
         std::nullopt,
         {"Resolving remote post...", "Could not resolve post"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        env.speech->clear();
        auto post = make_post("p1", make_user("5", "bob"));
        c.mark(*post);
        const InteractionId got = get_interaction_id(*session, *post);
        EXPECT_EQ(got.id, c.id);
        EXPECT_EQ(got.resolved, c.resolved);
        EXPECT_EQ(spoken(), c.speech);
    }
    // A lookup that throws must not escape to the command. The result is simply without an id, and
    // the error's text is spoken.
    backend->lookup_failure = std::make_exception_ptr(Error("no route"));
    auto remote = make_post("r3", make_user("5", "bob"));
    remote->_instance_url = "https://other.test";
    env.speech->clear();
    EXPECT_FALSE(get_interaction_id(*session, *remote).id);
    EXPECT_EQ(spoken().back(), "Error resolving: no route");
}

// A repost entry's id is the post's address followed by ":repost:" and the reposter. That suffix
// has to be cut off, since the backend is to act on the post itself.
TEST_F(Actions, InteractionIdOfABlueskyRepostEntryIsThePost) {
    start("bluesky");
    auto entry =
        make_post("at://did:plc:a/app.bsky.feed.post/3k:repost:did:plc:b", make_user("b", "b"));
    EXPECT_EQ(get_interaction_id(*session, *entry).id, "at://did:plc:a/app.bsky.feed.post/3k");
}

TEST_F(Actions, DeleteInMentionsDeletesThePostAndRemovesEveryCopy) {
    start();
    auto bob = make_user("5", "bob");
    auto post = make_post("700", bob);
    auto home = show("Home", "home", {post, make_post("699", bob)}, false);
    // The same post is held under two ids: 700 in Home and n42 in Mentions. Deleting through the
    // mentions entry must send 700, and it must remove n42 as well, which is only linked to the
    // post by _original_status_id.
    auto entry = make_post("n42", bob);  // the mentions entry: the notification's id
    entry->_original_status_id = "700";
    auto mentions = show("Mentions", "mentions", {entry});
    delete_post(session, entry);
    pump();
    EXPECT_EQ(backend->sent, std::vector<std::string>{"delete 700"});
    EXPECT_EQ(mentions->size(), 0u);
    EXPECT_EQ(home->size(), 1u);
    EXPECT_FALSE(home->has_status_id("700"));
    EXPECT_EQ(cues(), std::vector<std::string>{"delete"});
}

TEST_F(Actions, DeleteKeepsTheCursorOnItsItemAndAFailedOneChangesNothing) {
    start();
    auto bob = make_user("5", "bob");
    auto tl = show("Home", "home", make_posts(5, 5, bob));  // ids 5..1
    // The cursor is on the last of five items. Deleting that item leaves positions 0 to 3, so the
    // cursor has to step back to 3.
    tl->set_index(4);
    delete_post(session, make_post("1", bob));  // the last item, under the cursor
    pump();
    EXPECT_EQ(tl->index(), 3);
    // Removing an item above the cursor shifts the rest up by one, so the check compares the item
    // and not the position.
    tl->set_index(2);                           // "3"
    delete_post(session, make_post("5", bob));  // above the cursor
    pump();
    EXPECT_EQ(item_id(*tl->current_item()), "3");

    // When the server refuses, post 4 stays and no cue sounds. The list still has the three items
    // left by the two earlier deletions.
    backend->answer = false;
    const auto before = cues();
    delete_post(session, make_post("4", bob));
    pump();
    EXPECT_EQ(tl->size(), 3u);
    EXPECT_EQ(cues(), before);
}

TEST_F(Actions, PinsOnlyTheUsersOwnPosts) {
    start();
    auto bob = make_user("5", "bob");
    pin_toggle(session, make_post("8", bob));
    pump();
    EXPECT_EQ(spoken().back(), "You can only pin your own posts.");
    EXPECT_TRUE(backend->sent.empty());

    auto own = make_post("9", me);
    // The boost is bob's but the boosted post is the user's own. Ownership is judged by the
    // boosted post, and its id 9 is sent, not the boost's 10.
    auto boost = make_post("10", bob);
    boost->reblog = own;
    bool done = false;
    pin_toggle(session, boost, [&] { done = true; });
    pump();
    EXPECT_EQ(backend->sent, std::vector<std::string>{"pin 9"});
    EXPECT_TRUE(own->is_pinned());
    EXPECT_TRUE(done);
    EXPECT_EQ(spoken().back(), "Pinned.");
    // The first call marked the post as pinned in memory, so the same command now sends the
    // opposite request.
    pin_toggle(session, own);
    pump();
    EXPECT_EQ(backend->sent.back(), "unpin 9");
    EXPECT_FALSE(own->is_pinned());
    // Only the two successful calls sound a cue; the refused pin of bob's post adds none.
    EXPECT_EQ(cues(), (std::vector<std::string>{"like", "unlike"}));
}

// Repeating a query opens another timeline but leaves the preference as it was. An empty query is
// accepted too: it is recorded, and its timeline is named with a leading space.
TEST_F(Actions, SearchOpensATimelineEachTimeAndRecordsTheQueryOnce) {
    start();
    search(session, "cats");
    search(session, "cats");
    search(session, "");
    EXPECT_EQ(env.names(*session),
              (std::vector<std::string>{"cats Search", "cats Search", " Search"}));
    EXPECT_EQ(session->prefs->get("search_timelines"), (ojson{"cats", ""}));
    EXPECT_EQ(session->currentTimeline.load()->name, " Search");
    EXPECT_EQ(session->currentIndex.load(), 2);
}

TEST_F(Actions, ListTimelinesRefuseADuplicateAndANinth) {
    start();
    for (int i = 1; i <= 8; ++i) list_timeline(session, "L" + std::to_string(i), std::to_string(i));
    // A duplicate is recognised by the list's id, not its name. Eight timelines are open at this
    // point and the alert is still the one for duplicates, so that check comes before the limit.
    list_timeline(session, "Again", "3");
    list_timeline(session, "Ninth", "9");
    ASSERT_EQ(env.ui->alerts.size(), 2u);
    EXPECT_EQ(env.ui->alerts[0].text, "You already have a timeline for this list open!");
    EXPECT_EQ(env.ui->alerts[1].text, "You cannot have this many list timelines open!");
    EXPECT_EQ(env.ui->alerts[1].title, "Error");
    // Refused lists are not recorded, so they do not come back from the preferences.
    EXPECT_EQ(session->prefs->get("list_timelines").size(), 8u);
    EXPECT_EQ(session->prefs->get("list_timelines")[0], (ojson{{"id", "1"}, {"name", "L1"}}));
    EXPECT_EQ(env.names(*session).back(), "L8 List");
}

TEST_F(Actions, UserTimelinesAreNamedByTheirFilterAndAnUnknownHandleOpensNothing) {
    start();
    backend->users = {make_user("5", "bob")};
    // Unlike list timelines, the same user and filter may be open twice, though the pair is
    // recorded once. An unknown filter falls back to the plain "Timeline" name but is stored as
    // given. The unknown handle is neither opened nor recorded.
    user_timeline_user(session, "bob", std::string("posts_with_media"));
    pump();
    user_timeline_user(session, "bob", std::string("posts_with_media"));
    pump();
    user_timeline_user(session, "bob", std::string("something_else"));
    pump();
    user_timeline_user(session, "nobody");
    pump();
    EXPECT_EQ(env.names(*session),
              (std::vector<std::string>{"bob's Media", "bob's Media", "bob's Timeline"}));
    EXPECT_EQ(session->prefs->get("user_timelines"),
              (ojson{{{"username", "bob"}, {"filter", "posts_with_media"}},
                     {{"username", "bob"}, {"filter", "something_else"}}}));
}

TEST_F(Actions, ThreadAndAuthorMovesStopAtTheBoundary) {
    start();
    auto bob = make_user("5", "bob"), ann = make_user("6", "ann");
    auto root = make_post("3", bob), answer = make_post("2", ann), other = make_post("1", bob);
    // Post 2 replies to post 3, which stands above it, so next_in_thread goes up from position 1
    // to 0, towards the post being answered. previous_in_thread goes back down to the reply.
    answer->in_reply_to_id = "3";
    auto tl = show("Home", "home", {root, answer, other});
    tl->set_index(1);
    next_in_thread(session);
    EXPECT_EQ(tl->index(), 0);
    previous_in_thread(session);
    EXPECT_EQ(tl->index(), 1);
    next_from_user(session);  // ann has nothing below
    EXPECT_EQ(cues().back(), "boundary");
    tl->set_index(0);
    // Bob's next post is at position 2, so the move passes over ann's at 1.
    next_from_user(session);
    EXPECT_EQ(tl->index(), 2);
    previous_from_user(session);
    EXPECT_EQ(tl->index(), 0);
    next_in_thread(session);  // not a reply
    // Just two cues in the whole test: one for ann having no further post and one for the post
    // that is not a reply. Moves that succeed make no sound here.
    EXPECT_EQ(cues(), (std::vector<std::string>{"boundary", "boundary"}));
}

TEST_F(Actions, HashtagsComeFromTagsElseFromTheTextInAnyScript) {
    auto bob = make_user("5", "bob");
    // The text holds a hashtag that must not be used, because the server's own tags take
    // precedence. The tag with an empty name is skipped.
    auto tagged = make_post("1", bob, "#ignored");
    tagged->_platform_data = {{"tags", {{{"name", "rust"}}, {{"name", ""}}, {{"name", "cpp"}}}}};
    EXPECT_EQ(get_hashtags_from_status(*tagged), (std::vector<std::string>{"rust", "cpp"}));
    auto plain = make_post("2", bob);
    // Without tags the text is searched. Cyrillic letters, digits and underscores belong to a tag
    // and a comma ends it, so #кошки_2 is separate from #кошки. The repeated #кошки is dropped,
    // and the order of first appearance is kept.
    plain->content = "<p>#кошки и #cats, снова #кошки_2 #кошки</p>";
    EXPECT_EQ(get_hashtags_from_status(*plain),
              (std::vector<std::string>{"кошки", "cats", "кошки_2"}));
}

TEST_F(Actions, HashtagFollowingIsMastodonOnly) {
    start("bluesky");
    follow_hashtag(session, "cats");
    show_followed_hashtags(session);
    pump();
    // The platform is checked before anything is sent, so the backend sees neither request.
    EXPECT_TRUE(backend->sent.empty());
    EXPECT_EQ(spoken(),
              (std::vector<std::string>{"Hashtag following is only available on Mastodon",
                                        "Hashtag following is only available on Mastodon"}));
}

TEST_F(Actions, FollowingAHashtagSaysWhatTheServerAnswered) {
    start();
    follow_hashtag(session, "cats");
    pump();
    // A refusal by the server is spoken as a failure, and only the success before it sounds a cue.
    backend->answer = false;
    unfollow_hashtag(session, "dogs");
    pump();
    EXPECT_EQ(backend->sent,
              (std::vector<std::string>{"follow_hashtag cats", "unfollow_hashtag dogs"}));
    EXPECT_EQ(spoken(), (std::vector<std::string>{"Following #cats", "Failed to unfollow #dogs"}));
    EXPECT_EQ(cues(), std::vector<std::string>{"follow"});
}

TEST_F(Actions, UrlChooserOpensThePickerUnlessOneAddressMayOpenAtOnce) {
    start();
    auto post = make_post("1", make_user("5", "bob"), "see https://a.test/x");
    url_chooser(session, post);
    // `opened` records the pickers, while `env.ui->opened` records addresses given to the browser.
    // With the preference off, even a single address goes through the picker.
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].title, "Open URL");
    EXPECT_EQ(opened[0].kind, "url");
    EXPECT_EQ(opened[0].entries, std::vector<std::string>{"https://a.test/x"});
    env.app.prefs->set("autoOpenSingleURL", true);
    url_chooser(session, post);
    // Still one picker, the one from the first call: this time the address went straight to the
    // browser.
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_EQ(env.ui->opened, std::vector<std::string>{"https://a.test/x"});
    url_chooser(session, make_post("2", make_user("5", "bob"), "nothing here"));
    EXPECT_EQ(spoken().back(), "No URLs in this post");
}

TEST_F(Actions, OnlyWebAddressesReachTheBrowser) {
    start();
    // Post texts can carry addresses of any scheme, so these must be turned away before the
    // browser is asked.
    for (const char* bad : {"javascript:alert(1)", "file:///etc/passwd", "mailto:a@b.test", ""})
        EXPECT_FALSE(openURL(session, bad)) << bad;
    EXPECT_TRUE(env.ui->opened.empty());
    EXPECT_EQ(spoken().back(), "This address cannot be opened");
    // The scheme is compared without regard to case.
    EXPECT_TRUE(openURL(session, "HTTPS://a.test/"));
}

TEST_F(Actions, ListPickersOfferThePostsUsers) {
    start();
    auto bob = make_user("5", "bob"), ann = make_user("6", "ann");
    auto post = make_post("1", bob);
    // A boost involves two users. The one who boosted comes first and the author of the boosted
    // post second, in both the labels and the values.
    post->reblog = make_post("2", ann);
    add_to_list(session, post);
    remove_from_list(session, post);
    pump();
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0].title, "Add user to list");
    EXPECT_EQ(opened[0].kind, "list");
    EXPECT_EQ(opened[0].entries, (std::vector<std::string>{"bob", "ann"}));
    EXPECT_EQ(opened[0].users, (std::vector<std::string>{"bob", "ann"}));
    // The kind is what tells the removing picker from the adding one; both are given the same
    // post.
    EXPECT_EQ(opened[1].kind, "listr");
}

TEST_F(Actions, AnOpenerThatNobodyFilledSaysSo) {
    start();
    // With the openers cleared there is no dialog to call, so the command has to check for that
    // and speak instead.
    clear_openers();
    report_user(session, make_user("5", "bob"));
    EXPECT_EQ(spoken().back(), "Not available yet");
}

}  // namespace
}  // namespace vantry::test
