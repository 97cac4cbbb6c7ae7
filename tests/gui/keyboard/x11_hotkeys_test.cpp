// System-wide keys on the X display (no Ctrl+Alt+F-keys here: XKB keeps those
// for switching consoles): a key grabbed through the window's
// handler fires its command once per press (xdotool, as a user's keyboard
// would), on the GUI thread; a combination another X client holds is refused.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <wx/app.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "keyboard_handler/wx_handler.h"
#include "keyboard_handler/x11.h"

// Last: Xlib's macros (None, Bool...) would break the headers above.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace vantry::test {
namespace {

// Lets GTK and wx handle what arrived for `ms` milliseconds.
void run_events(int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
        if (wxTheApp) wxTheApp->ProcessPendingEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void press(const std::string& keys) {
    const std::string cmd = "xdotool key --clearmodifiers " + keys + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

class X11HotkeysTest : public ::testing::Test {
  protected:
    void SetUp() override {
        set_keyboard_handler_log([this](const std::string& level, const std::string& text) {
            if (level != "debug") log.push_back(level + ": " + text);
        });
        handler = std::make_unique<WXKeyboardHandler>(
            nullptr, make_system_hotkeys(),
            [](std::function<void()> fn) { wxTheApp->CallAfter(fn); });
    }
    void TearDown() override {
        handler.reset();
        set_keyboard_handler_log(nullptr);
    }
    std::unique_ptr<WXKeyboardHandler> handler;
    std::vector<std::string> log;
};

TEST_F(X11HotkeysTest, AGrabbedKeyFiresOncePerPressOnTheGuiThread) {
    const auto gui = std::this_thread::get_id();
    int fired = 0;
    bool on_gui_thread = true;
    handler->register_key("control+win+shift+f9",
                          {"test.fire", [&] {
                               ++fired;
                               on_gui_thread = on_gui_thread && std::this_thread::get_id() == gui;
                           }});
    run_events(200);
    ASSERT_TRUE(log.empty()) << log[0];
    press("ctrl+shift+super+F9");
    run_events(500);
    EXPECT_EQ(fired, 1);
    press("ctrl+shift+super+F9");
    run_events(500);
    EXPECT_EQ(fired, 2);
    EXPECT_TRUE(on_gui_thread);
    // Other modifiers are another key.
    press("ctrl+super+F9");
    run_events(300);
    EXPECT_EQ(fired, 2);

    // Unregistered: the key goes back to the desktop.
    handler->unregister_key("control+win+shift+f9", {"test.fire", nullptr});
    run_events(200);
    press("ctrl+shift+super+F9");
    run_events(300);
    EXPECT_EQ(fired, 2);
}

TEST_F(X11HotkeysTest, ACombinationAnotherClientHoldsIsRefusedAndNeverFires) {
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    const KeyCode f10 = XKeysymToKeycode(other, XK_F10);
    XGrabKey(other, f10, ControlMask | ShiftMask | Mod4Mask, DefaultRootWindow(other), False,
             GrabModeAsync, GrabModeAsync);
    XSync(other, False);

    int fired = 0;
    handler->register_key("control+win+shift+f10", {"test.held", [&] { ++fired; }});
    run_events(200);
    EXPECT_EQ(
        log,
        std::vector<std::string>{
            "warning: Failed to register hotkey: control+win+shift+f10 for function test.held"});
    EXPECT_EQ(handler->active_keys.count("control+win+shift+f10"), 1u);
    press("ctrl+shift+super+F10");
    run_events(400);
    EXPECT_EQ(fired, 0);
    XCloseDisplay(other);

    // The refused key still unregisters without a word.
    log.clear();
    handler->unregister_key("control+win+shift+f10", {"test.held", nullptr});
    run_events(100);
    EXPECT_TRUE(log.empty());
}

}  // namespace
}  // namespace vantry::test
