/*
 * Checks how the answers of two networks about a user become one common relation. Mastodon sends
 * an array of records with true or false members, while Bluesky sends a viewer object in which a
 * follow or a block is given as the address of its record. An answer without a usable record gives
 * no relation at all, which keeps "not known" apart from "not followed".
 */
#include "main_window/relation.h"

#include <gtest/gtest.h>

namespace vantry {
namespace {

TEST(Relation, FromRelationshipsAnswer) {
    struct Case {
        const char* answer;
        bool known, following, muting, blocking, showing_reblogs;
    };
    const Case cases[] = {
        {R"([{"id":"1","following":true,"muting":false,"blocking":true,"showing_reblogs":false}])",
         true, true, false, true, false},
        // showing_reblogs absent counts as shown; only the first record counts
        {R"([{"id":"1","following":false},{"id":"2","following":true,"muting":true}])", true, false,
         false, false, true},
        {R"([{"id":"1","following":true,"showing_reblogs":null}])", true, true, false, false, true},
        {R"([])", false},
        {R"({"error":"Record not found"})", false},
        {R"(["x"])", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        const auto r = relation_from_relationships_answer(json::parse(c.answer));
        ASSERT_EQ(r.has_value(), c.known);
        // Rows without a known relation leave their other members at false by default, and those
        // values are not compared.
        if (!r) continue;
        EXPECT_EQ(r->following, c.following);
        EXPECT_EQ(r->muting, c.muting);
        EXPECT_EQ(r->blocking, c.blocking);
        EXPECT_EQ(r->showing_reblogs, c.showing_reblogs);
    }
}

TEST(Relation, FromBlueskyViewerState) {
    auto r = relation_from_viewer_state(json::parse(
        R"({"following":"at://did:plc:me/app.bsky.graph.follow/1","muted":false,"blocking":null})"));
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->following);
    EXPECT_FALSE(r->muting);
    EXPECT_FALSE(r->blocking);
    // The follow is absent here and the block was null above; both read as false, while an address
    // reads as true.
    r = relation_from_viewer_state(
        json::parse(R"({"muted":true,"blocking":"at://did:plc:me/app.bsky.graph.block/2"})"));
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->following);
    EXPECT_TRUE(r->muting);
    EXPECT_TRUE(r->blocking);
    EXPECT_FALSE(relation_from_viewer_state(json()));
}

}  // namespace
}  // namespace vantry
