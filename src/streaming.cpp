/*
 * Keeps long-lived event-stream connections to a Mastodon server and turns what arrives into
 * changes of the timelines. A detached thread per account, and one per streamed timeline, reads
 * lines, lets EventStreamParser group them into events, converts posts and hands the change to the
 * GUI thread through UiPort. StreamRun is the state both sides share: cancel and running ask the
 * thread to stop, finished and refused tell how it ended. New posts gather in a PostBatch, so that
 * a burst becomes one load. Deletions, edits, notifications and conversations close the open batch
 * first, which keeps changes in the order they came.
 */
#include "streaming.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include "application.h"
#include "config.h"
#include "core/errors.h"
#include "core/ui_port.h"
#include "core/url_text.h"
#include "core/window_port.h"
#include "logging_config.h"
#include "mastodon_api.h"
#include "net/json_answer.h"
#include "platforms/mastodon/client.h"
#include "platforms/mastodon/models.h"
#include "speak.h"
#include "timeline.h"
#include "version.h"

namespace vantry {

namespace {

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Gives a string's contents without the quotes that dump() would add; null becomes empty text. An
// id sent as the number 42 reads "42", the same as one sent as a string.
std::string json_text(const json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_null()) return {};
    return v.dump();
}

std::string ojson_text(const ojson& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_null()) return {};
    return v.dump();
}

// Takes off every trailing slash, as the callers append paths that begin with one; text made of
// slashes alone becomes empty.
std::string without_trailing_slash(std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

}  // namespace

// --- the event-stream format ----------------------------------------------------

std::optional<StreamEvent> EventStreamParser::feed_line(std::string_view line) {
    // A blank line ends an event. It yields one only when an event name and at least one data line
    // came before it, so blank lines sent merely to keep the connection open have no effect.
    if (line.empty()) {
        std::optional<StreamEvent> out;
        if (event_ && !data_.empty()) {
            std::string joined;
            for (std::size_t i = 0; i < data_.size(); ++i) {
                // Several data lines make one payload: "[1," and "2]" are joined by a line break,
                // which JSON reads as whitespace between tokens.
                if (i) joined += '\n';
                joined += data_[i];
            }
            try {
                // Read as any server answer is: nesting bounded, bad UTF-8 repaired.
                // A payload that is not JSON (or nests too deeply) is dropped quietly.
                JsonAnswer answer = read_json_answer(joined);
                if (answer.ok())
                    out = StreamEvent{*event_, std::move(answer.value), std::move(joined)};
            } catch (...) {
            }
        }
        // Cleared even when the payload was dropped, so that a bad event leaves nothing behind for
        // the next one.
        event_.reset();
        data_.clear();
        return out;
    }
    // Other fields, and comment lines that start with a colon, match neither prefix and are
    // skipped. A second "event:" line before the blank line replaces the name, while "data:" lines
    // add up.
    if (line.rfind("event:", 0) == 0) {
        event_ = std::string(trim_view(line.substr(6)));
    } else if (line.rfind("data:", 0) == 0) {
        data_.emplace_back(trim_view(line.substr(5)));
    }
    return std::nullopt;
}

// Takes bytes in blocks of any size and returns the events they complete. A line cut by a block's
// end waits in partial_: "eve" yields nothing, and a later "nt: update" with its line break
// completes the line.
std::vector<StreamEvent> EventStreamParser::feed(std::string_view bytes) {
    std::vector<StreamEvent> out;
    partial_.append(bytes);
    std::size_t start = 0;
    for (auto nl = partial_.find('\n', start); nl != std::string::npos;
         nl = partial_.find('\n', start)) {
        // The view points into partial_, so partial_ must not change inside the loop; the consumed
        // part is erased once, after it.
        std::string_view line(partial_.data() + start, nl - start);
        // With CRLF line ends a blank line arrives as a lone '\r'. If that stayed, feed_line would
        // not see an empty line and no event would ever end.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        start = nl + 1;
        if (auto ev = feed_line(line)) out.push_back(std::move(*ev));
    }
    partial_.erase(0, start);
    return out;
}

// A double holds whole numbers exactly only up to 2^53, a number of 16 digits, which is why a
// numeric id is read from the raw text and not from the parsed value.
std::string delete_event_id(const StreamEvent& event) {
    if (event.data.is_string()) return event.data.get<std::string>();
    // The digits as they came: an id of 19 digits must not pass through a double.
    if (event.data.is_number()) return std::string(trim_view(event.raw));
    return json_text(event.data);
}

// Looks for the words anywhere in the text, also inside longer words: "Connection reset by peer"
// matches twice over. The text is lowered first, so a word added to the table must be in lower
// case.
bool is_network_error_text(std::string_view text) {
    static const char* const words[] = {"connection",  "timeout", "reset",      "refused",
                                        "unreachable", "network", "socket",     "eof",
                                        "broken pipe", "ssl",     "certificate"};
    const std::string lower = lower_ascii(text);
    for (const char* w : words)
        if (lower.find(w) != std::string::npos) return true;
    return false;
}

// Picks out the failures that another try cannot cure: 401, 403 and a refused certificate. Any
// other status, such as 500, and any timeout return false before the text is looked at, so the
// wording of a server's answer cannot end a stream by containing "certificate".
bool ends_stream_for_good(const std::exception& error) {
    if (auto* h = dynamic_cast<const HttpError*>(&error)) {
        if (h->status == 401 || h->status == 403) return true;
        if (h->status != 0 || h->timed_out) return false;
    }
    // TLS stays verified: a refused certificate is reported, never retried.
    const std::string lower = lower_ascii(error.what());
    return lower.find("certificate") != std::string::npos;
}

// Doubles from 5 seconds up to a ceiling of 5 minutes: failures 1, 2 and 3 give 5, 10 and 20
// seconds, 6 gives 160, and from 7 on (320 uncapped) it stays at 300. A count of 0 gives 2.5.
double stream_backoff_seconds(int failures) {
    return std::min(5.0 * std::pow(2.0, failures - 1), 300.0);
}

// --- timing ---------------------------------------------------------------------

namespace {

std::mutex g_timing_lock;
StreamTiming g_timing;

// Sleeps in slices of 50 ms, so that a cancelled run wakes within about that time instead of
// sitting out a wait of up to 300 seconds. The steady clock keeps the length right when the system
// time is changed.
void default_sleep(double seconds, const std::atomic<bool>& cancel) {
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::milliseconds(static_cast<long long>(seconds * 1000.0));
    while (!cancel.load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

}  // namespace

void set_stream_timing(StreamTiming timing) {
    std::lock_guard g(g_timing_lock);
    g_timing = std::move(timing);
}

StreamTiming stream_timing() {
    std::lock_guard g(g_timing_lock);
    // The default is filled into the copy, so callers can use sleep without testing it while
    // g_timing keeps its empty one. The stream threads read this once as they start; a later
    // set_stream_timing reaches only streams started after it.
    StreamTiming t = g_timing;
    if (!t.sleep) t.sleep = default_sleep;
    return t;
}

// Polls every 5 ms and gives up with false after timeout_ms; no run at all counts as ended. It
// only waits and does not cancel, so a run that nobody has told to stop normally lasts out the
// whole timeout.
bool wait_for_stream_end(const std::shared_ptr<StreamRun>& run, int timeout_ms) {
    if (!run) return true;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!run->finished.load()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// --- batches of new posts ------------------------------------------------------------

PostBatch::Batch PostBatch::add(StatusPtr post) {
    // Hands the batch back only to the caller whose post opened it, so that one task is queued per
    // batch. If three posts come before the GUI thread is free, the first call returns the batch,
    // the next two return null, and the single task takes all three.
    std::lock_guard g(lock_);
    const bool fresh = !open_;
    if (fresh) open_ = std::make_shared<std::vector<StatusPtr>>();
    open_->push_back(std::move(post));
    return fresh ? open_ : nullptr;
}

// Empties the batch and, when it is still the open one, closes it under the same lock. Left open,
// it would swallow the next post: add would return null, no task would be queued and the post
// would stay there. If a newer batch is open by now, that one is left alone.
std::vector<StatusPtr> PostBatch::take(const Batch& batch) {
    std::vector<StatusPtr> out;
    std::lock_guard g(lock_);
    if (!batch) return out;
    out.swap(*batch);
    if (open_ == batch) open_.reset();
    return out;
}

// Only lets go of the open batch; its posts stay with the queued task, which holds the pointer
// too. The next add opens a new batch whose task is queued behind anything posted in between, so
// update, delete, update run in that order.
void PostBatch::close() {
    std::lock_guard g(lock_);
    open_.reset();
}

// --- endpoints ---------------------------------------------------------------------

HttpRequest user_stream_request(const std::string& instance_url, const std::string& access_token) {
    HttpRequest req;
    req.url = without_trailing_slash(instance_url) + "/api/v1/streaming/user";
    req.headers.set("Authorization", "Bearer " + access_token);
    req.headers.set("Accept", "text/event-stream");
    // An empty value removes the program's own User-Agent from the request.
    req.headers.set("User-Agent", "");
    return req;
}

// Empty text means there is nothing to stream: the kind has no stream, the instance URL is
// missing, or a hashtag timeline's data does not begin with '#'. timeline_stream_request turns
// that into no request.
std::string timeline_stream_url(const std::string& type, const std::string& data,
                                const std::string& instance_url) {
    const std::string base = without_trailing_slash(instance_url);
    if (base.empty()) return {};
    switch (timeline_kind(type).streams) {
        case KindStream::never:
            return {};
        case KindStream::list:
            return base + "/api/v1/streaming/list?list=" + url_encode(data);
        case KindStream::local:
            return base + "/api/v1/streaming/public/local";
        case KindStream::federated:
            return base + "/api/v1/streaming/public";
        case KindStream::hashtag: {
            if (data.empty() || data[0] != '#') return {};
            // Drops the whole run of leading '#', so "##cats" asks for the tag "cats". The npos
            // test is needed for data made of '#' alone, where substr(npos) would throw.
            const auto first = data.find_first_not_of('#');
            const std::string tag = first == std::string::npos ? std::string() : data.substr(first);
            return base + "/api/v1/streaming/hashtag?tag=" + url_encode(tag);
        }
    }
    return {};
}

std::optional<HttpRequest> timeline_stream_request(const std::string& type, const std::string& data,
                                                   const std::string& instance_url,
                                                   const std::string& access_token) {
    std::string url = timeline_stream_url(type, data, instance_url);
    if (url.empty()) return std::nullopt;
    HttpRequest req;
    req.url = std::move(url);
    req.headers.set("Accept", "text/event-stream");
    req.headers.set("User-Agent", std::string(APP_NAME) + "/" + APP_VERSION);
    // Only a list request carries the account's token; the other kinds go out without one.
    if (timeline_kind(type).streams == KindStream::list)
        req.headers.set("Authorization", "Bearer " + access_token);
    return req;
}

// --- opening and reading one connection --------------------------------------------

namespace {

// Opens the stream and hands each line on until the server ends the answer, the
// consumer says stop or the run is cancelled. Failures are thrown.
void read_stream(HttpRequest request, StreamRun& run, const StreamTiming& timing,
                 const std::function<bool(std::string_view)>& on_line) {
    // The request is taken by value: the timeline stream sends the same one again at the next
    // connection, so its copy must stay as it was.
    request.method = "GET";
    request.connect_timeout_ms = timing.connect_timeout_ms;
    // Without redirects the Authorization header goes to no server but the one the request names.
    request.follow_redirects = false;
    run.connections++;
    // The transfer watches run.cancel through this pointer, so the run must outlive the call; both
    // stream threads hold a shared pointer to theirs.
    http_stream_lines(request, timing.read_timeout_ms, on_line, &run.cancel);
}

bool timed_out(const std::exception& e) {
    auto* h = dynamic_cast<const HttpError*>(&e);
    return h && h->timed_out;
}

// A network error: the transfer failed without an answer (a dropped connection,
// a refused one, a name that does not resolve). An HTTP status is an answer, so
// the words in its text (the server's address among them) do not count.
bool network_failure(const std::exception& e) {
    if (auto* h = dynamic_cast<const HttpError*>(&e)) return h->status == 0;
    return is_network_error_text(e.what());
}

// Converts a streamed post; the record keeps the parsed object itself as its
// raw object instead of a copy of it (the converter is given a placeholder raw
// object, which the parsed one then replaces).
StatusPtr convert_streamed_status(json&& status) {
    StatusPtr post = mastodon_status_to_universal(status, json(true));
    if (post) post->_platform_data = std::move(status);
    return post;
}

// Without a UI port, as in a bare test object, the function runs at once on the calling thread.
// Callers must therefore hold no lock that the function takes.
void post_to(const std::shared_ptr<UiPort>& ui, std::function<void()> fn) {
    if (ui)
        ui->call_after(std::move(fn));
    else
        fn();
}

// Redraws only when this is the timeline shown in the account shown; a change anywhere else has
// nothing on screen to renew.
void refresh_if_current(const timeline& tl) {
    Application* app = tl.app;
    if (!app || app->currentAccount.get() != tl.account) return;
    if (tl.account->currentTimeline.load().get() != &tl) return;
    if (auto w = window_port()) w->refreshList();
}

}  // namespace

// --- the listener ------------------------------------------------------------------------

MastodonStreamListener::MastodonStreamListener(const std::shared_ptr<mastodon>& account_)
    : account(account_) {}

// Errors that read like network trouble are dropped, and so is everything once the account is
// gone; the rest goes to the application's error handler.
void MastodonStreamListener::report(const std::string& context, const std::exception& error) const {
    if (is_network_error_text(error.what())) return;
    auto acc = account.lock();
    if (acc && acc->app) acc->app->handle_error(error, context);
}

// Queues work for the GUI thread. The task holds the account weakly and locks it again when it
// runs, so a waiting task neither keeps a closed account alive nor touches one that is gone; work
// should use the reference it is given and not capture the account. Exceptions are caught inside
// the task, because it runs long after the caller's own try block has been left.
void MastodonStreamListener::post(const std::string& context,
                                  std::function<void(mastodon&)> work) const {
    auto acc = account.lock();
    if (!acc) return;
    std::shared_ptr<UiPort> ui = acc->app ? acc->app->ui : nullptr;
    std::weak_ptr<mastodon> weak = account;
    post_to(ui, [weak, context, work = std::move(work)] {
        auto acc = weak.lock();
        if (!acc) return;
        try {
            work(*acc);
        } catch (const std::exception& e) {
            if (!is_network_error_text(e.what()) && acc->app)
                acc->app->handle_error(e, context + " (main thread)");
        } catch (...) {
        }
    });
}

void MastodonStreamListener::on_update(json status) {
    try {
        StatusPtr post = convert_streamed_status(std::move(status));
        if (!post) return;
        // A null batch means that an earlier post's task is still waiting and will take this one
        // along. The call needs this-> because the local variable post hides the method.
        if (auto batch = updates_->add(post))
            this->post("Stream update", [updates = updates_, batch](mastodon& acc) {
                route_stream_updates(acc, updates->take(batch));
            });
    } catch (const std::exception& e) {
        report("Stream update", e);
    }
}

void MastodonStreamListener::on_notification(const json& notification) {
    try {
        // Closing comes first, so that posts arriving after this notification cannot slip into a
        // task queued before it.
        updates_->close();
        auto acc = account.lock();
        if (!acc || !notification.is_object()) return;
        const std::string type = json_text(notification.value("type", json()));
        // A mention always tries to become a post for the mentions timeline, and becomes a
        // notification as well only when this preference is on. Every other type becomes a
        // notification alone.
        const bool mentions_too =
            acc->prefs && acc->prefs->get_bool("mentions_in_notifications", false);
        NotificationPtr converted;
        if (type != "mention" || mentions_too)
            converted = mastodon_notification_to_universal(notification);
        StatusPtr mention;
        if (type == "mention" && notification.contains("status") &&
            notification["status"].is_object()) {
            mention = mastodon_status_to_universal(notification["status"]);
            if (mention) {
                // Keyed by the notification, acted on through the post's own id.
                const std::string nid = json_text(notification.value("id", json()));
                // The post's own id has to be saved before the notification's id overwrites it: a
                // mention of post 7 in notification 90 ends with id 90 and _original_status_id 7.
                mention->_original_status_id = mention->id;
                mention->id = nid;
                mention->_notification_id = nid;
            }
        }
        if (!converted && !mention) return;
        post("Stream notification", [converted, mention](mastodon& a) {
            route_stream_notification(a, converted, mention);
        });
    } catch (const std::exception& e) {
        report("Stream notification", e);
    }
}

void MastodonStreamListener::on_conversation(const json& conversation) {
    try {
        updates_->close();
        // The lambda keeps its own copy of the JSON, since the event it came from is gone by the
        // time a queued task runs.
        post("Stream conversation",
             [conversation](mastodon& a) { route_stream_conversation(a, conversation); });
    } catch (const std::exception& e) {
        report("Stream conversation", e);
    }
}

void MastodonStreamListener::on_delete(const std::string& status_id) {
    try {
        updates_->close();
        post("Stream delete", [status_id](mastodon& a) { route_stream_delete(a, status_id); });
    } catch (const std::exception& e) {
        report("Stream delete", e);
    }
}

// Converts on the stream thread, so that the GUI task only has to put the finished post in place.
// A post that does not convert changes nothing, though the batch is closed all the same.
void MastodonStreamListener::on_status_update(json status) {
    try {
        updates_->close();
        StatusPtr post = convert_streamed_status(std::move(status));
        if (!post) return;
        this->post("Stream status update",
                   [post](mastodon& a) { route_stream_status_update(a, post); });
    } catch (const std::exception& e) {
        report("Stream status update", e);
    }
}

// --- routing on the GUI thread ---------------------------------------------------------

namespace {

// Streamed items enter a timeline through load. The lookups above give null when the account has
// no such timeline, and the item is then dropped.
void offer(const std::shared_ptr<timeline>& tl, TimelineItem item) {
    if (tl) tl->load(false, false, {std::move(item)});
}

std::shared_ptr<timeline> first_of(const std::vector<std::shared_ptr<timeline>>& all,
                                   const std::string& type) {
    for (const auto& tl : all)
        if (tl->type == type) return tl;
    return nullptr;
}

std::shared_ptr<timeline> sent_of(const std::vector<std::shared_ptr<timeline>>& all) {
    for (const auto& tl : all)
        if (tl->is_sent()) return tl;
    return nullptr;
}

bool is_current_timeline(mastodon& account, const timeline& tl) {
    return account.app && account.app->currentAccount.get() == &account &&
           account.currentTimeline.load().get() == &tl;
}

}  // namespace

// Sorts the posts by timeline first and loads afterwards, so 20 new posts cost the home timeline
// one load and not 20. A post goes to home, and by its author also to the sent timeline, to
// timelines that have the author as a member and to that user's own timeline.
void route_stream_updates(mastodon& account, const std::vector<StatusPtr>& posts) {
    const auto all = account.timelines_snapshot();
    const auto home = first_of(all, "home");
    const auto sent = sent_of(all);
    const std::string me = account.me_id();
    // Per timeline, in the order of the session's timelines, its new posts.
    std::vector<std::pair<std::shared_ptr<timeline>, std::vector<TimelineItem>>> offers;
    for (const auto& tl : all) offers.push_back({tl, {}});
    // A null timeline, as when home is not open, matches no entry. Returning the void push_back
    // ends the search at the first match.
    auto to = [&](const std::shared_ptr<timeline>& tl, const StatusPtr& post) {
        for (auto& [target, items] : offers)
            if (tl && target == tl) return items.push_back(post);
    };
    for (const auto& post : posts) {
        if (!post) continue;
        to(home, post);
        const std::string author = post->account ? post->account->id : std::string();
        // Without this, a post of unknown author would count as the account's own whenever me is
        // empty too.
        if (author.empty()) continue;
        if (author == me) to(sent, post);
        for (const auto& tl : all) {
            if (tl->kind.has_members) {
                const auto members = tl->members();
                if (std::find(members.begin(), members.end(), author) != members.end())
                    to(tl, post);
            } else if (tl->kind.fetch == KindFetch::user && tl->user && tl->user->id == author) {
                to(tl, post);
            }
        }
    }
    // Posts that came as A, B, C are handed to load as C, B, A; timelines that got none are not
    // loaded at all.
    for (auto& [tl, items] : offers) {
        if (items.empty()) continue;
        // A load takes its items newest first.
        std::reverse(items.begin(), items.end());
        tl->load(false, false, items);
    }
}

void route_stream_update(mastodon& account, const StatusPtr& status) {
    if (status) route_stream_updates(account, {status});
}

void route_stream_notification(mastodon& account, const NotificationPtr& notification,
                               const StatusPtr& mention) {
    const auto all = account.timelines_snapshot();
    if (notification) offer(first_of(all, "notifications"), notification);
    if (mention) offer(first_of(all, "mentions"), mention);
}

void route_stream_conversation(mastodon& account, const json& conversation) {
    // The conversation is passed on as the raw server object, without being converted to a post.
    auto object = std::make_shared<ServerObject>();
    object->raw = conversation;
    offer(first_of(account.timelines_snapshot(), "conversations"), object);
}

void route_stream_delete(mastodon& account, const std::string& status_id) {
    bool refresh = false;
    // One post can stand in several timelines, so the loop does not stop at a match. The removal
    // has to come first in the condition: after the && it would run only for the timeline on
    // screen.
    for (const auto& tl : account.timelines_snapshot())
        if (tl->remove_item_by_id(status_id) && is_current_timeline(account, *tl)) refresh = true;
    if (refresh)
        if (auto w = window_port()) w->refreshList();
}

void route_stream_status_update(mastodon& account, const StatusPtr& status) {
    if (!status) return;
    bool refresh = false;
    // The replacement stands first for the same reason as the removal in route_stream_delete; the
    // list is redrawn once at most.
    for (const auto& tl : account.timelines_snapshot())
        if (tl->replace_item_by_id(status) && is_current_timeline(account, *tl)) refresh = true;
    if (refresh)
        if (auto w = window_port()) w->refreshList();
}

// --- the user stream of a session ---------------------------------------------------------

void mastodon::start_stream() {
    if (platform_type() == "bluesky") return;
    auto self = weak_from_this();
    // A session that nothing shares (a bare test object) has no stream to run.
    if (self.expired()) return;
    std::lock_guard g(_stream_lock);
    // Starts only when the flag is down and the earlier run, if there was one, has finished, so at
    // most one thread serves the account.
    if (_stream_started || (stream_thread && !stream_thread->finished.load())) return;
    _stream_started = true;
    auto run = std::make_shared<StreamRun>();
    // Must be stored before the lock is let go: the new thread goes on only while stream_thread is
    // its own run, and it checks that under the same lock.
    stream_thread = run;
    std::thread([self, run] { run_user_stream(self, run); }).detach();
}

void mastodon::_handle_stream_event(StreamEvent event) {
    // The local copy keeps the listener alive through the call even if the member is replaced
    // meanwhile. Event names not listed below are ignored.
    auto listener = stream_listener;
    if (!listener) return;
    try {
        if (event.event == "update")
            listener->on_update(std::move(event.data));
        else if (event.event == "notification")
            listener->on_notification(event.data);
        else if (event.event == "status.update")
            listener->on_status_update(std::move(event.data));
        else if (event.event == "conversation")
            listener->on_conversation(event.data);
        else if (event.event == "delete")
            listener->on_delete(delete_event_id(event));
    } catch (...) {
        // A broken event never stops the stream.
    }
}

namespace {

// Marks the run finished however its thread ends.
struct FinishGuard {
    StreamRun& run;
    // Works for returns and exceptions alike. start_stream and wait_for_stream_end go by finished,
    // so a thread that ended without setting it would bar a restart.
    ~FinishGuard() { run.finished = true; }
};

}  // namespace

// Connects again and again until the run is cancelled, replaced or refused, or the account is
// gone. An answer that the server ends is reopened at once. Timeouts and network failures wait 2
// seconds and are not counted; a 401, a 403 or a bad certificate ends the thread; anything else,
// such as a 500, is counted and waits longer each time.
void run_user_stream(std::weak_ptr<mastodon> weak, std::shared_ptr<StreamRun> run) {
    FinishGuard finish{*run};
    try {
        {
            // The block drops the strong pointer before the loop, so that the thread does not keep
            // the session alive while it waits for the server.
            auto acc = weak.lock();
            if (!acc || acc->platform_type() == "bluesky") return;
            acc->stream_listener = std::make_shared<MastodonStreamListener>(acc);
        }
        const StreamTiming timing = stream_timing();
        int failures = 0;
        // Still this session's stream thread, and the session still there.
        auto current = [&]() -> std::shared_ptr<mastodon> {
            // Asked before each connection and again for each line. Null means cancelled, account
            // gone, or another run stored in stream_thread; the thread ends in all three cases.
            // The pointer returned keeps the account alive only as long as the caller holds it.
            if (run->cancel.load()) return nullptr;
            auto acc = weak.lock();
            if (!acc) return nullptr;
            std::lock_guard g(acc->_stream_lock);
            return acc->stream_thread == run ? acc : nullptr;
        };
        for (;;) {
            // Built anew for each connection, so that a changed token or instance URL is used from
            // the next one on.
            HttpRequest request;
            Application* app = nullptr;
            {
                auto acc = current();
                if (!acc) return;
                app = acc->app;
                if (!acc->api) {
                    // Let go before sleeping, or the thread would hold the session for the whole 5
                    // seconds. The loop then looks again whether the api is there.
                    acc.reset();
                    timing.sleep(5, run->cancel);
                    continue;
                }
                std::string token =
                    acc->prefs ? acc->prefs->get_string("access_token", "") : std::string();
                request = user_stream_request(acc->api->api_base_url, token);
            }
            try {
                // A new parser per connection keeps half an event from a broken one from running
                // into the first lines of the next.
                EventStreamParser parser;
                bool opened = false;
                read_stream(request, *run, timing, [&](std::string_view line) {
                    // The first line received proves that the stream works and clears the count; a
                    // connection that fails before any line leaves it as it was.
                    if (!opened) {
                        opened = true;
                        failures = 0;
                    }
                    auto acc = current();
                    // False ends the reading without an error; the check at the top of the loop
                    // then ends the thread.
                    if (!acc) return false;
                    if (auto ev = parser.feed_line(line)) acc->_handle_stream_event(std::move(*ev));
                    return true;
                });
                failures = 0;  // the server ended the answer: open it again at once
                continue;
            } catch (const std::exception& e) {
                // Tested first, since breaking off the transfer can itself surface as an
                // exception, which should be neither reported nor retried.
                if (run->cancel.load()) return;
                if (timed_out(e)) {
                    timing.sleep(2, run->cancel);
                    continue;
                }
                // Has to come before the network test: a refused certificate counts as a network
                // failure there too and would be tried again every 2 seconds without end.
                if (ends_stream_for_good(e)) {
                    run->refused = true;
                    if (app) app->handle_error(e, "stream");
                    return;
                }
                if (network_failure(e)) {
                    timing.sleep(2, run->cancel);
                    continue;
                }
                get_logger("api").info(std::string("User stream failed: ") + e.what());
                // Counts failures with no line received in between. The fifth is spoken and the
                // count starts over, so the notice is not repeated at every try.
                if (++failures >= 5) {
                    speak("Stream connection lost");
                    failures = 0;
                }
                timing.sleep(stream_backoff_seconds(failures), run->cancel);
            }
        }
    } catch (...) {
        // The thread ends quietly; nothing escapes a daemon thread.
    }
}

// --- the stream of one timeline ---------------------------------------------------------------

bool timeline::supports_streaming() const {
    if (account->platform_type() == "bluesky") return false;
    // The same test as in timeline_stream_url, so a hashtag timeline whose data is a plain word is
    // not offered as streaming.
    if (kind.streams == KindStream::hashtag) {
        const std::string query = ojson_text(data);
        return !query.empty() && query[0] == '#';
    }
    return kind.streams != KindStream::never;
}

std::string timeline::stream_endpoint() const {
    if (!supports_streaming() || !account->prefs) return {};
    return timeline_stream_url(type, ojson_text(data),
                               account->prefs->get_string("instance_url", ""));
}

void timeline::start_stream() {
    if (!supports_streaming()) return;
    if (!app || !app->prefs || !app->prefs->get_bool("streaming", false)) return;
    if (!account->prefs) return;
    std::lock_guard g(_stream_lock);
    // After stop_stream the old thread may still be on its way out, so finished is tested besides
    // running. A refused run bars another start of this timeline, while one that gave up after
    // repeated failures does not.
    if (_stream_thread && (_stream_thread->running.load() || !_stream_thread->finished.load() ||
                           _stream_thread->refused.load()))
        return;
    // Built once and used for every reconnection of this run; unlike in the user stream, a changed
    // token takes effect only with a new start.
    auto request = timeline_stream_request(type, ojson_text(data),
                                           account->prefs->get_string("instance_url", ""),
                                           account->prefs->get_string("access_token", ""));
    if (!request) return;
    auto run = std::make_shared<StreamRun>();
    _stream_thread = run;
    std::weak_ptr<timeline> self = weak_from_this();
    // Handed over as a plain pointer, so the Application has to outlive the thread; the timeline
    // itself is held weakly and may close at any time.
    Application* a = app;
    std::shared_ptr<UiPort> ui = app->ui;
    std::thread([self, run, request = std::move(*request), a, ui] {
        run_timeline_stream(self, run, request, a, ui);
    }).detach();
}

// Only asks the thread to end and does not wait for it. The run stays stored, so that start_stream
// can tell whether the thread has finished and a caller can wait for it through stream_run.
void timeline::stop_stream() {
    std::lock_guard g(_stream_lock);
    if (!_stream_thread) return;
    _stream_thread->running = false;
    _stream_thread->cancel = true;
}

std::shared_ptr<StreamRun> timeline::stream_run() const {
    std::lock_guard g(_stream_lock);
    return _stream_thread;
}

// Stays true while the thread waits between two connections; a stop, a refusal or the tenth
// failure turns it false.
bool timeline::_stream_started() const {
    std::lock_guard g(_stream_lock);
    return _stream_thread && _stream_thread->running.load();
}

bool timeline::remove_item_by_id(const std::string& id) {
    if (id.empty()) return false;
    // Only posts are matched: other kinds of item carry ids of their own.
    auto is_target = [&](const TimelineItem& item) {
        auto s = std::get_if<StatusPtr>(&item);
        return s && *s && (*s)->id == id;
    };
    std::lock_guard g(_status_lock);
    bool changed = false;
    auto it = std::find_if(statuses_.begin(), statuses_.end(), is_target);
    if (it != statuses_.end()) {
        const int i = static_cast<int>(it - statuses_.begin());
        const int count = static_cast<int>(statuses_.size());
        // Keeps the cursor on its post. With index 5, removing item 2 gives 4, as the later items
        // move up. Removing the item under the cursor leaves the index, which then names the next
        // item, unless it was the last: with 10 items and index 9 it becomes 8. The lower bound of
        // 0 covers removing the only item.
        if (i < index_)
            index_ = std::max(0, index_ - 1);
        else if (i == index_ && index_ == count - 1)
            index_ = std::max(0, count - 2);
        // The key is read from the item, so this must come before the erase that makes the
        // iterator invalid.
        _status_ids.erase(item_key(*it));
        statuses_.erase(it);
        changed = true;
    }
    // Searched even when the shown list had no match, since the post may stand only in this one.
    if (_unfiltered_statuses) {
        auto full =
            std::find_if(_unfiltered_statuses->begin(), _unfiltered_statuses->end(), is_target);
        if (full != _unfiltered_statuses->end()) {
            _status_ids.erase(item_key(*full));
            _unfiltered_statuses->erase(full);
            changed = true;
        }
    }
    if (changed) invalidate_display_cache();
    return changed;
}

bool timeline::replace_item_by_id(const StatusPtr& post) {
    if (!post || post->id.empty()) return false;
    auto is_target = [&](const TimelineItem& item) {
        auto s = std::get_if<StatusPtr>(&item);
        return s && *s && (*s)->id == post->id;
    };
    std::lock_guard g(_status_lock);
    bool changed = false;
    auto it = std::find_if(statuses_.begin(), statuses_.end(), is_target);
    // The new post takes the same place under the same id, so index_ and _status_ids need no
    // change. The old object is not altered; whoever still holds it keeps the earlier text.
    if (it != statuses_.end()) {
        *it = post;
        changed = true;
    }
    if (_unfiltered_statuses) {
        auto full =
            std::find_if(_unfiltered_statuses->begin(), _unfiltered_statuses->end(), is_target);
        if (full != _unfiltered_statuses->end()) {
            *full = post;
            changed = true;
        }
    }
    if (changed) invalidate_display_cache();
    return changed;
}

namespace {

// The timeline while it is open: its stream still runs and its session still
// lists it. Nothing else of a closed timeline is touched.
std::shared_ptr<timeline> still_open(const std::weak_ptr<timeline>& weak, const StreamRun& run) {
    // Tested first, so tasks still queued when a stream is stopped do nothing. The code below
    // takes timelines_lock, so a caller must not hold it.
    if (!run.running.load()) return nullptr;
    auto tl = weak.lock();
    if (!tl || !tl->account) return nullptr;
    std::lock_guard g(tl->account->timelines_lock);
    const auto& all = tl->account->timelines;
    return std::find(all.begin(), all.end(), tl) != all.end() ? tl : nullptr;
}

}  // namespace

// Called on the stream thread; the timeline itself is touched only in the posted tasks, which
// check still_open when they run. Errors are swallowed here, while the account's listener reports
// them.
void handle_timeline_stream_event(const std::weak_ptr<timeline>& weak,
                                  const std::shared_ptr<StreamRun>& run,
                                  const std::shared_ptr<UiPort>& ui, StreamEvent event) {
    try {
        if (event.event == "update") {
            StatusPtr post = convert_streamed_status(std::move(event.data));
            if (!post) return;
            if (auto batch = run->updates->add(post))
                post_to(ui, [weak, run, batch] {
                    try {
                        // Taken before the check, so that the batch is emptied and closed even
                        // when the timeline is gone.
                        auto posts = run->updates->take(batch);
                        auto tl = still_open(weak, *run);
                        if (!tl || posts.empty()) return;
                        std::vector<TimelineItem> items(posts.rbegin(),
                                                        posts.rend());  // newest first
                        tl->load(false, false, items);
                    } catch (...) {
                    }
                });
            return;
        }
        // Any event but an update closes the batch, so posts that follow a delete or an edit are
        // loaded after it.
        run->updates->close();
        if (event.event == "delete") {
            const std::string id = delete_event_id(event);
            post_to(ui, [weak, run, id] {
                try {
                    if (auto tl = still_open(weak, *run); tl && tl->remove_item_by_id(id))
                        refresh_if_current(*tl);
                } catch (...) {
                }
            });
        } else if (event.event == "status.update") {
            StatusPtr post = convert_streamed_status(std::move(event.data));
            if (!post) return;
            post_to(ui, [weak, run, post] {
                try {
                    if (auto tl = still_open(weak, *run); tl && tl->replace_item_by_id(post))
                        refresh_if_current(*tl);
                } catch (...) {
                }
            });
        }
    } catch (...) {
        // Events of a timeline stream that fail are dropped.
    }
}

// Follows run_user_stream, but has no branch of its own for network failures: a dropped connection
// counts towards the ten that end the stream. The waits before the tenth are 5, 10, 20, 40, 80 and
// 160 seconds and three times 300, together 1215 seconds or about 20 minutes, plus the time of the
// tries. A received line starts the count again.
void run_timeline_stream(std::weak_ptr<timeline> weak, std::shared_ptr<StreamRun> run,
                         HttpRequest request, Application* app, std::shared_ptr<UiPort> ui) {
    FinishGuard finish{*run};
    try {
        const StreamTiming timing = stream_timing();
        int failures = 0;
        while (run->running.load() && !run->cancel.load()) {
            try {
                EventStreamParser parser;
                bool opened = false;
                read_stream(request, *run, timing, [&](std::string_view line) {
                    if (!opened) {
                        opened = true;
                        failures = 0;
                    }
                    if (!run->running.load()) return false;
                    if (auto ev = parser.feed_line(line))
                        handle_timeline_stream_event(weak, run, ui, std::move(*ev));
                    return true;
                });
                failures = 0;
            } catch (const std::exception& e) {
                if (run->cancel.load() || !run->running.load()) return;
                if (timed_out(e)) {
                    timing.sleep(2, run->cancel);
                    continue;
                }
                if (ends_stream_for_good(e)) {
                    // refused keeps start_stream from asking the same server again; running goes
                    // down so that the stream no longer shows as started.
                    run->refused = true;
                    run->running = false;
                    if (app) app->handle_error(e, "stream");
                    return;
                }
                if (++failures >= 10) {
                    // Here refused stays false, so a later start_stream may open the stream again.
                    run->running = false;
                    return;
                }
                timing.sleep(stream_backoff_seconds(failures), run->cancel);
            }
        }
    } catch (...) {
    }
}

}  // namespace vantry
