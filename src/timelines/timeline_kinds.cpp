/*
 * Holds the table that says how each kind of timeline behaves, and finds a row by its type name.
 * The table is built at first use and never changes afterwards, so callers may keep references to
 * its rows. A row states only where it departs from the defaults in TimelineKind, and a type
 * without a row gets an object made of those defaults alone.
 */
#include "timelines/timeline_kinds.h"

namespace vantry {

namespace {

// The designated initializers must follow the order in which TimelineKind declares its members, or
// the table does not compile. A row without .fetch is fetched as KindFetch::network, as
// "bookmarks" and "local" are. A row with CueRule::fixed also needs .cue, which is otherwise null.
std::vector<TimelineKind> make_table() {
    using F = KindFetch;
    // The "pinned" row, for example, can be closed and is cached; by the defaults it holds posts,
    // sends a since id, plays the cue of its own name and is not saved in a preference.
    return {
        {.type = "home", .fetch = F::home, .cached = true, .server_marker = "home"},
        {.type = "notifications",
         .fetch = F::notifications,
         .items = ItemForm::notifications,
         .cue_rule = CueRule::notifications,
         .cached = true,
         .local_position_key = "last_notifications_id"},
        {.type = "mentions",
         .fetch = F::mentions,
         .cue_rule = CueRule::mentions,
         .cached = true,
         .local_position_key = "last_mentions_id",
         .every_item_mentions_me = true},
        {.type = "conversations",
         .fetch = F::conversations,
         .items = ItemForm::conversations,
         .needs_feature = "direct_messages"},
        {.type = "user",
         .fetch = F::user,
         .removable = true,
         .opens_with_cue = true,
         .hiding_refused = true,
         .cue_rule = CueRule::user_pack,
         .saved_key = "user_timelines",
         .cached = true,
         .cache_key_has_subject = true,
         .final_error = FinalError::resolved_user},
        {.type = "list",
         .fetch = F::list,
         .removable = true,
         .opens_with_cue = true,
         .hiding_refused = true,
         .cue_rule = CueRule::fixed,
         .cue = "list",
         .saved_key = "list_timelines",
         .cached = true,
         .cache_key_has_subject = true,
         .final_error = FinalError::always,
         .needs_feature = "lists",
         .has_members = true,
         .streams = KindStream::list},
        {.type = "search",
         .fetch = F::search,
         .removable = true,
         .opens_with_cue = true,
         .hiding_refused = true,
         .cue_rule = CueRule::fixed,
         .cue = "search",
         .saved_key = "search_timelines",
         .cached = true,
         .cache_key_has_subject = true,
         .final_error = FinalError::hashtag,
         .streams = KindStream::hashtag},
        {.type = "favourites",
         .fetch = F::favourites,
         .removable = true,
         .hiding_refused = true,
         .sends_since_id = false,
         .saved_key = "custom_timelines",
         .cached = true},
        {.type = "bookmarks",
         .removable = true,
         .hiding_refused = true,
         .sends_since_id = false,
         .saved_key = "custom_timelines",
         .cached = true,
         .holds_bookmarks = true},
        {.type = "local",
         .removable = true,
         .saved_key = "custom_timelines",
         .cached = true,
         .streams = KindStream::local},
        {.type = "federated",
         .removable = true,
         .saved_key = "custom_timelines",
         .cached = true,
         .streams = KindStream::federated},
        {.type = "feed",
         .removable = true,
         .saved_key = "custom_timelines",
         .cached = true,
         .cache_key_has_subject = true},
        {.type = "pinned", .removable = true, .cached = true},
        {.type = "scheduled",
         .items = ItemForm::scheduled_posts,
         .removable = true,
         .sends_since_id = false},
        {.type = "quotes", .removable = true},
        {.type = "instance",
         .removable = true,
         .opens_with_cue = true,
         .hiding_refused = true,
         .saved_key = "instance_timelines",
         .cached = true,
         .cache_key_has_subject = true,
         .other_instance = true},
        {.type = "remote_user",
         .removable = true,
         .opens_with_cue = true,
         .hiding_refused = true,
         .saved_key = "remote_user_timelines",
         .cached = true,
         .cache_key_has_subject = true,
         .other_instance = true},
        {.type = "conversation",
         .fetch = F::thread,
         .removable = true,
         .opens_with_cue = true,
         .hiding_refused = true},
    };
}

}  // namespace

const std::vector<TimelineKind>& timeline_kinds() {
    // A local static is initialized once even when several threads make the first call together.
    static const std::vector<TimelineKind> table = make_table();
    return table;
}

// The match is exact and case-sensitive: "home" finds its row, "Home" gets the defaults.
const TimelineKind& timeline_kind(std::string_view type) {
    for (const auto& kind : timeline_kinds())
        if (kind.type == type) return kind;
    // One object serves every unknown type, and its own `type` is empty, so the name asked for
    // cannot be read back from it. Being static, it outlives the call like the rows do.
    static const TimelineKind other{};
    return other;
}

}  // namespace vantry
