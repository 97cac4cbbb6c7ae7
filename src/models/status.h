// The network-neutral post record with its media, mentions and thread context.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/common.h"
#include "models/user.h"

namespace vantry {

struct UniversalMedia {
    std::string id;
    std::string type;  // Mastodon's type as given ("unknown" when missing); "image", "video"
    std::string url;   // the full-size file, or a video's stream playlist
    std::optional<std::string> preview_url;
    std::optional<std::string> description;  // alt text
    json _platform_data;

    bool operator==(const UniversalMedia& other) const = default;
};

struct UniversalMention {
    std::string id;        // Mastodon account id; Bluesky DID
    std::string acct;      // Mastodon acct; Bluesky DID
    std::string username;  // Mastodon user name; Bluesky DID
    std::optional<std::string> url;
    json _platform_data;

    bool operator==(const UniversalMention& other) const = default;
};

struct UniversalStatus {
    // Mastodon: status id (for a mentions entry the notification id); Bluesky: AT-URI,
    // a repost entry the reposted URI, ":repost:" and the reposter's DID.
    std::string id;
    UserPtr account;      // the author, or the booster of a boost; null when unknown
    std::string content;  // Mastodon HTML; Bluesky plain text
    std::string text;     // plain text
    Timestamp created_at{};
    std::int64_t favourites_count = 0;
    std::int64_t boosts_count = 0;
    std::int64_t replies_count = 0;
    std::optional<std::string> in_reply_to_id;
    std::optional<std::string> in_reply_to_account_id;
    StatusPtr reblog;  // the boosted post of a boost or repost entry
    StatusPtr quote;   // the quoted post
    std::vector<UniversalMedia> media_attachments;
    std::vector<UniversalMention> mentions;
    std::optional<std::string> url;
    std::optional<std::string> visibility;
    std::optional<std::string> spoiler_text;
    json card;  // null when none
    json poll;  // null when none
    bool pinned = false;
    json quote_approval;  // null when none
    json _platform_data;  // the raw server object; null when none (cache rows)
    std::string _platform;
    std::optional<std::string> _notification_id;

    // Annotations set after conversion; absent until set.
    std::optional<std::string> _original_status_id;  // real post id of a mentions entry
    std::optional<bool> _pinned;
    std::optional<bool> _scheduled;
    std::optional<std::string> _scheduled_id;
    std::optional<Timestamp> _scheduled_at;
    std::optional<std::string> _instance_url;  // remote instance this post was read from
    std::optional<std::string> _resolved_id;   // local id found for a remote post
    std::optional<std::vector<std::string>> _facet_links;
    std::optional<std::string> _display_cache;

    // The signed-in user's state. Until set here it is read from the raw object (on a
    // Bluesky post view: whether its viewer state names a like or repost record).
    std::optional<bool> favourited;
    std::optional<bool> reblogged;
    std::optional<bool> bookmarked;
    std::optional<bool> muted;  // the conversation is muted

    bool is_favourited() const;
    bool is_reblogged() const;
    bool is_bookmarked() const;
    bool is_muted() const;
    // `pinned` or the `_pinned` annotation.
    bool is_pinned() const { return pinned || _pinned.value_or(false); }
    bool is_scheduled() const { return _scheduled.value_or(false); }

    // A name this record does not declare, looked up in the raw object (null when
    // absent; names beginning with "_" never fall through).
    json platform_attr(std::string_view name) const;
    const json* find_platform_attr(std::string_view name) const;
    json* find_platform_attr(std::string_view name);

    // Every declared field, nested records and the raw object included; annotations
    // are not compared.
    bool operator==(const UniversalStatus& other) const;
};

// The thread around a post: root first above it, replies below it.
struct StatusContext {
    std::vector<StatusPtr> ancestors;
    std::vector<StatusPtr> descendants;
};

// Null-safe deep comparison of shared records.
bool same_status(const StatusPtr& a, const StatusPtr& b);
bool same_user(const UserPtr& a, const UserPtr& b);

}  // namespace vantry
