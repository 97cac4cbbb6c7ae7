// Spell checking: which words are asked about, the misspelled list, the walk of
// the dialog with its replacements, with a word-list dictionary and once with
// the system's en_US dictionary through Enchant.
#include "composer/spell_check.h"

#include <gtest/gtest.h>

#include <set>

#include "os/enchant_dictionary.h"

namespace vantry {
namespace {

// Knows the words it is given (as written) and suggests from a table.
class WordList : public SpellDictionary {
  public:
    WordList(std::set<std::string> words, std::map<std::string, std::vector<std::string>> s = {})
        : words_(std::move(words)), suggestions_(std::move(s)) {}
    bool check(const std::string& w) override {
        checked.push_back(w);
        return words_.count(w) > 0;
    }
    std::vector<std::string> suggest(const std::string& w) override {
        if (w == "boom") throw std::runtime_error("no suggestions today");
        auto it = suggestions_.find(w);
        return it == suggestions_.end() ? std::vector<std::string>{} : it->second;
    }
    std::vector<std::string> checked;

  private:
    std::set<std::string> words_;
    std::map<std::string, std::vector<std::string>> suggestions_;
};

TEST(SpellCheckWords, LinksHandlesTagsAndForeignLettersAreLeftOut) {
    EXPECT_EQ(words_to_check("See https://x.example/a_b and www.example.org/x now"),
              (std::vector<std::string>{"See", "and", "now"}));
    EXPECT_EQ(words_to_check("hi @alice and #rust_lang, also #日本 ok"),
              (std::vector<std::string>{"hi", "and", "also", "ok"}));
    // Contractions stay whole; quotes around a word are not part of it.
    EXPECT_EQ(words_to_check("don't 'quoted' rock'n'roll"),
              (std::vector<std::string>{"don't", "quoted", "rock'n'roll"}));
    // A run touching a digit, an underscore or a letter outside A-Z is not a word.
    EXPECT_EQ(words_to_check("abc1 x_y caf\xC3\xA9 na\xC3\xAFve plain"),
              (std::vector<std::string>{"plain"}));
}

TEST(SpellCheckWords, EachWordOnceOneLetterSkipped) {
    WordList dict({"a", "is", "This"});
    const auto bad = find_misspelled("Teh a I is teh TEH This x speling", dict);
    EXPECT_EQ(bad, (std::vector<std::string>{"Teh", "speling"}));
    // Asked once per word, as written the first time; one-letter words never.
    EXPECT_EQ(dict.checked, (std::vector<std::string>{"Teh", "is", "This", "speling"}));
}

TEST(SpellCheckReplace, WholeWordsExactCaseAndLiteralText) {
    EXPECT_EQ(replace_word("teh Teh teh tehx xteh teh.", "teh", "the", false),
              "the Teh teh tehx xteh teh.");
    EXPECT_EQ(replace_word("teh Teh teh tehx xteh teh.", "teh", "the", true),
              "the Teh the tehx xteh the.");
    // The replacement goes in as typed: no group references, no escapes.
    EXPECT_EQ(replace_word("cost teh", "teh", "$1 \\0 \\", false), "cost $1 \\0 \\");
    // The word is matched as itself, whatever characters it holds.
    EXPECT_EQ(replace_word("a.b axb", "a.b", "c", true), "c axb");
    EXPECT_EQ(replace_word("it's its", "it's", "it is", true), "it is its");
    // A word character of another script next to it is still a word character.
    EXPECT_EQ(replace_word("teh\xC3\xA9 teh", "teh", "the", true), "teh\xC3\xA9 the");
}

TEST(SpellCheckWalk, ReplaceIgnoreAndTheEnd) {
    auto dict = std::make_shared<WordList>(
        std::set<std::string>{},
        std::map<std::string, std::vector<std::string>>{
            {"teh", {"the", "ten", "tea", "a", "b", "c", "d", "e", "f", "g", "h", "i"}}});
    SpellCheckSession s(dict, {"teh", "wrld", "boom", "xyz"}, "teh Teh teh wrld boom xyz");
    auto c = s.current();
    EXPECT_FALSE(c.done);
    EXPECT_EQ(c.word, "teh");
    EXPECT_EQ(c.suggestions.size(), 10u);
    EXPECT_EQ(c.replacement, "the");
    EXPECT_EQ(c.spoken, "teh, 4 remaining");
    s.replace_all("the");
    EXPECT_EQ(s.corrected_text(), "the Teh the wrld boom xyz");
    c = s.current();
    EXPECT_EQ(c.replacement, "wrld");  // no suggestion: the word itself
    s.replace("");                     // an empty field changes nothing
    EXPECT_EQ(s.corrected_text(), "the Teh the wrld boom xyz");
    c = s.current();
    EXPECT_EQ(c.word, "boom");  // failing suggestions: an empty list
    EXPECT_TRUE(c.suggestions.empty());
    EXPECT_EQ(c.spoken, "boom, 2 remaining");
    s.ignore();
    s.ignore_all();  // the last word: the walk ends
    EXPECT_TRUE(s.current().done);
    EXPECT_EQ(s.misspelled(), (std::vector<std::string>{"teh", "wrld", "boom"}));
}

TEST(SpellCheckEnchant, TheSystemsEnglishDictionary) {
    auto dict = open_enchant_dictionary("en_US");
    ASSERT_NE(dict, nullptr) << "hunspell-en-us is installed by scripts/setup.sh";
    EXPECT_TRUE(dict->check("house"));
    EXPECT_TRUE(dict->check("don't"));
    EXPECT_FALSE(dict->check("housse"));
    const auto bad = find_misspelled("The quick brwon fox dosn't jump over teh lazy dog", *dict);
    EXPECT_EQ(bad, (std::vector<std::string>{"brwon", "dosn't", "teh"}));
    const auto s = dict->suggest("brwon");
    EXPECT_NE(std::find(s.begin(), s.end(), "brown"), s.end());
    EXPECT_EQ(open_enchant_dictionary("xx_NOPE"), nullptr);
}

TEST(SpellCheckEnchant, LocaleTagFromTheEnvironment) {
    const char* names[] = {"LC_ALL", "LC_CTYPE", "LANG", "LANGUAGE"};
    std::map<std::string, std::optional<std::string>> saved;
    for (const char* n : names) {
        const char* v = std::getenv(n);
        saved[n] = v ? std::optional<std::string>(v) : std::nullopt;
        unsetenv(n);
    }
    EXPECT_EQ(default_locale_tag(), std::nullopt);
    setenv("LANG", "de_AT.UTF-8@euro", 1);
    EXPECT_EQ(default_locale_tag(), "de_AT");
    setenv("LC_ALL", "C", 1);
    EXPECT_EQ(default_locale_tag(), std::nullopt);
    for (auto& [n, v] : saved) {
        if (v)
            setenv(n.c_str(), v->c_str(), 1);
        else
            unsetenv(n.c_str());
    }
}

}  // namespace
}  // namespace vantry
