/*
 * Wraps one Enchant broker and one dictionary as a spelling checker, and picks the language from
 * the environment. The opening function owns the broker until the wrapper is built, after which
 * the wrapper frees both. Without a tag, the locale's dictionary is tried before the English ones,
 * each attempt with a fresh broker.
 */
#include "os/enchant_dictionary.h"

#include <enchant.h>

#include <cstdlib>
#include <mutex>

namespace vantry {

namespace {

// One broker and one dictionary; Enchant's objects are used under one lock.
class EnchantDictionary : public SpellDictionary {
  public:
    EnchantDictionary(EnchantBroker* broker, EnchantDict* dict) : broker_(broker), dict_(dict) {}
    ~EnchantDictionary() override {
        // The dictionary belongs to the broker, so it has to be freed first.
        enchant_broker_free_dict(broker_, dict_);
        enchant_broker_free(broker_);
    }
    EnchantDictionary(const EnchantDictionary&) = delete;
    EnchantDictionary& operator=(const EnchantDictionary&) = delete;

    bool check(const std::string& word) override {
        std::lock_guard g(lock_);
        // 0: correct; above 0: misspelled; below 0: an error, taken as correct.
        return enchant_dict_check(dict_, word.data(), static_cast<ssize_t>(word.size())) <= 0;
    }

    std::vector<std::string> suggest(const std::string& word) override {
        std::lock_guard g(lock_);
        size_t n = 0;
        char** list =
            enchant_dict_suggest(dict_, word.data(), static_cast<ssize_t>(word.size()), &n);
        std::vector<std::string> out;
        if (!list) return out;
        for (size_t i = 0; i < n; ++i)
            if (list[i]) out.emplace_back(list[i]);
        // The strings were copied into the result above, so Enchant's list can go back to it here.
        enchant_dict_free_string_list(dict_, list);
        return out;
    }

  private:
    std::mutex lock_;
    EnchantBroker* broker_;
    EnchantDict* dict_;
};

}  // namespace

std::shared_ptr<SpellDictionary> open_enchant_dictionary(const std::string& tag) {
    EnchantBroker* broker = enchant_broker_init();
    if (!broker) return nullptr;
    if (tag.empty() || !enchant_broker_dict_exists(broker, tag.c_str())) {
        enchant_broker_free(broker);
        return nullptr;
    }
    EnchantDict* dict = enchant_broker_request_dict(broker, tag.c_str());
    if (!dict) {
        enchant_broker_free(broker);
        return nullptr;
    }
    return std::make_shared<EnchantDictionary>(broker, dict);
}

std::optional<std::string> default_locale_tag() {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG", "LANGUAGE"}) {
        const char* v = std::getenv(name);
        // A variable set to an empty string counts as unset, and the next one is tried.
        if (!v || !*v) continue;
        std::string tag(v);
        // LANGUAGE may hold a list of choices; the first is taken, so "de_AT:en" gives "de_AT".
        if (name == std::string("LANGUAGE")) tag = tag.substr(0, tag.find(':'));
        tag = tag.substr(0, tag.find_first_of(".@"));
        // A C locale ends the search instead of moving on: LC_ALL=C with LANG=de_AT.UTF-8 gives no
        // tag.
        if (tag.empty() || tag == "C" || tag == "POSIX") return std::nullopt;
        return tag;
    }
    return std::nullopt;
}

std::shared_ptr<SpellDictionary> open_enchant_dictionary() {
    if (auto tag = default_locale_tag())
        if (auto d = open_enchant_dictionary(*tag)) return d;
    if (auto d = open_enchant_dictionary("en_US")) return d;
    return open_enchant_dictionary("en");
}

}  // namespace vantry
