/*
 * Keeps the current window port behind a mutex; callers get a shared pointer that outlasts a later
 * replacement.
 */
#include "core/window_port.h"

#include <mutex>

namespace vantry {

namespace {
std::mutex g_lock;
std::shared_ptr<WindowPort> g_port;
}  // namespace

void set_window_port(std::shared_ptr<WindowPort> port) {
    std::lock_guard g(g_lock);
    g_port = std::move(port);
}

std::shared_ptr<WindowPort> window_port() {
    std::lock_guard g(g_lock);
    return g_port;
}

}  // namespace vantry
