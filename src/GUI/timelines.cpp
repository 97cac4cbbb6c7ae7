#include "GUI/timelines.h"

#include <wx/button.h>
#include <wx/listbox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <iostream>

#include "GUI/accessibility.h"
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
    list = new wxListBox(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, nullptr, wxLB_SINGLE);
    set_accessible_name(list, "Timelines");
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
    add_items();
    if (list->GetCount() > 0) list->SetSelection(0);
}

void HiddenTimelinesGui::add_items() {
    rows_.clear();
    if (!account) return;
    for (const auto& tl : account->list_timelines(true)) {
        list->Append(wxString::FromUTF8(tl->name));
        rows_.push_back(tl);
    }
}

void HiddenTimelinesGui::Load(wxCommandEvent*) {
    const int row = list->GetSelection();
    if (row == wxNOT_FOUND || row >= static_cast<int>(rows_.size())) return;
    auto tl = rows_[static_cast<std::size_t>(row)].lock();
    rows_.erase(rows_.begin() + row);
    list->Delete(static_cast<unsigned>(row));
    list->SetSelection(wxNOT_FOUND);
    // A timeline closed meanwhile is gone; one shown again meanwhile stays shown.
    if (tl && tl->hide.load()) tl->unhide_tl();
}

void HiddenTimelinesGui::OnClose(wxEvent*) { close_modeless(this); }

void remove_saved_timeline_definition(mastodon& account, const timeline& tl) {
    auto prefs = account.prefs;
    if (!prefs) return;
    auto text = [](const ojson& v) -> std::string {
        if (v.is_string()) return v.get<std::string>();
        if (v.is_null()) return {};
        return v.dump();
    };
    auto member = [&](const ojson& map, const char* key) -> std::optional<std::string> {
        if (!map.is_object() || !map.contains(key) || map[key].is_null()) return std::nullopt;
        return text(map[key]);
    };
    auto prune = [&](const char* key, bool first_only,
                     const std::function<bool(const ojson&)>& matches) {
        ojson stored = prefs->get(key, ojson::array());
        if (!stored.is_array()) return;
        ojson kept = ojson::array();
        bool removed = false;
        for (const auto& e : stored) {
            if ((!first_only || !removed) && matches(e))
                removed = true;
            else
                kept.push_back(e);
        }
        if (removed) prefs->set(key, kept);
    };
    const std::string& kind = tl.type;
    const ojson& data = tl.data;
    if (kind == "user") {
        if (data.is_object())
            prune("user_timelines", false, [&](const ojson& e) {
                return e.is_object() && member(e, "username") == member(data, "username") &&
                       member(e, "filter") == member(data, "filter");
            });
        else
            prune("user_timelines", true,
                  [&](const ojson& e) { return e.is_string() && text(e) == text(data); });
    } else if (kind == "list") {
        prune("list_timelines", false,
              [&](const ojson& e) { return member(e, "id") == text(data); });
    } else if (kind == "search") {
        prune("search_timelines", true,
              [&](const ojson& e) { return e.is_string() && text(e) == text(data); });
    } else if (kind == "feed" || kind == "local" || kind == "federated" || kind == "favourites" ||
               kind == "bookmarks") {
        prune("custom_timelines", false, [&](const ojson& e) {
            return member(e, "type") == kind && member(e, "id").value_or("") == text(data);
        });
    } else if (kind == "instance") {
        prune("instance_timelines", false,
              [&](const ojson& e) { return member(e, "url") == text(data); });
    } else if (kind == "remote_user") {
        prune("remote_user_timelines", false, [&](const ojson& e) {
            return member(e, "url") == member(data, "url") &&
                   member(e, "username") == member(data, "username") &&
                   member(e, "filter") == member(data, "filter");
        });
    }
}

void close_timeline(mastodon& account, const std::shared_ptr<timeline>& tl) {
    if (!tl) return;
    remove_saved_timeline_definition(account, *tl);
    tl->stop_stream();
    try {
        clear_timeline_cache(*tl);
    } catch (const std::exception& e) {
        std::cout << "Error clearing cache for " << tl->name << ": " << e.what() << std::endl;
    }
    account.remove_timeline(tl);
}

}  // namespace vantry
