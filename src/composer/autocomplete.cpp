/*
 * Finds the word around the caret, matches users against a query and splices the chosen handle
 * back into the text. Text positions are code point indexes into a u32string, so a WordSpan from
 * word_at can go straight to complete_handle, and UTF-8 is made only for the result. Matching
 * folds case through unicode_lower; cache_matches gives the first list, and append_search_results
 * extends it without repeating an account.
 */
#include "composer/autocomplete.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>

#include "composer/composer_rules.h"

namespace vantry {

namespace {

bool is_break(char32_t c) { return c == U' ' || c == U'\t' || c == U'\n' || c == U'\r'; }

// Made once and kept for the life of the process. Null only when both newlocale calls fail, and
// unicode_lower then leaves non-ASCII characters as they are.
locale_t utf8_locale() {
    static locale_t loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        return l ? l : newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
    }();
    return loc;
}

bool starts_with(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

// With "hi @al" and pos 4 the span is {3, 6}. A caret with breaks on both sides gives an empty
// span.
WordSpan word_at(const std::u32string& text, std::size_t pos) {
    pos = std::min(pos, text.size());
    std::size_t start = pos;
    while (start > 0 && !is_break(text[start - 1])) --start;
    std::size_t end = pos;
    while (end < text.size() && !is_break(text[end])) ++end;
    return {start, end};
}

std::string unicode_lower(const std::string& utf8) {
    std::u32string t = to_u32(utf8);
    locale_t loc = utf8_locale();
    for (char32_t& c : t) {
        if (c < 0x80) {
            if (c >= U'A' && c <= U'Z') c += 32;
        } else if (loc) {
            c = static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), loc));
        }
    }
    return to_utf8(t);
}

std::vector<UserPtr> cache_matches(const std::vector<UserPtr>& users, const std::string& query) {
    const std::string q = unicode_lower(query);
    std::vector<UserPtr> out;
    std::vector<std::string> seen;
    for (const auto& u : users) {
        if (!u) continue;
        const std::string acct = unicode_lower(u->acct);
        // Without an '@', find gives npos and the whole acct is the local part.
        const std::string local = acct.substr(0, acct.find('@'));
        if (!(starts_with(acct, q) || starts_with(local, q) ||
              starts_with(unicode_lower(u->display_name), q)))
            continue;
        if (std::find(seen.begin(), seen.end(), acct) != seen.end()) continue;
        seen.push_back(acct);
        out.push_back(u);
    }
    return out;
}

// Entries of `matches` must not be null. Since it grows during the loop, duplicates within `found`
// are dropped too.
void append_search_results(std::vector<UserPtr>& matches, const std::vector<UserPtr>& found) {
    for (const auto& u : found) {
        if (!u) continue;
        const std::string acct = unicode_lower(u->acct);
        bool known = false;
        for (const auto& m : matches)
            if (unicode_lower(m->acct) == acct) known = true;
        if (!known) matches.push_back(u);
    }
}

std::vector<std::string> autocomplete_labels(const std::vector<UserPtr>& matches) {
    std::vector<std::string> out;
    for (const auto& u : matches) {
        // No entry is skipped before this limit, so label i belongs to matches[i].
        if (out.size() == kMenuItems) break;
        out.push_back((u->display_name.empty() ? u->acct : u->display_name) + " (@" + u->acct +
                      ")");
    }
    return out;
}

Completion complete_handle(const std::u32string& text, const WordSpan& span,
                           const std::string& handle, bool bare_handle) {
    const std::size_t start = std::min(span.start, text.size());
    const std::size_t end = std::clamp(span.end, start, text.size());
    std::u32string replacement = to_u32(bare_handle ? handle : "@" + handle);
    const std::u32string after = text.substr(end);
    // A break already after the word serves as the separator, so no second space is added.
    if (after.empty() || !is_break(after.front())) replacement.push_back(U' ');
    Completion c;
    c.text = to_utf8(text.substr(0, start) + replacement + after);
    // For "hi @al", span {3, 6} and "alice", the replacement "@alice " has 7 characters, so the
    // caret goes to 10.
    c.insertion = start + replacement.size();
    return c;
}

}  // namespace vantry
