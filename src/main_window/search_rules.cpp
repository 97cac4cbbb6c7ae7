/*
 * Holds the two search callbacks under a mutex and picks one by kind; an empty kind also goes to
 * the user search.
 */
#include "main_window/search_rules.h"

#include <mutex>

#include "speak.h"

namespace vantry {

namespace {
std::mutex g_lock;
SearchActions g_actions;
}  // namespace

void set_search_actions(SearchActions actions) {
    std::lock_guard g(g_lock);
    g_actions = std::move(actions);
}

SearchActions search_actions() {
    std::lock_guard g(g_lock);
    return g_actions;
}

void run_search(const std::shared_ptr<mastodon>& account, const std::string& kind,
                const std::string& query) {
    if (!account) return;
    // A copy: the lock is free while the opener runs, and `opener` refers into it until then.
    const auto actions = search_actions();
    const auto& opener = kind == "search" ? actions.search : actions.user_search;
    if (!opener) {
        speak("Not available yet");
        return;
    }
    opener(account, query);
}

}  // namespace vantry
