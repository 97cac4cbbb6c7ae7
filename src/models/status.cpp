/*
 * Answers questions about a post's state for the signed-in user, reaches into its raw server
 * object and compares posts. The state methods take the record's own optional first and fall back
 * to the raw object only while that optional is empty. The comparison helpers accept null pointers
 * and recurse through boosted and quoted posts.
 */
#include "models/status.h"

namespace vantry {

namespace {

bool viewer_state(const std::optional<bool>& set, const json& raw, std::string_view name) {
    // A set value wins even when it is false, so a local change overrides what the raw object
    // still says.
    if (set) return *set;
    return detail::raw_bool(raw, name, false);
}

// An AT Protocol post view names the user's own like or repost record in `viewer`.
bool viewer_record(const json& raw, const char* record) {
    if (!raw.is_object()) return false;
    auto viewer = raw.find("viewer");
    if (viewer == raw.end() || !viewer->is_object()) return false;
    auto r = viewer->find(record);
    // The record counts only as a non-empty string; a missing, null or empty member means there is
    // no like or repost.
    return r != viewer->end() && r->is_string() && !r->get_ref<const std::string&>().empty();
}

}  // namespace

bool UniversalStatus::is_favourited() const {
    // Here !favourited asks whether the optional is empty, not whether it holds false. Once it has
    // been set to false, a like record still present in the raw object cannot turn the answer back
    // to true.
    return viewer_state(favourited, _platform_data, "favourited") ||
           (!favourited && viewer_record(_platform_data, "like"));
}
bool UniversalStatus::is_reblogged() const {
    return viewer_state(reblogged, _platform_data, "reblogged") ||
           (!reblogged && viewer_record(_platform_data, "repost"));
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
    // The pointer test comes first because a shared post needs no field-by-field walk through its
    // nested posts and JSON.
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
