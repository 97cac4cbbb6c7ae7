// The audio player window under Xvfb: its controls as a screen reader meets
// them, keys pressed on the keyboard heard through the recording speech, the
// one-window rule, and the closes by the user, by stop and by a stream's end.
#include "GUI/audio_player.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/panel.h>
#include <wx/stattext.h>
#include <wx/uiaction.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "application.h"
#include "config.h"
#include "gui/viewers/window_reading.h"
#include "media/media_playback.h"
#include "os/speech_output.h"
#include "os/vlc_engine.h"
#include "speak.h"
#include "support/fixture_server.h"
#include "support/test_env.h"

namespace vantry::test {
namespace {

bool window_titled(const wxString& title) {
    for (wxWindow* w : wxTopLevelWindows)
        if (w->GetLabel() == title && !w->IsBeingDeleted()) return true;
    return false;
}

class AudioPlayerWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        app.confpath = home.folder();
        std::filesystem::create_directories(app.confpath);
        app.prefs = Config::open("Vantry", true);
        set_speech_output(speech);
        set_media_engine(engine);
        set_audio_player_hooks({close_audio_player, [] { auto_show_audio_player(); }});
    }
    void TearDown() override {
        if (auto* d = audio_player_dialog()) d->_close_dialog(false);
        pump_until([] { return !window_titled("Audio Player (VLC)"); });
        set_media_engine(nullptr);
        set_audio_player_hooks({});
        set_speech_output(nullptr);
        app.prefs = nullptr;
    }
    std::shared_ptr<ScriptedMediaPlayer> start() {
        play_url("https://example.com/a.mp3");
        return engine->opened().back();
    }
    // A key typed on the keyboard into the focused window.
    void type(int key) {
        wxUIActionSimulator sim;
        sim.Char(key);
        pump_until([] { return false; }, std::chrono::milliseconds(150));
    }

    Application& app = get_app();
    ScopedConfigHome home;
    std::shared_ptr<RecordingSpeech> speech = std::make_shared<RecordingSpeech>();
    std::shared_ptr<ScriptedMediaEngine> engine = std::make_shared<ScriptedMediaEngine>();
};

TEST_F(AudioPlayerWindowTest, NothingToControlOpensNothing) {
    EXPECT_EQ(show_audio_player(), nullptr);
    EXPECT_EQ(speech->spoken(), std::vector<std::string>{"No audio playing"});
    auto p = start();
    p->set_state(MediaState::Ended);
    speech->clear();
    EXPECT_EQ(show_audio_player(), nullptr);
    EXPECT_EQ(speech->spoken(), std::vector<std::string>{"No audio playing"});
    // The automatic opening is silent and opens even for a stream still connecting.
    p->set_state(MediaState::NothingSpecial);
    speech->clear();
    EXPECT_NE(show_audio_player(nullptr, true), nullptr);
    EXPECT_TRUE(speech->spoken().empty());
}

TEST_F(AudioPlayerWindowTest, ControlsInOrderWithTheirNames) {
    start();
    app.prefs->set("media_volume", 0.29);
    AudioPlayerDialog* dlg = show_audio_player();
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(dlg->GetTitle(), "Audio Player (VLC)");
    EXPECT_EQ(dlg->GetSize(), wxSize(400, 200));
    EXPECT_TRUE(dlg->HasFlag(wxSTAY_ON_TOP));
    AtkObject* acc = gtk_widget_get_accessible(dlg->GetHandle());
    EXPECT_EQ(atk_object_get_role(acc), ATK_ROLE_DIALOG);

    std::vector<std::string> names;
    for (wxWindow* child : dlg->panel->GetChildren()) names.push_back(atk_name(child));
    EXPECT_EQ(names, (std::vector<std::string>{
                         "Now Playing", "0:00 / 0:00", "Volume: 29%",
                         "Up/Down: Volume | Left/Right: Seek 5s | Space: Play/Pause | E/R/T: "
                         "Elapsed/Remaining/Total | Escape: Close",
                         "Close"}));
    EXPECT_EQ(dlg->close_button->GetId(), wxID_CANCEL);
    EXPECT_EQ(dlg->close_button->GetLabel(), "&Close");

    // The command again raises the same window.
    EXPECT_EQ(show_audio_player(), dlg);
    EXPECT_EQ(audio_player_dialog(), dlg);
}

TEST_F(AudioPlayerWindowTest, KeysAreHeardAndEscapeCloses) {
    auto p = start();
    p->set_times(65000, 225000);
    app.prefs->set("media_volume", 0.5);
    AudioPlayerDialog* dlg = show_audio_player();
    ASSERT_NE(dlg, nullptr);
    dlg->Raise();
    ASSERT_TRUE(pump_until([dlg] { return dlg->IsActive(); })) << "the window never got the focus";
    speech->clear();

    type(WXK_UP);
    type('e');
    type(WXK_SPACE);  // never the button: it pauses
    EXPECT_EQ(speech->spoken(), (std::vector<std::string>{"55%", "Elapsed: 1:05"}));
    EXPECT_EQ(dlg->volume_label->GetLabel(), "Volume: 55%");
    EXPECT_EQ(atk_name(dlg->volume_label), "Volume: 55%");
    EXPECT_EQ(dlg->status_label->GetLabel(), "Paused");
    EXPECT_EQ(p->volumes().back(), 55);
    EXPECT_TRUE(pump_until([dlg] { return dlg->position_label->GetLabel() == "1:05 / 3:45"; }));

    type(WXK_ESCAPE);
    EXPECT_EQ(audio_player_dialog(), nullptr);
    EXPECT_TRUE(pump_until([] { return !window_titled("Audio Player (VLC)"); }));
    EXPECT_TRUE(player());  // closing the window leaves the stream alone by default
}

TEST_F(AudioPlayerWindowTest, StopClosesTheWindowAndANewStreamKeepsPlaying) {
    app.prefs->set("stop_audio_on_close", true);
    start();
    ASSERT_NE(show_audio_player(), nullptr);
    // A new stream: the old one stops, the window closes, the new one plays on.
    play_url("https://example.com/b.mp3");
    auto second = engine->opened().back();
    EXPECT_TRUE(pump_until([] { return audio_player_dialog() == nullptr; }));
    EXPECT_EQ(player(), second);
    EXPECT_FALSE(second->released());

    // The close a stop posts never reaches a window opened after it.
    play_url("https://example.com/c.mp3");  // stops b with no window open
    AudioPlayerDialog* later = show_audio_player();
    ASSERT_NE(later, nullptr);
    pump_until([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(audio_player_dialog(), later);
}

TEST_F(AudioPlayerWindowTest, TheAutomaticOpeningFollowsTheStream) {
    app.prefs->set("auto_open_audio_player", true);
    start();
    EXPECT_EQ(audio_player_dialog(), nullptr);  // not at once: a little later
    EXPECT_TRUE(pump_until([] { return audio_player_dialog() != nullptr; }));
    EXPECT_TRUE(speech->spoken().empty());
}

// The real libVLC on a short file: its end closes the window, and with
// stop_audio_on_close the ended stream is stopped and released too.
TEST_F(AudioPlayerWindowTest, TheEndOfARealStreamClosesTheWindow) {
    auto vlc = VlcEngine::load("", {"--aout=adummy"});
    ASSERT_TRUE(vlc->available());
    set_media_engine(vlc);
    app.prefs->set("stop_audio_on_close", true);
    FixtureServer server;
    FixtureResponse tone;
    tone.body = read_file(test_data("media/tone.ogg"));
    tone.content_type = "audio/ogg";
    server.on("GET", "/tone.ogg", tone);
    play_url(server.base_url() + "/tone.ogg");
    ASSERT_TRUE(player()) << (speech->spoken().empty() ? "" : speech->spoken().back());
    ASSERT_TRUE(pump_until([] { return show_audio_player(nullptr, false) != nullptr; }));
    EXPECT_TRUE(
        pump_until([] { return audio_player_dialog() == nullptr; }, std::chrono::seconds(15)));
    EXPECT_FALSE(player());
}

}  // namespace
}  // namespace vantry::test
