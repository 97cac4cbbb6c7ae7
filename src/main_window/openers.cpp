/*
 * Keeps one process-wide set of window-opening callbacks behind a mutex and routes the calls of
 * the opener namespace through one helper. Setting merges into the set, clearing empties it and
 * reading copies it out, under the same lock. A call copies its callback under the lock and runs
 * it after letting go, so an opener may itself open another window or change the set. An empty
 * callback leads to a spoken notice instead of a call.
 */
#include "main_window/openers.h"

#include <mutex>

#include "speak.h"

namespace vantry {

namespace {

std::mutex g_lock;
// Built on first use, so a call during static initialisation still finds a constructed set. The
// reference may only be used while g_lock is held; the callers here take the lock first.
Openers& slot() {
    static Openers openers;
    return openers;
}

// An empty std::function tests false, so a field left out of the new set keeps the opener already
// stored: setting only `composer` leaves `post_viewer` as it was. Removing an opener therefore
// takes clear_openers.
template <typename Fn>
void take(Fn& into, const Fn& from) {
    if (from) into = from;
}

template <typename Fn, typename... Args>
void run(Fn Openers::*member, Args&&... args) {
    // Copied so that the call below runs without g_lock. The mutex is not recursive and the poll
    // dialog returns only when closed: under the lock, an opener that opened another window would
    // deadlock.
    Fn fn;
    {
        std::lock_guard g(g_lock);
        fn = slot().*member;
    }
    if (fn)
        fn(std::forward<Args>(args)...);
    else
        speak("Not available yet", true);
}

}  // namespace

void set_openers(const Openers& o) {
    std::lock_guard g(g_lock);
    Openers& now = slot();
    take(now.composer, o.composer);
    take(now.post_viewer, o.post_viewer);
    take(now.user_viewer, o.user_viewer);
    take(now.notification_viewer, o.notification_viewer);
    take(now.image_viewer, o.image_viewer);
    take(now.user_image_viewer, o.user_image_viewer);
    take(now.text_viewer, o.text_viewer);
    take(now.poll_dialog, o.poll_dialog);
    take(now.chooser, o.chooser);
    take(now.search_dialog, o.search_dialog);
    take(now.lists_dialog, o.lists_dialog);
    take(now.report_user, o.report_user);
    take(now.report_status, o.report_status);
    take(now.mute_dialog, o.mute_dialog);
    take(now.followed_hashtags, o.followed_hashtags);
}

void clear_openers() {
    std::lock_guard g(g_lock);
    slot() = Openers{};
}

Openers current_openers() {
    std::lock_guard g(g_lock);
    return slot();
}

namespace opener {

void composer(const SessionPtr& session, const std::string& text, const std::string& mode,
              const StatusPtr& post) {
    run(&Openers::composer, session, text, mode, post);
}
void post_viewer(const SessionPtr& session, const StatusPtr& post) {
    run(&Openers::post_viewer, session, post);
}
void user_viewer(const SessionPtr& session, std::vector<UserPtr> users, const std::string& title) {
    run(&Openers::user_viewer, session, std::move(users), title);
}
void notification_viewer(const SessionPtr& session, const NotificationPtr& notification) {
    run(&Openers::notification_viewer, session, notification);
}
void image_viewer(const StatusPtr& post) { run(&Openers::image_viewer, post); }
void user_image_viewer(const UserPtr& user) { run(&Openers::user_image_viewer, user); }
void text_viewer(const std::string& text) { run(&Openers::text_viewer, text); }
void poll_dialog(const SessionPtr& session, const StatusPtr& post) {
    run(&Openers::poll_dialog, session, post);
}
void chooser(const SessionPtr& session, const std::string& title, std::vector<std::string> entries,
             const std::string& kind, std::vector<UserPtr> users) {
    run(&Openers::chooser, session, title, std::move(entries), kind, std::move(users));
}
void search_dialog(const SessionPtr& session, const std::string& kind) {
    run(&Openers::search_dialog, session, kind);
}
void lists_dialog(const SessionPtr& session, const UserPtr& user) {
    run(&Openers::lists_dialog, session, user);
}
void report_user(const SessionPtr& session, const UserPtr& user) {
    run(&Openers::report_user, session, user);
}
void report_status(const SessionPtr& session, const StatusPtr& post) {
    run(&Openers::report_status, session, post);
}
void mute_dialog(const SessionPtr& session, const UserPtr& user) {
    run(&Openers::mute_dialog, session, user);
}
void followed_hashtags(const SessionPtr& session, std::vector<HashtagInfo> hashtags) {
    run(&Openers::followed_hashtags, session, std::move(hashtags));
}

}  // namespace opener

}  // namespace vantry
