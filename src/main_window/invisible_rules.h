// The rules of the invisible interface, free of windows: keymap files (their
// format, where they are looked for and how a chosen keymap is merged over the
// default one), which command an action name in a keymap reaches, the cursor
// moves of its commands and the texts it speaks.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/common.h"

namespace vantry {

// Key string -> action name.
using Keymap = std::map<std::string, std::string>;

// The bindings of a keymap file's text. Lines are stripped; empty lines, lines
// without "=" and lines beginning with "#" are skipped; the first "=" splits key
// and action; a later line with the same key replaces the earlier one. A line
// that is not UTF-8 is skipped and logged (`source` names the file there).
Keymap parse_keymap_text(std::string_view text, const std::string& source = {});
// A file's bindings; a file that is missing or unreadable gives none.
Keymap read_keymap_file(const std::string& path);

// The default keymap: the first non-empty of keymaps/default.keymap in the
// working folder, keymaps/default.keymap in the configuration folder, and
// keymap.keymap in the working folder.
Keymap find_default_keymap(const std::string& working_dir, const std::string& confpath);
// The keymap named `name`: the first non-empty of <name>.keymap in the
// configuration folder's keymaps, then in the working folder's.
Keymap find_chosen_keymap(const std::string& name, const std::string& working_dir,
                          const std::string& confpath);
// The default bindings without those of every action the chosen keymap binds,
// then the chosen keymap's bindings on top.
Keymap merge_keymaps(const Keymap& base, const Keymap& chosen);
// What the interface registers for the `keymap` preference: the default alone
// for "" or "default" or a keymap that is empty everywhere, else the merge.
Keymap load_keymap_with_inheritance(const std::string& keymap_name, const std::string& working_dir,
                                    const std::string& confpath);

// Which command an action name reaches, in this order: a window command of that
// name, "on" + name, "On" + name, then a command of the invisible interface.
struct ResolvedAction {
    enum Source { window, invisible } source;
    std::string name;
    bool operator==(const ResolvedAction&) const = default;
};
std::optional<ResolvedAction> resolve_action_name(
    const std::string& name, const std::function<bool(const std::string&)>& window_has,
    const std::function<bool(const std::string&)>& invisible_has);

// The frame's own operations a keymap may name: Close (the exit sequence),
// Hide (hides without remembering it), Refresh (repaints), and ToggleWindow.
// No other operation of the window is reachable.
const std::vector<std::string>& keymap_frame_operations();
// The commands of the invisible interface by their action names.
const std::vector<std::string>& invisible_command_names();

// A move of the item cursor: where it goes, or a "boundary" and no move.
struct ItemMove {
    bool boundary = false;
    int index = 0;
    bool operator==(const ItemMove&) const = default;
};
ItemMove prev_item_move(int index, int count);
ItemMove next_item_move(int index, int count);
// Twenty items at a time; fewer than twenty left is a boundary.
ItemMove prev_item_jump_move(int index, int count);
ItemMove next_item_jump_move(int index, int count);
// The timeline row one up or down among `count`, wrapping at both ends.
int prev_timeline_row(int row, int count);
int next_timeline_row(int row, int count);

// "Home. 3 of 40, Autoread": the name, ". ", then the position ("Empty" without
// items) when asked, "Autoread" and "muted", joined by ", ".
std::string focus_text(const std::string& name, bool with_position, int index, int count,
                       bool autoread, bool muted);

// The account as speak_account says it: the handle, and on Mastodon with a
// server address " on " and its host.
std::string account_speech(const std::string& handle, bool mastodon_account,
                           const std::string& api_base_url);

// The cues of the post under the cursor, in order: "pinned", "poll", the media
// cue ("image" or "media", also for a playable media link) with `earcon_audio`,
// and one "mention" for the signed-in user with `earcon_mention` outside the
// mentions timeline. `post` is the item's post (the boosted one is taken here).
std::vector<std::string> item_cues(
    const UniversalStatus& post, bool earcon_audio, bool earcon_mention, bool mentions_timeline,
    const std::string& me_id,
    const std::function<bool(const std::vector<std::string>&)>& playable_link);

}  // namespace vantry
