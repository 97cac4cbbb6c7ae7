// The kinds of timeline (home, notifications, a user's posts, a search, a list...)
// and what each kind decides: how it fetches, what its items are, whether the user
// may close or hide it, its paging, cue, cache use, read position and the account
// preference that saves it. One row per kind; code asks the row, never the name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vantry {

// How a kind is fetched: through one of the operations every backend has, or
// through the backend's own fetch for the kind (PlatformAccount::kind_fetch).
enum class KindFetch {
    home,
    notifications,
    mentions,
    conversations,
    user,
    list,
    search,
    favourites,
    thread,   // built from a post's context; never fetched by paging
    network,  // only some networks have it
};

// What the items of a kind are.
enum class ItemForm {
    posts,
    notifications,
    conversations,    // server objects as received
    scheduled_posts,  // posts not yet published, in the order they will be
};

// Which cue new items play.
enum class CueRule {
    name,           // the timeline's own name
    fixed,          // `cue`
    user_pack,      // the author's own cue when the pack has one, else "user"
    notifications,  // "notification"; "mentions" or "messages" for mentions while Mentions is
                    // hidden
    mentions,       // the timeline's name; "messages" when a new item is direct
};

// The live stream of the kind's timelines on Mastodon, or none.
enum class KindStream {
    never,
    list,       // the list's stream (signed in)
    local,      // the server's local posts
    federated,  // every post the server knows
    hashtag,    // a search for a hashtag: the tag's stream
};

// Which fetch errors say that the subject is gone for good (the timeline then closes).
enum class FinalError {
    never,
    resolved_user,  // a 404 or 410 about the user, asked by the user's id
    always,         // any 404 or 410
    hashtag,        // a 404 or 410 of a search for a hashtag
};

struct TimelineKind {
    std::string_view type;
    KindFetch fetch = KindFetch::network;
    ItemForm items = ItemForm::posts;
    // The user may close it (the account's own Sent timeline never).
    bool removable = false;
    // Plays "open" when the user opens one.
    bool opens_with_cue = false;
    // Hiding is refused ("Try closing it instead"); the Sent timeline may be hidden.
    bool hiding_refused = false;
    // Refreshes ask only for items newer than the newest one held.
    bool sends_since_id = true;
    CueRule cue_rule = CueRule::name;
    const char* cue = nullptr;
    // The account preference whose list saves timelines of this kind, or null.
    const char* saved_key = nullptr;
    // Its items are kept in the account's timeline cache.
    bool cached = false;
    // The cache key holds the timeline's subject (`data`).
    bool cache_key_has_subject = false;
    // The account preference that keeps the read position locally, or null.
    const char* local_position_key = nullptr;
    // Its read position is the server's marker of this name (sync_timeline_position), or null.
    const char* server_marker = nullptr;
    FinalError final_error = FinalError::never;
    // The network feature it needs; without it the timeline is hidden and empty.
    const char* needs_feature = nullptr;
    // Keeps the ids of its members (a list: live posts are routed by author).
    bool has_members = false;
    // Every item mentions the signed-in user (no "mention" cue on moving).
    bool every_item_mentions_me = false;
    KindStream streams = KindStream::never;
    // Its items are the user's bookmarks: a post whose bookmark is removed leaves it.
    bool holds_bookmarks = false;
    // Its items are read on another instance: the one its subject names (the `data`
    // address, or the `url` of the `data` map).
    bool other_instance = false;
};

// The row of a kind; a kind without a row gets the defaults above (fetched through
// the backend's own fetch, nothing else offered).
const TimelineKind& timeline_kind(std::string_view type);
// Every row, in the order of the table.
const std::vector<TimelineKind>& timeline_kinds();

// The name of the built-in timeline of the account's own posts (a user timeline
// that can be neither closed nor refused hiding).
inline constexpr std::string_view sent_timeline_name = "Sent";

}  // namespace vantry
