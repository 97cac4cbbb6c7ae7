// The composer's plain rules: title counter, characters, Enter key, the controls
// of each mode on each network, and the tables.
#include "composer/composer_rules.h"

#include <gtest/gtest.h>

#include "application.h"
#include "support/fake_backend.h"

namespace vantry {
namespace {

// The number in brackets is cut, not rounded: 12 of 500 is 2.4 and reads 2. A maximum of 0 reads 0
// percent, and a text over the limit goes past 100, as 600 of 500 reads 120.
TEST(ComposerTitle, CountsAndTruncatedPercent) {
    struct Row {
        ComposerMode mode;
        std::size_t length;
        int maximum;
        const char* title;
    };
    const Row rows[] = {
        {ComposerMode::message, 0, 10000, "message - 0 of 10000 characters (0 Percent)"},
        {ComposerMode::post, 5, 500, "post - 5 of 500 characters (1 Percent)"},
        {ComposerMode::reply, 12, 500, "reply - 12 of 500 characters (2 Percent)"},
        // 29 / 100 * 100 is just below 29 in double precision.
        {ComposerMode::quote, 29, 100, "quote - 29 of 100 characters (28 Percent)"},
        {ComposerMode::edit, 7, 0, "edit - 7 of 0 characters (0 Percent)"},
        {ComposerMode::post, 600, 500, "post - 600 of 500 characters (120 Percent)"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(composer_title(r.mode, r.length, r.maximum), r.title) << r.title;
}

TEST(ComposerTitle, CharactersAreCodePoints) {
    EXPECT_EQ(count_code_points(""), 0u);
    EXPECT_EQ(count_code_points("abc"), 3u);
    EXPECT_EQ(count_code_points("caf\xC3\xA9"), 4u);        // é: two bytes, one character
    EXPECT_EQ(count_code_points("\xF0\x9F\x98\x80!"), 2u);  // an emoji outside the BMP
    EXPECT_EQ(count_code_points("e\xCC\x81"), 2u);          // e and a combining accent
    // The literal is split because a hex escape takes in every hex digit after it, so the b would
    // join the FF. The bytes are a, FF, b and a lead byte C3 without its continuation, hence 4.
    EXPECT_EQ(count_code_points("a\xFF"
                                "b\xC3"),
              4u);  // broken bytes count one each
    // Cutting at 2 code points keeps eight bytes here; a cut counted in bytes would split the
    // first emoji.
    EXPECT_EQ(first_code_points("\xF0\x9F\x98\x80\xF0\x9F\x98\x81x", 2),
              "\xF0\x9F\x98\x80\xF0\x9F\x98\x81");
    EXPECT_EQ(to_utf8(to_u32("h\xC3\xA9llo \xF0\x9F\x98\x80")), "h\xC3\xA9llo \xF0\x9F\x98\x80");
}

TEST(ComposerEnterKey, FlagKeyAndModifiers) {
    // The fields are filled by position: control, shift, alt. Another order in KeyModifiers would
    // still compile and silently change what the rows test.
    const KeyModifiers none, ctrl{true}, shift{false, true}, alt{false, false, true},
        ctrl_shift{true, true};
    struct Row {
        bool ctrl_enter;
        EnterKey key;
        KeyModifiers mods;
        bool sends;
    };
    // Flag off: the main Enter sends only without a modifier. Flag on: it needs Ctrl, and Shift
    // held as well does not matter. The keypad rows are false under both settings.
    const Row rows[] = {
        {false, EnterKey::main, none, true},      {false, EnterKey::main, shift, false},
        {false, EnterKey::main, ctrl, false},     {false, EnterKey::main, alt, false},
        {false, EnterKey::keypad, none, false},   {false, EnterKey::other, none, false},
        {true, EnterKey::main, none, false},      {true, EnterKey::main, ctrl, true},
        {true, EnterKey::main, ctrl_shift, true}, {true, EnterKey::main, shift, false},
        {true, EnterKey::keypad, ctrl, false},    {true, EnterKey::other, ctrl, false},
    };
    for (const auto& r : rows)
        EXPECT_EQ(enter_sends(r.ctrl_enter, r.key, r.mods), r.sends)
            << r.ctrl_enter << " key " << static_cast<int>(r.key) << " ctrl " << r.mods.control
            << " shift " << r.mods.shift << " alt " << r.mods.alt;
}

TEST(ComposerControls, EachModeOnEachNetwork) {
    // Declared first because both backends are built on it and must be destroyed before it.
    Application app;
    test::FakeBackend mastodon_net(app, "mastodon"), bluesky_net(app, "bluesky");
    // Wraps a backend as the feature predicate that composer_controls() takes. It holds only a
    // reference, so the account must outlive it.
    auto on = [](const PlatformAccount& b) {
        return [&b](std::string_view f) { return b.supports_feature(f); };
    };
    using M = ComposerMode;
    // recipient, original post, visibility, cw, language, media, schedule, poll, thread
    struct Row {
        M mode;
        const PlatformAccount* net;
        ComposerControls want;
    };
    // On Mastodon a reply has a post's controls plus the original post and minus the poll; an edit
    // keeps visibility, cw, language and media. A message has the recipient alone on both
    // networks.
    const Row rows[] = {
        {M::post, &mastodon_net, {false, false, true, true, true, true, true, true, true}},
        {M::reply, &mastodon_net, {false, true, true, true, true, true, true, false, true}},
        {M::quote, &mastodon_net, {false, true, true, false, true, false, false, false, false}},
        {M::edit, &mastodon_net, {false, false, true, true, true, true, false, false, false}},
        {M::message, &mastodon_net, {true, false, false, false, false, false, false, false, false}},
        {M::post, &bluesky_net, {false, false, false, false, true, false, false, false, true}},
        {M::reply, &bluesky_net, {false, true, false, false, true, false, false, false, true}},
        {M::quote, &bluesky_net, {false, true, false, false, true, false, false, false, false}},
        {M::message, &bluesky_net, {true, false, false, false, false, false, false, false, false}},
    };
    for (const auto& r : rows)
        EXPECT_EQ(composer_controls(r.mode, on(*r.net)), r.want)
            << mode_word(r.mode) << " on " << r.net->platform_name;
}

TEST(ComposerTables, VisibilityLanguageAndCues) {
    EXPECT_EQ(visibility_row_for("private"), 2);
    EXPECT_EQ(visibility_row_for("direct"), 3);
    EXPECT_EQ(visibility_row_for("limited"), 0);  // a code the table lacks
    EXPECT_EQ(visibility_code_for(-1), "public");
    EXPECT_EQ(visibility_code_for(1), "unlisted");
    // An ASSERT, as the fixed rows below mean little if the table has another length. Row 0 stands
    // for no language: nullopt maps to it and back, and the unlisted "eo" lands there too.
    ASSERT_EQ(language_choices().size(), 31u);
    EXPECT_EQ(language_row_for(std::nullopt), 0);
    EXPECT_EQ(language_row_for("uk"), 29);
    EXPECT_EQ(language_row_for("eo"), 0);
    EXPECT_EQ(language_code_for(0), std::nullopt);
    EXPECT_EQ(language_code_for(30), "ca");
    // The direct-message row overrides the mode: a post or a quote sent there gets the message
    // cue. Message mode gives it even with row -1.
    EXPECT_EQ(send_cue(ComposerMode::post, 0), "send_post");
    EXPECT_EQ(send_cue(ComposerMode::post, kDirectMessageRow), "send_message");
    EXPECT_EQ(send_cue(ComposerMode::edit, 2), "send_post");
    EXPECT_EQ(send_cue(ComposerMode::reply, 0), "send_reply");
    EXPECT_EQ(send_cue(ComposerMode::quote, kDirectMessageRow), "send_message");
    EXPECT_EQ(send_cue(ComposerMode::message, -1), "send_message");
}

}  // namespace
}  // namespace vantry
