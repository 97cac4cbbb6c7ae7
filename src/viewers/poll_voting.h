// The poll dialog's requests: the poll fetched again from the account's own
// server before the dialog opens, and the vote. Both run on workers.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "models/status.h"
#include "viewers/poll_model.h"

namespace vantry {

class mastodon;

struct PollRefresh {
    json poll;  // the poll to show: the fresh one, else the post's own
    // False for a poll of another instance that was not found on the own server:
    // its id means nothing there, so no vote may be sent for it.
    bool votable = true;
    // The post's id on the own server when it was looked up now (its `_resolved_id`).
    std::optional<std::string> resolved;
};

// A post read on another instance is looked up on the own server and fetched from
// there for its poll; any other post's poll is fetched by its id. A failure is
// written to the standard output and the post's own poll is kept. Makes requests.
PollRefresh refresh_poll(mastodon& account, const UniversalStatus& post);

// What Vote does, from the GUI thread: a refusal (nothing chosen, too many chosen, a
// poll the own server does not know) is spoken and nothing is sent; otherwise the
// vote goes out on a worker, and on success the "like" cue plays, "Vote submitted"
// is spoken and `done(true)` runs on the GUI thread; a failure goes to the error
// reporter under "Vote" and `done(false)` runs. Returns whether a vote was sent.
bool submit_vote(std::shared_ptr<mastodon> account, const PollInfo& poll, bool votable,
                 const std::vector<int>& choices, std::function<void(bool voted)> done);

inline constexpr const char* kUnknownPollText =
    "Cannot vote: this poll could not be found on your server";

}  // namespace vantry
