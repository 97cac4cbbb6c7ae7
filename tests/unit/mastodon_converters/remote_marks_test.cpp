// Marks of posts read on another instance, and instance answers that are not the
// usual shape.
#include <gtest/gtest.h>

#include "platforms/mastodon/account.h"
#include "platforms/mastodon/models.h"

namespace vantry {
namespace {

TEST(RemoteMarks, DomainOfAnInstanceUrl) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://far.example", "far.example"},
        {"https://far.example/", "far.example"},
        {"http://127.0.0.1:8080/path?q", "127.0.0.1:8080"},
        {"far.example", "far.example"},
        {"//far.example//", "far.example"},
        {"file:///far.example/", "far.example"},
    };
    for (const auto& [url, domain] : cases) EXPECT_EQ(instance_domain(url), domain) << url;
}

TEST(RemoteMarks, NormalisedUrls) {
    // Every trailing slash is dropped, not just one, and a host without a scheme gets https.
    EXPECT_EQ(normalize_remote_instance_url("far.example//"), "https://far.example");
    // The scheme is recognised whatever its case, yet left as written; a case-sensitive check
    // would put a second scheme in front.
    EXPECT_EQ(normalize_remote_instance_url("HTTP://far.example/"), "HTTP://far.example");
    // A host that merely begins with the letters "http" still gets its scheme.
    EXPECT_EQ(normalize_remote_instance_url("httpbin.example"), "https://httpbin.example");
}

TEST(RemoteMarks, MarkingTwiceChangesNothingMore) {
    json raw = {
        {"id", "9"},
        {"account", {{"id", "1"}, {"acct", "carol"}, {"username", "carol"}}},
        {"mentions", json::array({{{"id", "2"}, {"acct", "dan"}, {"username", "dan"}}})},
        {"reblog",
         {{"id", "8"},
          {"url", "https://far.example/@erin/8"},
          {"account", {{"id", "3"}, {"acct", "erin"}, {"username", "erin"}}},
          {"mentions", json::array({{{"id", "4"}, {"acct", "fay"}, {"username", "fay"}}})}}}};
    auto post = mastodon_status_to_universal(raw);
    ASSERT_TRUE(post);
    mark_remote_status(*post, "https://far.example");
    mark_remote_status(*post, "https://far.example");
    EXPECT_EQ(post->account->acct, "carol@far.example");
    EXPECT_EQ(post->mentions[0].acct, "dan@far.example");
    // The raw post has no url, so one is built from the instance, the acct with its domain, and
    // the id 9.
    EXPECT_EQ(post->url, "https://far.example/@carol@far.example/9");
    EXPECT_EQ(post->reblog->_instance_url, "https://far.example");
    EXPECT_EQ(post->reblog->account->acct, "erin@far.example");
    EXPECT_EQ(post->reblog->account->_instance_url, "https://far.example");
    EXPECT_EQ(post->reblog->mentions[0].acct, "fay@far.example");
    // The boosted post brought its own url, which marking leaves alone even though the acct beside
    // it changes.
    EXPECT_EQ(post->reblog->url, "https://far.example/@erin/8");
}

TEST(InstanceInfoConversion, OddAnswers) {
    // Only a JSON object can describe an instance; an array gives an info that is not ok.
    EXPECT_FALSE(mastodon_instance_to_info(json::array()).ok());

    json odd = {{"uri", "far.example"},
                {"rules", json::array({{{"id", "1"}, {"text", "Be kind"}},
                                       {{"id", "2"}, {"text", ""}},
                                       "Plain text rule",
                                       {{"id", "3"}}})},
                {"contact", {{"account", nullptr}}},
                {"email", "ignored@far.example"},
                {"stats", {{"user_count", "many"}}},
                {"configuration", {{"polls", {{"max_options", 4.0}}}, {"statuses", "x"}}}};
    InstanceInfo info = mastodon_instance_to_info(odd);
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(info.domain, "far.example");
    // Four rules go in and three come out: the text of an object, a plain string as it is, and an
    // object without text as its JSON. The rule with empty text is dropped.
    EXPECT_EQ(info.rules,
              (std::vector<std::string>{"Be kind", "Plain text rule", R"({"id":"3"})"}));
    // A contact object without an email: not the answer's own.
    EXPECT_EQ(info.contact_email, "");
    EXPECT_TRUE(info.contact_account.is_null());
    // A count that is not a number reads as 0, the same as one that is absent, so the three keys
    // are there either way.
    EXPECT_EQ(info.stats, json({{"user_count", 0}, {"status_count", 0}, {"domain_count", 0}}));
    EXPECT_TRUE(info.registrations.empty());
    // Poll limits that were not given become 0. The statuses entry is a string instead of an
    // object, so it adds no keys and does not spoil the polls beside it.
    EXPECT_EQ(info.configuration, json({{"poll_max_options", 4},
                                        {"poll_max_characters_per_option", 0},
                                        {"poll_min_expiration", 0},
                                        {"poll_max_expiration", 0}}));
}

}  // namespace
}  // namespace vantry
