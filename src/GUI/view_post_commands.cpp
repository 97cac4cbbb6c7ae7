/*
 * Gives the main window its handlers for opening viewers. Each handler looks up the current
 * account when it runs, not when it is installed, so it follows a change of account. The handlers
 * that use the window hold it by reference and must not run after it is gone.
 */
#include "GUI/view_post_commands.h"

#include <optional>

#include "GUI/main.h"
#include "GUI/poll_dialog.h"
#include "GUI/view.h"
#include "GUI/view_notification.h"
#include "GUI/view_text.h"
#include "application.h"
#include "speak.h"
#include "timeline.h"

namespace vantry {

namespace {

// The item under the cursor of the current timeline of the current account.
std::optional<TimelineItem> cursor_item(const std::shared_ptr<mastodon>& account) {
    if (!account) return std::nullopt;
    auto tl = account->currentTimeline.load();
    return tl ? tl->current_item() : std::nullopt;
}

// Null when there is no item or the item is of another kind, so callers need one test for both.
NotificationPtr as_notification(const std::optional<TimelineItem>& item) {
    if (!item) return nullptr;
    auto n = std::get_if<NotificationPtr>(&*item);
    return n ? *n : nullptr;
}

}  // namespace

void install_post_viewer_commands(MainGui& window) {
    window.set_handler("OnView", [&window] {
        auto account = get_app().currentAccount.load();
        auto item = cursor_item(account);
        if (!item) return;  // an empty timeline
        // Notifications are tried first as they have a window of their own; other items are
        // resolved to a post.
        if (NotificationPtr n = as_notification(item)) {
            open_notification_viewer(account, n);
            return;
        }
        StatusPtr post = window.get_current_status();
        if (!post) {
            speak("No messages in this conversation");
            return;
        }
        open_post_viewer(account, post);
    });
    window.set_handler("OnVotePoll", [&window] {
        auto account = get_app().currentAccount.load();
        StatusPtr post = window.get_current_status();
        if (!account || !post) return;
        // For a boost the poll is looked for on the boosted post, not on the wrapper around it.
        StatusPtr acted_on = post->reblog ? post->reblog : post;
        if (acted_on->poll.is_null()) return;
        show_poll_dialog(account, acted_on);
    });
    window.set_handler("OnViewPollResults", [] {
        auto account = get_app().currentAccount.load();
        NotificationPtr n = as_notification(cursor_item(account));
        if (!n) return;
        // The status is tested before its poll, since a notification may concern no post.
        if (!n->status || n->status->poll.is_null()) {
            speak("No poll data available");
            return;
        }
        show_poll_dialog(account, n->status);
    });
    window.show_text_window = [](const std::string& text) { show_text(text); };
}

}  // namespace vantry
