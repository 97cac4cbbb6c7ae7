/*
 * Gives posts, notifications and raw server objects one set of operations, whichever of the three
 * a timeline item holds. The item is a variant of shared pointers, so the functions test both
 * which kind it is and whether its pointer is null.
 */
#include "models/timeline_item.h"

namespace vantry {

namespace {

std::string json_text(const json& v) {
    // A string is taken without JSON quotes, while a number is written out: 42 gives "42".
    if (v.is_string()) return v.get<std::string>();
    if (v.is_null()) return {};
    return v.dump();
}

}  // namespace

std::string item_id(const TimelineItem& item) {
    if (auto s = std::get_if<StatusPtr>(&item)) return *s ? (*s)->id : std::string();
    if (auto n = std::get_if<NotificationPtr>(&item)) return *n ? (*n)->id : std::string();
    if (auto o = std::get_if<ObjectPtr>(&item))
        return *o && (*o)->raw.is_object() && (*o)->raw.contains("id") ? json_text((*o)->raw["id"])
                                                                       : std::string();
    return {};
}

std::string item_key(const TimelineItem& item) {
    // A scheduled post is keyed by its schedule's id; other items, null ones included, fall
    // through to item_id.
    if (auto s = std::get_if<StatusPtr>(&item); s && *s && (*s)->_scheduled_id)
        return *(*s)->_scheduled_id;
    return item_id(item);
}

StatusPtr item_status(const TimelineItem& item) {
    auto s = std::get_if<StatusPtr>(&item);
    return s ? *s : nullptr;
}

bool item_is_null(const TimelineItem& item) {
    return std::visit([](const auto& p) { return p == nullptr; }, item);
}

std::vector<TimelineItem> to_items(std::vector<json> objects) {
    std::vector<TimelineItem> out;
    out.reserve(objects.size());
    for (auto& j : objects)
        out.emplace_back(std::make_shared<ServerObject>(ServerObject{std::move(j), {}}));
    return out;
}

}  // namespace vantry
