// The item commands run by handler name against a recording backend: the like and
// boost toggles (direction x preference x answer), the state on every copy, a
// refused change, bookmarks on Bluesky, the user toggles with their relation, the
// pickers of an item's users, Open post URL, follow requests and Speak user.
#include "main_window/item_commands.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "unit/main_window/command_env.h"

namespace vantry::test {
namespace {

using ItemCommands = CommandTest;

// The rows pair the state of the post with the preference and the answer, and give the request,
// cue, counter and question expected from them. Undoing a like or a boost is expected to leave the
// counter at 0, so the counters tell what was sent and not what still stands.
TEST_F(ItemCommands, LikeAndBoostFollowTheirPreferenceAndAnswer) {
    struct Case {
        const char* handler;
        bool flag_set;
        bool ask, yes;
        std::vector<std::string> sent, cues;
        const char* counter;
        long long count;
        std::string question;
    } cases[] = {
        {"OnLikeToggle", false, false, false, {"favourite 7"}, {"like"}, "favourites_sent", 1, ""},
        {"OnLikeToggle",
         false,
         true,
         false,
         {},
         {},
         "favourites_sent",
         0,
         "Are you sure you want to favorite this post?"},
        {"OnLikeToggle",
         true,
         true,
         true,
         {"unfavourite 7"},
         {"unlike"},
         "favourites_sent",
         0,
         "Are you sure you want to unfavorite this post?"},
        {"OnBoostToggle",
         false,
         true,
         true,
         {"boost 7"},
         {"send_repost"},
         "boosts_sent",
         1,
         "Are you sure you want to boost this post?"},
        {"OnBoostToggle", true, false, false, {"unboost 7"}, {"delete"}, "boosts_sent", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.handler) + (c.flag_set ? " set" : " clear"));
        // The fixture is torn down and set up by hand between rows because the checks below
        // compare whole lists. A request or cue left from the row before would make the next
        // comparison fail.
        TearDown();
        env.ui->questions.clear();
        SetUp();
        start();
        const bool like = std::string(c.handler) == "OnLikeToggle";
        // The four confirmation preferences get the same value, so a row need not say which of
        // them its direction reads.
        for (const char* key :
             {"confirm_favorite", "confirm_unfavorite", "confirm_boost", "confirm_unboost"})
            env.app.prefs->set(key, c.ask);
        env.app.prefs->set(c.counter, 0);
        // Answer 1 is Yes and 2 is No. Rows that do not ask also carry No here, yet expect their
        // request to go out, which shows that the answer plays no part when the preference is off.
        answer(c.yes ? 1 : 2);
        auto post = make_post("7", make_user("5", "bob"));
        (like ? post->favourited : post->reblogged) = c.flag_set;
        show("Home", "home", {post});
        run(c.handler);
        EXPECT_EQ(backend->sent, c.sent);
        EXPECT_EQ(cues(), c.cues);
        EXPECT_EQ(counter(c.counter), c.count);
        if (c.question.empty()) {
            EXPECT_TRUE(env.ui->questions.empty());
        } else {
            // The size is asserted, not just expected, because the next line reads the first
            // element.
            ASSERT_EQ(env.ui->questions.size(), 1u);
            EXPECT_EQ(env.ui->questions[0].text, c.question);
        }
        const bool now = like ? post->is_favourited() : post->is_reblogged();
        // A request that went out must have flipped the flag, and a declined one must have left
        // it. In the second row the flag is clear, the answer is No and nothing is sent, so it
        // must still be clear.
        EXPECT_EQ(now, c.sent.empty() ? c.flag_set : !c.flag_set);
    }
}

// Post 700 exists here as three separate objects: the post in home, the one inside a boost, and a
// mentions entry with an id of its own. One like has to set the flag on them together.
TEST_F(ItemCommands, ALikeReachesEveryCopyOfThePost) {
    start();
    auto bob = make_user("5", "bob"), ann = make_user("6", "ann");
    auto in_home = make_post("700", bob);
    auto boost = make_post("701", ann);
    // This is a second object with the id 700, not the pointer used in home. The flag can
    // therefore arrive here only by matching ids, not by sharing.
    boost->reblog = make_post("700", bob);
    show("Home", "home", {boost, in_home}, false);
    auto entry = make_post("n1", bob);  // the same post in the mentions timeline
    // The entry itself is called n1, so both the request and the matching must go by this field.
    // The request expected below names 700, not n1.
    entry->_original_status_id = "700";
    show("Mentions", "mentions", {entry});
    run("OnLikeToggle");
    EXPECT_EQ(backend->sent, std::vector<std::string>{"favourite 700"});
    EXPECT_TRUE(in_home->is_favourited());
    EXPECT_TRUE(boost->reblog->is_favourited());
    EXPECT_TRUE(entry->is_favourited());
    // Three copies changed, but one request was made, so the counter rises by one.
    EXPECT_EQ(counter("favourites_sent"), 1);
}

// A change can fail in two ways: the backend answers false, which gives a general message, or it
// throws, which gives the text of the exception. In both cases the flags and the like counter must
// stay as they were.
TEST_F(ItemCommands, ARefusedOrFailedChangeIsReportedAndNotTaken) {
    start();
    auto post = make_post("7", make_user("5", "bob"));
    show("Home", "home", {post});
    backend->answer = false;
    run("OnLikeToggle");
    // The answer is put back to true so that the boost fails through the exception alone.
    backend->answer = true;
    backend->failure = std::make_exception_ptr(Error("boom"));
    run("OnBoostToggle");
    EXPECT_EQ(errors(), (std::vector<std::string>{
                            "Error in toggle favourite: The server did not accept the change",
                            "Error in toggle boost: boom"}));
    EXPECT_FALSE(post->is_favourited());
    EXPECT_FALSE(post->is_reblogged());
    EXPECT_EQ(cues(), (std::vector<std::string>{"error", "error"}));
    EXPECT_EQ(counter("favourites_sent"), 0);

    // A backend that reported why it refused is not reported a second time.
    backend->failure = nullptr;
    backend->answer = false;
    // With this text set the backend reports the refusal itself, under a shorter name: "favourite"
    // where the command says "toggle favourite". The prefixes below tell the two sources apart.
    backend->reports_refusal = "Blocked by the author";
    run("OnLikeToggle");
    run("OnBoostToggle");
    // Two errors stand from the first half and each new run may add one, making four. If the
    // command also reported its general message, there would be six.
    EXPECT_EQ(errors().size(), 4u);
    EXPECT_EQ(errors()[2], "Error in favourite: Blocked by the author");
    EXPECT_EQ(errors()[3], "Error in boost: Blocked by the author");
    EXPECT_FALSE(post->is_favourited());
}

TEST_F(ItemCommands, ARemotePostIsResolvedBeforeTheQuestionAndOnlyOnce) {
    start();
    env.app.prefs->set("confirm_favorite", true);
    // The first run is answered No, so whatever reaches the backend in that run was sent without
    // the user's consent to the like.
    answer(2);
    auto post = make_post("r1", make_user("5", "bob@other.test"));
    post->_instance_url = "https://other.test";
    // The backend knows the remote post r1 under the id h1 on the user's own server, and the like
    // has to name that id.
    backend->home_ids["r1"] = "h1";
    show("Other", "home", {post});
    run("OnLikeToggle");
    // The lookup is recorded although the like was declined, which places it before the question.
    EXPECT_EQ(backend->sent, std::vector<std::string>{"lookup r1"});
    EXPECT_EQ(post->_resolved_id, "h1");
    answer(1);
    run("OnLikeToggle");
    // The id kept on the post by the first run is used again, so the second run adds the like but
    // no second lookup.
    EXPECT_EQ(backend->sent, (std::vector<std::string>{"lookup r1", "favourite h1"}));
}

TEST_F(ItemCommands, BookmarksOnBlueskyAreRefusedAloud) {
    start("bluesky");
    show("Home", "home", {make_post("at://x/app.bsky.feed.post/1", make_user("did:b", "b"))});
    run("OnBookmarkToggle");
    EXPECT_EQ(spoken(), std::vector<std::string>{"Bookmarks are not supported on Bluesky"});
    EXPECT_TRUE(backend->sent.empty());
}

TEST_F(ItemCommands, UserCommandsOfferTheItemsUsersWithoutTheSignedInUser) {
    start();
    auto bob = make_user("5", "bob"), ann = make_user("6", "ann");
    auto boost = make_post("2", ann);
    boost->reblog = make_post("1", bob);
    auto own = make_post("3", me);
    auto tl = show("Home", "home", {boost, own});
    run("OnFollowToggle");
    run("OnUserProfile");
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0].title, "Follow/Unfollow User");
    EXPECT_EQ(opened[0].kind, "follow_toggle");
    EXPECT_EQ(opened[0].entries, (std::vector<std::string>{"ann", "bob"}));
    // The follow picker gets names alone, while the profile picker checked below also gets users.
    EXPECT_TRUE(opened[0].users.empty());  // handles only
    EXPECT_EQ(opened[1].kind, "profile_direct");
    EXPECT_EQ(opened[1].users, (std::vector<std::string>{"ann", "bob"}));

    tl->set_index(1);  // the user's own post that mentions nobody
    run("OnBlockToggle");
    run("OnReportUser");
    run("OnUserProfile");
    // Three commands ran but two phrases are expected: blocking and reporting stop when there is
    // no user, while the profile command goes on to open its dialog.
    EXPECT_EQ(spoken(), (std::vector<std::string>{"No user found", "No user found"}));
    ASSERT_EQ(opened.size(), 3u);
    EXPECT_EQ(opened[2].title, "User Profile");  // opens empty, for a typed handle
    EXPECT_TRUE(opened[2].entries.empty());
}

TEST_F(ItemCommands, ARelationThatCannotBeLearntIsReportedAndNothingIsSent) {
    start();  // Mastodon without a client: the relationships request cannot be made
    show("Home", "home", {make_post("1", make_user("5", "bob"))});
    run("OnFollowToggle");
    run("OnBlockToggle");
    EXPECT_TRUE(backend->sent.empty());
    ASSERT_EQ(errors().size(), 2u);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The reason after the colon is left open and printed on failure.
    EXPECT_EQ(errors()[0].rfind("Error in toggle follow: ", 0), 0u) << errors()[0];
    EXPECT_EQ(errors()[1].rfind("Error in toggle block: ", 0), 0u) << errors()[1];
}

// The user shown in the timeline carries no viewer state, while the backend holds a record with
// the same id that says he is followed. Expecting an unfollow proves that the direction comes from
// the fetched record.
TEST_F(ItemCommands, BlueskyUserTogglesReadTheFreshViewerState) {
    start("bluesky");
    auto bob = make_user("did:plc:bob", "bob.test");
    auto fresh = make_user("did:plc:bob", "bob.test");
    fresh->_platform_data = {{"viewer", {{"following", "at://follow"}, {"muted", false}}}};
    backend->users = {fresh};
    show("Home", "home", {make_post("at://did:plc:bob/app.bsky.feed.post/1", bob)});
    env.app.prefs->set("confirm_unfollow", true);
    answer(1);
    run("OnFollowToggle");
    EXPECT_EQ(env.ui->questions.back().text, "Are you sure you want to unfollow bob.test?");
    EXPECT_EQ(backend->sent.back(), "unfollow did:plc:bob");
    EXPECT_EQ(spoken().back(), "Unfollowed bob.test");

    // Blocking asks by default; No sends nothing. Muting asks nothing and mutes.
    answer(2);
    run("OnBlockToggle");
    EXPECT_EQ(env.ui->questions.back().text, "Are you sure you want to block bob.test?");
    EXPECT_EQ(env.ui->questions.back().title, "Confirm Block");
    // Still just the unfollow from before, so the declined block sent nothing.
    EXPECT_EQ(backend->sent.size(), 1u);
    // The number of questions is noted first, so that an unchanged count afterwards shows that
    // muting did not ask.
    const auto asked = env.ui->questions.size();
    run("OnMuteToggle");
    EXPECT_EQ(env.ui->questions.size(), asked);
    EXPECT_EQ(backend->sent.back(), "mute did:plc:bob");
    EXPECT_EQ(cues(), (std::vector<std::string>{"unfollow", "mute"}));
}

TEST_F(ItemCommands, OpenPostUrlBuildsBlueskyAddressesFromTheRecordKey) {
    start("bluesky");
    auto bob = make_user("did:plc:bob", "bob.test");
    auto post = make_post("at://did:plc:bob/app.bsky.feed.post/3kabc", bob);
    // The id of a repost entry goes on after the record key with ":repost:" and the reposter. The
    // address expected for it must end at 3kabc, without that tail.
    auto entry = make_post("at://did:plc:bob/app.bsky.feed.post/3kabc:repost:did:plc:ann",
                           make_user("did:plc:ann", "ann.test"));
    entry->reblog = make_post("at://did:plc:bob/app.bsky.feed.post/3kabc", bob);
    EXPECT_EQ(post_web_address(*session, *post), "https://bsky.app/profile/bob.test/post/3kabc");
    EXPECT_EQ(post_web_address(*session, *entry), "https://bsky.app/profile/ann.test/post/3kabc");
    // An address that is not a web address must not be handed to the system to open, so the list
    // of opened addresses stays empty.
    post->url = "javascript:alert(1)";
    show("Home", "home", {post});
    run("OnTweetUrl");
    EXPECT_TRUE(env.ui->opened.empty());

    // Starting again without an argument gives a Mastodon session, where the address is built from
    // the server, the handle and the post id.
    start();
    EXPECT_EQ(post_web_address(*session, *make_post("9", make_user("5", "bob"))),
              "https://home.test/@bob/9");
}

TEST_F(ItemCommands, FollowRequestsAreAnsweredOnlyFromAFollowRequest) {
    start();
    auto bob = make_user("5", "bob");
    // Both notifications come from bob, so what decides between them is the kind of notification,
    // not the user.
    auto tl = show(
        "Notifications", "notifications",
        {make_notification("2", "follow", bob), make_notification("1", "follow_request", bob)});
    run("OnAcceptFollowRequest");
    EXPECT_TRUE(backend->sent.empty());
    tl->set_index(1);
    run("OnAcceptFollowRequest");
    run("OnRejectFollowRequest");
    // The requests carry the id of the user, 5, and not that of the notification, 1.
    EXPECT_EQ(backend->sent, (std::vector<std::string>{"accept 5", "reject 5"}));
    EXPECT_EQ(spoken(), (std::vector<std::string>{"Accepted follow request from bob",
                                                  "Rejected follow request from bob"}));
    EXPECT_EQ(cues(), (std::vector<std::string>{"follow", "unfollow"}));
}

TEST_F(ItemCommands, SpeakUserNamesAMentionsAuthorOnce) {
    start();
    auto bob = make_user("5", "bob"), ann = make_user("6", "ann");
    auto mention = make_post("1", bob);
    auto notification = make_notification("9", "mention", bob, mention);
    EXPECT_EQ(speak_user_handles(*session, notification, true, false),
              std::vector<std::string>{"bob"});
    auto boost = make_post("3", ann);
    boost->reblog = make_post("2", bob);
    // The author of the boosted post comes before the booster here, the reverse of the order the
    // user pickers offer.
    EXPECT_EQ(speak_user_handles(*session, boost, false, false),
              (std::vector<std::string>{"bob", "ann"}));
}

TEST_F(ItemCommands, ConversationMuteTogglesAndDeleteAsksWhenAskedTo) {
    start();
    auto post = make_post("7", make_user("5", "bob"));
    show("Home", "home", {post});
    // The same command runs twice with no reload in between. The second run must undo the first,
    // so the new state has to be remembered after the first request.
    run("OnMuteConversationToggle");
    run("OnMuteConversationToggle");
    EXPECT_EQ(backend->sent,
              (std::vector<std::string>{"mute_conversation 7", "unmute_conversation 7"}));
    EXPECT_EQ(spoken(), (std::vector<std::string>{"Conversation muted", "Conversation unmuted"}));

    env.app.prefs->set("confirm_delete", true);
    answer(2);
    run("OnDelete");
    EXPECT_EQ(env.ui->questions.back().text, "Are you sure you want to delete this post?");
    // The two requests are those of the conversation mute, so the declined deletion sent none.
    EXPECT_EQ(backend->sent.size(), 2u);
}

TEST_F(ItemCommands, EditRefusesOthersPostsAndBoosts) {
    start();
    auto own = make_post("1", me);
    auto boost = make_post("2", me);
    // The user made both the boost and the post inside it, so the refusal can only come from the
    // item being a boost.
    boost->reblog = own;
    auto tl = show("Home", "home", {make_post("3", make_user("5", "bob")), boost, own});
    run("OnEdit");
    tl->set_index(1);
    run("OnEdit");
    EXPECT_EQ(spoken(), (std::vector<std::string>{"You can only edit your own posts",
                                                  "You can only edit your own posts"}));
    tl->set_index(2);
    run("OnEdit");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].kind, "edit");
}

}  // namespace
}  // namespace vantry::test
