/*
 * Finds the id under which the account's own server knows a post, which may have been read on
 * another instance. home_server_id answers from ids the post already holds and otherwise calls
 * find_on_home_server, which tries up to three addresses with one blocking search each until one
 * yields an id. A missing client makes the search throw, while home_server_id turns that into
 * speech and an empty result.
 */
#include "viewers/interaction_id.h"

#include <iostream>
#include <vector>

#include "errors.h"
#include "mastodon_api.h"
#include "platforms/mastodon/account.h"
#include "platforms/mastodon/client.h"
#include "speak.h"

namespace vantry {

std::optional<std::string> find_on_home_server(mastodon& account, const UniversalStatus& post) {
    if (!account.api) throw Error("The account has no Mastodon client");
    std::vector<std::string> addresses;
    // Drops blanks and repeats: url and uri may hold the same text, and each address kept can cost
    // a request.
    auto add = [&](const std::string& a) {
        if (a.empty()) return;
        for (const auto& seen : addresses)
            if (seen == a) return;
        addresses.push_back(a);
    };
    add(post.url.value_or(""));
    if (const json* uri = post.find_platform_attr("uri"); uri && uri->is_string())
        add(uri->get<std::string>());
    // By Mastodon's convention an acct without "@" is local to the instance it was read on, so
    // only then can the post's address be built from that instance's base.
    if (post.account && post.account->acct.find('@') == std::string::npos && post._instance_url) {
        std::string base = *post._instance_url;
        while (!base.empty() && base.back() == '/') base.pop_back();
        add(base + "/@" + post.account->acct + "/" + post.id);
    }
    for (const auto& address : addresses) {
        // Caught per address, so one failed search still leaves the next candidate its turn.
        try {
            json found = account.api->search_v2(
                address, {{"resolve", true}, {"type", "statuses"}, {"limit", 1}});
            const json* statuses =
                found.is_object() && found.contains("statuses") ? &found["statuses"] : nullptr;
            if (!statuses || !statuses->is_array() || statuses->empty()) continue;
            const json& first = (*statuses)[0];
            if (!first.is_object() || !first.contains("id")) continue;
            const std::string id = mastodon_id_text(first["id"]);
            if (!id.empty()) return id;
        } catch (const std::exception& e) {
            std::cout << "Could not resolve " << address << ": " << e.what() << std::endl;
        }
    }
    return std::nullopt;
}

HomeServerId home_server_id(mastodon& account, const UniversalStatus& post, bool speak_progress) {
    if (post._resolved_id) return {*post._resolved_id, std::nullopt};
    if (post._original_status_id) return {*post._original_status_id, std::nullopt};
    if (!post._instance_url || post._instance_url->empty()) return {post.id, std::nullopt};
    if (speak_progress) speak("Resolving remote post...");
    try {
        auto found = find_on_home_server(account, post);
        // An id equal to the post's own counts as unresolved. The second member is filled only
        // here, which tells a fresh lookup from an id already known.
        if (found && *found != post.id) return {*found, *found};
        if (speak_progress) speak("Could not resolve post");
    } catch (const std::exception& e) {
        if (speak_progress) speak(std::string("Error resolving: ") + e.what());
    }
    return {};
}

}  // namespace vantry
