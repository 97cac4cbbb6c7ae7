/*
 * Chooses the id under which the own server knows a post, reusing an id already on the record
 * before it makes a lookup request. A lookup that fails is caught here and ends in an empty
 * result, so callers test `id` before they act.
 */
#include "main_window/interaction_id.h"

#include "core/errors.h"
#include "mastodon_api.h"
#include "platforms/bluesky/models.h"
#include "speak.h"

namespace vantry {

std::optional<std::string> find_on_home_server(mastodon& account, const UniversalStatus& post) {
    if (!account._platform) throw Error("The account is not signed in");
    return account._platform->lookup_home_status_id(post);
}

InteractionId get_interaction_id(mastodon& account, const UniversalStatus& post,
                                 bool speak_progress) {
    if (post._resolved_id) return {*post._resolved_id, std::nullopt};
    if (post._original_status_id) return {*post._original_status_id, std::nullopt};
    if (!post._instance_url || post._instance_url->empty()) {
        if (account.platform_type() == "bluesky") return {bluesky_repost_subject(post.id), {}};
        return {post.id, std::nullopt};
    }
    if (speak_progress) speak("Resolving remote post...");
    try {
        auto found = find_on_home_server(account, post);
        // An answer equal to the id the post already carries counts as not found, so it is not
        // handed on as a home id.
        if (found && *found != post.id) return {*found, *found};
        if (speak_progress) speak("Could not resolve post");
    } catch (const std::exception& e) {
        if (speak_progress) speak(std::string("Error resolving: ") + e.what());
    }
    return {};
}

}  // namespace vantry
