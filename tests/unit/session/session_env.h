// Shared set-up of the session tests: an Application with a scripted UI and a
// recording window, sessions over a FakeBackend, recorded speech and cues.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "application.h"
#include "config.h"
#include "core/window_port.h"
#include "mastodon_api.h"
#include "os/audio_output.h"
#include "os/speech_output.h"
#include "session/session_signin.h"
#include "sound.h"
#include "speak.h"
#include "support/fake_backend.h"
#include "support/scripted_ui.h"
#include "support/test_env.h"
#include "timeline.h"

namespace vantry::test::sessenv {

// Sets up a complete application around fakes, so that session tests run without network, window,
// speech or sound. SessionEnv installs the process-wide ports and a worker runner that runs jobs
// at once, and its destructor takes them away again, so two environments alive together share
// whatever the later one installed. session() builds a signed-in account on a FakeBackend and
// keeps it for clean-up. RecordingWindow notes window calls as text lines in order, under a lock
// because sessions may call from several threads.
class RecordingWindow : public WindowPort {
  public:
    void refreshList() override { log("refreshList"); }
    void refreshTimelines() override { log("refreshTimelines"); }
    void on_list_change() override { log("on_list_change"); }
    void select_timeline_row(int row) override {
        log("select_timeline_row " + std::to_string(row));
    }
    void select_item_row(int row) override { log("select_item_row " + std::to_string(row)); }
    void set_title(const std::string& title) override { log("set_title " + title); }
    // Returns a copy made under the lock, so a test can walk the list while other threads still
    // add to it.
    std::vector<std::string> calls() const {
        std::lock_guard g(lock_);
        return calls_;
    }

  private:
    void log(std::string c) {
        std::lock_guard g(lock_);
        calls_.push_back(std::move(c));
    }
    mutable std::mutex lock_;
    std::vector<std::string> calls_;
};

class SessionEnv {
  public:
    SessionEnv() {
        app.confpath = home.folder();
        std::filesystem::create_directories(app.confpath);
        app.prefs = Config::open("Vantry", true);
        app.ui = ui;
        set_window_port(window);
        set_speech_output(speech);
        set_audio_output(audio);
        // Work runs inside the call that starts it, so by default a timeline's first load is over
        // when timeline::create returns. Tests that need the moment in between install a queue
        // instead.
        set_timeline_worker_runner([](std::function<void()> work) { work(); });
    }
    ~SessionEnv() {
        // Sessions are cleaned up while the ports are still installed. A test may already have
        // called cleanup() on one, so it has to bear a second call.
        for (auto& s : sessions) s->cleanup();
        set_window_port(nullptr);
        set_timeline_worker_runner(nullptr);
        set_speech_output(nullptr);
        set_audio_output(nullptr);
    }

    // A session signed in on a FakeBackend (the sign-in itself is not run).
    std::shared_ptr<mastodon> session(int index = 0, const std::string& platform = "mastodon") {
        auto s = std::make_shared<mastodon>(app, index);
        std::filesystem::create_directories(s->confpath);
        s->apply_default_prefs();
        // Set after the defaults, so the requested network is what stands in the preferences.
        s->prefs->set("platform_type", platform);
        auto b = std::make_shared<FakeBackend>(app, platform);
        // The index gives both names: session(0) is id "1" and account "me0", session(1) is id "2"
        // and "me1".
        auto me = make_user(std::to_string(index + 1), "me" + std::to_string(index));
        b->set_me(me);
        s->me = me;
        s->_platform = b;
        sessions.push_back(s);
        return s;
    }
    // Gives null if the session's backend is not a FakeBackend or derived from it.
    static std::shared_ptr<FakeBackend> fake(const std::shared_ptr<mastodon>& s) {
        return std::dynamic_pointer_cast<FakeBackend>(s->_platform);
    }
    std::vector<std::string> spoken() const { return speech->spoken(); }
    static std::vector<std::string> names(const mastodon& s) {
        std::vector<std::string> out;
        for (const auto& tl : s.timelines_snapshot()) out.push_back(tl->name);
        return out;
    }

    // Members go in reverse order: the sessions are released before the application they were
    // built on, and the config home goes last.
    ScopedConfigHome home;
    Application app;
    std::shared_ptr<ScriptedUi> ui = std::make_shared<ScriptedUi>();
    std::shared_ptr<RecordingWindow> window = std::make_shared<RecordingWindow>();
    std::shared_ptr<RecordingSpeech> speech = std::make_shared<RecordingSpeech>();
    std::shared_ptr<RecordingAudio> audio = std::make_shared<RecordingAudio>();
    std::vector<std::shared_ptr<mastodon>> sessions;
};

}  // namespace vantry::test::sessenv
