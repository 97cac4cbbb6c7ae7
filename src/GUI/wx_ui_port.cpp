#include "GUI/wx_ui_port.h"

#include <gtk/gtk.h>
#include <wx/app.h>
#include <wx/msgdlg.h>
#include <wx/thread.h>
#include <wx/utils.h>

#include "core/errors.h"
#include "logging_config.h"

namespace vantry {

namespace {

// A box on its way to the screen and the pending call that raises it.
struct OpenBox {
    wxMessageDialog* box;
    guint source = 0;
};

gboolean raise_box(gpointer data) {
    auto* open = static_cast<OpenBox*>(data);
    open->source = 0;
    GtkWidget* widget = open->box->GetHandle();
    if (widget && GTK_IS_WINDOW(widget)) {
        GtkWindow* window = GTK_WINDOW(widget);
        gtk_window_present(window);
        if (!gtk_window_is_active(window)) gtk_window_set_urgency_hint(window, TRUE);
    }
    return G_SOURCE_REMOVE;
}

// Shows the box modally; once its window exists, brings it to the front and asks
// for the user's attention. The native box makes its window only inside
// ShowModal, and wx's own attention request needs a running wx event loop (there
// is none while start-up asks), so both are done through GTK from the box's own
// modal loop.
int show_box(wxMessageDialog& dlg) {
    OpenBox open{&dlg};
    open.source = g_idle_add(raise_box, &open);
    const int result = dlg.ShowModal();
    if (open.source) g_source_remove(open.source);
    return result;
}

void log_posted_failure(const std::string& what, const std::string& trace) {
    try {
        get_logger().error("Error in a call on the GUI thread: " + what, trace);
    } catch (...) {
    }
}

}  // namespace

void WxUiPort::call_after(std::function<void()> fn) {
    if (wxTheApp)
        wxTheApp->CallAfter([fn = std::move(fn)] {
            // Nothing may escape into the event loop; a failure is logged with its text.
            try {
                fn();
            } catch (const std::exception& e) {
                log_posted_failure(error_type_name(e) + ": " + e.what(), error_trace(e));
            } catch (...) {
                log_posted_failure("an exception of type " + current_exception_type_name(),
                                   current_stack_trace());
            }
        });
}

bool WxUiPort::is_gui_thread() const { return wxIsMainThread(); }

int WxUiPort::question(const std::string& title, const std::string& text) {
    wxMessageDialog dlg(nullptr, wxString::FromUTF8(text), wxString::FromUTF8(title),
                        wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION);
    return show_box(dlg) == wxID_YES ? 1 : 2;
}

void WxUiPort::alert(const std::string& message, const std::string& caption) {
    wxMessageDialog dlg(nullptr, wxString::FromUTF8(message), wxString::FromUTF8(caption), wxOK);
    show_box(dlg);
}

void WxUiPort::open_url(const std::string& url) { wxLaunchDefaultBrowser(wxString::FromUTF8(url)); }

void WxUiPort::exit_main_loop() {
    if (wxTheApp) wxTheApp->CallAfter([] { wxTheApp->ExitMainLoop(); });
}

}  // namespace vantry
