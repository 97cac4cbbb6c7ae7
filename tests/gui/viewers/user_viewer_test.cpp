// The user viewer as its user meets it, read through AT-SPI: one user hides
// the list and reads the profile, several show their lines in the list; the
// Mastodon toggles exist only on Mastodon; the window is registered with the
// main window while open; its keys work from the list.
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/textctrl.h>
#include <wx/weakref.h>

#include <filesystem>

#include "GUI/main.h"
#include "GUI/misc.h"
#include "GUI/view_user.h"
#include "GUI/wx_ui_port.h"
#include "application.h"
#include "config.h"
#include "gui/viewers/window_reading.h"
#include "mastodon_api.h"
#include "os/audio_output.h"
#include "os/speech_output.h"
#include "sound.h"
#include "speak.h"
#include "support/fake_backend.h"
#include "support/test_env.h"

namespace vantry::test {
namespace {

// Opens real viewer windows on sessions backed by a fake backend, then checks what is read from
// the accessibility tree, what is spoken and how keys act. SetUp puts the configuration, the UI
// port and the speech and audio doubles into the shared Application before it asks for the main
// window; TearDown removes them once the windows are gone. Each test wraps its users in a shared
// list, opens the viewer on a session and pumps events until a button is enabled, because the
// window is read only after its state has settled.
class UserViewerWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        app.confpath = home.folder();
        std::filesystem::create_directories(app.confpath);
        app.prefs = Config::open("Vantry", true);
        app.ui = std::make_shared<WxUiPort>();
        set_speech_output(speech);
        set_audio_output(audio);
        // The address is kept so that registered() can search the main window's dialog list and
        // TearDown can delete the window.
        win = &window();
    }
    void TearDown() override {
        for (wxWindow* w : wxTopLevelWindows)
            if (auto* v = dynamic_cast<UserViewGui*>(w)) v->OnClose();
        // The condition is never true, so the event loop runs for the full 50 ms. wxWidgets
        // deletes closed top-level windows at idle time, and the viewers have to go before the
        // main window and the sessions.
        pump_until([] { return false; }, std::chrono::milliseconds(50));
        if (window_exists()) delete win;
        for (auto& s : sessions) s->cleanup();
        // The Application is reached by reference and outlives the fixture, so what SetUp stored
        // in it is cleared for the next test.
        app.ui = nullptr;
        app.prefs = nullptr;
        set_speech_output(nullptr);
        set_audio_output(nullptr);
    }
    // The account index is the number of sessions made so far: 0 for the first, 1 for the second.
    // The session and its backend share one "me" object, and the session is kept in the vector so
    // that TearDown can call cleanup() on it.
    std::shared_ptr<mastodon> session(const std::string& platform) {
        auto s = std::make_shared<mastodon>(app, static_cast<int>(sessions.size()));
        s->prefs->set("platform_type", platform);
        auto backend = std::make_shared<FakeBackend>(app, platform);
        s->me = make_user("100", "me");
        backend->set_me(s->me);
        s->_platform = backend;
        sessions.push_back(s);
        return s;
    }
    static UserPtr user(const std::string& id, const std::string& acct, const char* viewer) {
        auto u = make_user(id, acct, "Name " + acct);
        u->_platform = "bluesky";
        u->created_at = Timestamp{};
        u->followers_count = 2;
        u->note = "<p>Bio of " + acct + "</p>";
        if (viewer) u->_platform_data = json{{"viewer", json::parse(viewer)}};
        return u;
    }
    static SharedUserList list_of(std::vector<UserPtr> users) {
        return std::make_shared<std::vector<UserPtr>>(std::move(users));
    }
    // The states of the Users list, however the toolkit names its role.
    static std::string users_list_states(const std::vector<std::string>& lines) {
        // The roles are tried in this order and the first match wins. The fallback "absent"
        // contains an s itself, so a test that expects no s also fails when the list is not found
        // at all.
        for (const char* role : {"table", "list", "tree table"})
            if (auto s = states_of(lines, role, "Users")) return *s;
        return "absent";
    }
    bool registered(wxWindow* w) const {
        return std::find(win->_open_dialogs.begin(), win->_open_dialogs.end(), w) !=
               win->_open_dialogs.end();
    }
    // A key press as GTK delivers it to the focused list.
    static bool press(ItemList* target, guint keyval, GdkModifierType state) {
        GtkWidget* view = GTK_WIDGET(target->tree_view());
        GdkEvent* ev = gdk_event_new(GDK_KEY_PRESS);
        // gdk_event_free() drops a reference on the event's window, so the event must own one;
        // without g_object_ref() the list's window would lose a reference with each key press.
        ev->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(view)));
        ev->key.keyval = keyval;
        ev->key.state = state;
        // GTK looks up key bindings from the hardware keycode and group, so the key value alone is
        // not enough. The first keymap entry is used; if there is none, both fields stay zero.
        GdkKeymapKey* keys = nullptr;
        gint n = 0;
        if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()),
                                              keyval, &keys, &n) &&
            n > 0) {
            ev->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
            ev->key.group = static_cast<guint8>(keys[0].group);
        }
        g_free(keys);
        // An event built by hand has no device, so the seat's keyboard is attached for handlers
        // that ask which device sent the key.
        gdk_event_set_device(
            ev, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
        // Delivery is synchronous, so the result is known before the event is freed; true means a
        // handler consumed the key.
        const gboolean handled = gtk_widget_event(view, ev);
        gdk_event_free(ev);
        return handled;
    }

    // Members are destroyed in reverse order, so the configuration folder outlives the sessions
    // and the recorders declared below it.
    ScopedConfigHome home;
    Application& app = get_app();
    std::shared_ptr<RecordingSpeech> speech = std::make_shared<RecordingSpeech>();
    std::shared_ptr<RecordingAudio> audio = std::make_shared<RecordingAudio>();
    std::vector<std::shared_ptr<mastodon>> sessions;
    MainGui* win = nullptr;
};

TEST_F(UserViewerWindowTest, OneUserShowsTheProfileAndNoList) {
    UserViewGui* v =
        open_user_viewer(session("mastodon"), list_of({user("1", "ann", nullptr)}), "User Profile");
    EXPECT_TRUE(registered(v));
    ASSERT_TRUE(pump_until([&] { return v->buttons[0]->IsEnabled(); }));
    const auto lines = read_window("User Profile");
    ASSERT_NE(line_starting(lines, "dialog|User Profile|"), "") << lines.size();
    EXPECT_NE(line_starting(lines, "label|Users|s"), "") << "the label stays";
    const std::string info = line_starting(lines, "text|User Info|sf");
    // The doubled backslashes match line ends that window_reading gives in escaped form, as
    // visible characters. The bio was set as "<p>Bio of ann</p>", so this also shows that the tags
    // are removed.
    EXPECT_NE(info.find("|Name: Name ann\\r\\nUsername: @ann\\r\\nBio: Bio of ann"),
              std::string::npos)
        << info;
    EXPECT_EQ(users_list_states(lines).find('s'), std::string::npos) << "the list is hidden";
    for (const char* name :
         {"Follow", "Unfollow", "Mute", "Unmute", "Block", "Unblock", "Show Boosts", "Hide Boosts",
          "Enable Notifications", "Disable Notifications", "Message", "Timeline",
          "View Profile Image", "View Followers", "View Following", "Report User", "Close"})
        EXPECT_NE(line_starting(lines, std::string("push button|") + name + "|"), "") << name;

    // The weak reference turns null when the window is deleted. Closing takes the viewer off the
    // register at once, but deletion comes later, hence the direct check first and the pumped one
    // after it; v must not be used once ref is null.
    wxWeakRef<wxWindow> ref(v);
    v->OnClose();
    EXPECT_FALSE(registered(v));
    EXPECT_TRUE(pump_until([&] { return !ref; }));
}

TEST_F(UserViewerWindowTest, SeveralUsersAreListedAndTheListHasTheKeys) {
    // Only the first user carries a "following" entry, so Unfollow is enabled for ann and Follow
    // for ben and cat.
    auto users =
        list_of({user("did:plc:1", "ann.test", R"({"following":"at://f"})"),
                 user("did:plc:2", "ben.test", "{}"), user("did:plc:3", "cat.test", "{}")});
    UserViewGui* v = open_user_viewer(session("bluesky"), users, "Followers");
    ASSERT_TRUE(pump_until([&] { return v->buttons[1]->IsEnabled(); }));  // Unfollow
    const auto lines = read_window("Followers");
    EXPECT_NE(line_starting(lines, "row|Name ann.test (@ann.test), Bio of ann.test"), "");
    EXPECT_NE(line_starting(lines, "row|Name cat.test (@cat.test), Bio of cat.test"), "");
    EXPECT_EQ(line_starting(lines, "push button|Show Boosts"), "") << "Bluesky has no toggles";
    // An empty string means the button was found without any state letter, which is different from
    // not being found.
    EXPECT_EQ(states_of(lines, "push button", "Follow"), "") << "ann is followed: Follow is off";
    EXPECT_EQ(states_of(lines, "push button", "Unfollow"), "e");
    EXPECT_EQ(users_list_states(lines), "sfe") << "the list has the focus";

    // Ctrl+L on a followed user says so; Down reads the next one.
    EXPECT_TRUE(press(v->list, GDK_KEY_l, GDK_CONTROL_MASK));
    EXPECT_EQ(speech->spoken().back(), "Already following");
    press(v->list, GDK_KEY_Down, static_cast<GdkModifierType>(0));
    // Both conditions are needed: the index shows that the selection moved, and Follow, which was
    // off for ann, shows that the buttons now belong to ben.
    ASSERT_TRUE(pump_until([&] { return v->model()->index() == 1 && v->buttons[0]->IsEnabled(); }));
    EXPECT_NE(v->info->GetValue().Find("Username: @ben.test"), wxNOT_FOUND);

    wxWeakRef<wxWindow> ref(v);
    EXPECT_TRUE(press(v->list, GDK_KEY_Escape, static_cast<GdkModifierType>(0)));
    EXPECT_TRUE(pump_until([&] { return !ref; }));
}

}  // namespace
}  // namespace vantry::test
