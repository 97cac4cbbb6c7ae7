// The Mastodon converters on real server bodies (tests/data/mastodon/converters).
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "platforms/mastodon/models.h"
#include "support/test_env.h"

namespace vantry {
namespace {

using namespace std::chrono;

json load(const std::string& name) {
    return json::parse(test::read_file(test::test_data("mastodon/converters/" + name)));
}

// Builds the expected times from calendar parts, so the tests do not depend on the parser they
// check.
Timestamp utc(int y, unsigned mo, unsigned d, int h, int mi, int s, int ms = 0) {
    return sys_days(year(y) / month(mo) / day(d)) + hours(h) + minutes(mi) + seconds(s) +
           milliseconds(ms);
}

// Posts and notifications with an unusable date are given the present time, which cannot be
// compared exactly. A window of 60 seconds into the past is accepted, and a time in the future is
// not.
bool near_now(Timestamp t) {
    auto diff = system_clock::now() - t;
    return diff >= seconds(0) && diff < seconds(60);
}

TEST(MastodonConverters, ReplyFromCapturedServer) {
    json body = load("21-reply-alice.json");
    auto s = mastodon_status_to_universal(body);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->id, "01MACVSKT7MN5Y0CTBHTT6KHM6");
    EXPECT_EQ(s->in_reply_to_id, "01MACVSKRXFV60VW753ZR9F5YS");
    EXPECT_EQ(s->in_reply_to_account_id, "024EMDKM1ZAAWN00DE2T7RKCA8");
    EXPECT_EQ(s->created_at, utc(2026, 12, 21, 17, 53, 37, 607));
    EXPECT_EQ(s->text, "@bob thanks!");  // the server's own plain text member
    EXPECT_EQ(s->content, body["content"]);
    EXPECT_EQ(s->visibility, "unlisted");
    EXPECT_EQ(s->spoiler_text, "");
    EXPECT_TRUE(s->card.is_null());
    EXPECT_TRUE(s->poll.is_null());
    ASSERT_EQ(s->mentions.size(), 1u);
    EXPECT_EQ(s->mentions[0].acct, "bob");
    EXPECT_EQ(s->mentions[0].url, "http://mastodon.test/@bob");
    // The mention keeps its own raw object, just as the post does further down.
    EXPECT_EQ(s->mentions[0]._platform_data, body["mentions"][0]);
    ASSERT_NE(s->account, nullptr);
    EXPECT_EQ(s->account->acct, "alice");
    EXPECT_EQ(s->account->_platform, "mastodon");
    EXPECT_EQ(s->_platform, "mastodon");
    EXPECT_EQ(s->_platform_data, body);
    // Members the record does not declare stay reachable.
    EXPECT_EQ(s->platform_attr("language"), "en");
    EXPECT_EQ(s->platform_attr("uri"), body["uri"]);
    EXPECT_FALSE(s->is_favourited());
}

TEST(MastodonConverters, BoostKeepsBoosterOutsideAndPostInside) {
    auto s = mastodon_status_to_universal(load("29-reblog.json"));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->id, "01MACVSM0FTE0JGTJSXB82MYQD");
    EXPECT_EQ(s->account->acct, "alice");  // who boosted
    // The counts of the wrapper are its own. The boost has 0 boosts while the post inside has 1,
    // so a display that wants the real numbers must read the inner post.
    EXPECT_EQ(s->boosts_count, 0);
    ASSERT_NE(s->reblog, nullptr);
    EXPECT_EQ(s->reblog->id, "01MACVSKRXFV60VW753ZR9F5YS");
    EXPECT_EQ(s->reblog->account->acct, "bob");
    EXPECT_EQ(s->reblog->favourites_count, 1);
    EXPECT_EQ(s->reblog->boosts_count, 1);
    EXPECT_EQ(s->reblog->replies_count, 1);
    EXPECT_EQ(s->reblog->created_at, utc(2026, 12, 21, 17, 53, 37, 565));
    EXPECT_TRUE(s->reblog->is_favourited());  // read through the raw object
    EXPECT_TRUE(s->reblog->is_reblogged());
    EXPECT_EQ(s->reblog->_platform_data["id"], "01MACVSKRXFV60VW753ZR9F5YS");
    EXPECT_EQ(s->reblog->reblog, nullptr);

    // With empty HTML and no plain member the boost's own text is empty.
    json bare = load("29-reblog.json");
    bare["content"] = "";
    // The plain member has to go as well, since it would be used for the text even when the HTML
    // is empty.
    bare.erase("text");
    EXPECT_EQ(mastodon_status_to_universal(bare)->text, "");
}

TEST(MastodonConverters, CardAndHtmlTextFromDocsStatus) {
    json body = load("Status.json");
    auto s = mastodon_status_to_universal(body);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->id, "103270115826048975");
    EXPECT_EQ(s->text,
              "\"I lost my inheritance with one wrong digit on my sort code\" "
              "https://www.theguardian.com/money/2019/dec/07/"
              "i-lost-my-193000-inheritance-with-one-wrong-digit-on-my-sort-code");
    EXPECT_EQ(s->card, body["card"]);
    EXPECT_EQ(s->card["type"], "link");
    EXPECT_EQ(s->favourites_count, 11);
    EXPECT_EQ(s->boosts_count, 6);
    EXPECT_EQ(s->replies_count, 5);
    // The record has no member for this count, so it is read from the raw object by name.
    EXPECT_EQ(s->platform_attr("quotes_count"), 2);
    EXPECT_EQ(s->account->display_name, "Eugen");
}

// The quote member arrives in different shapes: an entity with the post in quoted_status, the post
// itself, an entity whose post is gone, or null. The first two must give the same quoted post.
TEST(MastodonConverters, QuoteForms) {
    json quote = load("Quote.json");
    json post = load("21-reply-alice.json");

    post["quote"] = quote;  // the Quote entity around the quoted post
    auto s = mastodon_status_to_universal(post);
    ASSERT_NE(s->quote, nullptr);
    EXPECT_EQ(s->quote->id, "103270115826048975");
    EXPECT_EQ(s->quote->account->acct, "Gargron");

    post["quote"] = quote["quoted_status"];  // servers that put the post there directly
    s = mastodon_status_to_universal(post);
    ASSERT_NE(s->quote, nullptr);
    EXPECT_EQ(s->quote->id, "103270115826048975");

    post["quote"] = json{{"state", "deleted"}, {"quoted_status", nullptr}};
    s = mastodon_status_to_universal(post);
    ASSERT_NE(s->quote, nullptr);  // the quote member converted as a post of its own
    // A deleted quote therefore yields a post with an empty id and no account, so code that shows
    // quotes cannot take a non-null quote to mean that there is an author.
    EXPECT_EQ(s->quote->id, "");
    EXPECT_EQ(s->quote->account, nullptr);

    // A plain null is the one form here that leaves the quote unset.
    post["quote"] = nullptr;
    EXPECT_EQ(mastodon_status_to_universal(post)->quote, nullptr);
}

TEST(MastodonConverters, MediaAndPollFromDocs) {
    struct Case {
        const char* file;
        const char* type;
        bool has_description;
    } cases[] = {{"MediaAttachment-1.json", "image", true},
                 {"MediaAttachment-2.json", "video", false},
                 {"MediaAttachment-3.json", "gifv", false},
                 {"MediaAttachment-4.json", "audio", false}};
    // This post collects the four attachments in the loop, so they are checked both one by one and
    // as part of a status.
    json post = load("21-reply-alice.json");
    post["media_attachments"] = json::array();
    for (const auto& c : cases) {
        json m = load(c.file);
        auto media = mastodon_media_to_universal(m);
        EXPECT_EQ(media.id, m["id"]) << c.file;
        EXPECT_EQ(media.type, c.type) << c.file;
        EXPECT_EQ(media.url, m["url"]) << c.file;
        EXPECT_EQ(media.preview_url, m["preview_url"].get<std::string>()) << c.file;
        // The description is optional, which keeps a missing one distinct from one that was given.
        EXPECT_EQ(media.description.has_value(), c.has_description) << c.file;
        EXPECT_EQ(media._platform_data, m) << c.file;
        post["media_attachments"].push_back(m);
    }
    // An attachment without a type is still converted, with "unknown" in its place.
    EXPECT_EQ(mastodon_media_to_universal(json::object()).type, "unknown");

    post["poll"] = load("Poll.json");
    auto s = mastodon_status_to_universal(post);
    ASSERT_EQ(s->media_attachments.size(), 4u);
    EXPECT_EQ(s->media_attachments[0].description, "test media description");
    // The first and last entries are checked because they show that the attachments keep the order
    // of the server.
    EXPECT_EQ(s->media_attachments[3].type, "audio");
    EXPECT_EQ(s->poll, load("Poll.json"));
}

TEST(MastodonConverters, TextChoiceOrder) {
    json base = load("Status.json");  // HTML only, no plain member
    // The text made from the HTML is taken from the converter itself. Rows that expect it check
    // which source was chosen, not how the HTML was read.
    const std::string html_text = mastodon_status_to_universal(base)->text;
    // The rows settle which member supplies the text. _misskey_content wins over text unless it is
    // blank, and a no-break space counts as blank. A source is used when its media type is plain
    // or missing, and passed over when it is markdown. The HTML is the last resort, also when text
    // is blank or not a string. Blankness only decides the choice: a chosen text keeps its outer
    // and double spaces.
    struct Case {
        const char* name;
        json patch;
        std::string expected;
    } cases[] = {
        {"misskey content wins", {{"_misskey_content", "mk"}, {"text", "plain"}}, "mk"},
        {"blank misskey skipped", {{"_misskey_content", " \u00a0"}, {"text", "plain"}}, "plain"},
        {"plain source", {{"source", {{"content", "src"}, {"mediaType", "text/plain"}}}}, "src"},
        {"source without media type", {{"source", {{"content", "src"}}}}, "src"},
        {"markdown source ignored",
         {{"source", {{"content", "**src**"}, {"mediaType", "text/markdown"}}}, {"text", "t"}},
         "t"},
        {"markdown source falls to html",
         {{"source", {{"content", "src"}, {"mediaType", "text/markdown"}}}},
         html_text},
        {"blank text falls to html", {{"text", "  "}}, html_text},
        {"text of wrong type", {{"text", 5}}, html_text},
        {"plain text kept as is", {{"text", "  two  spaces "}}, "  two  spaces "},
    };
    for (const auto& c : cases) {
        // Each row patches a fresh copy, so the members set by one row do not reach the next.
        json body = base;
        // The update replaces whole top-level members, so a patched source is exactly the object
        // in the row.
        body.update(c.patch);
        EXPECT_EQ(mastodon_status_to_universal(body)->text, c.expected) << c.name;
    }
}

TEST(MastodonConverters, UsersFromRealAccounts) {
    json verify = load("09-verify-alice.json");
    auto me = mastodon_user_to_universal(verify);
    ASSERT_NE(me, nullptr);
    EXPECT_EQ(me->id, "01XPGSQ5V5H0ZYV1TQNW56GNYG");
    EXPECT_EQ(me->acct, "alice");
    EXPECT_EQ(me->note, verify["note"]);  // HTML unchanged
    EXPECT_EQ(me->created_at, utc(2026, 12, 21, 17, 53, 35, 627));
    EXPECT_EQ(me->platform_attr("source")["privacy"], "unlisted");

    json remote = load("Account-1.json");
    auto u = mastodon_user_to_universal(remote);
    EXPECT_EQ(u->acct, "noiob@awoo.space");
    EXPECT_EQ(u->username, "noiob");
    EXPECT_EQ(u->display_name, "ikea shark fan account");
    EXPECT_EQ(u->followers_count, 547);
    EXPECT_EQ(u->following_count, 404);
    EXPECT_EQ(u->statuses_count, 28468);
    EXPECT_EQ(u->header, remote["header"].get<std::string>());
    EXPECT_FALSE(u->bot);
    EXPECT_EQ(u->platform_attr("fields"), remote["fields"]);

    remote["display_name"] = "";
    // An empty display name falls back to the full handle, so there is something to show for the
    // user.
    EXPECT_EQ(mastodon_user_to_universal(remote)->display_name, "noiob@awoo.space");
    remote.erase("created_at");
    // A user without a creation date has none, unlike a post, which is given the present time.
    EXPECT_FALSE(mastodon_user_to_universal(remote)->created_at.has_value());

    // A given raw object replaces the entity.
    json raw = {{"wrapped", true}};
    EXPECT_EQ(mastodon_user_to_universal(remote, raw)->_platform_data, raw);
    // An empty raw object counts as not given, so the entity itself is kept.
    EXPECT_EQ(mastodon_user_to_universal(remote, json::object())->_platform_data, remote);
}

TEST(MastodonConverters, NotificationKindsFromCapturedServer) {
    struct Expect {
        const char* type;
        const char* from;
        const char* status_id;  // nullptr: no post
    };
    struct Page {
        const char* file;
        std::vector<Expect> items;
    } pages[] = {
        {"44-notifications-bob.json",
         {{"reblog", "alice", "01MACVSKRXFV60VW753ZR9F5YS"},
          {"favourite", "alice", "01MACVSKRXFV60VW753ZR9F5YS"},
          {"mention", "alice", "01MACVSKT7MN5Y0CTBHTT6KHM6"},
          {"follow", "alice", nullptr}}},
        {"43-notifications-alice.json",
         {{"favourite", "bob", "01MACVSKQ42Q0B3MS4Z6V92DPG"},
          {"mention", "bob", "01MACVSKRXFV60VW753ZR9F5YS"}}},
    };
    for (const auto& page : pages) {
        json body = load(page.file);
        auto list = mastodon_notifications_to_universal(body);
        // The sizes must agree before the loop, which uses one index for the result, the body and
        // the expected items.
        ASSERT_EQ(list.size(), page.items.size()) << page.file;
        for (std::size_t i = 0; i < list.size(); ++i) {
            const auto& n = *list[i];
            const auto& e = page.items[i];
            SCOPED_TRACE(std::string(page.file) + " item " + std::to_string(i));
            EXPECT_EQ(n.id, body[i]["id"]);
            EXPECT_EQ(n.type, e.type);
            ASSERT_NE(n.account, nullptr);
            EXPECT_EQ(n.account->acct, e.from);
            EXPECT_EQ(n._platform, "mastodon");
            EXPECT_EQ(n._platform_data, body[i]);
            // This compares the date with what the parser makes of the same string, so it would
            // miss an error in the parser itself. The literal time after the loops covers that for
            // one notification.
            EXPECT_EQ(n.created_at, parse_datetime(body[i]["created_at"]));
            if (e.status_id) {
                ASSERT_NE(n.status, nullptr);
                EXPECT_EQ(n.status->id, e.status_id);
            } else {
                EXPECT_EQ(n.status, nullptr);
            }
        }
    }
    auto follow = mastodon_notification_to_universal(load("44-notifications-bob.json")[3]);
    EXPECT_EQ(follow->created_at, utc(2026, 12, 21, 17, 53, 37, 482));
}

TEST(MastodonConverters, StreamedEntities) {
    // status.update from the documentation, edited_at set.
    auto edited = mastodon_status_to_universal(load("stream-status.update.json"));
    ASSERT_NE(edited, nullptr);
    EXPECT_EQ(edited->id, "109348677773283527");
    EXPECT_FALSE(edited->platform_attr("edited_at").is_null());

    // The captured WebSocket frames carry their entity as a JSON string.
    std::ifstream in(test::test_data("mastodon/converters/65-ws-user-events.jsonl"));
    std::string line;
    int updates = 0, notifications = 0;
    while (std::getline(in, line)) {
        // With the last argument false, a line that is not JSON gives a discarded value instead of
        // an exception. That value is not an object, so the next line skips it.
        json frame = json::parse(line, nullptr, false);
        if (!frame.is_object() || !frame.contains("payload")) continue;
        // The payload is a string holding JSON, so it needs a second parse before the converter
        // can read it.
        json payload = json::parse(frame["payload"].get<std::string>(), nullptr, false);
        if (frame["event"] == "update") {
            auto s = mastodon_status_to_universal(payload);
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(s->id, payload["id"]);
            ++updates;
        } else if (frame["event"] == "notification") {
            auto n = mastodon_notification_to_universal(payload);
            ASSERT_NE(n, nullptr);
            EXPECT_EQ(n->type, payload["type"]);
            ++notifications;
        }
    }
    // The totals show that the loop really met the frames. With a missing or empty file its body
    // would not run, and the checks inside it could not fail.
    EXPECT_EQ(updates, 5);
    EXPECT_EQ(notifications, 2);
}

TEST(MastodonConverters, ContextAndPages) {
    json context = load("27-context.json");
    auto descendants = mastodon_statuses_to_universal(context["descendants"]);
    ASSERT_EQ(descendants.size(), 1u);
    EXPECT_TRUE(descendants[0]->in_reply_to_id.has_value());

    json home = load("37-home-all.json");
    auto all = mastodon_statuses_to_universal(home);
    // The sizes are asserted first because the loop indexes both lists with the same number.
    ASSERT_EQ(all.size(), home.size());
    for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i]->id, home[i]["id"]);

    // A broken item is skipped and the rest kept in order.
    json broken = home;
    broken.insert(broken.begin() + 1, json("not a status"));
    // The second position is counted in the list already lengthened by the first insertion. The
    // broken items end up at 1 and 3, one before and one after the second real post.
    broken.insert(broken.begin() + 3, json(nullptr));
    auto kept = mastodon_statuses_to_universal(broken);
    ASSERT_EQ(kept.size(), home.size());
    for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i]->id, home[i]["id"]);

    // Something other than an array where a list is expected gives an empty list, not an error.
    EXPECT_TRUE(mastodon_statuses_to_universal(json::object()).empty());
    EXPECT_TRUE(mastodon_users_to_universal(json("x")).empty());
    // The number 3 is dropped and the account kept, so one bad entry does not cost the rest.
    EXPECT_EQ(mastodon_users_to_universal(json::array({home[0]["account"], 3})).size(), 1u);
}

// Wrong types are handled at two levels. An entity that is not an object gives a null pointer,
// while a wrong member inside a valid object falls back to its own default and leaves the other
// members readable.
TEST(MastodonConverters, WrongTypesReadAsDefaults) {
    EXPECT_EQ(mastodon_status_to_universal(json(nullptr)), nullptr);
    EXPECT_EQ(mastodon_status_to_universal(json::array()), nullptr);
    EXPECT_EQ(mastodon_user_to_universal(json("alice")), nullptr);
    EXPECT_EQ(mastodon_notification_to_universal(json(42)), nullptr);

    json post = load("21-reply-alice.json");
    // This odd number is above 2 to the power of 53, so a double cannot hold it. Reading the id
    // through one would change its last digits and fail the comparison below.
    post["id"] = 109348677773283527ULL;  // numeric ids become text
    post["in_reply_to_id"] = 7;
    post["in_reply_to_account_id"] = "";
    post["favourites_count"] = "many";
    post["reblogs_count"] = nullptr;
    post["replies_count"] = -3;
    post["visibility"] = 1;
    post["spoiler_text"] = nullptr;
    post["pinned"] = "yes";
    post["created_at"] = "yesterday";
    post["account"] = "alice";
    // This is a single object where an array belongs, so no attachment is read from it.
    post["media_attachments"] = {{"id", 1}};
    // The first mention is a bare string and is dropped. The second is an object, so it stays,
    // with its number turned into the text "5" and its unusable handle left empty.
    post["mentions"] = json::array({"x", {{"id", 5}, {"acct", json::array()}}});
    post["reblog"] = {{"id", "inner"}, {"created_at", 5}};
    auto s = mastodon_status_to_universal(post);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->id, "109348677773283527");
    EXPECT_EQ(s->in_reply_to_id, "7");
    // An empty id counts as no id, so the post is not taken for a reply to someone.
    EXPECT_FALSE(s->in_reply_to_account_id.has_value());
    EXPECT_EQ(s->favourites_count, 0);
    EXPECT_EQ(s->boosts_count, 0);
    // A negative count has the right type and is passed on unchanged: the converter checks types,
    // not ranges.
    EXPECT_EQ(s->replies_count, -3);
    EXPECT_FALSE(s->visibility.has_value());
    // A null warning is left unset, whereas the empty string in the captured reply was kept as an
    // empty string.
    EXPECT_FALSE(s->spoiler_text.has_value());
    EXPECT_FALSE(s->pinned);
    EXPECT_TRUE(near_now(s->created_at));
    EXPECT_EQ(s->account, nullptr);
    EXPECT_TRUE(s->media_attachments.empty());
    ASSERT_EQ(s->mentions.size(), 1u);
    EXPECT_EQ(s->mentions[0].id, "5");
    EXPECT_EQ(s->mentions[0].acct, "");
    ASSERT_NE(s->reblog, nullptr);
    EXPECT_TRUE(near_now(s->reblog->created_at));

    json n = load("44-notifications-bob.json")[0];
    n.erase("type");
    n["created_at"] = nullptr;
    n["status"] = json::object();
    auto note = mastodon_notification_to_universal(n);
    EXPECT_EQ(note->type, "unknown");
    EXPECT_TRUE(near_now(note->created_at));
    // An empty status object gives no post here, although a quote without a post did become an
    // empty one.
    EXPECT_EQ(note->status, nullptr);
}

// The converter calls itself for the post inside a boost, so a body nested without limit could
// exhaust the stack. The test wraps 2000 posts in each other and expects the chain to be cut
// early.
TEST(MastodonConverters, DeepNestingIsCutOff) {
    json post = {{"id", "0"}};
    for (int i = 1; i < 2000; ++i) {
        json outer = {{"id", std::to_string(i)}};
        // Moving hands over the nested value without copying it. A copy in each round would repeat
        // the whole structure built so far.
        outer["reblog"] = std::move(post);
        post = std::move(outer);
    }
    auto s = mastodon_status_to_universal(post);
    int depth = 0;
    for (auto p = s; p; p = p->reblog) ++depth;
    EXPECT_GT(depth, 1);
    // The exact limit is left open: from 2 to 19 levels pass, so it can be adjusted within that
    // range.
    EXPECT_LT(depth, 20);
}

TEST(MastodonConverters, ParseDatetime) {
    // An offset is taken away to reach UTC: 19:53:37+02:00 is 17:53:37, and 12:53:37.5-0500 is
    // 17:53:37.5. Digits past the microsecond are cut, so .123456789 becomes 123 ms and 456 µs.
    // Seconds may be missing, but a time may not. Impossible dates, hour 24, text after the offset
    // and an offset of one digit give no value, while a moment before 1970 is valid.
    struct Case {
        const char* text;
        std::optional<Timestamp> expected;
    } cases[] = {
        {"2026-12-21T17:53:37.807Z", utc(2026, 12, 21, 17, 53, 37, 807)},
        {"2026-12-21T17:53:37Z", utc(2026, 12, 21, 17, 53, 37)},
        {"2026-12-21 17:53:37", utc(2026, 12, 21, 17, 53, 37)},  // no offset: UTC
        {"2026-12-21T17:53", utc(2026, 12, 21, 17, 53, 0)},
        {"2026-12-21T19:53:37+02:00", utc(2026, 12, 21, 17, 53, 37)},
        {"2026-12-21T12:53:37.5-0500", utc(2026, 12, 21, 17, 53, 37, 500)},
        {"2026-12-21T17:53:37.123456789Z", utc(2026, 12, 21, 17, 53, 37, 123) + microseconds(456)},
        {"2024-02-29T00:00:00Z", utc(2024, 2, 29, 0, 0, 0)},
        {"2023-02-29T00:00:00Z", std::nullopt},
        {"9999-12-31T23:59:59Z", std::nullopt},  // beyond what a Timestamp holds
        {"0001-01-01T00:00:00Z", std::nullopt},
        {"1970-01-01T00:00:00+01:00", Timestamp(-hours(1))},
        {"2026-12-21", std::nullopt},
        {"2026-13-01T00:00:00Z", std::nullopt},
        {"2026-12-21T24:00:00Z", std::nullopt},
        {"2026-12-21T17:53:37ZZ", std::nullopt},
        {"2026-12-21T17:53:37+2", std::nullopt},
        {"yesterday", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_datetime(std::string_view(c.text)), c.expected) << c.text;
    EXPECT_EQ(parse_datetime(json(nullptr)), std::nullopt);
    // A number is not taken as seconds since 1970: only a JSON string can hold a date.
    EXPECT_EQ(parse_datetime(json(1700000000)), std::nullopt);
}

TEST(MastodonConverters, StripHtml) {
    // The rows fix the order of the steps. Closing paragraphs and line breaks become spaces, then
    // tags go, then references are decoded, so "a&lt;b&gt;" keeps its brackets as text instead of
    // losing them as a tag. Runs of white space, the no-break and the ideographic space included,
    // shrink to one, and the ends are trimmed. Unknown or malformed references stay as written.
    // Number 0 becomes the replacement character, and 150 becomes an en dash, as the HTML standard
    // maps it.
    struct Case {
        const char* html;
        const char* text;
    } cases[] = {
        {"<p>Fish &amp; chips</p><p>one<br />two</p>", "Fish & chips one two"},
        {"<P>a</P><DIV>b</DIV>c<BR>d<br/>e", "a b c d e"},
        {"a&lt;b&gt; &#60;i&#x3E; &quot;q&quot; &#39;", "a<b> <i> \"q\" '"},
        {"tab\t\n  and\u00a0nbsp&nbsp;x\u3000y", "tab and nbsp x y"},
        {"  <span>lead</span>  ", "lead"},
        {"1 < 2 and 3 > 2", "1 2"},        // anything between brackets reads as a tag
        {"<p class=\"x\">a</p >b", "ab"},  // only bare closing tags make a space
        {"&unknown; &#xZZ; &#0; &", "&unknown; &#xZZ; \xEF\xBF\xBD &"},
        {"caf&eacute; &Omega; &#150; &#x1F600;", "caf\u00e9 \u03a9 \u2013 \U0001F600"},
        {"<a </p>b", "<a b"},  // the paragraph end is taken first
        {"&am<b>p;", "&"},     // references are read once the tags are gone
        {"<", "<"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(strip_html(c.html), c.text) << c.html;
}

}  // namespace
}  // namespace vantry
