// The search dialog's rule: a post search opens a search timeline, any other kind
// shows the users found. The openers are the action layer's, set at start-up.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace vantry {

class mastodon;

struct SearchActions {
    std::function<void(const std::shared_ptr<mastodon>&, const std::string& query)> search;
    std::function<void(const std::shared_ptr<mastodon>&, const std::string& query)> user_search;
};
void set_search_actions(SearchActions actions);
SearchActions search_actions();

// "search": the post search with the query as typed; any other kind: the user
// search. An opener not set says "Not available yet". GUI thread.
void run_search(const std::shared_ptr<mastodon>& account, const std::string& kind,
                const std::string& query);

}  // namespace vantry
