/*
 * Keeps a map from keystroke strings to commands and translates such strings into the modifier
 * bits and key code a hot-key registration takes. Keystrokes are compared as plain text, so
 * "alt+shift+a" and "shift+alt+a" are separate entries in the map although they parse to the same
 * pair.
 */
#include "keyboard_handler/main.h"

#include <vector>

#include "keyboard_handler/key_constants.h"

namespace vantry {

void KeyboardHandler::register_key(const std::string& key, const HotkeyFunction& function) {
    // Both checks come before the map is changed, so a refused registration leaves the existing
    // command in place.
    if (active_keys.count(key))
        throw KeyboardHandlerError("Key " + key + " is already registered to a function");
    if (!function)
        throw KeyboardHandlerError("Must provide a callable to be invoked upon keypress");
    active_keys[key] = function;
}

void KeyboardHandler::unregister_key(const std::string& key, const HotkeyFunction& function) {
    auto it = active_keys.find(key);
    if (it == active_keys.end())
        throw KeyboardHandlerError("Key " + key + " not currently registered");
    // Callables cannot be compared, so the name decides whether the command is the registered one.
    if (it->second.name != function.name)
        throw KeyboardHandlerError("key " + key + " is not registered to that function");
    active_keys.erase(it);
}

void KeyboardHandler::handle_key(const std::string& key) {
    auto it = active_keys.find(key);
    // Unknown keys and empty commands are ignored rather than reported.
    if (it == active_keys.end() || !it->second) return;
    // A copy: the command may unregister its own key.
    auto call = it->second.call;
    call();
}

BaseWXKeyboardHandler::BaseWXKeyboardHandler() {
    replacement_keys = hotkey_key_table();
    replacement_mods = hotkey_modifier_table();
}

int BaseWXKeyboardHandler::keycode_from_key(const std::string& token) const {
    // Names go before single characters, so table entries such as "/" win over the ASCII fallback
    // below.
    if (auto m = replacement_mods.find(token); m != replacement_mods.end()) return m->second;
    if (auto k = replacement_keys.find(token); k != replacement_keys.end()) return k->second;
    if (token.size() == 1) {
        const unsigned char c = static_cast<unsigned char>(token[0]);
        // The comma, full stop and grave accent have keys of their own (VK_OEM_*).
        if (c == ',') return 0xBC;
        if (c == '.') return 0xBE;
        if (c == '`') return 0xC0;
        // Virtual-key codes of letters equal their upper-case ASCII codes, so 'a' gives 0x41;
        // digits and capitals pass through the next line unchanged.
        if (c >= 'a' && c <= 'z') return c - 'a' + 'A';
        if (c < 0x80) return c;
    }
    throw KeyboardHandlerError("Could not translate key '" + token + "' into a valid keycode.");
}

// The last token is the key and those before it are modifiers: "control+shift+a" gives 2 | 4 = 6
// and 0x41. An empty token, as in "alt+", makes keycode_from_key throw.
std::pair<int, int> BaseWXKeyboardHandler::parse_key(const std::string& keystroke) const {
    std::vector<std::string> tokens;
    std::string::size_type start = 0;
    for (;;) {
        auto plus = keystroke.find('+', start);
        tokens.push_back(
            keystroke.substr(start, plus == std::string::npos ? std::string::npos : plus - start));
        if (plus == std::string::npos) break;
        start = plus + 1;
    }
    int mods = 0;
    int code = 0;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const int value = keycode_from_key(tokens[i]);
        if (i + 1 < tokens.size())
            mods |= value;
        else
            code = value;
    }
    return {mods, code};
}

}  // namespace vantry
