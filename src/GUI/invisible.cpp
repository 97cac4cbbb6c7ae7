/*
 * Carries out keyboard commands that move through accounts, timelines and items and speak the
 * result. command_for() turns an action name into a callable, register_key() hands it to the
 * window's key handler, and run() looks a command up in a table. Timeline moves set currentIndex
 * and then call focus_tl(); item moves go through move_item(), focus_tl_item() and speak_item().
 * The cursor lives in the account and timeline, and the invisible_sync setting decides whether the
 * window's lists follow it.
 */
#include "GUI/invisible.h"

#include <algorithm>
#include <map>

#include "GUI/commands.h"
#include "GUI/main.h"
#include "GUI/misc.h"
#include "application.h"
#include "config.h"
#include "core/ui_port.h"
#include "keyboard_handler/wx_handler.h"
#include "main_window/invisible_rules.h"
#include "mastodon_api.h"
#include "platforms/mastodon/client.h"
#include "render/application_render.h"
#include "sound.h"
#include "speak.h"
#include "timeline.h"

namespace vantry {

invisible_interface inv;

namespace {

bool pref_on(const char* key, bool def) {
    auto& app = get_app();
    return app.prefs ? app.prefs->get_bool(key, def) : def;
}

std::shared_ptr<mastodon> current_account() { return get_app().currentAccount; }

std::shared_ptr<timeline> current_timeline() {
    auto account = current_account();
    return account ? account->currentTimeline.load() : nullptr;
}

// Runs after the current command, on the GUI thread, in the order posted.
void post_gui(std::function<void()> fn) {
    // Without a UI port fn runs at once, before post_gui() returns, so callers must not count on
    // it being deferred.
    auto& app = get_app();
    if (app.ui)
        app.ui->call_after(std::move(fn));
    else
        fn();
}

// (cursor, number of items) read together.
std::pair<int, int> cursor_of(const timeline& tl) {
    const TimelineCursor c = tl.cursor();
    return {c.index, static_cast<int>(c.size)};
}

// The commands of this interface by their action names.
const std::map<std::string, std::function<void(invisible_interface&)>>& command_table_of_inv() {
    // The lambda is called on the spot to fill the map once. Commands take the interface as a
    // parameter, so the table is tied to no instance.
    static const std::map<std::string, std::function<void(invisible_interface&)>> table = [] {
        std::map<std::string, std::function<void(invisible_interface&)>> t = {
            {"prev_tl", [](invisible_interface& i) { i.prev_tl(); }},
            {"next_tl", [](invisible_interface& i) { i.next_tl(); }},
            {"focus_tl", [](invisible_interface& i) { i.focus_tl(); }},
            // Needs an index that no key can give: bound, it does nothing.
            {"goto_tl", [](invisible_interface&) {}},
            {"prev_item", [](invisible_interface& i) { i.prev_item(); }},
            {"next_item", [](invisible_interface& i) { i.next_item(); }},
            {"prev_item_jump", [](invisible_interface& i) { i.prev_item_jump(); }},
            {"next_item_jump", [](invisible_interface& i) { i.next_item_jump(); }},
            {"top_item", [](invisible_interface& i) { i.top_item(); }},
            {"bottom_item", [](invisible_interface& i) { i.bottom_item(); }},
            {"focus_tl_item", [](invisible_interface& i) { i.focus_tl_item(); }},
            {"speak_item", [](invisible_interface& i) { i.speak_item(); }},
            {"previous_from_user", [](invisible_interface& i) { i.previous_from_user(); }},
            {"next_from_user", [](invisible_interface& i) { i.next_from_user(); }},
            {"previous_in_thread", [](invisible_interface& i) { i.previous_in_thread(); }},
            {"next_in_thread", [](invisible_interface& i) { i.next_in_thread(); }},
            {"prev_account", [](invisible_interface& i) { i.prev_account(); }},
            {"next_account", [](invisible_interface& i) { i.next_account(); }},
            {"refresh", [](invisible_interface& i) { i.refresh(); }},
            {"speak_account", [](invisible_interface& i) { i.speak_account(); }},
            {"close", [](invisible_interface& i) { i.close(); }},
            {"StopAudio", [](invisible_interface& i) { i.StopAudio(); }},
            {"PinToggle", [](invisible_interface& i) { i.PinToggle(); }},
            {"ContextMenu", [](invisible_interface& i) { i.ContextMenu(); }},
        };
        // These run the window's command of the same name with "On" in front.
        for (const char* name :
             {"CustomTimelines", "FilterTimeline", "AccountOptions", "UpdateProfile",
              "FollowToggle", "MuteToggle", "BlockToggle", "LikeToggle", "BoostToggle",
              "BookmarkToggle", "NextAccount", "PrevAccount"}) {
            // Built as its own string and captured by value, because the function outlives the
            // loop. "LikeToggle" runs "OnLikeToggle".
            const std::string command = std::string("On") + name;
            t[name] = [command](invisible_interface&) {
                if (window_exists()) window().run_command(command);
            };
        }
        return t;
    }();
    return table;
}

bool window_has_operation(const std::string& name) {
    const auto& frame = keymap_frame_operations();
    if (std::find(frame.begin(), frame.end(), name) != frame.end()) return true;
    return is_known_handler(name);
}

bool inv_has_command(const std::string& name) { return command_table_of_inv().count(name) > 0; }

}  // namespace

// --- keys ---------------------------------------------------------------------------

HotkeyFunction invisible_interface::command_for(const std::string& name) {
    // The resolver is given both predicates and reports which side owns the name. The result pairs
    // a label, such as "inv.next_item" or "MainGui.OnReply", with the function to run; an unknown
    // name gives an empty one, which register_key() tests for.
    auto resolved = resolve_action_name(name, window_has_operation, inv_has_command);
    if (!resolved) return {};
    const std::string target = resolved->name;
    if (resolved->source == ResolvedAction::invisible)
        return {"inv." + target, [target] { inv.run(target); }};
    // The window is looked up at each key press and not when the key is bound, so a binding that
    // outlives the window does nothing.
    return {"MainGui." + target, [target] {
                if (!window_exists()) return;
                MainGui& win = window();
                // These four names act on the frame directly and are not handlers of the command
                // table. Case matters: "Refresh" repaints here, while the interface's "refresh"
                // loads the timeline.
                if (target == "Close")
                    win.Close(true);  // the close event runs the exit sequence
                else if (target == "Hide")
                    win.Hide();  // not remembered in window_shown
                else if (target == "Refresh")
                    win.Refresh();  // a repaint
                else if (target == "ToggleWindow")
                    win.ToggleWindow();
                else
                    win.run_command(target);
            }};
}

// Has three outcomes: nothing when the name leads to no command, false when there is no window or
// handler or the call throws, and true when the call returns. Removing a key resolves the name in
// the same way.
std::optional<bool> invisible_interface::register_key(const std::string& key,
                                                      const std::string& name, bool reg) {
    HotkeyFunction fn = command_for(name);
    if (!fn) return std::nullopt;
    try {
        if (!window_exists() || !window().handler) return false;
        if (reg)
            window().handler->register_key(key, fn);
        else
            window().handler->unregister_key(key, fn);
        return true;
    } catch (...) {
        return false;
    }
}

// The result tells only whether the name exists. A command that throws a std::exception is
// reported through handle_error() and still gives true, and so does goto_tl, which does nothing.
bool invisible_interface::run(const std::string& name) {
    auto it = command_table_of_inv().find(name);
    if (it == command_table_of_inv().end()) return false;
    try {
        it->second(*this);
    } catch (const std::exception& e) {
        get_app().handle_error(e, name);
    }
    return true;
}

// --- timelines ------------------------------------------------------------------------

void invisible_interface::focus_tl(bool sync) {
    // Works on the timeline at currentIndex, so callers store the new row first. If no visible
    // timeline stands at that row, currentTimeline stays as it was and nothing is spoken.
    auto account = current_account();
    if (!account) return;
    const int row = account->currentIndex.load();
    auto tl = account->visible_timeline_at(row);
    if (!tl) return;
    // Set before anything is posted, so an item command issued next already acts on this timeline.
    account->currentTimeline = tl;
    const bool mirror = sync || pref_on("invisible_sync", true);
    if (mirror)
        post_gui([row] {
            // Checked when the task runs, as the window may have closed since it was posted.
            if (!window_exists()) return;
            window().list->SetSelection(row);
            window().on_list_change();
        });
    const auto [index, count] = cursor_of(*tl);
    speak(focus_text(tl->name, pref_on("position", true), index, count, tl->read.load(),
                     tl->mute.load()),
          true);
    if (!mirror)
        post_gui([] {
            if (window_exists()) window().play_earcon();
        });
}

// An empty list is turned away first, so prev_timeline_row() is given a count of at least 1.
// next_tl() works the same way.
void invisible_interface::prev_tl(bool sync) {
    auto account = current_account();
    if (!account) return;
    const int count = static_cast<int>(account->list_timelines().size());
    if (count == 0) return;
    account->currentIndex = prev_timeline_row(account->currentIndex.load(), count);
    focus_tl(sync);
}

void invisible_interface::next_tl(bool sync) {
    auto account = current_account();
    if (!account) return;
    const int count = static_cast<int>(account->list_timelines().size());
    if (count == 0) return;
    account->currentIndex = next_timeline_row(account->currentIndex.load(), count);
    focus_tl(sync);
}

// The index counts from 0: with three timelines 0 to 2 are taken, while -1 and 3 play the boundary
// sound and leave the current row alone.
void invisible_interface::goto_tl(int index, bool sync) {
    auto account = current_account();
    if (!account) return;
    if (index < 0 || index >= static_cast<int>(account->list_timelines().size())) {
        play(account.get(), "boundary");
        return;
    }
    account->currentIndex = index;
    focus_tl(sync);
}

// --- items ----------------------------------------------------------------------------

void invisible_interface::move_item(int target, bool boundary) {
    auto account = current_account();
    auto tl = current_timeline();
    if (!account || !tl) return;
    // At an edge the cursor stays where it is, and the item is read again only if "repeat" is on.
    if (boundary) {
        play(account.get(), "boundary");
        if (pref_on("repeat", false)) speak_item();
        return;
    }
    // The size is read afresh because the timeline can shrink after the caller worked out target:
    // 9 with 5 items left becomes 4. Zero must return first, since std::clamp with an upper bound
    // of -1 is undefined.
    const std::size_t count = tl->size();
    if (count == 0) return;
    tl->select(std::clamp(target, 0, static_cast<int>(count) - 1));
    tl->mark_position_moved();
    focus_tl_item();
}

// This and the three moves after it share a pattern: read index and count together, let a rule
// function choose the target or report a boundary, and pass both to move_item().
void invisible_interface::prev_item() {
    if (auto tl = current_timeline()) {
        const auto [index, count] = cursor_of(*tl);
        const ItemMove m = prev_item_move(index, count);
        move_item(m.index, m.boundary);
    }
}

void invisible_interface::next_item() {
    if (auto tl = current_timeline()) {
        const auto [index, count] = cursor_of(*tl);
        const ItemMove m = next_item_move(index, count);
        move_item(m.index, m.boundary);
    }
}

void invisible_interface::prev_item_jump() {
    if (auto tl = current_timeline()) {
        const auto [index, count] = cursor_of(*tl);
        const ItemMove m = prev_item_jump_move(index, count);
        move_item(m.index, m.boundary);
    }
}

void invisible_interface::next_item_jump() {
    if (auto tl = current_timeline()) {
        const auto [index, count] = cursor_of(*tl);
        const ItemMove m = next_item_jump_move(index, count);
        move_item(m.index, m.boundary);
    }
}

// Passes false for boundary, so using it at the top reads the first item again and plays no
// boundary sound.
void invisible_interface::top_item() {
    if (auto tl = current_timeline(); tl && tl->size() > 0) move_item(0, false);
}

void invisible_interface::bottom_item() {
    if (auto tl = current_timeline(); tl && tl->size() > 0)
        move_item(static_cast<int>(tl->size()) - 1, false);
}

// With invisible_sync on, the window's list is moved and its change handler runs; with it off, the
// list is left alone and the item's cues are played here. Speech follows in both cases.
void invisible_interface::focus_tl_item() {
    auto account = current_account();
    auto tl = current_timeline();
    if (!account || !tl) return;
    const auto [index, count] = cursor_of(*tl);
    if (count == 0) return;
    if (pref_on("invisible_sync", true)) {
        // Copied under a new name because a structured binding cannot be captured directly before
        // C++20.
        post_gui([row = index] {
            if (!window_exists()) return;
            window().list2->SetSelection(row);
            window().on_list2_change();
        });
    } else if (window_exists()) {
        MainGui& win = window();
        if (StatusPtr post = win.get_current_status())
            for (const auto& cue :
                 item_cues(*post, pref_on("earcon_audio", true), pref_on("earcon_mention", true),
                           tl->kind.every_item_mentions_me, account->me_id(),
                           win.has_playable_media_link))
                play(account.get(), cue);
    }
    speak_item();
}

// Reads the cursor itself, so it can follow any move and speaks whatever stands there; without an
// item at the index it stays silent.
void invisible_interface::speak_item() {
    auto account = current_account();
    auto tl = current_timeline();
    if (!account || !tl) return;
    const auto [index, count] = cursor_of(*tl);
    auto item = tl->item_at(index);
    if (!item || count == 0) return;
    // Rendered as the timeline renders its lines: a notification, a conversation
    // or a post by the Application's templates for the account.
    const auto lines = tl->prepare({*item});
    speak(lines.empty() ? std::string() : lines.front(), true);
}

// The window's method does the moving, and speak_item() then reads the cursor. If it did not move,
// or there is no window, the current item is spoken again. The next three methods work alike.
void invisible_interface::previous_from_user() {
    if (window_exists()) window().OnPreviousFromUser();
    speak_item();
}

void invisible_interface::next_from_user() {
    if (window_exists()) window().OnNextFromUser();
    speak_item();
}

void invisible_interface::previous_in_thread() {
    if (window_exists()) window().OnPreviousInThread();
    speak_item();
}

void invisible_interface::next_in_thread() {
    if (window_exists()) window().OnNextInThread();
    speak_item();
}

void invisible_interface::prev_account() {
    if (window_exists()) window().OnPrevAccount();
}

void invisible_interface::next_account() {
    if (window_exists()) window().OnNextAccount();
}

// --- the rest ---------------------------------------------------------------------------

void invisible_interface::refresh() {
    auto tl = current_timeline();
    if (!tl) return;
    // The worker's function holds the timeline by shared pointer, so it stays alive until the load
    // ends even if it is closed meanwhile.
    run_timeline_worker([tl] { tl->load(false, true); });
}

void invisible_interface::speak_account() {
    auto account = current_account();
    if (!account) return;
    const std::string base = account->api ? account->api->api_base_url : std::string();
    speak(account_speech(account->me_acct(), account->platform_type() == "mastodon", base), true);
}

void invisible_interface::close() {
    if (window_exists()) window().OnClose();
}

void invisible_interface::StopAudio() { run_window_command("OnStopAudio"); }

// Does nothing without a current post. A false result from run_command() is what triggers the
// notice, so it is tested here, while run_window_command() ignores it.
void invisible_interface::PinToggle() {
    if (!window_exists()) return;
    if (!window().get_current_status()) return;
    // The action layer provides pinning; until it does, this says so.
    if (!window().run_command("pin_toggle")) not_available_yet();
}

// The window is shown and raised before its list takes the focus. Both lists are set from the
// account's cursor, since they can lag behind it while invisible_sync is off, and
// show_item_context_menu() gives up when the list's selection and the timeline's index differ.
void invisible_interface::ContextMenu() {
    post_gui([] {
        try {
            if (!window_exists()) return;
            MainGui& win = window();
            if (!win.IsShown()) win.Show();
            safe_raise_window(&win);
            auto account = current_account();
            auto tl = current_timeline();
            if (account) win.list->SetSelection(account->currentIndex.load());
            if (tl) win.list2->SetSelection(cursor_of(*tl).first);
            win.list2->SetFocus();
            win.OnPostContextMenu();
        } catch (...) {
            // The window may be closing: nothing to open then.
        }
    });
}

void invisible_interface::run_window_command(const std::string& name) {
    if (window_exists()) window().run_command(name);
}

}  // namespace vantry
