// Start-up: logging, the toolkit, the single-instance guard, speech, the main
// window, loading the preferences and accounts, the theme, then the event loop.
// Any failure on that road ends in one box and exit status 1. SIGTERM and
// SIGINT end the program through its exit sequence.
#include "GUI/main.h"

#include <glib-unix.h>
#include <wx/app.h>
#include <wx/msgdlg.h>
#include <wx/snglinst.h>
#include <wx/utils.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>

#include "GUI/accessibility.h"
#include "GUI/platform_dialog.h"
#include "GUI/theme.h"
#include "GUI/tray.h"
#include "GUI/wx_ui_port.h"
#include "application.h"
#include "config.h"
#include "core/errors.h"
#include "logging_config.h"
#include "media/media_playback.h"
#include "sound.h"
#include "speak.h"
#include "update_check.h"
#include "version.h"

namespace {

int g_exit_code = 0;
bool g_have_logger = false;

// --- SIGTERM and SIGINT ---------------------------------------------------------

// Set once the main window exists; the exit sequence needs it.
vantry::MainGui* g_main_window = nullptr;

// Runs on the GUI thread from the event loop (or a modal box's loop): GLib's
// own handler only writes to a wake-up pipe, which is async-signal-safe.
gboolean on_quit_signal(gpointer signal_number) {
    static bool ending = false;
    if (ending) return G_SOURCE_CONTINUE;
    ending = true;
    const int sig = GPOINTER_TO_INT(signal_number);
    if (g_have_logger)
        vantry::get_logger().info(std::string("Ending on ") +
                                  (sig == SIGINT ? "SIGINT" : "SIGTERM"));
    if (g_main_window) vantry::run_exit_sequence(*g_main_window);
    // Without a window there is nothing but the configurations and the log to keep.
    vantry::save_all_configs();
    vantry::flush_logs();
    std::_Exit(0);
}

// A logout or a service stop (SIGTERM) and Ctrl+C (SIGINT) end the program as
// its Exit command does: configurations saved, caches written, in bounded time.
void handle_quit_signals() {
    g_unix_signal_add(SIGTERM, on_quit_signal, GINT_TO_POINTER(SIGTERM));
    g_unix_signal_add(SIGINT, on_quit_signal, GINT_TO_POINTER(SIGINT));
}

void report_startup_failure(const std::string& type, const std::string& message,
                            const std::string& trace) {
    std::string text = "Vantry failed to start:\n\n" + type + ": " + message + "\n\n" + trace;
    if (g_have_logger)
        vantry::get_logger().critical(text);
    else
        std::cerr << text << std::endl;
    try {
        wxMessageDialog box(nullptr, wxString::FromUTF8(text), "Vantry Startup Error",
                            wxOK | wxICON_ERROR);
        box.ShowModal();
    } catch (...) {
    }
    g_exit_code = 1;
}

void report_startup_failure(const std::exception& e) {
    report_startup_failure(vantry::error_type_name(e), e.what(), vantry::error_trace(e));
}

// A failure that is no std::exception has only its type to tell.
void report_unknown_startup_failure() {
    report_startup_failure(vantry::current_exception_type_name(), "unknown error",
                           vantry::current_stack_trace());
}

class VantryApp : public wxApp {
  public:
    bool OnInit() override {
        checker_ = std::make_unique<wxSingleInstanceChecker>();
        if (checker_->Create(wxString("Vantry-") + wxGetUserId()) && checker_->IsAnotherRunning()) {
            wxMessageBox("Another instance of Vantry is already running.", "Vantry",
                         wxOK | wxICON_WARNING);
            g_exit_code = 1;
            return false;
        }
        try {
            vantry::init_speech();
            vantry::init_media_playback();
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
            g_main_window = &main;
            auto& app = vantry::get_app();
            app.ui = std::make_shared<vantry::WxUiPort>();
            app.update_check = [] { vantry::cfu(true); };
            if (!app.session_factory)
                app.session_factory = [](vantry::Application& a, int index) {
                    if (!vantry::signin_prompts())
                        vantry::set_signin_prompts(vantry::make_wx_signin_prompts());
                    return vantry::make_session(a, index);
                };
            // load turns the invisible interface on when its preference is.
            app.register_invisible_keys = [] { vantry::window().register_keys(); };
            app.load();
            if (g_have_logger && app.prefs->get_bool("debug_logging", false))
                vantry::set_debug_mode(true);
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
        } catch (...) {
            report_unknown_startup_failure();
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
        } catch (...) {
            report_unknown_startup_failure();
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
    handle_quit_signals();
    int rc = wxEntry(argc, argv);
    vantry::save_all_configs();
    vantry::flush_logs();
    return g_exit_code != 0 ? g_exit_code : rc;
}
