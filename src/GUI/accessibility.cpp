#include "GUI/accessibility.h"

#include <gtk/gtk.h>
#include <wx/app.h>
#include <wx/timer.h>
#include <wx/toplevel.h>
#include <wx/weakref.h>
#include <wx/window.h>

namespace vantry {

namespace {

// How long a closed window outlives its hiding: ample time for a screen reader
// on a busy machine to handle the window's deactivation.
constexpr int kCloseDelayMs = 3000;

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

}  // namespace

void set_accessible_name(wxWindow* control, const std::string& name) {
    if (!control) return;
    control->SetName(name);
    GtkWidget* widget = control->GetConnectWidget();
    if (!widget) return;
    if (AtkObject* acc = gtk_widget_get_accessible(widget)) atk_object_set_name(acc, name.c_str());
}

void set_dialog_role(wxTopLevelWindow* window) {
    if (!window) return;
    GtkWidget* widget = static_cast<GtkWidget*>(window->GetHandle());
    if (!widget) return;
    if (AtkObject* acc = gtk_widget_get_accessible(widget))
        atk_object_set_role(acc, ATK_ROLE_DIALOG);
}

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
