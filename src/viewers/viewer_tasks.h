// Work of the viewer windows off the GUI thread: a request runs on a daemon
// thread and hands its result to the GUI thread, where the receiver drops it
// when its window has closed meanwhile (it holds only a weak reference).
#pragma once

#include <functional>

namespace vantry {

class Application;

// Runs `work` on a detached thread. Whatever escapes it is logged; the work
// reports what the user needs to hear itself.
void run_viewer_task(std::function<void()> work);
// Where the tasks run: a detached thread by default; tests run them inline.
using ViewerTaskRunner = std::function<void(std::function<void()>)>;
void set_viewer_task_runner(ViewerTaskRunner runner);

// Runs `fn` on the GUI thread through the application's UiPort; at once when
// there is none (or when already on the GUI thread with none).
void post_viewer_result(Application* app, std::function<void()> fn);

}  // namespace vantry
