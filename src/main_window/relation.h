// The signed-in user's relation to one other user, as the item commands and the
// context menu need it: on Mastodon from the relationships answer of the server,
// on Bluesky from the viewer state the server sent with the user's record.
// The request runs on the caller's thread: call it from a worker.
#pragma once

#include <optional>

#include "models/common.h"

namespace vantry {

class mastodon;

struct Relation {
    bool following = false;
    bool muting = false;
    bool blocking = false;
    bool showing_reblogs = true;  // absent in an answer counts as shown
};

// The first record of a Mastodon relationships answer; nothing when the answer
// is not a list of at least one object.
std::optional<Relation> relation_from_relationships_answer(const json& answer);
// A Bluesky viewer state: following and blocking when set (not null), muted by
// its truth; nothing when there is no viewer object.
std::optional<Relation> relation_from_viewer_state(const json& viewer);

// Learns the relation: Mastodon asks the server for the user's id, Bluesky reads
// the record's viewer state. Nothing when it cannot be learnt (no id, no client,
// a failed request, no viewer state); the error of a failed request is given in
// `error` when asked for.
std::optional<Relation> learn_relation(const mastodon& session, const UniversalUser& user,
                                       std::string* error = nullptr);

}  // namespace vantry
