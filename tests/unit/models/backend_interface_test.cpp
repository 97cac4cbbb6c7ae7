/*
 * Exercises what an account backend inherits from PlatformAccount, using a stub whose own
 * operations return empty, null or false. Feature keys are looked up in the flags given at
 * construction, and the timeline cache is followed from being set to being closed. The last two
 * tests need no backend object: one checks when FetchOptions asks for a page, the other registers
 * types under a name and looks them up. Registration goes through free functions rather than an
 * object, so the registry test searches for its own names instead of expecting an exact list.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "application.h"
#include "cache/timeline_cache.h"
#include "core/errors.h"
#include "platforms/base.h"
#include "support/test_env.h"

namespace vantry {
namespace {

// A backend that only answers the interface; every operation is a no-op.
class StubBackend : public PlatformAccount {
  public:
    // The index is fixed at 3 so that a test can tell it was passed through to the base.
    StubBackend(Application& app, std::string name, PlatformFeatures features)
        : PlatformAccount(app, 3, std::move(name), features) {}
    // The override on each operation makes a changed signature in the base a compile error here,
    // not a silently separate method.
    std::vector<StatusPtr> get_home_timeline(int, const FetchOptions&) override { return {}; }
    std::vector<StatusPtr> get_mentions(int, const FetchOptions&) override { return {}; }
    std::vector<NotificationPtr> get_notifications(int, const FetchOptions&) override { return {}; }
    std::vector<json> get_conversations(int, const FetchOptions&) override { return {}; }
    std::vector<StatusPtr> get_favourites(int, const FetchOptions&) override { return {}; }
    std::vector<StatusPtr> get_user_statuses(const std::string&, int,
                                             const FetchOptions&) override {
        return {};
    }
    std::vector<StatusPtr> get_list_timeline(const std::string&, int,
                                             const FetchOptions&) override {
        return {};
    }
    std::vector<StatusPtr> search_statuses(const std::string&, int, const FetchOptions&) override {
        return {};
    }
    StatusPtr get_status(const std::string&) override { return nullptr; }
    StatusContext get_status_context(const std::string&) override { return {}; }
    StatusPtr post(const std::string&, const std::optional<std::string>&,
                   const std::optional<std::string>&, const std::optional<std::string>&,
                   const json&) override {
        return nullptr;
    }
    bool boost(const std::string&) override { return false; }
    bool unboost(const std::string&) override { return false; }
    bool favourite(const std::string&) override { return false; }
    bool unfavourite(const std::string&) override { return false; }
    bool delete_status(const std::string&) override { return false; }
    UserPtr get_user(const std::string&) override { return nullptr; }
    std::vector<UserPtr> search_users(const std::string&, int) override { return {}; }
    bool follow(const std::string&) override { return false; }
    bool unfollow(const std::string&) override { return false; }
    bool block(const std::string&) override { return false; }
    bool unblock(const std::string&) override { return false; }
    bool mute(const std::string&) override { return false; }
    bool unmute(const std::string&) override { return false; }
    std::vector<UserPtr> get_followers(const std::string&, int, int) override { return {}; }
    std::vector<UserPtr> get_following(const std::string&, int, int) override { return {}; }
};

// Twelve keys for nine flags, because some flags answer to two spellings, as quote and quote_posts
// do.
const char* const kKeys[] = {"visibility",  "content_warning",
                             "cw",          "quote",
                             "quote_posts", "polls",
                             "lists",       "direct_messages",
                             "dm",          "media_attachments",
                             "scheduling",  "editing"};

TEST(ModelsBackendInterface, FeatureKeysMapToFlags) {
    Application app;
    // The flags are filled by position, so this list has to follow the members of
    // PlatformFeatures.
    PlatformFeatures all{true, true, true, true, true, true, true, true, true};
    StubBackend full(app, "mastodon", all);
    // With one flag on and the others left at their defaults, a key wired to the wrong flag shows
    // up; the backend with everything on could not reveal that.
    StubBackend quote_only(app, "bluesky", PlatformFeatures{.supports_quote_posts = true});
    for (const char* key : kKeys) {
        EXPECT_TRUE(full.supports_feature(key)) << key;
        // The conversion to std::string matters: comparing two const char* values would compare
        // addresses, not text.
        bool quote_key = std::string(key) == "quote" || std::string(key) == "quote_posts";
        EXPECT_EQ(quote_only.supports_feature(key), quote_key) << key;
    }
    // Keys match exactly, case included, and an unknown one is unsupported even with every flag
    // on.
    for (const char* key : {"dms", "Visibility", "", "poll", "edit"}) {
        EXPECT_FALSE(full.supports_feature(key)) << key;
    }
    EXPECT_EQ(full.platform_name, "mastodon");
    EXPECT_EQ(full.index, 3);
    EXPECT_EQ(full.max_chars(), 500);
    EXPECT_EQ(full.me(), nullptr);
    EXPECT_EQ(full.user_cache, nullptr);
    // The stub overrides neither list call, so these are the base's answers: no lists, and nothing
    // added.
    EXPECT_TRUE(full.get_lists().empty());
    EXPECT_FALSE(full.add_to_list("1", "2"));
}

TEST(ModelsBackendInterface, CloseClosesTheCacheOnceAndLeavesNone) {
    Application app;
    // Declared before the backend and the cache, so it is destroyed after both and the directory
    // outlasts its users.
    test::TempDir dir;
    StubBackend b(app, "mastodon", {});
    EXPECT_EQ(b.timeline_cache(), nullptr);
    // The test keeps its own reference, so the cache can still be examined once the backend has
    // let go of it.
    auto cache = std::make_shared<TimelineCache>(dir.path(), "1");
    // Without this the later check for a closed cache would also pass for one that never opened.
    ASSERT_TRUE(cache->is_available());
    b.set_timeline_cache(cache);
    EXPECT_EQ(b.timeline_cache(), cache);
    b.close();
    EXPECT_EQ(b.timeline_cache(), nullptr);
    EXPECT_FALSE(cache->is_available());  // closed, not merely dropped
    b.close();                            // nothing left to close
    EXPECT_EQ(b.timeline_cache(), nullptr);
}

TEST(ModelsBackendInterface, FetchOptionsPresenceCounts) {
    FetchOptions none;
    EXPECT_FALSE(none.pages());
    FetchOptions empty_max;
    empty_max.max_id = "";
    // An empty max_id still asks for a page: what counts is that the value is set, not what it
    // holds.
    EXPECT_TRUE(empty_max.pages());
    EXPECT_TRUE(none.include_pins);
}

TEST(ModelsBackendInterface, Registry) {
    register_platform<StubBackend>("stub-one");
    // Any type is accepted here, even int, which makes the replacement below easy to recognise by
    // its type.
    register_platform<int>("stub-two");
    register_platform<StubBackend>("stub-two");  // replaces, keeps its place
    auto names = list_platforms();
    auto one = std::find(names.begin(), names.end(), "stub-one");
    auto two = std::find(names.begin(), names.end(), "stub-two");
    // Both names must be found before their places are compared; a missing stub-two would give the
    // end iterator, and the order check would pass regardless.
    ASSERT_NE(one, names.end());
    ASSERT_NE(two, names.end());
    EXPECT_LT(one, two);
    EXPECT_EQ(std::count(names.begin(), names.end(), "stub-two"), 1);
    EXPECT_EQ(get_platform("stub-two").type, std::type_index(typeid(StubBackend)));
    // Caught by hand because the message is checked as well as the type.
    try {
        get_platform("nope");
        FAIL() << "no error";
    } catch (const Error& e) {
        std::string msg = e.what();
        // rfind with position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(msg.rfind("Unknown platform: nope. Available: ", 0), 0u) << msg;
        // The comma proves the names are joined as a list; stub-one is followed by at least
        // stub-two, so it is never the last.
        EXPECT_NE(msg.find("stub-one, "), std::string::npos) << msg;
    }
}

}  // namespace
}  // namespace vantry
