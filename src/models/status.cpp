#include "models/status.h"

namespace vantry {

namespace {

bool viewer_state(const std::optional<bool>& set, const json& raw, std::string_view name) {
    if (set) return *set;
    return detail::raw_bool(raw, name, false);
}

}  // namespace

bool UniversalStatus::is_favourited() const {
    return viewer_state(favourited, _platform_data, "favourited");
}
bool UniversalStatus::is_reblogged() const {
    return viewer_state(reblogged, _platform_data, "reblogged");
}
bool UniversalStatus::is_bookmarked() const {
    return viewer_state(bookmarked, _platform_data, "bookmarked");
}
bool UniversalStatus::is_muted() const { return viewer_state(muted, _platform_data, "muted"); }

json UniversalStatus::platform_attr(std::string_view name) const {
    const json* v = find_platform_attr(name);
    return v ? *v : json();
}

const json* UniversalStatus::find_platform_attr(std::string_view name) const {
    return detail::find_raw_member(_platform_data, name);
}

json* UniversalStatus::find_platform_attr(std::string_view name) {
    return detail::find_raw_member(_platform_data, name);
}

bool same_user(const UserPtr& a, const UserPtr& b) {
    if (!a || !b) return !a && !b;
    return *a == *b;
}

bool same_status(const StatusPtr& a, const StatusPtr& b) {
    if (!a || !b) return !a && !b;
    return a == b || *a == *b;
}

bool UniversalStatus::operator==(const UniversalStatus& o) const {
    return id == o.id && same_user(account, o.account) && content == o.content && text == o.text &&
           created_at == o.created_at && favourites_count == o.favourites_count &&
           boosts_count == o.boosts_count && replies_count == o.replies_count &&
           in_reply_to_id == o.in_reply_to_id &&
           in_reply_to_account_id == o.in_reply_to_account_id && same_status(reblog, o.reblog) &&
           same_status(quote, o.quote) && media_attachments == o.media_attachments &&
           mentions == o.mentions && url == o.url && visibility == o.visibility &&
           spoiler_text == o.spoiler_text && card == o.card && poll == o.poll &&
           pinned == o.pinned && quote_approval == o.quote_approval &&
           _platform_data == o._platform_data && _platform == o._platform &&
           _notification_id == o._notification_id;
}

}  // namespace vantry
