// The notification-area icon of the main window and the exit sequence that
// every way of leaving the program runs.
#pragma once

#include <wx/taskbar.h>

#include <functional>
#include <string>

class wxMenu;
class wxMenuItem;

namespace vantry {

class Application;
class MainGui;
class timeline;

inline constexpr const char* TRAY_TOOLTIP = "Vantry";

class TaskBarIcon : public wxTaskBarIcon {
  public:
    explicit TaskBarIcon(MainGui* frame);
    MainGui* frame;

    void set_icon(const std::string& path = {});
    void on_left_down(wxTaskBarIconEvent& event);
    void OnShowHide(wxCommandEvent* event = nullptr);
    // Removes the icon; with run_exit, then runs the exit sequence.
    void on_exit(wxCommandEvent* event = nullptr, bool run_exit = true);
    // The three items of the right-click menu, built afresh each time.
    wxMenu* CreatePopupMenu() override;
    bool removed() const { return removed_; }

  private:
    bool removed_ = false;
};

wxMenuItem* create_menu_item(wxMenu* menu, const std::string& label, std::function<void()> func);

// Steps 2 to 5 and 7 of the exit sequence: read positions pushed (bounded in
// time), notification and mention positions stored, every timeline written to
// the cache, orphaned cache rows removed, sessions cleaned up. Each failure is
// one line on the standard output and the rest goes on.
void save_state_for_exit(Application& app);
// The whole exit sequence of the window: speech, the steps above, the tray
// icon, the window, configs and logs, then the process ends with status 0.
[[noreturn]] void run_exit_sequence(MainGui& window);
// How the process ends (std::_Exit); tests replace it with one that throws.
void set_process_exit_for_tests(std::function<void(int)> exit_fn);
// What pushes one timeline's read position (tests replace it; nothing restores it).
void set_position_push_for_tests(std::function<bool(timeline&)> push);
// How long the read-position pushes may take in all.
void set_position_push_budget_ms(int ms);

}  // namespace vantry
