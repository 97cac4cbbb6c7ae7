/*
 * Turns keymap text into maps from key to action, lays a chosen map over the default one, and
 * works out cursor moves and spoken texts from plain values. Loading runs from the file search
 * through line parsing to the merge; an empty map means "nothing here", which makes the search go
 * on to the next path. Action names are matched separately by resolve_action_name, through two
 * callbacks. The cursor moves depend only on their arguments, so callers pass the current index
 * and count each time.
 */
#include "main_window/invisible_rules.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "core/url_text.h"
#include "logging_config.h"
#include "models/status.h"
#include "render/application_render.h"
#include "sound.h"

namespace vantry {

namespace {

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates).
bool valid_utf8(std::string_view s) {
    // Each lead byte sets how many bytes follow, its own payload bits and the smallest code point
    // that length may encode. For example C3 A9 gives 3, then (3 << 6) | 0x29 = 0xE9, which passes
    // the 0x80 minimum; C0 80 gives 0 and is refused as overlong.
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        int extra;
        unsigned min;
        unsigned cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1, min = 0x80, cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, min = 0x800, cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, min = 0x10000, cp = c & 0x07;
        } else {
            return false;
        }
        // The last continuation byte sits at i + extra, so that index must lie inside the text;
        // otherwise the loop below would read past a sequence cut off at the end.
        if (i + static_cast<std::size_t>(extra) >= s.size()) return false;
        for (int k = 1; k <= extra; ++k) {
            const auto d = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += static_cast<std::size_t>(extra) + 1;
    }
    return true;
}

}  // namespace

Keymap parse_keymap_text(std::string_view text, const std::string& source) {
    Keymap out;
    // A byte-order mark that some editors write is not part of the first key.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    int number = 0;
    std::size_t start = 0;
    // `<=` lets the text after the last newline count as a line, and the npos case below moves
    // `start` past the size to end the loop. An empty text gives one empty line, which is skipped.
    while (start <= text.size()) {
        const auto nl = text.find('\n', start);
        const std::string_view raw =
            text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        start = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
        // Counted before any skip, so the number logged is the line's place in the file, blank
        // lines and comments included.
        ++number;
        if (!valid_utf8(raw)) {
            get_logger().warning("Keymap " + (source.empty() ? std::string("text") : source) +
                                 ": line " + std::to_string(number) +
                                 " is not UTF-8 and was skipped");
            continue;
        }
        const std::string line = trim(raw);
        // Only a `#` at the start of the stripped line makes a comment: `k=Close # quit` binds k
        // to `Close # quit`.
        if (line.empty() || line[0] == '#') continue;
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        // `a = b=c` binds `a` to `b=c`. An empty key or action is stored as it is.
        out[trim(std::string_view(line).substr(0, eq))] =
            trim(std::string_view(line).substr(eq + 1));
    }
    return out;
}

Keymap read_keymap_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::stringstream ss;
    ss << in.rdbuf();
    return parse_keymap_text(ss.str(), path);
}

namespace {

std::string join(const std::string& dir, const std::string& a, const std::string& b = {}) {
    // An empty folder becomes `.`, because a path beginning with "/" would start at the root of
    // the file system.
    std::string path = dir.empty() ? std::string(".") : dir;
    path += "/" + a;
    if (!b.empty()) path += "/" + b;
    return path;
}

// A file holding only comments or skipped lines parses to an empty map, so it is passed over like
// a missing one and the next path is tried.
Keymap first_non_empty(const std::vector<std::string>& paths) {
    for (const auto& p : paths) {
        Keymap k = read_keymap_file(p);
        if (!k.empty()) return k;
    }
    return {};
}

}  // namespace

Keymap find_default_keymap(const std::string& working_dir, const std::string& confpath) {
    return first_non_empty({join(working_dir, "keymaps", "default.keymap"),
                            join(confpath, "keymaps", "default.keymap"),
                            join(working_dir, "keymap.keymap")});
}

Keymap find_chosen_keymap(const std::string& name, const std::string& working_dir,
                          const std::string& confpath) {
    const std::string file = name + ".keymap";
    return first_non_empty({join(confpath, "keymaps", file), join(working_dir, "keymaps", file)});
}

// Bindings are dropped by action first, then replaced by key. Base {a: Like, b: Boost} with chosen
// {c: Like} gives {b: Boost, c: Like}, so the old key for Like is gone. With chosen {b: Like} the
// result is just {b: Like}, and Boost is left without a key.
Keymap merge_keymaps(const Keymap& base, const Keymap& chosen) {
    std::set<std::string> moved;
    for (const auto& [key, action] : chosen) moved.insert(action);
    Keymap out;
    for (const auto& [key, action] : base)
        if (!moved.count(action)) out[key] = action;
    for (const auto& [key, action] : chosen) out[key] = action;
    return out;
}

Keymap load_keymap_with_inheritance(const std::string& keymap_name, const std::string& working_dir,
                                    const std::string& confpath) {
    Keymap base = find_default_keymap(working_dir, confpath);
    if (keymap_name.empty() || keymap_name == "default") return base;
    Keymap chosen = find_chosen_keymap(keymap_name, working_dir, confpath);
    if (chosen.empty()) return base;
    return merge_keymaps(base, chosen);
}

std::optional<ResolvedAction> resolve_action_name(
    const std::string& name, const std::function<bool(const std::string&)>& window_has,
    const std::function<bool(const std::string&)>& invisible_has) {
    if (name.empty()) return std::nullopt;
    // All three spellings are put to the window before the invisible interface is asked.
    // `LikeToggle`, which invisible_command_names also lists, therefore goes to the window
    // whenever window_has knows `OnLikeToggle`. An empty callback counts as knowing nothing.
    for (const std::string& candidate : {name, "on" + name, "On" + name})
        if (window_has && window_has(candidate))
            return ResolvedAction{ResolvedAction::window, candidate};
    if (invisible_has && invisible_has(name))
        return ResolvedAction{ResolvedAction::invisible, name};
    return std::nullopt;
}

const std::vector<std::string>& keymap_frame_operations() {
    static const std::vector<std::string> names = {"Close", "Hide", "Refresh", "ToggleWindow"};
    return names;
}

const std::vector<std::string>& invisible_command_names() {
    static const std::vector<std::string> names = {"prev_tl",
                                                   "next_tl",
                                                   "focus_tl",
                                                   "goto_tl",
                                                   "prev_item",
                                                   "next_item",
                                                   "prev_item_jump",
                                                   "next_item_jump",
                                                   "top_item",
                                                   "bottom_item",
                                                   "focus_tl_item",
                                                   "speak_item",
                                                   "previous_from_user",
                                                   "next_from_user",
                                                   "previous_in_thread",
                                                   "next_in_thread",
                                                   "prev_account",
                                                   "next_account",
                                                   "refresh",
                                                   "speak_account",
                                                   "close",
                                                   "StopAudio",
                                                   "PinToggle",
                                                   "ContextMenu",
                                                   "CustomTimelines",
                                                   "FilterTimeline",
                                                   "AccountOptions",
                                                   "UpdateProfile",
                                                   "FollowToggle",
                                                   "MuteToggle",
                                                   "BlockToggle",
                                                   "LikeToggle",
                                                   "BoostToggle",
                                                   "BookmarkToggle",
                                                   "NextAccount",
                                                   "PrevAccount"};
    return names;
}

// For an empty list count - 1 is -1, and the outer max lifts the boundary index back to 0.
ItemMove prev_item_move(int index, int count) {
    if (count <= 0 || index <= 0) return {true, std::max(0, std::min(index, count - 1))};
    return {false, index - 1};
}

// The boundary answer is clamped to the list: index 9 in a list now 5 long comes back as 4.
ItemMove next_item_move(int index, int count) {
    if (count <= 0 || index >= count - 1) return {true, std::max(0, std::min(index, count - 1))};
    return {false, index + 1};
}

// Index 20 jumps to 0, while 19 is a boundary and stays at 19: a jump is made whole or not at all.
ItemMove prev_item_jump_move(int index, int count) {
    if (count <= 0 || index < 20) return {true, std::max(0, std::min(index, count - 1))};
    return {false, index - 20};
}

// Of 40 items, index 19 has exactly 20 after it and jumps to 39; index 20 has 19 and stays.
ItemMove next_item_jump_move(int index, int count) {
    if (count <= 0 || count - 1 - index < 20)
        return {true, std::max(0, std::min(index, count - 1))};
    return {false, index + 20};
}

// Row 0 of 5 wraps to 4; an outdated row 9 also lands on 4, through the min.
int prev_timeline_row(int row, int count) {
    if (count <= 0) return 0;
    return row - 1 < 0 ? count - 1 : std::min(row - 1, count - 1);
}

// Row 4 of 5 wraps to 0; the max lifts any negative result to 0 as well.
int next_timeline_row(int row, int count) {
    if (count <= 0) return 0;
    return row + 1 >= count ? 0 : std::max(row + 1, 0);
}

// `index` counts from 0 and is spoken from 1, so 2 of 40 is read as "3 of 40". Without any parts
// the text still ends in a full stop and a space.
std::string focus_text(const std::string& name, bool with_position, int index, int count,
                       bool autoread, bool muted) {
    std::vector<std::string> parts;
    if (with_position)
        parts.push_back(count == 0 ? std::string("Empty")
                                   : std::to_string(index + 1) + " of " + std::to_string(count));
    if (autoread) parts.push_back("Autoread");
    if (muted) parts.push_back("muted");
    std::string text = name + ". ";
    for (std::size_t i = 0; i < parts.size(); ++i) text += (i ? ", " : "") + parts[i];
    return text;
}

std::string account_speech(const std::string& handle, bool mastodon_account,
                           const std::string& api_base_url) {
    if (!mastodon_account || api_base_url.empty()) return handle;
    return handle + " on " + instance_of_url(api_base_url);
}

std::vector<std::string> item_cues(
    const UniversalStatus& post, bool earcon_audio, bool earcon_mention, bool mentions_timeline,
    const std::string& me_id,
    const std::function<bool(const std::vector<std::string>&)>& playable_link) {
    std::vector<std::string> cues;
    const UniversalStatus& p = post.reblog ? *post.reblog : post;
    if (earcon_audio) {
        if (p.is_pinned()) cues.push_back("pinned");
        if (!p.poll.is_null()) cues.push_back("poll");
        // The playable-link test runs only when no media type was found, so a post gets at most
        // one media cue.
        if (auto media = get_media_type_for_earcon(p))
            cues.push_back(*media);
        else if (playable_link && playable_link(find_urls_in_status(post)))
            cues.push_back("media");
    }
    // An empty me_id is refused, as it would match a mention whose id is empty. The break keeps a
    // user mentioned twice at one cue.
    if (earcon_mention && !mentions_timeline && !me_id.empty())
        for (const auto& m : p.mentions)
            if (m.id == me_id) {
                cues.push_back("mention");
                break;
            }
    return cues;
}

}  // namespace vantry
