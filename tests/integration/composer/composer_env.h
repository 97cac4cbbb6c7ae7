// A Mastodon account session against a server on 127.0.0.1 (captured answers),
// with its "Sent" and scheduled timelines, for the composer's tests: requests run
// inline, answers come back through a scripted UI that the test pumps.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "application.h"
#include "composer/composer.h"
#include "config.h"
#include "mastodon_api.h"
#include "os/audio_output.h"
#include "platforms/mastodon/account.h"
#include "sound.h"
#include "speak.h"
#include "support/fake_composer_view.h"
#include "support/fixture_server.h"
#include "support/scripted_ui.h"
#include "support/test_env.h"
#include "timeline.h"

namespace vantry::test {

// Takes the bare name: "09-verify-alice" is read from mastodon_http/09-verify-alice.json in the
// test data. Each call parses the file anew, so a caller may change fields of its copy without
// affecting another test.
inline json cap_json(const std::string& name) {
    return json::parse(read_file(test_data("mastodon_http/" + name + ".json")));
}

class ComposerServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        app.confpath = home.folder();
        std::filesystem::create_directories(app.confpath + "/sounds/default");
        // cues() looks only at the path handed to the recording output, so the files need no real
        // sound in them. The same five names stand in its filter; a further cue has to be added in
        // both places.
        for (const char* c : {"send_post", "send_reply", "send_message", "error", "max_length"})
            write_file(app.confpath + "/sounds/default/" + c + ".ogg", "cue");
        app.prefs = Config::open("Vantry", true, false);
        app.ui = ui;
        // These setters are not members of app, so what they install outlasts the fixture object
        // until TearDown passes nullptr.
        set_speech_output(speech);
        set_audio_output(audio);
        set_timeline_worker_runner([](std::function<void()> work) { work(); });
        set_composer_worker_runner([](std::function<void()> work) { work(); });

        me = cap_json("09-verify-alice");
        const std::string me_id = me["id"];
        // Answered before the timelines below exist, so a load they start finds an empty list and
        // ids_in() later shows just what the test sent.
        server.on("GET", "/api/v1/accounts/" + me_id + "/statuses", FixtureResponse::json("[]"));
        server.on("GET", "/api/v1/scheduled_statuses", FixtureResponse::json("[]"));

        session = std::make_shared<mastodon>(app, 0);
        std::filesystem::create_directories(session->confpath);
        session->apply_default_prefs();
        session->prefs->set("platform_type", "mastodon");
        api = std::make_shared<MastodonClient>(server.base_url(), "REDACTED_ACCESS_TOKEN_1");
        backend = std::make_shared<MastodonAccount>(app, 0, api, me, session->confpath);
        // Session and backend share one client, so requests made through either reach the same
        // recording server.
        session->_platform = backend;
        session->api = api;
        session->me = backend->me();
        session->max_chars = 500;
        session->default_visibility = backend->default_visibility;
        app.accounts.push_back(session);
        app.currentAccount = session;
        sent = timeline::create(*session, "Sent", "user", ojson("alice"), session->me);
        session->append_timeline(sent);
        scheduled = timeline::create(*session, "Scheduled", "scheduled");
        session->append_timeline(scheduled);
        // Forgets the requests of the setup itself; the registered answers stay. Tests can then
        // count from zero.
        server.clear_requests();
    }
    // The session is cleaned up first, while the inline runners and the recording outputs are
    // still in place for anything it does on the way out.
    void TearDown() override {
        session->cleanup();
        set_composer_worker_runner(nullptr);
        set_timeline_worker_runner(nullptr);
        set_speech_output(nullptr);
        set_audio_output(nullptr);
        // ComposerMediaTest installs a sleeper that captures its fixture, so it must be gone
        // before that object is destroyed.
        set_upload_sleeper(nullptr);
    }

    // `init` is the starting text of a reply ("@bob ") but the recipient of a message ("bob").
    std::unique_ptr<FakeComposerView> open(ComposerMode mode, const std::string& init = {},
                                           StatusPtr status = {}) {
        return std::make_unique<FakeComposerView>(
            std::make_shared<ComposerPresenter>(session, init, mode, std::move(status)));
    }
    // Tweet() does its requests inline, but the answers wait in the scripted UI. Without the pump,
    // checks on the view or the timelines would come too early.
    void send(FakeComposerView& v) {
        v.presenter->Tweet();
        ui->pump();
    }
    // Keeps play order and repeats, and drops sounds outside the set: ".../default/send_post.ogg"
    // gives "send_post".
    std::vector<std::string> cues() const {
        static const std::set<std::string> mine = {"send_post", "send_reply", "send_message",
                                                   "error", "max_length"};
        std::vector<std::string> out;
        for (const auto& p : audio->played()) {
            std::string name = std::filesystem::path(p.path).stem().string();
            if (mine.count(name)) out.push_back(std::move(name));
        }
        return out;
    }
    // A counter that was never written reads as 0.
    long long stat(const char* key) const { return app.prefs->get_int(key, 0); }
    std::vector<std::string> ids_in(const std::shared_ptr<timeline>& tl) const {
        std::vector<std::string> out;
        for (const auto& item : tl->statuses()) out.push_back(item_key(item));
        return out;
    }

    // Members are destroyed in reverse order, so the timelines, session and backend pointers let
    // go before app, the server and the configuration folder, which they depend on.
    ScopedConfigHome home;
    FixtureServer server;
    Application app;
    std::shared_ptr<ScriptedUi> ui = std::make_shared<ScriptedUi>();
    std::shared_ptr<RecordingSpeech> speech = std::make_shared<RecordingSpeech>();
    std::shared_ptr<RecordingAudio> audio = std::make_shared<RecordingAudio>();
    json me;
    std::shared_ptr<MastodonClient> api;
    std::shared_ptr<MastodonAccount> backend;
    std::shared_ptr<mastodon> session;
    std::shared_ptr<timeline> sent, scheduled;
};

}  // namespace vantry::test
