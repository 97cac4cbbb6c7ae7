// The main window's commands that open the user and image viewers: user
// profile, the follower lists of the Application and Users menus, the user
// database and view image. The user lists are fetched on workers.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "models/user.h"

namespace vantry {

class MainGui;
class mastodon;

// Registers the commands' handlers with the main window.
void install_viewer_commands(MainGui& window);

// Fetches a list of users of the session on a worker, then shows it in a user
// viewer titled `title`; an empty list speaks `when_empty`, a failure goes to
// the error reporter under `context`.
void show_user_list(std::shared_ptr<mastodon> session,
                    std::function<std::vector<UserPtr>(mastodon&)> fetch, const std::string& title,
                    const std::string& when_empty, const std::string& context);

// The users of the current item (a notification's actor first, then the post's
// users; never the signed-in user), found on a worker, shown in one viewer.
void show_current_item_users(MainGui& window, const std::string& title);

}  // namespace vantry
