/*
 * Recognises a scheduled post by its shape and builds its record by running the parameters through
 * the ordinary post converter, then replacing what does not apply before publication.
 */
#include "platforms/mastodon/scheduled_status.h"

#include "platforms/mastodon/account.h"
#include "platforms/mastodon/models.h"

namespace vantry {

bool is_scheduled_status_entity(const json& entity) {
    return entity.is_object() && entity.contains("params") && entity["params"].is_object() &&
           entity.contains("scheduled_at") && !entity.contains("account");
}

StatusPtr mastodon_scheduled_status_to_universal(const json& entity) {
    if (!entity.is_object()) return nullptr;
    // An empty object stands in for missing parameters, so the converter still yields a record.
    const json params = entity.contains("params") && entity["params"].is_object() ? entity["params"]
                                                                                  : json::object();
    StatusPtr s = mastodon_status_to_universal(params);
    if (!s) s = std::make_shared<UniversalStatus>();
    // The entity's id names the schedule, not a post, so it goes to `_scheduled_id` and the post
    // id stays empty.
    s->id.clear();
    s->account = nullptr;
    const std::string text = params.contains("text") && params["text"].is_string()
                                 ? params["text"].get<std::string>()
                                 : std::string();
    s->text = text;
    s->_platform = "mastodon";
    s->_scheduled = true;
    s->_scheduled_id = mastodon_id_text(entity.value("id", json()));
    // An unreadable time leaves the field unset.
    if (auto at = parse_datetime(entity.value("scheduled_at", json()))) s->_scheduled_at = *at;
    // Fills a gap only: content the parameters carried is kept.
    if (!text.empty() && s->content.empty()) s->content = text;
    return s;
}

}  // namespace vantry
