// The system-wide hot keys of an X11 session: XGrabKey on the root window of
// GDK's display, with X errors trapped (a combination that another program
// holds is refused, never fatal). Pressed keys arrive through a GDK event
// filter, so on the GUI thread. Under Wayland nothing can be grabbed.
#pragma once

#include <functional>
#include <map>
#include <memory>

#include "keyboard_handler/main.h"

namespace vantry {

class X11Hotkeys : public GlobalHotkeys {
  public:
    // Uses GDK's default display; call on the GUI thread once GTK is up.
    X11Hotkeys();
    ~X11Hotkeys() override;
    X11Hotkeys(const X11Hotkeys&) = delete;
    X11Hotkeys& operator=(const X11Hotkeys&) = delete;

    // False when the display is not an X11 one (a Wayland session).
    bool available() const { return display_ != nullptr; }

    bool register_hotkey(int id, int modifiers, int keycode) override;
    void unregister_hotkey(int id) override;
    void set_listener(std::function<void(int id)> listener) override;

    // One X event from GDK's filter; true when it was one of our keys.
    bool on_x_event(void* xevent);

  private:
    struct Grab {
        unsigned keycode;
        unsigned modifiers;
    };
    void* display_ = nullptr;  // Display*
    unsigned long root_ = 0;   // Window
    unsigned numlock_mask_ = 0;
    std::map<int, Grab> grabs_;
    std::function<void(int)> listener_;
    bool filter_added_ = false;
};

// The X11 key symbol of a virtual-key code, or 0 when X has none for it.
unsigned long keysym_of_virtual_key(int vk);

// The back end the main window uses on this system.
std::shared_ptr<GlobalHotkeys> make_system_hotkeys();

}  // namespace vantry
