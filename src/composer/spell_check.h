// Spell checking of a post: the words a dictionary is asked about (links,
// handles and hashtags left out), and the walk through the misspelled ones that
// the Spell Check dialog shows, with its replacements.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vantry {

// A spelling dictionary (Enchant on the system; a word list in tests).
class SpellDictionary {
  public:
    virtual ~SpellDictionary() = default;
    virtual bool check(const std::string& word) = 0;
    virtual std::vector<std::string> suggest(const std::string& word) = 0;
};

// The dictionary the composer uses: the system's for the user's locale, else
// "en_US", else "en"; nothing when spell checking is not available. Chosen anew
// at every call. Tests replace the opener.
using SpellDictionaryOpener = std::function<std::shared_ptr<SpellDictionary>()>;
void set_spell_dictionary_opener(SpellDictionaryOpener opener);  // nullptr: the system's
std::shared_ptr<SpellDictionary> open_spell_dictionary();

inline constexpr const char* kSpellUnavailable =
    "Spell check not available. Install enchant library.";

// The words of a text to check, in order, before de-duplication: runs of A-Z,
// a-z and apostrophes between word boundaries (word characters: letters of any
// script, digits, "_"), after removing web links, "www." addresses, "@handles"
// and "#hashtags".
std::vector<std::string> words_to_check(const std::string& text);

// The misspelled words: each word once (the first spelling met, compared in
// lower case), words of one letter skipped, the rest checked as written.
std::vector<std::string> find_misspelled(const std::string& text, SpellDictionary& dictionary);

// `text` with the whole-word occurrences of `word` (exact case; not next to a
// word character) replaced by `replacement`, taken literally: the first only, or
// all of them.
std::string replace_word(const std::string& text, const std::string& word,
                         const std::string& replacement, bool all);

// The walk of the Spell Check dialog.
class SpellCheckSession {
  public:
    SpellCheckSession(std::shared_ptr<SpellDictionary> dictionary,
                      std::vector<std::string> misspelled, std::string text);

    // What the dialog shows for the current word.
    struct Current {
        bool done = false;  // the walk is over: speak "Spell check complete", end with OK
        std::string word;
        std::vector<std::string> suggestions;  // at most 10
        std::string replacement;               // the first suggestion, else the word
        std::string spoken;                    // "<word>, <n> remaining"
    };
    Current current() const;

    void replace(const std::string& replacement);
    void replace_all(const std::string& replacement);
    void ignore();
    void ignore_all();

    const std::string& corrected_text() const { return corrected_text_; }
    const std::vector<std::string>& misspelled() const { return misspelled_; }
    std::size_t current_index() const { return current_index_; }

  private:
    std::shared_ptr<SpellDictionary> dictionary_;
    std::vector<std::string> misspelled_;
    std::string corrected_text_;
    std::size_t current_index_ = 0;
};

inline constexpr const char* kSpellComplete = "Spell check complete";

}  // namespace vantry
