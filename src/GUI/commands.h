// The program's command table: every command of the main window with its menu,
// label, keys on each system and the handler name that keymaps use as well.
// The menu bar is built from it and key presses are resolved against it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantry {

enum class CommandPlatform { linux_like, macos };

struct Command {
    const char* menu;       // the menu's label, "&Application" ...
    const char* label;      // the item's label
    const char* accel;      // key on Windows and Linux ("" = none)
    const char* mac_accel;  // key on macOS: nullptr = same as accel, "" = none
    const char* mac_label;  // label on macOS: nullptr = same as label
    const char* handler;    // the handler of MainGui that the item runs
    int standard_id = 0;    // 0, or the toolkit's id (preferences, exit)
    bool separator_before = false;
    bool mac_absent = false;  // the item does not exist on macOS
};

// Every menu item in menu order; menus in the order of menu_names().
const std::vector<Command>& command_table();
const std::vector<std::string>& menu_names();

// The label with its key ("Reply\tCtrl+R") as the toolkit takes it on that system.
std::string menu_item_text(const Command& command, CommandPlatform platform);
// The key of the item on that system, or nothing.
std::optional<std::string> command_accelerator(const Command& command, CommandPlatform platform);

// Handlers that no menu item runs (context menu and keymaps reach them).
const std::vector<std::string>& extra_handler_names();
// Second names of handlers: OnPost -> OnTweet, OnPostUrl -> OnTweetUrl, AddAlias -> OnAddAlias.
std::string canonical_handler_name(std::string_view name);
// Whether a keymap may name this handler.
bool is_known_handler(std::string_view name);

}  // namespace vantry
