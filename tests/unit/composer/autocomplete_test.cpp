// Completing "@" handles: the word under the cursor, the cache's matches and the
// text with the chosen handle.
#include "composer/autocomplete.h"

#include <gtest/gtest.h>

#include "composer/composer_rules.h"
#include "support/fake_backend.h"

namespace vantry {
namespace {

using test::make_user;

TEST(Autocomplete, WordAroundTheCursor) {
    // The literal is split after \xAF because a hex escape takes in every hex digit that follows,
    // and the "c" and "e" of "ce" would be read as part of it.
    const std::u32string t = to_u32(
        "hi @al\xC3\xAF"
        "ce\tthere\nx");
    EXPECT_EQ(word_at(t, 5).start, 3u);  // inside "@alïce", counted in characters
    // The word covers characters 3 to 8, so its end is 9. Counted in UTF-8 bytes it would be 10,
    // as the ï takes two.
    EXPECT_EQ(word_at(t, 5).end, 9u);
    EXPECT_EQ(word_at(t, 9).start, 3u);  // at its end
    // Position 2 has a blank on both sides, so the span is empty and sits at the cursor.
    const WordSpan between = word_at(to_u32("a  b"), 2);
    EXPECT_EQ(between.start, 2u);
    EXPECT_EQ(between.end, 2u);
    // A cursor beyond the text is brought back to its end instead of reading past it.
    EXPECT_EQ(word_at(t, 999).end, t.size());
}

TEST(Autocomplete, CacheMatchesByHandleLocalPartOrDisplayName) {
    std::vector<UserPtr> cache = {make_user("1", "bob@remote.example", "Robert"),
                                  make_user("2", "Bobby", "B"),
                                  make_user("3", "alice", "Bo\xC3\x9F"),  // display name "Boß"
                                  make_user("4", "bob@remote.example", "again"),
                                  make_user("5", "carol", "Zoe"),
                                  make_user("6", "x@bo.example", "X")};
    auto accts = [](const std::vector<UserPtr>& users) {
        std::vector<std::string> out;
        for (const auto& u : users) out.push_back(u->acct);
        return out;
    };
    // User 3 matches by display name alone. User 4 is dropped because its handle is already in the
    // list, and user 6 because "bo" begins its domain, not its local part.
    EXPECT_EQ(accts(cache_matches(cache, "BO")),
              (std::vector<std::string>{"bob@remote.example", "Bobby", "alice"}));
    EXPECT_EQ(accts(cache_matches(cache, "Émile")), std::vector<std::string>{});
    // Case is ignored beyond ASCII too: a typed "é" finds "É".
    std::vector<UserPtr> m = {make_user("7", "\xC3\x89mile", "")};
    EXPECT_EQ(accts(cache_matches(m, "\xC3\xA9mi")), std::vector<std::string>{"\xC3\x89mile"});

    auto matches = cache_matches(cache, "bob");
    // "BOBBY" repeats "Bobby" when case is ignored, so just "bobcat" is added. Its empty display
    // name makes the label fall back to the handle.
    append_search_results(matches, {make_user("8", "BOBBY", "dup"), make_user("9", "bobcat", "")});
    EXPECT_EQ(accts(matches), (std::vector<std::string>{"bob@remote.example", "Bobby", "bobcat"}));
    EXPECT_EQ(autocomplete_labels(matches),
              (std::vector<std::string>{"Robert (@bob@remote.example)", "B (@Bobby)",
                                        "bobcat (@bobcat)"}));
}

TEST(Autocomplete, HandleReplacesTheWord) {
    const std::u32string t = to_u32("hi @bo");
    Completion c = complete_handle(t, word_at(t, 6), "bob@remote.example", false);
    EXPECT_EQ(c.text, "hi @bob@remote.example ");
    EXPECT_EQ(c.insertion, c.text.size());
    // Followed by a blank already: none is added.
    const std::u32string u = to_u32("@bo rest");
    // The insertion point 4 lies right after "@bob", before the blank that was already there.
    c = complete_handle(u, word_at(u, 1), "bob", false);
    EXPECT_EQ(c.text, "@bob rest");
    EXPECT_EQ(c.insertion, 4u);
    // The recipient field holds a bare handle.
    const std::u32string r = to_u32("@bo");
    // The last argument leaves out the "@", while the blank after the handle is still added.
    c = complete_handle(r, word_at(r, 3), "bob", true);
    EXPECT_EQ(c.text, "bob ");
}

}  // namespace
}  // namespace vantry
