/*
 * Turns a command on a post into the ComposerOpening that a ComposerPresenter starts from. An
 * empty optional means nothing opens; some refusals are spoken first, while a missing post is
 * silent.
 */
#include "composer/composer_openers.h"

#include "core/application_lookups.h"
#include "mastodon_api.h"
#include "speak.h"

namespace vantry {

ComposerOpening new_post_opening() { return {}; }

std::optional<ComposerOpening> reply_opening(mastodon& account, const StatusPtr& post) {
    if (!post) return std::nullopt;
    // The trailing blank lets typing start right after the handles.
    return ComposerOpening{get_users_in_status(account, *post) + " ", ComposerMode::reply, post};
}

std::optional<ComposerOpening> quote_opening(mastodon&, const StatusPtr& post) {
    if (!post) return std::nullopt;
    const json& approval = post->quote_approval;
    // Only an explicit string can refuse; absent or differently shaped approval data lets the
    // quote open.
    if (approval.is_object() && approval.contains("current_user") &&
        approval["current_user"].is_string()) {
        const std::string who = approval["current_user"].get<std::string>();
        if (who == "denied" || who == "unknown") {
            speak("This post cannot be quoted. The author has disabled quoting.");
            return std::nullopt;
        }
    }
    return ComposerOpening{{}, ComposerMode::quote, post};
}

std::optional<ComposerOpening> edit_opening(mastodon& account, const StatusPtr& post,
                                            bool own_post) {
    if (!post) return std::nullopt;
    // Platform support is tested before ownership, so only one reason is spoken.
    if (!account.supports_feature("editing")) {
        speak("Editing posts is not supported on this platform");
        return std::nullopt;
    }
    if (!own_post) {
        speak("You can only edit your own posts");
        return std::nullopt;
    }
    // No text is needed: the presenter rebuilds it from the post.
    return ComposerOpening{{}, ComposerMode::edit, post};
}

std::optional<ComposerOpening> message_opening(mastodon&, const StatusPtr& post) {
    if (!post || !post->account) return std::nullopt;
    return message_user_opening(post->account->acct);
}

ComposerOpening message_user_opening(const std::string& handle) {
    // The presenter reads inittext as the recipient in message mode.
    return {handle, ComposerMode::message, nullptr};
}

}  // namespace vantry
