// SpellCheckDialog: the modal walk through the misspelled words of a post, with
// the dictionary's suggestions; Done (OK) keeps the replacements made so far.
#pragma once

#include <wx/dialog.h>

#include "composer/spell_check.h"

class wxTextCtrl;
class wxPanel;
class wxCommandEvent;

namespace vantry {

class ItemList;

class SpellCheckDialog : public wxDialog {
  public:
    // `session` holds the dictionary, the words and the text being corrected.
    SpellCheckDialog(wxWindow* parent, SpellCheckSession& session);

    const std::string& corrected_text() const { return session_.corrected_text(); }

    void OnSuggestionSelect(wxCommandEvent& event);
    void OnReplace(wxCommandEvent& event);
    void OnReplaceAll(wxCommandEvent& event);
    void OnIgnore(wxCommandEvent& event);
    void OnIgnoreAll(wxCommandEvent& event);
    // Shows the current word, or ends the walk with OK.
    void _show_current_word();

    wxPanel* panel = nullptr;
    wxTextCtrl* word = nullptr;
    wxTextCtrl* replacement = nullptr;
    ItemList* suggestions = nullptr;

  private:
    std::string replacement_text() const;
    SpellCheckSession& session_;
    bool ended_ = false;
};

}  // namespace vantry
