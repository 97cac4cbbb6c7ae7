/*
 * Checks the records that posts, users and notifications are turned into, and the cache that
 * remembers users. The record tests cover reading attributes out of the raw platform object, which
 * values set on the record override, and what equality takes into account. The cache tests follow
 * users in, directly or by way of a notification and its posts, and out again by id or name. The
 * two lookups treat a miss differently: an id is queued for later, while a name may be passed to a
 * callback whose user is then stored.
 */
#include <gtest/gtest.h>

#include <string>

#include "models/notification.h"
#include "models/status.h"
#include "models/user.h"

namespace vantry {
namespace {

UserPtr make_user(const std::string& id, const std::string& acct,
                  const std::string& platform = "mastodon") {
    auto u = std::make_shared<UniversalUser>();
    u->id = id;
    u->acct = acct;
    u->username = acct.substr(0, acct.find('@'));
    u->display_name = acct;
    u->_platform = platform;
    return u;
}

TEST(ModelsRecords, PlatformAttrFallsThroughToRawObject) {
    UniversalStatus s;
    s._platform_data = json{{"favourited", true},
                            {"language", "de"},
                            {"_pinned", true},
                            {"edited_at", nullptr},
                            {"indexedAt", "x"}};
    EXPECT_EQ(s.platform_attr("language"), "de");
    EXPECT_TRUE(s.platform_attr("edited_at").is_null());
    // The pointer tells a stored null from a missing key, which a null value alone cannot.
    ASSERT_NE(s.find_platform_attr("edited_at"), nullptr);  // present, value null
    EXPECT_EQ(s.find_platform_attr("missing"), nullptr);
    EXPECT_EQ(s.find_platform_attr("_pinned"), nullptr);  // underscore names never fall through
    EXPECT_EQ(s.platform_attr("indexed_at"), "x");        // camel-case spelling found too
    // Nothing is set on the record yet, so the raw object's true decides.
    EXPECT_TRUE(s.is_favourited());
    s.favourited = false;  // set on the record: the raw object no longer decides
    EXPECT_FALSE(s.is_favourited());

    // With neither a raw object nor a value on the record, the answer is false rather than an
    // error.
    UniversalStatus from_cache;  // no raw object
    EXPECT_EQ(from_cache.find_platform_attr("favourited"), nullptr);
    EXPECT_FALSE(from_cache.is_favourited());
    from_cache.favourited = true;
    EXPECT_TRUE(from_cache.is_favourited());
}

TEST(ModelsRecords, PlatformAttrPointsIntoRawObject) {
    UniversalUser u;
    u._platform_data = json{{"viewer", {{"following", nullptr}}}};
    (*u.find_platform_attr("viewer"))["following"] = "at://follow";
    // The write above went through the returned pointer and shows up here, so callers get the raw
    // object's own value and not a copy.
    EXPECT_EQ(u._platform_data["viewer"]["following"], "at://follow");
}

TEST(ModelsRecords, UserEqualityByIdAndNetwork) {
    auto a = make_user("1", "alice");
    auto b = make_user("1", "someone-else");
    auto c = make_user("1", "alice", "bluesky");
    // The accts differ, but id and platform agree, and that is enough.
    EXPECT_EQ(*a, *b);
    EXPECT_NE(*a, *c);
    UniversalUserHash h;
    // Equal users must hash alike, or unordered containers would hold the same user twice. No
    // check is made that unequal users differ, since collisions are allowed.
    EXPECT_EQ(h(*a), h(*b));
}

TEST(ModelsRecords, StatusEqualityComparesDeclaredFieldsDeeply) {
    // Each call builds new nested objects, so two results can be equal only if account and reblog
    // are compared by content; comparing pointers would fail.
    auto make = [] {
        auto s = std::make_shared<UniversalStatus>();
        s->id = "5";
        s->account = make_user("1", "alice");
        s->reblog = std::make_shared<UniversalStatus>();
        s->reblog->id = "4";
        s->media_attachments.push_back(UniversalMedia{"m", "image", "u", {}, {}, nullptr});
        return s;
    };
    auto a = make(), b = make();
    EXPECT_EQ(*a, *b);
    b->_display_cache = "line";  // annotations are not part of equality
    EXPECT_EQ(*a, *b);
    b->reblog->id = "3";
    EXPECT_NE(*a, *b);
    // Rebuilt so that the alt text is the only difference; the changed reblog id would otherwise
    // hide whether media are compared.
    b = make();
    b->media_attachments[0].description = "alt";
    EXPECT_NE(*a, *b);
}

TEST(ModelsUserCache, AddKeepsOneEntryNewestFirstAndCapsSize) {
    UserCache cache("/nowhere", "mastodon", "1");
    cache.add_user(make_user("1", "alice"));
    cache.add_user(make_user("2", "bob"));
    // Adding alice again moves her to the front instead of making a second entry: 1, 2, 1 leaves
    // the order 1, 2.
    cache.add_user(make_user("1", "alice"));
    // A null user is ignored, so callers need not check first.
    cache.add_user(nullptr);
    auto all = cache.get_all_users();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]->id, "1");
    EXPECT_EQ(all[1]->id, "2");

    cache.clear();
    // The <= is deliberate: ids 0 to 500 make 501 users, one more than the cache holds.
    for (int i = 0; i <= static_cast<int>(UserCache::MAX_CACHE_SIZE); ++i)
        cache.add_user(make_user(std::to_string(i), "u" + std::to_string(i)));
    all = cache.get_all_users();
    ASSERT_EQ(all.size(), UserCache::MAX_CACHE_SIZE);
    EXPECT_EQ(all.front()->id, "500");
    EXPECT_EQ(all.back()->id, "1");  // "0", added longest ago, was pushed out
    cache.add_user(make_user("x", "x"));
    EXPECT_EQ(all.size(), UserCache::MAX_CACHE_SIZE);  // a returned list is a snapshot
    EXPECT_EQ(all.front()->id, "500");
}

TEST(ModelsUserCache, AddsUsersOfStatusAndNotification) {
    UserCache cache;
    auto post = std::make_shared<UniversalStatus>();
    post->account = make_user("1", "booster");
    post->reblog = std::make_shared<UniversalStatus>();
    post->reblog->account = make_user("2", "author");
    post->reblog->quote = std::make_shared<UniversalStatus>();  // not visited
    post->reblog->quote->account = make_user("9", "nested");
    post->quote = std::make_shared<UniversalStatus>();
    post->quote->account = make_user("3", "quoted");
    UniversalNotification n;
    n.account = make_user("4", "notifier");
    n.status = post;
    // Users are added in the order notifier, booster, author, quoted, that is 4, 1, 2, 3. The
    // newest comes first when listed, hence 3, 2, 1, 4. User 9 sits one level deeper, in the
    // boosted post's own quote, and stays out.
    cache.add_users_from_notification(n);
    std::vector<std::string> ids;
    for (const auto& u : cache.get_all_users()) ids.push_back(u->id);
    EXPECT_EQ(ids, (std::vector<std::string>{"3", "2", "1", "4"}));
}

TEST(ModelsUserCache, LookupByIdQueuesEachMissOnce) {
    UserCache cache;
    cache.add_user(make_user("1", "alice"));
    EXPECT_EQ(cache.lookup_by_id("1")->acct, "alice");
    EXPECT_EQ(cache.lookup_by_id("7"), nullptr);
    // The second miss on 7 must not queue it again; the queue keeps the order of first misses.
    EXPECT_EQ(cache.lookup_by_id("7"), nullptr);
    EXPECT_EQ(cache.lookup_by_id("8"), nullptr);
    EXPECT_EQ(cache.unknown_users(), (std::vector<std::string>{"7", "8"}));
    // Looking at the queue leaves it as it is, whereas taking it hands over the ids and empties
    // it.
    EXPECT_EQ(cache.take_unknown_users(), (std::vector<std::string>{"7", "8"}));
    EXPECT_TRUE(cache.unknown_users().empty());
}

TEST(ModelsUserCache, LookupByNameIsExactOnAcct) {
    UserCache cache;
    cache.add_user(make_user("1", "alice@remote.social"));
    cache.add_user(make_user("2", "alicex"));
    cache.add_user(make_user("3", "bob"));
    struct Case {
        const char* name;
        const char* expected_id;  // nullptr: nothing
    } cases[] = {
        {"@@Alice@Remote.Social", "1"},
        {"alice@remote.social", "1"},
        {"BOB", "3"},
        {"@bob", "3"},
        {"alice", nullptr},  // never the remote "alice@..." nor "alicex"
        {"ali", nullptr},
        {"bob@remote.social", nullptr},
        {"@", nullptr},
    };
    // Leading @ signs are stripped, however many, and case is ignored, but the rest has to equal
    // the whole acct. A lone @ leaves an empty name, which finds nobody.
    for (const auto& c : cases) {
        auto u = cache.lookup_by_name(c.name);
        if (c.expected_id) {
            // Stops the test here on a miss, since the next line dereferences the user.
            ASSERT_NE(u, nullptr) << c.name;
            EXPECT_EQ(u->id, c.expected_id) << c.name;
        } else {
            EXPECT_EQ(u, nullptr) << c.name;
        }
    }
    EXPECT_EQ(cache.size(), 3u);
    // Unlike a failed lookup by id, a failed lookup by name queues nothing.
    EXPECT_TRUE(cache.unknown_users().empty());
}

TEST(ModelsUserCache, LookupByNameAsksCallbackOnMissAndKeepsItsUser) {
    UserCache cache;
    cache.add_user(make_user("3", "bob"));
    std::string asked;
    // The callback receives the cleaned name, without the @ signs in front and in lower case, not
    // what the caller typed.
    auto found = cache.lookup_by_name("@@Carol@Elsewhere.org", [&](const std::string& name) {
        asked = name;
        cache.get_all_users();  // the cache's lock is not held here
        return make_user("5", "carol@elsewhere.org");
    });
    EXPECT_EQ(asked, "carol@elsewhere.org");
    ASSERT_NE(found, nullptr);
    // The callback's user now sits in the cache, ahead of bob, so a later lookup can find it
    // without asking.
    EXPECT_EQ(cache.get_all_users().front()->id, "5");
    // A callback may find nobody either; its null is passed on to the caller.
    EXPECT_EQ(cache.lookup_by_name("nobody", [](const std::string&) { return UserPtr(); }),
              nullptr);
    // A cached name must not reach the callback. ADD_FAILURE is used because FAIL returns without
    // a value, which a lambda returning UserPtr cannot do.
    EXPECT_EQ(cache
                  .lookup_by_name("bob",
                                  [](const std::string&) -> UserPtr {
                                      ADD_FAILURE() << "no callback for a cached user";
                                      return nullptr;
                                  })
                  ->id,
              "3");
}

}  // namespace
}  // namespace vantry
