// PollGui: the modal Create Poll dialog: how long the poll runs, multiple
// choices, hidden results and up to four options. It keeps nothing after it is read.
#pragma once

#include <wx/dialog.h>

#include "composer/poll_values.h"

class wxChoice;
class wxCheckBox;
class wxTextCtrl;
class wxPanel;

namespace vantry {

class PollGui : public wxDialog {
  public:
    PollGui();

    int get_expires_in() const;
    bool get_multiple() const;
    bool get_hide_totals() const;
    // The values OK gives the composer (every option's text, empty ones included).
    PollValues values() const;

    wxPanel* panel = nullptr;
    wxChoice* duration = nullptr;
    wxCheckBox* multiple = nullptr;
    wxCheckBox* hide_totals = nullptr;
    wxTextCtrl* opt1 = nullptr;
    wxTextCtrl* opt2 = nullptr;
    wxTextCtrl* opt3 = nullptr;
    wxTextCtrl* opt4 = nullptr;
};

}  // namespace vantry
