// Hidden timelines: the dialog that brings them back, and closing a timeline
// for good (its saved definition, stream and cached items go with it).
#pragma once

#include <wx/dialog.h>

#include <memory>
#include <string>
#include <vector>

class wxListBox;
class wxButton;

namespace vantry {

class mastodon;
class timeline;

class HiddenTimelinesGui : public wxDialog {
  public:
    explicit HiddenTimelinesGui(std::shared_ptr<mastodon> account);

    std::shared_ptr<mastodon> account;
    wxListBox* list = nullptr;
    wxButton* load = nullptr;
    wxButton* close = nullptr;

    void add_items();
    void Load(wxCommandEvent* event = nullptr);
    void OnClose(wxEvent* event = nullptr);

  private:
    // The timelines as listed, row for row: a row keeps naming its timeline
    // even when the hidden set changes while the dialog is open.
    std::vector<std::weak_ptr<timeline>> rows_;
};

// Removes the stored definition that would open this timeline at the next start.
void remove_saved_timeline_definition(mastodon& account, const timeline& tl);
// Closes a timeline: its definition, its own stream, its cached items (a failure
// there is written to the standard output), and its place in the session.
void close_timeline(mastodon& account, const std::shared_ptr<timeline>& tl);

}  // namespace vantry
