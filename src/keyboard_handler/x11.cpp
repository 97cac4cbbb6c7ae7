/*
 * Turns a hot key given as modifier bits and a virtual-key code into an X key code and mask, grabs
 * it on the root window and reports presses by identifier. The constructor finds the display and
 * the NumLock mask and installs the event filter; without an X11 display it leaves display_ null,
 * which makes registering fail and unregistering do nothing. A grab is made in four variants for
 * the lock keys, while grabs_ keeps only the mask without them, which is what on_x_event()
 * compares with an event's state.
 */
#include "keyboard_handler/x11.h"

#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include <iostream>

#include "keyboard_handler/key_constants.h"

namespace vantry {

namespace {

GdkFilterReturn x_event_filter(GdkXEvent* xevent, GdkEvent*, gpointer data) {
    auto* self = static_cast<X11Hotkeys*>(data);
    // GDK_FILTER_REMOVE ends the event here, so GDK does not handle a hot key as ordinary input
    // too.
    return self->on_x_event(xevent) ? GDK_FILTER_REMOVE : GDK_FILTER_CONTINUE;
}

Display* xdisplay(void* d) { return static_cast<Display*>(d); }

// The X modifier mask that NumLock sets, so grabs hold with NumLock on too.
unsigned numlock_mask_of(Display* dpy) {
    unsigned mask = 0;
    const KeyCode numlock = XKeysymToKeycode(dpy, XK_Num_Lock);
    XModifierKeymap* map = XGetModifierMapping(dpy);
    if (!map) return 0;
    // The map holds eight rows of max_keypermod key codes, one row per modifier bit. With four
    // codes per row, NumLock at entry 16 is in row 4, and the mask is 1 << 4 = 16. Unused entries
    // are 0, hence the test that NumLock has a key at all.
    for (int m = 0; m < 8; ++m)
        for (int k = 0; k < map->max_keypermod; ++k)
            if (numlock && map->modifiermap[m * map->max_keypermod + k] == numlock) mask = 1u << m;
    XFreeModifiermap(map);
    return mask;
}

unsigned x_modifiers(int bits) {
    unsigned m = 0;
    if (bits & HOTKEY_MOD_ALT) m |= Mod1Mask;
    if (bits & HOTKEY_MOD_CONTROL) m |= ControlMask;
    if (bits & HOTKEY_MOD_SHIFT) m |= ShiftMask;
    if (bits & HOTKEY_MOD_WIN) m |= Mod4Mask;
    return m;
}

}  // namespace

// Letters, digits, function keys and keypad digits are mapped by offset, as both code sets number
// them consecutively: 'C' gives XK_a + 2 = XK_c, and 0x74 gives XK_F1 + 4 = XK_F5. Letters use the
// lower-case symbol, the one the key has without Shift. Other codes go through the table, and 0
// means no symbol.
unsigned long keysym_of_virtual_key(int vk) {
    if (vk >= 'A' && vk <= 'Z') return XK_a + (vk - 'A');
    if (vk >= '0' && vk <= '9') return XK_0 + (vk - '0');
    if (vk >= 0x70 && vk <= 0x87) return XK_F1 + (vk - 0x70);
    if (vk >= 0x60 && vk <= 0x69) return XK_KP_0 + (vk - 0x60);
    switch (vk) {
        case 0x03:
            return XK_Cancel;
        case 0x08:
            return XK_BackSpace;
        case 0x09:
            return XK_Tab;
        case 0x0C:
            return XK_Clear;
        case 0x0D:
            return XK_Return;
        case 0x12:
            return XK_Alt_L;
        case 0x13:
            return XK_Pause;
        case 0x14:
            return XK_Caps_Lock;
        case 0x1B:
            return XK_Escape;
        case 0x20:
            return XK_space;
        case 0x21:
            return XK_Prior;
        case 0x22:
            return XK_Next;
        case 0x23:
            return XK_End;
        case 0x24:
            return XK_Home;
        case 0x25:
            return XK_Left;
        case 0x26:
            return XK_Up;
        case 0x27:
            return XK_Right;
        case 0x28:
            return XK_Down;
        case 0x29:
            return XK_Select;
        case 0x2A:
            return XK_Print;
        case 0x2B:
            return XK_Execute;
        case 0x2C:
            return XK_Print;
        case 0x2D:
            return XK_Insert;
        case 0x2E:
            return XK_Delete;
        case 0x2F:
            return XK_Help;
        case 0x5B:
            return XK_Super_L;
        case 0x5C:
            return XK_Super_R;
        case 0x5D:
            return XK_Menu;
        case 0x6A:
            return XK_KP_Multiply;
        case 0x6B:
            return XK_KP_Add;
        case 0x6C:
            return XK_KP_Separator;
        case 0x6D:
            return XK_KP_Subtract;
        case 0x6E:
            return XK_KP_Decimal;
        case 0x6F:
            return XK_KP_Divide;
        case 0x90:
            return XK_Num_Lock;
        case 0x91:
            return XK_Scroll_Lock;
        case 0xA0:
            return XK_Shift_L;
        case 0xA1:
            return XK_Shift_R;
        case 0xA2:
            return XK_Control_L;
        case 0xA3:
            return XK_Control_R;
        case 0xA4:
            return XK_Alt_L;
        case 0xA5:
            return XK_Alt_R;
        case 0xA6:
            return XF86XK_Back;
        case 0xA7:
            return XF86XK_Forward;
        case 0xAD:
            return XF86XK_AudioMute;
        case 0xAE:
            return XF86XK_AudioLowerVolume;
        case 0xAF:
            return XF86XK_AudioRaiseVolume;
        case 0xB0:
            return XF86XK_AudioNext;
        case 0xB1:
            return XF86XK_AudioPrev;
        case 0xB3:
            return XF86XK_AudioPlay;
        case 0xBA:
            return XK_semicolon;
        case 0xBB:
            return XK_equal;
        case 0xBC:
            return XK_comma;
        case 0xBD:
            return XK_minus;
        case 0xBE:
            return XK_period;
        case 0xBF:
            return XK_slash;
        case 0xC0:
            return XK_grave;
        case 0xDB:
            return XK_bracketleft;
        case 0xDC:
            return XK_backslash;
        case 0xDD:
            return XK_bracketright;
        case 0xDE:
            return XK_apostrophe;
        default:
            return 0;
    }
}

X11Hotkeys::X11Hotkeys() {
    GdkDisplay* gdk = gdk_display_get_default();
    if (!gdk || !GDK_IS_X11_DISPLAY(gdk)) {
        std::cerr
            << "WARNING: System-wide hot keys need an X11 session (start with GDK_BACKEND=x11)"
            << std::endl;
        return;
    }
    Display* dpy = GDK_DISPLAY_XDISPLAY(gdk);
    display_ = dpy;
    root_ = DefaultRootWindow(dpy);
    numlock_mask_ = numlock_mask_of(dpy);
    // Auto-repeat sends no releases in between, so a held key is one press.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(dpy, True, &supported);
    // A null window asks for the events of all windows. GDK keeps the raw `this`, so the
    // destructor must remove the filter with the same function and pointer.
    gdk_window_add_filter(nullptr, x_event_filter, this);
    filter_added_ = true;
}

X11Hotkeys::~X11Hotkeys() {
    if (filter_added_) gdk_window_remove_filter(nullptr, x_event_filter, this);
    if (!display_) return;
    for (const auto& [id, grab] : grabs_) {
        (void)id;
        for (unsigned extra : {0u, unsigned(LockMask), numlock_mask_, numlock_mask_ | LockMask})
            XUngrabKey(xdisplay(display_), static_cast<int>(grab.keycode), grab.modifiers | extra,
                       root_);
    }
    // Xlib buffers requests; this sends the ungrabs out now.
    XFlush(xdisplay(display_));
}

bool X11Hotkeys::register_hotkey(int id, int modifiers, int keycode) {
    if (!display_) return false;
    Display* dpy = xdisplay(display_);
    const KeySym sym = keysym_of_virtual_key(keycode);
    const KeyCode code = sym ? XKeysymToKeycode(dpy, sym) : 0;
    // Key code 0 is AnyKey to XGrabKey, so going on would ask for the whole keyboard.
    if (!code) return false;
    const unsigned mods = x_modifiers(modifiers);
    GdkDisplay* gdk = gdk_display_get_default();
    // With the lock keys on or off alike; another client's grab of any of the
    // variants is an X error (BadAccess), which the trap turns into a refusal.
    const unsigned extras[] = {0u, unsigned(LockMask), numlock_mask_, numlock_mask_ | LockMask};
    gdk_x11_display_error_trap_push(gdk);
    // With control+shift (mask 5), LockMask 2 and NumLock on 16, the grabbed masks are 5, 7, 21
    // and 23.
    for (unsigned extra : extras)
        XGrabKey(dpy, code, mods | extra, root_, False, GrabModeAsync, GrabModeAsync);
    // The pop waits for the server's answer, as errors of the buffered grabs arrive later than the
    // calls.
    const int error = gdk_x11_display_error_trap_pop(gdk);
    if (error) {
        // Some variants may have been granted although another was refused; all are released so
        // that a refused hot key holds nothing.
        gdk_x11_display_error_trap_push(gdk);
        for (unsigned extra : extras) XUngrabKey(dpy, code, mods | extra, root_);
        gdk_x11_display_error_trap_pop_ignored(gdk);
        return false;
    }
    grabs_[id] = {code, mods};
    return true;
}

void X11Hotkeys::unregister_hotkey(int id) {
    auto it = grabs_.find(id);
    // An identifier whose grab was refused is not in grabs_, and nothing happens.
    if (it == grabs_.end() || !display_) return;
    Display* dpy = xdisplay(display_);
    GdkDisplay* gdk = gdk_display_get_default();
    gdk_x11_display_error_trap_push(gdk);
    for (unsigned extra : {0u, unsigned(LockMask), numlock_mask_, numlock_mask_ | LockMask})
        XUngrabKey(dpy, static_cast<int>(it->second.keycode), it->second.modifiers | extra, root_);
    gdk_x11_display_error_trap_pop_ignored(gdk);
    grabs_.erase(it);
}

void X11Hotkeys::set_listener(std::function<void(int id)> listener) {
    listener_ = std::move(listener);
}

bool X11Hotkeys::on_x_event(void* raw) {
    auto* ev = static_cast<XEvent*>(raw);
    if (ev->type != KeyPress && ev->type != KeyRelease) return false;
    // Drops the lock keys and mouse buttons: state 21 (control, shift, NumLock on 16) becomes 5,
    // the mask kept in grabs_. The comparison below is exact, so control+t does not answer to
    // control+shift+t.
    const unsigned state = ev->xkey.state & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask);
    for (const auto& [id, grab] : grabs_) {
        if (grab.keycode != ev->xkey.keycode || grab.modifiers != state) continue;
        if (ev->type == KeyPress && listener_) {
            // The copy keeps the function alive if the command replaces the listener. The return
            // below leaves the loop at once, so the command may also change grabs_.
            auto listener = listener_;
            listener(id);
        }
        // A release is taken as well, without a call to the listener.
        return true;
    }
    return false;
}

std::shared_ptr<GlobalHotkeys> make_system_hotkeys() { return std::make_shared<X11Hotkeys>(); }

}  // namespace vantry
