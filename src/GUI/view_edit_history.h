// EditHistoryDialog: the modeless window over the versions of an edited post,
// newest first: the list of versions by their time, the selected version's text
// and a few details of it. It makes no request; the texts are edit_history_model's.
#pragma once

#include <wx/dialog.h>

#include <memory>
#include <vector>

#include "models/common.h"

class wxButton;
class wxPanel;
class wxTextCtrl;

namespace vantry {

class ItemList;
class mastodon;

class EditHistoryDialog : public wxDialog {
  public:
    // `history` is the server's list, oldest first; it holds at least one version.
    EditHistoryDialog(std::shared_ptr<mastodon> account, std::vector<json> history);

    void OnVersionChange();
    // Fills the two text fields for a list row; a row outside the list does nothing.
    void _load_version(int row);
    void OnClose(wxEvent* event = nullptr);

    wxPanel* panel = nullptr;
    ItemList* versions = nullptr;
    wxTextCtrl* content = nullptr;
    wxTextCtrl* details = nullptr;
    wxButton* close = nullptr;

  private:
    std::shared_ptr<mastodon> account_;
    std::vector<json> history_;
    bool closing_ = false;
};

}  // namespace vantry
