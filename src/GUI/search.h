// SearchGui: asks for one line of text, then opens a post search timeline or
// shows the users found (main_window/search_rules).
#pragma once

#include <wx/dialog.h>

#include <memory>
#include <string>

class wxButton;
class wxTextCtrl;

namespace vantry {

class MainGui;
class mastodon;

class SearchGui : public wxDialog {
  public:
    // `kind`: "search" for posts, anything else ("user") for users.
    explicit SearchGui(std::shared_ptr<mastodon> session, const std::string& kind = "search");

    void Search(wxEvent* event = nullptr);
    void OnClose(wxEvent* event = nullptr);

    std::shared_ptr<mastodon> account;
    std::string type;
    wxTextCtrl* text = nullptr;
    wxButton* search = nullptr;
    wxButton* close = nullptr;

  private:
    bool closing_ = false;
};

// Builds a search dialog for the session and shows it modeless (GUI thread).
void open_search(const std::shared_ptr<mastodon>& session, const std::string& kind);

}  // namespace vantry
