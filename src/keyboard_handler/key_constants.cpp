/*
 * Supplies the two lookup tables that turn the words of a hot-key string into numbers. Each table
 * is built on the first call and then shared by reference. Names are lower case and matched
 * exactly, so callers must pass "f5", not "F5". Letters, digits and a few punctuation marks are
 * not listed here; BaseWXKeyboardHandler::keycode_from_key works them out from the character.
 */
#include "keyboard_handler/key_constants.h"

namespace vantry {

const std::map<std::string, int>& hotkey_modifier_table() {
    // Initialised once, even if several threads make the first call together, so the returned
    // reference stays valid.
    static const std::map<std::string, int> table = {
        {"alt", HOTKEY_MOD_ALT},
        {"control", HOTKEY_MOD_CONTROL},
        {"shift", HOTKEY_MOD_SHIFT},
        {"win", HOTKEY_MOD_WIN},
    };
    return table;
}

namespace {

// Several names may share a code, as "next" and "pagedown" do with 0x22, so the table cannot be
// turned round to give one name per code.
std::map<std::string, int> build_key_table() {
    std::map<std::string, int> t = {
        {"accept", 0x1E},
        {"add", 0x6B},
        {"apps", 0x5D},
        {"attn", 0xF6},
        {"back", 0x08},
        {"browser_back", 0xA6},
        {"browser_forward", 0xA7},
        {"cancel", 0x03},
        {"capital", 0x14},
        {"clear", 0x0C},
        {"convert", 0x1C},
        {"crsel", 0xF7},
        {"decimal", 0x6E},
        {"delete", 0x2E},
        {"divide", 0x6F},
        {"down", 0x28},
        {"end", 0x23},
        {"ereof", 0xF9},
        {"escape", 0x1B},
        {"execute", 0x2B},
        {"exsel", 0xF8},
        {"final", 0x18},
        {"hangeul", 0x15},
        {"hangul", 0x15},
        {"hanja", 0x19},
        {"help", 0x2F},
        {"home", 0x24},
        {"insert", 0x2D},
        {"junja", 0x17},
        {"kana", 0x15},
        {"kanji", 0x19},
        {"lbutton", 0x01},
        {"lcontrol", 0xA2},
        {"left", 0x25},
        {"lmenu", 0xA4},
        {"lshift", 0xA0},
        {"lwin", 0x5B},
        {"mbutton", 0x04},
        {"media_next_track", 0xB0},
        {"media_play_pause", 0xB3},
        {"media_prev_track", 0xB1},
        {"menu", 0x12},
        {"modechange", 0x1F},
        {"multiply", 0x6A},
        {"next", 0x22},
        {"noname", 0xFC},
        {"nonconvert", 0x1D},
        {"numlock", 0x90},
        {"oem_clear", 0xFE},
        {"pa1", 0xFD},
        {"pagedown", 0x22},
        {"pageup", 0x21},
        {"pause", 0x13},
        {"play", 0xFA},
        {"print", 0x2A},
        {"prior", 0x21},
        {"processkey", 0xE5},
        {"rbutton", 0x02},
        {"rcontrol", 0xA3},
        {"return", 0x0D},
        {"right", 0x27},
        {"rmenu", 0xA5},
        {"rshift", 0xA1},
        {"rwin", 0x5C},
        {"scroll", 0x91},
        {"select", 0x29},
        {"separator", 0x6C},
        {"snapshot", 0x2C},
        {"space", 0x20},
        {"subtract", 0x6D},
        {"tab", 0x09},
        {"up", 0x26},
        {"volume_down", 0xAE},
        {"volume_mute", 0xAD},
        {"volume_up", 0xAF},
        {"xbutton1", 0x05},
        {"xbutton2", 0x06},
        {"zoom", 0xFB},
        // Punctuation keys of a US layout (VK_OEM_*).
        {"/", 0xBF},
        {";", 0xBA},
        {"[", 0xDB},
        {"\\", 0xDC},
        {"]", 0xDD},
        {"'", 0xDE},
        {"=", 0xBB},
        {"-", 0xBD},
    };
    // Virtual-key codes of the function keys are consecutive: f1 is 0x70, f5 is 0x74 and f24 is
    // 0x87.
    for (int i = 1; i <= 24; ++i) t["f" + std::to_string(i)] = 0x70 + i - 1;
    // Here counting starts at zero, so numpad0 is 0x60 and numpad9 is 0x69. These differ from the
    // codes of the digits in the main row.
    for (int i = 0; i <= 9; ++i) t["numpad" + std::to_string(i)] = 0x60 + i;
    return t;
}

}  // namespace

const std::map<std::string, int>& hotkey_key_table() {
    static const std::map<std::string, int> table = build_key_table();
    return table;
}

}  // namespace vantry
