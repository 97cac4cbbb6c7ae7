// Media playback through the real libVLC (no sound device: --aout=adummy)
// from a server on 127.0.0.1: a short Ogg file that ends, and an endless
// chunked stream that only stop ends.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "media/media_playback.h"
#include "os/speech_output.h"
#include "os/vlc_engine.h"
#include "speak.h"
#include "support/test_env.h"

namespace vantry::test {
namespace {

// Serves tests/data/media/tone.ogg (with Range answers) and an endless stream
// of the same sound, chunk after chunk.
class MediaServer {
  public:
    // The tone is read into memory before the routes exist; both handlers capture this and serve
    // from that copy, which nothing changes afterwards, so server threads read it without a lock.
    MediaServer() : tone_(read_file(test_data("media/tone.ogg"))) {
        server_.Get("/tone.ogg", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(tone_, "audio/ogg");
        });
        server_.Get("/live.ogg", [this](const httplib::Request&, httplib::Response& res) {
            ++live_listeners_;
            // httplib calls the provider again for as long as it returns true, so the response has
            // no end of its own. The second lambda runs when the response is released and takes
            // back the count made on entry.
            res.set_chunked_content_provider(
                "audio/ogg",
                [this](size_t, httplib::DataSink& sink) {
                    // Without this check a connected listener would keep its handler busy and hold
                    // up the join in the destructor.
                    if (stopping_) return false;
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    return sink.write(tone_.data(), tone_.size());
                },
                [this](bool) { --live_listeners_; });
        });
        // Binding happens before the thread starts, so port_ is already set when url() is first
        // called.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // Waits at most 200 × 5 ms, about one second, then goes on even if the server is not
        // running yet.
        for (int i = 0; i < 200 && !server_.is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~MediaServer() {
        // The flag goes first so that live streams end, then the listener stops, then the thread
        // is joined; destroying a joinable std::thread would terminate the program.
        stopping_ = true;
        server_.stop();
        thread_.join();
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    int live_listeners() const { return live_listeners_; }

  private:
    std::string tone_;
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    // Atomic because the test thread sets it while server threads read it; live_listeners_ is
    // shared the same way.
    std::atomic<bool> stopping_{false};
    std::atomic<int> live_listeners_{0};
};

// Polls every 50 ms and checks once more after the deadline, so a condition that comes true during
// the last sleep still counts.
template <typename Fn>
bool eventually(Fn&& fn, std::chrono::seconds limit = std::chrono::seconds(15)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (fn()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return fn();
}

// Fetches the player once, so the null check and the call use the same object; no player reads as
// NothingSpecial, which lets polling go on.
MediaState state_of_player() {
    auto p = player();
    return p ? p->get_state() : MediaState::NothingSpecial;
}

class VlcPlayback : public ::testing::Test {
  protected:
    void SetUp() override {
        set_speech_output(speech);
        engine = VlcEngine::load("", {"--aout=adummy"});
        ASSERT_TRUE(engine->available()) << "libVLC could not be loaded";
        set_media_engine(engine);
    }
    // Runs before the fixture's members are destroyed, and also when the assertion in SetUp fails.
    void TearDown() override {
        set_media_engine(nullptr);
        set_speech_output(nullptr);
    }
    std::shared_ptr<RecordingSpeech> speech = std::make_shared<RecordingSpeech>();
    std::shared_ptr<VlcEngine> engine;
    MediaServer server;
};

TEST_F(VlcPlayback, AShortFilePlaysToItsEnd) {
    play_url(server.url("/tone.ogg"));
    // If no player was made, the last spoken text is shown as the likely reason.
    ASSERT_TRUE(player()) << (speech->spoken().empty() ? "" : speech->spoken().back());
    EXPECT_EQ(player_type(), PlayerType::vlc);
    EXPECT_TRUE(eventually([] { return state_of_player() == MediaState::Playing; }));
    EXPECT_TRUE(eventually([] { return player()->get_length() > 1500; }));
    EXPECT_TRUE(eventually([] { return state_of_player() == MediaState::Ended; }));
    // An ended stream stays the current player until something stops it.
    EXPECT_TRUE(player());
    stop();
    EXPECT_FALSE(player());
    EXPECT_TRUE(speech->spoken().empty());
}

TEST_F(VlcPlayback, AnEndlessStreamPlaysUntilStopped) {
    play_url(server.url("/live.ogg"));
    ASSERT_TRUE(player());
    EXPECT_TRUE(eventually([] { return state_of_player() == MediaState::Playing; }));
    // Past the length of one file, it still plays.
    EXPECT_TRUE(eventually([] { return player()->get_time() > 2500; }));
    EXPECT_EQ(state_of_player(), MediaState::Playing);
    EXPECT_EQ(server.live_listeners(), 1);
    // Kept past stop() to show that a handle still held throws once its player is released.
    auto p = player();
    stop();
    EXPECT_FALSE(player());
    EXPECT_THROW(p->get_state(), std::exception);  // released
    // Polled because the count drops on a server thread, after the provider has returned false or
    // its write has failed.
    EXPECT_TRUE(eventually([this] { return server.live_listeners() == 0; }));
}

TEST_F(VlcPlayback, TheProgramsOwnFolderComesFirst) {
    TempDir dir;
    const auto own = dir.path() / "vlc";
    std::filesystem::create_directories(own);
    const std::string system_lib = "/usr/lib/x86_64-linux-gnu/libvlc.so.5";
    if (!std::filesystem::exists(system_lib)) GTEST_SKIP() << "no " << system_lib;
    std::filesystem::create_symlink(system_lib, own / "libvlc.so");
    std::filesystem::create_directory_symlink("/usr/lib/x86_64-linux-gnu/vlc/plugins",
                                              own / "plugins");
    // load gets the parent folder and finds the library in its "vlc" subfolder, which is what
    // vlc_path() reports.
    auto found = VlcEngine::load(dir.str(), {"--aout=adummy"});
    EXPECT_EQ(found->vlc_path(), own.string());
    EXPECT_EQ(std::string(getenv("VLC_PLUGIN_PATH")), (own / "plugins").string());
    EXPECT_TRUE(found->available());
    // The comparison is exact, order included: the caller's own options come last, after the data
    // path.
    EXPECT_EQ(
        found->instance_options(),
        (std::vector<std::string>{"--quiet", "--network-caching=1000", "--no-video", "--vout=dummy",
                                  "--data-path=" + own.string(), "--aout=adummy"}));
    // The variable belongs to the whole process and would otherwise keep pointing later loads at
    // this test's temporary folder.
    unsetenv("VLC_PLUGIN_PATH");
    // Without a library there, the system's serves.
    TempDir empty;
    EXPECT_EQ(VlcEngine::load(empty.str(), {"--aout=adummy"})->vlc_path(), "");
}

}  // namespace
}  // namespace vantry::test
