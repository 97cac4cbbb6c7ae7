// TweetGui: the modeless post composer of one account (new post, reply, quote,
// edit, direct message). The window binds its controls to ComposerPresenter,
// which holds every rule; it is announced as a dialog and sits in the main
// window's registry of open dialogs while it is open.
#pragma once

#include <wx/dialog.h>

#include <memory>
#include <string>

#include "composer/composer.h"

class wxPanel;
class wxTextCtrl;
class wxChoice;
class wxButton;
class wxCheckBox;
class wxDatePickerCtrl;
class wxSpinCtrl;
class wxStaticText;
class wxBoxSizer;
class wxMenu;
class wxMenuItem;
class wxKeyEvent;
class wxCloseEvent;
class wxCommandEvent;

namespace vantry {

class ItemList;

class MainGui;
class mastodon;

class TweetGui : public wxDialog, public ComposerView {
  public:
    TweetGui(std::shared_ptr<mastodon> account, const std::string& inittext = {},
             const std::string& type = "post", StatusPtr status = nullptr);
    ~TweetGui() override;

    ComposerPresenter& presenter() { return *presenter_; }
    // Closes the composer: it leaves the main window's registry and is destroyed.
    void OnClose();

    // --- ComposerView
    std::string field_text(Field field) const override;
    void set_field_text(Field field, const std::string& text) override;
    std::size_t field_insertion(Field field) const override;
    void set_field_insertion(Field field, std::size_t pos) override;
    void set_title(const std::string& title) override;
    int visibility_row() const override;
    std::string content_warning() const override;
    int language_row() const override;
    bool thread_mode() const override;
    bool schedule_on() const override;
    LocalDateTime schedule_value() const override;
    void show_schedule(const std::optional<LocalDateTime>& preset) override;
    void set_media_rows(const std::vector<std::string>& rows) override;
    int selected_media_row() const override;
    void set_remove_media_enabled(bool enabled) override;
    void set_poll_enabled(bool enabled) override;
    void set_send_enabled(bool enabled) override;
    void close() override { OnClose(); }
    std::optional<std::string> choose_media_file() override;
    std::optional<std::string> ask_alt_text() override;
    std::optional<PollValues> ask_poll() override;
    bool run_spell_check(SpellCheckSession& session) override;
    void show_user_menu(const std::vector<std::string>& labels,
                        std::function<void(std::size_t)> chosen) override;

    // Appends an item to the menu and binds `handler` to it; returns the item.
    wxMenuItem* create_menu_item(wxMenu* menu, const std::string& label,
                                 std::function<void()> handler);

    // Controls: null when the mode or the network leaves them out.
    wxPanel* panel = nullptr;
    wxTextCtrl* text = nullptr;
    wxTextCtrl* text2 = nullptr;  // the recipient, or the post answered or quoted
    wxChoice* visibility = nullptr;
    wxTextCtrl* cw_text = nullptr;
    wxChoice* language = nullptr;
    ItemList* media_list = nullptr;
    wxButton* add_media = nullptr;
    wxButton* remove_media = nullptr;
    wxCheckBox* schedule_checkbox = nullptr;
    wxPanel* schedule_panel = nullptr;
    wxDatePickerCtrl* schedule_date = nullptr;
    wxSpinCtrl* schedule_hour = nullptr;
    wxSpinCtrl* schedule_minute = nullptr;
    wxButton* autocomplete = nullptr;
    wxButton* poll = nullptr;
    wxCheckBox* thread = nullptr;
    wxButton* spell_btn = nullptr;
    wxButton* send_btn = nullptr;
    wxButton* close_btn = nullptr;

  private:
    void build(const ComposerSetup& setup);
    void onKeyPress(wxKeyEvent& event);
    void on_close_event(wxCloseEvent& event);
    wxTextCtrl* field(Field f) const;

    std::shared_ptr<ComposerPresenter> presenter_;
    wxBoxSizer* box_ = nullptr;
    bool closing_ = false;
};

// Builds the composer for the session and shows it without waiting.
TweetGui* open_composer(const std::shared_ptr<mastodon>& session, const std::string& initial_text,
                        const std::string& mode, const StatusPtr& post);

}  // namespace vantry
