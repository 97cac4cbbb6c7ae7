// The id by which a command asks the account's own server about a post. A post
// read on another instance carries that instance's id, which means nothing (or
// another post) on the own server: it is looked up there first, and when it is
// not found nothing is asked at all. A Bluesky repost entry is acted on as the
// reposted post.
#pragma once

#include <optional>
#include <string>

#include "models/status.h"

namespace vantry {

class mastodon;

struct InteractionId {
    // Nothing when a post of another instance was not found on the own server.
    std::optional<std::string> id;
    // The id found by a lookup made now, for the post's `_resolved_id` (set it on
    // the GUI thread, which owns the records).
    std::optional<std::string> resolved;
};

// In order: `_resolved_id`; `_original_status_id`; for a post with `_instance_url`,
// its id on the own server ("Resolving remote post..." spoken first with `speak`;
// when it is not found "Could not resolve post", or "Error resolving: " and the
// reason, and no id); else `id`. A Bluesky repost entry's id gives the reposted
// post's URI. Makes requests: run it on a worker, with a copy of the record.
InteractionId get_interaction_id(mastodon& account, const UniversalStatus& post, bool speak = true);

// The backend's lookup of the post on the own server (`lookup_home_status_id`: a
// search that resolves the post's address); nothing when it is not found. It leaves
// the record as it is, so any thread may ask. Throws without a backend.
std::optional<std::string> find_on_home_server(mastodon& account, const UniversalStatus& post);

}  // namespace vantry
