/*
 * Turns a notification into the strings and button list a viewer shows, and sends the answer to a
 * follow request. The text functions work from their arguments alone and share notification_label,
 * so the title and the "Type:" line agree. Answering is the one part with side effects: it runs on
 * a worker and comes back to the GUI thread for the sound and the speech.
 */
#include "viewers/notification_view_model.h"

#include <cctype>

#include "application.h"
#include "core/errors.h"
#include "mastodon_api.h"
#include "render/text_utils.h"
#include "sound.h"
#include "speak.h"
#include "viewers/viewer_worker.h"

namespace vantry {

namespace {

constexpr const char* kCrLf = "\r\n";

// A timestamp at the epoch stands for "not set" and is shown as "Unknown".
bool has_time(Timestamp t) { return t.time_since_epoch().count() != 0; }

// The cast matters: std::isalpha is undefined for negative values, which bytes of UTF-8 text can
// be where char is signed.
bool is_letter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

}  // namespace

const std::vector<std::pair<std::string, std::string>>& NOTIFICATION_TYPES() {
    static const std::vector<std::pair<std::string, std::string>> table = {
        {"follow", "Follow"},
        {"follow_request", "Follow Request"},
        {"favourite", "Favourited your post"},
        {"reblog", "Boosted your post"},
        {"mention", "Mentioned you"},
        {"poll", "Poll ended"},
        {"status", "Posted"},
        {"update", "Edited a post"},
        {"admin.sign_up", "New user signed up"},
        {"admin.report", "New report"},
        {"like", "Liked your post"},
        {"repost", "Reposted your post"},
        {"reply", "Replied to your post"},
        {"quote", "Quoted your post"},
    };
    return table;
}

// An unlisted type is built letter by letter, with any non-letter starting a new word:
// "some_new.type" becomes "Some New.Type". An empty type goes the same way as "unknown".
std::string notification_label(const std::string& type_in) {
    const std::string type = type_in.empty() ? "unknown" : type_in;
    for (const auto& [t, label] : NOTIFICATION_TYPES())
        if (t == type) return label;
    std::string out;
    char before = 0;
    for (char c : type) {
        if (c == '_') c = ' ';
        // `before` is the previous character after its own change, so a blank put in for an
        // underscore makes the next letter a capital.
        if (is_letter(c))
            c = static_cast<char>(is_letter(before) ? std::tolower(static_cast<unsigned char>(c))
                                                    : std::toupper(static_cast<unsigned char>(c)));
        out += c;
        before = c;
    }
    return out;
}

std::string notification_view_title(const UniversalNotification& n) {
    return "Notification: " + notification_label(n.type);
}

std::string notification_details(const UniversalNotification& n, const DateText& date) {
    std::string out = "Type: " + notification_label(n.type) + kCrLf;
    out += "From: ";
    if (n.account) {
        out += user_display_name(*n.account);
        if (!n.account->acct.empty()) out += " (@" + n.account->acct + ")";
    } else {
        out += "Unknown";
    }
    out +=
        std::string(kCrLf) + "Time: " + (has_time(n.created_at) ? date(n.created_at) : "Unknown");
    // Types outside this chain, such as "status" or "update", leave the sentence null, and the
    // text then ends after the Time line without a line break.
    const std::string& t = n.type;
    const char* sentence = nullptr;
    if (t == "follow")
        sentence = "This user is now following you.";
    else if (t == "follow_request")
        sentence = "This user has requested to follow you.";
    else if (t == "favourite" || t == "like")
        sentence = "They liked your post.";
    else if (t == "reblog" || t == "repost")
        sentence = "They boosted/reposted your post.";
    else if (t == "mention")
        sentence = "You were mentioned in a post.";
    else if (t == "poll")
        sentence = "A poll you voted in or created has ended.";
    if (sentence) out += std::string(kCrLf) + kCrLf + sentence;
    return out;
}

// Both notes are put in front of the text, the warning first and the filter titles after it, so
// the filter note ends up on top: "[Filtered: a, b]", blank line, "[CW: x]", blank line, post.
std::string notification_post_text(const UniversalStatus& post) {
    std::string text = html_to_text_for_edit(post.content, post.mentions);
    if (post.spoiler_text && !post.spoiler_text->empty())
        text = "[CW: " + *post.spoiler_text + "]" + kCrLf + kCrLf + text;
    if (const json* filtered = post.find_platform_attr("filtered");
        filtered && filtered->is_array()) {
        std::string titles;
        for (const auto& result : *filtered) {
            // Entries of an unexpected shape are passed over, so one of them doesn't cost the
            // titles of the others.
            if (!result.is_object()) continue;
            auto f = result.find("filter");
            if (f == result.end() || !f->is_object()) continue;
            auto title = f->find("title");
            if (title == f->end() || !title->is_string()) continue;
            titles += (titles.empty() ? "" : ", ") + title->get<std::string>();
        }
        if (!titles.empty()) text = "[Filtered: " + titles + "]" + kCrLf + kCrLf + text;
    }
    return text;
}

std::vector<NotificationButtonSpec> notification_buttons(const UniversalNotification& n) {
    std::vector<NotificationButtonSpec> out;
    if (n.account) out.push_back({NotificationButton::profile, "View &Profile"});
    if (n.status) {
        out.push_back({NotificationButton::view_post, "&View Full Post"});
        out.push_back({NotificationButton::reply, "&Reply"});
    }
    // Depends on the type alone, not on the account; answer_follow_request makes its own check for
    // a missing user.
    if (n.type == "follow_request") {
        out.push_back({NotificationButton::accept, "&Accept Request"});
        out.push_back({NotificationButton::reject, "Re&ject Request"});
    }
    out.push_back({NotificationButton::close, "&Close"});
    return out;
}

void answer_follow_request(std::shared_ptr<mastodon> account, const UniversalNotification& n,
                           bool accept) {
    if (!account || !n.account) return;
    // The id is copied out because the worker may run after the caller's notification is gone; the
    // shared pointer keeps the session alive for as long.
    const std::string user_id = n.account->id;
    run_viewer_worker([account, user_id, accept] {
        Application& app = account->app ? *account->app : get_app();
        const char* context = accept ? "accept follow request" : "reject follow request";
        bool done = false;
        try {
            done = accept ? account->accept_follow_request(user_id)
                          : account->reject_follow_request(user_id);
            // A plain refusal is thrown so that it takes the same path to the error reporter as a
            // failed request, and the success cue is skipped.
            if (!done) throw Error("The server did not accept the answer");
        } catch (const std::exception& e) {
            app.handle_error(e, context);
            return;
        }
        // The cue and the speech are handed to the GUI thread instead of being played from the
        // worker.
        post_to_gui(
            [account, accept] {
                play(account.get(), accept ? "follow" : "unfollow");
                speak(accept ? "Follow request accepted" : "Follow request rejected");
            },
            &app);
    });
}

}  // namespace vantry
