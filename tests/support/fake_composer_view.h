// A composer window for tests: fields and choices as plain members, the modal
// questions answered from queues, every title kept; text set by the logic runs
// the title counter again, as the real text field does.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "composer/composer.h"

namespace vantry::test {

// Stands in for the composer window between a test and ComposerPresenter. The constructor copies
// the setup into the members and then attaches; from there the presenter reads them through the
// overrides and writes its results back into them. A test sets members and fills the answer queues
// before the call that needs them, since every question is answered at once. The presenter is
// shared and may outlive the view, so both close() and the destructor detach it.
class FakeComposerView : public ComposerView {
  public:
    // Fills the fields as the window is built from the presenter's setup, attaches.
    explicit FakeComposerView(std::shared_ptr<ComposerPresenter> p) : presenter(std::move(p)) {
        const ComposerSetup& s = presenter->setup();
        text = s.text;
        text_pos = s.insertion;
        recipient = s.recipient;
        original_post = s.original_post;
        // -1 stands for no row, used when the setup leaves this control out; the language below
        // works the same way.
        visibility = s.controls.visibility ? s.visibility_row : -1;
        cw = s.content_warning;
        language = s.controls.language ? s.language_row : -1;
        // Comes last, so that a callback made while attaching already finds the fields filled.
        presenter->attach(this);
    }
    ~FakeComposerView() override { presenter->detach(); }

    // Typing: the field changes and the counter runs.
    void type(const std::string& value) {
        // Stored first, because the presenter can only get the new text back through field_text().
        text = value;
        presenter->Chars();
    }

    std::string field_text(Field f) const override { return f == Field::text ? text : recipient; }
    void set_field_text(Field f, const std::string& value) override {
        // Only the main text runs the counter; a change of the recipient does not. Neither moves
        // the insertion position.
        if (f == Field::text) {
            text = value;
            presenter->Chars();
        } else {
            recipient = value;
        }
    }
    std::size_t field_insertion(Field f) const override {
        return f == Field::text ? text_pos : recipient_pos;
    }
    void set_field_insertion(Field f, std::size_t pos) override {
        (f == Field::text ? text_pos : recipient_pos) = pos;
    }
    void set_title(const std::string& t) override {
        title = t;
        titles.push_back(t);
    }
    int visibility_row() const override { return visibility; }
    std::string content_warning() const override { return cw; }
    int language_row() const override { return language; }
    bool thread_mode() const override { return thread; }
    bool schedule_on() const override { return schedule; }
    LocalDateTime schedule_value() const override { return schedule_at; }
    void show_schedule(const std::optional<LocalDateTime>& preset) override {
        // Without a preset, schedule_at keeps its value. schedule_on() is not affected either way:
        // it reports the `schedule` member.
        schedule_shown = preset.has_value();
        if (preset) schedule_at = *preset;
    }
    void set_media_rows(const std::vector<std::string>& rows) override { media_rows = rows; }
    int selected_media_row() const override { return media_selected; }
    void set_remove_media_enabled(bool e) override { remove_enabled = e; }
    void set_poll_enabled(bool e) override { poll_enabled = e; }
    void set_send_enabled(bool e) override {
        send_enabled = e;
        // The history shows changes that the last value hides, such as off and on again within one
        // action.
        send_states.push_back(e);
    }
    void close() override {
        // The view stays alive after closing, so a test can still read its members.
        closed = true;
        presenter->detach();
    }
    std::optional<std::string> choose_media_file() override {
        // Counted even when no answer is queued, so a test can tell that the question was asked.
        ++file_dialogs;
        return next(files);
    }
    std::optional<std::string> ask_alt_text() override { return next(alt_texts); }
    std::optional<PollValues> ask_poll() override {
        if (polls.empty()) return std::nullopt;
        auto v = polls.front();
        polls.pop_front();
        return v;
    }
    bool run_spell_check(SpellCheckSession& session) override {
        return spell ? spell(session) : false;
    }
    void show_user_menu(const std::vector<std::string>& labels,
                        std::function<void(std::size_t)> chosen) override {
        menu_labels = labels;
        ++menus;
        // The choice runs inside this call, before show_user_menu() returns. Without a pick the
        // menu counts as dismissed.
        if (pick) chosen(*pick);
    }

    std::shared_ptr<ComposerPresenter> presenter;
    std::string text, recipient, original_post, cw, title;
    std::size_t text_pos = 0, recipient_pos = 0;
    std::vector<std::string> titles;
    int visibility = -1, language = -1;
    bool thread = false, schedule = false, schedule_shown = false;
    LocalDateTime schedule_at;
    std::vector<std::string> media_rows;
    int media_selected = -1;
    bool remove_enabled = false, poll_enabled = true, send_enabled = true, closed = false;
    std::vector<bool> send_states;
    int file_dialogs = 0, menus = 0;
    std::deque<std::optional<std::string>> files, alt_texts;
    std::deque<std::optional<PollValues>> polls;
    std::function<bool(SpellCheckSession&)> spell;
    std::vector<std::string> menu_labels;
    std::optional<std::size_t> pick;

  private:
    static std::optional<std::string> next(std::deque<std::optional<std::string>>& q) {
        if (q.empty()) return std::nullopt;
        // A queued nullopt scripts a cancel between answers: "a", nullopt, "b" gives a file, a
        // cancel, then a file. An empty queue also reads as a cancel.
        auto v = q.front();
        q.pop_front();
        return v;
    }
};

}  // namespace vantry::test
