// Arbitrary bytes read as the client reads an answer (bounded nesting, invalid UTF-8
// replaced) and fed to every Bluesky converter, as an item, a list of feed items and
// in the members the converters look into: none may crash, throw or hang.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "models/user.h"
#include "net/json_answer.h"
#include "platforms/bluesky/models.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using vantry::json;
    // Read as the clients read an answer: bounded nesting, invalid UTF-8 replaced.
    vantry::JsonAnswer answer =
        vantry::read_json_answer(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!answer.ok()) return 0;
    const json& value = answer.value;

    vantry::UserCache cache;
    auto use = [&](const vantry::StatusPtr& s) {
        if (!s) return;
        cache.add_users_from_status(s);
        (void)s->platform_attr("cid");
        (void)(*s == *s);
        (void)vantry::bluesky_repost_subject(s->id);
    };
    use(vantry::bluesky_post_to_universal(value));
    use(vantry::bluesky_post_to_universal(value, value, value));
    use(vantry::bluesky_post_to_universal(
        json{{"post", value}, {"reason", value}, {"reply", value}}));
    use(vantry::bluesky_post_to_universal(
        json{{"uri", "at://x/y/z"}, {"record", {{"text", "t"}}}, {"embed", value}}));
    if (auto n = vantry::bluesky_notification_to_universal(value))
        cache.add_users_from_notification(n);
    if (auto u = vantry::bluesky_profile_to_universal(value)) cache.lookup_by_name(u->acct);
    vantry::bluesky_media_to_universal(value);
    vantry::extract_mentions_from_facets(value);
    vantry::extract_links_from_facets(value);
    vantry::extract_card_from_embed(value);
    vantry::extract_media_from_embed(value);
    vantry::parse_bluesky_datetime(value);
    if (value.is_array())
        for (const auto& item : value) use(vantry::bluesky_post_to_universal(item));
    if (value.is_object())
        for (auto it = value.begin(); it != value.end(); ++it) {
            (void)vantry::get_attr(value, it.key());
            (void)vantry::to_camel_case(it.key());
            use(vantry::bluesky_post_to_universal(it.value()));
        }
    return 0;
}
