/*
 * Works out what a post viewer shows: title, text, details, and each button's label, state and
 * presence. post_view_layout ties the rest together from two views of the post: `passed`, as it
 * was opened, gives the title, while `status` gives the text, details and buttons. Scheduled posts
 * take their own branch throughout, reading the server's "params" object where there is one. The
 * functions change no shared state, and dates are worded by the DateText handed in.
 */
#include "viewers/post_view_model.h"

#include <algorithm>
#include <cctype>

#include "core/url_text.h"
#include "platforms/bluesky/models.h"
#include "platforms/mastodon/models.h"
#include "render/application_render.h"
#include "render/text_utils.h"

namespace vantry {

namespace {

constexpr const char* kCrLf = "\r\n";

// A timestamp at the epoch means the time was not given.
bool has_time(Timestamp t) { return t.time_since_epoch().count() != 0; }

// A raw count: a number as given, anything else 0.
std::int64_t raw_count(const UniversalStatus& post, std::string_view name) {
    const json* v = post.find_platform_attr(name);
    if (!v) return 0;
    if (v->is_number_integer()) return v->get<std::int64_t>();
    if (v->is_number()) return static_cast<std::int64_t>(v->get<double>());
    return 0;
}

// Gives an empty string for a missing member, one that isn't text, or a value that isn't an
// object, so callers can chain lookups without checks.
std::string text_member(const json& object, const char* name) {
    if (!object.is_object()) return {};
    auto it = object.find(name);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The scheduled post's parameters when it carries them.
const json* params_of(const UniversalStatus& post) {
    const json* p = post.find_platform_attr("params");
    return p && p->is_object() ? p : nullptr;
}

std::string author_name_or_unknown(const UserPtr& user) {
    if (!user) return "Unknown";
    if (!user->display_name.empty()) return user->display_name;
    if (!user->acct.empty()) return user->acct;
    return "Unknown";
}

}  // namespace

std::string server_id(const UniversalStatus& post) {
    return post._original_status_id ? *post._original_status_id : post.id;
}

// For a boost the boosted post's id is taken, not that of the boost around it.
std::string refetch_id(const UniversalStatus& passed) {
    const std::string id = passed.reblog ? server_id(*passed.reblog) : server_id(passed);
    return bluesky_repost_subject(id);
}

std::string user_display_name(const UniversalUser& user) {
    return user.display_name.empty() ? user.acct : user.display_name;
}

// A boost is judged by the author of the boosted post. An empty `me_id` matches nobody; without
// that check it would equal an account whose id is empty too.
bool is_own_post(const UniversalStatus& post, const std::string& me_id) {
    const UniversalStatus& test = post.reblog ? *post.reblog : post;
    return test.account && !me_id.empty() && test.account->id == me_id;
}

std::string post_view_title(const UniversalStatus& passed) {
    if (passed.is_scheduled()) return "View Scheduled Post";
    const std::string by = passed.account ? user_display_name(*passed.account) : std::string();
    if (passed.reblog) {
        // Without a known author the title stops at the booster; an author present but nameless
        // becomes "Unknown".
        if (!passed.reblog->account) return "Boost by " + by;
        return "Boost by " + by + " of " + author_name_or_unknown(passed.reblog->account) +
               "'s post";
    }
    const std::string acct = passed.account ? passed.account->acct : std::string();
    return "View Post from " + by + " (@" + acct + ")";
}

std::string post_view_text(const UniversalStatus& post) {
    if (post.is_scheduled()) {
        // The text in the parameters is returned as it stands, with no HTML conversion, and it
        // wins even when empty. Only without parameters are the content and then the plain text
        // tried.
        if (const json* p = params_of(post)) return text_member(*p, "text");
        if (!post.content.empty()) return html_to_text_for_edit(post.content, {});
        return post.text;
    }
    return html_to_text_for_edit(post.content, post.mentions);
}

DateText program_date_text() {
    return [](Timestamp t) { return parse_date(std::optional<Timestamp>(t)); };
}

// Capitalises the kind, so "image" becomes "Image"; "gifv" is an abbreviation and goes fully upper
// case. The empty check comes first because out[0] is written below.
std::string media_kind(std::string_view type) {
    if (type.empty()) return "Media";
    std::string out = ascii_lower(type);
    if (out == "gifv") return "GIFV";
    out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
    return out;
}

std::int64_t shown_boost_count(const UniversalStatus& post) {
    // A zero in the model may only mean the count was not filled in, so the raw server value is
    // asked before 0 is shown.
    if (post.boosts_count != 0) return post.boosts_count;
    return raw_count(post, "reblogs_count");
}

// The order of the lines is the order they are read in: media, warnings and filters first, then
// the facts about the post.
std::string post_details(const UniversalStatus& post, const DateText& date) {
    std::string out;
    auto line = [&](const std::string& text) {
        out += text;
        out += kCrLf;
    };
    for (const auto& m : post.media_attachments) {
        const std::string kind = media_kind(m.type);
        if (m.description && !m.description->empty())
            line("(" + kind + ") description: " + *m.description);
        else
            line("(" + kind + ") with no description");
    }
    if (post.spoiler_text && !post.spoiler_text->empty())
        line("Content Warning: " + *post.spoiler_text);
    if (const json* filtered = post.find_platform_attr("filtered");
        filtered && filtered->is_array()) {
        std::string titles;
        for (const auto& result : *filtered) {
            if (!result.is_object()) continue;
            auto f = result.find("filter");
            if (f == result.end()) continue;
            const std::string title = text_member(*f, "title");
            // A filter without a title is left out, so the joined list has no empty places.
            if (title.empty()) continue;
            titles += (titles.empty() ? "" : ", ") + title;
        }
        if (!titles.empty()) line("Filtered by: " + titles);
    }
    line("Visibility: " +
         (post.visibility && !post.visibility->empty() ? *post.visibility : std::string("public")));
    line("Posted: " + (has_time(post.created_at) ? date(post.created_at) : std::string("Unknown")));
    std::string client = "Unknown";
    if (const json* app = post.find_platform_attr("application"); app && app->is_object()) {
        const std::string name = text_member(*app, "name");
        if (!name.empty()) client = name;
    }
    line("From: " + client);
    line("Favourited " + std::to_string(post.favourites_count) + " times");
    line("Boosted " + std::to_string(shown_boost_count(post)) + " times");
    // Appended directly, not through `line`, so the details end without a line break.
    out += "Quoted " + std::to_string(raw_count(post, "quotes_count")) + " times.";
    return out;
}

std::string scheduled_post_details(const UniversalStatus& post, const DateText& date) {
    std::string out;
    auto line = [&](const std::string& text) {
        out += text;
        out += kCrLf;
    };
    std::optional<Timestamp> at = post._scheduled_at;
    // The raw "scheduled_at" is parsed only when the model holds no time; if that fails too, the
    // line is omitted.
    if (!at)
        if (const json* raw = post.find_platform_attr("scheduled_at"))
            if (auto t = parse_datetime(*raw)) at = *t;
    if (at) line("Scheduled for: " + date(*at));
    std::string spoiler = post.spoiler_text.value_or("");
    std::string visibility = post.visibility.value_or("");
    // Parameters replace both values, even with nothing: if they lack a visibility, "public" is
    // shown, whatever the post itself says.
    if (const json* p = params_of(post)) {
        spoiler = text_member(*p, "spoiler_text");
        visibility = text_member(*p, "visibility");
    }
    if (!spoiler.empty()) line("Content Warning: " + spoiler);
    line("Visibility: " + (visibility.empty() ? std::string("public") : visibility));
    if (!post.media_attachments.empty())
        line("Attachments: " + std::to_string(post.media_attachments.size()));
    return out;
}

std::string boost_label(bool boosted) { return boosted ? "Un&boost" : "&Boost"; }
std::string favourite_label(bool liked) { return liked ? "Un&favourite" : "&Favourite"; }
std::string pin_label(bool pinned) { return pinned ? "Un&pin Post" : "&Pin Post"; }

// Removes the "&" that marks a button's access key, for use as a spoken name: "Un&boost" becomes
// "Unboost" and "A && B" becomes "A & B".
std::string accessible_label(std::string_view label) {
    std::string out;
    for (std::size_t i = 0; i < label.size(); ++i) {
        if (label[i] == '&') {
            // "&&" stands for one "&".
            if (i + 1 < label.size() && label[i + 1] == '&') {
                out += '&';
                // Steps over the second "&", which would otherwise be taken as the start of
                // another mark.
                ++i;
            }
            continue;
        }
        out += label[i];
    }
    return out;
}

// Either copy may carry the flag, the boost or the post inside it, so one of them is enough.
PostState post_state(const UniversalStatus& status) {
    const UniversalStatus& target = status.reblog ? *status.reblog : status;
    return {target.is_favourited() || status.is_favourited(),
            target.is_reblogged() || status.is_reblogged()};
}

PostViewLayout post_view_layout(const UniversalStatus& passed, const UniversalStatus& status,
                                const PostViewFacts& facts, const DateText& date) {
    PostViewLayout v;
    // Either view being scheduled is enough, and this flag then switches off the buttons that need
    // a published post.
    v.scheduled = status.is_scheduled() || passed.is_scheduled();
    v.title = post_view_title(passed);
    v.text = post_view_text(status);
    v.details = v.scheduled ? scheduled_post_details(status, date) : post_details(status, date);

    // Touches only label and enabled; `present` is set separately for the pin and delete buttons.
    auto set = [&](PostButton b, std::string label, bool enabled) {
        v[b].label = std::move(label);
        v[b].enabled = enabled;
    };
    // An empty platform type is treated as Mastodon, which keeps edit history and quotes available
    // for it.
    const bool mastodon = facts.platform_type.empty() || facts.platform_type == "mastodon";
    const bool regular = !v.scheduled;
    bool any_image = false;
    for (const auto& m : status.media_attachments) {
        if (ascii_lower(m.type) == "image") any_image = true;
    }
    const json* edited = status.find_platform_attr("edited_at");
    set(PostButton::original, "&Original post", regular && (status.reblog || status.quote));
    set(PostButton::boosters, "View &Boosters", regular && shown_boost_count(status) != 0);
    set(PostButton::favouriters, "View Favo&riters", regular && status.favourites_count != 0);
    set(PostButton::edit_history, "View Edit &History",
        regular && edited && !edited->is_null() && mastodon);
    set(PostButton::quotes, "View &Quotes",
        regular && raw_count(status, "quotes_count") != 0 && mastodon);
    set(PostButton::image, "&View Image", regular && any_image);
    set(PostButton::reply, "&Reply", regular);
    const PostState state = post_state(status);
    set(PostButton::boost, boost_label(state.boosted), regular);
    set(PostButton::favourite, favourite_label(state.liked), regular);
    if (regular) {
        const std::string name =
            status.account ? user_display_name(*status.account) : std::string();
        // The names become part of the label; with two other users it reads "View &Profile of Ann
        // and 2 more".
        std::string profile = "View &Profile of " + name;
        if (facts.other_users > 0) profile += " and " + std::to_string(facts.other_users) + " more";
        set(PostButton::profile, profile, true);
        set(PostButton::message, "&Message " + name, true);
    } else {
        set(PostButton::profile, "View &Profile", false);
        set(PostButton::message, "&Message", false);
    }
    set(PostButton::report, "Re&port Post", regular);

    const bool own = is_own_post(status, facts.me_id);
    const UniversalStatus& test = status.reblog ? *status.reblog : status;
    set(PostButton::pin, pin_label(test.is_pinned()), true);
    // Pinning needs an own, published post, while deleting also stays for an own scheduled one.
    v[PostButton::pin].present = own && regular;
    set(PostButton::delete_post, "&Delete Post", true);
    v[PostButton::delete_post].present = own;
    set(PostButton::close, "&Close", true);
    return v;
}

// Counts code points, not bytes: the first 2 of "aéb" are 3 bytes, "aé". Letters built from
// several code points can still be parted.
std::string utf8_prefix(std::string_view text, std::size_t count) {
    std::size_t i = 0, seen = 0;
    while (i < text.size() && seen < count) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The lead byte's high bits give the sequence length. A stray continuation byte counts as
        // one character, so the loop moves on through malformed text.
        std::size_t len = c < 0x80           ? 1
                          : (c >> 5) == 0x6  ? 2
                          : (c >> 4) == 0xE  ? 3
                          : (c >> 3) == 0x1E ? 4
                                             : 1;
        // Clamped because a sequence cut off at the end of the text would carry the index past it.
        i = std::min(text.size(), i + len);
        ++seen;
    }
    return std::string(text.substr(0, i));
}

}  // namespace vantry
