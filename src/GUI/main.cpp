#include "GUI/main.h"

#include <wx/listbox.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "GUI/accessibility.h"
#include "config.h"
#include "logging_config.h"
#include "version.h"

namespace vantry {

namespace {
MainGui* g_window = nullptr;
}

std::string MainGui::title_for(const std::string& handle) {
    std::string base = std::string(APP_NAME) + " " + APP_VERSION;
    return handle.empty() ? base : handle + " - " + base;
}

MainGui::MainGui() : wxFrame(nullptr, wxID_ANY, wxString::FromUTF8(title_for({}))) {
    panel = new wxPanel(this);
    main_box = new wxBoxSizer(wxVERTICAL);
    list_label = new wxStaticText(panel, wxID_ANY, "Timelines");
    list = new wxListBox(panel, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, nullptr, wxLB_SINGLE);
    list2_label = new wxStaticText(panel, wxID_ANY, "Contents");
    list2 = new wxListBox(panel, wxID_ANY, wxDefaultPosition, wxSize(1200, 800), 0, nullptr, wxLB_SINGLE);
    set_accessible_name(list, "Timelines");
    set_accessible_name(list2, "Contents");
    main_box->Add(list_label, 0, wxLEFT | wxTOP, 10);
    main_box->Add(list, 0, wxLEFT | wxRIGHT | wxBOTTOM, 10);
    main_box->Add(list2_label, 0, wxLEFT | wxTOP, 10);
    main_box->Add(list2, 1, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 10);
    panel->SetSizer(main_box);
    main_box->Layout();
    SetSize(800, 600);
    Centre();
    list->SetFocus();
    Bind(wxEVT_CLOSE_WINDOW, &MainGui::OnClose, this);
}

void MainGui::set_account_title(const std::string& handle) { SetTitle(wxString::FromUTF8(title_for(handle))); }

void MainGui::OnClose(wxCloseEvent&) {
    get_logger().info("Exiting");
    save_all_configs();
    flush_logs();
    g_window = nullptr;
    Destroy();
}

MainGui& window() {
    if (!g_window) g_window = new MainGui();
    return *g_window;
}

bool window_exists() { return g_window != nullptr; }

}  // namespace vantry
