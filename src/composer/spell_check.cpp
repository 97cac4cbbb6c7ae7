/*
 * Finds misspelled words in a post and walks the user through correcting them. find_misspelled
 * takes the words from words_to_check, which drops links, handles and hashtags, and asks the
 * dictionary about each distinct one. A SpellCheckSession then holds that list, an index into it
 * and the text corrected so far; each decision changes the text, the list or the index, and
 * current() describes the word now at the index. The dictionary comes from a replaceable opener
 * guarded by a lock.
 */
#include "composer/spell_check.h"

#include <mutex>
#include <unordered_set>

#include "models/user.h"
#include "os/enchant_dictionary.h"
#include "render/text_utils.h"

namespace vantry {

namespace {

std::mutex g_opener_lock;
SpellDictionaryOpener g_opener;

// `text` without every match of `pattern`.
std::string without(const std::string& text, const Pcre2Regex& pattern) {
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    Pcre2Regex::Match m;
    // The first search checks the text's UTF-8 once; the later ones skip the check.
    for (bool first = true; from < text.size(); first = false) {
        const bool found =
            first ? pattern.search(text, from, m) : pattern.search_checked(text, from, m);
        // An empty match would leave `from` where it is and loop forever, so it ends the search.
        if (!found || m.end <= m.begin) break;
        out.append(text, from, m.begin - from);
        from = m.end;
    }
    out.append(text, from, std::string::npos);
    return out;
}

// Every ASCII character but letters and digits escaped: the word stands for itself.
std::string escape_for_pattern(const std::string& word) {
    std::string out;
    for (char c : word) {
        const auto u = static_cast<unsigned char>(c);
        const bool alnum =
            (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
        // Bytes of multi-byte UTF-8 characters stay unescaped, since a backslash between them
        // would break the sequence. "can't" becomes "can\'t".
        if (u < 0x80 && !alnum) out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

}  // namespace

void set_spell_dictionary_opener(SpellDictionaryOpener opener) {
    std::lock_guard g(g_opener_lock);
    g_opener = std::move(opener);
}

// Null means that no dictionary could be opened; a failing opener is not passed on as an
// exception.
std::shared_ptr<SpellDictionary> open_spell_dictionary() {
    SpellDictionaryOpener opener;
    {
        std::lock_guard g(g_opener_lock);
        opener = g_opener;
    }
    try {
        return opener ? opener() : open_enchant_dictionary();
    } catch (const std::exception&) {
        return nullptr;
    }
}

std::vector<std::string> words_to_check(const std::string& text) {
    static const Pcre2Regex links("https?://\\S+");
    static const Pcre2Regex www("www\\.\\S+");
    static const Pcre2Regex handles("@\\w+");
    static const Pcre2Regex hashtags("#\\w+");
    static const Pcre2Regex word("\\b[A-Za-z']+\\b");
    const std::string cleaned =
        without(without(without(without(text, links), www), handles), hashtags);
    std::vector<std::string> out;
    Pcre2Regex::Match m;
    // The words come out in text order with repeats kept; find_misspelled removes those.
    for (std::size_t from = 0; from < cleaned.size();) {
        const bool found =
            from == 0 ? word.search(cleaned, from, m) : word.search_checked(cleaned, from, m);
        if (!found || m.end <= m.begin) break;
        out.emplace_back(cleaned, m.begin, m.end - m.begin);
        from = m.end;
    }
    return out;
}

std::vector<std::string> find_misspelled(const std::string& text, SpellDictionary& dictionary) {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    for (auto& w : words_to_check(text)) {
        // Case is ignored for repeats and the first spelling is the one reported: "Teh teh" gives
        // only "Teh".
        if (!seen.insert(ascii_lower(w)).second) continue;
        // Single letters are never reported.
        if (w.size() < 2) continue;
        if (!dictionary.check(w)) out.push_back(std::move(w));
    }
    return out;
}

std::string replace_word(const std::string& text, const std::string& word,
                         const std::string& replacement, bool all) {
    // An empty word would give a pattern that matches without consuming text, and the loop below
    // relies on each match moving `from` forward.
    if (word.empty()) return text;
    // Lookarounds instead of \b, because a word may begin or end with an apostrophe, where \b
    // would demand a letter on the other side. "cat" is found in "a cat." but not in "cats".
    const std::string pattern = "(?<!\\w)" + escape_for_pattern(word) + "(?!\\w)";
    Pcre2Regex re(pattern.c_str());
    std::string out;
    std::size_t from = 0;
    Pcre2Regex::Match m;
    for (bool first = true; from <= text.size(); first = false) {
        if (!(first ? re.search(text, from, m) : re.search_checked(text, from, m))) break;
        out.append(text, from, m.begin - from);
        out += replacement;  // literally: "$1" or "\" stay as typed
        // Searching goes on behind the match in the original text, so a replacement that contains
        // the word is not replaced again.
        from = m.end;
        if (!all) break;
    }
    out.append(text, std::min(from, text.size()), std::string::npos);
    return out;
}

// The list should come from the same text, since the replacements look its words up there.
SpellCheckSession::SpellCheckSession(std::shared_ptr<SpellDictionary> dictionary,
                                     std::vector<std::string> misspelled, std::string text)
    : dictionary_(std::move(dictionary)),
      misspelled_(std::move(misspelled)),
      corrected_text_(std::move(text)) {}

// Changes nothing, so it can be called again for the same word; the suggestions are asked for each
// time.
SpellCheckSession::Current SpellCheckSession::current() const {
    Current c;
    if (current_index_ >= misspelled_.size()) {
        c.done = true;
        return c;
    }
    c.word = misspelled_[current_index_];
    c.replacement = c.word;
    try {
        if (dictionary_) c.suggestions = dictionary_->suggest(c.word);
    } catch (const std::exception&) {
        // A failing dictionary costs only the suggestions; the word can still be corrected by hand
        // or ignored.
        c.suggestions.clear();
    }
    if (c.suggestions.size() > 10) c.suggestions.resize(10);
    // The first suggestion is the proposed replacement; without any, the word itself stays
    // proposed.
    if (!c.suggestions.empty()) c.replacement = c.suggestions.front();
    // The count includes the current word: the first of three is spoken with "3 remaining".
    c.spoken = c.word + ", " + std::to_string(misspelled_.size() - current_index_) + " remaining";
    return c;
}

// Changes the first occurrence still in the corrected text. An empty replacement leaves the text
// alone but moves on, as ignore() does.
void SpellCheckSession::replace(const std::string& replacement) {
    if (current_index_ >= misspelled_.size()) return;
    if (!replacement.empty())
        corrected_text_ =
            replace_word(corrected_text_, misspelled_[current_index_], replacement, false);
    ++current_index_;
}

// Differs from replace() only in changing all the matches; the index still moves by one.
void SpellCheckSession::replace_all(const std::string& replacement) {
    if (current_index_ >= misspelled_.size()) return;
    if (!replacement.empty())
        corrected_text_ =
            replace_word(corrected_text_, misspelled_[current_index_], replacement, true);
    ++current_index_;
}

void SpellCheckSession::ignore() {
    if (current_index_ < misspelled_.size()) ++current_index_;
}

// The index stays put, because erasing the current entry slides the next word into its place. This
// relies on no earlier entry being the same word in another case, which holds for a list from
// find_misspelled.
void SpellCheckSession::ignore_all() {
    if (current_index_ >= misspelled_.size()) return;
    const std::string current = ascii_lower(misspelled_[current_index_]);
    std::erase_if(misspelled_, [&](const std::string& w) { return ascii_lower(w) == current; });
}

}  // namespace vantry
