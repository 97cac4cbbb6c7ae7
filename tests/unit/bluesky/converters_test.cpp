// The Bluesky converters on answers recorded from a local AT Protocol network
// (tests/data/bluesky), plus lexicon shapes that network does not produce.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <string>

#include "platforms/bluesky/models.h"
#include "support/test_env.h"

namespace vantry {
namespace {

using namespace std::chrono;

// These ids have to match the recorded answers, so recording the network again means changing them
// together with the data files.
const std::string ALICE = "did:plc:3ilh4z4wwvu3nh6zhb37lrsk";
const std::string BOB = "did:plc:afqqqmxredwzv75h57aeb5h5";
const std::string CAROL = "did:plc:afm2xtwozictb3g3hoq32su4";
// Built from ALICE during static initialisation, which runs in order of definition within a source
// file, so it has to stay below ALICE.
const std::string POST1 = "at://" + ALICE + "/app.bsky.feed.post/3n57akwfgpc2m";

json load(const std::string& name) {
    return json::parse(test::read_file(test::test_data("bluesky/" + name)));
}

// Nothing is range-checked here. A Timestamp counts nanoseconds, so the year must stay within
// about 1678 to 2262 or the sum overflows.
Timestamp utc(int y, unsigned mo, unsigned d, int h, int mi, int s, int us = 0) {
    return sys_days(year(y) / month(mo) / day(d)) + hours(h) + minutes(mi) + seconds(s) +
           microseconds(us);
}

// Recognises the fallback of the post and time converters, which use the current time when a date
// cannot be read. A time in the future fails, and so does one a minute old or more.
bool near_now(Timestamp t) {
    auto diff = system_clock::now() - t;
    return diff >= seconds(0) && diff < seconds(60);
}

// The converted post of a recorded list whose text is `text`.
StatusPtr find_text(const std::vector<StatusPtr>& list, const std::string& text) {
    // Null entries are passed over and the first match wins. With no match the result is null, so
    // callers have to check it before reading a field.
    for (const auto& s : list)
        if (s && s->text == text) return s;
    return nullptr;
}

// Keeps the order and also the null results, so entry i of the result belongs to item i of the
// input.
std::vector<StatusPtr> convert_all(const json& items) {
    std::vector<StatusPtr> out;
    for (const auto& item : items) out.push_back(bluesky_post_to_universal(item));
    return out;
}

TEST(BlueskyConverters, TwoRepostsOfOnePostAreTwoEntries) {
    json body = load("timeline-dave.json");
    auto items = convert_all(body["feed"]);
    std::vector<StatusPtr> reposts;
    for (const auto& s : items)
        if (s->reblog) reposts.push_back(s);
    // Stops the test here if the count is wrong, because the lines below index both entries.
    ASSERT_EQ(reposts.size(), 2u);
    // Both entries wrap the same post, so the post's URI alone cannot serve as their id. The
    // converter adds a ":repost" part to it, and bluesky_repost_subject cuts that off again to get
    // back to POST1.
    EXPECT_NE(reposts[0]->id, reposts[1]->id);
    std::set<std::string> by;
    for (const auto& r : reposts) {
        EXPECT_EQ(bluesky_repost_subject(r->id), POST1);
        EXPECT_NE(r->id.find(":repost"), std::string::npos);
        // The outer entry only says who reposted and when. Text, link and reply target belong to
        // the inner post in reblog and must not be repeated outside.
        EXPECT_EQ(r->text, "");
        EXPECT_EQ(r->content, "");
        EXPECT_FALSE(r->url);
        EXPECT_FALSE(r->in_reply_to_id);
        EXPECT_EQ(r->reblog->id, POST1);
        EXPECT_EQ(r->reblog->text, "Hello from alice (post 1)");
        EXPECT_EQ(r->reblog->account->acct, "alice.test");
        EXPECT_EQ(r->_platform, "bluesky");
        by.insert(r->account->acct);
    }
    // Compared as a set, so the order of the two reposts does not matter here.
    EXPECT_EQ(by, (std::set<std::string>{"bob.test", "carol.test"}));
    // Picks carol's entry from either position. The time checked below is that of her repost, with
    // 432000 microseconds for .432 seconds, and the raw data is the whole feed item, not just the
    // post inside it.
    const auto& carol = reposts[0]->account->acct == "carol.test" ? reposts[0] : reposts[1];
    EXPECT_EQ(carol->account->id, CAROL);
    EXPECT_EQ(carol->account->username, "carol");
    EXPECT_EQ(carol->account->display_name, "Carol");
    EXPECT_EQ(carol->account->url, "https://bsky.app/profile/carol.test");
    EXPECT_EQ(carol->created_at, utc(2026, 12, 21, 19, 11, 59, 432000));
    EXPECT_EQ(carol->_platform_data, body["feed"][0]);
}

TEST(BlueskyConverters, RepliesToOthersGetTheirHandleInFront) {
    auto items = convert_all(load("timeline-dave.json")["feed"]);
    // The handle in front comes from the converter, which takes it from the parent post's author.
    // content has to carry the same prefixed text as text does.
    auto answer = find_text(items, "@bob.test Alice answers bob");
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->in_reply_to_id, "at://" + BOB + "/app.bsky.feed.post/3n57akwir5k2m");
    EXPECT_EQ(answer->content, answer->text);
    auto reply = find_text(items, "@alice.test Reply from bob");
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->in_reply_to_id, POST1);
    // The mention already names alice: no second handle in front.
    EXPECT_NE(find_text(items, "@alice.test are you there?"), nullptr);
}

TEST(BlueskyConverters, ReplyPrefixRules) {
    json item = load("lexicon-shapes.json")["reply_item"];
    auto s = bluesky_post_to_universal(item);
    // The prefix keeps the capitals of the parent's handle as the data gives them.
    EXPECT_EQ(s->text, "@You.Example.com I agree");
    EXPECT_EQ(s->in_reply_to_id, "at://did:plc:you/app.bsky.feed.post/3kparent");

    // Each variant changes its own deep copy, so item stays as loaded for the next one. This text
    // already starts with the handle in other capitals, and comparing without regard to case keeps
    // a second one from being added.
    json already = item;
    already["post"]["record"]["text"] = "@you.example.COM I agree";
    EXPECT_EQ(bluesky_post_to_universal(already)->text, "@you.example.COM I agree");

    // A reply to one's own post gets no prefix, and the handles are again compared without regard
    // to case.
    json own = item;
    own["reply"]["parent"]["author"]["handle"] = "ME.example.com";
    EXPECT_EQ(bluesky_post_to_universal(own)->text, "I agree");

    // Without the record's reply the context's parent names the post answered.
    json no_record_reply = item;
    no_record_reply["post"]["record"].erase("reply");
    EXPECT_EQ(bluesky_post_to_universal(no_record_reply)->in_reply_to_id,
              "at://did:plc:you/app.bsky.feed.post/3kparent");
}

TEST(BlueskyConverters, FacetsGiveMentionsAndLinks) {
    json posts = load("posts-embeds.json")["posts"];
    // These are bare post views, without the outer object with a "post" member that feed items
    // have. The converter has to accept both forms.
    auto s = bluesky_post_to_universal(posts[0]);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->text, "Facets: see https://example.com/page and @bob.test about #vantry");
    ASSERT_EQ(s->mentions.size(), 1u);
    // A mention facet names the person only by DID, so id, acct and username all hold the DID, and
    // without a handle there is no profile link.
    EXPECT_EQ(s->mentions[0].id, BOB);
    EXPECT_EQ(s->mentions[0].acct, BOB);
    EXPECT_EQ(s->mentions[0].username, BOB);
    EXPECT_FALSE(s->mentions[0].url);
    EXPECT_EQ(s->mentions[0]._platform_data["$type"], "app.bsky.richtext.facet#mention");
    // _facet_links is optional and is dereferenced on the next line, so the test has to stop here
    // if it is empty.
    ASSERT_TRUE(s->_facet_links);
    EXPECT_EQ(*s->_facet_links, std::vector<std::string>{"https://example.com/page"});
    // The web address is put together from the author's handle and the last part of the post's
    // URI, not read from the data.
    EXPECT_EQ(s->url, "https://bsky.app/profile/alice.test/post/3n57akwfybs2m");
    EXPECT_EQ(s->platform_attr("cid"), posts[0]["cid"]);

    // The same link facet given twice must yield one link.
    json twice = json::array({posts[0]["record"]["facets"][0], posts[0]["record"]["facets"][0]});
    EXPECT_EQ(extract_links_from_facets(twice).size(), 1u);
}

TEST(BlueskyConverters, ExternalCardImagesAndQuotes) {
    json posts = load("posts-embeds.json")["posts"];
    auto card = bluesky_post_to_universal(posts[1]);
    // The image key stays in the card with a null value when the view has no thumbnail, so readers
    // can rely on the key being there. A link card gives no media, just as the picture post below
    // gives no card.
    EXPECT_EQ(card->card, (json{{"url", "https://example.com/article"},
                                {"title", "An article"},
                                {"description", "About things"},
                                {"image", nullptr}}));
    EXPECT_TRUE(card->media_attachments.empty());

    auto picture = bluesky_post_to_universal(posts[2]);
    ASSERT_EQ(picture->media_attachments.size(), 1u);
    const auto& m = picture->media_attachments[0];
    EXPECT_EQ(m.type, "image");
    // The full-size address goes to url and the thumbnail to preview_url. Swapping them would open
    // the small picture.
    EXPECT_EQ(m.url, posts[2]["embed"]["images"][0]["fullsize"]);
    EXPECT_EQ(m.preview_url, posts[2]["embed"]["images"][0]["thumb"].get<std::string>());
    EXPECT_EQ(m.description, "Four grey pixels");
    EXPECT_FALSE(m.id.empty());  // no cid in the view: derived from the URL
    EXPECT_TRUE(picture->card.is_null());

    auto quote = bluesky_post_to_universal(posts[3]);
    EXPECT_EQ(quote->text, "Bob quotes alice");
    // The quoted post is read through this pointer below, so a missing one has to end the test
    // here.
    ASSERT_NE(quote->quote, nullptr);
    EXPECT_EQ(quote->quote->text,
              "Facets: see https://example.com/page and @bob.test about #vantry");
    EXPECT_EQ(quote->quote->account->acct, "alice.test");
    EXPECT_TRUE(quote->quote->mentions.empty());  // quoted views keep no record facets
    EXPECT_FALSE(quote->quote->in_reply_to_id);

    // A quote with media: the media and no quoted post.
    auto with_media = bluesky_post_to_universal(posts[4]);
    EXPECT_EQ(with_media->text, "Carol quotes with a picture");
    EXPECT_EQ(with_media->quote, nullptr);
    ASSERT_EQ(with_media->media_attachments.size(), 1u);
    EXPECT_EQ(with_media->media_attachments[0].description, "Carol pixels");
}

TEST(BlueskyConverters, VideoLabelsAndMissingQuotesFromTheLexicons) {
    json shapes = load("lexicon-shapes.json");
    auto video = bluesky_post_to_universal(shapes["video_post"]);
    ASSERT_EQ(video->media_attachments.size(), 1u);
    const auto& v = video->media_attachments[0];
    // A video view does carry a cid, and it becomes the id, unlike the picture above. The playlist
    // address serves as url and the thumbnail as preview.
    EXPECT_EQ(v.id, "bafkvideo");
    EXPECT_EQ(v.type, "video");
    EXPECT_EQ(v.url, shapes["video_post"]["embed"]["playlist"]);
    EXPECT_EQ(v.preview_url, shapes["video_post"]["embed"]["thumbnail"].get<std::string>());
    EXPECT_EQ(v.description, "A cat jumping");
    EXPECT_EQ(v._platform_data, shapes["video_post"]["embed"]);
    EXPECT_EQ(video->created_at, utc(2024, 3, 1, 10, 0, 0, 123456));
    EXPECT_EQ(video->favourites_count, 3);
    EXPECT_EQ(video->boosts_count, 1);
    EXPECT_EQ(video->account->display_name, "vid.example.com");  // empty display name
    // Labels are not fields of the record: they stay reachable in the raw post.
    json labels = video->platform_attr("labels");
    ASSERT_TRUE(labels.is_array());
    EXPECT_EQ(labels[0]["val"], "sexual");

    auto quote_video = bluesky_post_to_universal(shapes["quote_with_video"]);
    // As with the picture in the test above, a quote that comes with media keeps the media and
    // drops the quoted post.
    ASSERT_EQ(quote_video->media_attachments.size(), 1u);
    EXPECT_EQ(quote_video->media_attachments[0].url, "https://video.example.com/fallback.mp4");
    EXPECT_EQ(quote_video->quote, nullptr);
    EXPECT_EQ(quote_video->created_at, utc(2024, 3, 1, 10, 0, 0));  // +02:00 applied

    // A quoted post that cannot be viewed leaves quote null, but the post around it still converts
    // with its own time.
    auto gone = bluesky_post_to_universal(shapes["quote_blocked"]);
    EXPECT_EQ(gone->quote, nullptr);
    EXPECT_EQ(gone->created_at, utc(2024, 3, 1, 17, 30, 0));  // -05:30 applied
}

TEST(BlueskyConverters, Notifications) {
    json body = load("notifications-alice.json");
    // Collects the type each reason was turned into. The comparison after the loop covers the
    // whole map, so it also fails if the recording lacks one of the six reasons.
    std::map<std::string, std::string> type_of;
    for (const auto& n : body["notifications"]) {
        auto un = bluesky_notification_to_universal(n);
        ASSERT_NE(un, nullptr);
        std::string reason = n["reason"];
        type_of[reason] = un->type;
        EXPECT_EQ(un->id, n["uri"]);
        EXPECT_EQ(un->account->acct, n["author"]["handle"]);
        EXPECT_EQ(un->_platform_data, n);
        // The time is the one at which the network indexed the event, not the creation time inside
        // the record.
        EXPECT_EQ(un->created_at, parse_bluesky_datetime(n["indexedAt"]));
        // Only these three reasons bring a post of their own. A like, repost or follow has a
        // record without text to show, so status stays null.
        bool has_post = reason == "mention" || reason == "reply" || reason == "quote";
        // Has to stop the test on a mismatch, since the block below reads through status.
        ASSERT_EQ(un->status != nullptr, has_post) << reason;
        if (has_post) {
            EXPECT_EQ(un->status->id, n["uri"]);
            EXPECT_EQ(un->status->account->acct, n["author"]["handle"]);
            // The text is the record's own even for a reply. Unlike a feed item, a notification
            // does not supply the parent's handle, so no prefix is added.
            EXPECT_EQ(un->status->text, n["record"]["text"]);
            EXPECT_EQ(un->status->quote, nullptr);  // notifications carry no embed view
        }
        if (reason == "reply") {
            EXPECT_EQ(un->status->in_reply_to_id, POST1);
        }
        if (reason == "mention") {
            EXPECT_EQ(un->status->mentions.size(), 1u);
        }
    }
    EXPECT_EQ(type_of, (std::map<std::string, std::string>{{"follow", "follow"},
                                                           {"like", "favourite"},
                                                           {"mention", "mention"},
                                                           {"quote", "mention"},
                                                           {"reply", "mention"},
                                                           {"repost", "reblog"}}));
    // A reason the converter does not know is passed on as the type, and a missing one becomes
    // "unknown", so new kinds of event still arrive.
    json odd = body["notifications"][0];
    odd["reason"] = "starterpack-joined";
    EXPECT_EQ(bluesky_notification_to_universal(odd)->type, "starterpack-joined");
    odd.erase("reason");
    EXPECT_EQ(bluesky_notification_to_universal(odd)->type, "unknown");
}

TEST(BlueskyConverters, Profiles) {
    json body = load("profile-alice.json");
    auto u = bluesky_profile_to_universal(body);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->id, ALICE);
    EXPECT_EQ(u->acct, "alice.test");
    // The username is the handle up to its first part, here "alice" from "alice.test".
    EXPECT_EQ(u->username, "alice");
    EXPECT_EQ(u->display_name, "Alice");
    EXPECT_EQ(u->note, "Alice, a seeded test user");
    EXPECT_EQ(u->followers_count, 3);
    EXPECT_EQ(u->following_count, 1);
    EXPECT_EQ(u->statuses_count, 5);
    // A profile without a creation time leaves the field empty. It does not fall back to the
    // current time as a post does.
    EXPECT_FALSE(u->created_at);
    EXPECT_FALSE(u->avatar);
    EXPECT_EQ(u->url, "https://bsky.app/profile/alice.test");
    EXPECT_EQ(u->_platform, "bluesky");
    EXPECT_EQ(u->platform_attr("viewer")["following"], body["viewer"]["following"]);

    // A handle without a dot is used whole as the username, and a missing display name falls back
    // to the handle.
    auto bare = bluesky_profile_to_universal(
        {{"did", "did:plc:x"}, {"handle", "localhost"}, {"createdAt", "2023-05-06T07:08:09Z"}});
    EXPECT_EQ(bare->username, "localhost");
    EXPECT_EQ(bare->display_name, "localhost");
    EXPECT_EQ(bare->created_at, utc(2023, 5, 6, 7, 8, 9));
    // A second argument, when given, is kept as the raw data in place of the profile that was
    // converted.
    json raw = {{"kept", true}};
    EXPECT_EQ(bluesky_profile_to_universal(body, raw)->_platform_data, raw);
}

TEST(BlueskyConverters, RepostReasonWithoutBy) {
    json item = {
        {"post", load("posts-embeds.json")["posts"][0]},
        {"reason",
         {{"$type", "app.bsky.feed.defs#reasonRepost"}, {"indexedAt", "2024-01-01T00:00:00Z"}}}};
    auto s = bluesky_post_to_universal(item);
    EXPECT_EQ(s->account->id, "unknown");
    EXPECT_EQ(s->account->display_name, "[NO_BY:app.bsky.feed.defs#reasonRepost]");
    EXPECT_EQ(s->created_at, utc(2024, 1, 1, 0, 0, 0));
    // Now there is a reposter, but with an empty DID and a handle without a dot. Here that gives
    // "no_user", whereas a profile with such a handle keeps it as the username. The display name
    // falls back to the handle.
    item["reason"]["by"] = {{"did", ""}, {"handle", "nodot"}};
    s = bluesky_post_to_universal(item);
    EXPECT_EQ(s->account->id, "no_did");
    EXPECT_EQ(s->account->username, "no_user");
    EXPECT_EQ(s->account->display_name, "nodot");
}

TEST(BlueskyConverters, Times) {
    // An offset is subtracted to reach UTC: 12:30 at +02:00 is 10:30, and 00:15 at -01:00 is
    // 01:15. It may be written without the colon, as in +0100. Digits past the microseconds are
    // cut off, not rounded, so .123456789 becomes 123456.
    struct Case {
        const char* text;
        Timestamp want;
    } cases[] = {
        {"2024-03-01T10:00:00.123456789Z", utc(2024, 3, 1, 10, 0, 0, 123456)},
        {"2024-03-01T10:00:00Z", utc(2024, 3, 1, 10, 0, 0)},
        {"2024-03-01T10:00:00.5+00:00", utc(2024, 3, 1, 10, 0, 0, 500000)},
        {"2024-03-01T12:30:00+02:00", utc(2024, 3, 1, 10, 30, 0)},
        {"2024-03-01T00:15:00-01:00", utc(2024, 3, 1, 1, 15, 0)},
        {"2024-02-29T23:59:59+0100", utc(2024, 2, 29, 22, 59, 59)},
        {"2024-03-01T10:00:00", utc(2024, 3, 1, 10, 0, 0)},  // no offset: UTC
        {"2024-03-01", utc(2024, 3, 1, 0, 0, 0)},
        // The ends of what a Timestamp (nanoseconds) holds.
        {"1678-01-01T00:00:00Z", utc(1678, 1, 1, 0, 0, 0)},
        {"2262-04-11T00:00:00Z", utc(2262, 4, 11, 0, 0, 0)},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_bluesky_datetime(c.text), c.want) << c.text;
    // Each of these must give the current time instead of throwing. 2023 has no 29 February, hour
    // 25 does not exist, and text after the offset spoils the whole value. Years such as 1677 and
    // 9999 are well formed but would overflow a count of nanoseconds, so they have to be refused
    // before the conversion.
    for (json bad : {json(""), json(), json(5), json("yesterday"), json("2023-02-29T00:00:00Z"),
                     json("2024-03-01T25:00:00Z"), json("2024-03-01T10:00:00Zjunk"),
                     json("1677-01-01T00:00:00Z"), json("2263-01-01T00:00:00Z"),
                     json("9999-12-31T23:59:59Z"), json("0000-01-01")})
        EXPECT_TRUE(near_now(parse_bluesky_datetime(bad))) << bad.dump();
}

TEST(BlueskyConverters, MemberAccessAndKeys) {
    EXPECT_EQ(to_camel_case("indexed_at"), "indexedAt");
    EXPECT_EQ(to_camel_case("display_name"), "displayName");
    // The letter after an underscore is raised and the rest of that word lowered, whatever
    // capitals came in.
    EXPECT_EQ(to_camel_case("reason_SUBJECT"), "reasonSubject");
    EXPECT_EQ(to_camel_case("uri"), "uri");
    // get_attr tries the name as given, then its camel-case form. like_count is present but null
    // here, so the 4 under likeCount is found. The default is returned when neither has a value or
    // the input is not an object.
    json v = {{"indexedAt", "x"}, {"like_count", nullptr}, {"likeCount", 4}};
    EXPECT_EQ(get_attr(v, "indexed_at"), "x");
    EXPECT_EQ(get_attr(v, "like_count"), 4);  // a null member falls through
    EXPECT_EQ(get_attr(v, "missing", "d"), "d");
    EXPECT_EQ(get_attr(nullptr, "x", 1), 1);
    EXPECT_EQ(get_attr("text", "x", 2), 2);
    EXPECT_EQ(extract_rkey_from_uri(POST1), "3n57akwfgpc2m");
    EXPECT_EQ(extract_rkey_from_uri(""), "");
    EXPECT_EQ(get_web_url("a.test", "k"), "https://bsky.app/profile/a.test/post/k");
    // Both endings, with and without the reposter's DID, have to be cut off, and a plain post URI
    // must come back unchanged.
    EXPECT_EQ(bluesky_repost_subject(POST1 + ":repost"), POST1);
    EXPECT_EQ(bluesky_repost_subject(POST1 + ":repost:" + BOB), POST1);
    EXPECT_EQ(bluesky_repost_subject(POST1), POST1);
}

TEST(BlueskyConverters, NullAndOddInputs) {
    // Whatever is not an object gives a null pointer from the converters and an empty result from
    // the extractors, without throwing.
    EXPECT_EQ(bluesky_post_to_universal(nullptr), nullptr);
    EXPECT_EQ(bluesky_post_to_universal(json::array()), nullptr);
    EXPECT_EQ(bluesky_profile_to_universal(nullptr), nullptr);
    EXPECT_EQ(bluesky_notification_to_universal("x"), nullptr);
    EXPECT_TRUE(extract_mentions_from_facets(nullptr).empty());
    EXPECT_TRUE(extract_media_from_embed(nullptr).empty());
    EXPECT_TRUE(extract_card_from_embed(nullptr).is_null());
    // An object still gives a post even when its members have the wrong types. Each such member
    // counts as missing: the number under uri leaves the id empty, and without an author the
    // account is null.
    auto odd =
        bluesky_post_to_universal({{"uri", 5}, {"record", "text"}, {"embed", {{"$type", 1}}}});
    ASSERT_NE(odd, nullptr);
    EXPECT_EQ(odd->id, "");
    EXPECT_EQ(odd->account, nullptr);
    EXPECT_FALSE(odd->url);
    EXPECT_TRUE(near_now(odd->created_at));
}

}  // namespace
}  // namespace vantry
