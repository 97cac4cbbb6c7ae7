// The main window over sessions with scripted backends: the selection rules,
// keys that GTK's list would take, navigation, find, close, hidden timelines,
// the exit steps and the plain rules behind the Help and volume commands.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <wx/accel.h>
#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/listbox.h>
#include <wx/menu.h>

#include <atomic>
#include <filesystem>
#include <future>

#include "GUI/audio_player.h"
#include "GUI/commands.h"
#include "GUI/main.h"
#include "GUI/misc.h"
#include "GUI/timelines.h"
#include "GUI/tray.h"
#include "application.h"
#include "config.h"
#include "core/window_port.h"
#include "mastodon_api.h"
#include "media/media_playback.h"
#include "os/audio_output.h"
#include "os/speech_output.h"
#include "session/saved_timelines.h"
#include "sound.h"
#include "speak.h"
#include "support/fake_backend.h"
#include "support/scripted_ui.h"
#include "support/test_env.h"
#include "timeline.h"

namespace vantry::test {
namespace {

// Runs the main window over sessions whose backends return scripted posts, with speech, cues and
// message boxes replaced by recorders or callbacks. SetUp builds one session and a shown window
// but opens no timeline: a test opens those it needs and then calls show_session(), which fills
// the lists and makes row 0 current. The tests act through window methods, named commands or key
// events, then compare the session's state, the lists, the last utterance and the cues. The
// application object, the runners and the audio and speech outputs are process-wide, so TearDown
// resets them.
class MainWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        app.confpath = home.folder();
        std::filesystem::create_directories(app.confpath);
        app.prefs = Config::open("Vantry", true);
        // Closing a timeline goes ahead without a question. The test about the question turns this
        // on again.
        app.prefs->set("ask_dismiss", false);
        app.prefs->set("earcon_top", true);
        app.ui = ui;
        set_speech_output(speech);
        set_audio_output(audio);
        // Loads run inline, so a timeline has its items as soon as open() returns.
        set_timeline_worker_runner([](std::function<void()> work) { work(); });
        for (const char* cue :
             {"new", "close", "boundary", "volume_changed", "pinned", "poll", "image", "mention"}) {
            auto dir = std::filesystem::path(app.confpath) / "sounds" / "default";
            std::filesystem::create_directories(dir);
            // The cue files just have to exist. Their content plays no part, since the tests read
            // the stem of the recorded path.
            write_file(dir / (std::string(cue) + ".ogg"), "x");
        }
        forget_cue_files();  // heard at once, not only once the change notices came
        session = add_session(0);
        app.currentAccount = session;
        win = &window();
        win->Show();
    }

    void TearDown() override {
        // Checked first, because `win` would be dangling if the window had already been destroyed.
        if (window_exists()) delete win;
        app.accounts.clear();
        app.currentAccount = nullptr;
        app.ui = nullptr;
        app.prefs = nullptr;
        set_timeline_worker_runner(nullptr);
        set_speech_output(nullptr);
        set_audio_output(nullptr);
    }

    // Builds a signed-in session and adds it to the accounts without making it current. The index
    // keeps accounts apart: 1 gives user "me1" with id 101 on example1.social. Its home feed is
    // twenty posts numbered from 50 down to 31.
    std::shared_ptr<mastodon> add_session(int index) {
        auto s = std::make_shared<mastodon>(app, index);
        s->prefs->set("platform_type", "mastodon");
        s->prefs->set("instance_url", "https://example" + std::to_string(index) + ".social");
        auto backend = std::make_shared<FakeBackend>(app, "mastodon");
        auto me = make_user(std::to_string(100 + index), "me" + std::to_string(index));
        backend->set_me(me);
        s->me = me;
        s->_platform = backend;
        backend->set_feed("home", make_posts(50, 20, make_user("7", "alice")));
        app.accounts.push_back(s);
        return s;
    }

    // Creates a timeline and appends it as the session's last one. The window's lists do not
    // follow by themselves; a test calls show_session() or refreshTimelines() afterwards.
    std::shared_ptr<timeline> open(const std::shared_ptr<mastodon>& s, const std::string& name,
                                   const std::string& type, ojson data = nullptr) {
        auto tl = timeline::create(*s, name, type, std::move(data), nullptr, nullptr, true);
        s->append_timeline(tl);
        return tl;
    }

    // Fills the window the way the first session's sign-in does.
    void show_session() {
        win->refreshTimelines();
        win->list->SetSelection(0);
        win->on_list_change();
    }

    // Returns the stems of the cues recorded from cue_base on. It leaves the mark where it is, so
    // repeated calls return the same cues again; a test moves the mark itself just before the step
    // it wants to listen to.
    std::vector<std::string> cues() const {
        std::vector<std::string> out;
        auto played = audio->played();
        for (std::size_t i = cue_base; i < played.size(); ++i)
            out.push_back(std::filesystem::path(played[i].path).stem().string());
        return out;
    }
    std::size_t cue_base = 0;
    // The text of the latest utterance, or an empty string when nothing has been spoken.
    std::string last_spoken() const {
        auto all = speech->spoken();
        return all.empty() ? std::string() : all.back();
    }

    // A key press as GTK delivers it to the focused list.
    bool press(ItemList* target, guint keyval, GdkModifierType state) {
        GtkWidget* view = GTK_WIDGET(target->tree_view());
        GdkEvent* ev = gdk_event_new(GDK_KEY_PRESS);
        // The event drops a window reference when it is freed, so it is given its own. Otherwise
        // the list's window would end up one reference short.
        ev->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(view)));
        ev->key.keyval = keyval;
        ev->key.state = state;
        GdkKeymapKey* keys = nullptr;
        gint n = 0;
        // GTK's key bindings are matched by hardware code and group, not just by the key value, so
        // a made-up event takes them from the current keymap. If the key has no entry the zeros
        // stay.
        if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()),
                                              keyval, &keys, &n) &&
            n > 0) {
            ev->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
            ev->key.group = static_cast<guint8>(keys[0].group);
        }
        g_free(keys);
        // A new event has no device, and GTK asks key events for one.
        gdk_event_set_device(
            ev, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
        // True means that some handler took the key, which is how the tests tell a command key
        // from one that went unused.
        const gboolean handled = gtk_widget_event(view, ev);
        gdk_event_free(ev);
        return handled;
    }

    // GTK keeps the keyboard cursor apart from the selection, so it is read separately. The
    // returned path belongs to the caller and is freed here; without a cursor the result is -1.
    int gtk_cursor_row(ItemList* target) {
        GtkTreePath* path = nullptr;
        gtk_tree_view_get_cursor(target->tree_view(), &path, nullptr);
        if (!path) return -1;
        int row = gtk_tree_path_get_indices(path)[0];
        gtk_tree_path_free(path);
        return row;
    }

    ScopedConfigHome home;
    Application& app = get_app();
    std::shared_ptr<ScriptedUi> ui = std::make_shared<ScriptedUi>();
    std::shared_ptr<RecordingSpeech> speech = std::make_shared<RecordingSpeech>();
    std::shared_ptr<RecordingAudio> audio = std::make_shared<RecordingAudio>();
    std::shared_ptr<mastodon> session;
    // A plain pointer to the window that window() hands out. TearDown deletes it.
    MainGui* win = nullptr;
};

TEST_F(MainWindowTest, ListsFollowTheSelectionRules) {
    auto home_tl = open(session, "Home", "home");
    open(session, "Sent", "user", "me0");
    open(session, "x", "search", "x");
    show_session();
    ASSERT_EQ(win->list->GetCount(), 3u);
    EXPECT_EQ(win->list->GetString(0), "Home");
    EXPECT_EQ(session->currentTimeline.load(), home_tl);
    EXPECT_EQ(win->list2->GetCount(), 20u);
    EXPECT_EQ(win->list2->lines(), home_tl->get());
    EXPECT_EQ(win->list2->GetSelection(), 0);
    // Home can't be closed, so its menu item is disabled while it is current. It becomes enabled
    // further down, once the search timeline is selected.
    EXPECT_FALSE(win->m_close_timeline->IsEnabled());

    // The cursor beyond the items is clamped to the last row.
    home_tl->set_index(99);
    win->refreshList();
    // Twenty items mean that the last row is 19, and the timeline's own cursor is corrected along
    // with the list's selection.
    EXPECT_EQ(home_tl->index(), 19);
    EXPECT_EQ(win->list2->GetSelection(), 19);
    EXPECT_EQ(gtk_cursor_row(win->list2), 19)
        << "GTK's keyboard cursor must follow a selection made in code";

    // refreshTimelines keeps the row number; a vanished last row falls back to row 1.
    win->list->SetSelection(2);
    win->on_list_change();
    EXPECT_TRUE(win->m_close_timeline->IsEnabled());
    // Row 2 of 3 is removed, which leaves rows 0 and 1, so the old row number no longer exists.
    session->remove_timeline(session->currentTimeline.load());
    win->refreshTimelines();
    EXPECT_EQ(win->list->GetSelection(), 1);
    // Having no selection is a state of its own: the refresh must keep it and not pick a row.
    win->list->SetSelection(wxNOT_FOUND);
    win->refreshTimelines();
    EXPECT_EQ(win->list->GetSelection(), wxNOT_FOUND);
}

TEST_F(MainWindowTest, NewCueAndCurrentPost) {
    auto home_tl = open(session, "Home", "home");
    show_session();
    // Leaves out the cues that filling the window has played.
    cue_base = audio->played().size();
    win->play_earcon();
    EXPECT_TRUE(cues().empty()) << "cursor on the newest item";
    home_tl->set_index(3);
    win->play_earcon();
    EXPECT_EQ(cues(), std::vector<std::string>{"new"});
    ASSERT_TRUE(win->get_current_status());
    // The feed counts down from 50, so row 3 holds post 47.
    EXPECT_EQ(win->get_current_status()->id, "47");

    auto notes = open(session, "Notifications", "notifications");
    notes->_add_status_with_filter(make_notification("n1", "follow", make_user("8", "bob")));
    win->refreshTimelines();
    win->list->SetSelection(1);
    win->on_list_change();
    // A follow notification is about a user, so commands that need a post must cope with null
    // here.
    EXPECT_EQ(win->get_current_status(), nullptr) << "a follow notification has no post";
}

TEST_F(MainWindowTest, ItemCuesPlayInOrderAndAMentionOnce) {
    app.prefs->set("earcon_audio", true);
    app.prefs->set("earcon_mention", true);
    auto tl = open(session, "Home", "home");
    show_session();
    // This post has every feature that the expected cue list names. It is shown inside a boost, so
    // the cues have to come from the boosted post and not from the wrapper.
    auto inner = make_post("59", make_user("7", "alice"), "look");
    inner->pinned = true;
    inner->poll = json::object({{"id", "p1"}});
    UniversalMedia image;
    image.id = "m1";
    image.type = "image";
    image.url = "https://example.social/a.png";
    inner->media_attachments.push_back(image);
    UniversalMention me;
    // The mention carries the session's own user id, which makes it a mention of the signed-in
    // user.
    me.id = session->me_id();
    me.acct = "me0";
    // The same mention twice, while the expected list has a single "mention".
    inner->mentions = {me, me};
    auto boost = make_post("60", make_user("9", "carol"));
    boost->reblog = inner;
    // With `true` the item goes in at the top, so the boost is row 0; without it items are added
    // at the end, as the exit test does with its notifications.
    tl->_add_status_with_filter(boost, true);
    win->refreshList();
    // The mark is set after the refresh, so that just the selection change below is listened to.
    cue_base = audio->played().size();
    win->list2->SetSelection(0);
    win->on_list2_change();
    EXPECT_EQ(cues(), (std::vector<std::string>{"pinned", "poll", "image", "mention"}));
    EXPECT_TRUE(tl->position_moved());
}

TEST_F(MainWindowTest, PlayableLinksCueMediaAndTheAudioCommandsActOnTheStream) {
    app.prefs->set("earcon_audio", true);
    // SetUp writes no "media" cue. Because the set of cue files is remembered, it has to be
    // forgotten after the new one is written, or the cue might not be found.
    write_file(std::filesystem::path(app.confpath) / "sounds" / "default" / "media.ogg", "x");
    forget_cue_files();
    auto engine = std::make_shared<ScriptedMediaEngine>();
    set_media_engine(engine);
    auto tl = open(session, "Home", "home");
    show_session();
    tl->_add_status_with_filter(
        make_post("61", make_user("7", "alice"), "live https://radio.example.net:8000/live"), true);
    win->refreshList();
    cue_base = audio->played().size();
    win->list2->SetSelection(0);
    win->on_list2_change();
    EXPECT_EQ(cues(), std::vector<std::string>{"media"});

    win->run_command("OnPlayExternal");
    // The stream is opened by a media worker, so the test waits for it before it looks at the
    // engine and the speech.
    wait_for_media_workers(std::chrono::seconds(30));
    EXPECT_EQ(last_spoken(), "Playing audio...");
    ASSERT_EQ(engine->opened().size(), 1u);
    // Just the address is opened, port and path included, without the word that precedes it in the
    // post.
    EXPECT_EQ(engine->opened()[0]->url(), "https://radio.example.net:8000/live");
    win->run_command("OnAudioPlayer");
    EXPECT_NE(audio_player_dialog(), nullptr);
    win->run_command("OnStopAudio");
    EXPECT_EQ(last_spoken(), "Stopped");
    // Stopping also gives up the player itself, not just the sound.
    EXPECT_FALSE(player());
    wxTheApp->ProcessPendingEvents();  // the window's close, posted by stop
    EXPECT_EQ(audio_player_dialog(), nullptr);
    // The engine is a process-wide setting, so it is taken out again for the tests that follow.
    set_media_engine(nullptr);
}

TEST_F(MainWindowTest, StateSyncReachesEveryCopyOfAPost) {
    auto a = open(session, "Home", "home");
    auto b = open(session, "Sent", "user", "me0");
    auto n = open(session, "Notifications", "notifications");
    // Three separate objects share id 500: one inside a boost, one standing alone and one inside a
    // notification. A change of state has to find them by id, since changing one object does not
    // touch the others.
    auto post = make_post("500", session->me, "mine");
    auto copy = make_post("500", session->me, "mine");
    auto in_note = make_post("500", session->me, "mine");
    auto boost = make_post("501", make_user("9", "carol"));
    boost->reblog = post;
    // Cached lines put in by hand, so the test can see that the change throws them away.
    boost->_display_cache = "old line";
    copy->_display_cache = "old line";
    a->_add_status_with_filter(boost, true);
    b->_add_status_with_filter(copy, true);
    n->_add_status_with_filter(
        make_notification("n9", "favourite", make_user("9", "carol"), in_note), true);
    TimelineRenderer lines;
    // A renderer whose output depends on the post's state: "n9" before the change and "n9 liked"
    // after it. Reading the lines once beforehand makes sure there is an older rendering that
    // could have stuck.
    lines.process_notification = [](const UniversalNotification& x, const mastodon*) {
        return x.id + (x.status && x.status->is_favourited() ? " liked" : "");
    };
    set_timeline_renderer(lines);
    EXPECT_EQ(n->get(), std::vector<std::string>{"n9"});
    win->_sync_status_state_across_buffers(*session, "500", {{"favourited", true}});
    EXPECT_EQ(n->get(), std::vector<std::string>{"n9 liked"});  // rendered anew
    // The renderer is process-wide, so the default comes back before the remaining checks.
    set_timeline_renderer({});
    EXPECT_TRUE(post->is_favourited());
    EXPECT_TRUE(copy->is_favourited());
    EXPECT_TRUE(in_note->is_favourited());
    // The boost's line shows the boosted post, so its cache has to go as well, although its own id
    // is 501.
    EXPECT_FALSE(boost->_display_cache.has_value());
    EXPECT_FALSE(copy->_display_cache.has_value());

    // Editing: never a boost, even the user's own boost of the user's own post.
    auto own_boost = make_post("502", session->me);
    own_boost->reblog = post;
    EXPECT_FALSE(win->_can_edit_status(own_boost));
    EXPECT_TRUE(win->_can_edit_status(post));
    EXPECT_FALSE(win->_can_edit_status(make_post("503", make_user("9", "carol"))));
    // For a boost the menu looks at the boosted post: the returned status is the inner object,
    // with its favourited flag.
    auto state = win->_get_status_state_for_menu(boost);
    EXPECT_EQ(state.status, post);
    EXPECT_TRUE(state.favourited);
}

TEST_F(MainWindowTest, KeysGtkWouldTakeReachTheCommands) {
    open(session, "Home", "home");
    show_session();
    std::vector<std::string> ran;
    // The name is captured by value because the loop variable changes with each round, while the
    // list is shared by reference to record the order of the calls.
    for (const char* name : {"OnView", "OnPlayExternal", "OnStopAudio", "OnDelete"})
        win->set_handler(name, [&ran, name] { ran.push_back(name); });
    // An optional tells a Find that was never opened from one opened with an empty prefill. The
    // callback's own empty answer means cancelled, so no search follows.
    std::optional<std::string> prefill;
    win->ask_find_text = [&](const std::string& p) {
        prefill = p;
        return std::optional<std::string>();
    };
    win->list2->SetFocus();
    // Return is pressed with no modifier, with Ctrl and with Ctrl+Shift, then Delete without one.
    // The expected list below is in the same order, so a swapped pair would show.
    EXPECT_TRUE(press(win->list2, GDK_KEY_Return, static_cast<GdkModifierType>(0)));
    EXPECT_TRUE(press(win->list2, GDK_KEY_Return, GDK_CONTROL_MASK));
    EXPECT_TRUE(press(win->list2, GDK_KEY_Return,
                      static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK)));
    EXPECT_TRUE(press(win->list2, GDK_KEY_Delete, static_cast<GdkModifierType>(0)));
    EXPECT_EQ(ran,
              (std::vector<std::string>{"OnView", "OnPlayExternal", "OnStopAudio", "OnDelete"}));
    EXPECT_TRUE(press(win->list2, GDK_KEY_f, GDK_CONTROL_MASK));
    EXPECT_TRUE(prefill.has_value()) << "Ctrl+F must open the program's Find, not GTK's search";

    // Alt+Right: next timeline (wraps), from the timeline list as well.
    open(session, "Sent", "user", "me0");
    win->refreshTimelines();
    EXPECT_TRUE(press(win->list, GDK_KEY_Right, GDK_MOD1_MASK));
    // Part of the change goes through the queue of posted calls, so it is run before the selection
    // is compared.
    ui->pump();
    EXPECT_EQ(session->currentIndex.load(), 1);
    EXPECT_EQ(win->list->GetSelection(), 1);
    EXPECT_EQ(last_spoken(), "Sent. Empty");

    // A plain arrow key stays GTK's: it moves the cursor on from the selected row.
    win->list2->SetSelection(5);
    win->list2->SetFocus();
    // False means that the program has no command for the key, so it is left for GTK's own
    // handling.
    EXPECT_FALSE(win->dispatch_key(0, WXK_DOWN));
}

TEST_F(MainWindowTest, EveryMenuCommandHasAHandlerAndAKeyWhereTheTableGivesOne) {
    int with_key = 0;
    for (const auto& c : command_table()) {
        // An entry without a handler would be a menu item that does nothing, so each name in the
        // table has to resolve.
        EXPECT_TRUE(win->resolve_handler(c.handler)) << c.handler;
        if (command_accelerator(c, CommandPlatform::linux_like)) ++with_key;
    }
    // A loose lower bound: it catches a table that lost its keys without having to change with
    // each new command.
    EXPECT_GT(with_key, 50);
    EXPECT_TRUE(win->resolve_handler("OnPost"));
    EXPECT_TRUE(win->resolve_handler("AddAlias"));
    // On macOS the key is written in brackets as plain text. On Linux it follows a tab, which wx
    // reads as an accelerator.
    EXPECT_EQ(menu_item_text(command_table()[0], CommandPlatform::linux_like), "Accounts\tCtrl+A");
    EXPECT_EQ(menu_item_text(command_table()[0], CommandPlatform::macos), "Accounts (Ctrl+A)");
    // A stand-in speaks and does nothing else.
    speech->clear();
    win->run_command("OnLists");
    EXPECT_EQ(last_spoken(), "Not available yet");
}

TEST_F(MainWindowTest, EveryKeyOfTheTableRunsItsCommand) {
    std::string ran;
    // The handlers are replaced in a loop of their own before any key is pressed. A key that
    // reaches the wrong entry then records that entry's name and does not run a real command.
    for (const auto& c : command_table()) {
        const std::string name = c.handler;
        win->set_handler(name, [&ran, name] { ran = name; });
    }
    for (const auto& c : command_table()) {
        auto key = command_accelerator(c, CommandPlatform::linux_like);
        if (!key) continue;
        wxAcceleratorEntry entry;
        // FromString() expects menu label syntax, where the key follows a tab, so the tab is put
        // in front. It yields the flags and key code that dispatch_key() takes.
        ASSERT_TRUE(entry.FromString("\t" + *key)) << *key;
        // Cleared each time, so a key that does nothing can't pass on the name left by the one
        // before.
        ran.clear();
        EXPECT_TRUE(win->dispatch_key(entry.GetFlags(), entry.GetKeyCode())) << *key;
        EXPECT_EQ(ran, c.handler) << *key;
    }
}

TEST_F(MainWindowTest, CopyTakesTheTemplatesAndABoostLosesItsTime) {
    app.prefs->set("copyTemplate", "$account.acct$: $text$");
    // The template ends with a space and the creation time, yet the expected text ends at "hello":
    // both the time and the space before it are dropped for a boost.
    app.prefs->set("boostTemplate",
                   "$account.acct$ boosted $reblog.account.acct$: $reblog.text$ $created_at$");
    auto tl = open(session, "Home", "home");
    show_session();
    auto boost = make_post("60", make_user("9", "carol"));
    boost->reblog = make_post("59", make_user("7", "alice"), "hello");
    tl->_add_status_with_filter(boost, true);
    tl->set_index(0);
    EXPECT_EQ(win->copy_text(), "carol boosted alice: hello");
    tl->set_index(1);
    // Row 1 is a plain post by alice, so the other template applies. Just the start is compared,
    // as the rest is the generated post text.
    EXPECT_EQ(win->copy_text().rfind("alice: ", 0), 0u) << win->copy_text();
    win->onCopy();
    EXPECT_EQ(last_spoken(), "Copied");

    auto notes = open(session, "Notifications", "notifications");
    notes->_add_status_with_filter(make_notification("n1", "follow", make_user("8", "bob")));
    win->refreshTimelines();
    win->list->SetSelection(1);
    win->on_list_change();
    speech->clear();
    win->onCopy();
    EXPECT_TRUE(speech->spoken().empty()) << "nothing to copy on a follow notification";
}

TEST_F(MainWindowTest, TrayMenuOffersShowOrHideAndActivationRaisesOpenDialogs) {
    ASSERT_NE(win->trayicon, nullptr);
    // Builds the menu anew on each call, because its labels depend on whether the window is shown.
    // The caller owns the menu that CreatePopupMenu() returns, hence the unique_ptr.
    auto labels = [&] {
        std::unique_ptr<wxMenu> menu(win->trayicon->CreatePopupMenu());
        std::vector<std::string> out;
        for (auto* item : menu->GetMenuItems())
            out.push_back(item->GetItemLabelText().utf8_string());
        return out;
    };
    EXPECT_EQ(labels(), (std::vector<std::string>{"New post", "Hide window", "Exit"}));
    win->Hide();
    EXPECT_EQ(labels(), (std::vector<std::string>{"New post", "Show window", "Exit"}));
    win->Show();

    auto* shown = new wxDialog(nullptr, wxID_ANY, "composer");
    // Registered below but never shown, which is what makes the activation drop it from the list.
    auto* hidden = new wxDialog(nullptr, wxID_ANY, "viewer");
    shown->Show();
    win->register_dialog(shown);
    win->register_dialog(hidden);
    // Registering the same dialog again adds no second entry, so the count below is 2 and not 3.
    win->register_dialog(shown);
    EXPECT_EQ(win->_open_dialogs.size(), 2u);
    wxActivateEvent activate(wxEVT_ACTIVATE, true);
    win->OnActivate(activate);
    EXPECT_EQ(win->_open_dialogs, std::vector<wxWindow*>{shown}) << "a hidden dialog is forgotten";
    win->unregister_dialog(shown);
    EXPECT_TRUE(win->_open_dialogs.empty());
    // A null window is an allowed argument and gives false.
    EXPECT_FALSE(safe_raise_window(nullptr));
    // The dialogs have no parent that would delete them, so the test destroys both itself.
    shown->Destroy();
    hidden->Destroy();
}

TEST_F(MainWindowTest, GotoTimelineOutsideTheListPlaysBoundary) {
    open(session, "Home", "home");
    show_session();
    cue_base = audio->played().size();
    // The session has a single timeline and the command finds no row for its number, so the cue
    // sounds and the current index stays at 0.
    win->run_command("OnGotoTimeline0");
    EXPECT_EQ(cues(), std::vector<std::string>{"boundary"});
    EXPECT_EQ(session->currentIndex.load(), 0);
}

TEST_F(MainWindowTest, FindSearchesWrapsAndRemembers) {
    auto tl = open(session, "Home", "home");
    show_session();
    // The answers are handed out one for each question, in this order. A fourth question would
    // make at() throw.
    std::vector<std::string> answers = {"POST", "post", "  "};
    std::size_t next = 0;
    win->ask_find_text = [&](const std::string&) {
        return std::optional<std::string>(answers.at(next++));
    };
    const auto lines = tl->get();
    ASSERT_FALSE(lines.empty());
    win->OnFind();
    EXPECT_EQ(tl->index(), 0) << "a new text searches from the top";
    // "POST" is remembered in lower case. That is why "post" counts as the same text next and goes
    // on to row 1 instead of finding row 0 again.
    EXPECT_EQ(win->_find_text, "post");
    win->OnFind();
    EXPECT_EQ(tl->index(), 1) << "the same text continues after the cursor";
    // Two spaces count as no text. The search is refused and the remembered text is kept for the
    // find-next commands.
    win->OnFind();
    EXPECT_EQ(last_spoken(), "No search text entered");
    EXPECT_EQ(win->_find_text, "post");
    // Both cursors are put on the last row, so there is nothing left below: find next reports that
    // and stays, while find previous steps back to 18.
    tl->set_index(19);
    win->list2->SetSelection(19);
    win->OnFindNext();
    EXPECT_EQ(last_spoken(), "No more items found");
    EXPECT_EQ(tl->index(), 19);
    win->OnFindPrevious();
    EXPECT_EQ(tl->index(), 18);
    EXPECT_EQ(win->list2->GetSelection(), 18);
}

TEST_F(MainWindowTest, CloseTimelineForgetsItsDefinition) {
    open(session, "Home", "home");
    // The saved list holds one definition that belongs to the open timeline and one that doesn't,
    // so the test can tell removing an entry from clearing the list.
    session->prefs->set("search_timelines", ojson::array({"cats", "dogs"}));
    auto search = open(session, "cats", "search", "cats");
    show_session();
    win->list->SetSelection(1);
    win->on_list_change();
    cue_base = audio->played().size();
    win->OnCloseTimeline();
    EXPECT_EQ(session->prefs->get("search_timelines"), ojson::array({"dogs"}));
    EXPECT_EQ(cues(), std::vector<std::string>{"close"});
    EXPECT_EQ(win->list->GetCount(), 1u);
    // The closed timeline was the current one, so the window has to fall back to a row that still
    // exists.
    EXPECT_EQ(session->currentIndex.load(), 0);
    EXPECT_EQ(session->currentTimeline.load()->name, "Home");

    // A home timeline is not removable: nothing happens.
    win->OnCloseTimeline();
    EXPECT_EQ(win->list->GetCount(), 1u);
}

TEST_F(MainWindowTest, CloseAskedAndAnsweredWhileTheTimelineWentAway) {
    app.prefs->set("ask_dismiss", true);
    open(session, "Home", "home");
    auto search = open(session, "cats", "search", "cats");
    show_session();
    win->list->SetSelection(1);
    win->on_list_change();
    std::string asked;
    // Takes the place of the message box: it records the question and answers No.
    win->ask_close_timeline = [&](const std::string& q) {
        asked = q;
        return false;
    };
    win->OnCloseTimeline();
    EXPECT_EQ(asked, "Are you sure you wish to close cats?");
    EXPECT_EQ(win->list->GetCount(), 2u) << "No keeps the timeline";
    // The nested loop of the box runs posted work: here the timeline is closed
    // for a final error meanwhile. Yes then closes nothing twice and keeps Home.
    win->ask_close_timeline = [&](const std::string&) {
        session->remove_timeline(search);
        win->refreshTimelines();
        return true;
    };
    // By the time Yes comes back the current timeline is Home, so closing whatever is current
    // would be wrong. The count of 1 shows that the row asked about was not swapped for another.
    win->OnCloseTimeline();
    EXPECT_EQ(win->list->GetCount(), 1u);
    EXPECT_EQ(session->currentTimeline.load()->name, "Home");
}

TEST_F(MainWindowTest, SavedDefinitionsOfAFilteredUserTimeline) {
    // Three ways in which bob is saved: with a filter, as an object without one and as a bare
    // name. Just the first matches the timeline below in both name and filter, so the other two
    // must stay.
    session->prefs->set(
        "user_timelines",
        ojson::parse(
            R"([{"username":"bob","filter":"posts_with_media"},{"username":"bob"},"bob"])"));
    // The timeline is never appended to the session; it serves here to carry the name and data
    // that the definition is compared with.
    auto tl = timeline::create(*session, "bob", "user",
                               ojson::parse(R"({"username":"bob","filter":"posts_with_media"})"),
                               nullptr, nullptr, true);
    remove_saved_timeline_definition(*session, *tl);
    EXPECT_EQ(session->prefs->get("user_timelines"), ojson::parse(R"([{"username":"bob"},"bob"])"));
}

TEST_F(MainWindowTest, UnhideActsOnTheRowsTimelineWhenTheHiddenSetChanged) {
    open(session, "Home", "home");
    auto a = open(session, "Sent", "user", "me0");
    auto b = open(session, "Mentions", "mentions");
    // Both are hidden before the window is filled, so the dialog lists Sent as row 0 and Mentions
    // as row 1.
    a->hide = true;
    b->hide = true;
    show_session();
    auto* dlg = new HiddenTimelinesGui(session);
    ASSERT_EQ(dlg->list->GetCount(), 2u);
    EXPECT_EQ(dlg->list->GetSelection(), 0);
    // "Sent" comes back some other way while the dialog is open.
    a->unhide_tl();
    // One hidden timeline is left by now, so looking up row 1 in a fresh list of hidden ones would
    // miss. The dialog has to remember which timeline each row stood for.
    dlg->list->SetSelection(1);
    dlg->Load();
    EXPECT_FALSE(b->hide.load()) << "the row named Mentions must unhide Mentions";
    EXPECT_EQ(dlg->list->GetCount(), 1u);
    EXPECT_EQ(dlg->list->GetSelection(), wxNOT_FOUND);
    // Home, Sent and Mentions are visible again, and bringing them back did not move the user away
    // from Home.
    EXPECT_EQ(win->list->GetCount(), 3u);
    EXPECT_EQ(session->currentTimeline.load()->name, "Home");
    dlg->Destroy();
}

TEST_F(MainWindowTest, AccountSwitchingWrapsAndTitlesTheWindow) {
    open(session, "Home", "home");
    show_session();
    win->OnNextAccount();
    EXPECT_EQ(last_spoken(), "Only one account");
    auto second = add_session(1);
    open(second, "Home", "home");
    open(second, "Sent", "user", "me1");
    second->currentIndex = 5;  // beyond its visible timelines
    win->OnNextAccount();
    // The stored index 5 is outside the second session's two timelines, so the switch has to set
    // it back to 0 before the lists are filled.
    EXPECT_EQ(app.currentAccount.load(), second);
    EXPECT_EQ(last_spoken(), "me1 on example1.social");
    EXPECT_EQ(second->currentIndex.load(), 0);
    EXPECT_EQ(win->GetTitle().utf8_string(), "me1 - Vantry 0.5.0");
    EXPECT_EQ(win->list->GetCount(), 2u);
    // The second account is the last one, so the next step wraps round to the first.
    win->OnNextAccount();
    EXPECT_EQ(app.currentAccount.load(), session);
}

TEST_F(MainWindowTest, ExitStepsStoreNotificationAndMentionPositions) {
    auto notes = open(session, "Notifications", "notifications");
    open(session, "Mentions", "mentions");
    // The mentions timeline has no items, so there is no position to store. The id saved earlier
    // must survive and not be overwritten with nothing.
    session->prefs->set("last_mentions_id", "kept");
    {
        for (const char* id : {"n3", "n2", "n1"})
            notes->_add_status_with_filter(make_notification(id, "follow", make_user("8", "bob")));
        // Items are added at the end here, so the order is n3, n2, n1 and row 2 is n1, the id that
        // has to be stored.
        notes->set_index(2);
    }
    save_state_for_exit(app);
    EXPECT_EQ(session->prefs->get_string("last_notifications_id"), "n1");
    EXPECT_EQ(session->prefs->get_string("last_mentions_id"), "kept");
}

TEST_F(MainWindowTest, ExitDoesNotWaitForAServerThatNeverAnswers) {
    open(session, "Home", "home");
    open(session, "Sent", "user", "me0");
    // The gate and the counter are held by the callback as well, by value, because a hanging push
    // may still use them after save_state_for_exit() has returned.
    auto gate = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = gate->get_future().share();
    auto pushes = std::make_shared<std::atomic<int>>(0);
    set_position_push_for_tests([released, pushes](timeline&) {
        ++*pushes;
        released.wait();  // a marker request that hangs
        return true;
    });
    // A short limit keeps the test quick. The two timelines share it: the first push uses it up,
    // so the second is reported as timed out without having been started.
    set_position_push_budget_ms(300);
    testing::internal::CaptureStdout();
    save_state_for_exit(app);
    const std::string out = testing::internal::GetCapturedStdout();
    // Opened only after the exit steps have returned, which proves that they did not wait for the
    // answer. It also lets the blocked push finish.
    gate->set_value();
    set_position_push_for_tests(nullptr);
    set_position_push_budget_ms(3000);
    EXPECT_NE(out.find("Error syncing Home position to server: timed out"), std::string::npos)
        << out;
    EXPECT_NE(out.find("Error syncing Sent position to server: timed out"), std::string::npos)
        << out;
    EXPECT_EQ(pushes->load(), 1) << "no push starts once the time is used up";
}

}  // namespace
}  // namespace vantry::test
