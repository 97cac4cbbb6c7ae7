/*
 * Turns the JSON versions of a post into list rows, body text and a details summary. The rows run
 * newest first while the vector runs oldest first, so edit_history_rows and edit_history_version
 * must keep the same reversal for a row to open its own version. Missing or mistyped text,
 * mentions and media are left out.
 */
#include "viewers/edit_history_model.h"

#include "platforms/mastodon/models.h"
#include "render/text_utils.h"

namespace vantry {

namespace {

std::string text_member(const json& v, const char* name) {
    if (!v.is_object()) return {};
    auto it = v.find(name);
    return it != v.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::vector<std::string> edit_history_rows(const std::vector<json>& history, const DateText& date) {
    std::vector<std::string> rows;
    const std::size_t count = history.size();
    for (std::size_t n = 0; n < count; ++n) {
        const json& version = history[count - 1 - n];
        // Stays "Unknown" when created_at is absent, null or cannot be parsed. contains() has to
        // come first, since operator[] on a const object needs the key to exist.
        std::string when = "Unknown";
        if (version.is_object() && version.contains("created_at") &&
            !version["created_at"].is_null())
            if (auto t = parse_datetime(version["created_at"])) when = date(*t);
        // Tested first, so a lone version is called current and not original. Four versions read
        // Current version, Version 3 (4 - 1), Version 2, Original.
        if (n == 0)
            rows.push_back("Current version - " + when);
        else if (n == count - 1)
            rows.push_back("Original - " + when);
        else
            rows.push_back("Version " + std::to_string(count - n) + " - " + when);
    }
    return rows;
}

const json* edit_history_version(const std::vector<json>& history, int row) {
    const int count = static_cast<int>(history.size());
    // Of three versions, row 0 gives index 2 and row 3 gives -1, which is refused. The pointer
    // returned leads into the caller's vector, so it holds only while that is unchanged.
    const int at = count - 1 - row;
    if (row < 0 || at < 0 || at >= count) return nullptr;
    return &history[static_cast<std::size_t>(at)];
}

std::string edit_history_content(const json& version) {
    std::vector<UniversalMention> mentions;
    if (version.is_object())
        if (auto it = version.find("mentions"); it != version.end() && it->is_array())
            for (const auto& m : *it)
                if (m.is_object()) mentions.push_back(mastodon_mention_to_universal(m));
    return html_to_text_for_edit(text_member(version, "content"), mentions);
}

std::string edit_history_details(const json& version) {
    std::vector<std::string> lines;
    const std::string spoiler = text_member(version, "spoiler_text");
    if (!spoiler.empty()) lines.push_back("Content Warning: " + spoiler);
    if (version.is_object()) {
        if (auto it = version.find("sensitive");
            it != version.end() && it->is_boolean() && it->get<bool>())
            lines.push_back("Marked as sensitive");
        if (auto it = version.find("media_attachments");
            it != version.end() && it->is_array() && !it->empty())
            lines.push_back("Media attachments: " + std::to_string(it->size()));
        // A poll counts as soon as the member is not null, whatever it holds.
        if (auto it = version.find("poll"); it != version.end() && !it->is_null())
            lines.push_back("Has poll");
    }
    if (lines.empty()) return "No additional details";
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
    return out;
}

}  // namespace vantry
