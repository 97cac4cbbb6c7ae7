/*
 * Runs the tray icon and the orderly end of the process. Clicks and menu items are passed to the
 * main window, and the Exit item takes the icon away before calling the window's OnClose. The exit
 * sequence saves state while the sessions are still up, then cleans them up, takes the window
 * down, writes the configs and ends the process. Read-position pushes run on detached threads
 * under one shared deadline, so a silent server costs no more than the budget. The saving steps
 * catch their exceptions, print a line and go on.
 */
#include "GUI/tray.h"

#include <wx/app.h>
#include <wx/icon.h>
#include <wx/menu.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <thread>

#include "GUI/main.h"
#include "application.h"
#include "cache/timeline_cache.h"
#include "config.h"
#include "logging_config.h"
#include "mastodon_api.h"
#include "media/media_playback.h"
#include "speak.h"
#include "timeline.h"

namespace vantry {

namespace {

// The function lives in a local static and is returned by reference, so the test setter can assign
// over it. std::_Exit runs no static destructors, so a detached push still running does not meet
// destroyed globals.
std::function<void(int)>& process_exit() {
    static std::function<void(int)> fn = [](int code) { std::_Exit(code); };
    return fn;
}

// One budget for the pushes of all accounts together, read once at the start of
// save_state_for_exit.
std::atomic<int> g_push_budget_ms{3000};

// Runs `work` on its own thread and waits at most until `deadline`. The push
// goes to the network; a server that does not answer must not hold the exit.
// A push still running when the process ends is cut off with it.
bool run_bounded(std::function<void()> work, std::chrono::steady_clock::time_point deadline,
                 std::string* error) {
    // Shared by the waiter and the thread through a shared_ptr: after a timeout the waiter returns
    // while the thread still writes here, so these must not be locals captured by reference.
    struct State {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        std::string error;
    };
    if (std::chrono::steady_clock::now() >= deadline) {
        *error = "timed out";  // the time for pushes is used up: start no more
        return false;
    }
    auto state = std::make_shared<State>();
    std::thread([state, work = std::move(work)] {
        std::string failure;
        // An exception leaving a thread function would terminate the process, so both kinds become
        // text for the waiter.
        try {
            work();
        } catch (const std::exception& e) {
            failure = e.what();
        } catch (...) {
            failure = "unknown error";
        }
        std::lock_guard g(state->m);
        state->error = failure;
        state->done = true;
        state->cv.notify_all();
    }).detach();
    std::unique_lock lock(state->m);
    // The predicate covers work that finished before the wait began, as well as spurious wake-ups.
    if (!state->cv.wait_until(lock, deadline, [&] { return state->done; })) {
        *error = "timed out";
        return false;
    }
    *error = state->error;
    return error->empty();
}

}  // namespace

// The function given must be callable: an empty one is not swapped for the default, unlike in
// set_position_push_for_tests.
void set_process_exit_for_tests(std::function<void(int)> exit_fn) {
    process_exit() = std::move(exit_fn);
}
void set_position_push_budget_ms(int ms) { g_push_budget_ms = ms; }

// --- tray icon ---------------------------------------------------------------------

TaskBarIcon::TaskBarIcon(MainGui* frame_) : frame(frame_) {
    set_icon();
    Bind(wxEVT_TASKBAR_LEFT_DOWN, &TaskBarIcon::on_left_down, this);
}

void TaskBarIcon::set_icon(const std::string&) {
    // No image file: only the tooltip names the icon.
    wxIcon icon;
    wxBitmap empty(16, 16);
    icon.CopyFromBitmap(empty);
    SetIcon(icon, TRAY_TOOLTIP);
}

void TaskBarIcon::on_left_down(wxTaskBarIconEvent&) {
    if (frame) frame->ToggleWindow();
}

void TaskBarIcon::OnShowHide(wxCommandEvent*) {
    if (frame) frame->ToggleWindow();
}

// removed_ lets this run twice, once from the Exit item and again from the exit sequence, with
// RemoveIcon called a single time.
void TaskBarIcon::on_exit(wxCommandEvent*, bool run_exit) {
    if (!removed_) {
        removed_ = true;
        RemoveIcon();
    }
    if (run_exit && frame) frame->OnClose();
}

wxMenuItem* create_menu_item(wxMenu* menu, const std::string& label, std::function<void()> func) {
    const int id = wxWindow::NewControlId();
    wxMenuItem* item = menu->Append(id, wxString::FromUTF8(label));
    // The handler is bound to the menu under a fresh id, so it answers this item alone and goes
    // away with the menu.
    menu->Bind(
        wxEVT_MENU, [func = std::move(func)](wxCommandEvent&) { func(); }, id);
    return item;
}

// wxWidgets calls this when the menu is due and deletes the returned menu itself. The show or hide
// label is therefore chosen from the window's state at that moment.
wxMenu* TaskBarIcon::CreatePopupMenu() {
    auto* menu = new wxMenu();
    create_menu_item(menu, "New post", [this] {
        if (frame) frame->OnTweet();
    });
    const bool shown = frame && frame->IsShown();
    create_menu_item(menu, shown ? "Hide window" : "Show window", [this] { OnShowHide(); });
    create_menu_item(menu, "Exit", [this] { on_exit(); });
    return menu;
}

// --- exit sequence ------------------------------------------------------------------

// --- the session's cache use, read positions and clean-up ---
namespace {
bool push_read_position(timeline& tl) { return tl.sync_position_to_server(); }
std::optional<TimelineCacheKey> cache_key_of(const timeline& tl) { return tl.get_cache_key(); }
void cleanup_session(mastodon& account) { account.cleanup(); }
}  // namespace

namespace {
std::function<bool(timeline&)>& position_push() {
    static std::function<bool(timeline&)> fn = push_read_position;
    return fn;
}
}  // namespace

// An empty function puts the real push back.
void set_position_push_for_tests(std::function<bool(timeline&)> push) {
    position_push() = push ? std::move(push) : std::function<bool(timeline&)>(push_read_position);
}

void save_state_for_exit(Application& app) {
    const auto accounts = app.accounts;
    if (app.prefs && app.prefs->get_bool("sync_timeline_position", true)) {
        // The deadline is fixed before the loop. With 3000 ms, a first push that hangs uses up all
        // of it, and the later ones report "timed out" without starting a thread.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(g_push_budget_ms.load());
        for (const auto& account : accounts) {
            if (!account) continue;
            for (const auto& tl : account->timelines_snapshot()) {
                std::string error;
                auto push = position_push();
                // The lambda owns copies of tl and push because a push that timed out outlives
                // this loop.
                if (!run_bounded([tl, push] { push(*tl); }, deadline, &error))
                    std::cout << "Error syncing " << tl->name << " position to server: " << error
                              << std::endl;
            }
        }
    }
    for (const auto& account : accounts) {
        if (!account) continue;
        for (const auto& tl : account->timelines_snapshot()) {
            try {
                const char* key = tl->kind.local_position_key;
                if (!key || !account->prefs) continue;
                // Without a current item the position stored earlier stays as it is.
                if (auto item = tl->current_item()) account->prefs->set(key, item_id(*item));
            } catch (const std::exception& e) {
                std::cout << "Error saving " << tl->name << " position to prefs: " << e.what()
                          << std::endl;
            }
        }
        try {
            if (account->prefs) account->prefs->save();
        } catch (const std::exception& e) {
            std::cout << "Error saving account prefs: " << e.what() << std::endl;
        }
    }
    // Timelines are written to the cache before the orphan clean-up below looks at it.
    for (const auto& account : accounts) {
        if (!account) continue;
        for (const auto& tl : account->timelines_snapshot()) {
            try {
                tl->_cache_timeline();
            } catch (const std::exception& e) {
                std::cout << "Error caching " << tl->name << ": " << e.what() << std::endl;
            }
        }
    }
    for (const auto& account : accounts) {
        if (!account || !account->_platform) continue;
        try {
            auto cache = account->_platform->timeline_cache();
            if (!cache || !cache->is_available()) continue;
            std::vector<TimelineCacheKey> keys;
            // Example: of three cached timelines one has no key. Cleaning up with the two known
            // keys would drop the third one's rows, so this account is skipped.
            bool all_known = true;
            for (const auto& tl : account->timelines_snapshot()) {
                if (auto key = cache_key_of(*tl))
                    keys.push_back(*key);
                else if (tl->_should_use_cache())
                    all_known = false;
            }
            // Without the keys of the cached timelines every row would read as an orphan.
            if (all_known) cache->cleanup_orphaned_data(keys);
        } catch (const std::exception& e) {
            std::cout << "Error cleaning up cache: " << e.what() << std::endl;
        }
    }
}

void run_exit_sequence(MainGui& window) {
    auto& app = get_app();
    speak("Exiting.");
    get_logger().info("Exiting");
    save_state_for_exit(app);
#ifndef __WXOSX__
    // run_exit is false here, since true would call the window's OnClose again from inside the
    // exit.
    if (window.trayicon) window.trayicon->on_exit(nullptr, false);
#endif
    for (const auto& account : app.accounts) {
        if (!account) continue;
        try {
            // A failure is swallowed so that the remaining accounts still get their clean-up.
            cleanup_session(*account);
        } catch (...) {
        }
    }
    // Nothing of the window may run after this point: it is gone with the process.
    window.Hide();
    window.Destroy();
    try {
        save_all_configs();
    } catch (const std::exception& e) {
        std::cout << "Error saving configuration: " << e.what() << std::endl;
    }
    // The play-media worker is the one thread the process waits for, and only
    // briefly: a stalled extraction must not keep the program from ending.
    if (!wait_for_media_workers(std::chrono::seconds(2)))
        std::cout << "The media worker did not end in time." << std::endl;
    // std::_Exit flushes no streams, so logs and standard output have to be written out by hand.
    flush_logs();
    std::cout.flush();
    // "Exiting." has been handed to the speech thread, which the process takes with it.
    finish_speech(std::chrono::seconds(1));
    process_exit()(0);
    // Reached if a replaced exit function returns; it keeps the [[noreturn]] promise.
    std::_Exit(0);
}

}  // namespace vantry
