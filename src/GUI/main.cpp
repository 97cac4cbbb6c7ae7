/*
 * Builds the main frame, with a list of timelines above a list of items, and turns menu choices,
 * list keys and some system-wide hot keys into commands looked up by name in one table of
 * handlers. Navigation changes the current account's index and current timeline first, and the
 * lists are then brought into line with them. A selection made in a list goes the other way: the
 * change handlers write its row back to the account or timeline, then refill the item list or play
 * cues. Other code reaches the frame through window() or the window port, both resting on one
 * static pointer that the constructor sets and the destructor clears.
 */
#include "GUI/main.h"

#include <gtk/gtk.h>
#include <wx/accel.h>
#include <wx/app.h>
#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textdlg.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "GUI/accessibility.h"
#include "GUI/audio_player.h"
#include "GUI/chooser.h"
#include "GUI/commands.h"
#include "GUI/context_menu.h"
#include "GUI/invisible.h"
#include "GUI/misc.h"
#include "GUI/search.h"
#include "GUI/timelines.h"
#include "GUI/tray.h"
#include "GUI/tweet.h"
#include "application.h"
#include "config.h"
#include "core/url_text.h"
#include "core/window_port.h"
#include "keyboard_handler/x11.h"
#include "logging_config.h"
#include "main_window/invisible_rules.h"
#include "main_window/item_commands.h"
#include "main_window/main_presenter.h"
#include "main_window/openers.h"
#include "mastodon_api.h"
#include "session/saved_timelines.h"
#include "sound.h"
#include "speak.h"
#include "timeline.h"
#include "update_check.h"
#include "version.h"

namespace vantry {

namespace {

// Does not own the window. The constructor sets it and the destructor clears it, so code that may
// run later, such as the port's calls or a posted list update, has to test it first.
MainGui* g_window = nullptr;

// The window as the core sees it. Calls after the window is gone do nothing.
class MainWindowPort : public WindowPort {
  public:
    void refreshList() override {
        if (g_window) g_window->refreshList();
    }
    void refreshTimelines() override {
        if (g_window) g_window->refreshTimelines();
    }
    void on_list_change() override {
        if (g_window) g_window->on_list_change();
    }
    void select_timeline_row(int row) override {
        if (g_window) g_window->list->SetSelection(row);
    }
    void select_item_row(int row) override {
        // Moves the timeline's own cursor as well as the list row. With no current account or
        // timeline only the list row changes.
        if (!g_window) return;
        if (auto tl = get_app().currentAccount ? get_app().currentAccount->currentTimeline.load()
                                               : nullptr)
            tl->select(row);
        g_window->list2->SetSelection(row);
    }
    void set_title(const std::string& title) override {
        if (g_window) g_window->SetTitle(wxString::FromUTF8(title));
    }
};

// Reads a boolean preference, and answers with the caller's default while the application has no
// preferences object yet.
bool pref_on(const char* key, bool def) {
    auto& app = get_app();
    return app.prefs ? app.prefs->get_bool(key, def) : def;
}

}  // namespace

std::string MainGui::title_for(const std::string& handle) { return main_window_title(handle); }

MainGui::MainGui()
    : wxFrame(nullptr, wxID_ANY, wxString::FromUTF8(title_for({})), wxDefaultPosition,
              wxSize(800, 600)) {
    // Set before anything else, because window() builds a new MainGui whenever this pointer is
    // null. A call to it from further down the constructor would otherwise start a second window.
    g_window = this;
    make_window_accessible(this);
    Centre();
    trayicon = new TaskBarIcon(this);
    register_fixed_hotkeys();
    Bind(wxEVT_CLOSE_WINDOW, &MainGui::on_close_event, this);
    Bind(wxEVT_ACTIVATE, &MainGui::OnActivate, this);

    panel = new wxPanel(this);
    main_box = new wxBoxSizer(wxVERTICAL);
    // Has to come before the install calls and the set_handler calls below: it writes the "Not
    // available yet" placeholder under every known name and would overwrite a real handler set
    // earlier.
    bind_handlers();
    install_audio_player_commands(*this);
    install_action_openers();
    for (auto& [name, fn] : item_command_handlers()) set_handler(name, std::move(fn));
    set_handler("OnCfu", [] { check_for_updates_from_menu(); });
    // The menu entries hold handler names, not functions, so handlers set after this point still
    // take effect.
    build_menu_bar();
    show_text_window = [](const std::string& text) { opener::text_viewer(text); };
    // The pickers, the search dialog and the item context menu.
    install_chooser_actions();
    set_handler("OnSearch", [] { open_search(get_app().currentAccount.load(), "search"); });
    set_handler("OnUserSearch", [] { open_search(get_app().currentAccount.load(), "user"); });
    set_handler("OnPostContextMenu", [this] { OnPostContextMenu(); });

    list_label = new wxStaticText(panel, wxID_ANY, "Timelines");
    main_box->Add(list_label, 0, wxLEFT | wxTOP, 10);
    list = new ItemList(panel, "Timelines", wxSize(-1, 150));
    main_box->Add(list, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 10);
    // A selection in the upper list makes that row's timeline current and refills the lower list.
    list->on_select = [this] { on_list_change(); };
    list_label->SetLabel("Timelines");

    list2_label = new wxStaticText(panel, wxID_ANY, "Contents");
    main_box->Add(list2_label, 0, wxLEFT | wxTOP, 10);
    list2 = new ItemList(panel, "Contents", wxSize(1200, 800));
    main_box->Add(list2, 1, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 10);
    list2->on_select = [this] { on_list2_change(); };
    list2->on_context_menu = [this] { run_command("OnPostContextMenu"); };

    // GTK's list keeps Return, Ctrl+Return, Ctrl+F and Ctrl+arrows for itself:
    // the lists hand every key that is a command's to the command first.
    auto on_key = [this](int flags, int code) { return dispatch_key(flags, code); };
    list->on_key = on_key;
    list2->on_key = on_key;

    panel->SetSizer(main_box);
    main_box->Layout();
    SetSize(800, 600);
    Centre();
    list->SetFocus();
    // Installed last, because the port's calls use both lists without checking that they exist.
    set_window_port(std::make_shared<MainWindowPort>());
}

MainGui::~MainGui() {
    if (trayicon) {
        // The icon outlives no window it would act on.
        trayicon->frame = nullptr;
        trayicon->Destroy();
        trayicon = nullptr;
    }
    // Only the registered window may clear the pointer and take the port away.
    if (g_window == this) {
        g_window = nullptr;
        set_window_port(nullptr);
    }
}

void MainGui::set_account_title(const std::string& handle) {
    SetTitle(wxString::FromUTF8(title_for(handle)));
}

// --- system-wide hot keys and the invisible interface ----------------------------

void MainGui::register_fixed_hotkeys() {
    // Registrations run on the GUI thread in call order, once the event loop runs.
    handler = std::make_unique<WXKeyboardHandler>(this, make_system_hotkeys(),
                                                  [](std::function<void()> fn) {
                                                      // Posts the registration to the event loop. Without
                                                      // an application object there is no loop to post to,
                                                      // so it runs at once.
                                                      if (wxTheApp)
                                                          wxTheApp->CallAfter(std::move(fn));
                                                      else
                                                          fn();
                                                  });
#ifndef __WXOSX__
    // Always there, whatever the preferences say: show or hide, exit, audio player.
    handler->register_key("control+win+shift+t",
                          {"MainGui.ToggleWindow", [this] { ToggleWindow(); }});
    handler->register_key("alt+win+shift+q", {"MainGui.OnClose", [this] { OnClose(); }});
    handler->register_key("control+win+shift+a",
                          {"MainGui.OnAudioPlayer", [this] { run_command("OnAudioPlayer"); }});
#endif
}

// Reads the chosen keymap's name from the preferences, or "default" when there is none, and hands
// the loader both the working directory and the configuration directory.
std::map<std::string, std::string> MainGui::_load_keymap_with_inheritance() {
    auto& app = get_app();
    const std::string name =
        app.prefs ? app.prefs->get_string("keymap", "default") : std::string("default");
    std::error_code ec;
    // The error_code form does not throw when the working directory cannot be read; the path is
    // then empty.
    const std::string working = std::filesystem::current_path(ec).string();
    return load_keymap_with_inheritance(name, working, app.confpath);
}

void MainGui::register_keys() {
#ifdef __WXOSX__
    // On macOS no keymap is bound, so the flag stays false there.
    invisible = false;
    return;
#else
    invisible = true;
    auto keymap = _load_keymap_with_inheritance();
    // Kept so that unregister_keys can release exactly these keys later, whatever the keymap files
    // say by then.
    _registered_keymap = keymap;
    // The result is ignored on purpose of the loop: an action name that reaches no command, or a
    // key that cannot be bound, does not stop the remaining bindings.
    for (const auto& [key, action] : keymap) inv.register_key(key, action);
#endif
}

void MainGui::unregister_keys() {
#ifndef __WXOSX__
    invisible = false;
    // The bindings registered last, even when a file or the preference changed since.
    auto keymap = _registered_keymap ? *_registered_keymap : _load_keymap_with_inheritance();
    for (const auto& [key, action] : keymap) inv.register_key(key, action, false);
    // Cleared so that a later call does not take this map for bindings that are still in place.
    _registered_keymap.reset();
#endif
}

// --- command table ------------------------------------------------------------

void MainGui::set_handler(const std::string& name, std::function<void()> handler) {
    // Stores under the canonical name, and resolve_handler looks up the same way, so a command's
    // second names share one entry. A later call replaces the earlier handler.
    handlers_[canonical_handler_name(name)] = std::move(handler);
}

// Returns a copy of the function, so a handler that replaces its own table entry while running
// does not destroy the code being run.
std::function<void()> MainGui::resolve_handler(const std::string& name) const {
    auto it = handlers_.find(canonical_handler_name(name));
    if (it == handlers_.end()) return {};
    return it->second;
}

// The result tells whether the name was known, not whether the command succeeded: a handler that
// throws is reported under its name and still gives true.
bool MainGui::run_command(const std::string& name) {
    auto handler = resolve_handler(name);
    if (!handler) return false;
    try {
        handler();
    } catch (const std::exception& e) {
        get_app().handle_error(e, name);
    } catch (...) {
        // Something other than a std::exception has no what() to read, so the exception pointer
        // itself is passed on.
        get_app().handle_error(std::current_exception(), name);
    }
    return true;
}

// Compares flags and key code exactly, and the first matching entry wins. True tells the list that
// the key is used up, even when the command itself failed.
bool MainGui::dispatch_key(int flags, int keycode) {
    for (const auto& k : keys_) {
        if (k.flags == flags && k.keycode == keycode) {
            run_command(k.handler);
            return true;
        }
    }
    // Alt+M: the item's context menu.
    if (flags == wxACCEL_ALT && keycode == 'M') {
        // Handled here as well as in the accelerator table, because the lists offer their keys to
        // this method first. The letter is compared in upper case.
        run_command("OnPostContextMenu");
        return true;
    }
    return false;
}

void MainGui::bind_handlers() {
    // Every name first says "Not available yet"; the window's own handlers follow,
    // and the other windows and the action layer set theirs (set_handler).
    for (const auto& c : command_table()) handlers_[c.handler] = not_available_yet;
    // These loops write to the table directly, without canonical_handler_name, so the names must
    // already be in canonical form or resolve_handler would not find them.
    for (const auto& n : extra_handler_names()) handlers_[n] = not_available_yet;
    // Wraps a member function as a table entry. The event passed is always null, so a method bound
    // here must not read its event argument.
    auto bind = [this](const char* name, void (MainGui::*fn)(wxEvent*)) {
        handlers_[name] = [this, fn] { (this->*fn)(nullptr); };
    };
    // Do not add the methods that only forward to run_command under their own name, such as OnCfu,
    // OnTweet or OnStopAudio: each would look itself up and call itself without end.
    bind("OnHideWindow", &MainGui::OnHideWindow);
    bind("OnClose", &MainGui::OnClose);
    bind("OnNextTimeline", &MainGui::OnNextTimeline);
    bind("OnPrevTimeline", &MainGui::OnPrevTimeline);
    bind("OnNextAccount", &MainGui::OnNextAccount);
    bind("OnPrevAccount", &MainGui::OnPrevAccount);
    bind("OnNextInThread", &MainGui::OnNextInThread);
    bind("OnPreviousInThread", &MainGui::OnPreviousInThread);
    bind("OnNextFromUser", &MainGui::OnNextFromUser);
    bind("OnPreviousFromUser", &MainGui::OnPreviousFromUser);
    bind("onRefresh", &MainGui::onRefresh);
    bind("onPrev", &MainGui::onPrev);
    bind("onLoadHere", &MainGui::onLoadHere);
    bind("OnRead", &MainGui::OnRead);
    bind("OnMute", &MainGui::OnMute);
    bind("OnHide", &MainGui::OnHide);
    bind("OnManageHide", &MainGui::OnManageHide);
    bind("OnCloseTimeline", &MainGui::OnCloseTimeline);
    bind("OnFind", &MainGui::OnFind);
    bind("OnFindNext", &MainGui::OnFindNext);
    bind("OnFindPrevious", &MainGui::OnFindPrevious);
    bind("OnVolup", &MainGui::OnVolup);
    bind("OnVoldown", &MainGui::OnVoldown);
    bind("OnReadme", &MainGui::OnReadme);
    bind("OnStats", &MainGui::OnStats);
    bind("OnErrors", &MainGui::OnErrors);
    bind("OnCleanUserDb", &MainGui::OnCleanUserDb);
    bind("onCopy", &MainGui::onCopy);
    for (int i = 0; i < 10; ++i) {
        const std::string name = "OnGotoTimeline" + std::to_string(i);
        // The digits follow the keyboard row: 1 gives row 0, 9 gives row 8, and 0 stands for the
        // tenth timeline, row 9.
        const int row = i == 0 ? 9 : i - 1;
        handlers_[name] = [this, row] { goto_timeline(row); };
    }
}

// Walks the command table once to make the menu items, their event bindings and the key list that
// dispatch_key searches.
void MainGui::build_menu_bar() {
#ifdef __WXOSX__
    const CommandPlatform platform = CommandPlatform::macos;
#else
    const CommandPlatform platform = CommandPlatform::linux_like;
#endif
    menuBar = new wxMenuBar();
    std::map<std::string, wxMenu*> menus;
    for (const auto& name : menu_names()) menus[name] = new wxMenu();
    for (const auto& c : command_table()) {
        if (platform == CommandPlatform::macos && c.mac_absent) continue;
        // The command's menu must be one of menu_names(). For any other name the map would create
        // a null entry, and the calls below would use it.
        wxMenu* menu = menus[c.menu];
        if (c.separator_before) menu->AppendSeparator();
        // A command with a standard wx id keeps it; zero means none, and a fresh id is reserved.
        const int id = c.standard_id ? c.standard_id : wxWindow::NewControlId();
        wxMenuItem* item = menu->Append(id, wxString::FromUTF8(menu_item_text(c, platform)));
        const std::string handler = c.handler;
        // The name is captured by value and looked up when the item is chosen, so the binding
        // outlives this loop and follows later set_handler calls.
        Bind(
            wxEVT_MENU, [this, handler](wxCommandEvent&) { run_command(handler); }, id);
        // Remembered because this item is enabled and disabled as the current timeline changes.
        if (handler == "OnCloseTimeline") m_close_timeline = item;
        if (auto key = command_accelerator(c, platform)) {
            wxAcceleratorEntry entry;
            // FromString reads the key from the part of a menu label after the tab, hence the
            // added tab. Text that cannot be parsed adds no key binding.
            if (entry.FromString(wxString::FromUTF8("\t" + *key)))
                keys_.push_back({entry.GetFlags(), entry.GetKeyCode(), handler});
        }
    }
    // Goes through menu_names() again rather than the map, because the map is sorted by name and
    // would lose the intended menu order.
    for (const auto& name : menu_names()) menuBar->Append(menus[name], wxString::FromUTF8(name));
    SetMenuBar(menuBar);
    // Nothing is current yet. on_list_change and _switch_to_account enable the item when the
    // timeline they make current is removable.
    if (m_close_timeline) m_close_timeline->Enable(false);
    // Alt+M opens the item's context menu beside the menu keys.
    context_menu_id = wxWindow::NewControlId();
    Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { run_command("OnPostContextMenu"); }, context_menu_id);
    wxAcceleratorEntry entries[1];
    entries[0].Set(wxACCEL_ALT, 'M', context_menu_id);
    SetAcceleratorTable(wxAcceleratorTable(1, entries));
}

// --- lists and selection ----------------------------------------------------------

std::shared_ptr<mastodon> MainGui::current_account() const { return get_app().currentAccount; }

// Hands out a shared pointer, so the caller's timeline stays alive even if another one becomes
// current meanwhile. Null without an account or a current timeline.
std::shared_ptr<timeline> MainGui::current_timeline() const {
    auto account = current_account();
    return account ? account->currentTimeline.load() : nullptr;
}

void MainGui::refreshTimelines() {
    auto account = current_account();
    // Read before Set replaces the rows, so that the same row can be chosen again afterwards.
    const int selected = list->GetSelection();
    std::vector<std::string> names;
    if (account)
        for (const auto& tl : account->list_timelines()) names.push_back(tl->name);
    list->Set(names);
    const int n = static_cast<int>(names.size());
    // Keeps "nothing selected" as it was. A row that still exists is kept; one past the end falls
    // back to row 1, or to row 0 if only one is left. With row 4 selected and 3 names left, row 1
    // is chosen.
    if (selected == wxNOT_FOUND || n == 0) {
        list->SetSelection(wxNOT_FOUND);
    } else if (selected < n) {
        list->SetSelection(selected);
    } else {
        list->SetSelection(n >= 2 ? 1 : 0);
    }
}

// Takes the list's selected row as the truth and makes that timeline current, so callers that move
// the cursor in code set the list row first.
void MainGui::on_list_change(wxEvent*) {
    auto account = current_account();
    if (!account) return;
    const int row = list->GetSelection();
    auto tl = account->visible_timeline_at(row);
    // An empty selection while the list still has rows is ignored. Clearing the current timeline
    // here would empty the item list for no reason.
    if (!tl && row == wxNOT_FOUND && list->GetCount() > 0)
        return;  // nothing chosen: nothing changes
    if (!tl) {
        // Every timeline is hidden: nothing can be current, the item list is empty.
        account->currentTimeline.store(nullptr);
        if (m_close_timeline) m_close_timeline->Enable(false);
        list2->Set({});
        return;
    }
    // Must be stored before the two calls at the end, as both read the current timeline from the
    // account.
    account->currentTimeline = tl;
    account->currentIndex = row;
    if (m_close_timeline) m_close_timeline->Enable(tl->removable);
    play_earcon();
    refreshList();
}

// Off unless the earcon_top preference is on. Whether the cue is due depends on the timeline and
// on the reversed order preference, as plays_new_cue decides.
void MainGui::play_earcon() {
    if (!pref_on("earcon_top", false)) return;
    auto account = current_account();
    auto tl = current_timeline();
    if (!account || !tl) return;
    if (plays_new_cue(*tl, pref_on("reversed", false))) play(account.get(), "new");
}

void MainGui::refreshList() {
    auto tl = current_timeline();
    if (!tl) {
        list2->Set({});
        return;
    }
    // Lines and cursor are taken in one call, rather than in two with a possible change to the
    // items between them.
    auto [lines, cursor] = tl->get_with_cursor();
    // An empty timeline has no row to select, whatever its cursor says.
    const int row = lines.empty() ? wxNOT_FOUND : cursor;
    // Holds back repainting until both the new lines and the selection are in place.
    Freeze();
    list2->Set(lines);
    list2->SetSelection(row);
    Thaw();
}

// Moves the timeline's cursor and the list row together. It plays no cues itself, which is why
// find_from calls on_list2_change after it.
void MainGui::select_row_of_list2(int row) {
    if (auto tl = current_timeline()) tl->set_index(row);
    list2->SetSelection(row);
}

void MainGui::on_list2_change(wxEvent*) {
    auto account = current_account();
    auto tl = current_timeline();
    if (!account || !tl) return;
    const int row = list2->GetSelection();
    // Counted before the cursor moves, so that no restore posted meanwhile undoes it.
    tl->mark_position_moved();
    // With no row selected the timeline keeps its old cursor, and the cues below are those of the
    // item under that cursor.
    if (row != wxNOT_FOUND) tl->set_index(row);
    StatusPtr post = get_current_status();
    if (!post) return;
    for (const auto& cue :
         item_cues(*post, pref_on("earcon_audio", true), pref_on("earcon_mention", true),
                   tl->kind.every_item_mentions_me, account->me_id(), has_playable_media_link))
        play(account.get(), cue);
}

StatusPtr MainGui::get_current_status() {
    auto tl = current_timeline();
    // The qualified name is needed: inside the class the plain name means this method, which hides
    // the free function.
    return tl ? ::vantry::get_current_status(*tl) : nullptr;
}

void MainGui::_sync_status_state_across_buffers(
    mastodon& account, const std::string& status_id,
    const std::vector<std::pair<std::string, json>>& fields) {
    sync_status_fields(account, status_id, fields);
}

MenuState MainGui::_get_status_state_for_menu(const StatusPtr& status) {
    return status_state_for_menu(status);
}

bool MainGui::_can_edit_status(const StatusPtr& status) {
    return can_edit_status(current_account().get(), status);
}

// --- showing, hiding and dialogs ----------------------------------------------------

void MainGui::ToggleWindow() {
#ifdef __WXOSX__
    return;
#else
    auto& app = get_app();
    if (IsShown()) {
        // Only the frame is hidden. The cursors live in the account and its timelines, so commands
        // go on working on them.
        Hide();
        if (app.prefs) app.prefs->set("window_shown", false);
        return;
    }
    Show();
    safe_raise_window(this);
    if (app.prefs) app.prefs->set("window_shown", true);
    // With syncing on, moves made while hidden were already mirrored into the lists. Otherwise the
    // lists are brought to the cursors below.
    if (pref_on("invisible_sync", true)) return;
    auto account = current_account();
    if (!account) return;
    // The row has to be set first, because on_list_change reads it back from the list to find the
    // timeline.
    list->SetSelection(account->currentIndex.load());
    on_list_change();
    auto tl = current_timeline();
    if (tl && tl->size() > 0) {
        // The same order as above: on_list2_change would otherwise write the list's old row into
        // the timeline's cursor.
        list2->SetSelection(tl->index());
        on_list2_change();
    }
#endif
}

void MainGui::OnHideWindow(wxEvent*) { ToggleWindow(); }

// Keeps a plain pointer without owning the dialog. Null is ignored and a dialog already listed is
// not added twice.
void MainGui::register_dialog(wxWindow* dialog) {
    if (!dialog) return;
    if (std::find(_open_dialogs.begin(), _open_dialogs.end(), dialog) == _open_dialogs.end())
        _open_dialogs.push_back(dialog);
}

void MainGui::unregister_dialog(wxWindow* dialog) {
    _open_dialogs.erase(std::remove(_open_dialogs.begin(), _open_dialogs.end(), dialog),
                        _open_dialogs.end());
}

void MainGui::OnActivate(wxActivateEvent& event) {
    if (event.GetActive()) {
        std::vector<wxWindow*> kept;
        // The order of the tests matters: Find only compares the pointer with the list of live
        // windows, so a stale pointer is rejected before anything is called on it.
        for (wxWindow* d : _open_dialogs) {
            // A window wx no longer knows, or one being deleted, is gone.
            if (!d || !wxTopLevelWindows.Find(d) || d->IsBeingDeleted() || !d->IsShown()) continue;
            kept.push_back(d);
        }
        // Dialogs that are merely hidden are dropped too, so one shown again later must be
        // registered again to be raised with the window.
        _open_dialogs = kept;
        // Raised in the order of registration, so the dialog registered last is also raised last.
        for (wxWindow* d : kept) safe_raise_window(d);
    }
    // Lets wx go on with its own handling of the activation event.
    event.Skip();
}

// On macOS any window that is not null counts as raised, without a call to Raise.
bool safe_raise_window(wxWindow* win) {
    if (!win) return false;
#ifdef __WXOSX__
    return true;
#else
    try {
        if (win->IsBeingDeleted()) return false;
        win->Raise();
        return true;
    } catch (...) {
        return false;
    }
#endif
}

// --- navigation -------------------------------------------------------------------

void MainGui::focus_timeline_after_move(const std::shared_ptr<mastodon>& account) {
    // The caller has already set currentIndex to the target row. If no visible timeline is there,
    // nothing is made current and nothing is spoken.
    auto tl = account->visible_timeline_at(account->currentIndex.load());
    if (!tl) return;
    account->currentTimeline = tl;
    const int row = account->currentIndex.load();
    // The window follows right after the command (as the keymaps' moves do).
    auto& app = get_app();
    // Captures the row by value, so a further move before this runs does not change it. The window
    // may be gone by then, hence the test.
    auto follow = [row] {
        if (!g_window) return;
        g_window->list->SetSelection(row);
        g_window->on_list_change();
    };
    if (app.ui)
        app.ui->call_after(follow);
    else
        follow();
    // Does not wait for the lists: the text comes from the timeline found above, not from the
    // window.
    speak(timeline_focus_text(*tl, pref_on("position", true)), true);
}

void MainGui::OnNextTimeline(wxEvent*) {
    auto account = current_account();
    if (!account) return;
    const int n = static_cast<int>(account->list_timelines().size());
    if (n == 0) return;
    int i = account->currentIndex.load() + 1;
    // Wraps at the end: with 5 timelines, moving on from row 4 gives 5, which becomes 0. The count
    // covers only the timelines that list_timelines() returns, which are the rows of the list.
    account->currentIndex = i >= n ? 0 : i;
    focus_timeline_after_move(account);
}

void MainGui::OnPrevTimeline(wxEvent*) {
    auto account = current_account();
    if (!account) return;
    const int n = static_cast<int>(account->list_timelines().size());
    if (n == 0) return;
    int i = account->currentIndex.load() - 1;
    // Wraps at the start: with 5 timelines, moving back from row 0 gives -1, which becomes 4.
    account->currentIndex = i < 0 ? n - 1 : i;
    focus_timeline_after_move(account);
}

void MainGui::goto_timeline(int row) {
    auto account = current_account();
    if (!account) return;
    // A row that does not exist plays the boundary cue and leaves the cursor alone. The command
    // for digit 0 asks for row 9, so it needs at least ten timelines.
    if (row < 0 || row >= static_cast<int>(account->list_timelines().size())) {
        play(account.get(), "boundary");
        return;
    }
    account->currentIndex = row;
    focus_timeline_after_move(account);
}

std::string MainGui::_get_account_display_name(mastodon& account) {
    return account_display_name(account);
}

void MainGui::switch_account(int step) {
    auto& app = get_app();
    if (app.accounts.size() <= 1) {
        speak("Only one account");
        return;
    }
    auto current = app.currentAccount.load();
    auto it = std::find(app.accounts.begin(), app.accounts.end(), current);
    const int n = static_cast<int>(app.accounts.size());
    // A current account that is not in the list, or none at all, counts as position 0.
    int pos = it == app.accounts.end() ? 0 : static_cast<int>(it - app.accounts.begin());
    // The remainder of a negative number is negative in C++, so n is added before the second
    // remainder. From position 0 of 3 with step -1: -1, then 2, then 2.
    pos = ((pos + step) % n + n) % n;
    auto next = app.accounts[static_cast<std::size_t>(pos)];
    // Has to be set before the switch below, because refreshList reads its items through the
    // current account.
    app.currentAccount = next;
    _switch_to_account(next);
    speak(_get_account_display_name(*next));
}

void MainGui::OnNextAccount(wxEvent*) { switch_account(1); }
void MainGui::OnPrevAccount(wxEvent*) { switch_account(-1); }

void MainGui::_switch_to_account(const std::shared_ptr<mastodon>& account) {
    if (!account) return;
    // The names and the timeline picked further down come from this one list, so a row means the
    // same timeline in both.
    auto visible = account->list_timelines();
    std::vector<std::string> names;
    for (const auto& tl : visible) names.push_back(tl->name);
    list->Set(names);
    int row = account->currentIndex.load();
    // The account's remembered row may no longer exist, for example after timelines were hidden;
    // the first row is then used.
    if (row < 0 || row >= static_cast<int>(names.size())) {
        row = 0;
        account->currentIndex = 0;
    }
    if (!names.empty()) {
        list->SetSelection(row);
        account->currentTimeline = visible[static_cast<std::size_t>(row)];
        account->currentIndex = row;
    } else {
        list->SetSelection(wxNOT_FOUND);
        // With no visible timeline nothing is current, and refreshList then empties the item list.
        account->currentTimeline.store(nullptr);
    }
    auto tl = account->currentTimeline.load();
    if (m_close_timeline) m_close_timeline->Enable(tl && tl->removable);
    refreshList();
    set_account_title(account->me_acct());
}

// Thread and author moves are the action layer's; it registers them by name.
void MainGui::OnNextInThread(wxEvent*) {
    // With reversed order the two thread commands change places. The fallback message is for a
    // name without any handler; a handler that fails is reported by run_command instead.
    if (!run_command(pref_on("reversed", false) ? "previous_in_thread" : "next_in_thread"))
        not_available_yet();
}
void MainGui::OnPreviousInThread(wxEvent*) {
    if (!run_command(pref_on("reversed", false) ? "next_in_thread" : "previous_in_thread"))
        not_available_yet();
}
void MainGui::OnNextFromUser(wxEvent*) {
    // Unlike the thread moves, the moves by author are not exchanged here when the order is
    // reversed.
    if (!run_command("next_from_user")) not_available_yet();
}
void MainGui::OnPreviousFromUser(wxEvent*) {
    if (!run_command("previous_from_user")) not_available_yet();
}

void MainGui::onRefresh(wxEvent*) {
    auto tl = current_timeline();
    if (!tl) return;
    // The lambda holds its own shared pointer, so the timeline outlives the load even if it is
    // closed meanwhile.
    run_timeline_worker([tl] { tl->load(); });
}

void MainGui::onPrev(wxEvent*) {
    auto tl = current_timeline();
    if (!tl) return;
    // The same command starts and stops: while a load of everything is running, a further call
    // ends it and starts nothing new.
    if (tl->loading_all_active()) {
        tl->stop_loading_all();
        return;
    }
    if (pref_on("load_all_previous", false))
        run_timeline_worker([tl] { tl->load_all_previous(); });
    else
        run_timeline_worker([tl] { tl->load(true); });
}

void MainGui::onLoadHere(wxEvent*) {
    auto tl = current_timeline();
    if (!tl) return;
    // Works as a start and stop switch in the same way as onPrev.
    if (tl->loading_all_active()) {
        tl->stop_loading_all();
        return;
    }
    if (pref_on("load_all_previous", false))
        run_timeline_worker([tl] { tl->load_all_here(); });
    else
        run_timeline_worker([tl] { tl->load_here(true); });
}

void MainGui::OnRead(wxEvent*) {
    if (auto tl = current_timeline()) tl->toggle_read();
}

void MainGui::OnMute(wxEvent*) {
    if (auto tl = current_timeline()) tl->toggle_mute();
}

void MainGui::OnHide(wxEvent*) {
    if (auto tl = current_timeline()) tl->hide_tl();
}

void MainGui::OnManageHide(wxEvent*) {
    auto account = current_account();
    if (!account) return;
    auto* dlg = new HiddenTimelinesGui(account);
    // Show returns at once, so the dialog stays open after this method ends and the main window
    // remains usable.
    dlg->Show();
}

void MainGui::OnCloseTimeline(wxEvent*) {
    auto account = current_account();
    auto tl = current_timeline();
    // Timelines that are not removable are left alone here too, since a key can reach this command
    // without going through the disabled menu item.
    if (!account || !tl || !tl->removable) return;
    // Copied now: the question below runs a nested event loop.
    const std::string name = tl->name;
    if (pref_on("ask_dismiss", true)) {
        const std::string question = "Are you sure you wish to close " + name + "?";
        bool yes;
        // A replacement question, when set, takes the place of the modal box.
        if (ask_close_timeline) {
            yes = ask_close_timeline(question);
        } else {
            wxMessageDialog box(nullptr, wxString::FromUTF8(question), "Warning",
                                wxYES_NO | wxYES_DEFAULT | wxICON_QUESTION);
            yes = box.ShowModal() == wxID_YES;
        }
        if (!yes) return;
        // While the box was open the account or its timelines may have changed.
        if (current_account() != account) return;
    }
    close_timeline(*account, tl);
    play(account.get(), "close");
    refreshTimelines();
    // Closing always ends on the first row, overriding the row refreshTimelines kept.
    // on_list_change then makes that row's timeline current and refills the items.
    list->SetSelection(0);
    account->currentIndex = 0;
    on_list_change();
}

void MainGui::OnFind(wxEvent*) {
    auto tl = current_timeline();
    if (!tl) return;
    if (tl->size() == 0) {
        speak("No posts to search");
        return;
    }
    std::optional<std::string> answer;
    if (ask_find_text) {
        answer = ask_find_text(_find_text);
    } else {
        wxTextEntryDialog box(this, "Enter text to find:", "Find in Timeline",
                              wxString::FromUTF8(_find_text));
        set_dialog_role(&box);
        if (box.ShowModal() == wxID_OK) answer = std::string(box.GetValue().utf8_str());
    }
    // No answer means the prompt was cancelled, and the previous search text stays for the next
    // search.
    if (!answer) return;
    // Trimmed and lower-cased before it is stored, so the next prompt shows the text in that form.
    const std::string text = lower_text(trim(*answer));
    if (text.empty()) {
        speak("No search text entered");
        return;
    }
    int start = 0;
    // Repeating the same text goes on after the cursor, so from row 4 the search starts at row 5.
    // New text starts at row 0.
    if (text == _find_text) start = tl->index() + 1;
    _find_text = text;
    find_from(start, 1, true, true);
}

void MainGui::find_from(int start, int step, bool wrap, bool not_found_text) {
    auto tl = current_timeline();
    if (!tl) return;
    // The search and the spoken line use this same copy, so the row found is a valid index into
    // it.
    auto lines = tl->get();
    auto row = find_row(lines, _find_text, start, step, wrap);
    if (!row) {
        speak(not_found_text ? "Not found: " + _find_text : "No more items found");
        return;
    }
    select_row_of_list2(*row);
    // Makes the found item behave like one selected by hand: the move is counted and the item's
    // cues play before its text is spoken.
    on_list2_change();
    speak(lines[static_cast<std::size_t>(*row)]);
}

// The cursor of the current timeline for Find next and Find previous; nothing when
// there is nothing to search (with no text yet, Find itself opens).
std::optional<int> MainGui::find_again_cursor() {
    if (_find_text.empty()) {
        OnFind();
        // OnFind has already searched by now, so the empty result keeps the caller from searching
        // a second time.
        return std::nullopt;
    }
    auto tl = current_timeline();
    if (!tl) return std::nullopt;
    if (tl->size() == 0) {
        speak("No posts to search");
        return std::nullopt;
    }
    return tl->index();
}

void MainGui::OnFindNext(wxEvent*) {
    // Starts one row past the cursor and does not wrap, so the search ends at the last item.
    if (auto index = find_again_cursor()) find_from(*index + 1, 1, false, false);
}

void MainGui::OnFindPrevious(wxEvent*) {
    auto index = find_again_cursor();
    if (!index) return;
    // Nothing lies before the first row; this keeps find_from from being called with row -1.
    if (*index <= 0) {
        speak("No more items found");
        return;
    }
    find_from(*index - 1, -1, false, false);
}

// --- application, audio and help -----------------------------------------------------

void MainGui::volume(bool up) {
    auto account = current_account();
    if (!account || !account->prefs) return;
    auto next = volume_step(account->prefs->get_double("soundpack_volume", 1.0), up);
    // No next value means there is no step to make, so nothing is stored and no cue plays.
    if (!next) return;
    account->prefs->set("soundpack_volume", *next);
    play(account.get(), "volume_changed");
}

void MainGui::OnVolup(wxEvent*) { volume(true); }
void MainGui::OnVoldown(wxEvent*) { volume(false); }

void MainGui::OnReadme(wxEvent*) {
    // The address is a setting of the build (-DVANTRY_README_URL=...).
    const std::string url = VANTRY_README_URL;
    if (url.empty()) {
        speak("This build has no read-me address.");
        return;
    }
    get_app().openURL(url);
}

// Forwards by name, so the handler registered in the constructor runs and its errors are reported
// like those of a menu choice.
void MainGui::OnCfu(wxEvent*) { run_command("OnCfu"); }

void MainGui::OnStats(wxEvent*) {
    const std::string text = stats_text(get_app());
    // The viewer can be replaced or unset, so it is tested before the call.
    if (show_text_window)
        show_text_window(text);
    else
        not_available_yet();
}

void MainGui::OnErrors(wxEvent*) {
    const std::string text = errors_text(get_app());
    if (show_text_window)
        show_text_window(text);
    else
        not_available_yet();
}

void MainGui::OnViewUserDb(wxEvent*) { run_command("OnViewUserDb"); }

void MainGui::OnCleanUserDb(wxEvent*) {
    auto& app = get_app();
    // The users are cleaned before the save, so that the saved data reflects the result.
    app.clean_users();
    app.save_users();
}

void MainGui::onCopy(wxEvent*) {
    const std::string text = copy_text();
    if (text.empty()) return;
    // Opening fails while the clipboard cannot be had, and its contents are then left alone.
    if (wxTheClipboard->Open()) {
        // The clipboard takes ownership of the data object, so it must not be deleted here.
        wxTheClipboard->SetData(new wxTextDataObject(wxString::FromUTF8(text)));
        // Asks for the text to stay available after the program has ended.
        wxTheClipboard->Flush();
        wxTheClipboard->Close();
    }
    speak("Copied");
}

std::string MainGui::copy_text() {
    auto tl = current_timeline();
    return tl ? ::vantry::copy_text(get_app(), current_account().get(), *tl) : std::string();
}

void MainGui::OnPlayExternal(wxEvent*) { run_command("OnPlayExternal"); }

void MainGui::OnStopAudio(wxEvent*) { run_command("OnStopAudio"); }

void MainGui::OnAudioPlayer(wxEvent*) { run_command("OnAudioPlayer"); }

void MainGui::OnTweet(wxEvent*) { run_command("OnTweet"); }

void MainGui::OnPostContextMenu(wxEvent*) { show_item_context_menu(*this); }

void MainGui::OnClose(wxEvent*) { run_exit_sequence(*this); }

// Closing the frame runs the same exit sequence as the command; hiding it is the job of
// ToggleWindow.
void MainGui::on_close_event(wxCloseEvent&) { OnClose(); }

// --- the one window ---------------------------------------------------------------------

MainGui& window() {
    // The result of new is not stored here because the constructor sets g_window itself.
    if (!g_window) new MainGui();
    return *g_window;
}

// Lets callers ask without creating the window, which window() would do.
bool window_exists() { return g_window != nullptr; }

}  // namespace vantry
