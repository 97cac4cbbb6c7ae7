// How records become rows of the timeline cache and rows become records again: the
// column values, the JSON texts kept in single columns and the text form of times.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

#include "models/common.h"
#include "models/notification.h"
#include "models/status.h"
#include "models/user.h"

namespace vantry {

using ordered_json = nlohmann::ordered_json;

// One column value as SQLite holds it: NULL, INTEGER, REAL or TEXT.
using CacheValue = std::variant<std::nullptr_t, std::int64_t, double, std::string>;

// A row: column name to value. A null record gives no row (nullopt).
using CacheRow = std::map<std::string, CacheValue, std::less<>>;

// A row that cannot be made into a record (for instance a media object without "id").
// The store skips such an item and keeps the others.
class CacheRowError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

using UserLookup = std::function<UserPtr(const std::string& id)>;
using StatusLookup = std::function<StatusPtr(const std::string& id)>;

// "2024-05-01T10:20:30[.ffffff][+00:00]": microseconds only when not zero, the UTC
// offset only when asked for (Mastodon times carry it, Bluesky times do not).
std::string time_to_text(Timestamp when, bool with_offset);
// ISO 8601 date-times generally: "T" or a space, any fraction, "Z", "+HH:MM", "+HHMM"
// or "+HH"; no offset means UTC. Nothing for anything else.
std::optional<Timestamp> text_to_time(std::string_view text);
// The local wall-clock time now as ISO text without offset (the `cached_at` form).
std::string local_time_text();

// JSON text as the cache writes it: ", " between items, ": " after keys, every
// non-ASCII character as a "\u" escape. Bytes that are not UTF-8 become U+FFFD.
// Keys of a `json` map come out sorted, of an `ordered_json` map in their order.
std::string cache_json_dumps(const json& value);
std::string cache_json_dumps(const ordered_json& value);

// The stored objects, keys in their column order. Reading throws CacheRowError for an
// object without "id" or a value that is no object.
ordered_json media_to_dict(const UniversalMedia& media);
UniversalMedia dict_to_media(const json& dict);
UniversalMedia dict_to_media(const ordered_json& dict);
ordered_json mention_to_dict(const UniversalMention& mention);
UniversalMention dict_to_mention(const json& dict);
UniversalMention dict_to_mention(const ordered_json& dict);

std::optional<CacheRow> user_to_row(const UserPtr& user);
// The boosted and quoted posts are rows of their own; only their ids are written here.
std::optional<CacheRow> status_to_row(const StatusPtr& status);
std::optional<CacheRow> notification_to_row(const NotificationPtr& notification);

UserPtr row_to_user(const std::optional<CacheRow>& row);
// Throws CacheRowError for a row that cannot be read. Without a lookup the linked
// record stays null.
StatusPtr row_to_status(const std::optional<CacheRow>& row, const UserLookup& user_lookup = {},
                        const StatusLookup& status_lookup = {});
NotificationPtr row_to_notification(const std::optional<CacheRow>& row,
                                    const UserLookup& user_lookup = {},
                                    const StatusLookup& status_lookup = {});

}  // namespace vantry
