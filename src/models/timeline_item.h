// The entries a timeline holds: posts, notifications, or server objects kept as
// received (direct conversations). Each is shared with whoever reads it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "models/notification.h"
#include "models/status.h"

namespace vantry {

// A server object taken as it came (the items of the conversations timeline).
struct ServerObject {
    json raw;
    std::optional<std::string> _display_cache;
};
using ObjectPtr = std::shared_ptr<ServerObject>;

using TimelineItem = std::variant<StatusPtr, NotificationPtr, ObjectPtr>;

// The item's `id` as text (empty for a null item).
std::string item_id(const TimelineItem& item);
// The de-duplication key: `_scheduled_id` when set, else `id`.
std::string item_key(const TimelineItem& item);
// The post of a post item, null for the others.
StatusPtr item_status(const TimelineItem& item);
bool item_is_null(const TimelineItem& item);

// A fetched page as items, null records left out.
template <typename Ptr>
std::vector<TimelineItem> to_items(std::vector<Ptr> records) {
    std::vector<TimelineItem> out;
    out.reserve(records.size());
    for (auto& p : records)
        if (p) out.emplace_back(std::move(p));
    return out;
}
// Server objects (direct conversations) as items.
std::vector<TimelineItem> to_items(std::vector<json> objects);

}  // namespace vantry
