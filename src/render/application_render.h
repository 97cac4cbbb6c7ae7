// Rendering of posts, notifications, conversations and users to one line of text
// through the user's templates, with the program's date format. Callable from any
// thread: everything here only reads the records and the preferences.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config.h"
#include "models/notification.h"
#include "models/status.h"
#include "models/user.h"
#include "render/text_utils.h"

namespace vantry {

class mastodon;

// The display preferences the rendering reads, with the program's defaults.
struct RenderOptions {
    std::string postTemplate = "$account.display_name$ (@$account.acct$): $text$ $created_at$";
    std::string boostTemplate =
        "$account.display_name$ boosted $reblog.account.display_name$: $text$ $created_at$";
    std::string quoteTemplate = "Quoting $account.display_name$ (@$account.acct$): $text$";
    std::string notificationTemplate =
        "$account.display_name$ (@$account.acct$) $type$: $text$ $created_at$";
    std::string cw_mode = "hide";  // "hide", "show" or "ignore"
    bool include_media_descriptions = true;
    bool include_link_preview = true;
    long long max_usernames_display = 0;
    bool demojify = false;
    bool demojify_post = false;
    bool use24HourTime = false;
};

// What one rendering needs: the preferences and the account's aliases (user id as
// text to the chosen name; null without an account). Build it once for a batch of
// items; the functions that take an account build one per call.
struct RenderContext {
    RenderOptions options;
    ojson aliases;
};

// Reads the rendering preferences from a store; a null store gives the defaults.
RenderOptions render_options(const Config* prefs);
// The global preferences (get_app().prefs) and the account's `aliases`.
RenderContext render_context(const mastodon* account);
RenderContext render_context(const Config* prefs, const mastodon* account);

// A post as the templates see it: `text` is the processed text.
struct StatusWrapper {
    const UniversalStatus& status;
    std::string text;
};

// A notification as the templates see it: `type` is its label, `text` its post's text.
struct NotificationWrapper {
    const UniversalNotification& notification;
    std::string type;
    std::string text;
};

// The label of a notification type ("followed you", ...); the type itself when
// unknown, "unknown" when empty.
std::string notification_type_label(std::string_view type);

std::string process_status(const UniversalStatus& post, const RenderContext& ctx);
std::string process_status(const UniversalStatus& post, const mastodon* account = nullptr);

std::string _process_scheduled_status(const UniversalStatus& post, const RenderContext& ctx);
std::string _process_scheduled_status(const UniversalStatus& post);

std::string process_notification(const UniversalNotification& notification,
                                 const RenderContext& ctx);
std::string process_notification(const UniversalNotification& notification,
                                 const mastodon* account = nullptr);

// `conversation` is the server's conversation object (accounts, last_status).
std::string process_conversation(const json& conversation, const RenderContext& ctx);
std::string process_conversation(const json& conversation, const mastodon* account = nullptr);

// Fills a template (empty: postTemplate) for a post view, a notification view, a post,
// a notification or a user, in one pass: text that comes from the record is never
// read again as a placeholder.
std::string template_to_string(const StatusWrapper& object, const std::string& tmpl,
                               const RenderContext& ctx);
std::string template_to_string(const NotificationWrapper& object, const std::string& tmpl,
                               const RenderContext& ctx);
std::string template_to_string(const UniversalStatus& object, const std::string& tmpl,
                               const RenderContext& ctx);
std::string template_to_string(const UniversalNotification& object, const std::string& tmpl,
                               const RenderContext& ctx);
std::string template_to_string(const UniversalUser& object, const std::string& tmpl,
                               const RenderContext& ctx);
template <typename T>
std::string template_to_string(const T& object, const std::string& tmpl,
                               const mastodon* account = nullptr) {
    return template_to_string(object, tmpl, render_context(account));
}

// The program's text for a date-time: the local time, with the date before it unless
// it is today. Each date is moved by the offset from UTC in force on that date.
// Nothing (or text that is not a date-time) gives empty text.
std::string parse_date(const std::optional<Timestamp>& date, bool use24HourTime);
std::string parse_date(const json& date, bool use24HourTime);
std::string parse_date(const std::optional<Timestamp>& date);  // reads use24HourTime

// The links of a post in order, without duplicates; a boost gives its boosted post's.
std::vector<std::string> find_urls_in_status(const UniversalStatus& post);

}  // namespace vantry
