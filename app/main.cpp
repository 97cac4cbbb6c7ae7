// Start-up: logging, the toolkit, the single-instance guard, speech, the main
// window, loading the preferences and accounts, the theme, then the event loop.
// Any failure on that road ends in one box and exit status 1.
#include <wx/app.h>
#include <wx/msgdlg.h>
#include <wx/snglinst.h>
#include <wx/utils.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>

#include "GUI/accessibility.h"
#include "GUI/main.h"
#include "GUI/platform_dialog.h"
#include "GUI/theme.h"
#include "GUI/wx_ui_port.h"
#include "application.h"
#include "errors.h"
#include "logging_config.h"
#include "sound.h"
#include "speak.h"
#include "version.h"

namespace {

int g_exit_code = 0;
bool g_have_logger = false;

void report_startup_failure(const std::exception& e) {
    std::string text = "Vantry failed to start:\n\n" + vantry::error_type_name(e) + ": " + e.what() +
                       "\n\n" + vantry::error_trace(e);
    if (g_have_logger)
        vantry::get_logger().critical(text);
    else
        std::cerr << text << std::endl;
    try {
        wxMessageDialog box(nullptr, wxString::FromUTF8(text), "Vantry Startup Error", wxOK | wxICON_ERROR);
        box.ShowModal();
    } catch (...) {
    }
    g_exit_code = 1;
}

class VantryApp : public wxApp {
public:
    bool OnInit() override {
        checker_ = std::make_unique<wxSingleInstanceChecker>();
        if (checker_->Create(wxString("Vantry-") + wxGetUserId()) && checker_->IsAnotherRunning()) {
            wxMessageBox("Another instance of Vantry is already running.", "Vantry", wxOK | wxICON_WARNING);
            g_exit_code = 1;
            return false;
        }
        try {
            vantry::init_speech();
            // The default device until load reads the chosen one; no sound is no reason to stop.
            try {
                vantry::init_audio_output(1);
            } catch (const std::exception& e) {
                std::cerr << "Warning: Audio initialization failed: " << e.what() << std::endl;
            }
            // A screen reader hears the windows (the main one, the sign-in prompts)
            // come up only once it knows the program; nothing is queued for the
            // event loop yet, so waiting runs nothing of the program early.
            vantry::wait_for_accessibility_registry(std::chrono::seconds(2));
            vantry::MainGui& main = vantry::window();
            auto& app = vantry::get_app();
            app.ui = std::make_shared<vantry::WxUiPort>();
            if (!app.session_factory)
                app.session_factory = [](vantry::Application& a, int index) {
                    if (!vantry::signin_prompts()) vantry::set_signin_prompts(vantry::make_wx_signin_prompts());
                    return vantry::make_session(a, index);
                };
            app.load();
            if (g_have_logger && app.prefs->get_bool("debug_logging", false)) vantry::set_debug_mode(true);
            vantry::apply_theme(&main);
            vantry::get_logger().info("Vantry started successfully");
            if (app.prefs->get_bool("window_shown", true))
                main.Show();
            else
                vantry::speak("Welcome to Vantry! Main window hidden.");
            // Without a session (the first sign-in was cancelled) the loop ends at once.
            if (app.accounts.empty()) app.ui->exit_main_loop();
        } catch (const std::exception& e) {
            report_startup_failure(e);
            return false;
        }
        return true;
    }

    int OnRun() override {
        try {
            return wxApp::OnRun();
        } catch (const std::exception& e) {
            report_startup_failure(e);
            return 1;
        }
    }

    int OnExit() override {
        checker_.reset();
        return wxApp::OnExit();
    }

private:
    std::unique_ptr<wxSingleInstanceChecker> checker_;
};

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(VantryApp);

int main(int argc, char** argv) {
    try {
        vantry::setup_logging(vantry::log_folder(), false);
        g_have_logger = true;
    } catch (...) {
        g_have_logger = false;
    }
    int rc = wxEntry(argc, argv);
    vantry::save_all_configs();
    vantry::flush_logs();
    return g_exit_code != 0 ? g_exit_code : rc;
}
