// The user viewer's model on a Mastodon account whose server runs on
// 127.0.0.1 and answers with captured bodies: the relation buttons from the
// relationships answer, the boosts and notification toggles, and users read
// from another instance, which are acted on only through the id the home
// server gives them.
#include <gtest/gtest.h>

#include <filesystem>

#include "application.h"
#include "config.h"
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
#include "viewers/user_view_model.h"
#include "viewers/viewer_worker.h"

namespace vantry::test {
namespace {

using B = UserButton;

// The file is read and parsed again on each call, so a caller may change the value it gets without
// touching what another test sees.
json cap_json(const std::string& name) {
    return json::parse(read_file(test_data("mastodon_http/" + name + ".json")));
}

// A captured account with the id and handle a test needs (the server's own ids
// are not numbers, which the session reads as names).
json account_json(const std::string& id, const std::string& acct) {
    json u = cap_json("13-account-bob");
    u["id"] = id;
    u["acct"] = acct;
    u["username"] = acct.substr(0, acct.find('@'));
    u["url"] = "https://" +
               (acct.find('@') == std::string::npos ? std::string("home.example")
                                                    : acct.substr(acct.find('@') + 1)) +
               "/@" + u["username"].get<std::string>();
    return u;
}

// The capture is an array, as the relationships endpoint answers; its first entry gets the id and
// then the changes, which overwrite keys of the same name. The whole array is returned, so a
// follow answer, which is a single object, has to take [0] from it.
json relationship(const std::string& id, json changes = json::object()) {
    json r = cap_json("18-relationships");
    r[0]["id"] = id;
    r[0].update(changes);
    return r;
}

// Records what the model tells its view. Lists and reports share one log in call order, a list as
// "title:count" and a report as "report:id", so a single comparison checks both content and order.
class Port : public UserViewPort {
  public:
    // Starts all false, so a button the model has not set reads as off. The index is the enum
    // value.
    std::array<bool, kUserButtonCount> on{};
    std::string info;
    std::vector<std::string> opened;
    void set_button_enabled(UserButton b, bool enabled) override {
        on[static_cast<std::size_t>(b)] = enabled;
    }
    void set_info_text(const std::string& text) override { info = text; }
    void open_user_list(const std::string& title, SharedUserList users) override {
        opened.push_back(title + ":" + std::to_string(users->size()));
    }
    void open_profile_image(const UserPtr&) override {}
    void message_user(const std::string&) override {}
    void open_user_timeline(const std::string&) override {}
    void report_user(const UserPtr& u) override { opened.push_back("report:" + u->id); }
    bool is(UserButton b) const { return on[static_cast<std::size_t>(b)]; }
};

// Wires a real session, client and account to the local fixture server, with recorders in place of
// speech, sound and the window. A test sets the server's answers, opens a user, acts on the model
// and pumps the UI before it looks at the recorders.
class MastodonUserViewTest : public ::testing::Test {
  protected:
    void SetUp() override {
        app.confpath = home.folder();
        std::filesystem::create_directories(app.confpath);
        app.prefs = Config::open("Vantry", true);
        app.ui = ui;
        set_speech_output(speech);
        set_audio_output(audio);
        // Work runs at once on the calling thread, so its requests have been made when the model's
        // call returns and no test has to wait for a thread.
        set_viewer_worker_runner([](std::function<void()> work) { work(); });
        auto dir = std::filesystem::path(app.confpath) / "sounds" / "default";
        std::filesystem::create_directories(dir);
        // The content is no real audio; the recorder is only asked which path was played, and
        // these are the cues the tests look for.
        for (const char* cue : {"follow", "mute", "unmute"})
            write_file(dir / (std::string(cue) + ".ogg"), "x");

        session = std::make_shared<mastodon>(app, 0);
        std::filesystem::create_directories(session->confpath);
        session->prefs->set("platform_type", "mastodon");
        // The same client goes to the session and to the account below, so requests from either
        // one land in the same server log.
        session->api =
            std::make_shared<MastodonClient>(server.base_url(), "REDACTED_ACCESS_TOKEN_1");
        auto backend = std::make_shared<MastodonAccount>(app, 0, session->api,
                                                         cap_json("09-verify-alice"), dir.string());
        session->me = backend->me();
        session->_platform = backend;
    }
    // The session is null if SetUp failed before creating it. The runner and the two outputs are
    // set through free functions and would outlast the fixture, so they are cleared for the next
    // test.
    void TearDown() override {
        if (session) session->cleanup();
        set_viewer_worker_runner(nullptr);
        set_speech_output(nullptr);
        set_audio_output(nullptr);
    }

    // Shows a single user in a new model. The port is attached before start so that it is there
    // for the first results, and the pump delivers them before the test looks.
    std::shared_ptr<UserViewModel> open(UserPtr user) {
        auto m = std::make_shared<UserViewModel>(
            session, std::make_shared<std::vector<UserPtr>>(std::vector<UserPtr>{std::move(user)}));
        m->attach(&port);
        m->start();
        ui->pump();
        return m;
    }
    // A second call replaces the answer, which is how a test changes the server's mind between two
    // steps.
    void answer_relationships(const json& body, int status = 200) {
        server.on("GET", "/api/v1/accounts/relationships",
                  FixtureResponse::json(body.dump(), status));
    }
    // Gives entries such as "GET /api/v1/accounts/search"; the query is not part of the path, so
    // they compare without parameters.
    std::vector<std::string> paths() const {
        std::vector<std::string> out;
        for (const auto& r : server.requests()) out.push_back(r.method + " " + r.path);
        return out;
    }

    // Declared first, so it is constructed before the application and the session and destroyed
    // after them.
    ScopedConfigHome home;
    Application app;
    std::shared_ptr<ScriptedUi> ui = std::make_shared<ScriptedUi>();
    std::shared_ptr<RecordingSpeech> speech = std::make_shared<RecordingSpeech>();
    std::shared_ptr<RecordingAudio> audio = std::make_shared<RecordingAudio>();
    FixtureServer server;
    std::shared_ptr<mastodon> session;
    Port port;
};

// No instance URL is set, so the model uses the id as it stands, with no search on the home
// server.
UserPtr home_user(const std::string& id, const std::string& acct) {
    return mastodon_user_to_universal(account_json(id, acct));
}

TEST_F(MastodonUserViewTest, TheRelationshipsAnswerSetsTheButtonsAndTheTogglesChangeIt) {
    answer_relationships(relationship("7"));
    auto m = open(home_user("7", "bob"));
    ASSERT_EQ(server.requests_to("GET", "/api/v1/accounts/relationships").size(), 1u);
    EXPECT_EQ(server.requests_to("GET", "/api/v1/accounts/relationships")[0].params_of("id[]"),
              std::vector<std::string>{"7"});
    EXPECT_TRUE(port.is(B::unfollow));
    EXPECT_FALSE(port.is(B::follow));
    EXPECT_TRUE(port.is(B::hide_boosts));
    EXPECT_FALSE(port.is(B::show_boosts));
    EXPECT_TRUE(port.is(B::enable_notifications));
    EXPECT_FALSE(port.is(B::disable_notifications));
    EXPECT_TRUE(port.is(B::mute) && port.is(B::block));
    // Only this stretch is compared, since the rest of the text comes from the captured account.
    EXPECT_NE(port.info.find("Username: @bob\r\nYou follow them\r\nBio: "), std::string::npos)
        << port.info;

    // Hide Boosts: the follow request with reblogs off, its cue and speech, and
    // the buttons read again from the server's new answer.
    server.on("POST", "/api/v1/accounts/7/follow",
              FixtureResponse::json(relationship("7", {{"showing_reblogs", false}})[0].dump()));
    // Has to be in place before the toggle, because the model asks for the relation again once the
    // follow request succeeds.
    answer_relationships(relationship("7", {{"showing_reblogs", false}}));
    m->hide_boosts();
    ui->pump();
    const auto follow = server.requests_to("POST", "/api/v1/accounts/7/follow");
    ASSERT_EQ(follow.size(), 1u);
    EXPECT_EQ(follow[0].param("reblogs"), "false");
    // The request leaves notify out, so changing boosts says nothing about the notification
    // setting.
    EXPECT_FALSE(follow[0].has_param("notify"));
    EXPECT_EQ(speech->spoken().back(), "Hiding boosts from bob");
    ASSERT_EQ(audio->played().size(), 1u);
    EXPECT_NE(audio->played()[0].path.find("mute.ogg"), std::string::npos);
    EXPECT_TRUE(port.is(B::show_boosts));
    EXPECT_FALSE(port.is(B::hide_boosts));

    // A failed toggle is reported; no cue, the buttons stay.
    server.on("POST", "/api/v1/accounts/7/follow", FixtureResponse::json(R"({"error":"no"})", 500));
    m->enable_notifications();
    ui->pump();
    // rfind from position 0 that returns 0 means "starts with"; the tail is the error's own text
    // and is not fixed here.
    EXPECT_EQ(speech->spoken().back().rfind("Error in enable notifications: ", 0), 0u)
        << speech->spoken().back();
    // Still the one sound from Hide Boosts, so the failed request added none.
    EXPECT_EQ(audio->played().size(), 1u);
    EXPECT_TRUE(port.is(B::enable_notifications));
}

TEST_F(MastodonUserViewTest, AnEmptyOrFailedRelationshipsAnswer) {
    answer_relationships(json::array());
    open(home_user("8", "carl"));
    // Nothing was said about the relation: the six stay as they were (off).
    for (B b : {B::follow, B::unfollow, B::mute, B::unmute, B::block, B::unblock})
        EXPECT_FALSE(port.is(b));
    EXPECT_TRUE(port.is(B::message) && port.is(B::timeline));

    // Unlike the empty answer, a failed one turns every relation button on. The port still holds
    // the six as off from the first user, so seeing them on shows that this second model set them.
    answer_relationships(json{{"error", "down"}}, 503);
    open(home_user("9", "dora"));
    for (std::size_t b = 0; b < kRelationButtonCount; ++b) EXPECT_TRUE(port.on[b]) << b;
    EXPECT_TRUE(speech->spoken().empty()) << "a failed relation request is not reported";
}

// The id 555 belongs to the other instance and means nothing at home; the instance URL is what
// marks the user as remote.
UserPtr remote_user() {
    UserPtr u = mastodon_user_to_universal(account_json("555", "carol@remote.example"));
    u->_instance_url = "https://remote.example";
    return u;
}

TEST_F(MastodonUserViewTest, AUserOfAnotherInstanceIsActedOnThroughTheHomeId) {
    // Only the full handle with a limit of 1 finds the account. A search worded differently gets
    // an empty list and would end as an unknown user.
    server.on("GET", "/api/v1/accounts/search", [](const RecordedRequest& r) {
        if (r.param("q") == "carol@remote.example" && r.param("limit") == "1")
            return FixtureResponse::json(
                json::array({account_json("77", "carol@remote.example")}).dump());
        return FixtureResponse::json("[]");
    });
    answer_relationships(relationship("77", {{"following", false}}));
    json followers = cap_json("41-followers");
    // Gives the captured followers numeric ids, "100", "101" and so on.
    for (std::size_t i = 0; i < followers.size(); ++i) followers[i]["id"] = std::to_string(100 + i);
    server.on("GET", "/api/v1/accounts/77/followers", FixtureResponse::json(followers.dump()));
    server.on("POST", "/api/v1/accounts/77/follow",
              FixtureResponse::json(cap_json("15-follow-bob").dump()));

    auto m = open(remote_user());
    // The first relation request already carries 77, so the lookup was made before it.
    EXPECT_EQ(server.requests_to("GET", "/api/v1/accounts/relationships")[0].params_of("id[]"),
              std::vector<std::string>{"77"});
    EXPECT_TRUE(port.is(B::follow));
    m->followers();
    ui->pump();
    m->follow();
    ui->pump();
    m->report();
    ui->pump();
    // Following opens nothing, so the list and the report are the only two entries, and the report
    // too carries the home id.
    EXPECT_EQ(port.opened, (std::vector<std::string>{
                               "Followers:" + std::to_string(followers.size()), "report:77"}));
    EXPECT_EQ(server.count("POST", "/api/v1/accounts/77/follow"), 1u);
    EXPECT_NE(audio->played().at(0).path.find("follow.ogg"), std::string::npos);
    // Found once, the home id is kept; the remote id never reaches the home server.
    EXPECT_EQ(server.count("GET", "/api/v1/accounts/search"), 1u);
    // The target includes the query, so the remote id would be found in a path or in a parameter.
    for (const auto& r : server.requests())
        EXPECT_EQ(r.target.find("555"), std::string::npos) << r.target;
}

TEST_F(MastodonUserViewTest, AUserTheHomeServerDoesNotKnowIsRefusedWithAReason) {
    // The expected speech is a beginning, not the whole text, because a failed search adds its own
    // error message after it.
    struct Row {
        const char* what;
        FixtureResponse search;
        std::string said;
    } rows[] = {
        {"no result", FixtureResponse::json("[]"), "User not found on your instance"},
        // A local user of the same name is somebody else.
        {"another user", FixtureResponse::json(json::array({account_json("12", "carol")}).dump()),
         "User not found on your instance"},
        {"a failed search", FixtureResponse::json(R"({"error":"down"})", 503),
         "Error in Look up user: "},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        // The server, port and recorders are shared by the rows, so the log is emptied to hold
        // only this row's requests.
        server.clear_requests();
        server.on("GET", "/api/v1/accounts/search", r.search);
        auto m = open(remote_user());
        EXPECT_EQ(server.count("GET", "/api/v1/accounts/relationships"), 0u);
        for (std::size_t b = 0; b < kRelationButtonCount; ++b) EXPECT_TRUE(port.on[b]) << b;
        // Drops what opening the user may have said, so that the first entry below belongs to the
        // followers action.
        speech->clear();
        m->followers();
        ui->pump();
        // Stops the test before the indexing below if too little was spoken.
        ASSERT_GE(speech->spoken().size(), 2u);
        EXPECT_EQ(speech->spoken()[0], "Looking up user...");
        EXPECT_EQ(speech->spoken().back().rfind(r.said, 0), 0u) << speech->spoken().back();
        m->follow();
        m->mute();
        ui->pump();
        EXPECT_TRUE(port.opened.empty());
        // Covers opening the user as well as the three actions: without a home id, nothing but the
        // search may be sent.
        for (const auto& p : paths()) EXPECT_TRUE(p == "GET /api/v1/accounts/search") << p;
    }
}

}  // namespace
}  // namespace vantry::test
