/*
 * Lists the hidden timelines of an account and shows the selected one again. add_items fills the
 * list and rows_ in the same order, and Load uses the selected row as an index into both, so the
 * two must change together. rows_ does not keep a timeline alive, so each use has to lock its
 * entry first. The dialog stays open after Load; Escape, Cancel and the window's close event all
 * lead to OnClose.
 */
#include "GUI/timelines.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "GUI/accessibility.h"
#include "GUI/misc.h"
#include "GUI/tray.h"
#include "mastodon_api.h"
#include "timeline.h"

namespace vantry {

HiddenTimelinesGui::HiddenTimelinesGui(std::shared_ptr<mastodon> account_)
    : wxDialog(nullptr, wxID_ANY, "Hidden timelines", wxDefaultPosition, wxSize(350, 200)),
      account(std::move(account_)) {
    set_dialog_role(this);
    auto* box = new wxBoxSizer(wxVERTICAL);
    auto* label = new wxStaticText(this, wxID_ANY, "&Timelines");
    // A list the screen reader reads as a list (a wxListBox reads as a table).
    list = new ItemList(this, "Timelines", wxDefaultSize);
    list->on_key = [this](int flags, int code) {
        if (flags != 0) return false;
        if (code == WXK_RETURN || code == WXK_NUMPAD_ENTER) {
            Load();
            return true;
        }
        if (code == WXK_ESCAPE) {
            OnClose();
            return true;
        }
        return false;
    };
    load = new wxButton(this, wxID_ANY, "&Unhide");
    close = new wxButton(this, wxID_CANCEL, "&Cancel");
    load->SetDefault();
    box->Add(label, 0, wxLEFT | wxRIGHT | wxTOP, 10);
    box->Add(list, 1, wxEXPAND | wxALL, 10);
    box->Add(load, 0, wxALL, 10);
    box->Add(close, 0, wxALL, 10);
    SetSizer(box);
    load->Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) { Load(&e); });
    close->Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) { OnClose(&e); });
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& e) { OnClose(&e); });
    list->SetFocus();
    // Needs the list to exist. It may leave the list empty, hence the count check before row 0 is
    // selected.
    add_items();
    if (list->GetCount() > 0) list->SetSelection(0);
}

void HiddenTimelinesGui::add_items() {
    rows_.clear();
    if (!account) return;
    std::vector<std::string> names;
    for (const auto& tl : account->list_timelines(true)) {
        names.push_back(tl->name);
        rows_.push_back(tl);
    }
    list->Set(names);
}

void HiddenTimelinesGui::Load(wxCommandEvent*) {
    const int row = list->GetSelection();
    // Erasing at a row beyond the end would be undefined, so the row is checked against rows_ as
    // well.
    if (row == wxNOT_FOUND || row >= static_cast<int>(rows_.size())) return;
    // Locked before the erase, which destroys the stored pointer.
    auto tl = rows_[static_cast<std::size_t>(row)].lock();
    rows_.erase(rows_.begin() + row);
    // The same row leaves the names too: with A, B, C and row 1 selected, both keep A and C, and C
    // is row 1 in each.
    std::vector<std::string> names = list->lines();
    names.erase(names.begin() + row);
    list->Set(names);
    // With nothing selected, pressing Return again does nothing instead of unhiding the timeline
    // that moved up into this row.
    list->SetSelection(wxNOT_FOUND);
    // A timeline closed meanwhile is gone; one shown again meanwhile stays shown.
    if (tl && tl->hide.load()) tl->unhide_tl();
}

void HiddenTimelinesGui::OnClose(wxEvent*) { close_modeless(this); }

}  // namespace vantry
