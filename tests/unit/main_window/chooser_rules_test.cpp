// The picker's rules: the chosen text, entry and user, the action each kind
// reaches, aliases, the user-timeline filter question, and the follow, mute and
// block toggles over a Bluesky session (viewer state read afresh, questions by
// preference, nothing sent when the relation cannot be learnt).
#include "main_window/chooser_rules.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "unit/session/session_env.h"
#include "viewers/viewer_worker.h"

namespace vantry::test {
namespace {

using sessenv::SessionEnv;

// Strips "@" from both ends of the text, however many there are: "@@alice@@" becomes "alice",
// while "@" alone becomes "", the same as no input. Callers therefore have to cope with an empty
// handle, as the later rows with an empty field do.
TEST(ChooserRules, ChosenTextHashtagsAndAddresses) {
    const std::pair<const char*, const char*> texts[] = {
        {"@@alice@@", "alice"},
        {"@bob@server.example", "bob@server.example"},  // the inner "@" stays
        {"carol", "carol"},
        {"@", ""},
        {"", ""},
    };
    for (const auto& [in, out] : texts) EXPECT_EQ(chooser_text(in), out) << in;
    // Only leading "#" signs go. One further in belongs to the name, so "dogs#1" comes back
    // unchanged.
    EXPECT_EQ(hashtag_name("##cats"), "cats");
    EXPECT_EQ(hashtag_name("dogs#1"), "dogs#1");
    for (const char* ok : {"https://a.example/x", "HTTP://b.example"})
        EXPECT_TRUE(picker_opens_url(ok)) << ok;
    // Opening works from a list of accepted schemes, not of refused ones. An address without a
    // scheme, such as "a.example", is refused too rather than completed to a web address.
    for (const char* refused : {"mailto:a@b.example", "javascript:alert(1)", "file:///etc/passwd",
                                "ftp://c.example", "a.example"})
        EXPECT_FALSE(picker_opens_url(refused)) << refused;
}

// The result is an index into the entries, or -1 for "use the text instead". The selected index
// counts only if it is in range and its entry equals the field exactly: index 1 with "bob" gives
// 1, but with "bobby" it gives -1, since the user has typed on after picking.
TEST(ChooserRules, AnEntryCountsOnlyWhileTheFieldShowsIt) {
    const std::vector<std::string> entries = {"alice", "bob"};
    struct Row {
        int selected;
        const char* field;
        int entry;
    } rows[] = {
        {1, "bob", 1},     // taken from the list
        {1, "bobby", -1},  // typed over
        {-1, "bob", -1},   // typed
        {5, "bob", -1},    // out of range
    };
    for (const auto& r : rows)
        EXPECT_EQ(chosen_entry(entries, r.selected, r.field), r.entry) << r.field;
    // With no entries, index 0 is already out of range. The empty field must not be compared with
    // an entry that does not exist.
    EXPECT_EQ(chosen_entry({}, 0, ""), -1);
}

TEST(ChooserRules, FilterChoicesPerNetwork) {
    // Flattens each choice to "label=value;". A choice without a value is written as "-", so the
    // default, which sends no filter, cannot be confused with one that sends a filter string.
    auto labels = [](const std::string& network) {
        std::string out;
        for (const auto& c : user_timeline_filter_choices(network))
            out += c.label + "=" + c.value.value_or("-") + ";";
        return out;
    };
    // The order is part of the rule, because the question is answered by position. Index 3 is
    // "Threads Only" here and "No Boosts" in the Mastodon list, which the filter question's own
    // test relies on.
    EXPECT_EQ(labels("bluesky"),
              "Posts and Replies (default)=-;Posts Only=posts_no_replies;Media "
              "Only=posts_with_media;Threads Only=posts_and_author_threads;");
    EXPECT_EQ(labels("mastodon"),
              "Posts and Replies (default)=-;Posts Only (no replies)=posts_no_replies;Media "
              "Only=posts_with_media;No Boosts=posts_no_boosts;");
    // An empty network name gets the Mastodon choices.
    EXPECT_EQ(labels(""), labels("mastodon"));
    EXPECT_EQ(filter_question_text("bob"), "Select what to load for bob's timeline:");
}

// The hooks record what the picker reached; questions answer as scripted.
class ChooserTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Work runs at once on the calling thread instead of on a worker. When run_chooser_choice
        // returns, what the work posted is already queued, and the pump in choose() can deliver
        // it.
        set_viewer_worker_runner([](std::function<void()> work) { work(); });
        ChooserActions a;
        a.open_url = [this](const SessionRef&, const std::string& url) { did("open " + url); };
        a.open_lists = [this](const SessionRef&, const UserPtr& u, bool add) {
            did("lists " + u->acct + (add ? " add" : " remove"));
        };
        a.open_profile = [this](const SessionRef&, const UserPtr& u, const std::string& title) {
            did("profile " + u->id + " " + title);
        };
        // The filter is optional: a missing one is logged as "-", so "timeline bob -" means that
        // the whole timeline was asked for.
        a.user_timeline_user = [this](const SessionRef&, const std::string& handle,
                                      const std::optional<std::string>& filter) {
            did("timeline " + handle + " " + filter.value_or("-"));
        };
        a.report_user = [this](const SessionRef&, const UserPtr& u) { did("report " + u->id); };
        a.show_mute_dialog = [this](const SessionRef&, const UserPtr& u) {
            did("mute dialog " + u->id);
        };
        a.follow_hashtag = [this](const SessionRef&, const std::string& n) { did("follow #" + n); };
        a.unfollow_hashtag = [this](const SessionRef&, const std::string& n) {
            did("unfollow #" + n);
        };
        // The question is logged before the scripted answer is returned, so a cancelled question
        // still leaves its line in the log. The value in brackets is the text offered for editing.
        a.ask_text = [this](const std::string& message, const std::string& title,
                            const std::string& value) -> std::optional<std::string> {
            did(title + ": " + message + " [" + value + "]");
            return alias_answer;
        };
        // Only the number of choices is logged, as their labels are checked in the test of the
        // filter choices. The answer is a zero-based position, or nothing for Cancel.
        a.ask_choice = [this](const std::string& message, const std::string& title,
                              const std::vector<std::string>& choices) -> std::optional<int> {
            did(title + ": " + message + " " + std::to_string(choices.size()));
            return choice_answer;
        };
        set_chooser_actions(a);
        // Gives each toggle cue a file in the default sound folder, so that a cue has a path to be
        // played from. cues() later turns the played paths back into these names.
        auto dir = std::filesystem::path(env.app.confpath) / "sounds" / "default";
        std::filesystem::create_directories(dir);
        for (const char* cue : {"follow", "unfollow", "block", "unblock", "mute", "unmute"})
            write_file(dir / (std::string(cue) + ".ogg"), "x");
    }
    // The hooks capture this fixture and, like the runner, are set through free functions that
    // outlive it. Left in place, they would point at a destroyed object when the next test runs.
    void TearDown() override {
        set_chooser_actions({});
        set_viewer_worker_runner(nullptr);
    }
    void did(const std::string& what) { log.push_back(what); }
    // Makes one choice as the picker would and then delivers what it posted. With the default
    // entry of -1 the text in the field decides; an entry of 0 or more points into users.
    void choose(const SessionRef& s, const std::string& type, const std::string& field,
                int entry = -1, std::vector<UserPtr> users = {}) {
        run_chooser_choice({s, type, field, entry, std::move(users)});
        env.ui->pump();
    }
    std::vector<std::string> cues() const {
        std::vector<std::string> out;
        for (const auto& p : env.audio->played())
            out.push_back(std::filesystem::path(p.path).stem());
        return out;
    }

    SessionEnv env;
    std::vector<std::string> log;
    // Empty by default, which stands for Cancel; a test has to set it to answer the alias
    // question, and "" is an answer, not a Cancel.
    std::optional<std::string> alias_answer;
    // Picks the first choice by default, the one without a filter, which is why the timeline rows
    // of the table end in "-".
    std::optional<int> choice_answer = 0;
};

TEST_F(ChooserTest, EachKindReachesItsAction) {
    auto s = env.session();
    auto bob = make_user("20", "bob", "Bob");
    // Only bob is put in the user cache. carol is known solely through the list handed to
    // choose(), so a row that reaches id 30 must have taken her record from the entry.
    s->user_cache()->add_user(bob);
    auto carol = make_user("30", "carol@else.example", "Carol");
    struct Row {
        const char* type;
        const char* field;
        int entry;
        std::vector<std::string> log;
        const char* spoken;  // the last thing said, "" for nothing
    } rows[] = {
        {TYPE_URL, "https://a.example/p", -1, {"open https://a.example/p"}, ""},
        {TYPE_URL,
         "javascript:alert(1)",
         -1,
         {},
         "Cannot open this link: only web addresses are opened."},
        {TYPE_URL,
         "mailto:x@y.example",
         -1,
         {},
         "Cannot open this link: only web addresses are opened."},
        {TYPE_LIST, "@bob@", -1, {"lists bob add"}, ""},
        {TYPE_LIST_R, "bob", -1, {"lists bob remove"}, ""},
        {TYPE_LIST, "nobody", -1, {}, ""},
        // The second entry's record, found without a lookup.
        {TYPE_PROFILE_DIRECT,
         "carol@else.example",
         1,
         {"profile 30 carol@else.example's profile"},
         ""},
        // Typed over the entries: the typed handle is looked up.
        {TYPE_PROFILE_DIRECT, "@bob", -1, {"profile 20 bob's profile"}, ""},
        {TYPE_PROFILE_DIRECT, "nobody", -1, {}, "Could not find user"},
        {TYPE_REPORT_USER, "bob", -1, {"report 20"}, ""},
        {TYPE_REPORT_USER, "", -1, {}, "Could not find user"},
        // Every leading "#" goes: both follow the same hashtag.
        {TYPE_FOLLOW_HASHTAG, "##cats", -1, {"follow #cats"}, ""},
        {TYPE_UNFOLLOW_HASHTAG, "#cats", -1, {"unfollow #cats"}, ""},
        // The user-timeline filter question: the record's handle, or the text as typed.
        {TYPE_USER_TIMELINE_DIRECT,
         "x",
         1,
         {"Timeline Filter: Select what to load for carol@else.example's timeline: 4",
          "timeline carol@else.example -"},
         ""},
        {TYPE_USER_TIMELINE_DIRECT,
         "@dan@",
         -1,
         {"Timeline Filter: Select what to load for dan's timeline: 4", "timeline dan -"},
         ""},
        {TYPE_USER_TIMELINE_DIRECT, "", -1, {}, ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.type) + " " + r.field);
        // Log and speech are emptied for each row, so that a row expecting nothing cannot be upset
        // by what an earlier one left behind.
        log.clear();
        env.speech->clear();
        choose(s, r.type, r.field, r.entry, {bob, carol});
        EXPECT_EQ(log, r.log);
        const auto spoken = env.speech->spoken();
        EXPECT_EQ(spoken.empty() ? "" : spoken.back(), r.spoken);
    }
}

TEST_F(ChooserTest, FilterQuestionGivesTheChosenFilterAndCancelGivesNothing) {
    auto mastodon_session = env.session(0, "mastodon");
    // Position 3 is the last of the four choices on both networks but stands for different
    // filters, so the same answer shows that the choice is looked up in the list of the session's
    // own network.
    choice_answer = 3;
    _show_filter_dialog(mastodon_session, "bob");
    EXPECT_EQ(log.back(), "timeline bob posts_no_boosts");
    auto bluesky_session = env.session(1, "bluesky");
    _show_filter_dialog(bluesky_session, "b.test");
    EXPECT_EQ(log.back(), "timeline b.test posts_and_author_threads");
    choice_answer = std::nullopt;
    // The log is emptied first, so its size counts this one call: a line for the question and,
    // after Cancel, none for a timeline.
    log.clear();
    _show_filter_dialog(bluesky_session, "b.test");
    EXPECT_EQ(log.size(), 1u);  // the question only
}

TEST_F(ChooserTest, AnOpenerNotYetThereSaysSo) {
    // Replaces the fixture's hooks with empty ones. Calling an empty std::function throws, so the
    // picker has to test a hook before use and say that the action is not available.
    set_chooser_actions({});
    auto s = env.session();
    choose(s, TYPE_FOLLOW_HASHTAG, "#cats");
    ASSERT_FALSE(env.speech->spoken().empty());
    EXPECT_EQ(env.speech->spoken().back(), "Not available yet");
}

// Takes one alias through its whole life: offered, cancelled, left blank, set, offered again and
// removed. After the steps that matter it checks what is spoken, the saved file and the timeline
// row already on show.
TEST_F(ChooserTest, AliasesAreStoredUnderTheIdSavedAndShownEverywhere) {
    auto s = env.session();
    auto bob = make_user("20", "bob", "Bob B");
    auto post = make_post("100", bob, "hello");
    // The feed is filled before the timeline is made, because the test never loads it itself and
    // expects the one row to be there straight after.
    SessionEnv::fake(s)->set_feed("home", to_items(std::vector<StatusPtr>{post}));
    auto tl = timeline::create(*s, "Home", "home");
    s->append_timeline(tl);
    ASSERT_EQ(tl->get().size(), 1u);
    // Makes sure that the alias is not in the row beforehand; otherwise finding it there later
    // would prove nothing.
    EXPECT_EQ(tl->get()[0].find("Bobby"), std::string::npos);
    const auto config = std::filesystem::path(s->confpath) / "config.json";

    // Nothing stored yet: the shown name is offered; Cancel does nothing.
    choose(s, TYPE_ALIAS, "bob", 0, {bob});
    EXPECT_EQ(log.back(), "Add Alias: Enter alias for @bob: [Bob B]");
    // Building the row above filled the post's display cache. That it is still filled shows that
    // Cancel did not force the row to be built again.
    EXPECT_TRUE(post->_display_cache);

    // A blank answer for a user without an alias says and saves nothing.
    alias_answer = "   ";
    // The whole file is compared as text, so any write that changed a byte would show, not just
    // one to the aliases.
    const std::string before = read_file(config);
    choose(s, TYPE_ALIAS, "bob", 0, {bob});
    EXPECT_TRUE(env.speech->spoken().empty());
    EXPECT_EQ(read_file(config), before);

    // Spaces around the answer are trimmed: "  Bobby " is saved as "Bobby". An answer of spaces
    // only becomes empty in the same way and counts as blank.
    alias_answer = "  Bobby ";
    choose(s, TYPE_ALIAS, "bob", 0, {bob});
    EXPECT_EQ(env.speech->spoken().back(), "Alias set for bob");
    EXPECT_EQ(json::parse(read_file(config))["aliases"]["20"], "Bobby");  // on disk at once
    // Setting the alias has to drop the cached text, or the row would go on showing the old name.
    // This is checked before the timeline is read again, since reading it builds the row and can
    // fill the cache anew.
    EXPECT_FALSE(post->_display_cache);
    ASSERT_FALSE(tl->get().empty());
    EXPECT_NE(tl->get()[0].find("Bobby"), std::string::npos) << tl->get()[0];

    // The stored alias is offered next time; a blank answer removes it.
    alias_answer = "";
    choose(s, TYPE_ALIAS, "bob", 0, {bob});
    EXPECT_EQ(log.back(), "Add Alias: Enter alias for @bob: [Bobby]");
    EXPECT_EQ(env.speech->spoken().back(), "Alias removed for bob");
    EXPECT_FALSE(json::parse(read_file(config))["aliases"].contains("20"));

    env.speech->clear();
    // bob is in the list, but an entry of -1 means that he was not picked. The typed handle is
    // looked up instead and found nowhere.
    choose(s, TYPE_ALIAS, "nobody", -1, {bob});
    EXPECT_EQ(env.speech->spoken().back(), "Could not find user");
}

// A Bluesky backend that records the relation calls.
class ToggleBackend : public FakeBackend {
  public:
    using FakeBackend::FakeBackend;
    std::vector<std::string> done;
    // Set to false, this plays a server that refuses the call. The call is still recorded in done,
    // because act() notes it before answering.
    bool answer = true;
    bool act(const std::string& what, const std::string& id) {
        done.push_back(what + " " + id);
        return answer;
    }
    bool follow(const std::string& id) override { return act("follow", id); }
    bool unfollow(const std::string& id) override { return act("unfollow", id); }
    bool block(const std::string& id) override { return act("block", id); }
    bool unblock(const std::string& id) override { return act("unblock", id); }
    bool mute(const std::string& id) override { return act("mute", id); }
    bool unmute(const std::string& id) override { return act("unmute", id); }
};

// viewer is JSON text. "{}" gives a record with an empty viewer state, meaning no relation at all,
// while a null pointer gives a record that carries no viewer state.
UserPtr bsky_user(const std::string& did, const std::string& handle, const char* viewer) {
    auto u = make_user(did, handle, handle);
    u->_platform = "bluesky";
    if (viewer) u->_platform_data = json{{"viewer", json::parse(viewer)}};
    return u;
}

// Each toggle reads the relation from the server's profile, picks the opposite action, asks if the
// preference for that action says so, sends the call and plays its cue. The cached record would
// lead to "follow" where the fresh one leads to "unfollow".
TEST_F(ChooserTest, BlueskyTogglesFollowTheFreshViewerStateAndThePreferences) {
    auto s = env.session(0, "bluesky");
    auto backend = std::make_shared<ToggleBackend>(env.app, "bluesky");
    backend->set_me(s->me);
    // The recording backend takes the place of the one the session came with. It is new and knows
    // no account, hence the user handed to it just before.
    s->_platform = backend;
    // The cached record is stale; the server's profile says followed and blocked.
    s->user_cache()->add_user(bsky_user("did:plc:b", "b.test", "{}"));
    backend->users.push_back(
        bsky_user("did:plc:b", "b.test", R"({"following":"at://f","blocking":"at://k"})"));
    // Switched off, so the first row expects no question although its answer is set; the other two
    // are on, so the remaining rows do expect one.
    env.app.prefs->set("confirm_unfollow", false);
    env.app.prefs->set("confirm_unblock", true);
    env.app.prefs->set("confirm_mute", true);

    struct Row {
        const char* type;
        // 1 agrees. The 2 in the first block row declines, and then neither a call nor a cue may
        // follow.
        int answer;  // to a question
        std::vector<std::string> question;
        std::vector<std::string> done;
        std::vector<std::string> cues;
    } rows[] = {
        {TYPE_FOLLOW_TOGGLE, 1, {}, {"unfollow did:plc:b"}, {"unfollow"}},
        {TYPE_BLOCK_TOGGLE,
         2,
         {"Confirm Unblock", "Are you sure you want to unblock b.test?"},
         {},
         {}},
        {TYPE_BLOCK_TOGGLE,
         1,
         {"Confirm Unblock", "Are you sure you want to unblock b.test?"},
         {"unblock did:plc:b"},
         {"unblock"}},
        // Not muted: on Bluesky muted through the backend, after confirm_mute's question.
        {TYPE_MUTE_TOGGLE,
         1,
         {"Confirm Mute", "Are you sure you want to mute b.test?"},
         {"mute did:plc:b"},
         {"mute"}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.type);
        backend->done.clear();
        env.ui->questions.clear();
        // The list of played cues grows through the whole test, so its length is noted here and
        // only what comes after it is compared with the row.
        const auto before = cues().size();
        env.ui->answer = [&](const std::string&, const std::string&) { return r.answer; };
        choose(s, r.type, "@b.test");
        std::vector<std::string> asked;
        // Keeps the title and text of the last question; with none asked the list stays empty,
        // which is what the first row expects.
        for (const auto& q : env.ui->questions) asked = {q.title, q.text};
        EXPECT_EQ(asked, r.question);
        EXPECT_EQ(backend->done, r.done);
        const auto all = cues();
        EXPECT_EQ(std::vector<std::string>(all.begin() + before, all.end()), r.cues);
    }
    // A toggle that worked is told by its cue alone; nothing is spoken in any of the four rows.
    EXPECT_TRUE(env.speech->spoken().empty()) << env.speech->spoken().back();

    // A call the server refused: no cue, and the user hears that it did not happen.
    backend->answer = false;
    const auto before = cues().size();
    // The recorded calls do not change the profile in backend->users, so the user still counts as
    // followed and the toggle tries to unfollow once more.
    choose(s, TYPE_FOLLOW_TOGGLE, "b.test");
    EXPECT_EQ(cues().size(), before);
    ASSERT_FALSE(env.speech->spoken().empty());
    EXPECT_EQ(env.speech->spoken().back(), "Could not unfollow b.test");
}

// The cached record says that the user is followed, yet it may not stand in for the missing
// answer: acting on a stale relation could do the opposite of what the user wants. So there is an
// error and no call.
TEST_F(ChooserTest, ATogglesRelationThatCannotBeLearntIsReportedAndNothingIsSent) {
    auto s = env.session(0, "bluesky");
    auto backend = std::make_shared<ToggleBackend>(env.app, "bluesky");
    backend->set_me(s->me);
    s->_platform = backend;
    s->user_cache()->add_user(bsky_user("did:plc:c", "c.test", R"({"following":"at://f"})"));
    // The profile cannot be read afresh (the server is gone).
    for (const char* type : {TYPE_FOLLOW_TOGGLE, TYPE_BLOCK_TOGGLE, TYPE_MUTE_TOGGLE}) {
        env.speech->clear();
        choose(s, type, "c.test");
        EXPECT_TRUE(backend->done.empty()) << type;
        ASSERT_FALSE(env.speech->spoken().empty()) << type;
        // rfind with position 0 can match only at the very start, so this tests for a prefix and
        // leaves the rest of the message open.
        EXPECT_EQ(env.speech->spoken().back().rfind("Error in Toggle ", 0), 0u)
            << env.speech->spoken().back();
    }
    // An unknown handle: nothing at all.
    env.speech->clear();
    // Differs from the case above: there the user was known and only the relation was missing,
    // which is reported. Here no user is found and the toggle ends silently.
    choose(s, TYPE_BLOCK_TOGGLE, "nobody.test");
    EXPECT_TRUE(backend->done.empty());
    EXPECT_TRUE(env.speech->spoken().empty());
    EXPECT_TRUE(env.ui->questions.empty());
}

}  // namespace
}  // namespace vantry::test
