// The invisible interface's rules without windows: keymap files, where they are
// found, how a chosen keymap merges over the default, what an action name
// reaches, the cursor moves and the spoken texts.
#include "main_window/invisible_rules.h"

#include <gtest/gtest.h>

#include <set>

#include "logging_config.h"
#include "models/status.h"
#include "support/test_env.h"

namespace vantry::test {
namespace {

// A line is trimmed before it is judged, so an indented "#" still makes a comment, and it is split
// at its first "=" only. The spaces around the first binding's key and its carriage return must go
// too: otherwise that key would stay as a separate entry beside the later control+win+j.
TEST(KeymapFile, LinesBecomeBindings) {
    const std::string text =
        "# a comment=with an equals sign\n"
        "  control+win+j = next_item  \r\n"
        "\n"
        "control+win+k=prev_item\n"
        "   # indented comment=prev_tl\n"
        "no equals sign here\n"
        "control+win+l=OnReply=extra\n"
        "control+win+j=top_item\n"
        "=nothing before\n";
    const Keymap expected = {
        {"control+win+j", "top_item"},  // the later line wins
        {"control+win+k", "prev_item"},
        {"control+win+l", "OnReply=extra"},  // everything after the first "="
        {"", "nothing before"},              // kept: such a key never translates
    };
    EXPECT_EQ(parse_keymap_text(text), expected);
}

TEST(KeymapFile, AnUndecodableLineIsSkippedAndTheRestKept) {
    TempDir dir;
    // The skipped line is reported in the log file, so logging is pointed at the temporary folder
    // before the keymap is read.
    setup_logging(dir.str(), false);
    const std::string text =
        "\xEF\xBB\xBF"  // a byte-order mark first
        "control+win+j=next_item\n"
        "control+win+\xff\xfe=prev_item\n"
        "control+win+\xc3\xa9=speak_item\n"
        "control+win+k=prev_tl\n";
    write_file(dir.path() / "bad.keymap", text);
    const Keymap expected = {
        {"control+win+j", "next_item"},
        {"control+win+\xc3\xa9", "speak_item"},
        {"control+win+k", "prev_tl"},
    };
    EXPECT_EQ(read_keymap_file((dir.path() / "bad.keymap").string()), expected);
    // Buffered records must reach the file before it is read back.
    flush_logs();
    const std::string log = read_file(dir.path() / "vantry.log");
    EXPECT_NE(log.find("bad.keymap: line 2 is not UTF-8 and was skipped"), std::string::npos)
        << log;
    // A file that does not exist gives an empty keymap and no exception, so callers can treat
    // missing and empty alike.
    EXPECT_TRUE(read_keymap_file((dir.path() / "missing.keymap").string()).empty());
}

// Gives each test its own working and configuration folders under one temporary root. Both start
// out absent, and a test adds files step by step to see which place wins.
class KeymapPlaces : public ::testing::Test {
  protected:
    // Creates the folders on the way. A second call for the same path replaces the file, which the
    // tests use to turn an empty keymap into a filled one.
    void put(const std::filesystem::path& p, const std::string& text) {
        std::filesystem::create_directories(p.parent_path());
        write_file(p, text);
    }
    std::filesystem::path work() const { return root.path() / "work"; }
    std::filesystem::path conf() const { return root.path() / "conf"; }
    Keymap load(const std::string& name) {
        return load_keymap_with_inheritance(name, work().string(), conf().string());
    }
    TempDir root;
};

// The places are filled from the weakest to the strongest: the old file name in the working
// folder, then the configuration folder, then the working folder's keymaps. Each expected map has
// one entry, so the winning file is used alone and the places are not merged with one another.
TEST_F(KeymapPlaces, TheDefaultIsTheFirstNonEmptyOfThreePlaces) {
    EXPECT_TRUE(load("default").empty());  // no keymap is built in
    put(work() / "keymap.keymap", "a=from_old_name\n");
    EXPECT_EQ(load("default"), (Keymap{{"a", "from_old_name"}}));
    put(conf() / "keymaps" / "default.keymap", "b=from_conf\n");
    EXPECT_EQ(load("default"), (Keymap{{"b", "from_conf"}}));
    put(work() / "keymaps" / "default.keymap", "# only comments\n");
    EXPECT_EQ(load("default"), (Keymap{{"b", "from_conf"}}));  // an empty file is passed over
    put(work() / "keymaps" / "default.keymap", "c=from_work\n");
    // An empty name is looked up just as "default" is.
    EXPECT_EQ(load(""), (Keymap{{"c", "from_work"}}));
}

// A chosen keymap is searched for in the opposite order to the default one, with the configuration
// folder ahead of the working folder. What is found is then laid over the default.
TEST_F(KeymapPlaces, AChosenKeymapIsLookedForInTheConfigurationFolderFirst) {
    put(work() / "keymaps" / "default.keymap",
        "control+win+j=next_item\ncontrol+win+k=prev_item\n");
    // Missing everywhere, or empty: the default alone.
    EXPECT_EQ(load("mine"),
              (Keymap{{"control+win+j", "next_item"}, {"control+win+k", "prev_item"}}));
    put(work() / "keymaps" / "mine.keymap", "\n");
    EXPECT_EQ(load("mine"),
              (Keymap{{"control+win+j", "next_item"}, {"control+win+k", "prev_item"}}));

    // next_item moves from j to n, while prev_item is not named in the chosen file and keeps its
    // default key.
    put(work() / "keymaps" / "mine.keymap", "control+win+n=next_item\n");
    EXPECT_EQ(load("mine"),
              (Keymap{{"control+win+n", "next_item"}, {"control+win+k", "prev_item"}}));
    // Only one chosen file is used. Once the configuration folder has one, the working folder's
    // control+win+n is gone and not merged in.
    put(conf() / "keymaps" / "mine.keymap", "control+win+m=next_item\n");
    EXPECT_EQ(load("mine"),
              (Keymap{{"control+win+m", "next_item"}, {"control+win+k", "prev_item"}}));
}

// A default binding is dropped for either of two reasons: the chosen keymap names its action, or
// it takes its key. What is left of the default is joined to the chosen bindings.
TEST(KeymapMerge, AChosenKeymapMovesTheActionsItNames) {
    const Keymap base = {{"control+win+j", "next_item"},
                         {"control+win+k", "prev_item"},
                         {"control+win+i", "next_item"},
                         {"control+win+t", "focus_tl"}};
    const Keymap chosen = {{"control+win+n", "next_item"}, {"control+win+t", "speak_item"}};
    // next_item loses both default keys; control+win+t now speaks; focus_tl has no key.
    EXPECT_EQ(merge_keymaps(base, chosen), (Keymap{{"control+win+n", "next_item"},
                                                   {"control+win+k", "prev_item"},
                                                   {"control+win+t", "speak_item"}}));
}

TEST(ActionNames, TheWindowIsSearchedBeforeTheInterface) {
    // The names are picked to collide. Refresh stands beside onRefresh, Close beside OnClose, and
    // LikeToggle is in the interface while OnLikeToggle is in the window, so a change in the
    // search order shows up as a different result.
    const std::set<std::string> window = {"OnLikeToggle", "onRefresh",  "onCopy", "OnClose",
                                          "Close",        "Refresh",    "Hide",   "OnHide",
                                          "ToggleWindow", "OnStopAudio"};
    const std::set<std::string> interface = {"next_item", "refresh", "close", "LikeToggle",
                                             "StopAudio"};
    // The rules see the window and the interface only through two yes-or-no questions, so plain
    // sets can stand in for both.
    auto resolve = [&](const std::string& name) {
        return resolve_action_name(
            name, [&](const std::string& n) { return window.count(n) > 0; },
            [&](const std::string& n) { return interface.count(n) > 0; });
    };
    using R = ResolvedAction;
    // An exact window name comes first, then the name with "On" or "on" in front, and the
    // interface's names last. Copy therefore becomes onCopy, while refresh matches nothing in the
    // window in any of these forms and falls through to the interface.
    const std::vector<std::pair<std::string, std::optional<R>>> cases = {
        {"OnLikeToggle", R{R::window, "OnLikeToggle"}},
        {"LikeToggle", R{R::window, "OnLikeToggle"}},  // the window's command wins
        {"StopAudio", R{R::window, "OnStopAudio"}},
        {"Copy", R{R::window, "onCopy"}},
        {"Refresh", R{R::window, "Refresh"}},  // the frame's repaint, not onRefresh
        {"Close", R{R::window, "Close"}},
        {"Hide", R{R::window, "Hide"}},
        {"refresh", R{R::invisible, "refresh"}},
        {"close", R{R::invisible, "close"}},
        {"next_item", R{R::invisible, "next_item"}},
        {"likeToggle", std::nullopt},  // names are case-sensitive
        {"Destroy", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(resolve(name), expected) << name;
}

// The whole list is compared, so adding a frame operation fails here until the test is changed on
// purpose.
TEST(ActionNames, OnlyThreeFrameOperationsAndToggleWindowAreReachable) {
    EXPECT_EQ(keymap_frame_operations(),
              (std::vector<std::string>{"Close", "Hide", "Refresh", "ToggleWindow"}));
}

// The first value says whether the move hit a boundary, the second is the resulting position. A
// jump is 20 items and is refused whole when it does not fit: from 9 in a list of 30 it lands on
// 29, but from 10 it would need position 30, so the cursor stays at 10.
TEST(CursorMoves, EdgesAndJumps) {
    using M = ItemMove;
    EXPECT_EQ(next_item_jump_move(9, 30), (M{false, 29}));
    EXPECT_EQ(next_item_jump_move(10, 30), (M{true, 10}));
    EXPECT_EQ(prev_item_jump_move(20, 30), (M{false, 0}));
    EXPECT_EQ(prev_item_jump_move(19, 30), (M{true, 19}));
    EXPECT_EQ(prev_item_move(0, 5), (M{true, 0}));
    EXPECT_EQ(prev_item_move(3, 5), (M{false, 2}));
    EXPECT_EQ(next_item_move(4, 5), (M{true, 4}));
    EXPECT_EQ(next_item_move(3, 5), (M{false, 4}));
    for (auto move : {prev_item_move, next_item_move, prev_item_jump_move, next_item_jump_move})
        EXPECT_EQ(move(0, 0), (M{true, 0}));  // an empty timeline is a boundary at 0

    // Timelines wrap around at both ends, unlike items, which stop there.
    EXPECT_EQ(next_timeline_row(2, 3), 0);
    EXPECT_EQ(prev_timeline_row(0, 3), 2);
    EXPECT_EQ(next_timeline_row(0, 3), 1);
    EXPECT_EQ(prev_timeline_row(2, 3), 1);
}

TEST(SpokenTexts, FocusTextAndAccount) {
    // The index counts from 0 and the spoken position from 1, so index 2 is read as "3 of 40".
    // With the position switched off, the count is not mentioned, and the ". " after the name
    // stays even when nothing follows it.
    EXPECT_EQ(focus_text("Home", true, 2, 40, true, false), "Home. 3 of 40, Autoread");
    EXPECT_EQ(focus_text("Home", false, 2, 40, true, true), "Home. Autoread, muted");
    // With no items, "Empty" takes the place of the position, so "1 of 0" is never spoken.
    EXPECT_EQ(focus_text("Home", true, 0, 0, false, true), "Home. Empty, muted");
    EXPECT_EQ(focus_text("Home", false, 0, 5, false, false), "Home. ");

    EXPECT_EQ(account_speech("me", true, "https://mastodon.example"), "me on mastodon.example");
    // The scheme and everything after the host are dropped, but the port stays.
    EXPECT_EQ(account_speech("me", true, "http://127.0.0.1:8080/api/"), "me on 127.0.0.1:8080");
    // Text without a scheme or host only loses the slashes at its ends.
    EXPECT_EQ(account_speech("me", true, "/instance/path/"), "me on instance/path");
    EXPECT_EQ(account_speech("me", true, ""), "me");
    // With the flag off, the address is not used and the name is spoken alone.
    EXPECT_EQ(account_speech("me.bsky.social", false, "https://bsky.social"), "me.bsky.social");
}

TEST(ItemCues, ThePostsCuesInOrder) {
    // The outer post is left bare and everything that can give a cue sits on the boosted one, so
    // the cues show that a boost is judged by its content.
    auto post = std::make_shared<UniversalStatus>();
    auto boosted = std::make_shared<UniversalStatus>();
    boosted->_pinned = true;
    boosted->poll = json{{"id", "1"}};
    boosted->media_attachments.push_back(
        UniversalMedia{"m", "image", "https://x/y.png", {}, {}, nullptr});
    boosted->mentions.push_back(UniversalMention{"9", "me", "me", {}, nullptr});
    // The same user is mentioned twice on purpose: the cue must still come once.
    boosted->mentions.push_back(UniversalMention{"9", "me", "me", {}, nullptr});
    post->reblog = boosted;
    auto never = [](const std::vector<std::string>&) { return false; };
    EXPECT_EQ(item_cues(*post, true, true, false, "9", never),
              (std::vector<std::string>{"pinned", "poll", "image", "mention"}));
    // The last of the three flags suppresses the mention cue and leaves the others. With all three
    // off, not even the pinned cue is given.
    EXPECT_EQ(item_cues(*post, true, true, true, "9", never),
              (std::vector<std::string>{"pinned", "poll", "image"}));
    EXPECT_EQ(item_cues(*post, false, false, false, "9", never), std::vector<std::string>{});

    UniversalStatus plain;
    // The address appears only in the text, not as an attachment, so the media cue depends on
    // addresses being taken from the content and handed to the check.
    plain.content = "<p>listen at https://radio.example:8000/live</p>";
    auto playable = [](const std::vector<std::string>& urls) { return !urls.empty(); };
    EXPECT_EQ(item_cues(plain, true, true, false, "9", playable),
              std::vector<std::string>{"media"});
}

}  // namespace
}  // namespace vantry::test
