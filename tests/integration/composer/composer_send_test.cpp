// The composer's send table on the wire: every row against a server on 127.0.0.1
// that records the requests, where each sent post lands, the counters, thread
// mode, a failure, and direct messages that reach only the exactly named user.
#include "integration/composer/composer_env.h"
#include "platforms/mastodon/models.h"

namespace vantry::test {
namespace {

constexpr const char* kPostId = "01MACVSKQ42Q0B3MS4Z6V92DPG";  // 19-post-alice

class ComposerSendTest : public ComposerServerTest {
  protected:
    void SetUp() override {
        ComposerServerTest::SetUp();
        // New posts as the server makes them; a post with a time is a scheduled post.
        server.on("POST", "/api/v1/statuses", [this](const RecordedRequest& r) {
            if (r.has_param("scheduled_at")) {
                json s = cap_json("doc-scheduled-status");
                s["id"] = "sch-" + std::to_string(++made);
                s["scheduled_at"] = r.param("scheduled_at");
                s["params"]["text"] = r.param("status");
                return FixtureResponse::json(s.dump());
            }
            json s = cap_json("19-post-alice");
            s["id"] = "new-" + std::to_string(++made);
            s["content"] = "<p>" + r.param("status") + "</p>";
            s["visibility"] = r.param("visibility");
            if (r.has_param("in_reply_to_id")) s["in_reply_to_id"] = r.param("in_reply_to_id");
            if (r.has_param("quoted_status_id"))
                s["quote"] = {{"state", "accepted"}, {"quoted_status", nullptr}};
            if (fail_next) {
                fail_next = false;
                return FixtureResponse::json(
                    R"({"error":"Validation failed: Text character limit of 500 exceeded"})", 422);
            }
            return FixtureResponse::json(s.dump());
        });
    }
    std::vector<RecordedRequest> posts() const {
        return server.requests_to("POST", "/api/v1/statuses");
    }
    StatusPtr alices_post() const {
        auto s = mastodon_status_to_universal(cap_json("19-post-alice"));
        s->visibility = "private";
        return s;
    }
    int made = 0;
    bool fail_next = false;
};

TEST_F(ComposerSendTest, EveryRowOfTheSendTable) {
    // A plain post with visibility, content warning and language.
    auto v = open(ComposerMode::post);
    v->type("Hello");
    v->visibility = 2;
    v->cw = " cw ";
    v->language = 1;
    send(*v);
    ASSERT_EQ(posts().size(), 1u);
    auto r = posts().back();
    EXPECT_EQ(r.param("status"), "Hello");
    EXPECT_EQ(r.param("visibility"), "private");
    EXPECT_EQ(r.param("spoiler_text"), "cw");
    EXPECT_EQ(r.param("language"), "en");
    for (const char* absent : {"in_reply_to_id", "media_ids[]", "scheduled_at", "poll[options][]"})
        EXPECT_FALSE(r.has_param(absent)) << absent;
    EXPECT_EQ(ids_in(sent).front(), "new-1");
    EXPECT_TRUE(v->closed);

    // A reply to a mentions entry answers the post itself, with the post's visibility.
    auto mention = alices_post();
    mention->id = "notification-5";
    mention->_original_status_id = kPostId;
    auto reply = open(ComposerMode::reply, "@bob ", mention);
    send(*reply);
    r = posts().back();
    EXPECT_EQ(r.param("in_reply_to_id"), kPostId);
    EXPECT_EQ(r.param("visibility"), "private");
    EXPECT_EQ(r.param("status"), "@bob ");

    // A quote: the server names the quote in its answer, so one request is made.
    auto quote = open(ComposerMode::quote, {}, alices_post());
    quote->type("Look at this");
    send(*quote);
    ASSERT_EQ(posts().size(), 3u);
    r = posts().back();
    EXPECT_EQ(r.param("quoted_status_id"), kPostId);
    EXPECT_EQ(r.param("visibility"), "unlisted");  // the account's default
    EXPECT_FALSE(r.has_param("language"));         // "Auto-detect"

    // An edit: PUT with the text; visibility and language are not sent.
    server.on("PUT", std::string("/api/v1/statuses/") + kPostId,
              captured_response("mastodon_http", "19-post-alice"));
    auto edit = open(ComposerMode::edit, {}, alices_post());
    edit->type("Edited text");
    send(*edit);
    auto put = server.requests_to("PUT", std::string("/api/v1/statuses/") + kPostId);
    ASSERT_EQ(put.size(), 1u);
    EXPECT_EQ(put[0].param("status"), "Edited text");
    EXPECT_FALSE(put[0].has_param("visibility"));
    EXPECT_FALSE(put[0].has_param("spoiler_text"));

    // A new post with a poll goes straight to the client, the options in order.
    auto poll = open(ComposerMode::post);
    poll->polls.push_back(PollValues{300, true, false, {"a", "", "c", std::nullopt}});
    poll->presenter->Poll();
    poll->type("Which?");
    send(*poll);
    r = posts().back();
    EXPECT_EQ(r.params_of("poll[options][]"), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(r.param("poll[expires_in]"), "300");
    EXPECT_EQ(r.param("poll[multiple]"), "true");
    EXPECT_EQ(r.param("poll[hide_totals]"), "false");
    EXPECT_EQ(r.param("status"), "Which?");
    EXPECT_FALSE(r.has_param("spoiler_text"));

    // A scheduled post lands in the scheduled timeline, not in "Sent".
    ScopedTimeZone utc("UTC0");
    set_composer_clock([] { return std::time_t{1767225600}; });  // 2026-01-01 00:00 UTC
    auto later = open(ComposerMode::post);
    later->type("Tomorrow");
    later->schedule = true;
    later->schedule_at = {2026, 1, 2, 9, 15};
    send(*later);
    EXPECT_EQ(posts().back().param("scheduled_at"), "2026-01-02T09:15:00Z");
    EXPECT_EQ(ids_in(scheduled), std::vector<std::string>{"sch-5"});
    EXPECT_EQ(ids_in(sent).front(), "new-4");
    set_composer_clock(nullptr);

    EXPECT_EQ(cues(), (std::vector<std::string>{"send_post", "send_reply", "send_reply",
                                                "send_post", "send_post", "send_post"}));
    EXPECT_EQ(stat("posts_sent"), 6);
    EXPECT_EQ(stat("replies_sent"), 1);
    EXPECT_EQ(stat("quotes_sent"), 1);
    EXPECT_EQ(stat("chars_sent"), 5 + 5 + 12 + 11 + 6 + 8);
}

TEST_F(ComposerSendTest, ThreadModeAndAFailureThatCountsNothing) {
    auto v = open(ComposerMode::post);
    v->thread = true;
    v->type("First");
    send(*v);
    v->type("Second");
    send(*v);
    ASSERT_EQ(posts().size(), 2u);
    EXPECT_FALSE(posts()[0].has_param("in_reply_to_id"));
    EXPECT_EQ(posts()[1].param("in_reply_to_id"), "new-1");
    EXPECT_EQ(stat("posts_sent"), 2);
    EXPECT_EQ(stat("replies_sent"), 1);
    EXPECT_EQ(stat("chars_sent"), 11);
    EXPECT_EQ(ids_in(sent), (std::vector<std::string>{"new-2", "new-1"}));

    speech->clear();
    fail_next = true;
    v->type("Third");
    send(*v);
    EXPECT_EQ(speech->spoken(),
              (std::vector<std::string>{"Validation failed: Text character limit of 500 exceeded",
                                        "Failed to send post"}));
    EXPECT_EQ(v->text, "Third");
    EXPECT_FALSE(v->closed);
    EXPECT_EQ(stat("posts_sent"), 2);
    EXPECT_EQ(stat("replies_sent"), 1);
    EXPECT_EQ(stat("chars_sent"), 11);
    EXPECT_EQ(ids_in(sent).size(), 2u);
    EXPECT_EQ(cues(), (std::vector<std::string>{"send_post", "send_post", "error"}));
}

TEST_F(ComposerSendTest, DirectMessagesReachOnlyTheExactlyNamedUser) {
    auto far_bob = mastodon_user_to_universal(cap_json("13-account-bob"));
    far_bob->acct = "bob@far.example";
    backend->user_cache->add_user(far_bob);
    json bobby = cap_json("13-account-bob");
    bobby["acct"] = bobby["username"] = "bobby";
    bobby["id"] = "99";
    server.on("GET", "/api/v1/accounts/search", FixtureResponse::json(json::array({bobby}).dump()));

    // "bob" is neither the cached bob@far.example nor the server's best match "bobby".
    auto v = open(ComposerMode::message, "bob");
    v->type("Hi there");
    send(*v);
    EXPECT_TRUE(posts().empty());
    EXPECT_EQ(speech->spoken(),
              (std::vector<std::string>{"User not found", "Failed to send post"}));
    EXPECT_EQ(cues(), std::vector<std::string>{"error"});
    EXPECT_FALSE(v->closed);

    v->recipient = "@bob@far.example";
    send(*v);
    ASSERT_EQ(posts().size(), 1u);
    EXPECT_EQ(posts()[0].param("status"), "@bob@far.example Hi there");
    EXPECT_EQ(posts()[0].param("visibility"), "direct");
    EXPECT_EQ(ids_in(sent).front(), "new-1");
    EXPECT_TRUE(ids_in(scheduled).empty());
    EXPECT_EQ(cues(), (std::vector<std::string>{"error", "send_message"}));
    EXPECT_EQ(stat("posts_sent"), 0);  // messages are not counted
    EXPECT_TRUE(v->closed);
}

}  // namespace
}  // namespace vantry::test
