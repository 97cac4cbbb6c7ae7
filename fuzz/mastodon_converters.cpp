// Arbitrary bytes read as JSON and fed to every Mastodon converter: none may crash,
// throw or hang, whatever the server sends.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "models/user.h"
#include "platforms/mastodon/models.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using vantry::json;
    json value = json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return 0;

    auto status = vantry::mastodon_status_to_universal(value);
    auto status_with_raw = vantry::mastodon_status_to_universal(value, value);
    auto user = vantry::mastodon_user_to_universal(value);
    auto notification = vantry::mastodon_notification_to_universal(value);
    auto media = vantry::mastodon_media_to_universal(value);
    auto mention = vantry::mastodon_mention_to_universal(value);
    auto statuses = vantry::mastodon_statuses_to_universal(value);
    auto notifications = vantry::mastodon_notifications_to_universal(value);
    auto users = vantry::mastodon_users_to_universal(value);
    vantry::parse_datetime(value);
    if (value.is_string()) vantry::strip_html(value.get_ref<const std::string&>());
    vantry::strip_html(std::string_view(reinterpret_cast<const char*>(data), size));

    // What the records are then used for: the cache, the viewer state, equality.
    vantry::UserCache cache;
    for (const auto& s : statuses) cache.add_users_from_status(s);
    for (const auto& n : notifications) cache.add_users_from_notification(n);
    if (status) {
        cache.add_users_from_status(status);
        (void)status->is_favourited();
        (void)status->platform_attr("language");
        (void)(*status == *status);
    }
    if (user) cache.lookup_by_name(user->acct);
    return 0;
}
