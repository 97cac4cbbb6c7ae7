// BlueskyAccount's reading operations against the local AT Protocol network.
#include <algorithm>
#include <set>

#include "integration/bluesky/bsky_network.h"

namespace vantry::test {
namespace {

using nlohmann::json;

// Reposts go in as "RP:" plus the text of the reposted post, so a repost of a post can't be
// mistaken for the post itself. The set drops order and duplicates, which suits the presence
// checks below.
std::set<std::string> texts(const std::vector<StatusPtr>& list) {
    std::set<std::string> out;
    for (const auto& s : list) out.insert(s->reblog ? "RP:" + s->reblog->text : s->text);
    return out;
}

// Sorted so that the expected lists don't depend on the order in which the service returns users.
// Unlike texts(), this keeps duplicates, so a user returned twice makes a comparison fail.
std::vector<std::string> handles(const std::vector<UserPtr>& users) {
    std::vector<std::string> out;
    for (const auto& u : users) out.push_back(u->acct);
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(BlueskyNetworkTest, TimelinesPageWithCursors) {
    auto dave = account("dave");
    EXPECT_EQ(dave->me()->acct, "dave.test");
    EXPECT_EQ(dave->max_chars(), 300);
    EXPECT_TRUE(dave->supports_feature("quote"));
    EXPECT_FALSE(dave->supports_feature("polls"));

    auto home = dave->get_home_timeline(100);
    ASSERT_FALSE(home.empty());
    // Bob and carol both reposted post1: two entries, neither hides the other.
    std::vector<StatusPtr> reposts;
    // s->id names the repost entry and s->reblog->id the post inside it, so the search has to go
    // by the inner id.
    for (const auto& s : home)
        if (s->reblog && s->reblog->id == seed["post1"]["uri"]) reposts.push_back(s);
    // Fatal on purpose: the next two lines index both entries.
    ASSERT_EQ(reposts.size(), 2u);
    EXPECT_NE(reposts[0]->id, reposts[1]->id);
    EXPECT_NE(reposts[0]->account->acct, reposts[1]->account->acct);
    // Users seen go to the cache.
    EXPECT_NE(dave->user_cache->lookup_by_id(seed["carol"]["did"]), nullptr);

    // Pages of three: an older page continues from the stored cursor.
    auto first = dave->get_home_timeline(3);
    ASSERT_EQ(first.size(), 3u);
    // Kept by value: the next two fetches change the stored cursor, and this one is compared with
    // it after each of them.
    auto cursor = dave->stored_cursor("home");
    ASSERT_TRUE(cursor);
    FetchOptions older;
    // The last entry of page one marks the request as one for older posts.
    older.max_id = first.back()->id;
    auto second = dave->get_home_timeline(3, older);
    ASSERT_EQ(second.size(), 3u);
    EXPECT_NE(second[0]->id, first[0]->id);
    EXPECT_NE(dave->stored_cursor("home"), cursor);
    // A refresh asks for the newest page again and replaces the cursor.
    FetchOptions refresh;
    // since_id names the newest entry already held, yet the page still comes back full and starts
    // with that same entry: it selects a refresh and does not cut the list off.
    refresh.since_id = first[0]->id;
    auto again = dave->get_home_timeline(3, refresh);
    ASSERT_EQ(again.size(), 3u);
    EXPECT_EQ(again[0]->id, first[0]->id);
    // The cursor is back where it stood after page one, so the next request for older posts would
    // fetch page two again.
    EXPECT_EQ(dave->stored_cursor("home"), cursor);

    // Author feed: with replies by default, without under the filter.
    auto alice_feed = dave->get_user_statuses(seed["alice"]["did"]);
    EXPECT_TRUE(texts(alice_feed).count("@bob.test Alice answers bob"));
    FetchOptions no_replies;
    no_replies.filter = "posts_no_replies";
    auto plain = dave->get_user_statuses(seed["alice"]["did"], 40, no_replies);
    // Without this, an empty result would also satisfy the check that the reply is absent.
    ASSERT_FALSE(plain.empty());
    EXPECT_FALSE(texts(plain).count("@bob.test Alice answers bob"));
    // Author feeds keep their cursor under "user_" plus the DID, apart from "home", so paging one
    // doesn't move the other.
    EXPECT_TRUE(dave->stored_cursor("user_" + seed["alice"]["did"].get<std::string>()));

    // A refusal of the service is reported with "user statuses".
    EXPECT_TRUE(dave->get_user_statuses("not a handle").empty());
    auto errors = new_errors();
    ASSERT_EQ(errors.size(), 1u);
    // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
    // rest of the message open.
    EXPECT_EQ(errors[0].rfind("Error in user statuses: ", 0), 0u) << errors[0];

    auto bob = account("bob");
    auto likes = bob->get_favourites();
    EXPECT_TRUE(texts(likes).count("Hello from alice (post 1)"));

    EXPECT_TRUE(dave->get_conversations().empty());
    EXPECT_TRUE(dave->get_list_timeline("x").empty());
}

TEST_F(BlueskyNetworkTest, NotificationsAndMentions) {
    auto alice = account("alice");
    // Counted against this seed's posts: a reused network holds earlier seeds too.
    const std::set<std::string> mention_ids = {seed["reply"]["uri"], seed["mention"]["uri"],
                                               seed["quote"]["uri"], seed["quoteMedia"]["uri"]};
    auto notes = alice->get_notifications(100);
    // A multiset, because the checks below need counts: in a set the two reposts of post1 would
    // become one.
    std::multiset<std::string> types;
    for (const auto& n : notes) {
        // Follows carry no post to tie them to this seed, so earlier seeds may add to them and the
        // check below is "at least 3". Likes and reposts are narrowed to this seed's post1, which
        // allows exact counts.
        if (n->type == "follow") types.insert(n->type);
        if (n->type == "mention") types.insert(n->type);
        if (n->type == "favourite" || n->type == "reblog") {
            ASSERT_NE(n->status, nullptr) << n->type;  // the liked post, fetched
            if (n->status->id == seed["post1"]["uri"]) types.insert(n->type);
        }
    }
    EXPECT_EQ(types.count("mention"), 0u);  // mentions_in_notifications is off
    EXPECT_EQ(types.count("reblog"), 2u);
    EXPECT_EQ(types.count("favourite"), 1u);
    EXPECT_GE(types.count("follow"), 3u);

    // Same user and same request; only the second argument differs, and the mentions go from 0 to
    // 4.
    auto with_mentions = account("alice", true)->get_notifications(100);
    size_t mentions = std::count_if(with_mentions.begin(), with_mentions.end(), [&](const auto& n) {
        return n->type == "mention" && n->status && mention_ids.count(n->status->id);
    });
    EXPECT_EQ(mentions, 4u);  // a mention, a reply and two quotes

    auto mentioned = alice->get_mentions(100);
    std::set<std::string> ids;
    for (const auto& s : mentioned) {
        ASSERT_TRUE(s->_notification_id);
        EXPECT_EQ(*s->_notification_id, s->id);
        if (mention_ids.count(s->id)) ids.insert(s->id);
    }
    // Only members of mention_ids were inserted, so the sets differ exactly when one of the four
    // is missing.
    EXPECT_EQ(ids, mention_ids);
    EXPECT_TRUE(alice->stored_cursor("notifications"));
    EXPECT_TRUE(new_errors().empty());
}

TEST_F(BlueskyNetworkTest, PostsThreadsUsersAndFeeds) {
    auto bob = account("bob");
    auto post2 = bob->get_status(seed["post2"]["uri"]);
    ASSERT_NE(post2, nullptr);
    ASSERT_TRUE(post2->_facet_links);
    EXPECT_EQ(post2->mentions.size(), 1u);
    // One extra character gives a URI that names no post. The result is null, and the check
    // further down requires that no error was reported for it.
    EXPECT_EQ(bob->get_status(seed["post1"]["uri"].get<std::string>() + "x"), nullptr);

    auto quote = bob->get_status(seed["quote"]["uri"]);
    ASSERT_NE(quote, nullptr);
    ASSERT_NE(quote->quote, nullptr);
    EXPECT_EQ(quote->quote->id, seed["post2"]["uri"]);

    auto deep = bob->get_status_context(seed["reply2"]["uri"]);
    // The thread is post1, reply, reply2. Ancestors run from the root down to the direct parent.
    ASSERT_EQ(deep.ancestors.size(), 2u);
    EXPECT_EQ(deep.ancestors[0]->id, seed["post1"]["uri"]);
    EXPECT_EQ(deep.ancestors[1]->id, seed["reply"]["uri"]);
    EXPECT_TRUE(deep.descendants.empty());
    auto top = bob->get_status_context(seed["post1"]["uri"]);
    EXPECT_TRUE(top.ancestors.empty());
    // Descendants come as one flat list with the parent before its child, although reply2 answers
    // reply and not post1.
    ASSERT_EQ(top.descendants.size(), 2u);
    EXPECT_EQ(top.descendants[0]->id, seed["reply"]["uri"]);
    EXPECT_EQ(top.descendants[1]->id, seed["reply2"]["uri"]);
    EXPECT_TRUE(new_errors().empty());

    auto alice = bob->get_user("alice.test");
    ASSERT_NE(alice, nullptr);
    EXPECT_EQ(alice->id, seed["alice"]["did"]);
    // In the AT Protocol this field holds the URI of the follow record and is absent when there is
    // no follow, so a string means that bob follows alice.
    EXPECT_TRUE(alice->platform_attr("viewer")["following"].is_string());
    EXPECT_EQ(bob->lookup_user_by_name("carol.test")->id, seed["carol"]["did"]);
    EXPECT_NE(bob->user_cache->lookup_by_name("alice.test"), nullptr);

    // The second argument is the page size and the third the limit on pages: 1 x 2 stops at two of
    // alice's three followers, while 1 x 10 below gets them all.
    EXPECT_EQ(bob->get_followers(seed["alice"]["did"], 1, 2).size(), 2u);
    EXPECT_EQ(handles(bob->get_followers(seed["alice"]["did"], 1, 10)),
              (std::vector<std::string>{"bob.test", "carol.test", "dave.test"}));
    EXPECT_EQ(handles(bob->get_following(seed["dave"]["did"], 80, 1)),
              (std::vector<std::string>{"alice.test", "bob.test", "carol.test"}));

    // Errors: reported under the operation's context, with the empty result.
    EXPECT_EQ(bob->get_user("nobody.test"), nullptr);
    EXPECT_TRUE(
        bob->get_status_context("at://did:plc:nobody/app.bsky.feed.post/x").ancestors.empty());
    EXPECT_TRUE(bob->get_feed_timeline("at://did:plc:nobody/app.bsky.feed.generator/none").empty());
    auto errors = new_errors();
    // One error for each of the three failing calls, in call order, which the indexes below rely
    // on.
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors[0], "Error in get user: InvalidRequest: Profile not found");
    EXPECT_EQ(errors[1].rfind("Error in thread context: ", 0), 0u) << errors[1];
    EXPECT_EQ(errors[2].rfind("Error in feed: ", 0), 0u) << errors[2];

    // The network offers no custom feeds: the saved list falls back to the popular ones.
    auto feeds = bob->get_saved_feeds();
    // Passes on an empty list as well; what is fixed here is that a feed's id is its URI.
    for (const auto& f : feeds) EXPECT_EQ(f.id, f.uri);
}

}  // namespace
}  // namespace vantry::test
