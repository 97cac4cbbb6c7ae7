// Workers of the viewer windows: the network and decoding work of a window runs
// on a daemon thread and hands its result back to the GUI thread, where it is
// dropped when the window has gone meanwhile.
#pragma once

#include <functional>

namespace vantry {

// Runs `work` on a detached thread (tests may run it inline or queue it). The
// work's own failures are caught and logged; it must report what the user needs.
void run_viewer_worker(std::function<void()> work);
using ViewerWorkerRunner = std::function<void(std::function<void()>)>;
void set_viewer_worker_runner(ViewerWorkerRunner runner);

class Application;

// Runs `fn` on the GUI thread through the application's UiPort (the program's
// one Application when none is given); inline when it has none.
void post_to_gui(std::function<void()> fn, Application* app = nullptr);

}  // namespace vantry
