// The names of hot-key strings: modifier names with their bits and key names
// with the Windows virtual-key codes that hot-key registrations take.
#pragma once

#include <map>
#include <string>

namespace vantry {

// The modifier bits (the values of MOD_ALT, MOD_CONTROL, MOD_SHIFT and MOD_WIN).
inline constexpr int HOTKEY_MOD_ALT = 1;
inline constexpr int HOTKEY_MOD_CONTROL = 2;
inline constexpr int HOTKEY_MOD_SHIFT = 4;
inline constexpr int HOTKEY_MOD_WIN = 8;

// "alt", "control", "shift", "win" and their bits.
const std::map<std::string, int>& hotkey_modifier_table();
// Key names ("return", "f5", "pageup", "/", ...) and their virtual-key codes.
const std::map<std::string, int>& hotkey_key_table();

}  // namespace vantry
