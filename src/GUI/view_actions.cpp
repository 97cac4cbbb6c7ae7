/*
 * Routes what a viewer asks for to a replacement function or to the built-in window. The
 * replacements sit in one static table, filled through set_viewer_actions and read at each call,
 * so a later change takes effect at once. Reply and message fall back to the composer, while
 * reporting, pinning and deleting have no fallback but a notice.
 */
#include "GUI/view_actions.h"

#include "GUI/misc.h"
#include "GUI/tweet.h"
#include "GUI/view_image.h"
#include "GUI/view_user.h"
#include "composer/composer_openers.h"
#include "composer/composer_rules.h"

namespace vantry {

namespace {

ViewerActions& actions() {
    static ViewerActions a;
    return a;
}

template <typename Fn, typename... Args>
void run_or_say(const Fn& fn, Args&&... args) {
    if (fn)
        fn(std::forward<Args>(args)...);
    else
        not_available_yet();
}

}  // namespace

// Merges entry by entry: an empty function in `a` leaves the current one in place, so this call
// can add or replace an entry but not clear one.
void set_viewer_actions(const ViewerActions& a) {
    ViewerActions& now = actions();
    if (a.reply) now.reply = a.reply;
    if (a.message) now.message = a.message;
    if (a.report_status) now.report_status = a.report_status;
    if (a.pin_toggle) now.pin_toggle = a.pin_toggle;
    if (a.delete_post) now.delete_post = a.delete_post;
}

const ViewerActions& viewer_actions() { return actions(); }

void viewer_show_users(const std::shared_ptr<mastodon>& account, std::vector<UserPtr> users,
                       const std::string& title) {
    // The user viewer takes a shared list, so the vector is moved into one of its own.
    open_user_viewer(account, std::make_shared<std::vector<UserPtr>>(std::move(users)), title);
}
void viewer_show_image(const StatusPtr& post) {
    if (post) open_image_viewer(*post);
}
// A replacement gets the arguments unchecked, null ones included, since the test for null comes
// after it. If reply_opening gives no result, no composer opens.
void viewer_reply(const std::shared_ptr<mastodon>& account, const StatusPtr& post) {
    if (actions().reply) return actions().reply(account, post);
    if (!account || !post) return;
    if (auto o = reply_opening(*account, post))
        open_composer(account, o->inittext, mode_word(o->mode), o->status);
}
void viewer_message(const std::shared_ptr<mastodon>& account, const StatusPtr& post) {
    if (actions().message) return actions().message(account, post);
    if (!account || !post) return;
    if (auto o = message_opening(*account, post))
        open_composer(account, o->inittext, mode_word(o->mode), o->status);
}
void viewer_report_status(const std::shared_ptr<mastodon>& account, const StatusPtr& post,
                          wxWindow* parent) {
    run_or_say(actions().report_status, account, post, parent);
}
void viewer_pin_toggle(const std::shared_ptr<mastodon>& account, const StatusPtr& post) {
    run_or_say(actions().pin_toggle, account, post);
}
void viewer_delete_post(const std::shared_ptr<mastodon>& account, const StatusPtr& post) {
    run_or_say(actions().delete_post, account, post);
}

}  // namespace vantry
