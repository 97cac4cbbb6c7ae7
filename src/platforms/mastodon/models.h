// Pure converters from Mastodon REST and streaming entities (parsed JSON) to the
// network-neutral records. They never throw on bad input: a member of the wrong type
// reads as its default, and a value that is not an object converts to null.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/common.h"
#include "models/notification.h"
#include "models/status.h"
#include "models/user.h"
#include "platforms/discovery.h"

namespace vantry {

// ISO 8601 date and time ("Z" or an offset, optional fraction) as UTC; null for
// anything unreadable. A time without an offset is taken as UTC.
std::optional<Timestamp> parse_datetime(const json& value);
std::optional<Timestamp> parse_datetime(std::string_view text);

// Plain text from post HTML: paragraph ends and line breaks become spaces, tags go,
// character references are decoded, white space runs become one space, trimmed.
std::string strip_html(std::string_view html);

// Null when `user` is not an object. `platform_data`, when given and not empty,
// becomes the raw object instead of the entity itself.
UserPtr mastodon_user_to_universal(const json& user, const json& platform_data = nullptr);
UniversalMedia mastodon_media_to_universal(const json& media);
UniversalMention mastodon_mention_to_universal(const json& mention);
StatusPtr mastodon_status_to_universal(const json& status, const json& platform_data = nullptr);
NotificationPtr mastodon_notification_to_universal(const json& notification);

// A page (a JSON array) converted item by item: an item that cannot be converted is
// logged on vantry.api and skipped, the others are kept in order. A value that is
// not an array gives an empty list.
std::vector<StatusPtr> mastodon_statuses_to_universal(const json& page);
std::vector<NotificationPtr> mastodon_notifications_to_universal(const json& page);
std::vector<UserPtr> mastodon_users_to_universal(const json& page);

// Discovery entities: a Tag of a trend list, a trending link (PreviewCard), a Tag as
// the hashtag operations read it (`following` as given, else `following_default`),
// and an Instance answer of either API version. An entity that is not an object
// gives empty fields (and InstanceInfo's `error`).
TrendingTag mastodon_tag_to_trending_tag(const json& tag);
TrendingLink mastodon_link_to_trending_link(const json& link);
HashtagInfo mastodon_tag_to_hashtag_info(const json& tag, bool following_default);
InstanceInfo mastodon_instance_to_info(const json& instance);

}  // namespace vantry
