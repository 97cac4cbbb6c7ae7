/*
 * Hands work to the set runner or a detached thread, with its failures turned into handle_error
 * calls, and passes results on through the application's ui.
 */
#include "viewers/viewer_worker.h"

#include <mutex>
#include <thread>

#include "application.h"
#include "core/errors.h"

namespace vantry {

namespace {

std::mutex g_runner_lock;
ViewerWorkerRunner& runner_slot() {
    // Built on first use, so a call made while other files' globals are still being set up finds a
    // constructed runner.
    static ViewerWorkerRunner runner;
    return runner;
}

}  // namespace

void set_viewer_worker_runner(ViewerWorkerRunner runner) {
    std::lock_guard g(g_runner_lock);
    runner_slot() = std::move(runner);
}

void run_viewer_worker(std::function<void()> work) {
    ViewerWorkerRunner runner;
    {
        // The lock covers only the copy, since an inline runner may come back here from within the
        // work.
        std::lock_guard g(g_runner_lock);
        runner = runner_slot();
    }
    // Whatever escapes the work is reported, never lost with the thread.
    auto guarded = [work = std::move(work)] {
        try {
            work();
        } catch (const std::exception& e) {
            get_app().handle_error(e, "viewer");
        } catch (...) {
            get_app().handle_error(Error("Unknown error"), "viewer");
        }
    };
    if (runner) {
        runner(std::move(guarded));
        return;
    }
    std::thread(std::move(guarded)).detach();
}

void post_to_gui(std::function<void()> fn, Application* app) {
    auto ui = (app ? *app : get_app()).ui;
    if (ui)
        ui->call_after(std::move(fn));
    else
        fn();
}

}  // namespace vantry
