/*
 * Runs a post from the composer window to the server and back. The constructor turns the account,
 * mode and post into a ComposerSetup, and attach then supplies the raw view pointer the handlers
 * work through. Tweet and Autocomplete read the view on the GUI thread, pass copies to run_worker
 * and return through a BackPoster, which ends in finish or offer_matches. The shared closed_ flag
 * links the two sides: detach and the destructor set it, workers poll it for cancellation and late
 * results are dropped by it. Modal questions may end with the window gone, so view_ is tested
 * again after them.
 */
#include "composer/composer.h"

#include <mutex>
#include <thread>

#include "application.h"
#include "composer/autocomplete.h"
#include "config.h"
#include "logging_config.h"
#include "mastodon_api.h"
#include "render/text_utils.h"
#include "sound.h"
#include "speak.h"
#include "timeline.h"

namespace vantry {

namespace {

// Guards g_runner, which is empty until a runner is set; empty means a detached thread.
std::mutex g_runner_lock;
ComposerWorkerRunner g_runner;

// Copies the runner under the lock but calls it after releasing it, because an inline runner may
// start more work and std::mutex cannot be locked twice by one thread.
void run_worker(std::function<void()> work) {
    ComposerWorkerRunner runner;
    {
        std::lock_guard g(g_runner_lock);
        runner = g_runner;
    }
    // An exception that left a detached thread would end the whole program, so everything is
    // caught and logged here.
    auto guarded = [work = std::move(work)] {
        try {
            work();
        } catch (const std::exception& e) {
            get_logger().error(std::string("Composer worker failed: ") + e.what());
        } catch (...) {
            get_logger().error("Composer worker failed");
        }
    };
    if (runner)
        runner(std::move(guarded));
    else
        std::thread(std::move(guarded)).detach();
}

// Hands a result from a worker back to the GUI thread, where it is dropped when
// the window closed in the meantime. Built on the GUI thread.
struct BackPoster {
    // Weak, so that a slow request does not keep the presenter alive. The separate closed flag is
    // still needed, since the presenter can outlive its window.
    std::weak_ptr<ComposerPresenter> presenter;
    std::shared_ptr<std::atomic<bool>> closed;
    std::shared_ptr<UiPort> ui;

    void operator()(std::function<void(ComposerPresenter&)> fn) const {
        // The check and the lock happen when the call is run, not when it is posted. The locked
        // pointer also keeps the presenter alive while fn runs, even if fn closes the window.
        auto run = [presenter = presenter, closed = closed, fn = std::move(fn)] {
            if (closed->load()) return;
            if (auto p = presenter.lock()) fn(*p);
        };
        // Without a UiPort the result is handled at once on the calling thread.
        if (ui)
            ui->call_after(std::move(run));
        else
            run();
    }
};

// A JSON null or any other type counts as no value, which lets the constructor go on to its next
// language source.
std::optional<std::string> string_or_null(const json& v) {
    if (v.is_string()) return v.get<std::string>();
    return std::nullopt;
}

}  // namespace

void set_composer_worker_runner(ComposerWorkerRunner runner) {
    std::lock_guard g(g_runner_lock);
    g_runner = std::move(runner);
}

ComposerPresenter::ComposerPresenter(std::shared_ptr<mastodon> account, std::string inittext,
                                     ComposerMode mode, StatusPtr status)
    : account_(std::move(account)), inittext_(std::move(inittext)), status_(std::move(status)) {
    Application* app = account_->app;
    const bool in_reply_or_edit = mode == ComposerMode::reply || mode == ComposerMode::edit;
    setup_.mode = mode;
    // The lambda holds a bare this, which is enough because account_ is already initialised and
    // supports() needs nothing else.
    setup_.controls = composer_controls(mode, [this](std::string_view f) { return supports(f); });
    setup_.wrap = app && app->prefs && app->prefs->get_bool("wrap", false);

    // The starting text has three sources: an edit rebuilds it from the post's HTML, a message
    // uses inittext_ as the recipient and starts empty, and the other modes take inittext_ as it
    // is.
    std::string start = inittext_;
    if (mode == ComposerMode::edit && status_)
        start = html_to_text_for_edit(status_->content, status_->mentions);
    if (mode == ComposerMode::message) {
        setup_.recipient = inittext_;
        start.clear();
    }
    setup_.text = start;
    if (!footer().empty()) setup_.text += " " + footer();
    // Counted without the footer, so typing goes in before it. With the start "@ann " the
    // insertion point is 5 and the blank and footer follow.
    setup_.insertion = mode == ComposerMode::message ? 0 : count_code_points(start);
    max_length_ = mode == ComposerMode::message ? 10000 : account_->max_chars;

    if (setup_.controls.original_post && status_)
        setup_.original_post = original_post_text(*status_);

    std::string visibility = account_->default_visibility;
    // A reply or an edit takes over the visibility of its post, while a quote or new post keeps
    // the account's default.
    if (in_reply_or_edit && status_ && status_->visibility) visibility = *status_->visibility;
    setup_.visibility_row = visibility_row_for(visibility);
    if (in_reply_or_edit && status_ && status_->spoiler_text && !status_->spoiler_text->empty())
        setup_.content_warning = *status_->spoiler_text;
    // The post's own language wins for a reply or edit, then the default_language preference; with
    // neither, language_row_for gives row 0, Auto-detect.
    std::optional<std::string> language;
    if (in_reply_or_edit && status_) language = string_or_null(status_->platform_attr("language"));
    if (!language && app && app->prefs)
        language = string_or_null(app->prefs->get("default_language"));
    setup_.language_row = language_row_for(language);
}

// Covers a presenter destroyed without detach: workers hold their own reference to the flag and
// can still read it.
ComposerPresenter::~ComposerPresenter() { closed_->store(true); }

// The view is not owned; it must stay valid until detach clears the pointer.
void ComposerPresenter::attach(ComposerView* view) {
    view_ = view;
    Chars();
}

void ComposerPresenter::detach() {
    closed_->store(true);
    view_ = nullptr;
}

bool ComposerPresenter::supports(std::string_view feature) const {
    return account_->supports_feature(feature);
}

// Comes from the account's preferences, not the application's; empty when there are none.
std::string ComposerPresenter::footer() const {
    return account_->prefs ? account_->prefs->get_string("footer", "") : std::string();
}

ComposerView::Field ComposerPresenter::target_field() const {
    return setup_.mode == ComposerMode::message ? ComposerView::Field::recipient
                                                : ComposerView::Field::text;
}

// Captures the shared flag instead of this, so a worker may call it after the presenter is gone.
std::function<bool()> ComposerPresenter::cancel_check() const {
    auto closed = closed_;
    return [closed] { return closed->load(); };
}

// --- counter and keys ---------------------------------------------------------

void ComposerPresenter::Chars() {
    if (!view_) return;
    const std::size_t length = count_code_points(view_->field_text(ComposerView::Field::text));
    // Only going past the limit plays the cue: with a limit of 500, length 500 is silent and 501
    // sounds. A limit of 0 or less turns the check off.
    if (max_length_ > 0 && length > static_cast<std::size_t>(max_length_)) maximum();
    view_->set_title(composer_title(setup_.mode, length, max_length_));
}

void ComposerPresenter::maximum() { play(account_.get(), "max_length"); }

// Returns true once the key counts as a send key, even when Tweet then refuses, so the same Enter
// is not also handled as text input.
bool ComposerPresenter::onKeyPress(EnterKey key, const KeyModifiers& modifiers) {
    Application* app = account_->app;
    const bool ctrl_enter = app && app->prefs && app->prefs->get_bool("ctrl_enter_to_send", false);
    if (!enter_sends(ctrl_enter, key, modifiers)) return false;
    Tweet();
    return true;
}

// --- sending ------------------------------------------------------------------

ScheduleCheck ComposerPresenter::_get_scheduled_time() const {
    // A default result has neither a time nor a refusal, so Tweet sends at once.
    if (!setup_.controls.schedule || !view_ || !view_->schedule_on()) return {};
    return check_schedule(view_->schedule_value(), composer_now());
}

// Gathers everything the request needs into a SendJob on the GUI thread, because the worker must
// not touch the window. The sending_ test stops a second send while one is running.
void ComposerPresenter::Tweet() {
    if (!view_ || sending_) return;
    SendJob job;
    job.account = account_;
    job.mode = setup_.mode;
    job.text = view_->field_text(ComposerView::Field::text);
    job.length = count_code_points(job.text);
    if (setup_.mode == ComposerMode::message) {
        if (!supports("direct_messages")) {
            play(account_.get(), "error");
            speak("Direct messages are not supported on this platform");
            return;
        }
        job.row = SendRow::message;
        job.recipient = view_->field_text(ComposerView::Field::recipient);
    } else {
        const ComposerControls& c = setup_.controls;
        // Without the visibility control the row is -1, which visibility_code_for turns into
        // "public" and send_cue does not take for a direct message.
        job.visibility_row = c.visibility ? view_->visibility_row() : -1;
        job.visibility = visibility_code_for(job.visibility_row);
        if (c.content_warning) {
            // A warning of blanks alone is left unset rather than sent as an empty one.
            const std::string cw(trim_text(view_->content_warning()));
            if (!cw.empty()) job.spoiler_text = cw;
        }
        job.language = c.language ? language_code_for(view_->language_row()) : std::nullopt;
        if (c.media) job.media = media_;
        // Read before any upload, so that a refused time sends nothing at all.
        const ScheduleCheck schedule = _get_scheduled_time();
        if (schedule.refused) {
            speak(kScheduleTooSoon);
            return;
        }
        job.scheduled_at = schedule.utc;
        job.status = status_;
        job.poll = poll_;
        job.row = choose_send_row(setup_.mode, status_ != nullptr, poll_, supports("polls"));
    }
    // Set only after the last refusal above; an earlier return would otherwise leave the window
    // unable to send. finish undoes both steps.
    sending_ = true;
    view_->set_send_enabled(false);
    Application* app = account_->app;
    BackPoster back{weak_from_this(), closed_, app ? app->ui : nullptr};
    auto cancelled = cancel_check();
    // The job is captured by value and holds the account's shared pointer, so account and data
    // last as long as the request.
    run_worker([job, back, cancelled] {
        SendOutcome outcome = perform_send(job, cancelled);
        back([job, outcome](ComposerPresenter& p) { p.finish(job, outcome); });
    });
}

// Runs for each outcome that comes back. The send state is reset first, so that the early returns
// below leave a window that can send again.
void ComposerPresenter::finish(const SendJob& job, SendOutcome outcome) {
    sending_ = false;
    if (!view_) return;
    view_->set_send_enabled(true);
    if (outcome.cancelled) return;
    if (outcome.upload_failed) {
        play(account_.get(), "error");
        return;
    }
    if (outcome.error) {
        play(account_.get(), "error");
        speak(*outcome.error);
    }
    if (outcome.notice) speak(*outcome.notice);
    // An error message and a missing result are tested separately: an outcome with both speaks its
    // own error first and then this general one.
    if (!outcome.result) {
        play(account_.get(), "error");
        speak("Failed to send post");
        // Poll() disables the button once a sendable poll is set; enabling it again lets the user
        // change the poll before another try.
        if (setup_.controls.poll) view_->set_poll_enabled(true);
        return;
    }
    play(account_.get(), send_cue(job.mode, job.visibility_row));
    count_sent(*account_, job);
    if (auto tl = timeline_for_sent(*account_, job.mode, job.scheduled_at.has_value()))
        tl->load(false, false, {TimelineItem(outcome.result)});
    if (setup_.controls.thread && view_->thread_mode()) {
        // The sent post becomes status_, so the next Tweet carries it as job.status and the thread
        // continues from it.
        status_ = outcome.result;
        next_thread();
    } else {
        // close() destroys the window, so nothing may use the view after this call.
        view_->close();
    }
}

// Puts back the opening text and footer for the next post. The text goes in before the insertion
// point, since that position refers to the new text.
void ComposerPresenter::next_thread() {
    if (!view_) return;
    std::string text = inittext_;
    if (!footer().empty()) text += " " + footer();
    view_->set_field_text(ComposerView::Field::text, text);
    view_->set_field_insertion(ComposerView::Field::text, count_code_points(inittext_));
}

// --- attachments and schedule -------------------------------------------------

void ComposerPresenter::OnAddMedia() {
    if (!view_) return;
    if (media_.size() >= kMaxAttachments) {
        speak("Maximum of " + std::to_string(kMaxAttachments) + " attachments allowed");
        return;
    }
    auto path = view_->choose_media_file();
    // The file dialog is modal and the window may close while it is open, hence the second look at
    // view_, repeated after the alt text question.
    if (!path || !view_) return;
    auto description = view_->ask_alt_text();
    if (!view_) return;
    // Only Cancel gives no value; an empty description still adds the attachment.
    if (!description) {
        speak("Attachment cancelled");
        return;
    }
    media_.push_back({*path, *description});
    // The rows are rebuilt from media_ in order, so that a list row is also an index into media_,
    // as OnRemoveMedia relies on.
    std::vector<std::string> rows;
    for (const auto& m : media_) rows.push_back(media_row_text(m));
    view_->set_media_rows(rows);
    speak("Added " + media_file_name(*path));
}

void ComposerPresenter::OnRemoveMedia() {
    if (!view_) return;
    const int row = view_->selected_media_row();
    if (row < 0 || row >= static_cast<int>(media_.size())) return;
    // Taken before the erase, which destroys the entry the name comes from.
    const std::string name = media_file_name(media_[static_cast<std::size_t>(row)].path);
    media_.erase(media_.begin() + row);
    std::vector<std::string> rows;
    for (const auto& m : media_) rows.push_back(media_row_text(m));
    view_->set_media_rows(rows);
    speak("Removed " + name);
    // Stays off until OnMediaSelect sees a row selected in the new list.
    view_->set_remove_media_enabled(false);
}

void ComposerPresenter::OnMediaSelect() {
    if (view_) view_->set_remove_media_enabled(view_->selected_media_row() >= 0);
}

// Switching on presets the panel from the current time again, so an earlier choice is not
// restored.
void ComposerPresenter::OnScheduleToggle(bool on) {
    if (!view_) return;
    if (on)
        view_->show_schedule(schedule_preset(composer_now()));
    else
        view_->show_schedule(std::nullopt);
}

// --- poll ---------------------------------------------------------------------

void ComposerPresenter::Poll() {
    if (!view_) return;
    if (!supports("polls")) {
        speak("Polls are not supported on this platform");
        return;
    }
    auto values = view_->ask_poll();
    // Cancel keeps the poll chosen before.
    if (!values || !view_) return;
    poll_ = *values;
    // A poll without its first option is never sent: the button stays, so the
    // draft can still get one.
    view_->set_poll_enabled(!poll_.sendable());
}

// --- autocomplete -------------------------------------------------------------

void ComposerPresenter::Autocomplete() {
    if (!view_) return;
    const ComposerView::Field field = target_field();
    const std::string text = view_->field_text(field);
    // The view's positions count code points, so the word is cut from UTF-32 and not from the
    // UTF-8 bytes.
    const std::u32string t = to_u32(text);
    const WordSpan span = word_at(t, view_->field_insertion(field));
    const std::u32string word = t.substr(span.start, span.end - span.start);
    if (word.empty() || word.front() != U'@') {
        speak(kAutocompleteNoAt);
        return;
    }
    const std::string query = to_utf8(word.substr(1));
    if (query.empty()) {
        speak(kAutocompleteEmpty);
        return;
    }
    // Kept for OnAutocompleteUser, which replaces this span later; the saved text lets
    // offer_matches tell whether the span still fits.
    _autocomplete_start = span.start;
    _autocomplete_end = span.end;
    autocomplete_text_ = text;
    auto cache = account_->user_cache();
    std::vector<UserPtr> matches =
        cache_matches(cache ? cache->get_all_users() : std::vector<UserPtr>{}, query);
    if (matches.size() >= kSearchBelow) {
        offer_matches(std::move(matches), query);
        return;
    }
    Application* app = account_->app;
    BackPoster back{weak_from_this(), closed_, app ? app->ui : nullptr};
    auto account = account_;
    // Mutable because the server's results are appended to the lambda's own copy of the matches.
    run_worker([account, query, matches, back]() mutable {
        std::vector<UserPtr> found;
        try {
            found = account->search_users(query, static_cast<int>(kSearchBelow));
        } catch (const std::exception&) {
            found.clear();  // the cache's matches are offered alone
        }
        append_search_results(matches, found);
        back([matches, query](ComposerPresenter& p) { p.offer_matches(matches, query); });
    });
}

void ComposerPresenter::offer_matches(std::vector<UserPtr> matches, const std::string& query) {
    if (!view_) return;
    // Typing went on while the server was asked: the word is no longer there.
    if (view_->field_text(target_field()) != autocomplete_text_) return;
    if (matches.empty()) {
        speak("No matching users found for " + query);
        return;
    }
    std::vector<std::string> handles;
    for (const auto& m : matches) {
        // Stops at the same number as autocomplete_labels, so an index from the menu names the
        // same user in both lists.
        if (handles.size() == kMenuItems) break;
        handles.push_back(m->acct);
    }
    // The view keeps this callback for as long as it likes, so it holds the presenter weakly and
    // copies the handles.
    std::weak_ptr<ComposerPresenter> weak = weak_from_this();
    view_->show_user_menu(autocomplete_labels(matches), [weak, handles](std::size_t i) {
        auto p = weak.lock();
        if (p && i < handles.size()) p->OnAutocompleteUser(handles[i]);
    });
}

// Choosing "ann" for the span 3 to 6 of "hi @an" gives "hi @ann "; the recipient field gets the
// handle without "@".
void ComposerPresenter::OnAutocompleteUser(const std::string& handle) {
    if (!view_) return;
    const ComposerView::Field field = target_field();
    const Completion c =
        complete_handle(to_u32(view_->field_text(field)), {_autocomplete_start, _autocomplete_end},
                        handle, setup_.mode == ComposerMode::message);
    view_->set_field_text(field, c.text);
    view_->set_field_insertion(field, c.insertion);
}

// --- spell check ----------------------------------------------------------------

void ComposerPresenter::OnSpellCheck() {
    if (!view_) return;
    auto dictionary = open_spell_dictionary();
    if (!dictionary) {
        speak(kSpellUnavailable);
        return;
    }
    const std::string text = view_->field_text(ComposerView::Field::text);
    if (is_blank_text(text)) {
        speak("No text to check");
        return;
    }
    auto misspelled = find_misspelled(text, *dictionary);
    if (misspelled.empty()) {
        speak("No spelling errors found");
        return;
    }
    // Works on the text read above; the field is replaced in one step, and only when the walk
    // ended with OK and the window is still there.
    SpellCheckSession session(dictionary, std::move(misspelled), text);
    if (view_->run_spell_check(session) && view_)
        view_->set_field_text(ComposerView::Field::text, session.corrected_text());
}

}  // namespace vantry
