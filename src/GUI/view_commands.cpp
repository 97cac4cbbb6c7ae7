/*
 * Connects the main window's user and image commands to the viewers. The list commands share one
 * pattern: the account is read on the GUI thread, a worker gathers the users, and post_to_gui
 * brings the result back to be spoken or shown. The lambdas hold the session by shared pointer, so
 * it stays alive until the last step even if the current account changes meanwhile.
 */
#include "GUI/view_commands.h"

#include "GUI/main.h"
#include "GUI/view_image.h"
#include "GUI/view_user.h"
#include "application.h"
#include "core/application_lookups.h"
#include "mastodon_api.h"
#include "speak.h"
#include "timeline.h"
#include "viewers/viewer_worker.h"

namespace vantry {

// Without a session this returns silently. `fetch` runs on the worker, so it must not touch
// windows.
void show_user_list(std::shared_ptr<mastodon> session,
                    std::function<std::vector<UserPtr>(mastodon&)> fetch, const std::string& title,
                    const std::string& when_empty, const std::string& context) {
    if (!session) return;
    run_viewer_worker([session, fetch = std::move(fetch), title, when_empty, context] {
        std::vector<UserPtr> users;
        std::exception_ptr error;
        try {
            users = fetch(*session);
        } catch (...) {
            // The exception is caught here and carried to the GUI thread as a pointer, because it
            // must not escape from the worker.
            error = std::current_exception();
        }
        post_to_gui(
            [session, users = std::move(users), error, title, when_empty, context]() mutable {
                // The error is tested before the empty list, since a failed fetch also leaves
                // `users` empty and would otherwise be spoken as "nothing found".
                if (error) {
                    get_app().handle_error(error, context);
                    return;
                }
                if (users.empty()) {
                    speak(when_empty);
                    return;
                }
                open_user_viewer(session, std::make_shared<std::vector<UserPtr>>(std::move(users)),
                                 title);
            });
    });
}

// The timeline, its current item and the post are read here, before the worker starts, so the list
// is for the item that was current when the command was given.
void show_current_item_users(MainGui& window, const std::string& title) {
    auto session = get_app().currentAccount.load();
    auto tl = session ? session->currentTimeline.load() : nullptr;
    if (!session || !tl) return;
    UserPtr actor;
    if (tl->kind.items == ItemForm::notifications)
        if (auto item = tl->current_item())
            if (auto n = std::get_if<NotificationPtr>(&*item); n && *n) actor = (*n)->account;
    StatusPtr post = window.get_current_status();
    run_viewer_worker([session, actor, post, title] {
        std::vector<UserPtr> users;
        const std::string me = session->me_id();
        // Drops null users, the signed-in user and repeats, and keeps the order of arrival. With
        // actor A and a post whose users are me, A and B, the result is A, B.
        auto add = [&](const UserPtr& u) {
            if (!u || u->id == me) return;
            for (const auto& have : users)
                if (*have == *u) return;
            users.push_back(u);
        };
        add(actor);
        if (post)
            for (const auto& u : get_user_objects_in_status(*session, *post, true)) add(u);
        post_to_gui([session, users = std::move(users), title]() mutable {
            if (users.empty()) {
                speak("No user found");
                return;
            }
            open_user_viewer(session, std::make_shared<std::vector<UserPtr>>(std::move(users)),
                             title);
        });
    });
}

void install_viewer_commands(MainGui& window) {
    // The handlers keep this plain pointer, so the window must outlive them.
    MainGui* w = &window;
    // A function and not a stored account, so each command uses the account that is current when
    // it runs.
    auto current = [] { return get_app().currentAccount.load(); };
    w->set_handler("OnViewImage", [w] {
        StatusPtr post = w->get_current_status();
        if (!post) {
            speak("No post selected");
            return;
        }
        open_image_viewer(*post);
    });
    w->set_handler("OnUserProfile", [w] { show_current_item_users(*w, "User Profile"); });
    // No worker is needed: the viewer is handed the application's own shared list, and the count
    // in the title is the size at this moment.
    w->set_handler("OnViewUserDb", [current] {
        auto& app = get_app();
        auto users = app.users;
        open_user_viewer(current(), users,
                         "User Database containing " + std::to_string(users->size()) + " users.");
    });
    // This and the handlers below differ only in the fetch, the title, the words for an empty list
    // and the error context.
    w->set_handler("OnFollowers", [current] {
        show_user_list(
            current(), [](mastodon& s) { return s.followers(s.me_id()); }, "Followers",
            "No users found", "Get followers");
    });
    w->set_handler("OnFollowing", [current] {
        show_user_list(
            current(), [](mastodon& s) { return s.following(s.me_id()); }, "Following",
            "No users found", "Get following");
    });
    w->set_handler("OnMutualFollowing", [current] {
        show_user_list(
            current(), [](mastodon& s) { return s.mutual_following(); }, "Mutual followers",
            "No mutual followers found", "Get mutual followers");
    });
    w->set_handler("OnNotFollowingMe", [current] {
        show_user_list(
            current(), [](mastodon& s) { return s.not_following_me(); }, "Users not following me",
            "All users you follow also follow you", "Get users not following me");
    });
    w->set_handler("OnNotFollowing", [current] {
        show_user_list(
            current(), [](mastodon& s) { return s.not_following(); }, "Users I don't follow",
            "You follow all your followers", "Get users I don't follow");
    });
    w->set_handler("OnHaventPosted", [current] {
        show_user_list(
            current(), [](mastodon& s) { return s.havent_posted(); },
            "Users who haven't posted recently", "No users found", "Get users who haven't posted");
    });
}

}  // namespace vantry
