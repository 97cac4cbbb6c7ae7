// What every network-neutral record shares: the value-tree type, the time type and
// the fall-through lookup into a record's raw server object.
#pragma once

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace vantry {

using json = nlohmann::json;

// A point in time in UTC. Records never hold local times.
using Timestamp = std::chrono::system_clock::time_point;

struct UniversalUser;
struct UniversalStatus;
struct UniversalNotification;
using UserPtr = std::shared_ptr<UniversalUser>;
using StatusPtr = std::shared_ptr<UniversalStatus>;
using NotificationPtr = std::shared_ptr<UniversalNotification>;

namespace detail {

// "indexed_at" -> "indexedAt": the second spelling tried, so snake-case names also
// find the AT Protocol's members.
std::string snake_to_camel(std::string_view name);

// The member `name` of a raw object, or nullptr when there is none. Names beginning
// with "_" never match (annotations stay absent when unset). The result points into
// `raw` so callers may change it in place.
const json* find_raw_member(const json& raw, std::string_view name);
json* find_raw_member(json& raw, std::string_view name);

// A value tree member read as a boolean, `fallback` when absent or not a boolean.
bool raw_bool(const json& raw, std::string_view name, bool fallback = false);

}  // namespace detail

}  // namespace vantry
