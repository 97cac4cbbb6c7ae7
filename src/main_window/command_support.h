// What the action layer and the item commands share: the application of a
// session, its boolean preferences, and running work on a worker or back on the
// GUI thread with any failure reported under the command's name.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace vantry {

class Application;
class mastodon;

namespace commands {

// The session's application (the program's one when the session has none).
Application& app_of(const mastodon& session);
// A global boolean preference; `def` when there are no preferences.
bool pref_on(const mastodon& session, const char* key, bool def = false);
// Runs `work` on a worker; its failure goes to handle_error under `context`.
void in_background(const std::shared_ptr<mastodon>& session, const std::string& context,
                   std::function<void()> work);
// Runs a backend action that answers true when it was done. A false answer is a
// refusal that ends the command (by throwing), reported once: as "The server did
// not accept the change", unless the backend reported its own error already
// (the Bluesky backend does), which in_background then leaves as it is.
void require_done(const std::function<bool()>& action);
// The refusal require_done throws when the backend has reported it.
struct AlreadyReported {};

// Runs `fn` on the GUI thread; its failure goes to handle_error under `context`.
void on_gui(const std::shared_ptr<mastodon>& session, const std::string& context,
            std::function<void()> fn);

}  // namespace commands
}  // namespace vantry
