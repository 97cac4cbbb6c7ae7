// models: pure converters from the AT Protocol's views (feed items, post views,
// quoted-post views, profiles, notifications, embeds, facets) to the Universal
// records. They never throw on odd input: a wrong shape gives a missing field.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "models/common.h"
#include "models/notification.h"
#include "models/status.h"
#include "models/user.h"

namespace vantry {

// The public web app; post and profile links are made from it.
inline constexpr const char* BLUESKY_WEB_BASE_URL = "https://bsky.app";

// The member `name`, else its camel-case spelling, when present and not null;
// else `def`. A value that is not a map gives `def`.
json get_attr(const json& value, std::string_view name, const json& def = nullptr);
// "indexed_at" -> "indexedAt".
std::string to_camel_case(std::string_view name);
// The text after the last "/"; empty for an empty URI.
std::string extract_rkey_from_uri(const std::string& uri);
// BLUESKY_WEB_BASE_URL/profile/<handle>/post/<rkey>
std::string get_web_url(const std::string& handle, const std::string& rkey);
// An ISO 8601 time of the lexicons; an offset is applied, so the result is UTC.
// Empty or unreadable text gives the current time.
Timestamp parse_bluesky_datetime(const json& text);

UserPtr bluesky_profile_to_universal(const json& profile, const json& platform_data = nullptr);
UniversalMedia bluesky_media_to_universal(const json& image);
std::vector<UniversalMention> extract_mentions_from_facets(const json& facets);
std::vector<std::string> extract_links_from_facets(const json& facets);
// A card map {url, title, description, image} or null.
json extract_card_from_embed(const json& embed);
std::vector<UniversalMedia> extract_media_from_embed(const json& embed);

// A feed item, post view, quoted-post view or notification. A repost entry's id is
// the post's URI, ":repost:" and the reposter's DID, so reposts of one post by two
// people are two entries.
StatusPtr bluesky_post_to_universal(const json& item, const json& author = nullptr,
                                    const json& platform_data = nullptr);
NotificationPtr bluesky_notification_to_universal(const json& notification);

// The reposted post's URI of a repost entry's id (the id itself when it is none).
std::string bluesky_repost_subject(const std::string& id);
inline constexpr std::string_view BLUESKY_REPOST_MARK = ":repost";

}  // namespace vantry
