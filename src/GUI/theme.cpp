/*
 * Gives a window and its descendants dark colours when the dark_mode preference calls for them.
 * apply_theme asks get_dark_mode_enabled first, then colour_dark walks down the tree of children.
 * Colours are set once per call, so controls added later need another call, and light colours are
 * not restored here.
 */
#include "GUI/theme.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/listbox.h>
#include <wx/listctrl.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/settings.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/window.h>

#include "GUI/misc.h"
#include "application.h"

namespace vantry {

namespace {

wxColour colour(Rgb c) { return wxColour(c.r, c.g, c.b); }

void colour_dark(wxWindow* w) {
    // An exception is dropped here, so one failing window does not keep its children or siblings
    // from being coloured.
    try {
        w->SetBackgroundColour(colour(DARK_BG));
        w->SetForegroundColour(colour(DARK_FG));
        // Only the background is replaced for these kinds; the DARK_FG text colour set above
        // stays.
        if (wxDynamicCast(w, wxTextCtrl) || wxDynamicCast(w, wxListBox) ||
            dynamic_cast<ItemList*>(w) || wxDynamicCast(w, wxListCtrl) ||
            wxDynamicCast(w, wxComboBox) || wxDynamicCast(w, wxChoice)) {
            w->SetBackgroundColour(colour(DARK_TEXT_BG));
        } else if (wxDynamicCast(w, wxButton)) {
            w->SetBackgroundColour(colour(DARK_BUTTON_BG));
        }
        // Check boxes, radio buttons, static texts, notebooks and panels keep DARK_BG.
    } catch (...) {
    }
    for (wxWindow* child : w->GetChildren()) colour_dark(child);
    try {
        w->Refresh();
    } catch (...) {
    }
}

}  // namespace

bool is_dark_colour(unsigned char r, unsigned char g, unsigned char b) {
    // The weighted sum is scaled to 0..1: grey 127 gives about 0.498 and is dark, grey 128 gives
    // about 0.502 and is not.
    return (0.299 * r + 0.587 * g + 0.114 * b) / 255.0 < 0.5;
}

bool is_os_dark_mode() {
    try {
        return wxSystemSettings::GetAppearance().IsDark();
    } catch (...) {
    }
    // Reached only when the appearance query threw; the window background colour then decides.
    try {
        wxColour bg = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW);
        return is_dark_colour(bg.Red(), bg.Green(), bg.Blue());
    } catch (...) {
        return false;
    }
}

bool get_dark_mode_enabled() {
    try {
        auto prefs = get_app().prefs;
        if (!prefs) return false;
        std::string mode = prefs->get_string("dark_mode", "off");
        if (mode == "on") return true;
        if (mode == "auto") return is_os_dark_mode();
    } catch (...) {
    }
    return false;
}

void apply_theme(wxWindow* window) {
    if (!window || !get_dark_mode_enabled()) return;
    colour_dark(window);
}

}  // namespace vantry
