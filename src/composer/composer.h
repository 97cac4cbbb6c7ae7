// The post composer's logic (the window TweetGui only binds controls to it):
// what the window starts with, the title counter, the Enter rule, sending with
// its cues, counters and after-send steps, thread mode, attachments, schedule,
// poll, autocomplete and spell check. Requests run on a worker; their results
// come back through the UiPort and are dropped once the window has closed.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "composer/composer_rules.h"
#include "composer/composer_send.h"
#include "composer/media_upload.h"
#include "composer/poll_values.h"
#include "composer/schedule.h"
#include "composer/spell_check.h"
#include "models/status.h"

namespace vantry {

class mastodon;

// What the logic asks of its window. Positions count code points.
class ComposerView {
  public:
    enum class Field { text, recipient };
    virtual ~ComposerView() = default;

    virtual std::string field_text(Field field) const = 0;
    // Runs Chars again for the text field, as typing does.
    virtual void set_field_text(Field field, const std::string& text) = 0;
    virtual std::size_t field_insertion(Field field) const = 0;
    virtual void set_field_insertion(Field field, std::size_t pos) = 0;
    virtual void set_title(const std::string& title) = 0;

    virtual int visibility_row() const = 0;  // -1: none selected or no choice
    virtual std::string content_warning() const = 0;
    virtual int language_row() const = 0;
    virtual bool thread_mode() const = 0;
    virtual bool schedule_on() const = 0;
    virtual LocalDateTime schedule_value() const = 0;
    // Shows the date and time panel preset to `preset`, or hides it.
    virtual void show_schedule(const std::optional<LocalDateTime>& preset) = 0;

    virtual void set_media_rows(const std::vector<std::string>& rows) = 0;
    virtual int selected_media_row() const = 0;  // -1: none
    virtual void set_remove_media_enabled(bool enabled) = 0;
    virtual void set_poll_enabled(bool enabled) = 0;
    virtual void set_send_enabled(bool enabled) = 0;
    // Leaves the main window's registry and destroys the window.
    virtual void close() = 0;

    // The modal questions; nothing for Cancel.
    virtual std::optional<std::string> choose_media_file() = 0;
    virtual std::optional<std::string> ask_alt_text() = 0;
    virtual std::optional<PollValues> ask_poll() = 0;
    // Shows the walk; true when it ended with OK (the caller reads the text).
    virtual bool run_spell_check(SpellCheckSession& session) = 0;
    // Pops up the labels; `chosen` runs with the index of the one picked.
    virtual void show_user_menu(const std::vector<std::string>& labels,
                                std::function<void(std::size_t)> chosen) = 0;
};

// What the window is built with.
struct ComposerSetup {
    ComposerMode mode = ComposerMode::post;
    ComposerControls controls;
    std::string text;
    std::size_t insertion = 0;
    std::string recipient;
    std::string original_post;
    int visibility_row = 0;
    std::string content_warning;
    int language_row = 0;
    bool wrap = false;
};

// Where the composer's requests run: a detached thread by default; tests run
// them inline.
using ComposerWorkerRunner = std::function<void(std::function<void()>)>;
void set_composer_worker_runner(ComposerWorkerRunner runner);

class ComposerPresenter : public std::enable_shared_from_this<ComposerPresenter> {
  public:
    ComposerPresenter(std::shared_ptr<mastodon> account, std::string inittext, ComposerMode mode,
                      StatusPtr status);
    ~ComposerPresenter();

    const ComposerSetup& setup() const { return setup_; }
    // The window is built: the title counter runs once.
    void attach(ComposerView* view);
    // The window is going: nothing reaches it any more and running work stops.
    void detach();

    // --- the window's handlers
    void Chars();
    // Enter in the text field: true when it sent (the key is then taken).
    bool onKeyPress(EnterKey key, const KeyModifiers& modifiers);
    void Tweet();
    void next_thread();
    void maximum();
    void OnAddMedia();
    void OnRemoveMedia();
    void OnMediaSelect();
    void OnScheduleToggle(bool on);
    void Poll();
    void Autocomplete();
    void OnAutocompleteUser(const std::string& handle);
    void OnSpellCheck();

    // --- state
    ComposerMode type() const { return setup_.mode; }
    const std::shared_ptr<mastodon>& account() const { return account_; }
    const std::string& inittext() const { return inittext_; }
    const StatusPtr& status() const { return status_; }
    int max_length() const { return max_length_; }
    const PollValues& poll() const { return poll_; }
    const std::vector<MediaAttachment>& media_attachments() const { return media_; }
    bool sending() const { return sending_; }
    // The schedule as Send reads it: nothing when off, the UTC time, or refused.
    ScheduleCheck _get_scheduled_time() const;

  private:
    void finish(const SendJob& job, SendOutcome outcome);
    void offer_matches(std::vector<UserPtr> matches, const std::string& query);
    std::function<bool()> cancel_check() const;
    ComposerView::Field target_field() const;
    std::string footer() const;
    bool supports(std::string_view feature) const;

    std::shared_ptr<mastodon> account_;
    std::string inittext_;
    StatusPtr status_;
    ComposerSetup setup_;
    int max_length_ = 0;
    ComposerView* view_ = nullptr;
    std::shared_ptr<std::atomic<bool>> closed_ = std::make_shared<std::atomic<bool>>(false);
    bool sending_ = false;
    PollValues poll_;
    std::vector<MediaAttachment> media_;
    std::size_t _autocomplete_start = 0;
    std::size_t _autocomplete_end = 0;
    std::string autocomplete_text_;
};

}  // namespace vantry
