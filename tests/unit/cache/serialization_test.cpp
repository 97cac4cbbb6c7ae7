/*
 * Checks how users, posts and notifications become cache rows and are read back. Builders make
 * filled records; the tests turn them into a CacheRow, which maps column names to values such as
 * text, integers and null, compare the columns, then rebuild the record and compare it with what
 * should survive. Rows hold linked accounts and posts only by id, so reading back needs lookup
 * functions, and without them the links stay null. Most damaged values fall back to a default, but
 * a row or list element without a usable id throws CacheRowError.
 */
#include "cache/serialization.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platforms/mastodon/models.h"
#include "support/test_env.h"

namespace vantry {
namespace {

using namespace std::chrono;

// The explicit cast brings the sum to the precision of Timestamp, so values built here compare
// equal to those read back.
Timestamp at(int y, unsigned mo, unsigned d, int h, int mi, int s, int micros = 0) {
    return time_point_cast<Timestamp::duration>(sys_days(year(y) / month(mo) / day(d)) + hours(h) +
                                                minutes(mi) + seconds(s) + microseconds(micros));
}

// Fills more than the cache stores: _platform_data and _instance_url are set so that the tests can
// show they are lost. header and locked are left alone to show the stored form of unset values.
UserPtr make_user(const std::string& id, const std::string& platform = "mastodon") {
    auto u = std::make_shared<UniversalUser>();
    u->id = id;
    u->acct = "user" + id + "@example.org";
    u->username = "user" + id;
    // Quotes and a two-byte UTF-8 letter, which must reach the text column unescaped, unlike text
    // inside the JSON columns.
    u->display_name = "User \"" + id + "\" \xc3\xa9";
    u->note = "<p>bio</p>";
    u->avatar = "https://example.org/a/" + id + ".png";
    u->followers_count = 10;
    u->following_count = 20;
    u->statuses_count = 30;
    u->created_at = at(2020, 1, 2, 3, 4, 5);
    u->url = "https://example.org/@user" + id;
    u->bot = true;
    u->_platform = platform;
    u->_platform_data = json{{"fields", json::array()}};
    u->_instance_url = "https://remote.example";
    return u;
}

// Sets only the basic fields and leaves the optional ones empty, so each test adds what it needs.
// The account's id is "u" plus the post's id, so post 100 belongs to "u100".
StatusPtr make_status(const std::string& id, const std::string& platform = "mastodon") {
    auto s = std::make_shared<UniversalStatus>();
    s->id = id;
    s->account = make_user("u" + id, platform);
    s->content = "<p>Hello</p>";
    s->text = "Hello";
    // The microseconds are not zero, so a lost fraction shows up in the comparisons.
    s->created_at = at(2024, 5, 1, 10, 20, 30, 123456);
    s->favourites_count = 1;
    s->boosts_count = 2;
    s->replies_count = 3;
    s->_platform = platform;
    return s;
}

// Throws when the column is missing or holds something other than text, so a wrong type fails the
// test instead of passing as an empty string.
std::string text_at(const CacheRow& row, const std::string& column) {
    return std::get<std::string>(row.at(column));
}

// A missing column throws here too, so true means that the column is there and holds null.
bool null_at(const CacheRow& row, const std::string& column) {
    return std::holds_alternative<std::nullptr_t>(row.at(column));
}

TEST(CacheSerialization, TimeTextForms) {
    // The second argument decides whether +00:00 is appended. A zero fraction is left out, and any
    // other is written with six digits, so 5 microseconds become .000005.
    EXPECT_EQ(time_to_text(at(2024, 5, 1, 10, 20, 30), true), "2024-05-01T10:20:30+00:00");
    EXPECT_EQ(time_to_text(at(2024, 5, 1, 10, 20, 30, 5), false), "2024-05-01T10:20:30.000005");
    EXPECT_EQ(time_to_text(at(1999, 12, 31, 23, 59, 59, 999999), true),
              "1999-12-31T23:59:59.999999+00:00");

    struct Case {
        const char* text;
        std::optional<Timestamp> want;
    };
    // The reader accepts more than the writer produces: a space for the T, a Z, offsets with or
    // without a colon, and missing seconds or time. 12:20:30 at +02:00 and 05:20:30 at -0500 are
    // both 10:20:30 UTC, and .1 means 100000 microseconds. Text that is no valid date gives
    // nullopt, leaving the fallback to the caller.
    const Case cases[] = {
        {"2024-05-01T10:20:30+00:00", at(2024, 5, 1, 10, 20, 30)},
        {"2024-05-01T10:20:30.123456", at(2024, 5, 1, 10, 20, 30, 123456)},
        {"2024-05-01 10:20:30Z", at(2024, 5, 1, 10, 20, 30)},
        {"2024-05-01T10:20:30.1Z", at(2024, 5, 1, 10, 20, 30, 100000)},
        {"2024-05-01T10:20:30.123456789Z", at(2024, 5, 1, 10, 20, 30, 123456)},
        {"2024-05-01T12:20:30+02:00", at(2024, 5, 1, 10, 20, 30)},
        {"2024-05-01T05:20:30-0500", at(2024, 5, 1, 10, 20, 30)},
        {"2024-05-01T10:20", at(2024, 5, 1, 10, 20, 0)},
        {"2024-05-01", at(2024, 5, 1, 0, 0, 0)},
        {"not a date", std::nullopt},
        {"2024-02-30T10:20:30", std::nullopt},
        {"2024-05-01T25:00:00", std::nullopt},
        {"2024-05-01T10:20:30+00:00junk", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(text_to_time(c.text), c.want) << c.text;
}

TEST(CacheSerialization, JsonTextEscapesLikeTheStoredForm) {
    // The keys are given out of order because the json type sorts them, so "a" comes first in the
    // text.
    json v = {{"b", {1, 2.5, true, nullptr}},
              {"a", "q\"\\/\n\t\x01 caf\xc3\xa9 \xe2\x98\x95 \xf0\x9f\x98\x80"},
              {"c", json::object()}};
    EXPECT_EQ(cache_json_dumps(v),
              "{\"a\": \"q\\\"\\\\/\\n\\t\\u0001 caf\\u00e9 \\u2615 \\ud83d\\ude00\", "
              "\"b\": [1, 2.5, true, null], \"c\": {}}");
    // Bytes that are not UTF-8 cannot be lost silently nor break the text.
    EXPECT_EQ(cache_json_dumps(json("a\xff"
                                    "b")),
              "\"a\\ufffdb\"");
    EXPECT_EQ(cache_json_dumps(json::array()), "[]");
}

TEST(CacheSerialization, UserRowColumnsAndRoundTrip) {
    auto u = make_user("42");
    // An empty note must stay an empty string, while header, which was not set, must become null.
    // The two are different values in the row.
    u->note = "";
    auto row = user_to_row(u);
    ASSERT_TRUE(row);
    // Flags are stored as the integers 1 and 0. The whole row is compared, so an extra or missing
    // column fails as well.
    CacheRow want = {{"id", "42"},
                     {"acct", "user42@example.org"},
                     {"username", "user42"},
                     {"display_name", "User \"42\" \xc3\xa9"},
                     {"note", ""},
                     {"avatar", "https://example.org/a/42.png"},
                     {"header", nullptr},
                     {"followers_count", std::int64_t{10}},
                     {"following_count", std::int64_t{20}},
                     {"statuses_count", std::int64_t{30}},
                     {"created_at", "2020-01-02T03:04:05+00:00"},
                     {"url", "https://example.org/@user42"},
                     {"bot", std::int64_t{1}},
                     {"locked", std::int64_t{0}},
                     {"platform", "mastodon"}};
    EXPECT_EQ(*row, want);

    auto back = row_to_user(row);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->id, u->id);
    EXPECT_EQ(back->acct, u->acct);
    EXPECT_EQ(back->display_name, u->display_name);
    EXPECT_EQ(back->note, "");
    EXPECT_EQ(back->avatar, u->avatar);
    EXPECT_EQ(back->header, std::nullopt);
    EXPECT_EQ(back->created_at, u->created_at);
    EXPECT_EQ(back->followers_count, 10);
    EXPECT_TRUE(back->bot);
    EXPECT_FALSE(back->locked);
    EXPECT_EQ(back->_platform, "mastodon");
    EXPECT_TRUE(back->_platform_data.is_null());  // the raw object is not kept
    EXPECT_FALSE(back->_instance_url);

    // Bluesky times carry no offset; a missing time stays null.
    auto b = make_user("did:plc:x", "bluesky");
    // The row's platform decides the form of the time: the mastodon user above is stored with
    // +00:00, this one without.
    EXPECT_EQ(text_at(*user_to_row(b), "created_at"), "2020-01-02T03:04:05");
    b->created_at.reset();
    EXPECT_TRUE(null_at(*user_to_row(b), "created_at"));
    // Null in gives an empty result in both directions, so callers need not test before
    // converting.
    EXPECT_FALSE(user_to_row(nullptr));
    EXPECT_FALSE(row_to_user(std::nullopt));
}

TEST(CacheSerialization, StatusRowColumnsExactly) {
    auto s = make_status("100");
    s->in_reply_to_id = "99";
    s->in_reply_to_account_id = "7";
    s->reblog = make_status("101");
    s->quote = make_status("102");
    s->url = "https://example.org/@u/100";
    s->visibility = "public";
    s->spoiler_text = "";
    s->pinned = true;
    // Positional values: id, type, url, preview_url, description and the raw object. The raw
    // object is there to show that it does not reach the JSON column.
    s->media_attachments.push_back(UniversalMedia{"m1", "image", "https://x/1.png", std::nullopt,
                                                  "caf\xc3\xa9 \xf0\x9f\x98\x80",
                                                  json{{"raw", 1}}});
    s->media_attachments.push_back(
        UniversalMedia{"m2", "video", "https://x/2.mp4", "https://x/2.jpg", std::nullopt, nullptr});
    s->mentions.push_back(UniversalMention{"7", "bob@else", "bob", "https://else/@bob", nullptr});
    s->card = json{{"url", "https://news"}, {"title", "T\xe2\x80\x99s"}, {"description", "D"}};
    s->poll = json{{"options", {{{"title", "a"}, {"votes_count", 1}}}}, {"expired", false}};
    s->_notification_id = "n5";
    s->_original_status_id = "orig";
    s->_pinned = true;
    s->_display_cache = "line";

    auto row = status_to_row(s);
    ASSERT_TRUE(row);
    // Counting the columns makes this test fail when one is added or dropped without being covered
    // here.
    EXPECT_EQ(row->size(), 22u);
    EXPECT_EQ(text_at(*row, "id"), "100");
    EXPECT_EQ(text_at(*row, "account_id"), "u100");
    EXPECT_EQ(text_at(*row, "created_at"), "2024-05-01T10:20:30.123456+00:00");
    EXPECT_EQ(std::get<std::int64_t>(row->at("favourites_count")), 1);
    EXPECT_EQ(std::get<std::int64_t>(row->at("boosts_count")), 2);
    EXPECT_EQ(std::get<std::int64_t>(row->at("replies_count")), 3);
    EXPECT_EQ(text_at(*row, "in_reply_to_id"), "99");
    // The reposted and quoted posts are stored by id only, so they need rows of their own to be
    // found again.
    EXPECT_EQ(text_at(*row, "reblog_id"), "101");
    EXPECT_EQ(text_at(*row, "quote_id"), "102");
    EXPECT_EQ(text_at(*row, "spoiler_text"), "");
    EXPECT_EQ(std::get<std::int64_t>(row->at("pinned")), 1);
    EXPECT_EQ(text_at(*row, "platform"), "mastodon");
    // The keys of a media entry follow a fixed order that is not alphabetical, and an unset value
    // is written as null instead of being left out. Stored rows are compared as text here, so
    // changing the order breaks the test.
    EXPECT_EQ(text_at(*row, "media_attachments_json"),
              "[{\"id\": \"m1\", \"type\": \"image\", \"url\": \"https://x/1.png\", "
              "\"preview_url\": null, \"description\": \"caf\\u00e9 \\ud83d\\ude00\"}, "
              "{\"id\": \"m2\", \"type\": \"video\", \"url\": \"https://x/2.mp4\", "
              "\"preview_url\": \"https://x/2.jpg\", \"description\": null}]");
    EXPECT_EQ(text_at(*row, "mentions_json"),
              "[{\"id\": \"7\", \"acct\": \"bob@else\", \"username\": \"bob\", "
              "\"url\": \"https://else/@bob\"}]");
    // Card and poll are written out as they are, with sorted keys, so description comes before
    // title although it was set last.
    EXPECT_EQ(text_at(*row, "card_json"),
              "{\"description\": \"D\", \"title\": \"T\\u2019s\", \"url\": \"https://news\"}");
    EXPECT_EQ(text_at(*row, "poll_json"),
              "{\"expired\": false, \"options\": [{\"title\": \"a\", \"votes_count\": 1}]}");
    EXPECT_EQ(text_at(*row, "_notification_id"), "n5");
    EXPECT_EQ(text_at(*row, "_original_status_id"), "orig");

    // Empty values: null columns, not "[]" or "".
    auto bare = make_status("1", "bluesky");
    // An empty reply id becomes null like an unset one. An empty spoiler_text, in contrast, was
    // kept as "" above; here it is null because it was not set at all.
    bare->in_reply_to_id = "";
    bare->account = nullptr;
    auto r2 = status_to_row(bare);
    for (const char* c : {"account_id", "in_reply_to_id", "reblog_id", "quote_id", "url",
                          "visibility", "spoiler_text", "media_attachments_json", "mentions_json",
                          "card_json", "poll_json", "_notification_id", "_original_status_id"})
        EXPECT_TRUE(null_at(*r2, c)) << c;
    EXPECT_EQ(text_at(*r2, "created_at"), "2024-05-01T10:20:30.123456");
    EXPECT_FALSE(status_to_row(nullptr));
}

TEST(CacheSerialization, StatusRoundTripKeepsWhatTheCacheKeeps) {
    auto s = make_status("100");
    s->in_reply_to_id = "99";
    s->in_reply_to_account_id = "7";
    s->reblog = make_status("101");
    s->url = "https://example.org/@u/100";
    s->visibility = "unlisted";
    s->spoiler_text = "cw";
    s->media_attachments.push_back(
        UniversalMedia{"m1", "gifv", "https://x/1", "https://x/p", "alt", json{{"raw", 1}}});
    s->mentions.push_back(UniversalMention{"7", "bob", "bob", std::nullopt, json{{"raw", 1}}});
    s->card = json{{"title", "T"}, {"nested", {{"list", {1, {{"k", nullptr}}}}}}};
    s->poll = json{{"expired", true}, {"voted", true}, {"votes_count", 10}, {"own_votes", {1}}};
    // Like the raw data set next, this has no column and is expected to be lost.
    s->quote_approval = json{{"automatic", {"public"}}};
    s->_platform_data = json{{"favourited", true}, {"language", "en"}};
    s->_notification_id = "n1";
    s->_original_status_id = "o1";
    s->_scheduled_id = "sch";
    s->_resolved_id = "res";
    s->favourited = true;

    // The lookups answer only for the id that was stored. A wrong id would give null and make the
    // comparison below fail.
    auto users = [&](const std::string& id) -> UserPtr {
        return id == "u100" ? s->account : nullptr;
    };
    auto posts = [&](const std::string& id) -> StatusPtr {
        return id == "101" ? s->reblog : nullptr;
    };
    auto back = row_to_status(status_to_row(s), users, posts);
    ASSERT_TRUE(back);

    // Starts from a copy of the original and clears what the row does not hold. _scheduled_id,
    // _resolved_id and favourited stay set in this copy, yet the comparison has to succeed, which
    // means that equality leaves them out. They are therefore checked one by one further down.
    UniversalStatus want = *s;  // what survives, field by field
    want.in_reply_to_account_id.reset();
    want.quote_approval = nullptr;
    want._platform_data = nullptr;
    for (auto& m : want.media_attachments) m._platform_data = nullptr;
    for (auto& m : want.mentions) m._platform_data = nullptr;
    EXPECT_TRUE(*back == want);
    // Compares the pointers: the record found by the lookup is attached itself, not a copy of it.
    EXPECT_EQ(back->account, s->account);
    EXPECT_EQ(back->reblog, s->reblog);
    EXPECT_EQ(back->_notification_id, "n1");
    EXPECT_EQ(back->_original_status_id, "o1");
    for (auto lost : {back->_scheduled_id, back->_resolved_id}) EXPECT_FALSE(lost);
    EXPECT_FALSE(back->favourited);
    EXPECT_FALSE(back->is_favourited());  // nothing falls through without a raw object
    EXPECT_TRUE(back->platform_attr("language").is_null());

    // Without lookups the linked records stay null.
    auto alone = row_to_status(status_to_row(s));
    EXPECT_FALSE(alone->account);
    EXPECT_FALSE(alone->reblog);
}

TEST(CacheSerialization, DamagedStatusValuesFallBack) {
    // A valid row without media, mentions, card or poll. Each case breaks one column of a copy, so
    // the checks for empty fields hold for every case.
    auto base = *status_to_row(make_status("5"));
    struct Case {
        const char* name;
        const char* column;
        CacheValue value;
    };
    // A JSON column that cannot be parsed, has the wrong shape or holds only empty elements reads
    // as empty. Numbers stored as text and an id stored as a number are still converted, so 5
    // becomes "5".
    const Case cases[] = {
        {"media not JSON", "media_attachments_json", "{oops"},
        {"media an object", "media_attachments_json", "{\"id\": \"1\"}"},
        {"media empty elements", "media_attachments_json", "[null, {}, \"\"]"},
        {"mentions not JSON", "mentions_json", "nope"},
        {"card not JSON", "card_json", "<html>"},
        {"poll not JSON", "poll_json", "{"},
        {"card nested past any answer", "card_json",
         std::string(100000, '[') + std::string(100000, ']')},
        {"time not a date", "created_at", "yesterday"},
        {"time null", "created_at", nullptr},
        {"empty annotations", "_notification_id", ""},
        {"pinned as text", "pinned", "1"},
        {"count as text", "favourites_count", "12"},
        {"id as number", "id", std::int64_t{5}},
    };
    for (const auto& c : cases) {
        // Adds the case's name to any failure message, since all cases share the same checks.
        SCOPED_TRACE(c.name);
        CacheRow row = base;
        row[c.column] = c.value;
        // Taken before the row is read, so a fallback to the current time cannot be earlier than
        // this.
        auto before = std::chrono::system_clock::now();
        StatusPtr s;
        // One damaged column must not cost the whole post, so reading may not throw for any of
        // these cases.
        ASSERT_NO_THROW(s = row_to_status(row));
        ASSERT_TRUE(s);
        EXPECT_EQ(s->id, "5");
        EXPECT_TRUE(s->media_attachments.empty());
        EXPECT_TRUE(s->mentions.empty());
        EXPECT_TRUE(s->card.is_null());
        EXPECT_TRUE(s->poll.is_null());
        // The std::string is needed: comparing two const char pointers would compare addresses,
        // not text.
        if (std::string(c.column) == "created_at") {
            EXPECT_GE(s->created_at, time_point_cast<Timestamp::duration>(before));
        } else {
            // Damage in another column must leave the stored time untouched.
            EXPECT_EQ(s->created_at, at(2024, 5, 1, 10, 20, 30, 123456));
        }
        EXPECT_FALSE(s->_notification_id);
        if (std::string(c.column) == "pinned") {
            EXPECT_TRUE(s->pinned);
        }
        if (std::string(c.column) == "favourites_count") {
            EXPECT_EQ(s->favourites_count, 12);
        }
    }

    // Media and mentions read with their defaults for missing keys.
    CacheRow row = base;
    // Only the id is required in an element. The number 9 is turned into text, the type defaults
    // to "image", and the other fields come out empty.
    row["media_attachments_json"] = "[{\"id\": 9}]";
    row["mentions_json"] = "[{\"id\": \"3\"}]";
    auto s = row_to_status(row);
    ASSERT_EQ(s->media_attachments.size(), 1u);
    EXPECT_EQ(s->media_attachments[0].id, "9");
    EXPECT_EQ(s->media_attachments[0].type, "image");
    EXPECT_EQ(s->media_attachments[0].url, "");
    EXPECT_FALSE(s->media_attachments[0].preview_url);
    ASSERT_EQ(s->mentions.size(), 1u);
    EXPECT_EQ(s->mentions[0].acct, "");
    EXPECT_FALSE(s->mentions[0].url);
}

TEST(CacheSerialization, UnreadableStatusRowsThrow) {
    auto base = *status_to_row(make_status("5"));
    // These go beyond what a default can repair: an element with content but no id, an element
    // that is plain text, and a row whose own id is null. Empty elements, in contrast, are skipped
    // in the test above.
    const std::pair<const char*, CacheValue> cases[] = {
        {"media_attachments_json", "[{\"type\": \"image\"}]"},
        {"mentions_json", "[{\"acct\": \"a\"}]"},
        {"media_attachments_json", "[\"just text\"]"},
        {"id", nullptr},
    };
    for (const auto& [column, value] : cases) {
        CacheRow row = base;
        row[column] = value;
        EXPECT_THROW(row_to_status(row), CacheRowError) << column;
    }
    // Called directly, the element readers throw for a missing id. That includes an empty object,
    // which the list reader passes over before it gets this far.
    EXPECT_THROW(dict_to_media(json{{"url", "x"}}), CacheRowError);
    EXPECT_THROW(dict_to_mention(json::object()), CacheRowError);
}

TEST(CacheSerialization, NotificationRowAndRoundTrip) {
    auto n = std::make_shared<UniversalNotification>();
    n->id = "n1";
    n->type = "favourite";
    n->account = make_user("9");
    n->created_at = at(2024, 1, 1, 0, 0, 0);
    n->status = make_status("s1");
    n->_platform = "mastodon";
    n->_platform_data = json{{"group_key", "x"}};
    auto row = notification_to_row(n);
    // The account and the post are reduced to their ids, and the raw object has no column.
    CacheRow want = {{"id", "n1"},        {"type", "favourite"},
                     {"account_id", "9"}, {"created_at", "2024-01-01T00:00:00+00:00"},
                     {"status_id", "s1"}, {"platform", "mastodon"}};
    EXPECT_EQ(*row, want);
    // As for posts, each lookup answers only for the stored id, so a mix-up of the account and
    // status columns would give null.
    auto back = row_to_notification(
        row, [&](const std::string& id) { return id == "9" ? n->account : nullptr; },
        [&](const std::string& id) { return id == "s1" ? n->status : nullptr; });
    // The raw object is the only thing the round trip may lose, so it is cleared in the copy
    // before comparing.
    UniversalNotification expected = *n;
    expected._platform_data = nullptr;
    EXPECT_TRUE(*back == expected);

    // A copy, so clearing its links leaves n as it was. The links become null columns, not empty
    // text.
    auto lone = std::make_shared<UniversalNotification>(*n);
    lone->account = nullptr;
    lone->status = nullptr;
    auto r2 = notification_to_row(lone);
    EXPECT_TRUE(null_at(*r2, "account_id"));
    EXPECT_TRUE(null_at(*r2, "status_id"));
    (*r2)["created_at"] = "garbage";
    // An unreadable time falls back to the current time, as for posts, so the result cannot be
    // earlier than this moment.
    auto before = system_clock::now();
    EXPECT_GE(row_to_notification(r2)->created_at, time_point_cast<Timestamp::duration>(before));
    EXPECT_FALSE(row_to_notification(std::nullopt));
}

TEST(CacheSerialization, MastodonRecordsSurviveTheRowForm) {
    json raw = json::parse(test::read_file(test::test_data("cache/status_with_card.json")));
    // The recorded poll is put into the same post, so one conversion covers the card and the poll
    // columns with real data.
    raw["poll"] = json::parse(test::read_file(test::test_data("cache/poll.json")));
    auto s = mastodon_status_to_universal(raw);
    ASSERT_TRUE(s);
    // Any id yields the one account, since this test is about the post's own columns. No lookup
    // for posts is given, so a linked post would stay null.
    auto back = row_to_status(status_to_row(s), [&](const std::string&) { return s->account; });
    ASSERT_TRUE(back);
    EXPECT_EQ(back->card["title"], s->card["title"]);
    EXPECT_EQ(back->card["description"], s->card["description"]);
    EXPECT_EQ(back->card["url"], s->card["url"]);
    // The whole card has to come back, including keys the three checks above do not name.
    EXPECT_EQ(back->card, s->card);
    EXPECT_EQ(back->poll, s->poll);
    EXPECT_EQ(back->poll["options"][1]["title"], "deny");
    EXPECT_EQ(back->created_at, s->created_at);
    EXPECT_EQ(back->content, s->content);
    // The time has .901 seconds, and the stored text fills the fraction up to six digits.
    EXPECT_EQ(text_at(*status_to_row(s), "created_at"), "2019-12-08T03:48:33.901000+00:00");

    auto u = s->account;
    // The account of the same recorded post goes through the user row as well, to check real
    // profile text and counts.
    auto ub = row_to_user(user_to_row(u));
    EXPECT_EQ(ub->id, u->id);
    EXPECT_EQ(ub->note, u->note);
    EXPECT_EQ(ub->created_at, u->created_at);
    EXPECT_EQ(ub->statuses_count, u->statuses_count);
}

}  // namespace
}  // namespace vantry
