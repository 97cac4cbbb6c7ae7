/*
 * Shows a poll as a voting form or as a text of results, and sends the vote. show_poll_dialog
 * refreshes the poll on a worker, then builds and runs the dialog on the GUI thread. The
 * constructor reads the poll once into poll_, and that decides which form is built. on_vote hands
 * the checked indexes to submit_vote; the answer arrives in a callback that checks alive_ first,
 * because the dialog may have ended by then.
 */
#include "GUI/poll_dialog.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <chrono>

#include "GUI/accessibility.h"
#include "GUI/main.h"
#include "GUI/view_widgets.h"
#include "mastodon_api.h"
#include "viewers/poll_voting.h"
#include "viewers/post_view_model.h"
#include "viewers/viewer_worker.h"

namespace vantry {

PollDialog::PollDialog(wxWindow* parent, std::shared_ptr<mastodon> account, StatusPtr status,
                       json poll, bool votable)
    : wxDialog(parent, wxID_ANY, wxString(), wxDefaultPosition, wxSize(500, 450)),
      account_(std::move(account)),
      status_(std::move(status)),
      votable_(votable) {
    // A null `poll` falls back to the post's own, if there is a post. The argument `status` has
    // been moved from by now, so status_ is read. The title and the choice of form below both
    // depend on poll_ being set.
    poll_ = read_poll(poll.is_null() && status_ ? status_->poll : poll);
    SetTitle(wxString::FromUTF8(poll_title(poll_)));
    announce_viewer_dialog(this);
    panel = new wxPanel(this);
    auto* box = new wxBoxSizer(wxVERTICAL);
    if (poll_offers_vote(poll_))
        _build_voting_ui(box);
    else
        _build_results_ui(box);
    panel->SetSizer(box);
    box->Layout();
}

// A late vote answer then finds either false or an expired pointer, and returns without touching
// the dialog.
PollDialog::~PollDialog() { *alive_ = false; }

std::string PollDialog::_format_time_remaining() const {
    return format_time_remaining(poll_.expires_at, std::chrono::system_clock::now());
}

void PollDialog::_build_voting_ui(wxSizer* box) {
    const std::string question = poll_question(status_ ? status_->content : std::string());
    if (!question.empty()) {
        auto* q = new wxStaticText(panel, wxID_ANY, wxString::FromUTF8(utf8_prefix(question, 200)));
        q->Wrap(450);
        set_accessible_name(q, utf8_prefix(question, 200));
        box->Add(q, 0, wxALL, 10);
    }
    const std::string info = poll_info_line(poll_, std::chrono::system_clock::now());
    if (!info.empty()) {
        auto* line = new wxStaticText(panel, wxID_ANY, wxString::FromUTF8(info));
        set_accessible_name(line, info);
        box->Add(line, 0, wxLEFT | wxRIGHT | wxBOTTOM, 10);
    }
    add_view_label(panel, box, "&Options:");
    for (std::size_t i = 0; i < poll_.options.size(); ++i) {
        const std::string& title = poll_.options[i].title;
        auto* option = new wxCheckBox(panel, wxID_ANY, wxString::FromUTF8(title));
        set_accessible_name(option, title);
        box->Add(option, 0, wxLEFT | wxRIGHT | wxTOP, 10);
        // The stored index is what on_vote reports: with the first and third boxes checked, it
        // collects 0 and 2.
        option_controls.emplace_back(option, static_cast<int>(i));
        if (!poll_.multiple)
            option->Bind(wxEVT_CHECKBOX, [this, option](wxCommandEvent&) {
                // Unchecking a box leaves the others alone, so a single-choice poll can go back to
                // no choice at all.
                if (!option->GetValue()) return;
                // SetValue sends no check box event, so clearing the others does not run their
                // handlers.
                for (auto& [other, index] : option_controls)
                    if (other != option) other->SetValue(false);
            });
    }
    box->AddSpacer(10);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    vote_button = make_view_button(panel, wxID_OK, "&Vote");
    vote_button->SetDefault();
    close_button = make_view_button(panel, wxID_CANCEL, "&Close");
    row->Add(vote_button, 0, wxALL, 5);
    row->Add(close_button, 0, wxALL, 5);
    box->Add(row, 0, wxALIGN_CENTER | wxALL, 10);
    // Vote sends first and ends the dialog only when the server took the vote.
    vote_button->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_vote(); });
    // front() on an empty vector is undefined, and a poll may come without options.
    if (!option_controls.empty()) option_controls.front().first->SetFocus();
}

void PollDialog::_build_results_ui(wxSizer* box) {
    add_view_label(panel, box, "Poll &Results:");
    const std::string question = poll_question(status_ ? status_->content : std::string());
    results_text = add_view_text(
        panel, box, poll_results_text(poll_, question, std::chrono::system_clock::now()),
        wxDefaultSize, false, "Poll Results", 1);
    // The cancel id lets wxDialog end itself on this button and on Escape, with no handler here.
    close_button = make_view_button(panel, wxID_CANCEL, "&Close");
    close_button->SetDefault();
    box->Add(close_button, 0, wxALIGN_CENTER | wxALL, 10);
    results_text->SetFocus();
}

void PollDialog::on_vote() {
    if (voting_) return;  // one vote at a time
    std::vector<int> choices;
    for (const auto& [control, index] : option_controls)
        if (control->GetValue()) choices.push_back(index);
    std::weak_ptr<bool> alive = alive_;
    // Set before the call, so that an answer arriving while submit_vote still runs can clear the
    // flag without it being set again afterwards.
    voting_ = true;
    const bool sent = submit_vote(account_, poll_, votable_, choices, [this, alive](bool voted) {
        auto still = alive.lock();
        if (!still || !*still) return;
        voting_ = false;
        // A refused vote leaves the dialog open for another try. EndModal is valid only while the
        // modal loop runs, and the user may have closed the dialog while waiting.
        if (voted && IsModal()) EndModal(wxID_OK);
    });
    // False is taken to mean that no answer will follow, so the flag is cleared here; otherwise
    // Vote would stay blocked.
    if (!sent) voting_ = false;
}

void show_poll_dialog(std::shared_ptr<mastodon> account, StatusPtr status) {
    if (!account || !status || status->poll.is_null()) return;
    // Copied before the worker starts, so the refresh reads its own copy and not the shared post.
    UniversalStatus snapshot = *status;
    run_viewer_worker([account, status, snapshot] {
        PollRefresh fresh = refresh_poll(*account, snapshot);
        post_to_gui(
            [account, status, fresh] {
                // Assigned only when there is a result, so a refresh without one does not wipe an
                // earlier value.
                if (fresh.resolved) status->_resolved_id = fresh.resolved;
#ifdef __WXOSX__
                wxWindow* parent = nullptr;
#else
                wxWindow* parent = window_exists() ? &window() : nullptr;
#endif
                // A stack object: its destructor runs soon after ShowModal returns and clears
                // alive_ for a vote still under way.
                PollDialog dialog(parent, account, status, fresh.poll, fresh.votable);
                dialog.ShowModal();
            },
            account->app);
    });
}

}  // namespace vantry
