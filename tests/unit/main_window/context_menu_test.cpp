// The item context menu's entries by kind of timeline, kind of notification,
// relation and network, whose relation its labels follow, and how that
// relation is learnt (Bluesky viewer state; whatever is not learnt keeps the
// starting labels).
#include "main_window/context_menu.h"

#include <gtest/gtest.h>

#include "timelines/timeline_kinds.h"
#include "unit/session/session_env.h"

namespace vantry::test {
namespace {

using sessenv::SessionEnv;

// "Label|Label|-|Label": the labels in order, "-" for a separator.
std::string labels(const std::vector<MenuEntry>& entries) {
    std::string out;
    for (const auto& e : entries) {
        // Entries are joined as they come, so a separator at the start, at the end or next to
        // another one stays visible as "-" and fails the comparison.
        if (!out.empty()) out += "|";
        out += e.is_separator() ? "-" : e.label;
    }
    return out;
}

bool has(const std::vector<MenuEntry>& entries, const std::string& label) {
    // Compares whole labels, so "Follow" is not found merely because "Follow hashtag" is in the
    // menu.
    for (const auto& e : entries)
        if (e.label == label) return true;
    return false;
}

// Only the network flag is on. With the other two off, a menu built from these facts has neither
// an edit entry nor the hashtag entries.
const MenuFacts kMastodon{true, false, false};
const MenuFacts kBluesky{false, false, false};

TEST(ContextMenu, APostOnMastodonWithEveryEntryAndItsCommand) {
    auto author = make_user("2", "ann");
    auto post = make_post("10", author);
    // Each state set here turns one label round: a favourited post gives "Unfavourite", a followed
    // author "Unfollow", and hidden boosts "Show boosts". What is left unset keeps its plain form,
    // such as "Boost" and "Mute user".
    post->favourited = true;
    post->_platform_data = json{{"tags", json::array({json{{"name", "cats"}}})}};
    Relation r;
    r.following = true;
    r.showing_reblogs = false;
    const auto entries =
        build_context_menu(timeline_kind("home"), TimelineItem(post), r, {true, true, true});
    EXPECT_EQ(labels(entries),
              "View post|Reply|Edit|Boost|Quote|Unfavourite|Bookmark|-|Copy to clipboard|Open URL "
              "in post|Open post URL|-|User timeline|User profile|Load conversation|-|Unfollow|"
              "Show boosts|Mute user|Block user|Report user|-|Follow hashtag|Unfollow hashtag|-|"
              "Mute conversation|-|Delete|Report post");
    // The handlers do not follow the state as the labels do: "Unfavourite" still runs OnLikeToggle
    // and "Unfollow" OnFollowToggle. The command itself finds out which way to go. The list ends
    // in a space because one follows each name.
    std::string handlers;
    for (const auto& e : entries)
        if (!e.is_separator()) handlers += e.handler + " ";
    EXPECT_EQ(handlers,
              "OnView OnReply OnEdit OnBoostToggle OnQuote OnLikeToggle OnBookmarkToggle onCopy "
              "OnUrl OnTweetUrl OnUserTimeline OnUserProfile OnConversation OnFollowToggle "
              "OnHideBoostsToggle OnMuteToggle OnBlockToggle OnReportUser OnFollowHashtag "
              "OnUnfollowHashtag OnMuteConversationToggle OnDelete OnReportPost ");
}

TEST(ContextMenu, ABoostFollowsTheBoostedPostsAuthorAndState) {
    auto booster = make_user("3", "booster");
    auto author = make_user("4", "followed");
    auto inner = make_post("20", author);
    // The states are set on the inner post only and the outer one stays bare, so "Unboost" and
    // "Unmute conversation" can come only from the boosted post.
    inner->reblogged = true;
    inner->muted = true;
    auto boost = make_post("21", booster);
    boost->reblog = inner;
    const auto& home = timeline_kind("home");
    // The last argument is the id of one's own account. It matters for conversations, where one's
    // own entry among the accounts has to be passed over.
    const MenuSubject s = context_menu_subject(home, TimelineItem(boost), "1");
    ASSERT_TRUE(s.user);
    EXPECT_EQ(s.user->acct, "followed");
    EXPECT_EQ(s.need, RelationNeed::full);
    Relation followed;
    followed.following = true;
    const auto entries = build_context_menu(home, TimelineItem(boost), followed, kMastodon);
    for (const char* label : {"Unfollow", "Hide boosts", "Unboost", "Unmute conversation"})
        EXPECT_TRUE(has(entries, label)) << label;
    // Not followed: no boosts entry at all (hiding boosts would follow the user).
    const auto unfollowed = build_context_menu(home, TimelineItem(boost), Relation{}, kMastodon);
    EXPECT_TRUE(has(unfollowed, "Follow"));
    EXPECT_FALSE(has(unfollowed, "Hide boosts") || has(unfollowed, "Show boosts"));
}

TEST(ContextMenu, NotificationsByType) {
    const auto& kind = timeline_kind("notifications");
    auto actor = make_user("5", "liker");
    auto mine = make_post("30", make_user("1", "me"));
    UniversalMedia image;
    image.type = "Image";
    mine->media_attachments.push_back(image);
    Relation followed;
    // Following and blocking are both set so that one relation can tell the kinds apart: a follow
    // notification shows "Unfollow" and "Unblock user", a follow request only "Unblock user".
    followed.following = true;
    followed.blocking = true;
    struct Row {
        NotificationPtr n;
        Relation relation;
        MenuFacts facts;
        const char* labels;
    } rows[] = {
        // A like of one's own post with an image: View image first, no posts-only entries.
        {make_notification("n1", "favourite", actor, mine), Relation{}, kMastodon,
         "View image|-|View post|Reply|Boost|Favourite|Bookmark|-|Copy to clipboard|Open URL in "
         "post|Open post URL|-|User timeline|User profile|Load conversation|-|Follow|Mute "
         "user|Block user|Report user|-|Mute conversation"},
        {make_notification("n2", "follow", actor), followed, kMastodon,
         "User profile|User timeline|-|Unfollow|Hide boosts|Mute user|Unblock user"},
        // A Bluesky follow from a user one already follows.
        {make_notification("n3", "follow", actor), followed, kBluesky,
         "User profile|User timeline|-|Unfollow|Mute user|Unblock user"},
        {make_notification("n4", "follow_request", actor), followed, kMastodon,
         "Accept follow request|Reject follow request|-|User profile|User timeline|-|Unblock "
         "user"},
        {make_notification("n5", "poll", actor, mine), Relation{}, kMastodon,
         "View poll results|-|View post|User profile|User timeline"},
        {make_notification("n6", "poll", actor), Relation{}, kMastodon, "View poll results"},
        // A notification without its post still gets its entries.
        {make_notification("n7", "mention", actor), Relation{}, kBluesky,
         "View post|Reply|Boost|Favourite|-|Copy to clipboard|Open URL in post|Open post "
         "URL|-|User timeline|User profile|Load conversation|-|Follow|Mute user|Block "
         "user|Report user"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.n->id);
        // The full list is compared, so an entry too many fails as surely as one that is missing.
        // The poll without a post, for example, must come down to its single entry, with no
        // separator after it.
        EXPECT_EQ(labels(build_context_menu(kind, TimelineItem(r.n), r.relation, r.facts)),
                  r.labels);
    }
    // Whose relation: the actor; a follow request only its blocking; a poll nobody's.
    const MenuSubject like = context_menu_subject(kind, TimelineItem(rows[0].n), "1");
    EXPECT_EQ(like.user, actor);
    // The request's menu has no follow, mute or boosts entry, so blocking is all that has to be
    // learnt for it.
    EXPECT_EQ(context_menu_subject(kind, TimelineItem(rows[3].n), "1").need,
              RelationNeed::blocking_only);
    EXPECT_EQ(context_menu_subject(kind, TimelineItem(rows[4].n), "1").need, RelationNeed::none);
    // Without an actor, the post's author.
    auto orphan = make_notification("n8", "status", nullptr, make_post("31", actor));
    EXPECT_EQ(context_menu_subject(kind, TimelineItem(orphan), "1").user, actor);
}

TEST(ContextMenu, PollsScheduledPostsConversationsAndBluesky) {
    const auto& home = timeline_kind("home");
    auto author = make_user("2", "ann");
    // Either flag alone is enough for the results: an expired poll can no longer be voted in, and
    // one already voted in shows how it stands. Only a poll with both flags false offers a vote.
    const std::pair<const char*, const char*> polls[] = {
        {R"({"expired":true,"voted":false})", "View poll results"},
        {R"({"expired":false,"voted":true})", "View poll results"},
        {R"({"expired":false,"voted":false})", "Vote in poll"},
    };
    for (const auto& [poll, label] : polls) {
        auto post = make_post("40", author);
        post->poll = json::parse(poll);
        const auto entries = build_context_menu(home, TimelineItem(post), Relation{}, kMastodon);
        // An assertion, not an expectation, because the next lines read the first two entries and
        // must not run on a shorter list.
        ASSERT_GE(entries.size(), 2u);
        EXPECT_EQ(entries[0].label, label) << poll;
        // Voting and viewing results share this handler; only the label tells them apart.
        EXPECT_EQ(entries[0].handler, "OnVotePoll");
        EXPECT_TRUE(entries[1].is_separator());
    }

    auto scheduled = make_post("41", author);
    EXPECT_EQ(labels(build_context_menu(timeline_kind("scheduled"), TimelineItem(scheduled),
                                        Relation{}, kMastodon)),
              "Delete scheduled post|-|Copy to clipboard");
    // A scheduled post has an author, but its menu has no entry about a user. Naming no subject
    // means that no relation has to be learnt for it.
    EXPECT_FALSE(
        context_menu_subject(timeline_kind("scheduled"), TimelineItem(scheduled), "1").user);

    // The conversation is raw server data. One's own id is the number 1 there but the text "1" in
    // the call below, so the two must be compared as text. With that account passed over, the pal
    // with id "7" is the subject.
    auto conversation = std::make_shared<ServerObject>();
    conversation->raw = json::parse(
        R"({"id":"c1","accounts":[{"id":1,"acct":"me"},{"id":"7","acct":"pen@pal.example"}]})");
    const auto& conversations = timeline_kind("conversations");
    const MenuSubject pal = context_menu_subject(conversations, TimelineItem(conversation), "1");
    ASSERT_TRUE(pal.user);
    EXPECT_EQ(pal.user->id, "7");
    EXPECT_EQ(pal.user->acct, "pen@pal.example");
    EXPECT_EQ(labels(build_context_menu(conversations, TimelineItem(conversation), Relation{},
                                        kMastodon)),
              "Open conversation|Reply to message|Send new message|-|Copy to clipboard|-|User "
              "profile|User timeline|-|Follow|Mute user|Block user");

    // A Bluesky post: no bookmark, boosts, hashtag or conversation-mute entries.
    auto post = make_post("at://did:plc:a/app.bsky.feed.post/1", author);
    // The relation and the last fact are set as for a menu with boosts and hashtag entries. That
    // these are absent all the same is due to the network alone.
    Relation followed;
    followed.following = true;
    const auto bsky = build_context_menu(home, TimelineItem(post), followed, {false, false, true});
    EXPECT_TRUE(has(bsky, "Unfollow"));
    for (const char* absent : {"Bookmark", "Hide boosts", "Follow hashtag", "Mute conversation"})
        EXPECT_FALSE(has(bsky, absent)) << absent;
    EXPECT_TRUE(has(bsky, "Quote"));
}

TEST(ContextMenu, TheRelationIsLearntFromTheViewerStateOrKeepsItsStartingValues) {
    SessionEnv env;
    auto bluesky = env.session(0, "bluesky");
    auto followed = make_user("did:plc:f", "f.test");
    // The two viewer fields have different forms: "following" is the address of the follow record,
    // and its presence means followed, while "muted" is a plain true or false. "blocking" is left
    // out, which reads as not blocked.
    followed->_platform_data = json{
        {"viewer", {{"following", "at://did:plc:me/app.bsky.graph.follow/1"}, {"muted", true}}}};
    Relation r = learn_menu_relation(*bluesky, {followed, RelationNeed::full});
    EXPECT_TRUE(r.following);
    EXPECT_TRUE(r.muting);
    EXPECT_FALSE(r.blocking);
    // A follow request on Bluesky learns nothing; nor does a record without viewer state.
    EXPECT_FALSE(learn_menu_relation(*bluesky, {followed, RelationNeed::blocking_only}).following);
    EXPECT_FALSE(
        learn_menu_relation(*bluesky, {make_user("did:plc:x", "x.test"), RelationNeed::full})
            .following);

    // A Mastodon account whose request cannot be made: the starting values, and
    // so the labels "Follow", "Mute user", "Block user" and no boosts entry.
    auto mastodon_session = env.session(1, "mastodon");
    r = learn_menu_relation(*mastodon_session, {make_user("9", "nine"), RelationNeed::full});
    EXPECT_FALSE(r.following || r.muting || r.blocking);
    // Starts as true, unlike the other three, so a relation that was not learnt does not claim
    // that boosts are hidden.
    EXPECT_TRUE(r.showing_reblogs);
}

TEST(ContextMenu, FactsOfTheAccountAndItem) {
    SessionEnv env;
    auto s = env.session(0, "mastodon");
    // The author is the session's own user, which is what makes the post editable; the post by
    // "ann" below differs in that and in having a hashtag.
    auto own = make_post("50", s->me);
    auto other = make_post("51", make_user("2", "ann"));
    other->_platform_data = json{{"tags", json::array({json{{"name", "cats"}}})}};
    const auto& home = timeline_kind("home");
    MenuFacts f = context_menu_facts(*s, home, TimelineItem(own));
    EXPECT_TRUE(f.mastodon);
    EXPECT_TRUE(f.can_edit);
    EXPECT_FALSE(f.has_hashtags);
    f = context_menu_facts(*s, home, TimelineItem(other));
    EXPECT_FALSE(f.can_edit);
    EXPECT_TRUE(f.has_hashtags);
    // A boost of one's own post is never edited; its hashtags are the boosted post's.
    auto boost = make_post("52", make_user("3", "b"));
    // The boost itself carries no tags, so the hashtag found for it must have been read from the
    // post inside.
    boost->reblog = other;
    f = context_menu_facts(*s, home, TimelineItem(boost));
    EXPECT_FALSE(f.can_edit);
    EXPECT_TRUE(f.has_hashtags);
    // The optional last argument supplies a post's hashtags in place of the usual reading. Its
    // empty list wins although the post's own data names "cats".
    f = context_menu_facts(*s, home, TimelineItem(other),
                           [](const UniversalStatus&) { return std::vector<std::string>{}; });
    EXPECT_FALSE(f.has_hashtags);
}

}  // namespace
}  // namespace vantry::test
