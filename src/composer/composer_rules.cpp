/*
 * Holds the composer's rules as functions without window or network access. The UTF-8 helpers
 * share sequence_length, so counting, cutting and converting agree on where each code point
 * starts, even in malformed text. The visibility and language tables tie a list row to its code;
 * lookups run both ways and fall back to a default row or code for unknown input. The remaining
 * functions derive the title, the send key, the controls of a mode, the cue and the quoted text
 * from their arguments.
 */
#include "composer/composer_rules.h"

#include "render/text_utils.h"

namespace vantry {

std::string mode_word(ComposerMode mode) {
    switch (mode) {
        case ComposerMode::post:
            return "post";
        case ComposerMode::reply:
            return "reply";
        case ComposerMode::quote:
            return "quote";
        case ComposerMode::edit:
            return "edit";
        case ComposerMode::message:
            return "message";
    }
    // Reached only by a value outside the enumerators.
    return "post";
}

// Compares with mode_word, so the two cannot drift apart, but a new mode must be added to this
// list too. The match is exact, including case.
std::optional<ComposerMode> parse_mode(std::string_view word) {
    for (ComposerMode m : {ComposerMode::post, ComposerMode::reply, ComposerMode::quote,
                           ComposerMode::edit, ComposerMode::message})
        if (word == mode_word(m)) return m;
    return std::nullopt;
}

namespace {

// Length of the valid UTF-8 sequence at text[i], or 0 when none starts there.
std::size_t sequence_length(std::string_view text, std::size_t i) {
    // The high bits of the first byte give the length, and min is the smallest code point that
    // needs that many bytes.
    const auto b = static_cast<unsigned char>(text[i]);
    std::size_t n;
    char32_t min;
    if (b < 0x80) return 1;
    if ((b & 0xE0) == 0xC0) {
        n = 2;
        min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        n = 3;
        min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        n = 4;
        min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid; this also keeps the loop below within
    // bounds.
    if (i + n > text.size()) return 0;
    // The mask keeps the payload bits of the first byte: 0x1F for two bytes, 0x0F for three, 0x07
    // for four.
    char32_t cp = b & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
        const auto c = static_cast<unsigned char>(text[i + k]);
        if ((c & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (c & 0x3F);
    }
    // Rejects overlong forms, values past Unicode's end and surrogates. The bytes C0 80 decode to
    // 0, below the minimum of 0x80, so they do not count as a sequence.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

// Does no checks of its own: n must be the nonzero result of sequence_length for the same
// position.
char32_t decode_at(std::string_view text, std::size_t i, std::size_t n) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (n == 1) return b;
    char32_t cp = b & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    return cp;
}

}  // namespace

std::size_t count_code_points(std::string_view utf8) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < utf8.size(); ++count) {
        const std::size_t n = sequence_length(utf8, i);
        // An invalid byte counts as one, which also guarantees progress. The bytes C3 A9 FF count
        // as 2.
        i += n ? n : 1;
    }
    return count;
}

// Cuts between sequences, never inside one; a text shorter than n comes back whole.
std::string first_code_points(std::string_view utf8, std::size_t n) {
    std::size_t i = 0;
    for (std::size_t count = 0; i < utf8.size() && count < n; ++count) {
        const std::size_t len = sequence_length(utf8, i);
        i += len ? len : 1;
    }
    return std::string(utf8.substr(0, i));
}

std::u32string to_u32(std::string_view utf8) {
    std::u32string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const std::size_t n = sequence_length(utf8, i);
        if (n == 0) {
            // One replacement character per invalid byte keeps the result's size equal to
            // count_code_points, so positions fit both forms.
            out.push_back(0xFFFD);
            ++i;
        } else {
            out.push_back(decode_at(utf8, i, n));
            i += n;
        }
    }
    return out;
}

std::string to_utf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) {
        // Surrogates have no valid UTF-8 form and become U+FFFD, as do values above 0x10FFFF in
        // the last branch.
        if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            // U+00E9 gives 0xC0 | 3 and 0x80 | 0x29, the bytes C3 A9.
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c <= 0x10FFFF) {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out += "\xEF\xBF\xBD";
        }
    }
    return out;
}

// Rounds down and is not capped: 499 of 500 gives 99, and 750 of 500 gives 150. The test for a
// limit of 0 or less avoids the division.
int length_percent(std::size_t length, int maximum) {
    if (length == 0 || maximum <= 0) return 0;
    return static_cast<int>(static_cast<double>(length) / static_cast<double>(maximum) * 100.0);
}

// A post of 250 with a limit of 500 reads "post - 250 of 500 characters (50 Percent)".
std::string composer_title(ComposerMode mode, std::size_t length, int maximum) {
    return mode_word(mode) + " - " + std::to_string(length) + " of " + std::to_string(maximum) +
           " characters (" + std::to_string(length_percent(length, maximum)) + " Percent)";
}

// With the preference on, Control is enough whatever else is held; with it off, any modifier keeps
// Enter from sending.
bool enter_sends(bool ctrl_enter_to_send, EnterKey key, const KeyModifiers& modifiers) {
    if (key != EnterKey::main) return false;
    if (ctrl_enter_to_send) return modifiers.control;
    return !modifiers.any();
}

// The order matters: rows are passed around as indexes, and send_cue compares one with
// kDirectMessageRow.
const std::vector<VisibilityChoice>& visibility_choices() {
    static const std::vector<VisibilityChoice> rows = {{"Public", "public"},
                                                       {"Unlisted", "unlisted"},
                                                       {"Followers Only", "private"},
                                                       {"Direct Message", "direct"}};
    return rows;
}

// An unknown code selects row 0, Public.
int visibility_row_for(std::string_view code) {
    const auto& rows = visibility_choices();
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (code == rows[i].code) return static_cast<int>(i);
    return 0;
}

// Accepts -1, the view's value for no selection, and answers "public" for any row outside the
// table.
std::string visibility_code_for(int row) {
    const auto& rows = visibility_choices();
    if (row < 0 || row >= static_cast<int>(rows.size())) return "public";
    return rows[static_cast<std::size_t>(row)].code;
}

// Row 0 has a null code and must stay first, since both lookups below treat it as no language.
const std::vector<LanguageChoice>& language_choices() {
    static const std::vector<LanguageChoice> rows = {
        {"Auto-detect", nullptr}, {"English", "en"},    {"Spanish", "es"},    {"French", "fr"},
        {"German", "de"},         {"Italian", "it"},    {"Portuguese", "pt"}, {"Japanese", "ja"},
        {"Chinese", "zh"},        {"Korean", "ko"},     {"Russian", "ru"},    {"Arabic", "ar"},
        {"Hindi", "hi"},          {"Dutch", "nl"},      {"Polish", "pl"},     {"Turkish", "tr"},
        {"Swedish", "sv"},        {"Danish", "da"},     {"Norwegian", "no"},  {"Finnish", "fi"},
        {"Greek", "el"},          {"Czech", "cs"},      {"Hungarian", "hu"},  {"Romanian", "ro"},
        {"Thai", "th"},           {"Vietnamese", "vi"}, {"Indonesian", "id"}, {"Malay", "ms"},
        {"Hebrew", "he"},         {"Ukrainian", "uk"},  {"Catalan", "ca"}};
    return rows;
}

int language_row_for(const std::optional<std::string>& code) {
    if (!code) return 0;
    const auto& rows = language_choices();
    // Starts at 1 because comparing a string with row 0's null code is undefined.
    for (std::size_t i = 1; i < rows.size(); ++i)
        if (*code == rows[i].code) return static_cast<int>(i);
    return 0;
}

std::optional<std::string> language_code_for(int row) {
    const auto& rows = language_choices();
    // Row 0 and -1 both mean that no language is sent.
    if (row <= 0 || row >= static_cast<int>(rows.size())) return std::nullopt;
    return std::string(rows[static_cast<std::size_t>(row)].code);
}

ComposerControls composer_controls(ComposerMode mode,
                                   const std::function<bool(std::string_view)>& supports) {
    // An empty supports function counts as supporting nothing.
    auto has = [&](std::string_view key) { return supports && supports(key); };
    ComposerControls c;
    if (mode == ComposerMode::message) {
        c.recipient = true;
        // A message keeps the other controls at their defaults, whatever the platform supports.
        return c;
    }
    c.original_post = mode == ComposerMode::reply || mode == ComposerMode::quote;
    c.visibility = has("visibility");
    c.language = true;
    // A quote sends only its text, visibility and language, and an edit neither
    // schedules nor adds a poll: controls whose values would go nowhere are left out.
    c.content_warning = has("content_warning") && mode != ComposerMode::quote;
    c.media = has("media_attachments") && mode != ComposerMode::quote;
    c.schedule = has("scheduling") && (mode == ComposerMode::post || mode == ComposerMode::reply);
    c.poll = has("polls") && mode == ComposerMode::post;
    c.thread = mode == ComposerMode::post || mode == ComposerMode::reply;
    return c;
}

std::string send_cue(ComposerMode mode, int visibility_row) {
    // Tested first, so a reply with direct visibility sounds like a message, not a reply.
    if (mode == ComposerMode::message || visibility_row == kDirectMessageRow) return "send_message";
    if (mode == ComposerMode::reply || mode == ComposerMode::quote) return "send_reply";
    return "send_post";
}

std::string original_post_text(const UniversalStatus& status) {
    std::string name;
    // The handle stands in for an empty display name; without an account the name stays empty and
    // the result begins with ": ".
    if (status.account)
        name = status.account->display_name.empty() ? status.account->acct
                                                    : status.account->display_name;
    // Plain text is preferred; the HTML content is stripped only when there is none.
    const std::string text = status.text.empty() ? strip_html(status.content) : status.text;
    return name + ": " + text;
}

}  // namespace vantry
