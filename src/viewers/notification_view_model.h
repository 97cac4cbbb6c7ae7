// notification_view_model: the notification viewer's texts and buttons as plain
// functions of the notification, and the follow-request answers it sends.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "models/notification.h"
#include "viewers/post_view_model.h"

namespace vantry {

class mastodon;

// The label of a notification type, from the fixed table; another type shows
// itself with blanks for underscores, capitalised word by word; no type is "Unknown".
std::string notification_label(const std::string& type);
const std::vector<std::pair<std::string, std::string>>& NOTIFICATION_TYPES();

// "Notification: " and the label.
std::string notification_view_title(const UniversalNotification& n);
// Type, From and Time lines (CR LF), and for six types a blank line and a sentence.
std::string notification_details(const UniversalNotification& n, const DateText& date);
// The post's text with full handles, after a "[Filtered: ...]" and a "[CW: ...]" line.
std::string notification_post_text(const UniversalStatus& post);

enum class NotificationButton { profile, view_post, reply, accept, reject, close };
struct NotificationButtonSpec {
    NotificationButton button;
    std::string label;
};
// The buttons the notification has, in order.
std::vector<NotificationButtonSpec> notification_buttons(const UniversalNotification& n);

// Accepts or rejects the follow request of the notifying user on a worker, through
// the session: then the "follow" cue and "Follow request accepted" (or "unfollow"
// and "Follow request rejected"); a failure or refusal goes to the error reporter
// under "accept follow request" or "reject follow request". Nothing without a user.
void answer_follow_request(std::shared_ptr<mastodon> account, const UniversalNotification& n,
                           bool accept);

}  // namespace vantry
