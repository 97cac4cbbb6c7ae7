// Spell checking a 2,000-word post with the system's en_US dictionary (Enchant)
// must cost little more than the dictionary's own checks of the same words.
// Prints counter `ratio` = whole check / the dictionary's checks of the distinct
// words it asked about (target: <= 1.3). Each iteration checks a new post: a
// tenth of its words are misspellings made for that iteration.
#include "composer/spell_check.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "models/user.h"
#include "os/enchant_dictionary.h"

namespace {

// Plain words of the en_US word list (the dictionary's own file), without affix flags.
std::vector<std::string> english_words() {
    std::ifstream in("/usr/share/hunspell/en_US.dic");
    std::vector<std::string> out;
    std::string line;
    std::getline(in, line);  // the count
    while (std::getline(in, line)) {
        std::string w = line.substr(0, line.find('/'));
        bool plain = w.size() >= 2;
        for (char c : w) plain = plain && ((c >= 'a' && c <= 'z') || c == '\'');
        if (plain) out.push_back(w);
    }
    return out;
}

std::string suffix_of(std::size_t n) {
    std::string s;
    do {
        s.push_back(static_cast<char>('q' + n % 8));
        n /= 8;
    } while (n);
    return s;
}

// A post of 2,000 words: sentences with capitals and commas, a link, a handle and a
// hashtag now and then, and a tenth of the words misspelled for this iteration.
std::string make_post(const std::vector<std::string>& words, std::size_t iteration) {
    std::mt19937 rng(12345);
    std::uniform_int_distribution<std::size_t> pick(0, words.size() - 1);
    std::string post;
    for (int i = 0; i < 2000; ++i) {
        std::string w = words[pick(rng)];
        if (i % 10 == 3) w += suffix_of(iteration * 200 + static_cast<std::size_t>(i) / 10);
        if (i % 12 == 0 && !w.empty()) w[0] = static_cast<char>(w[0] - 'a' + 'A');
        post += w;
        if (i % 97 == 50) post += " https://example.org/page/" + std::to_string(i);
        if (i % 131 == 7) post += " @someone" + std::to_string(i);
        if (i % 151 == 9) post += " #topic" + std::to_string(i);
        post += (i % 15 == 14) ? ". " : (i % 7 == 6 ? ", " : " ");
    }
    return post;
}

// The words the check asks the dictionary about: each once, two letters or more.
std::vector<std::string> distinct_words(const std::string& post) {
    std::unordered_set<std::string> seen;
    std::vector<std::string> out;
    for (auto& w : vantry::words_to_check(post))
        if (seen.insert(vantry::ascii_lower(w)).second && w.size() >= 2) out.push_back(w);
    return out;
}

void BM_SpellCheckPost(benchmark::State& state) {
    auto dict = vantry::open_enchant_dictionary("en_US");
    if (!dict) {
        state.SkipWithError("no en_US dictionary (hunspell-en-us)");
        return;
    }
    const auto words = english_words();
    if (words.size() < 1000) {
        state.SkipWithError("the en_US word list could not be read");
        return;
    }
    using clock = std::chrono::steady_clock;
    clock::duration total{}, dictionary{};
    std::size_t iteration = 0, misspelled = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string post = make_post(words, iteration++);
        const auto asked = distinct_words(post);
        state.ResumeTiming();

        auto t0 = clock::now();
        auto bad = vantry::find_misspelled(post, *dict);
        benchmark::DoNotOptimize(bad);
        auto t1 = clock::now();
        std::size_t rejected = 0;
        for (const auto& w : asked) rejected += dict->check(w) ? 0 : 1;
        benchmark::DoNotOptimize(rejected);
        auto t2 = clock::now();
        total += t1 - t0;
        dictionary += t2 - t1;
        misspelled = bad.size();
        if (rejected != bad.size()) state.SkipWithError("the walk and the dictionary disagree");
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["check_us"] = std::chrono::duration<double, std::micro>(total).count() / n;
    state.counters["dictionary_us"] =
        std::chrono::duration<double, std::micro>(dictionary).count() / n;
    state.counters["misspelled"] = static_cast<double>(misspelled);
    state.counters["ratio"] = std::chrono::duration<double>(total).count() /
                              std::chrono::duration<double>(dictionary).count();
}
BENCHMARK(BM_SpellCheckPost)->Unit(benchmark::kMillisecond);

}  // namespace
