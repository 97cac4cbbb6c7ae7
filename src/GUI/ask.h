// ask: the one-line text prompt of the sign-in (server address, authorization code).
#pragma once

#include <wx/textdlg.h>

#include <optional>
#include <string>

class wxWindow;

namespace vantry {

// The toolkit's text-entry dialog with OK and Cancel; the field carries the
// prompt as its accessible name.
class AskDialog : public wxTextEntryDialog {
  public:
    AskDialog(wxWindow* parent, const std::string& message, const std::string& caption,
              const std::string& default_value);
    wxTextCtrl* field() const;
};

// The entered text as typed after OK; nothing after Cancel.
std::optional<std::string> ask(wxWindow* parent = nullptr, const std::string& message = {},
                               const std::string& caption = {},
                               const std::string& default_value = {});

}  // namespace vantry
