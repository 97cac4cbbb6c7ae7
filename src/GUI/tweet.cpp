/*
 * Builds the composer window and serves as the view of ComposerPresenter. The presenter's setup
 * says which controls to create and what they start with; user actions then go to the presenter,
 * which reads and changes the window through the ComposerView methods. A control the setup leaves
 * out stays null, and the getters answer for it with -1, false, an empty string or a default
 * value. Dialogs opened for the presenter are modal and give nullopt or false unless closed with
 * OK. Closing detaches the presenter before the window is destroyed.
 */
#include "GUI/tweet.h"

#include <gtk/gtk.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/datectrl.h>
#include <wx/filedlg.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "GUI/accessibility.h"
#include "GUI/main.h"
#include "GUI/misc.h"
#include "GUI/poll.h"
#include "GUI/spell_check_dialog.h"
#include "GUI/theme.h"
#include "GUI/view_user.h"
#include "application.h"
#include "composer/composer_openers.h"
#include "mastodon_api.h"

namespace vantry {

namespace {

// Text is UTF-8 in std::string on the presenter's side and wxString in the controls; these two
// helpers are the crossing points.
wxString wx(const std::string& s) { return wxString::FromUTF8(s); }
std::string utf8(const wxString& s) { return s.ToStdString(wxConvUTF8); }

// Screen readers announce the window as a dialog.
void announce_as_dialog(wxWindow* window) {
    GtkWidget* widget = window->GetHandle();
    if (!widget) return;
    if (AtkObject* acc = gtk_widget_get_accessible(widget))
        atk_object_set_role(acc, ATK_ROLE_DIALOG);
}

// The description of an attachment: modal over the composer, without the theme.
class AltTextDialog : public wxDialog {
  public:
    // The stock ids wxID_OK and wxID_CANCEL let wxDialog end ShowModal by itself, so no handlers
    // are bound. Escape counts as Cancel. The caller reads `field` after ShowModal returns, while
    // the dialog object still exists.
    explicit AltTextDialog(wxWindow* parent)
        : wxDialog(parent, wxID_ANY, "Alt Text", wxDefaultPosition, wxSize(400, 200)) {
        auto* box = new wxBoxSizer(wxVERTICAL);
        box->Add(new wxStaticText(this, wxID_ANY, "Enter alt text description (optional):"), 0,
                 wxALL, 10);
        field = new wxTextCtrl(this, wxID_ANY, wxString(), wxDefaultPosition, wxSize(380, 100),
                               wxTE_MULTILINE);
        set_accessible_name(field, "Alt text");
        box->Add(field, 1, wxEXPAND | wxLEFT | wxRIGHT, 10);
        auto* buttons = new wxBoxSizer(wxHORIZONTAL);
        buttons->Add(new wxButton(this, wxID_OK, "&OK"), 0, wxALL, 5);
        buttons->Add(new wxButton(this, wxID_CANCEL, "&Cancel"), 0, wxALL, 5);
        box->Add(buttons, 0, wxALIGN_CENTER | wxALL, 5);
        SetSizer(box);
        SetEscapeId(wxID_CANCEL);
        field->SetFocus();
    }
    wxTextCtrl* field = nullptr;
};

}  // namespace

// A type that parse_mode does not know opens as a plain post. The raw type serves as the title
// only until the body replaces it with the word for the mode actually chosen.
TweetGui::TweetGui(std::shared_ptr<mastodon> account, const std::string& inittext,
                   const std::string& type, StatusPtr status)
    : wxDialog(nullptr, wxID_ANY, wx(type), wxDefaultPosition, wxSize(350, 200),
               wxDEFAULT_DIALOG_STYLE | wxTAB_TRAVERSAL),
      presenter_(std::make_shared<ComposerPresenter>(std::move(account), inittext,
                                                     parse_mode(type).value_or(ComposerMode::post),
                                                     std::move(status))) {
    SetTitle(wx(mode_word(presenter_->type())));
    announce_as_dialog(this);
    Bind(wxEVT_CLOSE_WINDOW, &TweetGui::on_close_event, this);
    if (window_exists()) window().register_dialog(this);
    // The controls must exist before attach, because from then on the presenter can call the view
    // methods that use them.
    build(presenter_->setup());
    presenter_->attach(this);
    // Bound to the post text alone, so Enter in the other fields keeps its usual meaning.
    text->Bind(wxEVT_KEY_DOWN, &TweetGui::onKeyPress, this);
    text->SetFocus();
    apply_theme(this);
}

// Repeats the detach and unregister of OnClose, so that a window deleted without passing through
// OnClose leaves no pointer to itself in the presenter or the registry.
TweetGui::~TweetGui() {
    presenter_->detach();
    if (window_exists()) window().unregister_dialog(this);
}

void TweetGui::build(const ComposerSetup& setup) {
    const ComposerControls& c = setup.controls;
    panel = new wxPanel(this);
    box_ = new wxBoxSizer(wxVERTICAL);
    auto label = [&](wxWindow* parent, wxSizer* sizer, const char* caption) {
        sizer->Add(new wxStaticText(parent, wxID_ANY, caption), 0, wxLEFT | wxRIGHT | wxTOP, 10);
    };
    // An empty name leaves the control with its own caption, as the buttons and check boxes here
    // need no other.
    auto add = [&](wxWindow* control, const std::string& name) {
        if (!name.empty()) set_accessible_name(control, name);
        box_->Add(control, 0, wxALL, 10);
    };
    auto button = [&](wxWindow* parent, int id, const char* caption, auto handler) {
        auto* b = new wxButton(parent, id, caption);
        b->Bind(wxEVT_BUTTON, [handler](wxCommandEvent&) { handler(); });
        return b;
    };
    // Handlers below capture this reference. It stays valid because the window holds the presenter
    // by shared_ptr for as long as its controls exist.
    ComposerPresenter& p = *presenter_;

    label(panel, box_, "Te&xt");
    text = new wxTextCtrl(panel, wxID_ANY, wxString(), wxDefaultPosition, wxSize(800, 600),
                          wxTE_MULTILINE | (setup.wrap ? 0 : wxTE_DONTWRAP));
    // ChangeValue sends no wxEVT_TEXT, and the handler is bound only afterwards, so filling in the
    // initial text does not run Chars.
    text->ChangeValue(wx(setup.text));
    text->SetInsertionPoint(static_cast<long>(setup.insertion));
    text->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { presenter_->Chars(); });
    add(text, "Post text");

    // text2 has two roles that exclude each other: an editable recipient or a read-only copy of
    // the original post. field() tells them apart by the mode.
    if (c.recipient) {
        label(panel, box_, "Recipient");
        text2 = new wxTextCtrl(panel, wxID_ANY, wx(setup.recipient), wxDefaultPosition,
                               wxDefaultSize, wxTE_DONTWRAP);
        add(text2, "Recipient");
    } else if (c.original_post) {
        text2 = new wxTextCtrl(panel, wxID_ANY, wx(setup.original_post), wxDefaultPosition,
                               wxDefaultSize, wxTE_MULTILINE | wxTE_READONLY | wxTE_DONTWRAP);
        add(text2, "Original post");
    }
    if (c.visibility) {
        label(panel, box_, "Visibility");
        visibility = new wxChoice(panel, wxID_ANY);
        // Rows are added in the order of visibility_choices(), so the selected row is an index
        // into that list; visibility_row() hands it back unchanged. The language list works the
        // same way.
        for (const auto& v : visibility_choices()) visibility->Append(v.shown);
        visibility->SetSelection(setup.visibility_row);
        add(visibility, "Visibility");
    }
    if (c.content_warning) {
        label(panel, box_, "Content &Warning (optional)");
        cw_text = new wxTextCtrl(panel, wxID_ANY, wx(setup.content_warning), wxDefaultPosition,
                                 wxSize(800, 30), wxTE_DONTWRAP);
        add(cw_text, "Content Warning (optional)");
    }
    if (c.language) {
        label(panel, box_, "&Language");
        language = new wxChoice(panel, wxID_ANY);
        for (const auto& l : language_choices()) language->Append(l.name);
        language->SetSelection(setup.language_row);
        add(language, "Language");
    }
    if (c.media) {
        label(panel, box_, "&Media Attachments");
        // A list the screen reader reads as a list (a wxListBox reads as a table).
        media_list = new ItemList(panel, "Media Attachments", wxSize(800, 100));
        media_list->on_select = [&p] { p.OnMediaSelect(); };
        // Escape with flags of 0 closes the composer and returns true; everything else returns
        // false.
        media_list->on_key = [this](int flags, int code) {
            if (flags != 0 || code != WXK_ESCAPE) return false;
            OnClose();
            return true;
        };
        box_->Add(media_list, 0, wxALL, 10);
        auto* row = new wxBoxSizer(wxHORIZONTAL);
        add_media = button(panel, wxID_ANY, "Add &Media", [&p] { p.OnAddMedia(); });
        remove_media = button(panel, wxID_ANY, "Remove Media", [&p] { p.OnRemoveMedia(); });
        // Starts disabled; the presenter switches it through set_remove_media_enabled.
        remove_media->Enable(false);
        row->Add(add_media, 0, wxRIGHT, 10);
        row->Add(remove_media, 0);
        box_->Add(row, 0, wxALL, 10);
    }
    if (c.schedule) {
        schedule_checkbox = new wxCheckBox(panel, wxID_ANY, "Sc&hedule post");
        // The box only reports its new state. The panel below is shown or hidden by show_schedule,
        // not here.
        schedule_checkbox->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) {
            presenter_->OnScheduleToggle(schedule_checkbox->GetValue());
        });
        add(schedule_checkbox, {});
        // Date, hour and minute sit on a panel of their own so that they can be hidden as one. The
        // spin controls hold hours to 0-23 and minutes to 0-59, starting at 12:00.
        schedule_panel = new wxPanel(panel);
        auto* row = new wxBoxSizer(wxHORIZONTAL);
        auto caption = [&](const char* t) {
            row->Add(new wxStaticText(schedule_panel, wxID_ANY, t), 0,
                     wxALIGN_CENTER_VERTICAL | wxRIGHT, 5);
        };
        caption("Date:");
        schedule_date = new wxDatePickerCtrl(schedule_panel, wxID_ANY, wxDateTime::Today(),
                                             wxDefaultPosition, wxDefaultSize, wxDP_DROPDOWN);
        set_accessible_name(schedule_date, "Schedule date");
        row->Add(schedule_date, 0, wxRIGHT, 10);
        caption("Hour:");
        schedule_hour = new wxSpinCtrl(schedule_panel, wxID_ANY, "12", wxDefaultPosition,
                                       wxSize(60, -1), wxSP_ARROW_KEYS, 0, 23, 12);
        set_accessible_name(schedule_hour, "Schedule hour");
        row->Add(schedule_hour, 0, wxRIGHT, 10);
        caption("Minute:");
        schedule_minute = new wxSpinCtrl(schedule_panel, wxID_ANY, "0", wxDefaultPosition,
                                         wxSize(60, -1), wxSP_ARROW_KEYS, 0, 59, 0);
        set_accessible_name(schedule_minute, "Schedule minute");
        row->Add(schedule_minute, 0);
        schedule_panel->SetSizer(row);
        box_->Add(schedule_panel, 0, wxALL, 10);
        schedule_panel->Hide();
    }
    autocomplete = button(panel, wxID_ANY, "User &Autocomplete", [&p] { p.Autocomplete(); });
    add(autocomplete, {});
    if (c.poll) {
        poll = button(panel, wxID_ANY, "Poll", [&p] { p.Poll(); });
        add(poll, {});
    }
    if (c.thread) {
        thread = new wxCheckBox(panel, wxID_ANY, "&Thread mode");
        add(thread, {});
    }
    spell_btn = button(panel, wxID_ANY, "Spell Chec&k", [&p] { p.OnSpellCheck(); });
    add(spell_btn, {});
    send_btn = button(panel, wxID_ANY, "&Send", [&p] { p.Tweet(); });
    add(send_btn, {});
    // With this id and the SetEscapeId call below, Escape acts as a click on this button and so
    // reaches OnClose. The default handling of a modeless wxDialog would merely hide the window
    // and leave it registered.
    close_btn = button(panel, wxID_CANCEL, "&Cancel", [this] { OnClose(); });
    add(close_btn, {});
    SetEscapeId(wxID_CANCEL);

    panel->SetSizer(box_);
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(panel, 1, wxEXPAND);
    SetSizer(top);
    panel->Layout();
}

// Reached from the Cancel button, Escape, the window's close box and the presenter's close();
// closing_ makes later calls do nothing. Destroy() on a top-level window delays the deletion until
// the event loop is idle, so the handler that called this can still return through live objects.
void TweetGui::OnClose() {
    if (closing_) return;
    closing_ = true;
    presenter_->detach();
    if (window_exists()) window().unregister_dialog(this);
    Destroy();
}

// The event is neither skipped nor vetoed: OnClose destroys the window itself.
void TweetGui::on_close_event(wxCloseEvent&) { OnClose(); }

void TweetGui::onKeyPress(wxKeyEvent& event) {
    const int code = event.GetKeyCode();
    EnterKey key = EnterKey::other;
    if (code == WXK_RETURN)
        key = EnterKey::main;
    else if (code == WXK_NUMPAD_ENTER)
        key = EnterKey::keypad;
    // Everything but the two Enter keys goes straight on to the text control; without Skip()
    // typing would stop working.
    if (key == EnterKey::other) {
        event.Skip();
        return;
    }
    KeyModifiers m;
    m.control = event.ControlDown();
    m.shift = event.ShiftDown();
    m.alt = event.AltDown();
    m.meta = event.MetaDown();
    // True means the presenter used the key, which then ends here. False lets the control handle
    // it as usual, such as by starting a new line.
    if (!presenter_->onKeyPress(key, m)) event.Skip();
}

// --- ComposerView ------------------------------------------------------------

wxTextCtrl* TweetGui::field(Field f) const {
    if (f == Field::text) return text;
    // Outside message mode text2 is the original post or null, so the presenter gets no recipient
    // field and cannot overwrite the quoted text.
    return presenter_->type() == ComposerMode::message ? text2 : nullptr;
}

std::string TweetGui::field_text(Field f) const {
    wxTextCtrl* t = field(f);
    return t ? utf8(t->GetValue()) : std::string();
}

void TweetGui::set_field_text(Field f, const std::string& value) {
    wxTextCtrl* t = field(f);
    if (!t) return;
    if (f == Field::text)
        t->SetValue(wx(value));  // runs Chars, as typing does
    else
        t->ChangeValue(wx(value));
}

std::size_t TweetGui::field_insertion(Field f) const {
    wxTextCtrl* t = field(f);
    // A negative position would turn into a huge size_t, so it is raised to 0 first.
    return t ? static_cast<std::size_t>(std::max(0L, t->GetInsertionPoint())) : 0;
}

void TweetGui::set_field_insertion(Field f, std::size_t pos) {
    if (wxTextCtrl* t = field(f)) t->SetInsertionPoint(static_cast<long>(pos));
}

void TweetGui::set_title(const std::string& title) { SetTitle(wx(title)); }

// -1 covers both a missing control and a choice with nothing selected, since wxNOT_FOUND is -1
// too.
int TweetGui::visibility_row() const { return visibility ? visibility->GetSelection() : -1; }

std::string TweetGui::content_warning() const {
    return cw_text ? utf8(cw_text->GetValue()) : std::string();
}

int TweetGui::language_row() const { return language ? language->GetSelection() : -1; }

bool TweetGui::thread_mode() const { return thread && thread->GetValue(); }

bool TweetGui::schedule_on() const { return schedule_checkbox && schedule_checkbox->GetValue(); }

LocalDateTime TweetGui::schedule_value() const {
    LocalDateTime v;
    // Checking the date control is enough: build() creates it together with the hour and minute.
    if (!schedule_date) return v;
    const wxDateTime d = schedule_date->GetValue();
    v.year = d.GetYear();
    // wxDateTime counts months from 0 and LocalDateTime from 1, so March goes from 2 to 3.
    // show_schedule does the reverse.
    v.month = static_cast<int>(d.GetMonth()) + 1;
    v.day = d.GetDay();
    v.hour = schedule_hour->GetValue();
    v.minute = schedule_minute->GetValue();
    return v;
}

// A preset fills the controls and shows the panel; nullopt hides it and leaves the values in
// place. The preset's month must be 1 to 12.
void TweetGui::show_schedule(const std::optional<LocalDateTime>& preset) {
    if (!schedule_panel) return;
    if (preset) {
        schedule_date->SetValue(wxDateTime(static_cast<wxDateTime::wxDateTime_t>(preset->day),
                                           static_cast<wxDateTime::Month>(preset->month - 1),
                                           preset->year));
        schedule_hour->SetValue(preset->hour);
        schedule_minute->SetValue(preset->minute);
    }
    schedule_panel->Show(preset.has_value());
    // A hidden panel takes no room in the sizer, so the layout and the window size are worked out
    // again after each change.
    panel->Layout();
    Fit();
}

void TweetGui::set_media_rows(const std::vector<std::string>& rows) {
    if (!media_list) return;
    media_list->Set(rows);
}

int TweetGui::selected_media_row() const {
    if (!media_list) return -1;
    const int row = media_list->GetSelection();
    return row == wxNOT_FOUND ? -1 : row;
}

void TweetGui::set_remove_media_enabled(bool enabled) {
    if (remove_media) remove_media->Enable(enabled);
}

void TweetGui::set_poll_enabled(bool enabled) {
    if (poll) poll->Enable(enabled);
}

void TweetGui::set_send_enabled(bool enabled) {
    if (send_btn) send_btn->Enable(enabled);
}

std::optional<std::string> TweetGui::choose_media_file() {
    wxFileDialog dlg(this, "Select media file", wxString(), wxString(), wx(media_file_filters()),
                     wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    if (dlg.ShowModal() != wxID_OK) return std::nullopt;
    return utf8(dlg.GetPath());
}

// OK with an empty field gives an empty string, which differs from the nullopt of Cancel: the
// description is optional, so the caller can tell the two apart.
std::optional<std::string> TweetGui::ask_alt_text() {
    AltTextDialog dlg(this);
    if (dlg.ShowModal() != wxID_OK) return std::nullopt;
    return utf8(dlg.field->GetValue());
}

std::optional<PollValues> TweetGui::ask_poll() {
    PollGui dlg;
    if (dlg.ShowModal() != wxID_OK) return std::nullopt;
    return dlg.values();
}

// The dialog works on the caller's session by reference; the result tells only whether it was
// closed with OK.
bool TweetGui::run_spell_check(SpellCheckSession& session) {
    SpellCheckDialog dlg(this, session);
    return dlg.ShowModal() == wxID_OK;
}

wxMenuItem* TweetGui::create_menu_item(wxMenu* menu, const std::string& label,
                                       std::function<void()> handler) {
    const int id = wxWindow::NewControlId();
    wxMenuItem* item = menu->Append(id, wx(label));
    menu->Bind(
        wxEVT_MENU, [handler](wxCommandEvent&) { handler(); }, id);
    return item;
}

void TweetGui::show_user_menu(const std::vector<std::string>& labels,
                              std::function<void(std::size_t)> chosen) {
    // The menu can live on the stack because PopupMenu returns only after it has been dismissed.
    // Each handler copies its own i, so picking the third label calls chosen(2).
    wxMenu menu;
    for (std::size_t i = 0; i < labels.size(); ++i)
        create_menu_item(&menu, labels[i], [chosen, i] { chosen(i); });
    PopupMenu(&menu);
}

// --- opening --------------------------------------------------------------------

TweetGui* open_composer(const std::shared_ptr<mastodon>& session, const std::string& initial_text,
                        const std::string& mode, const StatusPtr& post) {
    // Without a session no window is made and the caller gets null.
    if (!session) return nullptr;
    // Nothing here deletes the window: it ends itself through OnClose, and the returned pointer is
    // good only until then.
    auto* gui = new TweetGui(session, initial_text, mode, post);
    gui->Show();
    gui->Raise();
    return gui;
}

}  // namespace vantry
