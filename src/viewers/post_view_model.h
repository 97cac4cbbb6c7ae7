// post_view_model: what the post viewer shows for a post, as plain functions of
// the records: the id it fetches the post again by, the title, the text, the
// details block, and the label, presence and enabled state of every button.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "models/status.h"

namespace vantry {

// The id the post's own server knows it by: `_original_status_id` when set (an
// item of the Mastodon mentions timeline carries the notification's id as `id`),
// else `id`.
std::string server_id(const UniversalStatus& post);
// The id a viewer fetches the post again by: the server id of the boosted post
// for a boost, else that of the post; the id of a Bluesky repost entry gives the
// reposted post's URI.
std::string refetch_id(const UniversalStatus& passed);

// `display_name`, or `acct` when the display name is empty.
std::string user_display_name(const UniversalUser& user);
// The post to test for ownership (the boosted post of a boost) has an author whose
// id is the signed-in user's.
bool is_own_post(const UniversalStatus& post, const std::string& me_id);

// "View Scheduled Post", "Boost by A of B's post" or "View Post from A (@a)", from
// the record as it was passed (a boost stays a boost).
std::string post_view_title(const UniversalStatus& passed);
// The Text field: the post's content as editable text with full handles; for a
// scheduled post the text of its parameters.
std::string post_view_text(const UniversalStatus& post);

// How a date reads in the details (the program's parse_date; tests fix it).
using DateText = std::function<std::string(Timestamp)>;
DateText program_date_text();

// "GIFV" for gifv, "Media" for an empty type, else the type capitalised ("Image").
std::string media_kind(std::string_view type);
// The boosts the details line counts: `boosts_count`, else the server's
// `reblogs_count`, else 0. View Boosters is enabled by the same count.
std::int64_t shown_boost_count(const UniversalStatus& post);
// The details block of a post: lines joined by CR LF, the last ("Quoted N times.")
// without a line end.
std::string post_details(const UniversalStatus& post, const DateText& date);
// The details block of a scheduled post: every line ends with CR LF.
std::string scheduled_post_details(const UniversalStatus& post, const DateText& date);

// The buttons in the order of creation (the tab order). In the column the Message
// button stands above View Profile.
enum class PostButton {
    original,
    boosters,
    favouriters,
    edit_history,
    quotes,
    image,
    reply,
    boost,
    favourite,
    profile,
    message,
    report,
    pin,
    delete_post,
    close,
};
inline constexpr std::size_t kPostButtonCount = 15;

struct PostButtonState {
    bool present = true;
    bool enabled = true;
    std::string label;  // with "&" before the mnemonic letter
};

// The labels that follow the user's own state of the post.
std::string boost_label(bool boosted);
std::string favourite_label(bool liked);
std::string pin_label(bool pinned);
// A label without its mnemonic marks: what a screen reader announces.
std::string accessible_label(std::string_view label);

// Whether the user has liked or boosted the post: the target's flag (the boosted
// post of a boost) or the post's own.
struct PostState {
    bool liked = false;
    bool boosted = false;
};
PostState post_state(const UniversalStatus& status);

// What the layout depends on besides the posts.
struct PostViewFacts {
    std::string me_id;
    std::string platform_type = "mastodon";
    // The users of the post besides its author and the signed-in user (the count
    // in the View Profile label).
    std::size_t other_users = 0;
};

struct PostViewLayout {
    std::string title;
    std::string text;
    std::string details;
    bool scheduled = false;
    std::array<PostButtonState, kPostButtonCount> buttons;
    const PostButtonState& operator[](PostButton b) const {
        return buttons[static_cast<std::size_t>(b)];
    }
    PostButtonState& operator[](PostButton b) { return buttons[static_cast<std::size_t>(b)]; }
};

// The whole window for `status` (the refetched record, else the passed one),
// titled after `passed`.
PostViewLayout post_view_layout(const UniversalStatus& passed, const UniversalStatus& status,
                                const PostViewFacts& facts, const DateText& date);

// The first `count` characters (code points) of UTF-8 text.
std::string utf8_prefix(std::string_view text, std::size_t count);

}  // namespace vantry
