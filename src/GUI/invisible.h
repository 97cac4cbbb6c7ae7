// The invisible interface: commands that move the account's timeline and item
// cursors, speak and sound the item under the cursor and run the main window's
// commands, bound to system-wide hot keys by a keymap, so that timelines can be
// read and acted on while the window is hidden or another program has focus.
// The cursors are the main window's own; with `invisible_sync` each move is
// mirrored into its lists. The rules live in invisible_rules (no windows).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "keyboard_handler/main.h"

namespace vantry {

class invisible_interface {
  public:
    // Resolves the action name and binds (reg) or unbinds the key string through
    // the main window's hot-key handler. True when handed over, false when that
    // failed, nothing when the name reaches no command.
    std::optional<bool> register_key(const std::string& key, const std::string& name,
                                     bool reg = true);
    // The command a resolved action name runs on a key press, or an empty one.
    HotkeyFunction command_for(const std::string& name);
    // Runs a command of this interface by its action name; false when unknown.
    bool run(const std::string& name);

    void prev_tl(bool sync = false);
    void next_tl(bool sync = false);
    void focus_tl(bool sync = false);
    void goto_tl(int index, bool sync = false);
    void prev_item();
    void next_item();
    void prev_item_jump();
    void next_item_jump();
    void top_item();
    void bottom_item();
    void focus_tl_item();
    void speak_item();
    void previous_from_user();
    void next_from_user();
    void previous_in_thread();
    void next_in_thread();
    void prev_account();
    void next_account();
    void refresh();
    void speak_account();
    void close();
    void StopAudio();
    void PinToggle();
    void ContextMenu();

  private:
    void move_item(int target, bool boundary);
    void run_window_command(const std::string& name);
};

// The one instance: the main window and the options dialog reach the commands here.
extern invisible_interface inv;

}  // namespace vantry
