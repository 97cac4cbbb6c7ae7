// The composer's plain rules: its modes, which controls each mode and network
// has, the title counter, the Enter key, the visibility and language tables and
// the sound cue of a send. No widgets and no network.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/status.h"

namespace vantry {

enum class ComposerMode { post, reply, quote, edit, message };

// "post", "reply", "quote", "edit", "message": also the first word of the title.
std::string mode_word(ComposerMode mode);
// The mode a word names; nothing for any other word.
std::optional<ComposerMode> parse_mode(std::string_view word);

// Characters as the composer counts them: Unicode code points of UTF-8 text (a
// byte that starts no valid sequence counts as one), the same on every system.
std::size_t count_code_points(std::string_view utf8);
// The first `n` code points of UTF-8 text.
std::string first_code_points(std::string_view utf8, std::size_t n);
// UTF-8 <-> code points.
std::u32string to_u32(std::string_view utf8);
std::string to_utf8(std::u32string_view text);

// 0 when either is 0; else length / maximum * 100 in double precision, truncated
// (29 of 100 gives 28, as the product falls just below 29).
int length_percent(std::size_t length, int maximum);
// "<mode> - <length> of <maximum> characters (<percent> Percent)".
std::string composer_title(ComposerMode mode, std::size_t length, int maximum);

// The Enter rule of the text field.
enum class EnterKey { main, keypad, other };
struct KeyModifiers {
    bool control = false;  // Control, or Command on macOS as the toolkit reports it
    bool shift = false;
    bool alt = false;
    bool meta = false;
    bool any() const { return control || shift || alt || meta; }
};
// True when the key sends the post; false when it goes on to the text field.
bool enter_sends(bool ctrl_enter_to_send, EnterKey key, const KeyModifiers& modifiers);

// The visibility choice: rows "Public", "Unlisted", "Followers Only",
// "Direct Message" for the codes public, unlisted, private, direct.
struct VisibilityChoice {
    const char* shown;
    const char* code;
};
const std::vector<VisibilityChoice>& visibility_choices();
inline constexpr int kDirectMessageRow = 3;
// The row of a code; 0 for a code the table lacks.
int visibility_row_for(std::string_view code);
// The code of a row; "public" for no row (-1) or a row outside the table.
std::string visibility_code_for(int row);

// The 31 post languages: row 0 "Auto-detect" stands for no language.
struct LanguageChoice {
    const char* name;
    const char* code;  // null for row 0
};
const std::vector<LanguageChoice>& language_choices();
// The first row whose code equals `code`; 0 when none does (or `code` is null).
int language_row_for(const std::optional<std::string>& code);
// The code of a row; nothing for row 0, no row or a row outside the table.
std::optional<std::string> language_code_for(int row);

// Which controls a composer has, by mode and by what the account's network offers
// (`supports` answers a feature key as the session's supports_feature does).
struct ComposerControls {
    bool recipient = false;
    bool original_post = false;
    bool visibility = false;
    bool content_warning = false;
    bool language = false;
    bool media = false;
    bool schedule = false;
    bool poll = false;
    bool thread = false;
    bool operator==(const ComposerControls&) const = default;
};
ComposerControls composer_controls(ComposerMode mode,
                                   const std::function<bool(std::string_view)>& supports);

// The cue of a successful send: "send_message" in message mode and whenever the
// visibility choice shows "Direct Message"; else "send_reply" for replies and
// quotes, "send_post" for posts and edits.
std::string send_cue(ComposerMode mode, int visibility_row);

// The answered or quoted post as the "Original post" field shows it: the author's
// display name (the handle when empty), ": " and the post's plain text.
std::string original_post_text(const UniversalStatus& status);

}  // namespace vantry
