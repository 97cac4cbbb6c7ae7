// What the reply, quote, edit and message commands open the composer with for a
// post, or why they open nothing (the refusal is spoken).
#pragma once

#include <optional>
#include <string>

#include "composer/composer_rules.h"
#include "models/status.h"

namespace vantry {

class mastodon;

struct ComposerOpening {
    std::string inittext;
    ComposerMode mode = ComposerMode::post;
    StatusPtr status;
};

// A new post: empty text, no post.
ComposerOpening new_post_opening();
// The handles of the post's users (without the user's own) followed by a blank.
std::optional<ComposerOpening> reply_opening(mastodon& account, const StatusPtr& post);
// Refused with "This post cannot be quoted. The author has disabled quoting."
// when the post's quote approval for the user is "denied" or "unknown".
std::optional<ComposerOpening> quote_opening(mastodon& account, const StatusPtr& post);
// Refused with "Editing posts is not supported on this platform" without the
// editing feature, else with "You can only edit your own posts" unless
// `own_post` (the main window's rule for a post it may edit).
std::optional<ComposerOpening> edit_opening(mastodon& account, const StatusPtr& post,
                                            bool own_post);
// A direct message to the post's own author (for a boost, the booster).
std::optional<ComposerOpening> message_opening(mastodon& account, const StatusPtr& post);
// A direct message with the handle as its recipient.
ComposerOpening message_user_opening(const std::string& handle);

}  // namespace vantry
