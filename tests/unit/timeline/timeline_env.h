// Shared set-up of the timeline tests: an Application with a fake UI and window,
// one session over a FakeBackend, recorded speech and cues.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "application.h"
#include "config.h"
#include "core/errors.h"
#include "core/ui_port.h"
#include "core/window_port.h"
#include "mastodon_api.h"
#include "os/audio_output.h"
#include "os/speech_output.h"
#include "sound.h"
#include "speak.h"
#include "support/fake_backend.h"
#include "support/scripted_ui.h"
#include "support/test_env.h"
#include "timeline.h"

namespace vantry::test {
namespace tlenv {

// Records what the core asked of the window; on_list_change follows the selection rule.
class FakeWindow : public WindowPort {
  public:
    explicit FakeWindow(Application& app) : app_(app) {}
    void refreshList() override { log("refreshList"); }
    void refreshTimelines() override { log("refreshTimelines"); }
    void on_list_change() override {
        log("on_list_change");
        // With no current account the call is only logged. Otherwise currentIndex decides, so a
        // test sets the index first; an index without a visible timeline leaves currentTimeline
        // null.
        if (auto s = app_.currentAccount)
            s->currentTimeline = s->visible_timeline_at(s->currentIndex);
    }
    void select_timeline_row(int row) override {
        log("select_timeline_row " + std::to_string(row));
    }
    void select_item_row(int row) override { log("select_item_row " + std::to_string(row)); }
    void set_title(const std::string& title) override { log("set_title " + title); }
    // Returns a copy made under the lock, so a test can compare it while a worker thread is still
    // logging.
    std::vector<std::string> calls() const {
        std::lock_guard g(lock_);
        return calls_;
    }
    void clear() {
        std::lock_guard g(lock_);
        calls_.clear();
    }

  private:
    void log(std::string c) {
        std::lock_guard g(lock_);
        calls_.push_back(std::move(c));
    }
    Application& app_;
    mutable std::mutex lock_;
    std::vector<std::string> calls_;
};

// Builds the application, the ports and session 0, and takes the ports down again at the end. The
// ports are registered through free functions, outside this object, so a second environment made
// while this one lives takes them over.
class TimelineEnv {
  public:
    // With inline_workers the work runs on the calling thread and is finished when the starting
    // call returns. Without it each piece gets its own thread, and a test calls join_workers()
    // before it checks results.
    explicit TimelineEnv(const std::string& platform = "mastodon", bool inline_workers = true) {
        app.confpath = home.folder();
        std::filesystem::create_directories(app.confpath);
        app.prefs = Config::open("Vantry", true);
        // The page size of a fetch: the kinds table expects a limit of 40 from it on Mastodon, but
        // 100 on Bluesky.
        app.prefs->set("count", 40);
        app.ui = ui;
        window = std::make_shared<FakeWindow>(app);
        set_window_port(window);
        set_speech_output(speech);
        set_audio_output(audio);
        if (inline_workers)
            set_timeline_worker_runner([](std::function<void()> work) { work(); });
        else
            set_timeline_worker_runner([this](std::function<void()> work) {
                // A worker may start another worker, so threads_ can grow from several threads at
                // once.
                std::lock_guard g(threads_lock_);
                threads_.emplace_back(std::move(work));
            });
        set_load_all_pause_for_tests(1);
        for (const char* cue : {"open", "ready", "search", "list", "user", "notification",
                                "mentions", "messages", "Home", "Mentions", "error", "Bookmarks"})
            add_cue("default", cue);
        session = make_session(0, platform);
        // make_session() put a FakeBackend into _platform, so this cast does not give null.
        backend = std::dynamic_pointer_cast<FakeBackend>(session->_platform);
        app.currentAccount = session;
    }

    ~TimelineEnv() {
        // Joined before the ports are reset and the members destroyed, since a running worker may
        // still use them. A std::thread destroyed while joinable would also end the whole program.
        join_workers();
        set_window_port(nullptr);
        set_timeline_worker_runner(nullptr);
        set_speech_output(nullptr);
        set_audio_output(nullptr);
        set_load_all_pause_for_tests(500);
    }

    // The user id is index + 1: index 0 gives id "1" and handle "me", index 1 gives id "2" and
    // handle "me1". The session joins app.accounts, but only the constructor makes one current.
    std::shared_ptr<mastodon> make_session(int index, const std::string& platform = "mastodon") {
        auto s = std::make_shared<mastodon>(app, index);
        s->prefs->set("platform_type", platform);
        auto b = std::make_shared<FakeBackend>(app, platform);
        auto me =
            make_user(std::to_string(index + 1), index == 0 ? "me" : "me" + std::to_string(index));
        b->set_me(me);
        s->me = me;
        s->_platform = b;
        app.accounts.push_back(s);
        return s;
    }

    void join_workers() {
        while (true) {
            std::vector<std::thread> batch;
            {
                std::lock_guard g(threads_lock_);
                // The batch is swapped out so that joining happens without the lock. A worker that
                // starts another needs this lock, and holding it during join() would deadlock. The
                // loop runs until no new threads were added meanwhile.
                batch.swap(threads_);
            }
            if (batch.empty()) return;
            for (auto& t : batch) t.join();
        }
    }

    void add_cue(const std::string& pack, const std::string& cue) {
        auto dir = std::filesystem::path(app.confpath) / "sounds" / pack;
        std::filesystem::create_directories(dir);
        write_file(dir / (cue + ".ogg"), "x");
        forget_cue_files();  // heard at once, not only once the change notice came
    }

    // The cue names played so far (file names without ".ogg").
    std::vector<std::string> cues() const {
        std::vector<std::string> out;
        for (const auto& p : audio->played())
            out.push_back(std::filesystem::path(p.path).stem().string());
        return out;
    }
    int count_cue(const std::string& cue) const {
        int n = 0;
        for (const auto& c : cues()) n += c == cue;
        return n;
    }

    // Opens a timeline (appended to the session, like `add`).
    std::shared_ptr<timeline> open(const std::string& name, const std::string& type,
                                   ojson data = nullptr, UserPtr user = nullptr,
                                   bool silent = true) {
        // Created before it is appended, so a kind that throws here leaves the session's timelines
        // as they were.
        auto tl = timeline::create(*session, name, type, std::move(data), std::move(user), nullptr,
                                   silent);
        session->append_timeline(tl);
        return tl;
    }

    // Declared before app, so it is destroyed after it: the config folder outlives the application
    // that uses it.
    ScopedConfigHome home;
    Application app;
    std::shared_ptr<ScriptedUi> ui = std::make_shared<ScriptedUi>();
    std::shared_ptr<FakeWindow> window;
    std::shared_ptr<RecordingSpeech> speech = std::make_shared<RecordingSpeech>();
    std::shared_ptr<RecordingAudio> audio = std::make_shared<RecordingAudio>();
    std::shared_ptr<mastodon> session;
    std::shared_ptr<FakeBackend> backend;

  private:
    std::mutex threads_lock_;
    std::vector<std::thread> threads_;
};

// The ids of a timeline's visible items, in display order.
inline std::vector<std::string> ids_of(const timeline& tl) {
    // Reads statuses(), the filtered view; items hidden by a filter appear only in
    // unfiltered_statuses().
    std::vector<std::string> out;
    for (const auto& i : tl.statuses()) out.push_back(item_id(i));
    return out;
}

// Counts downwards, newest first like a timeline: first 10 and count 3 give "10", "9", "8". A
// count of 0 gives an empty list.
inline std::vector<std::string> id_range(int first, int count) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.push_back(std::to_string(first - i));
    return out;
}

}  // namespace tlenv
using namespace tlenv;
}  // namespace vantry::test
