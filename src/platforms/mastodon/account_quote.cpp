// MastodonAccount: quoting a post, and finding a post of another instance on the
// account's own server.
#include "logging_config.h"
#include "platforms/mastodon/account.h"
#include "platforms/mastodon/models.h"

namespace vantry {

namespace {

// With value_needed false the bare presence of a key counts, so {"quote": null} gives true. With
// it true the value must be neither null nor an empty string, so the same answer gives false. One
// key that passes is enough.
bool names_a_quote(const json& answer, bool value_needed) {
    if (!answer.is_object()) return false;
    for (const char* key : {"quote", "quote_id", "quoted_status_id"}) {
        auto it = answer.find(key);
        if (it == answer.end()) continue;
        if (!value_needed) return true;
        if (!it->is_null() && !(it->is_string() && it->get_ref<const std::string&>().empty()))
            return true;
    }
    return false;
}

// The server took the post: it answered with one.
bool accepted(const json& answer) { return answer.is_object() && answer.contains("id"); }

// Turns a null from the converter into an exception, so quote hands back a usable post or throws.
StatusPtr converted(const json& answer) {
    StatusPtr s = mastodon_status_to_universal(answer);
    if (!s) throw MastodonError("The server's answer could not be read", 200);
    return s;
}

}  // namespace

StatusPtr MastodonAccount::quote(const UniversalStatus& status, const std::string& text,
                                 const std::optional<std::string>& visibility,
                                 const std::optional<std::string>& language, const json&) {
    const std::string vis = visibility.value_or(default_visibility);
    // For a post that wraps another one, the wrapped post's id takes precedence over the wrapper's
    // own.
    const std::string quoted = status._original_status_id.value_or(status.id);
    const std::string url = status.url.value_or("");
    const bool remote = status.account && status.account->acct.find('@') != std::string::npos;
    std::string link = url;
    // A post without a URL gets one built on the account's own server, of the form base + "/@" +
    // handle + "/" + id, so the link appended below has a target.
    if (link.empty())
        link =
            api->api_base_url + "/@" + (status.account ? status.account->acct : "") + "/" + quoted;

    json first = {{"status", text}, {"visibility", vis}, {"quoted_status_id", quoted}};
    json second = {{"status", text}, {"visibility", vis}, {"quote_id", quoted}};
    if (language && !language->empty()) first["language"] = second["language"] = *language;
    struct Attempt {
        json params;
        bool value_needed;
    };
    // Order matters, since the first accepted answer ends the loop. The quoted_status_id form is
    // content with a quote key of any value, while the quote_id form needs a filled one.
    std::vector<Attempt> attempts = {{first, false}, {second, true}};
    if (remote && !url.empty())
        attempts.push_back({{{"status", text}, {"visibility", vis}, {"quote_url", url}}, false});

    for (const auto& a : attempts) {
        json answer;
        try {
            answer = api->status_post(a.params);
        } catch (const std::exception&) {
            continue;  // refused: the next form may be understood
        }
        // An object without an id, such as an error body, does not count as a post, so the next
        // form is tried.
        if (!accepted(answer)) continue;
        // Published: no second post may follow. A server that ignored the quote
        // field published the bare text, so the post is given the link afterwards.
        if (!names_a_quote(answer, a.value_needed)) {
            try {
                json edited = api->status_update(mastodon_id_text(answer["id"]),
                                                 {{"status", text + "\n\n" + link}});
                // The edit's answer replaces the first one only when it holds an id; otherwise the
                // caller gets the post as it was first published.
                if (accepted(edited)) answer = std::move(edited);
            } catch (const std::exception&) {
                // The post stands as published.
            }
        }
        return converted(answer);
    }
    // Reached only when no quoting form gave an accepted answer. There is no try here, so a
    // failure goes to the caller.
    return converted(api->status_post({{"status", text + "\n\n" + link}, {"visibility", vis}}));
}

// Writes _resolved_id only on a hit. When nothing is found the post's own id comes back, so an
// unset _resolved_id is what tells a miss from a hit.
std::string MastodonAccount::resolve_remote_status(UniversalStatus& status) {
    if (!status._instance_url) return status.id;
    std::vector<std::string> candidates;
    if (status.url && !status.url->empty()) candidates.push_back(*status.url);
    const json uri = status.platform_attr("uri");
    if (uri.is_string() && !uri.get<std::string>().empty() &&
        (candidates.empty() || candidates.front() != uri.get<std::string>()))
        candidates.push_back(uri.get<std::string>());
    // The URL is asked for first and the URI second; a failed search or an empty id only moves on
    // to the next candidate.
    for (const auto& c : candidates) {
        try {
            json found = api->search_v2(c, {{"resolve", true}, {"type", "statuses"}});
            if (found.is_object() && found.contains("statuses") && found["statuses"].is_array() &&
                !found["statuses"].empty() && found["statuses"][0].is_object()) {
                std::string id = mastodon_id_text(found["statuses"][0].value("id", json()));
                if (!id.empty()) {
                    status._resolved_id = id;
                    return id;
                }
            }
        } catch (const std::exception& e) {
            get_logger("api").info("Search failed for " + c + ": " + e.what());
        }
    }
    std::string tried;
    for (const auto& c : candidates) tried += (tried.empty() ? "" : ", ") + c;
    get_logger("api").info("Could not resolve status. Tried URLs: " + tried);
    return status.id;
}

}  // namespace vantry
