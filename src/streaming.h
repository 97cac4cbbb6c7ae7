// streaming: the live streams of Mastodon accounts. The event-stream parser
// (bytes in any chunking to events), the user stream of a session and the
// streams of list, local, federated and hashtag timelines with their
// reconnection rules, and MastodonStreamListener, which applies the user
// stream's events to the account's timelines on the GUI thread.
//
// A stream thread never changes a timeline or a window: it converts records
// and posts the change to the GUI thread. It holds no owning reference to a
// timeline, and the posted work checks that the timeline is still open.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/common.h"
#include "net/http.h"

namespace vantry {

class Application;
class mastodon;
class timeline;
class UiPort;

// One event of an event stream: its name, its data parsed as JSON, and the
// data text as received (a "delete" id keeps its digits from there).
struct StreamEvent {
    std::string event;
    json data;
    std::string raw;
};

// The event-stream format, read incrementally. Lines end with LF or CR LF; an
// "event:" line names the pending event, "data:" lines add data, an empty line
// dispatches when both are there and the data is JSON; everything else
// (":" comments such as keep-alives, other fields) is ignored.
class EventStreamParser {
  public:
    // Takes the next bytes, cut anywhere (inside a line or a UTF-8 character);
    // returns the events they complete, in order.
    std::vector<StreamEvent> feed(std::string_view bytes);
    // Takes one whole line without its line end.
    std::optional<StreamEvent> feed_line(std::string_view line);

  private:
    std::string partial_;
    std::optional<std::string> event_;
    std::vector<std::string> data_;
};

// The id a "delete" carries, as text: a JSON string as it is, a number as
// its digits exactly as received.
std::string delete_event_id(const StreamEvent& event);

// An error counts as a network error when its text, in lower case, holds one of
// "connection", "timeout", "reset", "refused", "unreachable", "network",
// "socket", "eof", "broken pipe", "ssl" or "certificate".
bool is_network_error_text(std::string_view text);

// Errors that end a stream for the rest of the run, with one report: the
// server's certificate was refused, or the server refused us (401, 403).
bool ends_stream_for_good(const std::exception& error);

// The wait after `failures` counted failures: min(5 x 2^(failures - 1), 300) s.
double stream_backoff_seconds(int failures);

// How streams open their requests and wait between attempts. Tests shorten
// the time-outs and record the waits instead of sleeping.
struct StreamTiming {
    long connect_timeout_ms = 300'000;
    long read_timeout_ms = 300'000;
    // Waits `seconds`, returning early once `cancel` is true.
    std::function<void(double seconds, const std::atomic<bool>& cancel)> sleep;
};
void set_stream_timing(StreamTiming timing);
StreamTiming stream_timing();

// New posts of a stream that arrive while the GUI thread is busy are taken in
// one batch: one load per timeline, so one list refresh and one cue. Any other
// event closes the open batch, so the order of events is kept.
class PostBatch {
  public:
    using Batch = std::shared_ptr<std::vector<StatusPtr>>;
    // Adds the post to the open batch; returns the batch when it is a new one,
    // whose drain the caller then posts to the GUI thread.
    Batch add(StatusPtr post);
    // On the GUI thread: the batch's posts in arrival order; it is closed.
    std::vector<StatusPtr> take(const Batch& batch);
    void close();

  private:
    std::mutex lock_;
    Batch open_;
};

// The shared state of one stream thread: the owner records it as its stream
// thread; the thread keeps it, never the owner.
struct StreamRun {
    // The timeline stream's run flag (the user stream keeps it set).
    std::atomic<bool> running{true};
    // Aborts the open request and any wait at once.
    std::atomic<bool> cancel{false};
    // The server refused the stream for good (401, 403, certificate).
    std::atomic<bool> refused{false};
    // Set when the thread has ended.
    std::atomic<bool> finished{false};
    // Connections opened so far (for the tests and the log).
    std::atomic<int> connections{0};
    std::shared_ptr<PostBatch> updates = std::make_shared<PostBatch>();
};
// Waits until the thread of `run` has ended; false when `timeout_ms` passed first.
bool wait_for_stream_end(const std::shared_ptr<StreamRun>& run, int timeout_ms);

// The request of the account's user stream (no User-Agent of the program's own).
HttpRequest user_stream_request(const std::string& instance_url, const std::string& access_token);
// The request of a timeline stream; nothing when the kind has no stream.
std::optional<HttpRequest> timeline_stream_request(const std::string& type, const std::string& data,
                                                   const std::string& instance_url,
                                                   const std::string& access_token);
// The endpoint alone ("https://host/api/v1/streaming/public"), or empty.
std::string timeline_stream_url(const std::string& type, const std::string& data,
                                const std::string& instance_url);

// Applies the user stream's events to the account's timelines: converts on the
// stream thread, changes timelines and the window on the GUI thread.
class MastodonStreamListener {
  public:
    explicit MastodonStreamListener(const std::shared_ptr<mastodon>& account);

    std::weak_ptr<mastodon> account;

    void on_update(json status);
    void on_notification(const json& notification);
    void on_conversation(const json& conversation);
    void on_delete(const std::string& status_id);
    void on_status_update(json status);
    void handle_heartbeat() {}
    void on_abort() {}
    void on_unknown_event() {}

  private:
    // Runs `work` on the GUI thread; errors there go to `context` + " (main thread)".
    void post(const std::string& context, std::function<void(mastodon&)> work) const;
    void report(const std::string& context, const std::exception& error) const;
    std::shared_ptr<PostBatch> updates_ = std::make_shared<PostBatch>();
};

// The GUI-thread halves of the listener, for one session. New posts in
// arrival order: each to the timelines it belongs in, one load per timeline.
void route_stream_updates(mastodon& account, const std::vector<StatusPtr>& posts);
void route_stream_update(mastodon& account, const StatusPtr& status);
void route_stream_notification(mastodon& account, const NotificationPtr& notification,
                               const StatusPtr& mention);
void route_stream_conversation(mastodon& account, const json& conversation);
void route_stream_delete(mastodon& account, const std::string& status_id);
void route_stream_status_update(mastodon& account, const StatusPtr& status);

// The user-stream loop of a session (its stream thread).
void run_user_stream(std::weak_ptr<mastodon> account, std::shared_ptr<StreamRun> run);
// The loop of one timeline's stream (its stream thread).
void run_timeline_stream(std::weak_ptr<timeline> tl, std::shared_ptr<StreamRun> run,
                         HttpRequest request, Application* app, std::shared_ptr<UiPort> ui);
// One event of a timeline's own stream, on its stream thread: converted there,
// applied on the GUI thread while the timeline is still open.
void handle_timeline_stream_event(const std::weak_ptr<timeline>& tl,
                                  const std::shared_ptr<StreamRun>& run,
                                  const std::shared_ptr<UiPort>& ui, StreamEvent event);

}  // namespace vantry
