// Completing the "@" handle under the cursor: the word around the insertion
// point, the matches from the account's recently seen users (then a server
// search), the menu labels and the text with the chosen handle put in.
// Positions count code points, as the text fields do.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "models/user.h"

namespace vantry {

struct WordSpan {
    std::size_t start = 0;
    std::size_t end = 0;
};

// The longest run around `pos` without blank, tab, line feed or carriage return
// (possibly empty).
WordSpan word_at(const std::u32string& text, std::size_t pos);

inline constexpr const char* kAutocompleteNoAt =
    "Place cursor on a username starting with @ to autocomplete.";
inline constexpr const char* kAutocompleteEmpty = "Type a username after @ to autocomplete.";
inline constexpr std::size_t kSearchBelow = 10;  // fewer cache matches ask the server
inline constexpr std::size_t kMenuItems = 15;

// Lower case of any script (as far as the C library knows it).
std::string unicode_lower(const std::string& utf8);

// The cached users (newest first) whose handle, handle before its first "@", or
// display name begins with `query`, compared in lower case; each handle once.
std::vector<UserPtr> cache_matches(const std::vector<UserPtr>& users, const std::string& query);
// `matches` followed by the server's results whose handle is not yet among them.
void append_search_results(std::vector<UserPtr>& matches, const std::vector<UserPtr>& found);

// "<display name, or the handle> (@<handle>)" for the first 15 matches.
std::vector<std::string> autocomplete_labels(const std::vector<UserPtr>& matches);

struct Completion {
    std::string text;
    std::size_t insertion = 0;
};
// Replaces the word at `span` with "@" and the handle (the bare handle in the
// recipient field), adding one blank when the text after it does not begin with
// one; the insertion point goes after the replacement.
Completion complete_handle(const std::u32string& text, const WordSpan& span,
                           const std::string& handle, bool bare_handle);

}  // namespace vantry
