// The records of the discovery operations of a backend: the timeline kinds a user
// can add, trends, followed hashtags and the facts of an instance.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "models/common.h"

namespace vantry {

// One kind of timeline the user can add (`id` equals `type`).
struct TimelineOption {
    std::string type;
    std::string id;
    std::string name;
    std::string description;

    bool operator==(const TimelineOption&) const = default;
};

// A trending hashtag; texts are empty when the server gives none.
struct TrendingTag {
    std::string name;
    std::string url;
    json history = json::array();  // daily usage entries as the server gives them
};

// A trending link; texts are empty when the server gives none.
struct TrendingLink {
    std::string title;
    std::string url;
    std::string description;
    std::string author_name;
    std::string provider_name;
};

struct HashtagInfo {
    std::string name;
    std::string url;
    bool following = false;
};

// The facts of one instance, or, when they could not be read, a record holding
// only `error`.
struct InstanceInfo {
    std::string domain;  // the instance's `domain`, else its `uri`
    std::string title;
    std::string description;
    std::string version;
    std::string source_url;
    std::vector<std::string> languages;
    std::vector<std::string> rules;  // the text of each rule, in order
    std::string contact_email;
    json contact_account;  // the account entity as the server gives it; null when none
    // Maps whose members are present only when the answer has their group:
    // `active_month`, `user_count`, `status_count`, `domain_count`;
    json stats = json::object();
    // `enabled`, `approval_required`;
    json registrations = json::object();
    // the limits of posts, media, polls and accounts, and `translation_enabled`.
    json configuration = json::object();
    std::optional<std::string> error;

    bool ok() const { return !error.has_value(); }
};

}  // namespace vantry
