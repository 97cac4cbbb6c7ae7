// The invisible interface on the real main window: what each command moves,
// mirrors and speaks, and the keymap bindings it registers on the window's
// hot-key handler beside the three fixed keys.
#include "GUI/invisible.h"

#include <gtest/gtest.h>
#include <wx/app.h>

#include <filesystem>

#include "GUI/main.h"
#include "GUI/misc.h"
#include "application.h"
#include "config.h"
#include "keyboard_handler/wx_handler.h"
#include "mastodon_api.h"
#include "os/audio_output.h"
#include "os/speech_output.h"
#include "platforms/mastodon/client.h"
#include "sound.h"
#include "speak.h"
#include "support/fake_backend.h"
#include "support/scripted_ui.h"
#include "support/test_env.h"
#include "timeline.h"

namespace vantry::test {
namespace {

// Runs the invisible interface's commands against a real main window whose session has three
// timelines: a filled home and two empty ones. A command changes the session's current timeline or
// a timeline's cursor, speaks through the recording speech output, plays cues through the
// recording audio output and posts the matching change of the window's lists. Posted changes take
// effect when settle() runs, so a test checks the session and the speech right after a command but
// the window only after settling. Timeline loads run inline. TearDown undoes the process-wide
// settings that SetUp makes.
class InvisibleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        app.confpath = home.folder();
        std::filesystem::create_directories(app.confpath);
        app.prefs = Config::open("Vantry", true);
        app.ui = ui;
        set_speech_output(speech);
        set_audio_output(audio);
        set_timeline_worker_runner([](std::function<void()> work) { work(); });
        // Cues are looked up as files, so each needs one on disk. A single byte will do, since the
        // tests compare just the stem of the recorded path.
        for (const char* cue : {"new", "boundary", "pinned", "poll", "image", "mention"}) {
            auto dir = std::filesystem::path(app.confpath) / "sounds" / "default";
            std::filesystem::create_directories(dir);
            write_file(dir / (std::string(cue) + ".ogg"), "x");
        }
        session = std::make_shared<mastodon>(app, 0);
        session->prefs->set("platform_type", "mastodon");
        // The account test expects this address's host name, "example0.social", after the user
        // name.
        session->api = std::make_shared<MastodonClient>("https://example0.social");
        auto backend = std::make_shared<FakeBackend>(app, "mastodon");
        me = make_user("100", "me0");
        alice = make_user("7", "alice");
        backend->set_me(me);
        session->me = me;
        session->_platform = backend;
        // Thirty posts numbered downwards from 50, so the newest is row 0 and the oldest, 21, is
        // row 29. The jump and refresh tests count on these numbers.
        backend->set_feed("home", make_posts(50, 30, alice));
        app.accounts.push_back(session);
        app.currentAccount = session;
        // The order of opening gives the rows: Home 0, Sent 1, Nothing here 2. No feed is scripted
        // for the last two, which is why they are spoken as empty.
        home_tl = open("Home", "home");
        sent = open("Sent", "user");
        empty = open("Nothing here", "search", "nothing");
        win = &window();
        win->Show();
        win->refreshTimelines();
        win->list->SetSelection(0);
        win->on_list_change();
        settle();
        // Cleared last, after the posted work has run, so that a test hears just what its own
        // commands say.
        speech->clear();
    }

    void TearDown() override {
        if (window_exists()) delete win;
        app.accounts.clear();
        app.currentAccount = nullptr;
        app.ui = nullptr;
        app.prefs = nullptr;
        set_timeline_worker_runner(nullptr);
        set_speech_output(nullptr);
        set_audio_output(nullptr);
    }

    // Opens a timeline and appends it to the session, which makes it the last row. A "user"
    // timeline is given the signed-in user as its owner; other types get none.
    std::shared_ptr<timeline> open(const std::string& name, const std::string& type,
                                   ojson data = nullptr) {
        auto tl = timeline::create(*session, name, type, std::move(data),
                                   type == "user" ? me : nullptr, nullptr, true);
        session->append_timeline(tl);
        return tl;
    }
    // The GUI thread's turn: posted calls and wx's pending events.
    void settle() {
        // One posted call may post another, from the program's queue into wx's or back, so both
        // queues are emptied three times over.
        for (int i = 0; i < 3; ++i) {
            ui->pump();
            wxTheApp->ProcessPendingEvents();
        }
    }
    // Returns the latest utterance, or an empty string if there was none. Speech that does not
    // interrupt gets a suffix, so a plain expected text also proves that the utterance cut off
    // earlier speech.
    std::string last_spoken() const {
        auto all = speech->spoken_calls();
        return all.empty() ? std::string()
                           : all.back().text + (all.back().interrupt ? "" : " (not interrupting)");
    }
    // Returns the stems of the cues played since the last call and moves the mark forward. A bare
    // cues() therefore throws away what has been heard so far, and two calls in a row give an
    // empty second result.
    std::vector<std::string> cues() {
        std::vector<std::string> out;
        auto played = audio->played();
        for (std::size_t i = cue_base; i < played.size(); ++i)
            out.push_back(std::filesystem::path(played[i].path).stem().string());
        cue_base = played.size();
        return out;
    }
    void set_cursor(const std::shared_ptr<timeline>& tl, int index) { tl->set_index(index); }
    int cursor(const std::shared_ptr<timeline>& tl) { return tl->index(); }
    // The text the timeline itself renders for a row, used as the expected speech. The index must
    // be a valid row, as it is neither checked nor clamped.
    std::string line(const std::shared_ptr<timeline>& tl, int index) {
        return tl->get()[static_cast<std::size_t>(index)];
    }

    ScopedConfigHome home;
    Application& app = get_app();
    std::shared_ptr<ScriptedUi> ui = std::make_shared<ScriptedUi>();
    std::shared_ptr<RecordingSpeech> speech = std::make_shared<RecordingSpeech>();
    std::shared_ptr<RecordingAudio> audio = std::make_shared<RecordingAudio>();
    std::shared_ptr<mastodon> session;
    UserPtr me, alice;
    std::shared_ptr<timeline> home_tl, sent, empty;
    MainGui* win = nullptr;
    // Index of the first recorded cue that cues() has not reported yet. Zero is right at the start
    // because the recorder is new for each test too.
    std::size_t cue_base = 0;
};

TEST_F(InvisibleTest, MovingBetweenTimelinesSpeaksTheFocusTextAndMirrorsTheWindow) {
    inv.next_tl();
    EXPECT_EQ(last_spoken(), "Sent. Empty");
    EXPECT_EQ(session->currentTimeline.load(), sent);
    // The session has already moved, but the window's selection is changed by a posted call.
    settle();
    EXPECT_EQ(win->list->GetSelection(), 1);  // mirrored with invisible_sync
    // From Sent, the first step reaches Nothing here and the second wraps round to Home.
    inv.next_tl();
    inv.next_tl();  // from the last to the first
    EXPECT_EQ(last_spoken(), "Home. 1 of 30");

    home_tl->toggle_read();
    home_tl->toggle_mute();
    // With "position" off the "1 of 30" part is left out, which leaves the name and the two states
    // just toggled.
    app.prefs->set("position", false);
    speech->clear();
    inv.focus_tl();
    EXPECT_EQ(last_spoken(), "Home. Autoread, muted");
    app.prefs->set("position", true);
    // Home is row 0, so one step back wraps to the last row.
    inv.prev_tl();
    EXPECT_EQ(last_spoken(), "Nothing here. Empty");

    inv.goto_tl(1, true);
    EXPECT_EQ(last_spoken(), "Sent. Empty");
    // Drops the cues of the moves so far, so the comparison below sees those of the refused jump
    // alone.
    cues();
    speech->clear();
    // Rows count from 0 and end at 2 here, so 7 is outside: the boundary cue sounds, and nothing
    // is spoken.
    inv.goto_tl(7, true);
    EXPECT_EQ(cues(), std::vector<std::string>{"boundary"});
    EXPECT_TRUE(speech->spoken().empty());
}

TEST_F(InvisibleTest, ItemMovesSpeakTheItemAndStopAtTheEdges) {
    // With mirroring off the moves change just the timeline's cursor, and the window's list is
    // left alone until it is shown again.
    app.prefs->set("invisible_sync", false);
    inv.next_item();
    EXPECT_EQ(cursor(home_tl), 1);
    EXPECT_EQ(last_spoken(), line(home_tl, 1));
    EXPECT_TRUE(home_tl->position_moved());
    EXPECT_EQ(win->list2->GetSelection(), 0);  // the window's list stays where it was

    // A jump is 20 rows: 9 + 20 = 29 is the last row, so this one just fits.
    set_cursor(home_tl, 9);
    inv.next_item_jump();
    EXPECT_EQ(cursor(home_tl), 29);
    inv.bottom_item();
    EXPECT_EQ(last_spoken(), line(home_tl, 29));
    set_cursor(home_tl, 10);
    cues();
    speech->clear();
    // 10 + 20 = 30 is past the last row, 29. The jump is refused as a whole instead of stopping at
    // the end, so the cursor stays at 10.
    inv.next_item_jump();
    EXPECT_EQ(cursor(home_tl), 10);
    EXPECT_EQ(cues(), std::vector<std::string>{"boundary"});
    EXPECT_TRUE(speech->spoken().empty());
    // The same limit upwards: 20 - 20 = 0 is allowed, while from 19 the target would be -1 and the
    // cursor stays.
    set_cursor(home_tl, 20);
    inv.prev_item_jump();
    EXPECT_EQ(cursor(home_tl), 0);
    set_cursor(home_tl, 19);
    inv.prev_item_jump();
    EXPECT_EQ(cursor(home_tl), 19);

    // At an edge with `repeat`, the item is spoken again.
    app.prefs->set("repeat", true);
    inv.top_item();
    speech->clear();
    inv.prev_item();
    EXPECT_EQ(cues().back(), "boundary");
    EXPECT_EQ(last_spoken(), line(home_tl, 0));

    // Showing the window afterwards brings both lists to the cursors.
    set_cursor(home_tl, 12);
    // Hidden first, so that ToggleWindow() takes the showing branch, which is the one that updates
    // the lists.
    win->Hide();
    win->ToggleWindow();
    EXPECT_EQ(win->list2->GetSelection(), 12);
}

TEST_F(InvisibleTest, MovesAreMirroredIntoTheWindowWithInvisibleSync) {
    inv.next_item();
    EXPECT_EQ(win->list2->GetSelection(), 0);  // only once the GUI thread runs it
    settle();
    EXPECT_EQ(win->list2->GetSelection(), 1);
    EXPECT_EQ(last_spoken(), line(home_tl, 1));
}

TEST_F(InvisibleTest, AnEmptyTimelineSaysNothing) {
    // Row 2 is the empty timeline. focus_tl() then takes up the index that was set by hand, and
    // what it says and plays is discarded before the real checks.
    session->currentIndex = 2;
    inv.focus_tl();
    speech->clear();
    cues();
    inv.prev_item();
    inv.next_item();
    // Single steps up and down each answer with a boundary cue. The commands that follow have no
    // item to act on and stay silent, cues included.
    EXPECT_EQ(cues(), (std::vector<std::string>{"boundary", "boundary"}));
    inv.top_item();
    inv.bottom_item();
    inv.focus_tl_item();
    inv.speak_item();
    settle();
    EXPECT_TRUE(speech->spoken().empty());
    EXPECT_TRUE(cues().empty());
    EXPECT_EQ(cursor(empty), 0);
}

TEST_F(InvisibleTest, ItemsOfEveryKindAreSpokenAsTheirLine) {
    auto notes = open("Notifications", "notifications");
    // The notification wraps the post of Home's first row, so its line is built from a
    // notification instead of a plain post.
    notes->load(false, false,
                {make_notification("n1", "favourite", alice, item_status(*home_tl->item_at(0)))});
    session->currentTimeline = notes;
    set_cursor(notes, 0);
    inv.speak_item();
    EXPECT_EQ(last_spoken(), line(notes, 0));
    session->currentTimeline = home_tl;
    set_cursor(home_tl, 4);
    inv.speak_item();
    EXPECT_EQ(last_spoken(), line(home_tl, 4));
}

TEST_F(InvisibleTest, TheAccountIsSpokenWithItsServer) {
    inv.speak_account();
    EXPECT_EQ(last_spoken(), "me0 on example0.social");
    // Only the platform setting changes here, and the server part disappears although the session
    // still has its client.
    session->prefs->set("platform_type", "bluesky");
    inv.speak_account();
    EXPECT_EQ(last_spoken(), "me0");
}

TEST_F(InvisibleTest, RefreshAnnouncesWhatTheLoadFound) {
    std::dynamic_pointer_cast<FakeBackend>(session->_platform)
        ->set_feed("home", make_posts(52, 32, alice));
    inv.refresh();
    settle();
    EXPECT_EQ(last_spoken(), new_items_phrase(2, std::nullopt) + " (not interrupting)");
}

TEST_F(InvisibleTest, KeymapBindingsGoToTheWindowsHandler) {
    // A working folder without keymaps of its own: the configuration folder's is the default.
    TempDir work;
    // The working directory belongs to the whole process, so the old one is kept and restored at
    // the end of the test.
    const auto old_cwd = std::filesystem::current_path();
    std::filesystem::current_path(work.path());
    const auto dir = std::filesystem::path(app.confpath) / "keymaps";
    std::filesystem::create_directories(dir);
    write_file(dir / "default.keymap",
               "control+win+j=next_item\n"
               "control+win+k=LikeToggle\n"
               "control+win+c=Copy\n"
               "control+win+x=Close\n"
               "control+win+h=Hide\n"
               "control+win+r=refresh\n"
               "control+win+shift+t=next_item\n"  // a fixed key: stays the window's
               "control+win+d=Destroy\n"          // reaches nothing: skipped
               "control+win+s=SetTitle\n");
    settle();
    std::vector<std::string> errors;
    // Collects what the handler logs above debug level, among it the complaint about the key that
    // is already taken.
    set_keyboard_handler_log([&](const std::string& level, const std::string& text) {
        if (level != "debug") errors.push_back(text);
    });
    win->register_keys();
    settle();
    EXPECT_TRUE(win->invisible);
    // A reference to the handler's own table, so the checks after unregistering see the current
    // state and not a snapshot.
    auto& keys = win->handler->active_keys;
    // The names show how an entry finds its target: next_item and refresh go to the invisible
    // interface, LikeToggle and Copy to window methods with a leading On or on, and Close and Hide
    // to methods of exactly that name.
    EXPECT_EQ(keys.at("control+win+j").name, "inv.next_item");
    EXPECT_EQ(keys.at("control+win+k").name, "MainGui.OnLikeToggle");
    EXPECT_EQ(keys.at("control+win+c").name, "MainGui.onCopy");
    EXPECT_EQ(keys.at("control+win+x").name, "MainGui.Close");
    EXPECT_EQ(keys.at("control+win+h").name, "MainGui.Hide");
    EXPECT_EQ(keys.at("control+win+r").name, "inv.refresh");
    EXPECT_EQ(keys.at("control+win+shift+t").name, "MainGui.ToggleWindow");
    EXPECT_EQ(keys.count("control+win+d"), 0u);
    EXPECT_EQ(keys.count("control+win+s"), 0u);  // not an operation a keymap may reach
    EXPECT_NE(std::find(errors.begin(), errors.end(),
                        "Key control+win+shift+t is already registered to a function"),
              errors.end());

    // A key press runs the command on the GUI thread.
    speech->clear();
    // Passes the key's name straight to the handler, with no real key press needed.
    win->handler->handle_key("control+win+j");
    EXPECT_EQ(last_spoken(), line(home_tl, 1));
    win->handler->handle_key("control+win+h");
    EXPECT_FALSE(win->IsShown());
    EXPECT_TRUE(app.prefs->get_bool("window_shown", true));  // Hide is not remembered

    // Off again: the bindings registered, even after the file changed.
    write_file(dir / "default.keymap", "control+win+q=prev_item\n");
    // The file now names a different key, so reading it again here would leave the old bindings in
    // place. They have to be removed from what was remembered at registration.
    win->unregister_keys();
    settle();
    EXPECT_FALSE(win->invisible);
    EXPECT_FALSE(win->_registered_keymap);
    for (const char* k :
         {"control+win+j", "control+win+k", "control+win+c", "control+win+x", "control+win+r"})
        EXPECT_EQ(keys.count(k), 0u) << k;
    // The three fixed keys outlive the keymap, including the one the keymap file had tried to
    // take.
    EXPECT_EQ(keys.count("control+win+shift+t"), 1u);
    EXPECT_EQ(keys.count("alt+win+shift+q"), 1u);
    EXPECT_EQ(keys.count("control+win+shift+a"), 1u);
    // The log callback refers to the local `errors`, so it is removed before that goes out of
    // scope.
    set_keyboard_handler_log(nullptr);
    std::filesystem::current_path(old_cwd);
}

}  // namespace
}  // namespace vantry::test
