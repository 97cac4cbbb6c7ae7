/*
 * Binds key strings to system hot keys. The public calls pack their work into closures for post(),
 * and there the base class's table, the back end's grab and key_ids are updated in that order. A
 * press comes back as a bare identifier, which process_key() maps to key strings and handle_key()
 * to a command. Posted work and the back end's listener hold only a weak reference to the handler,
 * so they may outlive it. Failures become lines in a replaceable log function.
 */
#include "keyboard_handler/wx_handler.h"

#include <atomic>
#include <iostream>
#include <mutex>
#include <vector>

namespace vantry {

namespace {

std::mutex g_log_lock;
KeyboardHandlerLog g_log;

void write_log(const std::string& level, const std::string& text) {
    KeyboardHandlerLog log;
    {
        // Copied under the lock and called outside it, so a log function that logs or replaces
        // itself cannot deadlock.
        std::lock_guard g(g_log_lock);
        log = g_log;
    }
    if (log) {
        log(level, text);
        return;
    }
    if (level == "warning")
        std::cerr << "WARNING: " << text << std::endl;
    else if (level == "error")
        std::cerr << text << std::endl;
}

// Identifiers are unique in the program and never reused.
std::atomic<int> g_next_id{1};

}  // namespace

void set_keyboard_handler_log(KeyboardHandlerLog log) {
    std::lock_guard g(g_log_lock);
    g_log = std::move(log);
}

WXKeyboardHandler::WXKeyboardHandler(wxWindow* parent_, std::shared_ptr<GlobalHotkeys> backend,
                                     Poster post)
    : parent(parent_),
      backend_(std::move(backend)),
      post_(std::move(post)),
      self_(std::make_shared<WXKeyboardHandler*>(this)) {
    if (backend_) {
        std::weak_ptr<WXKeyboardHandler*> weak = self_;
        backend_->set_listener([weak](int id) {
            if (auto self = weak.lock()) (*self)->process_key(id);
        });
    }
}

WXKeyboardHandler::~WXKeyboardHandler() {
    // The back end is shared and may outlive the handler.
    if (backend_) backend_->set_listener(nullptr);
}

void WXKeyboardHandler::post(std::function<void()> work) {
    std::weak_ptr<WXKeyboardHandler*> weak = self_;
    auto run = [weak, work = std::move(work)] {
        // The work holds a bare `this`, so it must not start once self_ is gone.
        if (weak.expired()) return;
        try {
            work();
        } catch (const std::exception& e) {
            write_log("error", e.what());
        }
    };
    if (post_)
        post_(std::move(run));
    else
        run();
}

void WXKeyboardHandler::register_key(const std::string& key, const HotkeyFunction& function) {
    post([this, key, function] { register_now(key, function); });
}

void WXKeyboardHandler::unregister_key(const std::string& key, const HotkeyFunction& function) {
    post([this, key, function] { unregister_now(key, function); });
}

void WXKeyboardHandler::register_now(const std::string& key, const HotkeyFunction& function) {
    // Goes first: when it raises, no identifier is used up and nothing is grabbed.
    KeyboardHandler::register_key(key, function);
    const int id = g_next_id++;
    // A key string that does not translate stays registered, without a system key.
    const auto [mods, code] = parse_key(key);
    // A refused grab is only a warning: the binding and its identifier stay until unregister_now()
    // drops them.
    if (!backend_ || !backend_->register_hotkey(id, mods, code))
        write_log("warning",
                  "Failed to register hotkey: " + key + " for function " + function.name);
    key_ids[key] = id;
    write_log("debug", "Registered hotkey: " + key + " for function " + function.name);
}

void WXKeyboardHandler::unregister_now(const std::string& key, const HotkeyFunction& function) {
    KeyboardHandler::unregister_key(key, function);
    auto it = key_ids.find(key);
    // A bound key may have no identifier, as when its translation raised in register_now().
    if (it == key_ids.end()) return;
    if (backend_) backend_->unregister_hotkey(it->second);
    key_ids.erase(it);
    write_log("debug", "Unregistered hotkey: " + key + " for function " + function.name);
}

void WXKeyboardHandler::process_key(int id) {
    // Collected first, because a command may register or unregister keys and so change key_ids
    // under the loop.
    std::vector<std::string> keys;
    for (const auto& [key, key_id] : key_ids)
        if (key_id == id) keys.push_back(key);
    for (const auto& key : keys) {
        // Nothing may escape into the toolkit's event loop.
        try {
            handle_key(key);
        } catch (const std::exception& e) {
            write_log("error", e.what());
        } catch (...) {
            write_log("error", "Hot key " + key + " failed");
        }
    }
}

}  // namespace vantry
