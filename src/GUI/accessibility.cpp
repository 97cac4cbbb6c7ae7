/*
 * Gives windows and controls the names and roles that ATK passes on to screen readers, and times
 * start-up and closing so that window events are heard. The start-up wait finds the accessibility
 * bus, opens its own connection to it and polls the registry until this process is listed, running
 * the main loop between polls. Closing hides a window first and leaves its destruction to a
 * one-shot timer object. The functions that take a window or control do nothing when given null.
 */
#include "GUI/accessibility.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/timer.h>
#include <wx/toplevel.h>
#include <wx/weakref.h>
#include <wx/window.h>

#include <cstdlib>
#include <cstring>

namespace vantry {

namespace {

// How long a closed window outlives its hiding: ample time for a screen reader
// on a busy machine to handle the window's deactivation.
constexpr int kCloseDelayMs = 3000;

// Owns itself: close_modeless allocates it and keeps no pointer, so it has to delete itself after
// firing. The weak reference turns null if something else destroys the window during the delay,
// and Notify then has nothing left to destroy.
class DestroyLater : public wxTimer {
  public:
    explicit DestroyLater(wxTopLevelWindow* window) : window_(window) {}
    void Notify() override {
        if (window_ && !window_->IsBeingDeleted()) window_->Destroy();
        // Not deleted from inside its own notification.
        if (wxTheApp) wxTheApp->CallAfter([this] { delete this; });
    }

  private:
    wxWeakRef<wxTopLevelWindow> window_;
};

constexpr int kBusTimeoutMs = 500;

// The accessibility bus as GTK's bridge finds it: AT_SPI_BUS_ADDRESS, else the
// address the session's launcher gives (which is not started for this).
std::string accessibility_bus_address() {
    // A variable that is set but empty counts as unset, here and in the tests below.
    if (const char* a = std::getenv("AT_SPI_BUS_ADDRESS"); a && *a) return a;
    // Only a session bus that is there: never one started for this.
    const char* session_address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const bool user_bus =
        runtime && *runtime && access((std::string(runtime) + "/bus").c_str(), F_OK) == 0;
    if (!(session_address && *session_address) && !user_bus) return {};
    GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!session) return {};
    std::string address;
    if (GVariant* reply = g_dbus_connection_call_sync(
            session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
            G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kBusTimeoutMs, nullptr,
            nullptr)) {
        const char* text = nullptr;
        // "&s" lends a pointer into the reply, so the text is copied before the reply is released.
        g_variant_get(reply, "(&s)", &text);
        if (text) address = text;
        g_variant_unref(reply);
    }
    // The session connection is shared within the process, so just this reference is dropped; the
    // connection is not closed.
    g_object_unref(session);
    return address;
}

// Whether one of the registry's applications is this process.
bool registry_lists_us(GDBusConnection* bus) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root",
        "org.a11y.atspi.Accessible", "GetChildren", nullptr, G_VARIANT_TYPE("(a(so))"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, kBusTimeoutMs, nullptr, nullptr);
    if (!reply) return false;
    bool found = false;
    GVariantIter* apps = nullptr;
    g_variant_get(reply, "(a(so))", &apps);
    const char* name = nullptr;
    const char* path = nullptr;
    // Both strings are borrowed from the reply, which must therefore outlive the loop; nothing is
    // freed per entry.
    while (!found && g_variant_iter_next(apps, "(&s&o)", &name, &path)) {
        GVariant* pid = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "GetConnectionUnixProcessID", g_variant_new("(s)", name), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr, nullptr);
        // An application may leave the bus between the two calls; it then has no process id and is
        // skipped.
        if (!pid) continue;
        guint32 value = 0;
        g_variant_get(pid, "(u)", &value);
        g_variant_unref(pid);
        found = value == static_cast<guint32>(getpid());
    }
    g_variant_iter_free(apps);
    g_variant_unref(reply);
    return found;
}

}  // namespace

bool wait_for_accessibility_registry(std::chrono::milliseconds limit) {
    if (const char* off = std::getenv("NO_AT_BRIDGE"); off && std::strcmp(off, "1") == 0)
        return false;
    const std::string address = accessibility_bus_address();
    if (address.empty()) return false;
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!bus) return false;
    // The deadline is tested after the registry, so even a limit of zero gets one look. With 100
    // ms, the 20 ms pauses allow about five rounds at most.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool found = false;
    for (;;) {
        while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
        found = registry_lists_us(bus);
        if (found || std::chrono::steady_clock::now() >= deadline) break;
        g_usleep(20 * 1000);
    }
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return found;
}

void set_accessible_name(wxWindow* control, const std::string& name) {
    if (!control) return;
    control->SetName(name);
    // For a composite control this can be an inner widget, such as the text entry of a combo box,
    // and not the outer handle.
    GtkWidget* widget = control->GetConnectWidget();
    if (!widget) return;
    if (AtkObject* acc = gtk_widget_get_accessible(widget)) atk_object_set_name(acc, name.c_str());
}

void make_window_accessible(wxTopLevelWindow* window) {
    if (!window) return;
    if (auto* widget = static_cast<GtkWidget*>(window->GetHandle()))
        gtk_widget_get_accessible(widget);
}

void set_dialog_role(wxTopLevelWindow* window) {
    if (!window) return;
    GtkWidget* widget = static_cast<GtkWidget*>(window->GetHandle());
    if (!widget) return;
    if (AtkObject* acc = gtk_widget_get_accessible(widget))
        atk_object_set_role(acc, ATK_ROLE_DIALOG);
}

// A second call during the delay starts another timer, which finds the window gone or already
// being deleted. Without an application object no timer could fire, so the window is destroyed
// directly.
void close_modeless(wxTopLevelWindow* window) {
    if (!window || window->IsBeingDeleted()) return;
    window->Hide();
    if (!wxTheApp) {
        window->Destroy();
        return;
    }
    (new DestroyLater(window))->StartOnce(kCloseDelayMs);
}

}  // namespace vantry
