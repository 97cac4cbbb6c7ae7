// ViewTextGui: a small modeless window over a read-only block of text (the
// statistics and the list of error reports).
#pragma once

#include <wx/dialog.h>

#include <string>

class wxButton;
class wxTextCtrl;

namespace vantry {

class ViewTextGui : public wxDialog {
  public:
    explicit ViewTextGui(const std::string& text);
    void OnClose(wxEvent* event = nullptr);

    wxTextCtrl* text = nullptr;
    wxButton* close = nullptr;

  private:
    bool closing_ = false;
};

// Builds and shows the window over the text without waiting (GUI thread).
ViewTextGui* show_text(const std::string& text);

}  // namespace vantry
