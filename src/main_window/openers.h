// The windows the action layer and the item commands open, as one seam: the
// composer, the viewers, the poll dialog, the picker and the search dialog, and
// the management dialogs (lists, report, mute, followed hashtags). The GUI fills
// it at start-up; tests record what would open. An opener that nobody filled
// says "Not available yet". Every opener is called on the GUI thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "models/notification.h"
#include "models/status.h"
#include "models/user.h"
#include "platforms/discovery.h"

namespace vantry {

class mastodon;

using SessionPtr = std::shared_ptr<mastodon>;

struct Openers {
    // The composer in a mode ("post", "reply", "quote", "edit", "message").
    std::function<void(SessionPtr, std::string text, std::string mode, StatusPtr post)> composer;
    std::function<void(SessionPtr, StatusPtr post)> post_viewer;
    std::function<void(SessionPtr, std::vector<UserPtr> users, std::string title)> user_viewer;
    std::function<void(SessionPtr, NotificationPtr notification)> notification_viewer;
    std::function<void(StatusPtr post)> image_viewer;
    std::function<void(UserPtr user)> user_image_viewer;
    std::function<void(std::string text)> text_viewer;
    // Modal: returns when the dialog closed.
    std::function<void(SessionPtr, StatusPtr post)> poll_dialog;
    // The picker of handles, addresses or hashtags of one kind ("url", "list",
    // "listr", "profile_direct", "userTimeline_direct", "alias", "report_user",
    // "follow_toggle", "mute_toggle", "block_toggle", "followHashtag",
    // "unfollowHashtag"), with the users behind the handles where there are any.
    std::function<void(SessionPtr, std::string title, std::vector<std::string> entries,
                       std::string kind, std::vector<UserPtr> users)>
        chooser;
    // The search dialog: kind "" for posts, "user" for users.
    std::function<void(SessionPtr, std::string kind)> search_dialog;
    std::function<void(SessionPtr, UserPtr user)> lists_dialog;
    std::function<void(SessionPtr, UserPtr user)> report_user;
    std::function<void(SessionPtr, StatusPtr post)> report_status;
    std::function<void(SessionPtr, UserPtr user)> mute_dialog;
    std::function<void(SessionPtr, std::vector<HashtagInfo> hashtags)> followed_hashtags;
};

// Replaces the openers that `openers` sets; the others stay. The GUI thread.
void set_openers(const Openers& openers);
// Empties every opener (tests).
void clear_openers();
// A copy of the openers as they are now.
Openers current_openers();

// The calls through the seam: each runs its opener, or says "Not available yet".
namespace opener {
void composer(const SessionPtr& session, const std::string& text, const std::string& mode,
              const StatusPtr& post);
void post_viewer(const SessionPtr& session, const StatusPtr& post);
void user_viewer(const SessionPtr& session, std::vector<UserPtr> users, const std::string& title);
void notification_viewer(const SessionPtr& session, const NotificationPtr& notification);
void image_viewer(const StatusPtr& post);
void user_image_viewer(const UserPtr& user);
void text_viewer(const std::string& text);
void poll_dialog(const SessionPtr& session, const StatusPtr& post);
void chooser(const SessionPtr& session, const std::string& title, std::vector<std::string> entries,
             const std::string& kind, std::vector<UserPtr> users);
void search_dialog(const SessionPtr& session, const std::string& kind);
void lists_dialog(const SessionPtr& session, const UserPtr& user);
void report_user(const SessionPtr& session, const UserPtr& user);
void report_status(const SessionPtr& session, const StatusPtr& post);
void mute_dialog(const SessionPtr& session, const UserPtr& user);
void followed_hashtags(const SessionPtr& session, std::vector<HashtagInfo> hashtags);
}  // namespace opener

}  // namespace vantry
