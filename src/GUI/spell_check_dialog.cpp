/*
 * Walks through the words a SpellCheckSession reports and passes the user's decision on each back
 * to it. The session holds the position and the text; an action handler changes it and then calls
 * _show_current_word, which loads the next word or ends the dialog with OK. The dialog keeps a
 * reference to the session, so the session must outlive it. The constructor already shows the
 * first word, so the walk can be over before the dialog is modal.
 */
#include "GUI/spell_check_dialog.h"

#include <wx/button.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "GUI/accessibility.h"
#include "GUI/misc.h"
#include "GUI/theme.h"
#include "speak.h"

namespace vantry {

SpellCheckDialog::SpellCheckDialog(wxWindow* parent, SpellCheckSession& session)
    : wxDialog(parent, wxID_ANY, "Spell Check", wxDefaultPosition, wxSize(400, 300),
               wxDEFAULT_DIALOG_STYLE | wxTAB_TRAVERSAL),
      session_(session) {
    panel = new wxPanel(this);
    auto* box = new wxBoxSizer(wxVERTICAL);
    box->Add(new wxStaticText(panel, wxID_ANY, "Misspelled word:"), 0, wxLEFT | wxRIGHT | wxTOP,
             10);
    word = new wxTextCtrl(panel, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
                          wxTE_READONLY);
    set_accessible_name(word, "Misspelled word");
    box->Add(word, 0, wxEXPAND | wxALL, 10);
    box->Add(new wxStaticText(panel, wxID_ANY, "&Replace with:"), 0, wxLEFT | wxRIGHT, 10);
    replacement = new wxTextCtrl(panel, wxID_ANY);
    set_accessible_name(replacement, "Replace with");
    box->Add(replacement, 0, wxEXPAND | wxALL, 10);
    box->Add(new wxStaticText(panel, wxID_ANY, "&Suggestions:"), 0, wxLEFT | wxRIGHT, 10);
    // A list the screen reader reads as a list (a wxListBox reads as a table).
    suggestions = new ItemList(panel, "Suggestions", wxSize(350, 100));
    box->Add(suggestions, 0, wxALL, 10);
    // The list calls back without an event, so an empty one is made up; OnSuggestionSelect does
    // not look at it.
    suggestions->on_select = [this] {
        wxCommandEvent e;
        OnSuggestionSelect(e);
    };
    // Return takes the suggestion, as a double click does; Escape cancels.
    suggestions->on_key = [this](int flags, int code) {
        // Only plain keys are taken: Return or Escape with a nonzero `flags` is reported as not
        // handled.
        if (flags != 0) return false;
        wxCommandEvent e;
        if (code == WXK_RETURN || code == WXK_NUMPAD_ENTER) {
            OnReplace(e);
            return true;
        }
        if (code == WXK_ESCAPE) {
            if (IsModal()) EndModal(wxID_CANCEL);
            return true;
        }
        return false;
    };

    auto* actions = new wxBoxSizer(wxHORIZONTAL);
    auto button = [&](wxSizer* row, int id, const char* text) {
        auto* b = new wxButton(panel, id, text);
        row->Add(b, 0, wxALL, 5);
        return b;
    };
    // The four actions use wxID_ANY so that wxDialog does not treat them as closing buttons. Done
    // and Cancel below need no handler, since their standard ids end the dialog.
    button(actions, wxID_ANY, "&Replace")->Bind(wxEVT_BUTTON, &SpellCheckDialog::OnReplace, this);
    button(actions, wxID_ANY, "Replace &All")
        ->Bind(wxEVT_BUTTON, &SpellCheckDialog::OnReplaceAll, this);
    button(actions, wxID_ANY, "&Ignore")->Bind(wxEVT_BUTTON, &SpellCheckDialog::OnIgnore, this);
    button(actions, wxID_ANY, "Ignore A&ll")
        ->Bind(wxEVT_BUTTON, &SpellCheckDialog::OnIgnoreAll, this);
    box->Add(actions, 0, wxLEFT | wxRIGHT, 5);
    auto* ends = new wxBoxSizer(wxHORIZONTAL);
    button(ends, wxID_OK, "&Done");
    button(ends, wxID_CANCEL, "&Cancel");
    box->Add(ends, 0, wxALL, 5);
    panel->SetSizer(box);
    SetAffirmativeId(wxID_OK);
    SetEscapeId(wxID_CANCEL);
    // Needs all the controls above, as it writes to the word, the replacement and the suggestions.
    _show_current_word();
    apply_theme(this);
}

std::string SpellCheckDialog::replacement_text() const {
    return replacement->GetValue().ToStdString(wxConvUTF8);
}

void SpellCheckDialog::_show_current_word() {
    const SpellCheckSession::Current c = session_.current();
    if (c.done) {
        // Guards against a second call before the posted end has run: the message would be spoken
        // twice and EndModal called again after the loop is over.
        if (ended_) return;
        ended_ = true;
        speak(kSpellComplete);
        // During construction the dialog is not modal yet: the end is posted.
        if (IsModal())
            EndModal(wxID_OK);
        else
            CallAfter([this] { EndModal(wxID_OK); });
        return;
    }
    // ChangeValue, unlike SetValue, sends no text event for a change made by the program.
    word->ChangeValue(wxString::FromUTF8(c.word));
    replacement->ChangeValue(wxString::FromUTF8(c.replacement));
    suggestions->Set(c.suggestions);
    // An empty list has no row 0 to select.
    if (!c.suggestions.empty()) suggestions->SetSelection(0);
    speak(c.spoken);
    // The focus returns here for each new word, so a correction can be typed straight away.
    replacement->SetFocus();
}

void SpellCheckDialog::OnSuggestionSelect(wxCommandEvent&) {
    const int row = suggestions->GetSelection();
    // With no row selected, the text already in the field is kept.
    if (row != wxNOT_FOUND)
        replacement->ChangeValue(wxString::FromUTF8(suggestions->GetString(row)));
}

void SpellCheckDialog::OnReplace(wxCommandEvent&) {
    // The field decides, not the list. A chosen suggestion counts because OnSuggestionSelect
    // copied it there: picking "their" and then editing it to "theirs" replaces the word with
    // "theirs". An empty field is passed on as well.
    session_.replace(replacement_text());
    _show_current_word();
}

void SpellCheckDialog::OnReplaceAll(wxCommandEvent&) {
    session_.replace_all(replacement_text());
    _show_current_word();
}

void SpellCheckDialog::OnIgnore(wxCommandEvent&) {
    // The session has to move on before the display is refreshed, or the same word would be shown
    // again.
    session_.ignore();
    _show_current_word();
}

void SpellCheckDialog::OnIgnoreAll(wxCommandEvent&) {
    session_.ignore_all();
    _show_current_word();
}

}  // namespace vantry
