// A backend without a network for the benchmarks: timelines are fed by pushed
// items, and every fetch and action answers nothing.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "models/user.h"
#include "platforms/base.h"

namespace vantry::bench {

// Implements the account interface with fixed answers, so code that needs an account can run
// without a server. Fetches return empty lists, lookups of a single post or user return null, and
// actions return false. The arguments are ignored and nothing is recorded, so a call leaves no
// trace for a later one. Items have to come from the caller, since no method here produces any.
class QuietBackend : public PlatformAccount {
  public:
    explicit QuietBackend(Application& app)
        : PlatformAccount(app, 0, "mastodon", PlatformFeatures{}) {
        // Every backend makes a cache object of its own, so two instances don't share one.
        user_cache = std::make_shared<UserCache>();
    }
    // An empty list is an ordinary answer without items, not an error: none of these methods
    // throws to signal a missing network.
    std::vector<StatusPtr> get_home_timeline(int, const FetchOptions&) override { return {}; }
    std::vector<StatusPtr> get_mentions(int, const FetchOptions&) override { return {}; }
    std::vector<NotificationPtr> get_notifications(int, const FetchOptions&) override { return {}; }
    std::vector<json> get_conversations(int, const FetchOptions&) override { return {}; }
    std::vector<StatusPtr> get_favourites(int, const FetchOptions&) override { return {}; }
    std::vector<StatusPtr> get_user_statuses(const std::string&, int,
                                             const FetchOptions&) override {
        return {};
    }
    std::vector<StatusPtr> get_list_timeline(const std::string&, int,
                                             const FetchOptions&) override {
        return {};
    }
    std::vector<StatusPtr> search_statuses(const std::string&, int, const FetchOptions&) override {
        return {};
    }
    StatusPtr get_status(const std::string&) override { return nullptr; }
    // An empty context object, where the single-post lookup above gives null.
    StatusContext get_status_context(const std::string&) override { return {}; }
    StatusPtr post(const std::string&, const std::optional<std::string>&,
                   const std::optional<std::string>&, const std::optional<std::string>&,
                   const json&) override {
        // No post is created, so there is no record to hand back; a caller has to be ready for
        // null.
        return nullptr;
    }
    // False from here on means the action was not carried out, and it is the same for doing and
    // undoing.
    bool boost(const std::string&) override { return false; }
    bool unboost(const std::string&) override { return false; }
    bool favourite(const std::string&) override { return false; }
    bool unfavourite(const std::string&) override { return false; }
    bool delete_status(const std::string&) override { return false; }
    UserPtr get_user(const std::string&) override { return nullptr; }
    std::vector<UserPtr> search_users(const std::string&, int) override { return {}; }
    bool follow(const std::string&) override { return false; }
    bool unfollow(const std::string&) override { return false; }
    bool block(const std::string&) override { return false; }
    bool unblock(const std::string&) override { return false; }
    bool mute(const std::string&) override { return false; }
    bool unmute(const std::string&) override { return false; }
    std::vector<UserPtr> get_followers(const std::string&, int, int) override { return {}; }
    std::vector<UserPtr> get_following(const std::string&, int, int) override { return {}; }
};

}  // namespace vantry::bench
