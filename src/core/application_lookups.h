// application_lookups: the user and post lookups every command uses. They try
// the account's caches and timelines before the network, and a name lookup only
// ever yields the user whose handle is exactly that name.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "models/status.h"
#include "models/user.h"
#include "platforms/base.h"

namespace vantry {

// What the lookups need of an account session; the session implements it.
class LookupAccount {
  public:
    virtual ~LookupAccount() = default;
    // The signed-in user, or null before sign-in.
    virtual UserPtr lookup_me() const = 0;
    // The backend, or null.
    virtual PlatformAccount* lookup_platform() const = 0;
    // The items of every timeline, timelines in their order, each in display order.
    virtual std::vector<std::vector<StatusPtr>> lookup_timeline_items() const = 0;
    // The full profile of a user (the session's get_user); null when none came.
    virtual UserPtr lookup_full_user(const std::string& user_id) {
        auto* platform = lookup_platform();
        return platform ? platform->get_user(user_id) : nullptr;
    }
};

// Renders a user or a post to the text that is spoken (the templates' job).
using UserRenderer = std::function<std::string(const UniversalUser&)>;
using StatusRenderer = std::function<std::string(const UniversalStatus&)>;

// The handles for a reply: author, mentions, boosted author, quoted author,
// without the own handle and repeats, each with one "@", joined by blanks.
std::string get_users_in_status(const LookupAccount& account, const UniversalStatus& post);

// The user whose handle is exactly `name` (leading "@"s dropped): from the
// user cache, else (with `use_api`) from the server. Null when there is none;
// a search result that only resembles the name never counts. On Bluesky a DID
// ("did:...") is taken as the user's id and found by a profile lookup.
UserPtr lookup_user_name(const LookupAccount& account, const std::string& name,
                         bool use_api = true);

// The users of a post: author, boosted and quoted authors, then the mentioned users.
std::vector<UserPtr> get_user_objects_in_status(const LookupAccount& account,
                                                const UniversalStatus& post,
                                                bool exclude_self = false,
                                                bool exclude_orig = false);

// Speaks "<count> users: " and each found user's line.
void speak_user(LookupAccount& account, const std::vector<std::string>& names,
                const UserRenderer& render_user);

// The post with that id from the account's timelines, else from the server; null
// when neither has it (network failures included).
StatusPtr lookup_status(const LookupAccount& account, const std::string& id);

// The index of the first item with that id (find_status) or replying to that
// id (find_reply); -1 when none does.
int find_status(const std::vector<StatusPtr>& statuses, const std::string& id);
int find_reply(const std::vector<StatusPtr>& statuses, const std::string& id);

// Speaks the post this post replies to, "Could not find the original post." or
// "Not a reply.".
void speak_reply(const LookupAccount& account, const UniversalStatus& post,
                 const StatusRenderer& render_status);

}  // namespace vantry
