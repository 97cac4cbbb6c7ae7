// MainGui: the program's one frame: the timelines of the current account above
// the items of the current timeline, under the menu bar that is the program's
// command table. Everything else reaches it through window().
#pragma once

#include <wx/frame.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "keyboard_handler/wx_handler.h"
#include "main_window/main_presenter.h"
#include "models/common.h"
#include "models/timeline_item.h"

class wxPanel;
class wxStaticText;
class wxBoxSizer;
class wxMenuBar;
class wxMenuItem;
class wxActivateEvent;

namespace vantry {

class ItemList;
class TaskBarIcon;
class mastodon;
class timeline;

class MainGui : public wxFrame {
  public:
    MainGui();
    ~MainGui() override;

    // The title rule: the program's name and version until an account is current,
    // then the account's handle, " - ", the name and the version.
    static std::string title_for(const std::string& handle);
    void set_account_title(const std::string& handle);

    bool invisible = false;
    std::optional<std::map<std::string, std::string>> _registered_keymap;
    std::string _find_text;
    std::vector<wxWindow*> _open_dialogs;
    TaskBarIcon* trayicon = nullptr;
    // Owns every system-wide hot key of the program (the three fixed ones and the keymap's).
    std::unique_ptr<WXKeyboardHandler> handler;
    wxPanel* panel = nullptr;
    wxBoxSizer* main_box = nullptr;
    wxMenuBar* menuBar = nullptr;
    wxMenuItem* m_close_timeline = nullptr;
    int context_menu_id = 0;
    wxStaticText* list_label = nullptr;
    ItemList* list = nullptr;
    wxStaticText* list2_label = nullptr;
    ItemList* list2 = nullptr;

    // --- lists and selection ---
    void refreshTimelines();
    void on_list_change(wxEvent* event = nullptr);
    void play_earcon();
    void refreshList();
    void on_list2_change(wxEvent* event = nullptr);
    StatusPtr get_current_status();
    // Sets state fields ("favourited", "reblogged", "bookmarked", "muted" as
    // booleans; "favourites_count", "boosts_count", "replies_count" as numbers)
    // on every copy of the post in the session's timelines.
    void _sync_status_state_across_buffers(mastodon& account, const std::string& status_id,
                                           const std::vector<std::pair<std::string, json>>& fields);
    MenuState _get_status_state_for_menu(const StatusPtr& status);
    bool _can_edit_status(const StatusPtr& status);

    // --- showing, hiding and the dialog registry ---
    void ToggleWindow();
    void OnHideWindow(wxEvent* event = nullptr);
    void register_dialog(wxWindow* dialog);
    void unregister_dialog(wxWindow* dialog);
    void OnActivate(wxActivateEvent& event);

    // --- the invisible interface (GUI/invisible) ---
    // Registers every binding of the merged keymap; `invisible` is true afterwards.
    void register_keys();
    // Unregisters the bindings registered last.
    void unregister_keys();
    // The default keymap with the chosen one (the `keymap` preference) merged over it.
    std::map<std::string, std::string> _load_keymap_with_inheritance();

    // --- commands: every handler of the command table by its name ---
    // The handler for a name (second names included), or nothing.
    std::function<void()> resolve_handler(const std::string& name) const;
    // Runs a handler by name; errors go to the error reporter. False when unknown.
    bool run_command(const std::string& name);
    // A key press (wx accelerator flags and key code) that matches a command's key.
    bool dispatch_key(int flags, int keycode);

    // --- navigation, find, loading, hiding and closing ---
    void OnNextTimeline(wxEvent* event = nullptr);
    void OnPrevTimeline(wxEvent* event = nullptr);
    void goto_timeline(int row);
    void OnNextAccount(wxEvent* event = nullptr);
    void OnPrevAccount(wxEvent* event = nullptr);
    std::string _get_account_display_name(mastodon& account);
    void _switch_to_account(const std::shared_ptr<mastodon>& account);
    void OnNextInThread(wxEvent* event = nullptr);
    void OnPreviousInThread(wxEvent* event = nullptr);
    void OnNextFromUser(wxEvent* event = nullptr);
    void OnPreviousFromUser(wxEvent* event = nullptr);
    void onRefresh(wxEvent* event = nullptr);
    void onPrev(wxEvent* event = nullptr);
    void onLoadHere(wxEvent* event = nullptr);
    void OnRead(wxEvent* event = nullptr);
    void OnMute(wxEvent* event = nullptr);
    void OnHide(wxEvent* event = nullptr);
    void OnManageHide(wxEvent* event = nullptr);
    void OnCloseTimeline(wxEvent* event = nullptr);
    void OnFind(wxEvent* event = nullptr);
    void OnFindNext(wxEvent* event = nullptr);
    void OnFindPrevious(wxEvent* event = nullptr);

    // --- application, audio and help commands ---
    void OnVolup(wxEvent* event = nullptr);
    void OnVoldown(wxEvent* event = nullptr);
    void OnReadme(wxEvent* event = nullptr);
    void OnCfu(wxEvent* event = nullptr);
    void OnStats(wxEvent* event = nullptr);
    void OnErrors(wxEvent* event = nullptr);
    void OnViewUserDb(wxEvent* event = nullptr);
    void OnCleanUserDb(wxEvent* event = nullptr);
    void onCopy(wxEvent* event = nullptr);
    // What Copy puts on the clipboard; empty when nothing is copied.
    std::string copy_text();
    void OnPlayExternal(wxEvent* event = nullptr);
    void OnStopAudio(wxEvent* event = nullptr);
    void OnAudioPlayer(wxEvent* event = nullptr);
    void OnTweet(wxEvent* event = nullptr);
    void OnPostContextMenu(wxEvent* event = nullptr);

    // The exit sequence; never returns (see tray.h).
    void OnClose(wxEvent* event = nullptr);

    // The find prompt; tests replace it. Nothing means Cancel.
    std::function<std::optional<std::string>(const std::string& prefill)> ask_find_text;
    // The close question ("Warning", Yes default); tests replace it. True for Yes.
    std::function<bool(const std::string& question)> ask_close_timeline;
    // The plain text viewer (the viewers set it); without one the command says
    // "Not available yet".
    std::function<void(const std::string& text)> show_text_window;
    // Whether one of a post's links is a playable media page (media playback sets it).
    std::function<bool(const std::vector<std::string>& urls)> has_playable_media_link;
    // Sets the handler of a command (by any of its names); the windows and the
    // action layer register theirs here. A command without one says "Not available yet".
    void set_handler(const std::string& name, std::function<void()> handler);

  private:
    void register_fixed_hotkeys();
    void build_menu_bar();
    void bind_handlers();
    void select_row_of_list2(int row);
    std::shared_ptr<mastodon> current_account() const;
    std::shared_ptr<timeline> current_timeline() const;
    void focus_timeline_after_move(const std::shared_ptr<mastodon>& account);
    void find_from(int start, int step, bool wrap, bool no_match_is_not_found);
    std::optional<int> find_again_cursor();
    void switch_account(int step);
    void volume(bool up);
    void on_close_event(wxCloseEvent& event);

    std::map<std::string, std::function<void()>> handlers_;
    struct KeyBinding {
        int flags;
        int keycode;
        std::string handler;
    };
    std::vector<KeyBinding> keys_;
};

// The one main window, built on first use (GUI thread, after the wx application exists).
MainGui& window();
bool window_exists();

// true when the window was raised; false for none, one being deleted, or any error.
bool safe_raise_window(wxWindow* win);

}  // namespace vantry
