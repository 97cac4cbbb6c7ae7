// ViewGui: the modeless window that shows one post in full (its text, a block
// of details, and a column of buttons that act on it). Its rules are
// PostViewer's; this window binds controls to them. It is in the main window's
// registry of open dialogs while it is open.
#pragma once

#include <wx/dialog.h>

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "viewers/post_viewer.h"

class wxButton;
class wxPanel;
class wxTextCtrl;

namespace vantry {

class mastodon;

class ViewGui : public wxDialog, public PostViewPort {
  public:
    explicit ViewGui(PostViewData data);
    ~ViewGui() override;

    // The Close button, Escape and the close box; also after Delete Post and View Quotes.
    void OnClose(wxEvent* event = nullptr);
    const std::shared_ptr<PostViewer>& viewer() const { return viewer_; }
    wxButton* button(PostButton b) const { return buttons_[static_cast<std::size_t>(b)]; }

    wxPanel* panel = nullptr;
    wxTextCtrl* text = nullptr;
    wxTextCtrl* details = nullptr;
    // The Like and Unlike commands of the accelerator table (Ctrl+K, Ctrl+Shift+K).
    int like_id = 0;
    int unlike_id = 0;
    // The confirmation questions; tests replace it. True for Yes.
    std::function<bool(const std::string& title, const std::string& text)> ask;

    // PostViewPort
    void set_button_label(PostButton button, const std::string& label) override;
    bool confirm(const std::string& title, const std::string& text) override;
    void close_viewer() override { OnClose(); }
    void open_post(const StatusPtr& post) override;
    void open_users(const std::string& title, std::vector<UserPtr> users) override;
    void open_edit_history(std::vector<json> versions) override;
    void open_image(const StatusPtr& post) override;
    void reply(const StatusPtr& post) override;
    void message(const StatusPtr& post) override;
    void report(const StatusPtr& post) override;
    void pin_toggle(const StatusPtr& post, std::function<void()> done) override;
    void delete_post(const StatusPtr& post) override;

  private:
    std::shared_ptr<PostViewer> viewer_;
    std::array<wxButton*, kPostButtonCount> buttons_{};
    bool closing_ = false;
};

// Opens a viewer on a post of the session (a boost stays a boost in the title):
// the post is fetched again on a worker and the window shown when that is done.
void open_post_viewer(std::shared_ptr<mastodon> session, StatusPtr post);

// The viewers open now (GUI thread): the post viewers built and not yet closed.
std::vector<ViewGui*> open_post_viewers();

}  // namespace vantry
