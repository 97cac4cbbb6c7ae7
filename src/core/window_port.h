// What a timeline or a session asks of the main window: refills of the two lists,
// selections and the title. The main window implements it; tests use a fake.
// Every call is made on the GUI thread (callers post through UiPort::call_after).
#pragma once

#include <memory>
#include <string>

namespace vantry {

class WindowPort {
  public:
    virtual ~WindowPort() = default;
    // Refills the item list from the current timeline (clamping its cursor).
    virtual void refreshList() = 0;
    // Refills the timeline list; keeps the selected row number.
    virtual void refreshTimelines() = 0;
    // Makes the selected row of the timeline list the current timeline.
    virtual void on_list_change() = 0;
    // Selects a row of the timeline list (no event is raised).
    virtual void select_timeline_row(int row) = 0;
    // Selects a row of the item list (no event is raised).
    virtual void select_item_row(int row) = 0;
    virtual void set_title(const std::string& title) = 0;
};

// The window the core talks to; nothing until the main window is built.
void set_window_port(std::shared_ptr<WindowPort> port);
std::shared_ptr<WindowPort> window_port();

}  // namespace vantry
