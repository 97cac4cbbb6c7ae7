#include "GUI/accessibility.h"

#include <gtk/gtk.h>
#include <wx/window.h>

namespace vantry {

void set_accessible_name(wxWindow* control, const std::string& name) {
    if (!control) return;
    control->SetName(name);
    GtkWidget* widget = control->GetConnectWidget();
    if (!widget) return;
    if (AtkObject* acc = gtk_widget_get_accessible(widget)) atk_object_set_name(acc, name.c_str());
}

}  // namespace vantry
