// The picker's follow, mute and block toggles and the context menu's relation on
// a Mastodon account whose server runs on 127.0.0.1: the relationships answer
// decides the direction, the preferences decide the questions, and a relation
// request that fails is reported and sends nothing.
#include <gtest/gtest.h>

#include <filesystem>

#include "application.h"
#include "config.h"
#include "main_window/chooser_rules.h"
#include "main_window/context_menu.h"
#include "mastodon_api.h"
#include "os/audio_output.h"
#include "os/speech_output.h"
#include "platforms/mastodon/account.h"
#include "platforms/mastodon/client.h"
#include "platforms/mastodon/models.h"
#include "sound.h"
#include "speak.h"
#include "support/fixture_server.h"
#include "support/scripted_ui.h"
#include "support/test_env.h"
#include "viewers/viewer_worker.h"

namespace vantry::test {
namespace {

json cap_json(const std::string& name) {
    return json::parse(read_file(test_data("mastodon_http/" + name + ".json")));
}

// The id is fixed at 7 to match the user that SetUp puts in the cache. Flags that aren't passed
// keep their captured values.
json relationship(json changes) {
    json r = cap_json("18-relationships");
    r[0]["id"] = "7";
    r[0].update(changes);
    return r;
}

// Speech, audio, the worker runner and the chooser actions are process-wide hooks that point into
// this fixture, so SetUp installs them and TearDown must take them out again before the members
// are destroyed.
class PickerTogglesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        app.confpath = home.folder();
        std::filesystem::create_directories(app.confpath);
        app.prefs = Config::open("Vantry", true);
        app.ui = ui;
        set_speech_output(speech);
        set_audio_output(audio);
        // Runs viewer work at once on the calling thread, so a toggle's requests are finished when
        // run_chooser_choice returns and no test has to wait.
        set_viewer_worker_runner([](std::function<void()> work) { work(); });
        auto dir = std::filesystem::path(app.confpath) / "sounds" / "default";
        std::filesystem::create_directories(dir);
        // The cue files have to exist to be found, but one byte is enough: the recorder is asked
        // only for their paths.
        for (const char* cue : {"follow", "block", "mute"})
            write_file(dir / (std::string(cue) + ".ogg"), "x");
        ChooserActions actions;
        actions.show_mute_dialog = [this](const SessionRef&, const UserPtr& u) {
            opened.push_back("mute dialog " + u->id);
        };
        set_chooser_actions(actions);

        session = std::make_shared<mastodon>(app, 0);
        std::filesystem::create_directories(session->confpath);
        session->prefs->set("platform_type", "mastodon");
        session->api =
            std::make_shared<MastodonClient>(server.base_url(), "REDACTED_ACCESS_TOKEN_1");
        auto backend = std::make_shared<MastodonAccount>(app, 0, session->api,
                                                         cap_json("09-verify-alice"), dir.string());
        session->me = backend->me();
        session->_platform = backend;
        json bob = cap_json("13-account-bob");
        bob["id"] = "7";
        bob["acct"] = "bob";
        // The toggles name the user as "@bob". With the user cached, that name leads to id 7, the
        // id in every route of this fixture.
        session->user_cache()->add_user(mastodon_user_to_universal(bob));
        const std::string answer = relationship(json::object())[0].dump();
        // Both directions of each action are answered, so a toggle that goes the wrong way shows
        // up as a wrong path in posts() and not as a request error.
        for (const char* action : {"follow", "unfollow", "block", "unblock", "mute", "unmute"})
            server.on("POST", std::string("/api/v1/accounts/7/") + action,
                      FixtureResponse::json(answer));
    }
    void TearDown() override {
        set_chooser_actions({});
        // The session is cleaned up while the runner and the outputs are still installed, since
        // its cleanup may use them.
        session->cleanup();
        set_viewer_worker_runner(nullptr);
        set_speech_output(nullptr);
        set_audio_output(nullptr);
    }
    // Questions and requests are cleared first, so after each call they describe this toggle
    // alone. Cues, speech and opened dialogs are kept and add up over the test.
    void toggle(const char* type) {
        ui->questions.clear();
        server.clear_requests();
        run_chooser_choice({session, type, "@bob", -1, {}});
        ui->pump();
    }
    // Leaves out the GET for the relation, so an empty result means that nothing was changed on
    // the server.
    std::vector<std::string> posts() const {
        std::vector<std::string> out;
        for (const auto& r : server.requests())
            if (r.method == "POST") out.push_back(r.path);
        return out;
    }
    // Reduces each played path to its cue name: ".../follow.ogg" becomes "follow".
    std::vector<std::string> cues() const {
        std::vector<std::string> out;
        for (const auto& p : audio->played()) out.push_back(std::filesystem::path(p.path).stem());
        return out;
    }

    // Declared first, so the temporary configuration folder is there before the application is
    // constructed and goes away after it.
    ScopedConfigHome home;
    Application app;
    std::shared_ptr<ScriptedUi> ui = std::make_shared<ScriptedUi>();
    std::shared_ptr<RecordingSpeech> speech = std::make_shared<RecordingSpeech>();
    std::shared_ptr<RecordingAudio> audio = std::make_shared<RecordingAudio>();
    FixtureServer server;
    std::shared_ptr<mastodon> session;
    std::vector<std::string> opened;
};

TEST_F(PickerTogglesTest, TheRelationDecidesTheDirectionAndThePreferencesTheQuestion) {
    server.on(
        "GET", "/api/v1/accounts/relationships",
        FixtureResponse::json(
            relationship({{"following", false}, {"blocking", false}, {"muting", false}}).dump()));
    // Follow: no question by default.
    toggle(TYPE_FOLLOW_TOGGLE);
    EXPECT_TRUE(ui->questions.empty());
    EXPECT_EQ(posts(), std::vector<std::string>{"/api/v1/accounts/7/follow"});
    // One relation request per toggle, with the id sent as an array parameter.
    ASSERT_EQ(server.requests_to("GET", "/api/v1/accounts/relationships").size(), 1u);
    EXPECT_EQ(server.requests_to("GET", "/api/v1/accounts/relationships")[0].params_of("id[]"),
              std::vector<std::string>{"7"});
    // With confirm_follow on, No sends nothing.
    app.prefs->set("confirm_follow", true);
    // The scripted answers are button numbers: 2 acts as No here, and 1, set further down, as Yes.
    ui->answer = [](const std::string&, const std::string&) { return 2; };
    toggle(TYPE_FOLLOW_TOGGLE);
    ASSERT_EQ(ui->questions.size(), 1u);
    EXPECT_EQ(ui->questions[0].title, "Confirm Follow");
    EXPECT_EQ(ui->questions[0].text, "Are you sure you want to follow bob?");
    EXPECT_TRUE(posts().empty());

    // Block asks by default (confirm_block), as the item command does.
    toggle(TYPE_BLOCK_TOGGLE);
    // The answer 2 is still in force, so the block is asked about and refused. The same toggle
    // goes through once the answer is 1.
    ASSERT_EQ(ui->questions.size(), 1u);
    EXPECT_EQ(ui->questions[0].title, "Confirm Block");
    EXPECT_TRUE(posts().empty());
    ui->answer = [](const std::string&, const std::string&) { return 1; };
    toggle(TYPE_BLOCK_TOGGLE);
    EXPECT_EQ(posts(), std::vector<std::string>{"/api/v1/accounts/7/block"});

    // Not muted on Mastodon: the mute dialog, which mutes for itself.
    toggle(TYPE_MUTE_TOGGLE);
    EXPECT_TRUE(posts().empty());
    EXPECT_EQ(opened, std::vector<std::string>{"mute dialog 7"});
    // The list covers the whole test: "follow" from the first toggle and "block" from the accepted
    // one. The refused questions and the opened mute dialog add no cue.
    EXPECT_EQ(cues(), (std::vector<std::string>{"follow", "block"}));
    EXPECT_TRUE(speech->spoken().empty());

    // Followed: the toggle unfollows.
    server.on("GET", "/api/v1/accounts/relationships",
              FixtureResponse::json(relationship({{"following", true}}).dump()));
    // The scripted answer is still 1 here, so a question about unfollowing would be accepted too.
    toggle(TYPE_FOLLOW_TOGGLE);
    EXPECT_EQ(posts(), std::vector<std::string>{"/api/v1/accounts/7/unfollow"});
}

TEST_F(PickerTogglesTest, AFailedRelationRequestIsReportedAndNothingIsToggled) {
    server.on("GET", "/api/v1/accounts/relationships",
              FixtureResponse::json(R"({"error":"down"})", 503));
    const std::pair<const char*, const char*> rows[] = {
        {TYPE_FOLLOW_TOGGLE, "Error in Toggle follow: "},
        {TYPE_MUTE_TOGGLE, "Error in Toggle mute: "},
        {TYPE_BLOCK_TOGGLE, "Error in Toggle block: "},
    };
    for (const auto& [type, said] : rows) {
        // toggle() doesn't clear speech. Without this line, back() could find the message of the
        // row before and let a silent failure pass.
        speech->clear();
        toggle(type);
        EXPECT_TRUE(posts().empty()) << type;
        // Block asks by default, yet no question may appear here: without the relation it isn't
        // known whether to ask about blocking or unblocking.
        EXPECT_TRUE(ui->questions.empty()) << type;
        ASSERT_FALSE(speech->spoken().empty()) << type;
        EXPECT_EQ(speech->spoken().back().rfind(said, 0), 0u) << speech->spoken().back();
    }
    // Covers the mute row: with the relation unknown, the dialog must stay closed as well.
    EXPECT_TRUE(opened.empty());
}

TEST_F(PickerTogglesTest, TheContextMenuAsksTheServerOnlyAboutHomeUsers) {
    server.on("GET", "/api/v1/accounts/relationships",
              FixtureResponse::json(
                  relationship({{"following", true}, {"showing_reblogs", false}}).dump()));
    auto bob = session->user_cache()->lookup_by_id("7");
    ASSERT_TRUE(bob);
    Relation r = learn_menu_relation(*session, {bob, RelationNeed::full});
    EXPECT_TRUE(r.following);
    EXPECT_FALSE(r.showing_reblogs);
    // A follow request: only blocking counts.
    r = learn_menu_relation(*session, {bob, RelationNeed::blocking_only});
    // The answer still says following is true, but this need drops it. The request itself is made
    // all the same, which brings the count from 1 to 2.
    EXPECT_FALSE(r.following);
    EXPECT_EQ(server.count("GET", "/api/v1/accounts/relationships"), 2u);

    // A user read on another instance carries that instance's id: never asked by it.
    auto remote = std::make_shared<UniversalUser>(*bob);
    // A copy is marked as remote, so the cached bob remains a home user for the last case.
    remote->_instance_url = "https://remote.example";
    r = learn_menu_relation(*session, {remote, RelationNeed::full});
    EXPECT_FALSE(r.following);
    // Still 2: id 7 would name a different account on the home server, so the default relation is
    // returned without asking.
    EXPECT_EQ(server.count("GET", "/api/v1/accounts/relationships"), 2u);

    // A failed request: the starting labels, nothing said.
    server.on("GET", "/api/v1/accounts/relationships", FixtureResponse::json("{}", 500));
    r = learn_menu_relation(*session, {bob, RelationNeed::full});
    EXPECT_FALSE(r.following || r.muting || r.blocking);
    EXPECT_TRUE(speech->spoken().empty());
}

}  // namespace
}  // namespace vantry::test
