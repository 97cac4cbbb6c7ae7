// The poll of a Mastodon post: a modal dialog that lets the user vote while the
// poll is open and not yet voted in, else shows the results. show_poll_dialog
// fetches the poll again from the account's own server first (on a worker).
#pragma once

#include <wx/dialog.h>

#include <memory>
#include <utility>
#include <vector>

#include "models/status.h"
#include "viewers/poll_model.h"

class wxButton;
class wxCheckBox;
class wxPanel;
class wxTextCtrl;

namespace vantry {

class mastodon;

class PollDialog : public wxDialog {
  public:
    // `poll` defaults to the post's own poll. `votable` false: the poll is of another
    // instance and unknown to the own server, so Vote sends nothing.
    PollDialog(wxWindow* parent, std::shared_ptr<mastodon> account, StatusPtr status,
               json poll = nullptr, bool votable = true);
    ~PollDialog() override;

    void on_vote();
    std::string _format_time_remaining() const;

    // Voting form: the option controls with their 0-based option indexes. Check
    // boxes in both kinds of poll (a GTK radio group always has one button chosen,
    // which would cast a vote nobody made); in a single-choice poll checking one
    // clears the others.
    std::vector<std::pair<wxCheckBox*, int>> option_controls;
    wxButton* vote_button = nullptr;
    // Results form.
    wxTextCtrl* results_text = nullptr;
    wxButton* close_button = nullptr;
    wxPanel* panel = nullptr;

    const PollInfo& poll() const { return poll_; }

  private:
    void _build_voting_ui(wxSizer* box);
    void _build_results_ui(wxSizer* box);

    std::shared_ptr<mastodon> account_;
    StatusPtr status_;
    PollInfo poll_;
    bool votable_;
    bool voting_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Fetches the poll again, then shows the dialog modally over the main window and
// destroys it when it ends. Returns at once; `status` must have a poll.
void show_poll_dialog(std::shared_ptr<mastodon> account, StatusPtr status);

}  // namespace vantry
