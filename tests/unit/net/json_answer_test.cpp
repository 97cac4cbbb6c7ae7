// Reading a server's JSON answer: invalid text replaced, not refused; nesting bounded
// item by item, so one bad item never costs the whole page.
#include "net/json_answer.h"

#include <gtest/gtest.h>

#include "support/hostile_answers.h"

namespace vantry {
namespace {

using nlohmann::json;
const std::string R = "\xEF\xBF\xBD";  // U+FFFD

TEST(JsonAnswer, InvalidTextReadsAsReplacementCharacters) {
    struct Case {
        const char* what;
        std::string in, out;
    };
    // The number of replacements follows how far a sequence was valid. E2 82 is a good beginning
    // cut short, so both bytes give one character; C0 AF, ED A0 80 and F4 90 80 80 have no such
    // beginning, so each byte gives its own.
    const Case cases[] = {
        {"stray byte",
         "a\xff"
         "b",
         "a" + R + "b"},
        {"lead without its continuation", "\xc3(", R + "("},
        {"sequence cut at the end of the text", "x\xe2\x82", "x" + R},
        {"overlong form", "\xc0\xaf", R + R},
        {"encoded surrogate", "\xed\xa0\x80", R + R + R},
        {"past U+10FFFF", "\xf4\x90\x80\x80", R + R + R + R},
        {"unpaired high surrogate escape", "\\ud83d!", R + "!"},
        {"unpaired low surrogate escape", "\\ude00", R},
        {"high surrogate before another escape", "\\ud83d\\u0041", R + "A"},
        {"a pair stays", "\\ud83d\\ude00", "\xF0\x9F\x98\x80"},
        {"valid text stays", "caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
        {"an escaped backslash is no escape", "\\\\ud800", "\\ud800"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        JsonAnswer a = read_json_answer("[\"" + k.in + "\", 1]");
        ASSERT_TRUE(a.ok());
        EXPECT_EQ(a.value, json::array({k.out, 1}));
    }
    // Only text inside strings is repaired; broken structure, as in a list without its end, still
    // makes the answer unreadable.
    EXPECT_EQ(read_json_answer("[1, 2").status, JsonAnswer::Status::unreadable);
    EXPECT_EQ(read_json_answer("<html>").status, JsonAnswer::Status::unreadable);
    EXPECT_EQ(read_json_answer("").status, JsonAnswer::Status::unreadable);
}

TEST(JsonAnswer, AnItemNestedTooDeeplyIsLeftOutAndTheRestKept) {
    const std::string deep = test::nested_lists(40'000);
    JsonAnswer page = read_json_answer(R"([{"id":"1"},{"id":"2","card":)" + deep +
                                       R"(},{"id":"3","x":{"y":[1]}}])");
    ASSERT_TRUE(page.ok());
    // The whole second object goes, not just its "card", because the item of the list is the unit
    // that is dropped.
    EXPECT_EQ(page.skipped_items, 1u);
    EXPECT_EQ(page.value, json::parse(R"([{"id":"1"},{"id":"3","x":{"y":[1]}}])"));

    JsonAnswer feed = read_json_answer(R"({"cursor":"c","feed":[)" + deep + R"(,{"a":1},)" + deep +
                                       R"(],"more":{"b":2}})");
    ASSERT_TRUE(feed.ok());
    // Both deep lists are items of "feed", so each counts once, and the fields beside the list
    // survive.
    EXPECT_EQ(feed.skipped_items, 2u);
    EXPECT_EQ(feed.value, json::parse(R"({"cursor":"c","feed":[{"a":1}],"more":{"b":2}})"));

    // Outside a list of items there is nothing to keep apart: the answer is refused.
    for (const std::string& text :
         {R"({"id":"1","card":{"a":)" + deep + "}}", R"({"thread":{"replies":)" + deep + "}}"})
        EXPECT_EQ(read_json_answer(text).status, JsonAnswer::Status::too_deep);

    // The limit itself: MAX_JSON_DEPTH levels are read, one more is not.
    JsonAnswer at_limit = read_json_answer(test::nested_lists(MAX_JSON_DEPTH));
    ASSERT_TRUE(at_limit.ok());
    EXPECT_EQ(at_limit.skipped_items, 0u);
    JsonAnswer past = read_json_answer(test::nested_lists(MAX_JSON_DEPTH + 1));
    ASSERT_TRUE(past.ok());
    // The outermost list is the page itself and its only item is what goes too deep. That item is
    // dropped, leaving an empty list and a good status rather than `too_deep`.
    EXPECT_EQ(past.value, json::array());
    EXPECT_EQ(past.skipped_items, 1u);
}

}  // namespace
}  // namespace vantry
