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
// Runs `fn` on the GUI thread; its failure goes to handle_error under `context`.
void on_gui(const std::shared_ptr<mastodon>& session, const std::string& context,
            std::function<void()> fn);

}  // namespace commands
}  // namespace vantry
