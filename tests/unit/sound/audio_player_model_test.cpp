// The audio player window's rules without the window: time and volume texts,
// the keys on a scripted stream, and when the timer closes the window.
#include "media/audio_player_model.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "application.h"
#include "config.h"
#include "media/media_playback.h"
#include "os/speech_output.h"
#include "speak.h"
#include "support/test_env.h"

namespace vantry::test {
namespace {

// Minutes are not folded into hours: 65 * 60 + 5 = 3905 seconds reads "65:05". An absent value
// gets a word of its own, so it cannot be mistaken for 0:00.
TEST(AudioPlayerTimes, TimeTextAndConversions) {
    const std::pair<std::optional<long long>, const char*> texts[] = {
        {0, "0:00"}, {9, "0:09"}, {225, "3:45"}, {65 * 60 + 5, "65:05"}, {std::nullopt, "unknown"}};
    for (const auto& [seconds, text] : texts) EXPECT_EQ(time_text(seconds), text);

    // Milliseconds are cut, not rounded, so 1999 gives 1. The -1 that stands for a time not known
    // yet becomes 0 instead of a negative second.
    const std::pair<long long, long long> ms[] = {
        {-1, 0}, {0, 0}, {999, 0}, {1999, 1}, {225000, 225}};
    for (const auto& [in, out] : ms) EXPECT_EQ(seconds_of_ms(in), out) << in;

    struct Seek {
        long long time, length, delta, target;
    };
    // The target is time plus delta, kept between 0 and the length: 57000 + 5000 = 62000 comes
    // back as 60000. A length of 0 bounds nothing, just like -1; taken literally it would send
    // every seek back to the start.
    const Seek seeks[] = {
        {57000, 60000, 5000, 60000},  // 3 s before the end: to the end
        {2000, 60000, -5000, 0},      // at 0:02 back: to 0:00
        {-1, 60000, 5000, 5000},      // no time yet counts as 0
        {10000, -1, 5000, 15000},     // unknown length: no bound
        {10000, 0, 5000, 15000},
    };
    for (const auto& s : seeks)
        EXPECT_EQ(seek_target(s.time, s.length, s.delta), s.target) << s.time << " " << s.delta;
}

TEST(AudioPlayerVolume, StepsStayInRangeAndPercentagesRound) {
    struct Step {
        double from, delta, to;
    };
    // Results are clamped to 0.0 and 1.0 and rounded to two decimals, which the zero step from
    // 0.333 to 0.33 shows on its own. The rounding keeps repeated steps of 0.05 from gathering
    // binary error.
    const Step steps[] = {{1.0, 0.05, 1.0},  {0.05, -0.05, 0.0}, {0.0, -0.05, 0.0},
                          {0.5, 0.05, 0.55}, {0.29, 0.05, 0.34}, {0.333, 0.0, 0.33}};
    for (const auto& s : steps) EXPECT_DOUBLE_EQ(stepped_volume(s.from, s.delta), s.to) << s.from;

    // 0.29, 0.57 and 0.58 times 100 all land just under the whole number in binary, so cutting
    // would lose one percent. Rounding to the nearest gives 29, 57 and 58, and parts 0.994 from
    // 0.996.
    const std::pair<double, int> percents[] = {{0.29, 29}, {0.57, 57},  {0.58, 58},  {1.0, 100},
                                               {0.0, 0},   {0.994, 99}, {0.996, 100}};
    for (const auto& [v, p] : percents) EXPECT_EQ(volume_percent(v), p) << v;
}

// Runs the model against a scripted engine and recorded speech. The model is given no player: it
// follows the one current stream that play_url sets up and stop ends.
class AudioPlayerModelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        app.confpath = home.folder();
        std::filesystem::create_directories(app.confpath);
        app.prefs = Config::open("Vantry", true);
        set_speech_output(speech);
        set_media_engine(engine);
    }
    // The engine, the speech output and the application are reached through global functions and
    // outlive the fixture, so each is reset here to keep one test's objects out of the next.
    void TearDown() override {
        set_media_engine(nullptr);
        set_speech_output(nullptr);
        app.prefs = nullptr;
    }
    // Clears the speech after starting, so a test sees just what its own keys say. back() needs
    // the play to have opened a player, since on an empty list it is undefined.
    std::shared_ptr<ScriptedMediaPlayer> start() {
        play_url("https://example.com/a.mp3");
        speech->clear();
        return engine->opened().back();
    }

    Application& app = get_app();
    ScopedConfigHome home;
    std::shared_ptr<RecordingSpeech> speech = std::make_shared<RecordingSpeech>();
    std::shared_ptr<ScriptedMediaEngine> engine = std::make_shared<ScriptedMediaEngine>();
};

TEST_F(AudioPlayerModelTest, VolumeKeysKeepTheVolumeAndSpeakIt) {
    app.prefs->set("media_volume", 1.0);
    auto p = start();
    AudioPlayerModel model;
    // At full volume the up key changes nothing but still counts as handled and still speaks
    // "100%"; the down key then gives 95%.
    EXPECT_EQ(model.title(), "Audio Player (VLC)");
    EXPECT_EQ(model.volume_text(), "Volume: 100%");
    EXPECT_EQ(model.on_key(PlayerKey::up), AudioPlayerModel::KeyResult::handled);
    EXPECT_EQ(model.on_key(PlayerKey::down), AudioPlayerModel::KeyResult::handled);
    EXPECT_EQ(speech->spoken(), (std::vector<std::string>{"100%", "95%"}));
    EXPECT_EQ(model.volume_text(), "Volume: 95%");
    // The fallback of 0 differs from the expected 0.95, so a setting that was never stored fails
    // here. The check for 0.0 further down passes 1 as its fallback for the same reason.
    EXPECT_DOUBLE_EQ(app.prefs->get_double("media_volume", 0), 0.95);
    EXPECT_EQ(p->volumes().back(), 95);

    // Without a stream the volume still changes, for the next one.
    stop();
    app.prefs->set("media_volume", 0.05);
    speech->clear();
    model.on_key(PlayerKey::down);
    EXPECT_EQ(speech->spoken(), std::vector<std::string>{"0%"});
    EXPECT_DOUBLE_EQ(app.prefs->get_double("media_volume", 1), 0.0);
}

TEST_F(AudioPlayerModelTest, TimesOfAStreamWhoseLengthIsNotKnownYet) {
    auto p = start();
    p->set_times(5400, -1);
    AudioPlayerModel model;
    // The position text is refreshed by on_tick, not when it is read: the stream is already at
    // 5400 ms, yet the text stays at 0:00 until the first tick.
    EXPECT_EQ(model.position_text(), "0:00 / 0:00");
    EXPECT_TRUE(model.on_tick());
    EXPECT_EQ(model.position_text(), "0:05 / 0:00");
    // The keys ask for the times at once. With a length of -1 there is nothing to subtract from,
    // so remaining is "Unknown", while the total falls to 0:00.
    for (auto k : {PlayerKey::elapsed, PlayerKey::remaining, PlayerKey::total}) model.on_key(k);
    EXPECT_EQ(speech->spoken(),
              (std::vector<std::string>{"Elapsed: 0:05", "Unknown", "Total: 0:00"}));

    speech->clear();
    p->set_times(200000, 225000);
    // Remaining is 225000 - 200000 = 25000 ms, spoken as 0:25. The right key then seeks 5000 ms
    // ahead and says nothing.
    model.on_key(PlayerKey::remaining);
    model.on_key(PlayerKey::right);
    EXPECT_EQ(p->time(), 205000);
    EXPECT_EQ(speech->spoken(), std::vector<std::string>{"Remaining: 0:25"});

    // An engine that fails: times are unknown, the window stays and says so.
    speech->clear();
    p->set_failing(true);
    model.on_key(PlayerKey::elapsed);
    EXPECT_TRUE(model.on_tick());
    EXPECT_EQ(model.position_text(), "Playing...");
    EXPECT_EQ(speech->spoken(), std::vector<std::string>{"Unknown"});
}

TEST_F(AudioPlayerModelTest, SpacePausesAndResumesOtherKeysPass) {
    auto p = start();
    AudioPlayerModel model;
    // The status text changes with the key itself; no tick is needed in between.
    model.on_key(PlayerKey::space);
    EXPECT_EQ(model.status_text(), "Paused");
    EXPECT_EQ(p->get_state(), MediaState::Paused);
    model.on_key(PlayerKey::space);
    EXPECT_EQ(model.status_text(), "Now Playing");
    EXPECT_EQ(p->get_state(), MediaState::Playing);
    EXPECT_EQ(model.on_key(PlayerKey::escape), AudioPlayerModel::KeyResult::close);
    EXPECT_EQ(model.on_key(PlayerKey::other), AudioPlayerModel::KeyResult::pass);
    EXPECT_TRUE(speech->spoken().empty());
}

TEST_F(AudioPlayerModelTest, TickClosesForAnEndedFailedOrMissingStream) {
    auto p = start();
    AudioPlayerModel model;
    // The flag is what on_tick must return, true meaning that the window stays. Playing comes
    // last, after Error, to show that each tick judges the present state and remembers no earlier
    // failure.
    const std::pair<MediaState, bool> states[] = {{MediaState::Opening, true},
                                                  {MediaState::Paused, true},
                                                  {MediaState::Ended, false},
                                                  {MediaState::Error, false},
                                                  {MediaState::Playing, true}};
    for (const auto& [state, open] : states) {
        p->set_state(state);
        EXPECT_EQ(model.on_tick(), open) << static_cast<int>(state);
    }
    // Worth a window: anything but idle, ended or failed.
    const std::pair<MediaState, bool> active[] = {{MediaState::NothingSpecial, false},
                                                  {MediaState::Buffering, true},
                                                  {MediaState::Ended, false},
                                                  {MediaState::Paused, true}};
    for (const auto& [state, is_active] : active) {
        p->set_state(state);
        EXPECT_EQ(player_is_active(), is_active) << static_cast<int>(state);
    }
    // With no current stream both questions answer false, although the model itself still exists.
    stop();
    EXPECT_FALSE(model.on_tick());
    EXPECT_FALSE(player_is_active());
}

}  // namespace
}  // namespace vantry::test
