/*
 * Runs work away from the calling thread and brings results back through the application's ui. The
 * work is wrapped before it goes to the set runner or a new thread, so neither sees its
 * exceptions.
 */
#include "viewers/viewer_tasks.h"

#include <mutex>
#include <thread>

#include "application.h"
#include "logging_config.h"

namespace vantry {

namespace {

std::mutex g_runner_lock;
ViewerTaskRunner g_runner;

void guarded(const std::function<void()>& work) {
    try {
        work();
    } catch (const std::exception& e) {
        // Logging can throw too, and an exception leaving a detached thread would end the program.
        try {
            get_logger().error(std::string("A viewer task failed: ") + e.what());
        } catch (...) {
        }
    } catch (...) {
        try {
            get_logger().error("A viewer task failed");
        } catch (...) {
        }
    }
}

}  // namespace

void set_viewer_task_runner(ViewerTaskRunner runner) {
    std::lock_guard g(g_runner_lock);
    g_runner = std::move(runner);
}

void run_viewer_task(std::function<void()> work) {
    ViewerTaskRunner runner;
    {
        // Copied so that the lock is free during the call: an inline runner's work may start
        // another task.
        std::lock_guard g(g_runner_lock);
        runner = g_runner;
    }
    auto task = [work = std::move(work)] { guarded(work); };
    if (runner) {
        runner(std::move(task));
        return;
    }
    std::thread(std::move(task)).detach();
}

void post_viewer_result(Application* app, std::function<void()> fn) {
    if (app && app->ui) {
        app->ui->call_after(std::move(fn));
        return;
    }
    fn();
}

}  // namespace vantry
