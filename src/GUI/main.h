// MainGui: the program's one frame: the timelines of the current account above
// the items of the current timeline.
#pragma once

#include <wx/frame.h>

class wxListBox;
class wxPanel;
class wxStaticText;
class wxBoxSizer;

namespace vantry {

class MainGui : public wxFrame {
public:
    MainGui();

    // The title rule: the program's name and version until an account is current,
    // then the account's handle, " - ", the name and the version.
    static std::string title_for(const std::string& handle);
    void set_account_title(const std::string& handle);

    wxPanel* panel = nullptr;
    wxBoxSizer* main_box = nullptr;
    wxStaticText* list_label = nullptr;
    wxListBox* list = nullptr;
    wxStaticText* list2_label = nullptr;
    wxListBox* list2 = nullptr;

private:
    void OnClose(wxCloseEvent& event);
};

// The one main window, built on first use (GUI thread, after the wx application exists).
MainGui& window();
bool window_exists();

}  // namespace vantry
