/*
 * Builds a form with a duration choice, two check boxes and four option fields, and turns what was
 * entered into one PollValues. The constructor creates and fills the controls; values() reads them
 * back through the getters, so it has to be called while the dialog still exists. The input is not
 * checked here: empty option texts are passed on as they are.
 */
#include "GUI/poll.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "GUI/accessibility.h"
#include "GUI/theme.h"

namespace vantry {

PollGui::PollGui()
    : wxDialog(nullptr, wxID_ANY, "Create Poll", wxDefaultPosition, wxSize(400, 350)) {
    panel = new wxPanel(this);
    auto* box = new wxBoxSizer(wxVERTICAL);
    auto label = [&](const char* text) {
        box->Add(new wxStaticText(panel, wxID_ANY, text), 0, wxLEFT | wxRIGHT | wxTOP, 10);
    };
    label("&Duration:");
    duration = new wxChoice(panel, wxID_ANY);
    // get_expires_in passes the bare row number to poll_expires_in, so rows must stay in the order
    // of DURATION_OPTIONS.
    for (const auto& d : DURATION_OPTIONS()) duration->Append(d.shown);
    duration->SetSelection(kDefaultPollDurationRow);
    set_accessible_name(duration, "Duration");
    box->Add(duration, 0, wxALL, 10);
    multiple = new wxCheckBox(panel, wxID_ANY, "&Allow multiple choices");
    box->Add(multiple, 0, wxALL, 10);
    hide_totals = new wxCheckBox(panel, wxID_ANY, "&Hide results until poll ends");
    box->Add(hide_totals, 0, wxALL, 10);
    auto option = [&](const char* text, const char* name) {
        label(text);
        auto* field = new wxTextCtrl(panel, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
                                     wxTE_DONTWRAP);
        set_accessible_name(field, name);
        box->Add(field, 0, wxEXPAND | wxALL, 10);
        return field;
    };
    opt1 = option("Option &1:", "Option 1");
    opt2 = option("Option &2:", "Option 2");
    opt3 = option("Option &3 (optional):", "Option 3");
    opt4 = option("Option &4 (optional):", "Option 4");
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    auto* ok = new wxButton(panel, wxID_OK, "&OK");
    ok->SetDefault();
    buttons->Add(ok, 0, wxALL, 5);
    buttons->Add(new wxButton(panel, wxID_CANCEL, "&Cancel"), 0, wxALL, 5);
    box->Add(buttons, 0, wxALIGN_CENTER | wxALL, 10);
    panel->SetSizer(box);
    // OK and Cancel have no handlers of their own; these ids let wxDialog end the modal loop, with
    // Escape acting as Cancel.
    SetAffirmativeId(wxID_OK);
    SetEscapeId(wxID_CANCEL);
    duration->SetFocus();
    // Comes last because colouring reaches only the children that exist at the time of the call.
    apply_theme(this);
}

int PollGui::get_expires_in() const { return poll_expires_in(duration->GetSelection()); }
bool PollGui::get_multiple() const { return multiple->GetValue(); }
bool PollGui::get_hide_totals() const { return hide_totals->GetValue(); }

PollValues PollGui::values() const {
    PollValues v;
    v.expires_in = get_expires_in();
    v.multiple = get_multiple();
    v.hide_totals = get_hide_totals();
    // The position here is the option index: text in opt3 lands in options[2] even when opt2 is
    // empty, as gaps are not closed up.
    wxTextCtrl* fields[] = {opt1, opt2, opt3, opt4};
    for (std::size_t i = 0; i < 4; ++i)
        v.options[i] = fields[i]->GetValue().ToStdString(wxConvUTF8);
    return v;
}

}  // namespace vantry
