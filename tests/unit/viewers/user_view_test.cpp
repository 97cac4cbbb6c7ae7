// The user viewer's rules: relation answers to buttons and phrase, the list
// line, the profile text, the home-server handle, and the model's selection
// and actions over scripted sessions (the newest selection wins, a cue only
// for an action that succeeded, Block asks first, a closed window gets nothing).
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>

#include "sound.h"
#include "unit/session/session_env.h"
#include "viewers/user_view_model.h"
#include "viewers/viewer_worker.h"

namespace vantry::test {
namespace {

using B = UserButton;
using sessenv::SessionEnv;

// ---- relation answers ------------------------------------------------------------

// The buttons as a text, "F u M m B b | sb HB en DN": capitals on, lower case
// off, "." left as it was.
std::string buttons_of(const RelationView& v) {
    // Both arrays are read by button index and have to keep the order of RelationView's buttons. A
    // changed order there would make the expected texts name the wrong buttons.
    const char* on[] = {"F", "U", "M", "Mu", "B", "Bu", "SB", "HB", "EN", "DN"};
    const char* off[] = {"f", "u", "m", "mu", "b", "bu", "sb", "hb", "en", "dn"};
    std::string out;
    for (std::size_t i = 0; i < kRelationButtonCount; ++i) {
        // The bar goes in front of index 6, where the six relation buttons end and the four
        // toggles for boosts and notifications begin.
        if (i) out += i == 6 ? " | " : " ";
        // An unset entry means that the answer says nothing about the button and it keeps its
        // state, which is different from false, where it is turned off.
        out += v.buttons[i] ? (*v.buttons[i] ? on[i] : off[i]) : ".";
    }
    return out;
}

// In each pair one button is on. In the first row the user is followed, so Follow is off and
// Unfollow on; boosts are shown, so Show is off and Hide on. For a user who is not followed, all
// four toggles are off, as the fourth row shows.
TEST(UserViewRelations, MastodonRelationshipsGiveButtonsAndPhrase) {
    struct Row {
        const char* answer;
        const char* buttons;
        const char* phrase;  // "" for none
    } rows[] = {
        {R"([{"following":true,"followed_by":true,"showing_reblogs":true,"notifying":false}])",
         "f U M mu B bu | sb HB EN dn", "You follow each other"},
        // Followed with boosts hidden and notifications on.
        {R"([{"following":true,"showing_reblogs":false,"notifying":true}])",
         "f U M mu B bu | SB hb en DN", "You follow them"},
        // Missing showing_reblogs counts as shown.
        {R"([{"following":true}])", "f U M mu B bu | sb HB EN dn", "You follow them"},
        {R"([{"followed_by":true,"muting":true,"blocking":true}])", "F u m Mu b Bu | sb hb en dn",
         "Follows you"},
        {R"([{}])", "F u M mu B bu | sb hb en dn", ""},
        // An empty answer changes nothing.
        {R"([])", ". . . . . . | . . . .", ""},
    };
    for (const auto& r : rows) {
        const RelationView v = relation_from_relationships(json::parse(r.answer), true);
        EXPECT_EQ(buttons_of(v), r.buttons) << r.answer;
        // A missing phrase and an empty one look the same here, so the rows write "" for both.
        EXPECT_EQ(v.phrase.value_or(""), r.phrase) << r.answer;
    }
}

// Here a relation is the address of a record rather than true or false: "following" with an
// address means followed, and null or missing means not. Without toggles the last four buttons are
// left as they were, hence the dots.
TEST(UserViewRelations, BlueskyViewerStateGivesButtonsAndPhrase) {
    struct Row {
        const char* viewer;
        bool toggles;
        const char* buttons;
        const char* phrase;
    } rows[] = {
        {R"({"following":"at://me/app.bsky.graph.follow/1","followedBy":"at://x/f/2","muted":false})",
         false, "f U M mu B bu | . . . .", "You follow each other"},
        {R"({"following":null,"followedBy":"at://x/f/2","muted":true,"blocking":"at://b"})", false,
         "F u m Mu b Bu | . . . .", "Follows you"},
        // No viewer state (a user from the cache): every relation button on.
        {"null", false, "F U M Mu B Bu | . . . .", ""},
        // A failed Mastodon relation request: the toggles are all on too.
        {"null", true, "F U M Mu B Bu | SB HB EN DN", ""},
    };
    for (const auto& r : rows) {
        const RelationView v = relation_from_viewer(json::parse(r.viewer), r.toggles);
        EXPECT_EQ(buttons_of(v), r.buttons) << r.viewer;
        EXPECT_EQ(v.phrase.value_or(""), r.phrase) << r.viewer;
    }
}

// ---- texts -------------------------------------------------------------------------

UniversalUser user(const std::string& acct, const std::string& display, const std::string& note) {
    UniversalUser u;
    u.id = "7";
    u.acct = acct;
    u.display_name = display;
    u.note = note;
    return u;
}

TEST(UserViewTexts, ListLines) {
    // Twenty characters longer than the list line keeps, so the expected line ends after 100 of
    // them.
    const std::string long_note(120, 'a');
    // 105 characters of two bytes each: the cut counts characters, not bytes.
    std::string accents;
    // Makes 210 bytes for 105 characters. The cut at 100 characters leaves 200 bytes, which is why
    // the expected text takes substr(0, 200); a cut at 100 bytes would keep just 50 characters.
    for (int i = 0; i < 105; ++i) accents += "\xC3\xA9";
    // The bio is HTML and has to come out as plain text, with the tags gone and the entity turned
    // back into an ampersand. "Protected" stands between the handle and the bio.
    UniversalUser locked = user("carol@else.where", "Carol", "<p>Hi &amp; bye</p>");
    locked.locked = true;
    const struct {
        UniversalUser u;
        std::string line;
    } rows[] = {
        {user("alice", "Alice A", ""), "Alice A (@alice)"},
        {user("bob", "", ""), "bob (@bob)"},
        {locked, "Carol (@carol@else.where), Protected, Hi & bye"},
        {user("d", "D", long_note), "D (@d), " + std::string(100, 'a')},
        {user("e", "E", accents), "E (@e), " + accents.substr(0, 200)},
    };
    for (const auto& r : rows) EXPECT_EQ(user_list_line(r.u), r.line);
}

TEST(UserViewTexts, InfoTextHasEveryLineInOrder) {
    UniversalUser u = user("alice@remote.example", "", "<p>First line<br>second line</p>");
    u.followers_count = 3;
    u.following_count = 4;
    u.statuses_count = 5;
    u.locked = true;
    // The link in the first field is reduced to its text. A field lacking a name or a value gives
    // no line, so of the three only "Site" is shown. The date comes out with the month first:
    // 01/05/2024.
    u._platform_data = json::parse(R"({
        "fields": [{"name": "Site", "value": "<a href=\"https://a.example\">a.example</a>"},
                   {"name": "", "value": "no name"}, {"name": "Empty", "value": ""}],
        "last_status_at": "2024-01-05"})");
    // The display name is empty, so the account stands in for it. The break inside the bio stays a
    // bare line feed while the lines themselves end in CR LF. No creation date was set, hence
    // "Created: Unknown".
    EXPECT_EQ(user_info_text(u, std::string("Follows you")),
              "Name: alice@remote.example\r\nUsername: @alice@remote.example\r\nFollows you\r\n"
              "Bio: First line\nsecond line\r\nSite: a.example\r\nLast posted: 01/05/2024\r\n"
              "Followers: 3\r\nFollowing: 4\r\nPosts: 5\r\nCreated: Unknown\r\nLocked: True");

    // Without a phrase, with a bio that is empty and a last post that is no date.
    UniversalUser v = user("bob", "Bob", "");
    // This cannot be read as a date, so it is shown as it came rather than dropped or replaced
    // with "Unknown".
    v._platform_data = json::parse(R"({"last_status_at": "recently"})");
    // The third argument asks for bare line feeds, so no carriage return may be left anywhere in
    // the text.
    const std::string text = user_info_text(v, std::nullopt, true);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    // The bio line stays even when empty. Without a phrase, "Bio" follows straight after the user
    // name with no blank line between them.
    EXPECT_NE(text.find("Username: @bob\nBio: \nLast posted: recently\n"), std::string::npos)
        << text;
    // "Locked: False" is 13 characters long, so this also shows that no line end follows the last
    // line.
    EXPECT_EQ(text.substr(text.size() - 13), "Locked: False");
}

TEST(UserViewTexts, BasicProfileAndHomeHandle) {
    UniversalUser full = user("a", "A", "");
    // A date that is present is what counts here, whatever its value. The profile is still basic
    // because its three counts are 0, and one count above 0 is enough to change that.
    full.created_at = Timestamp{};
    EXPECT_TRUE(is_basic_profile(full));  // all three counts are 0
    full.statuses_count = 1;
    EXPECT_FALSE(is_basic_profile(full));
    // Now a count is set but the date is missing, which alone makes the profile basic again.
    full.created_at.reset();
    EXPECT_TRUE(is_basic_profile(full));

    // The handle is how the home server would name the user. A bare name gets the host of the
    // instance it was seen on, unless that is the home server; a leading @ is dropped, the host is
    // put in lower case, and a slash after the address does no harm.
    struct Row {
        const char* acct;
        const char* instance;
        const char* handle;
    } rows[] = {
        {"alice", "https://remote.example", "alice@remote.example"},
        {"alice@remote.example", "https://remote.example", "alice@remote.example"},
        {"@bob@Third.Example", "https://remote.example", "bob@third.example"},
        // A user of the home server seen on another instance is a local user at home.
        {"carol@home.example", "https://remote.example", "carol"},
        {"dan", "https://home.example/", "dan"},
    };
    for (const auto& r : rows) {
        UniversalUser u = user(r.acct, "", "");
        u._instance_url = r.instance;
        EXPECT_EQ(home_handle_of(u, "https://home.example"), r.handle) << r.acct;
    }
}

// ---- the model over scripted sessions -------------------------------------------------

class RecordingPort : public UserViewPort {
  public:
    // Unset until the model sets a button, so a test can tell one that was never touched from one
    // that was turned off.
    std::array<std::optional<bool>, kUserButtonCount> state{};
    std::string info;
    std::vector<std::string> opened;
    void set_button_enabled(UserButton b, bool on) override {
        state[static_cast<std::size_t>(b)] = on;
    }
    void set_info_text(const std::string& text) override { info = text; }
    // Keeps the title and the number of users, which is enough to see which list was opened and
    // how long it was.
    void open_user_list(const std::string& title, SharedUserList users) override {
        opened.push_back(title + " " + std::to_string(users->size()));
    }
    void open_profile_image(const UserPtr& u) override { opened.push_back("image " + u->acct); }
    void message_user(const std::string& acct) override { opened.push_back("message " + acct); }
    void open_user_timeline(const std::string& acct) override {
        opened.push_back("timeline " + acct);
    }
    void report_user(const UserPtr& u) override { opened.push_back("report " + u->id); }
    // A button that was never set reads as off here. A test that needs to know the difference has
    // to look at "state" itself.
    bool on(UserButton b) const { return state[static_cast<std::size_t>(b)].value_or(false); }
};

// A backend whose relation calls answer as scripted and are recorded.
class ActionBackend : public FakeBackend {
  public:
    using FakeBackend::FakeBackend;
    std::vector<std::string> done;
    bool answer = true;
    bool raise = false;
    // Records first, then throws if asked to, and only then answers. An action that failed is
    // therefore still found in "done", and "raise" wins over "answer".
    bool act(const std::string& what, const std::string& id) {
        done.push_back(what + " " + id);
        if (raise) throw std::runtime_error("server down");
        return answer;
    }
    bool follow(const std::string& id) override { return act("follow", id); }
    bool unfollow(const std::string& id) override { return act("unfollow", id); }
    bool block(const std::string& id) override { return act("block", id); }
    bool mute(const std::string& id) override { return act("mute", id); }
};

class UserViewModelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The flag is read for each job, so a test can switch to queued work after the fixture is
        // set up. The lambda holds the fixture's address, which is why TearDown has to remove it.
        set_viewer_worker_runner([this](std::function<void()> work) {
            if (queue_workers)
                workers.push_back(std::move(work));
            else
                work();
        });
        auto dir = std::filesystem::path(env.app.confpath) / "sounds" / "default";
        std::filesystem::create_directories(dir);
        for (const char* cue : {"follow", "block", "mute"})
            write_file(dir / (std::string(cue) + ".ogg"), "x");
        forget_cue_files();  // heard at once, not only once the change notices came
    }
    void TearDown() override { set_viewer_worker_runner(nullptr); }

    // Each call makes a new backend and puts it into the member, so "backend" belongs to the
    // session made last and its record of actions starts empty.
    std::shared_ptr<mastodon> session(const std::string& platform) {
        auto s = env.session(0, platform);
        backend = std::make_shared<ActionBackend>(env.app, platform);
        backend->set_me(s->me);
        s->_platform = backend;
        return s;
    }
    // The port is attached before start(), because start() selects the first row and sets the
    // buttons, and these calls need somewhere to go.
    std::shared_ptr<UserViewModel> open(const std::shared_ptr<mastodon>& s, SharedUserList users) {
        auto m = std::make_shared<UserViewModel>(s, std::move(users));
        m->attach(&port);
        m->start();
        return m;
    }
    std::vector<std::string> cues() const {
        std::vector<std::string> out;
        for (const auto& p : env.audio->played())
            out.push_back(std::filesystem::path(p.path).stem());
        return out;
    }

    // Comes first so that it outlives the backend, which is made from its app.
    SessionEnv env;
    RecordingPort port;
    std::shared_ptr<ActionBackend> backend;
    bool queue_workers = false;
    // A deque keeps references to its elements valid when more are added at the end, so a job run
    // in place through front() may queue another one.
    std::deque<std::function<void()>> workers;
};

// The date and the one follower keep this from being a basic profile. A null "viewer" leaves the
// viewer state out altogether, while "{}" gives one that holds no relation.
UserPtr bsky_user(const std::string& did, const std::string& handle, const char* viewer) {
    auto u = make_user(did, handle, handle);
    u->_platform = "bluesky";
    u->created_at = Timestamp{};
    u->followers_count = 1;
    if (viewer) u->_platform_data = json{{"viewer", json::parse(viewer)}};
    return u;
}

TEST_F(UserViewModelTest, BlueskyRowZeroReadsTheViewerStateAndABasicProfileIsFetchedIntoTheList) {
    auto s = session("bluesky");
    auto cached = make_user("did:plc:b", "b.test");  // basic: no creation date
    cached->_platform = "bluesky";
    // Has the same id as the basic record but carries the viewer state, so the buttons expected
    // below can come from this fetched copy alone.
    auto full = bsky_user("did:plc:b", "b.test", R"({"following":"at://f","muted":true})");
    backend->users.push_back(full);
    auto users = std::make_shared<std::vector<UserPtr>>(std::vector<UserPtr>{cached});
    auto m = open(s, users);
    EXPECT_FALSE(m->has_toggles());
    // Until the answer: every relation button off, Message and Timeline on.
    EXPECT_FALSE(port.on(B::follow));
    EXPECT_FALSE(port.on(B::unmute));
    EXPECT_TRUE(port.on(B::message));
    EXPECT_TRUE(port.on(B::timeline));
    // The job has already run, but its answer waits in the UI queue. That gap is what lets the
    // checks above see the state before the answer.
    env.ui->pump();
    EXPECT_TRUE(port.on(B::unfollow));
    EXPECT_FALSE(port.on(B::follow));
    EXPECT_TRUE(port.on(B::unmute));
    EXPECT_TRUE(port.on(B::block));
    EXPECT_FALSE(port.on(B::show_boosts));
    // The caller's list now holds the fetched profile.
    EXPECT_EQ((*users)[0], full);
    EXPECT_NE(port.info.find("You follow them"), std::string::npos) << port.info;
}

TEST_F(UserViewModelTest, WithoutRelationAnswersEveryButtonIsOn) {
    // Bluesky user from the cache without viewer state; a Mastodon account whose
    // relation request cannot be made.
    for (const char* platform : {"bluesky", "mastodon"}) {
        auto s = session(platform);
        auto u = bsky_user("42", "c.test", nullptr);
        auto m = open(s, std::make_shared<std::vector<UserPtr>>(std::vector<UserPtr>{u}));
        env.ui->pump();
        const bool mastodon = std::string(platform) == "mastodon";
        for (B b : {B::follow, B::unfollow, B::mute, B::unmute, B::block, B::unblock})
            EXPECT_TRUE(port.on(b)) << platform;
        // Bluesky has no such toggles, so they must not be on there. On Mastodon an unknown
        // relation turns them on with the rest, leaving it to the server to judge the action.
        for (B b :
             {B::show_boosts, B::hide_boosts, B::enable_notifications, B::disable_notifications})
            EXPECT_EQ(port.on(b), mastodon) << platform;
        EXPECT_EQ(port.info.find("You follow"), std::string::npos);
    }
}

TEST_F(UserViewModelTest, TheNewestSelectionWinsAndOneWorkerReadsAtATime) {
    auto s = session("bluesky");
    std::vector<UserPtr> list;
    // The last row alone has a viewer state that says "followedBy", so the phrase "Follows you" at
    // the end can come from no other row.
    for (int i = 0; i < 5; ++i)
        list.push_back(bsky_user("did:plc:" + std::to_string(i), "u" + std::to_string(i) + ".test",
                                 i == 4 ? R"({"followedBy":"at://x"})" : "{}"));
    // Set before the window opens, so the job for row 0 is held back and the next four selections
    // arrive while it is still pending.
    queue_workers = true;
    auto m = open(s, std::make_shared<std::vector<UserPtr>>(list));
    for (int row : {1, 2, 3, 4}) m->select(row);
    // Row 0's worker is still running; rows 1 to 3 were overtaken while waiting.
    ASSERT_EQ(workers.size(), 1u);
    // One run does all the work: it reads row 0, then goes on to the newest selection, row 4,
    // without reading rows 1 to 3. The queue is empty afterwards because no second job was started
    // for them.
    workers.front()();
    workers.pop_front();
    EXPECT_TRUE(workers.empty());
    EXPECT_EQ(env.ui->pump(), 2);  // row 0's answer (stale, dropped) and row 4's
    EXPECT_EQ(m->index(), 4);
    EXPECT_NE(port.info.find("Username: @u4.test\r\nFollows you"), std::string::npos) << port.info;
}

// The date and the follower again keep the profile from being basic, so no full profile has to be
// fetched before the relation is asked for.
UserPtr mastodon_user(const std::string& id, const std::string& acct) {
    auto u = make_user(id, acct, acct);
    u->_platform = "mastodon";
    u->created_at = Timestamp{};
    u->followers_count = 1;
    return u;
}

TEST_F(UserViewModelTest, AnActionsCueSoundsOnlyWhenItSucceeded) {
    // The three outcomes are success, a refusal and an exception. In the last row "answer" is
    // true, but the exception comes first, so no cue may be heard there either.
    struct Row {
        bool answer, raise;
        std::vector<std::string> cues;
        std::string said;  // part of the last thing spoken
    } rows[] = {
        {true, false, {"follow"}, ""},
        {false, false, {}, "Could not follow c@x.test"},
        {true, true, {}, "Error in Follow c@x.test: server down"},
    };
    for (const auto& r : rows) {
        auto s = session("mastodon");
        backend->answer = r.answer;
        backend->raise = r.raise;
        auto m = open(s, std::make_shared<std::vector<UserPtr>>(
                             std::vector<UserPtr>{mastodon_user("31", "c@x.test")}));
        env.ui->pump();
        // Opening the window may have spoken already. Clearing makes the last thing spoken belong
        // to the action; the sounds are not cleared but counted, and compared from that count on.
        env.speech->clear();
        const auto before = env.audio->played().size();
        m->follow();
        env.ui->pump();
        EXPECT_EQ(backend->done, std::vector<std::string>{"follow 31"});
        std::vector<std::string> played;
        for (std::size_t i = before; i < env.audio->played().size(); ++i)
            played.push_back(std::filesystem::path(env.audio->played()[i].path).stem());
        EXPECT_EQ(played, r.cues);
        const auto spoken = env.speech->spoken();
        // The success row names no text, so its speech is left unchecked here. The other two look
        // for a part of the last thing spoken.
        if (!r.said.empty()) {
            ASSERT_FALSE(spoken.empty());
            EXPECT_NE(spoken.back().find(r.said), std::string::npos) << spoken.back();
        }
    }
}

TEST_F(UserViewModelTest, BlockAsksWhenConfirmBlockIsOn) {
    auto s = session("mastodon");
    auto m = open(s, std::make_shared<std::vector<UserPtr>>(
                         std::vector<UserPtr>{mastodon_user("41", "d@x.test")}));
    env.ui->pump();
    // Button 2 is the answer that declines: the question is asked but no block is sent. Further
    // down, answer 1 lets it through.
    env.ui->answer = [](const std::string&, const std::string&) { return 2; };
    m->block();
    env.ui->pump();
    ASSERT_EQ(env.ui->questions.size(), 1u);
    EXPECT_EQ(env.ui->questions[0].title, "Confirm Block");
    EXPECT_EQ(env.ui->questions[0].text, "Are you sure you want to block d@x.test?");
    EXPECT_TRUE(backend->done.empty());

    env.ui->answer = [](const std::string&, const std::string&) { return 1; };
    m->block();
    env.ui->pump();
    EXPECT_EQ(backend->done, std::vector<std::string>{"block 41"});
    EXPECT_EQ(cues(), std::vector<std::string>{"block"});
    EXPECT_EQ(env.speech->spoken().back(), "Blocked");

    // With the preference off, the number of questions stays at 2 while a second block reaches the
    // backend.
    env.app.prefs->set("confirm_block", false);
    m->block();
    env.ui->pump();
    EXPECT_EQ(env.ui->questions.size(), 2u);
    EXPECT_EQ(backend->done.size(), 2u);
}

// A Bluesky record keeps the relation it was read with: an action that worked
// brings it up to date, so the refresh after Mute shows Unmute.
TEST_F(UserViewModelTest, BlueskyRecordsFollowTheirOwnActions) {
    auto s = session("bluesky");
    auto u = bsky_user("did:plc:m", "m.test", "{}");
    // The same object is put into the backend, the cache and the list, so a change made in place
    // would show up in all three. The last check relies on that.
    backend->users.push_back(u);
    s->user_cache()->add_user(u);
    auto users = std::make_shared<std::vector<UserPtr>>(std::vector<UserPtr>{u});
    auto m = open(s, users);
    env.ui->pump();
    EXPECT_TRUE(port.on(B::mute));
    m->mute();
    env.ui->pump();
    EXPECT_EQ(backend->done, std::vector<std::string>{"mute did:plc:m"});
    // The pair has swapped although the backend's record still says nothing about muting, so the
    // new state must come from the action itself.
    EXPECT_TRUE(port.on(B::unmute));
    EXPECT_FALSE(port.on(B::mute));
    m->follow();
    env.ui->pump();
    // The list's entry has the new relation and the original does not, so by now the list holds a
    // changed copy and not the shared object.
    EXPECT_TRUE((*users)[0]->platform_attr("viewer").contains("following"));
    EXPECT_FALSE(u->platform_attr("viewer").contains("following"))
        << "the shared record is not changed";
}

TEST_F(UserViewModelTest, FollowKeysSpeakWhenTheirButtonIsOffAndAClosedWindowGetsNothing) {
    auto s = session("bluesky");
    auto m = open(s, std::make_shared<std::vector<UserPtr>>(std::vector<UserPtr>{
                         bsky_user("did:plc:e", "e.test", R"({"following":"at://f"})")}));
    env.ui->pump();
    // Follow is off for a user who is already followed, so the key explains that instead of
    // sending a request. It speaks at once, with no pump.
    m->follow_key();
    EXPECT_EQ(env.speech->spoken().back(), "Already following");
    EXPECT_TRUE(backend->done.empty());

    // This replaces "backend" too, while both windows share the one port. The second user has no
    // relation, which makes Unfollow the button that is off.
    auto other = session("bluesky");
    auto m2 = open(other, std::make_shared<std::vector<UserPtr>>(
                              std::vector<UserPtr>{bsky_user("did:plc:f", "f.test", "{}")}));
    env.ui->pump();
    m2->unfollow_key();
    EXPECT_EQ(env.speech->spoken().back(), "Not following");

    // Closed before the answers came: nothing reaches the window.
    m2->select(0);
    m2->detach();
    // Empties the port in place, so its address stays the same and a late call would still be
    // seen. The answer for the selection above is waiting in the queue and is let out by the next
    // pump.
    port = RecordingPort();
    env.ui->pump();
    // Looks at the raw state, because on() would read false for a button that was turned off as
    // well as for one that was never touched.
    EXPECT_FALSE(port.state[static_cast<std::size_t>(B::block)].has_value());
    EXPECT_TRUE(port.info.empty());
}

TEST_F(UserViewModelTest, AnEmptyListOpensWithEveryActionOff) {
    auto s = session("mastodon");
    // The list is there but empty, so no row can be selected and no request has a user to ask
    // about.
    auto m = open(s, std::make_shared<std::vector<UserPtr>>());
    env.ui->pump();
    EXPECT_EQ(port.info, "No users");
    // The fallback is true, so a button that was never set fails the check: each one has to be
    // turned off explicitly.
    for (std::size_t b = 0; b < kUserButtonCount; ++b)
        EXPECT_FALSE(port.state[b].value_or(true)) << b;
    // Both calls come with no user selected. They must return without reading a row, and nothing
    // may be opened.
    m->follow_key();
    m->message();
    EXPECT_TRUE(port.opened.empty());
}

}  // namespace
}  // namespace vantry::test
