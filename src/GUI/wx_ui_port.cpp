#include "GUI/wx_ui_port.h"

#include <wx/app.h>
#include <wx/msgdlg.h>
#include <wx/thread.h>
#include <wx/utils.h>

namespace vantry {

void WxUiPort::call_after(std::function<void()> fn) {
    if (wxTheApp) wxTheApp->CallAfter([fn = std::move(fn)] {
        try {
            fn();
        } catch (...) {
            // Nothing may escape into the event loop.
        }
    });
}

bool WxUiPort::is_gui_thread() const { return wxIsMainThread(); }

int WxUiPort::question(const std::string& title, const std::string& text) {
    wxMessageDialog dlg(nullptr, wxString::FromUTF8(text), wxString::FromUTF8(title),
                        wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION);
    dlg.Raise();
    dlg.RequestUserAttention();
    return dlg.ShowModal() == wxID_YES ? 1 : 2;
}

void WxUiPort::alert(const std::string& message, const std::string& caption) {
    wxMessageDialog dlg(nullptr, wxString::FromUTF8(message), wxString::FromUTF8(caption), wxOK);
    dlg.Raise();
    dlg.RequestUserAttention();
    dlg.ShowModal();
}

void WxUiPort::open_url(const std::string& url) { wxLaunchDefaultBrowser(wxString::FromUTF8(url)); }

void WxUiPort::exit_main_loop() {
    if (wxTheApp) wxTheApp->CallAfter([] { wxTheApp->ExitMainLoop(); });
}

}  // namespace vantry
