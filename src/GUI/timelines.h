// Hidden timelines: the dialog that brings them back.
#pragma once

#include <wx/dialog.h>

#include <memory>
#include <string>
#include <vector>

class wxButton;

namespace vantry {

class ItemList;
class mastodon;
class timeline;

class HiddenTimelinesGui : public wxDialog {
  public:
    explicit HiddenTimelinesGui(std::shared_ptr<mastodon> account);

    std::shared_ptr<mastodon> account;
    ItemList* list = nullptr;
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

}  // namespace vantry
