// The follower-list fetch the session's follower lists use: every page must come,
// a failed one raises an error (a short list would read as fewer followers).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platforms/base.h"

namespace vantry {

// Fetches the followers (`followers` true) or the following list of a user, at
// most `max_pages` pages of `limit` users; throws on any failed page.
using FollowListFetcher =
    std::function<std::vector<UserPtr>(PlatformAccount& backend, bool followers,
                                       const std::string& user_id, int limit, int max_pages)>;

// The fetcher for backends of one network ("mastodon" has its own built in).
// A network without one uses the backend's get_followers / get_following.
void set_follow_list_fetcher(const std::string& platform_name, FollowListFetcher fetcher);

// The ids of a list, for the membership tests of the derived lists.
std::vector<UserPtr> users_in_order_where(const std::vector<UserPtr>& list,
                                          const std::vector<UserPtr>& other, bool member);

}  // namespace vantry
