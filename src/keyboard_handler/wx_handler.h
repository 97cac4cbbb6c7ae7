// WXKeyboardHandler: the hot keys of the main window. Registrations and
// unregistrations are handed to the GUI thread and run there in call order;
// the system's grabs go through a GlobalHotkeys back end, and a pressed key
// runs its command on the GUI thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "keyboard_handler/main.h"

class wxWindow;

namespace vantry {

// What the handler writes about itself (its own log, outside the program's log
// file): "debug", "warning" or "error" and the text. By default warnings and
// errors go to the standard error stream and debug lines nowhere.
using KeyboardHandlerLog = std::function<void(const std::string& level, const std::string& text)>;
void set_keyboard_handler_log(KeyboardHandlerLog log);

class WXKeyboardHandler : public BaseWXKeyboardHandler {
  public:
    // Runs a call on the GUI thread later (the toolkit's call-after).
    using Poster = std::function<void(std::function<void()>)>;

    WXKeyboardHandler(wxWindow* parent, std::shared_ptr<GlobalHotkeys> backend, Poster post);
    ~WXKeyboardHandler() override;

    // The window that owns the hot keys.
    wxWindow* parent;
    // Key string -> identifier of its system hot key.
    std::map<std::string, int> key_ids;

    // Both only post their work; errors are written out there, never returned.
    void register_key(const std::string& key, const HotkeyFunction& function) override;
    void unregister_key(const std::string& key, const HotkeyFunction& function) override;
    // A pressed hot key: runs the command of the key string with that identifier.
    void process_key(int id);

  private:
    void register_now(const std::string& key, const HotkeyFunction& function);
    void unregister_now(const std::string& key, const HotkeyFunction& function);
    void post(std::function<void()> work);

    std::shared_ptr<GlobalHotkeys> backend_;
    Poster post_;
    // Posted work finds the handler gone through this.
    std::shared_ptr<WXKeyboardHandler*> self_;
};

}  // namespace vantry
