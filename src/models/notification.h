// The network-neutral notification record.
#pragma once

#include <string>

#include "models/common.h"
#include "models/status.h"
#include "models/user.h"

namespace vantry {

struct UniversalNotification {
    std::string id;    // Mastodon notification id; Bluesky URI of the causing record
    std::string type;  // Mastodon's type as given; Bluesky's mapped reason
    UserPtr account;   // who caused it
    Timestamp created_at{};
    StatusPtr status;  // the post concerned, when there is one
    json _platform_data;
    std::string _platform;

    json platform_attr(std::string_view name) const;
    const json* find_platform_attr(std::string_view name) const;
    json* find_platform_attr(std::string_view name);

    bool operator==(const UniversalNotification& other) const;
};

}  // namespace vantry
