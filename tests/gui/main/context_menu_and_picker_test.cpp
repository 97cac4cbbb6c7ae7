// The item context menu, a picker and the search dialog as a screen reader
// meets them through AT-SPI: Shift+F10 in the item list pops up a menu whose
// items are the post's entries (labels from the author's relation) and whose
// chosen item runs its command; the picker and the search dialog are dialogs
// with named controls that Enter and Escape work.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <wx/combobox.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <filesystem>
#include <future>

#include "GUI/chooser.h"
#include "GUI/main.h"
#include "GUI/misc.h"
#include "GUI/search.h"
#include "GUI/wx_ui_port.h"
#include "application.h"
#include "config.h"
#include "gui/viewers/window_reading.h"
#include "main_window/search_rules.h"
#include "mastodon_api.h"
#include "os/audio_output.h"
#include "os/speech_output.h"
#include "sound.h"
#include "speak.h"
#include "support/fake_backend.h"
#include "support/test_env.h"
#include "timeline.h"
#include "viewers/viewer_worker.h"

namespace vantry::test {
namespace {

// The lines atspi_menu.py prints for the menu it finds, after activating `choose`.
std::future<std::string> read_menu_async(const std::string& choose) {
    // The process id tells the script which program to look at. The label sits between single
    // quotes so that one with spaces, such as "Mute user", stays a single argument, and it must
    // hold no single quote itself. Folding the error stream into the output makes a script failure
    // show up in the text the assertions print.
    const std::string command = "/usr/bin/python3 " + std::string(VANTRY_SOURCE_DIR) +
                                "/tests/gui/main/atspi_menu.py " + std::to_string(getpid()) + " '" +
                                choose + "' 2>&1";
    // The reading has to happen on another thread: the menu belongs to this process, so the test
    // thread must keep its event loop turning while the script asks questions. The command is
    // captured by copy because this function returns long before the thread is done.
    return std::async(std::launch::async, [command] {
        std::string out;
        // If the pipe can't be opened the result is an empty string, which the caller meets as a
        // failed comparison.
        if (FILE* p = popen(command.c_str(), "r")) {
            char buf[4096];
            std::size_t n;
            while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
            // Closing the pipe waits for the script to end, so a ready future also means that the
            // script is gone. Its exit status is not looked at; the text alone decides.
            pclose(p);
        }
        return out;
    });
}

// Walks wx's list of top-level windows and returns the first one that has the wanted type, is
// shown and bears exactly this title, or null. The check for being shown matters because wx
// deletes closed top-level windows later, so one may linger in the list for a while.
template <typename T>
T* find_top_level(const std::string& title) {
    for (wxWindow* w : wxTopLevelWindows)
        if (auto* t = dynamic_cast<T*>(w); t && t->IsShown() && t->GetTitle() == title) return t;
    return nullptr;
}

// Gives each test a shown main window over a Bluesky session whose home timeline holds one post,
// by an author the user follows. Loads and viewer work run inline, while speech and audio go to
// recorders. The helpers bring a window to the front, send it real key strokes and hand the item
// list a Shift+F10 event.
class ContextMenuAndPickerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        app.confpath = home.folder();
        std::filesystem::create_directories(app.confpath);
        app.prefs = Config::open("Vantry", true);
        app.prefs->set("ask_dismiss", false);
        app.ui = std::make_shared<WxUiPort>();
        set_speech_output(speech);
        set_audio_output(audio);
        // Both runners call the work at once on the calling thread, so a load is finished when the
        // call that started it returns and the tests need no waiting for it.
        set_timeline_worker_runner([](std::function<void()> work) { work(); });
        set_viewer_worker_runner([](std::function<void()> work) { work(); });

        session = std::make_shared<mastodon>(app, 0);
        session->prefs->set("platform_type", "bluesky");
        auto backend = std::make_shared<FakeBackend>(app, "bluesky");
        auto me = make_user("did:plc:me", "me.test");
        backend->set_me(me);
        session->me = me;
        session->_platform = backend;
        auto ann = make_user("did:plc:ann", "ann.test", "Ann");
        // A follow record under "viewer" marks Ann as followed. The menu test relies on it: the
        // entry it looks for and activates is "Unfollow".
        ann->_platform_data = json{{"viewer", {{"following", "at://did:plc:me/follow/1"}}}};
        auto post = make_post("at://did:plc:ann/app.bsky.feed.post/1", ann, "Hello");
        // The feed is scripted before the home timeline is opened further down, which takes its
        // one item from here.
        backend->set_feed("home", to_items(std::vector<StatusPtr>{post}));
        app.accounts.push_back(session);
        app.currentAccount = session;
        win = &window();
        win->Show();
        auto tl = timeline::create(*session, "Home", "home", nullptr, nullptr, nullptr, true);
        session->append_timeline(tl);
        win->refreshTimelines();
        win->list->SetSelection(0);
        // The change handler is called by hand after the selection is set in code; it makes the
        // selected row's timeline the current one and fills the item list.
        win->on_list_change();
    }
    void TearDown() override {
        // The condition never holds, so this runs the event loop for the full 50 ms and lets
        // closing windows and posted work finish before the main window is deleted.
        pump_until([] { return false; }, std::chrono::milliseconds(50));
        set_search_actions({});
        // Asks first, because a window that is already gone would leave `win` dangling and
        // deleting it again would crash.
        if (window_exists()) delete win;
        // The application object and the hooks are shared by the whole process, so what this test
        // put into them is taken out again before the next one starts.
        app.accounts.clear();
        app.currentAccount = nullptr;
        app.ui = nullptr;
        app.prefs = nullptr;
        set_viewer_worker_runner(nullptr);
        set_timeline_worker_runner(nullptr);
        set_speech_output(nullptr);
        set_audio_output(nullptr);
    }
    void activate(wxTopLevelWindow* w) {
        w->Raise();
        // Activation arrives as an event some time after Raise(), hence the pumping. A failing
        // ASSERT in a helper returns from the helper alone: the test is marked as failed but goes
        // on after the call.
        ASSERT_TRUE(pump_until([w] { return w->IsActive(); })) << "the window never got the focus";
    }
    // The simulated stroke goes to whatever has the keyboard focus, so activate() must come first.
    // The fixed 150 ms of pumping lets the stroke come back as an event and be handled.
    void type(int key, int modifiers = wxMOD_NONE) {
        wxUIActionSimulator sim;
        sim.Char(key, modifiers);
        pump_until([] { return false; }, std::chrono::milliseconds(150));
    }
    // Shift+F10 as GTK delivers it to the focused item list.
    void shift_f10() {
        GtkWidget* view = GTK_WIDGET(win->list2->tree_view());
        GdkEvent* ev = gdk_event_new(GDK_KEY_PRESS);
        // gdk_event_free() drops a reference to the event's window, so the event needs one of its
        // own; without it the view's window would lose a reference it still counts on.
        ev->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(view)));
        ev->key.keyval = GDK_KEY_F10;
        ev->key.state = GDK_SHIFT_MASK;
        GdkKeymapKey* keys = nullptr;
        gint n = 0;
        // GTK matches key bindings by hardware key code and group as well as by key value, so a
        // hand-made event needs a code from the current keymap. With no entry found the fields
        // keep their zeros.
        if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()),
                                              GDK_KEY_F10, &keys, &n) &&
            n > 0) {
            ev->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
            ev->key.group = static_cast<guint8>(keys[0].group);
        }
        g_free(keys);
        // A new event has no device, and GTK asks key events for theirs, so the seat's keyboard is
        // filled in.
        gdk_event_set_device(
            ev, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
        gtk_widget_event(view, ev);
        gdk_event_free(ev);
    }

    // Declared first, so it is built before the other members and destroyed after them.
    ScopedConfigHome home;
    Application& app = get_app();
    std::shared_ptr<RecordingSpeech> speech = std::make_shared<RecordingSpeech>();
    std::shared_ptr<RecordingAudio> audio = std::make_shared<RecordingAudio>();
    std::shared_ptr<mastodon> session;
    MainGui* win = nullptr;
};

TEST_F(ContextMenuAndPickerTest, ShiftF10PopsUpTheItemsMenuAndItsChosenItemRuns) {
    std::string ran;
    // Replaces the real command, so choosing the entry records a name instead of changing the
    // follow.
    win->set_handler("OnFollowToggle", [&] { ran = "OnFollowToggle"; });
    activate(win);
    win->list2->SetFocus();
    // The reader starts before the key event because the menu may hold the test thread in its own
    // loop; started afterwards, nobody would be there to read it.
    auto reader = read_menu_async("Unfollow");
    // The menu's loop runs inside the pump: once the reader is done, a menu still
    // open is closed so that the test goes on.
    wxTimer closer;
    // Waiting for zero milliseconds is a plain poll. valid() is asked first because a future whose
    // result has been taken may not be waited on.
    closer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (!reader.valid() ||
            reader.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
            return;
        closer.Stop();
        wxUIActionSimulator().Char(WXK_ESCAPE);
    });
    closer.Start(100);
    shift_f10();
    ASSERT_TRUE(pump_until(
        [&] { return reader.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; },
        std::chrono::seconds(30)));
    closer.Stop();
    // get() empties the future, so it comes after the timer has been stopped, whose handler polls
    // the same future.
    const std::string out = reader.get();
    // Read as a menu; a Bluesky post of a followed author.
    EXPECT_EQ(out.rfind("menu|menu\nitem|View post\nitem|Reply\nitem|Boost\nitem|Quote\n"
                        "item|Favourite\nseparator\nitem|Copy to clipboard\n",
                        0),
              0u)
        << out;
    EXPECT_NE(out.find("item|Unfollow\nitem|Mute user\nitem|Block user\nitem|Report user\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("Bookmark"), std::string::npos) << out;
    // The chosen command may run only after the script has reported, so the loop is given time
    // before the name is compared.
    EXPECT_TRUE(pump_until([&] { return !ran.empty(); })) << out;
    EXPECT_EQ(ran, "OnFollowToggle");

    // An empty timeline: no menu.
    win->list2->Set({});
    win->list2->SetSelection(wxNOT_FOUND);
    std::string again;
    win->set_handler("OnView", [&] { again = "x"; });
    win->OnPostContextMenu();
    pump_until([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_TRUE(again.empty());
}

TEST_F(ContextMenuAndPickerTest, APickerIsADialogWithNamedControlsAndEnterChoosesTheEntry) {
    std::vector<std::string> opened;
    // Starts from a copy of the current actions and replaces one of them, so the rest stay as
    // installed.
    ChooserActions actions = chooser_actions();
    actions.open_profile = [&](const SessionRef&, const UserPtr& u, const std::string& title) {
        opened.push_back(u->id + " " + title);
    };
    set_chooser_actions(actions);
    auto alice = make_user("did:plc:a", "alice.test");
    auto bob = make_user("did:plc:b", "bob.test");
    chooser(session, "User Profile", {"alice.test", "bob.test"}, ChooseGui::TYPE_PROFILE_DIRECT,
            {alice, bob});
    auto* picker = find_top_level<ChooseGui>("User Profile");
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->GetParent(), nullptr);
    const auto lines = read_window("User Profile");
    EXPECT_EQ(line_starting(lines, "dialog|User Profile|").empty(), false)
        << ::testing::PrintToString(lines);
    EXPECT_FALSE(line_starting(lines, "combo box|User Profile|").empty())
        << ::testing::PrintToString(lines);
    EXPECT_FALSE(line_starting(lines, "push button|OK|").empty());
    EXPECT_FALSE(line_starting(lines, "push button|Cancel|").empty());
    // The first entry is already chosen on opening, which is why a bare Enter below opens alice's
    // profile and not bob's.
    EXPECT_EQ(picker->chooser->GetValue(), "alice.test");

    activate(picker);
    type(WXK_RETURN);
    ASSERT_TRUE(pump_until([&] { return !opened.empty(); }));
    EXPECT_EQ(opened, std::vector<std::string>{"did:plc:a alice.test's profile"});
    EXPECT_EQ(find_top_level<ChooseGui>("User Profile"), nullptr);
    // The actions are process-wide and the replaced one refers to the local `opened`, so they are
    // reset and the regular ones installed before that variable goes away.
    set_chooser_actions({});
    install_chooser_actions();
}

TEST_F(ContextMenuAndPickerTest, TheSearchDialogOpensFromItsKeysAndSearchesTheTextAsTyped) {
    std::vector<std::string> searched;
    // The first callback receives post searches and the second user searches. The prefix put
    // before the text shows which of the two ran.
    set_search_actions(
        {[&](const auto&, const std::string& q) { searched.push_back("posts " + q); },
         [&](const auto&, const std::string& q) { searched.push_back("users " + q); }});
    activate(win);
    ASSERT_TRUE(win->dispatch_key(wxACCEL_CTRL, '/'));
    auto* dialog = find_top_level<SearchGui>("Search");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->type, "search");
    const auto lines = read_window("Search");
    EXPECT_FALSE(line_starting(lines, "dialog|Search|").empty()) << ::testing::PrintToString(lines);
    EXPECT_FALSE(line_starting(lines, "text|Search text|").empty())
        << ::testing::PrintToString(lines);
    EXPECT_FALSE(line_starting(lines, "push button|Search|").empty());
    EXPECT_FALSE(line_starting(lines, "push button|Cancel|").empty());

    // Escape: nothing searched.
    activate(dialog);
    type(WXK_ESCAPE);
    // The dialog closes through the event loop, so its absence is waited for instead of checked
    // once.
    ASSERT_TRUE(pump_until([] { return find_top_level<SearchGui>("Search") == nullptr; }));
    EXPECT_TRUE(searched.empty());

    // The user search; Enter with an empty field still searches.
    ASSERT_TRUE(win->dispatch_key(wxACCEL_CTRL | wxACCEL_SHIFT, '/'));
    // The dialog is looked up again because the earlier pointer belongs to the one that Escape
    // closed.
    dialog = find_top_level<SearchGui>("Search");
    ASSERT_NE(dialog, nullptr);
    activate(dialog);
    type(WXK_RETURN);
    ASSERT_TRUE(pump_until([&] { return !searched.empty(); }));
    // The trailing space is the callback's own prefix followed by an empty search text.
    EXPECT_EQ(searched, std::vector<std::string>{"users "});
}

}  // namespace
}  // namespace vantry::test
