// Cues really play through SDL2_mixer: the disk driver writes the mixed output
// to a file, whose left and right channels show the pan.
#include "os/sdl_audio.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

#include "sound.h"
#include "support/test_env.h"

using namespace std::chrono_literals;
using vantry::test::read_file;
using vantry::test::TempDir;
using vantry::test::write_file;

namespace {

const std::string kPack = std::string(VANTRY_SOURCE_DIR) + "/sounds/default/";

class SdlCues : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const char* d = std::getenv("SDL_AUDIODRIVER")) old_driver_ = d;
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", mixed_.c_str(), 1);
    }
    void TearDown() override {
        // The test environment's own driver (dummy) for whoever comes next.
        if (old_driver_)
            setenv("SDL_AUDIODRIVER", old_driver_->c_str(), 1);
        else
            unsetenv("SDL_AUDIODRIVER");
        unsetenv("SDL_DISKAUDIOFILE");
    }
    // Waits (bounded) until nothing plays, so the file holds every cue.
    static void wait_quiet(vantry::SdlAudio& audio) {
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (audio.playing() > 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(10ms);
        std::this_thread::sleep_for(100ms);  // the last buffer reaches the file
    }
    // Sum of squares of the left and right samples (16-bit stereo as opened).
    std::pair<double, double> energy() const {
        const std::string raw = read_file(mixed_);
        double left = 0, right = 0;
        for (std::size_t i = 0; i + 4 <= raw.size(); i += 4) {
            int16_t l, r;
            std::memcpy(&l, raw.data() + i, 2);
            std::memcpy(&r, raw.data() + i + 2, 2);
            left += double(l) * l;
            right += double(r) * r;
        }
        return {left, right};
    }

    std::optional<std::string> old_driver_;
    TempDir dir_;
    std::string mixed_ = dir_.str() + "/mixed.raw";
};

TEST_F(SdlCues, PannedCueSoundsOnItsSide) {
    struct Case {
        double pan;
        bool left_louder;
    } cases[] = {{-1.0, true}, {0.6, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pan);
        {
            vantry::SdlAudio audio;
            audio.open(1);
            ASSERT_TRUE(audio.is_open());
            audio.play_file(kPack + "like.ogg", c.pan, 0.8);
            wait_quiet(audio);
        }  // closing writes out the rest
        auto [left, right] = energy();
        ASSERT_GT(left + right, 0.0) << "nothing was mixed";
        if (c.left_louder) {
            EXPECT_GT(left, 100 * right);  // fully left: the right side is silent
        } else {
            EXPECT_GT(right, 2 * left);
            EXPECT_GT(left, 0.0);  // a partial pan keeps some of the other side
        }
        std::remove(mixed_.c_str());
    }
}

TEST_F(SdlCues, VolumeScalesTheCue) {
    double loud = 0, soft = 0;
    for (double volume : {1.0, 0.25}) {
        {
            vantry::SdlAudio audio;
            audio.open(1);
            audio.play_file(kPack + "boundary.ogg", 0.0, volume);
            wait_quiet(audio);
        }
        auto [l, r] = energy();
        (volume == 1.0 ? loud : soft) = l + r;
        std::remove(mixed_.c_str());
    }
    ASSERT_GT(soft, 0.0);
    // A quarter of the amplitude is a sixteenth of the energy.
    EXPECT_NEAR(loud / soft, 16.0, 3.0);
}

TEST_F(SdlCues, ManyCuesOverlapBeyondTheFirstChannels) {
    vantry::SdlAudio audio;
    audio.open(1);
    for (int i = 0; i < 40; ++i) audio.play_file(kPack + "ready.ogg", 0.0, 0.1);
    // More at once than the channels first allocated (a slow machine may have
    // finished a few already).
    EXPECT_GT(audio.playing(), 16);
    wait_quiet(audio);
    EXPECT_EQ(audio.playing(), 0);
    // Finished cues leave their channels free for the next ones.
    audio.play_file(kPack + "like.ogg", 0.0, 1.0);
    EXPECT_EQ(audio.playing(), 1);
}

TEST_F(SdlCues, DevicesStartWithTheDefaultAndUnknownDeviceFallsBack) {
    vantry::SdlAudio audio;
    auto devices = audio.devices();
    ASSERT_FALSE(devices.empty());
    EXPECT_EQ(devices[0], (std::pair<int, std::string>{1, "Default audio device"}));
    audio.open(99);
    EXPECT_TRUE(audio.is_open());
    EXPECT_THROW(audio.play_file(dir_.str() + "/missing.ogg", 0, 1), std::exception);
    write_file(dir_.path() / "broken.ogg", "not a sound");
    EXPECT_THROW(audio.play_file(dir_.str() + "/broken.ogg", 0, 1), std::exception);
    EXPECT_EQ(audio.playing(), 0);
}

// SDL leaves SIGINT and SIGTERM to the program, and a child made by fork (a
// death test, a helper process) ends without closing the device, which would
// join SDL's audio thread: that thread runs only in the parent.
TEST_F(SdlCues, AnOpenDeviceLeavesQuitSignalsAndForkedChildrenAlone) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    struct sigaction before[2]{}, after[2]{};
    const int quit_signals[2] = {SIGINT, SIGTERM};
    for (int i = 0; i < 2; ++i) sigaction(quit_signals[i], nullptr, &before[i]);
    auto audio = std::make_shared<vantry::SdlAudio>();
    audio->open(1);
    ASSERT_TRUE(audio->is_open());
    for (int i = 0; i < 2; ++i) {
        sigaction(quit_signals[i], nullptr, &after[i]);
        EXPECT_EQ(after[i].sa_handler, before[i].sa_handler) << "signal " << quit_signals[i];
    }
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        {
            alarm(10);  // a wait for a thread that is not there ends in SIGALRM
            audio.reset();
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_TRUE(audio->is_open());
}

TEST_F(SdlCues, InitAudioOutputBuildsTheSdlOutputAndEveryDefaultCuePlays) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    vantry::set_audio_output(nullptr);
    vantry::init_audio_output(1);
    auto sdl = std::dynamic_pointer_cast<vantry::SdlAudio>(vantry::audio_output());
    ASSERT_TRUE(sdl);
    ASSERT_TRUE(sdl->is_open());
    int cues = 0;
    for (const auto& e : std::filesystem::directory_iterator(kPack)) {
        if (e.path().extension() != ".ogg") continue;
        EXPECT_NO_THROW(sdl->play_file(e.path().string(), 0, 0.5)) << e.path();
        ++cues;
    }
    EXPECT_EQ(cues, 36);  // every cue of the vocabulary is in the pack
    EXPECT_GT(sdl->playing(), 0);
    vantry::set_audio_output(nullptr);
}

}  // namespace
