// The record of a post the server scheduled (a ScheduledStatus entity: id,
// scheduled_at, params, media_attachments) as the scheduled timeline shows it.
#pragma once

#include "models/status.h"

namespace vantry {

// An answer of POST /api/v1/statuses with `scheduled_at` is this entity, not a post.
bool is_scheduled_status_entity(const json& entity);

// A post record built from the parameters: no author, `_scheduled` set,
// `_scheduled_id` and `_scheduled_at` from the entity, the text as its content when
// the parameters carry none. Null when `entity` is not an object.
StatusPtr mastodon_scheduled_status_to_universal(const json& entity);

}  // namespace vantry
