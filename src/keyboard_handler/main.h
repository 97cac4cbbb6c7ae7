// The registry of system-wide hot keys: which key string runs which command,
// and the translation of key strings ("control+win+shift+t") into modifier bits
// and virtual-key codes. The system's side is the GlobalHotkeys seam.
#pragma once

#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>

namespace vantry {

// The error of the registry: a key string that cannot be translated, a key
// registered twice, an unknown key or another command.
class KeyboardHandlerError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A command bound to a key. Two are the same command when their names are equal
// (the name says which command of which object, as the log lines show it).
struct HotkeyFunction {
    std::string name;
    std::function<void()> call;
    explicit operator bool() const { return static_cast<bool>(call); }
};

class KeyboardHandler {
  public:
    virtual ~KeyboardHandler() = default;

    std::map<std::string, HotkeyFunction> active_keys;
    std::map<std::string, int> replacement_keys;
    std::map<std::string, int> replacement_mods;

    // Records the binding; raises when the key string is taken or the function empty.
    virtual void register_key(const std::string& key, const HotkeyFunction& function);
    // Drops the binding; raises when the key is unknown or bound to another command.
    virtual void unregister_key(const std::string& key, const HotkeyFunction& function);
    // Runs the command of the key string; nothing for an unknown key.
    void handle_key(const std::string& key);
};

// The translation of key strings with the modifier and key tables.
class BaseWXKeyboardHandler : public KeyboardHandler {
  public:
    BaseWXKeyboardHandler();
    // (modifier bits, key code) of a key string; raises KeyboardHandlerError.
    virtual std::pair<int, int> parse_key(const std::string& keystroke) const;
    int keycode_from_key(const std::string& token) const;
};

// The system's system-wide key grabs. Calls come on the GUI thread, and pressed
// keys are reported there.
class GlobalHotkeys {
  public:
    virtual ~GlobalHotkeys() = default;
    // Grabs (modifier bits, virtual-key code) under `id`; false when the system
    // refused it (another program holds it, or no such key).
    virtual bool register_hotkey(int id, int modifiers, int keycode) = 0;
    virtual void unregister_hotkey(int id) = 0;
    // Where pressed keys go (one call per press, with the id).
    virtual void set_listener(std::function<void(int id)> listener) = 0;
};

}  // namespace vantry
