// Dark and light theme: dark colours for a window and its children when the
// user asks for them (or leaves it to a system in dark mode).
#pragma once

class wxWindow;

namespace vantry {

struct Rgb {
    unsigned char r, g, b;
};
inline constexpr Rgb DARK_BG{32, 32, 32};
inline constexpr Rgb DARK_FG{255, 255, 255};
inline constexpr Rgb DARK_TEXT_BG{45, 45, 45};
inline constexpr Rgb DARK_BUTTON_BG{60, 60, 60};

// Colours `window` and every child dark when dark mode is in force; else nothing.
void apply_theme(wxWindow* window);
// "on", or "auto" with a dark system; false for anything else and before load.
bool get_dark_mode_enabled();
bool is_os_dark_mode();

// The luminance rule used when the toolkit cannot tell the appearance.
bool is_dark_colour(unsigned char r, unsigned char g, unsigned char b);

}  // namespace vantry
