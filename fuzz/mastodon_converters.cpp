// Arbitrary bytes read as the client reads an answer (bounded nesting, invalid UTF-8
// replaced) and fed to every Mastodon converter: none may crash, throw or hang.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "models/user.h"
#include "net/json_answer.h"
#include "platforms/mastodon/account.h"
#include "platforms/mastodon/models.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using vantry::json;
    // Read as the clients read an answer: bounded nesting, invalid UTF-8 replaced.
    vantry::JsonAnswer answer =
        vantry::read_json_answer(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!answer.ok()) return 0;
    const json& value = answer.value;

    auto status = vantry::mastodon_status_to_universal(value);
    auto status_with_raw = vantry::mastodon_status_to_universal(value, value);
    auto user = vantry::mastodon_user_to_universal(value);
    auto notification = vantry::mastodon_notification_to_universal(value);
    auto media = vantry::mastodon_media_to_universal(value);
    auto mention = vantry::mastodon_mention_to_universal(value);
    auto statuses = vantry::mastodon_statuses_to_universal(value);
    auto notifications = vantry::mastodon_notifications_to_universal(value);
    auto users = vantry::mastodon_users_to_universal(value);
    auto instance = vantry::mastodon_instance_to_info(value);
    auto tag = vantry::mastodon_tag_to_trending_tag(value);
    auto link = vantry::mastodon_link_to_trending_link(value);
    auto hashtag = vantry::mastodon_tag_to_hashtag_info(value, true);
    vantry::parse_datetime(value);
    if (value.is_string()) vantry::strip_html(value.get_ref<const std::string&>());
    vantry::strip_html(std::string_view(reinterpret_cast<const char*>(data), size));

    // What the records are then used for: the cache, the viewer state, equality.
    vantry::UserCache cache;
    for (const auto& s : statuses) cache.add_users_from_status(s);
    for (const auto& n : notifications) cache.add_users_from_notification(n);
    if (status) {
        vantry::mark_remote_status(*status, "https://far.example");
        cache.add_users_from_status(status);
        (void)status->is_favourited();
        (void)status->platform_attr("language");
        (void)(*status == *status);
    }
    if (user) cache.lookup_by_name(user->acct);
    return 0;
}
