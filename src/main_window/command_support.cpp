/*
 * Moves a command's work between a worker and the GUI thread and sends its failures to the
 * application's handle_error. in_background catches what the work throws; require_done, called
 * inside that work, turns a false answer into an exception that ends it.
 */
#include "main_window/command_support.h"

#include "application.h"
#include "config.h"
#include "core/errors.h"
#include "mastodon_api.h"
#include "viewers/viewer_worker.h"

namespace vantry::commands {

Application& app_of(const mastodon& session) { return session.app ? *session.app : get_app(); }

bool pref_on(const mastodon& session, const char* key, bool def) {
    Application& app = app_of(session);
    return app.prefs ? app.prefs->get_bool(key, def) : def;
}

void in_background(const std::shared_ptr<mastodon>& session, const std::string& context,
                   std::function<void()> work) {
    run_viewer_worker([session, context, work = std::move(work)] {
        try {
            work();
        } catch (const AlreadyReported&) {
        } catch (...) {
            app_of(*session).handle_error(std::current_exception(), context);
        }
    });
}

void require_done(const std::function<bool()>& action) {
    // The count belongs to the calling thread, so the action has to report there: 4 before and 5
    // after raises AlreadyReported, 4 and 4 the general Error.
    const unsigned long before = Application::errors_reported_on_this_thread();
    if (action()) return;
    if (Application::errors_reported_on_this_thread() != before) throw AlreadyReported{};
    throw Error("The server did not accept the change");
}

void on_gui(const std::shared_ptr<mastodon>& session, const std::string& context,
            std::function<void()> fn) {
    post_to_gui(
        [session, context, fn = std::move(fn)] {
            try {
                fn();
            } catch (...) {
                // AlreadyReported has no branch of its own here, unlike in in_background.
                app_of(*session).handle_error(std::current_exception(), context);
            }
        },
        session->app);
}

}  // namespace vantry::commands
