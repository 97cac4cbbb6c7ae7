// What the viewers open of other windows and of the action layer: the user and
// image viewers and the composer (reply, message) directly, unless a replacement is
// set here; the report dialog, pinning and deleting from whoever provides them,
// and until one is set its button says "Not available yet".
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "models/status.h"
#include "models/user.h"

class wxWindow;

namespace vantry {

class mastodon;

struct ViewerActions {
    std::function<void(const std::shared_ptr<mastodon>&, const StatusPtr&)> reply;
    std::function<void(const std::shared_ptr<mastodon>&, const StatusPtr&)> message;
    std::function<void(const std::shared_ptr<mastodon>&, const StatusPtr&, wxWindow* parent)>
        report_status;
    // Returns once the post's pinned flags say its new state.
    std::function<void(const std::shared_ptr<mastodon>&, const StatusPtr&)> pin_toggle;
    std::function<void(const std::shared_ptr<mastodon>&, const StatusPtr&)> delete_post;
};

// Replaces the entries that `actions` sets; the others stay.
void set_viewer_actions(const ViewerActions& actions);
const ViewerActions& viewer_actions();

// The user viewer over the users, and the image viewer on the post.
void viewer_show_users(const std::shared_ptr<mastodon>& account, std::vector<UserPtr> users,
                       const std::string& title);
void viewer_show_image(const StatusPtr& post);
// The composer as a reply to the post, or as a direct message to its author.
void viewer_reply(const std::shared_ptr<mastodon>& account, const StatusPtr& post);
void viewer_message(const std::shared_ptr<mastodon>& account, const StatusPtr& post);
// The calls of the action layer: each runs the entry when it is set, else says
// "Not available yet".
void viewer_report_status(const std::shared_ptr<mastodon>& account, const StatusPtr& post,
                          wxWindow* parent);
void viewer_pin_toggle(const std::shared_ptr<mastodon>& account, const StatusPtr& post);
void viewer_delete_post(const std::shared_ptr<mastodon>& account, const StatusPtr& post);

}  // namespace vantry
