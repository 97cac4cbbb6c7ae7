// timeline: one list of items of an account session (home, notifications, a
// user's posts, a search, a thread...): its kinds, loading and paging, display
// lines, sound cues and switches. Runs without a window; the window is reached
// through WindowPort on the GUI thread.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cache/timeline_cache.h"
#include "config.h"
#include "models/timeline_item.h"
#include "platforms/base.h"
#include "render/application_render.h"
#include "timelines/key_set.h"
#include "timelines/timeline_filter.h"
#include "timelines/timeline_kinds.h"
#include "timelines/timeline_settings.h"

namespace vantry {

class Application;
class mastodon;
class timeline;
struct StreamRun;

// Paging options of one fetch. `limit` counts as 40 when absent.
struct PagingOptions {
    std::optional<int> limit;
    std::optional<std::string> since_id;
    std::optional<std::string> max_id;
    bool operator==(const PagingOptions&) const = default;
};

// A kind's fetch operation: paging options in, items newest first out.
using FetchFn = std::function<std::vector<TimelineItem>(const PagingOptions&)>;

// How items become display lines. Set once at start-up to the Application's
// renderers; tests and benchmarks may count or replace them.
struct TimelineRenderer {
    std::function<std::string(const UniversalStatus&, const mastodon*)> process_status;
    std::function<std::string(const UniversalNotification&, const mastodon*)> process_notification;
    std::function<std::string(const json&, const mastodon*)> process_conversation;
    std::function<std::string(const std::string&)> strip_html;
};
void set_timeline_renderer(TimelineRenderer renderer);
const TimelineRenderer& timeline_renderer();

// The Application's lookups used by user timelines and the reply walk.
struct TimelineLookups {
    // A user by handle, or null (the Application's lookup_user_name).
    std::function<UserPtr(mastodon&, const std::string&)> lookup_user_name;
    // A post by id over the account's timelines, then the server; null when none.
    std::function<StatusPtr(mastodon&, const std::string&)> lookup_status;
    // A post of another instance, read without sign-in (resolved later); null when none.
    std::function<StatusPtr(mastodon&, const std::string& instance_url, const std::string& id)>
        lookup_remote_status;
};
void set_timeline_lookups(TimelineLookups lookups);
const TimelineLookups& timeline_lookups();

// Where load workers run: a detached (daemon) thread by default.
using WorkerRunner = std::function<void(std::function<void()>)>;
void set_timeline_worker_runner(WorkerRunner runner);
void run_timeline_worker(std::function<void()> work);

// What one load did (for load_all_previous and the tests).
enum class LoadResult { refused, done, failed };

// What the items and the cursor were at one moment, read in one locked step.
struct TimelineCursor {
    int index = 0;                     // the cursor
    std::size_t size = 0;              // the visible items
    std::optional<TimelineItem> item;  // the item under the cursor, when it is on one
};

class timeline final : public std::enable_shared_from_this<timeline> {
  public:
    // Makes a timeline of the given kind and starts its first load. Throws when the
    // account's backend has no fetch for the kind.
    static std::shared_ptr<timeline> create(mastodon& account, std::string name, std::string type,
                                            ojson data = nullptr, UserPtr user = nullptr,
                                            StatusPtr status = nullptr, bool silent = false);
    ~timeline();
    timeline(const timeline&) = delete;
    timeline& operator=(const timeline&) = delete;

    mastodon* const account;
    Application* const app;
    const std::string name;
    const std::string type;
    // What the kind decides (the row of `type`).
    const TimelineKind& kind;
    const ojson data;
    // A user timeline's user; found at construction when not given.
    UserPtr user;
    // A thread's post.
    const StatusPtr status;
    // The user may close it.
    const bool removable;

    // Switches, read and written from any thread.
    std::atomic<bool> initial{true};  // no load has completed yet
    std::atomic<bool> mute{false};
    std::atomic<bool> read{false};
    std::atomic<bool> hide{false};

    // --- the items and the cursor; each call takes the timeline's lock ---
    // The visible items in display order (a copy).
    std::vector<TimelineItem> statuses() const;
    std::size_t size() const;
    std::optional<TimelineItem> item_at(int position) const;
    // The cursor: the selected row of the item list.
    int index() const;
    // Sets the cursor to `row` as given (the item list's selected row).
    void set_index(int row);
    // Sets the cursor when `row` is one of the items; false (nothing changed) otherwise.
    bool select(int row);
    // The item under the cursor; nothing when the cursor is on none.
    std::optional<TimelineItem> current_item() const;
    // The cursor, the number of items and the item under the cursor, at once.
    TimelineCursor cursor() const;
    // The unfiltered list, while one is kept (a copy).
    std::optional<std::vector<TimelineItem>> unfiltered_statuses() const;
    std::optional<TimelineFilterSettings> filter_settings() const;
    // Whether an item with this de-duplication key has been taken (`_status_ids`).
    bool has_status_id(const std::string& key) const;
    // The paging options of refreshes.
    PagingOptions update_kwargs() const;
    void set_update_kwargs(const PagingOptions& options);
    // List timelines: the account ids of the list's members.
    std::vector<std::string> members() const;
    void set_members(std::vector<std::string> ids);

    // Reverses both lists and mirrors the cursor (after `reversed` changed).
    void reverse_order();

    // --- loading ---
    // Fetches newer items, or older ones with `back`; with `items`, takes those as
    // newer items (streams and the composer push this way, on the GUI thread).
    // False when it refused to run (hidden, or a fetch already running).
    bool load(bool back = false, bool speech = false, const std::vector<TimelineItem>& items = {});
    LoadResult load_with_result(bool back, bool speech, const std::vector<TimelineItem>& items,
                                std::string* failure = nullptr);
    void load_all_previous();
    // A fetch of this timeline is running.
    bool loading() const { return _loading.load(); }
    // load_all_previous or load_all_here is running; stop_loading_all ends it.
    bool loading_all_active() const { return _loading_all_active.load(); }
    void stop_loading_all() { _stop_loading_all = true; }
    bool try_add_status_id(const std::string& key);
    bool _status_passes_server_filter(const TimelineItem& item) const;
    // Records the key and shows the item at an end; true when shown.
    bool _add_status_with_filter(const TimelineItem& item, bool to_front = false);
    std::vector<TimelineItem> _fetch_multiple_pages(const PagingOptions& options, int pages);
    // One call of the kind's fetch.
    std::vector<TimelineItem> fetch(const PagingOptions& options) const;

    // --- filling a hole below the cursor (timelines/fill_from_post.cpp) ---
    // Loads the page older than the focused post and puts it directly below it
    // (above it in reversed order): (number of new items, whether a known item was
    // reached).
    std::pair<int, bool> load_here(bool speech = true);
    // Repeats load_here until the hole is closed, nothing new comes or it is stopped.
    void load_all_here();
    // Puts one item at a position of the item lists; true when it is shown.
    bool _add_status_at_position(const TimelineItem& item, int position);

    // --- the client-side filter (timelines/timeline_filter.cpp) ---
    // Keeps an unfiltered list: a copy of the visible items, or the visible items it
    // lacks appended.
    void prepare_filter_lists();
    // Shows the held items that pass `settings`; the cursor stays on the focused
    // item, or goes to the first when that one is now hidden.
    void set_filter(const TimelineFilterSettings& settings);
    // Shows every held item again and drops the settings.
    void remove_filter();

    // --- threads ---
    void load_conversation();
    // The post and, root first, the posts it answers (the reply walk of a thread).
    std::vector<TimelineItem> reply_chain(const StatusPtr& post);
    StatusPtr _lookup_remote_status(const std::string& instance_url, const std::string& id);

    // --- display ---
    std::vector<std::string> get();
    // The lines and the cursor kept within them (0 when there are none), in one step.
    std::pair<std::vector<std::string>, int> get_with_cursor();
    void invalidate_display_cache();
    // Drops one item's kept line (its state changed) and the display list.
    void forget_line(const TimelineItem& item);
    // Removes every item's kept line (templates or display options changed).
    void clear_item_display_caches();
    // Applies `change` to every copy of the post `status_id` in both lists and drops
    // the kept line of each item holding one; `changed` keeps a copy from changing twice.
    void sync_status_copies(const std::string& status_id,
                            const std::function<void(UniversalStatus&)>& change,
                            std::unordered_set<const UniversalStatus*>& changed);
    std::vector<std::string> prepare(const std::vector<TimelineItem>& items);

    // --- cues, speech and switches ---
    void read_items(const std::vector<TimelineItem>& items);
    void play(const std::vector<TimelineItem>& items = {});
    // The cue that these new items play (the kind's rule).
    std::string cue_for(const std::vector<TimelineItem>& items) const;
    void hide_tl();
    void unhide_tl();
    void toggle_read();
    void toggle_mute();

    // Empties the timeline to load it afresh (cache cleared, mentions switched).
    void reset_and_reload();

    // --- the timeline cache and read positions (session/session_timeline_cache.cpp) ---
    std::shared_ptr<TimelineCache> _get_cache() const;
    bool _should_use_cache() const;
    // (type, name, data key) when the account has a cache.
    std::optional<TimelineCacheKey> get_cache_key() const;
    void clear_cache();
    bool _load_from_cache();
    void _refresh_after_cache();
    void _cache_timeline();
    // Every move of the cursor by the user (the list, the invisible interface).
    void mark_position_moved() {
        _position_moved = true;
        ++user_moves_;
    }
    // The user moved the cursor since the read position was last synced.
    bool position_moved() const { return _position_moved.load(); }
    // Posts the selection of the cursor's row to the GUI thread. When the call runs it
    // selects only while this timeline is the current one of the current account (and,
    // with `unless_moved`, the user has not moved the cursor since it was posted), and
    // takes the cursor as it is then. `refresh_list` refills the item list first.
    void post_cursor_selection(bool unless_moved, bool refresh_list = false);
    bool _can_sync_position() const;
    bool sync_position_from_server();
    bool sync_position_to_server();
    bool sync_local_position();
    // The position the cache restore found, until the refresh after it uses it.
    std::optional<std::string> cached_position() const;

    // --- the timeline's own live stream (streaming.cpp) ---
    // list, local, federated and hashtag-search timelines of Mastodon accounts.
    bool supports_streaming() const;
    // The stream's full URL, or empty.
    std::string stream_endpoint() const;
    // With `streaming` on, starts the stream thread unless one runs.
    void start_stream();
    // Clears the run flag and aborts the open request.
    void stop_stream();
    // The stream's run flag.
    bool _stream_started() const;
    // The run of the timeline's stream, once one was started.
    std::shared_ptr<StreamRun> stream_run() const;
    // Removes the item with that id from the shown and the full list, keeping the
    // cursor on the same item where it can; true when an item was removed.
    bool remove_item_by_id(const std::string& id);
    // Puts `post` in place of the item with its id in both lists; true when found.
    bool replace_item_by_id(const StatusPtr& post);

    // The account's own Sent timeline (a user timeline that is neither closed nor
    // refused hiding).
    bool is_sent() const { return kind.fetch == KindFetch::user && name == sent_timeline_name; }
    // True when this kind may never be hidden (a message says so).
    bool hiding_refused() const;
    // True when the error says this timeline's subject is gone for good.
    bool is_final_error(const std::exception& error) const;

  private:
    timeline(mastodon& account, std::string name, std::string type, ojson data, UserPtr user,
             StatusPtr status);

    // Steps of adding after the key is recorded (caller holds the lock).
    bool _show_item(const TimelineItem& item, bool to_front);
    void construct(bool silent);
    void bind_fetch();
    void bind_user_fetch(PlatformAccount& backend);
    void bind_list_fetch(const std::shared_ptr<PlatformAccount>& backend);
    void start_first_load();
    void complete_initial_load();
    void on_fetch_error(const std::exception& error);
    void close_after_final_error();
    bool is_current() const;
    void post_to_gui(std::function<void()> fn) const;
    void post_refresh_list() const;
    void check_ready();
    std::string render(const TimelineItem& item, const RenderContext* ctx);
    const std::string& line_of(const TimelineItem& item, std::optional<RenderContext>& ctx);
    bool reversed() const;
    int fetch_pages() const;
    LoadResult load_thread(bool back, bool speech);
    std::size_t held_count() const;
    // A pass of load_here (timelines/fill_from_post.cpp).
    struct LoadHerePass;
    void move_to_oldest_and_clear();
    // Steps of load_with_result.
    std::optional<PagingOptions> paging_for(bool back);
    std::vector<TimelineItem> fetch_page(const PagingOptions& options, bool back);
    void record_users(const std::vector<TimelineItem>& page) const;
    struct Insertion;
    Insertion insert_page(const std::vector<TimelineItem>& page, bool back, bool fetching);
    void announce(const Insertion& added, bool speech);
    void after_load(bool first, bool back);
    // The item under the cursor (caller holds the lock).
    const TimelineItem* cursor_item() const;
    // The position of the item with this id in the visible list, or -1 (caller holds the lock).
    int position_of(const std::string& id) const;

    // Guards _status_ids, statuses_, _unfiltered_statuses, index_, the display list,
    // _filter_settings and the paging options. Never held across a request.
    mutable std::recursive_mutex _status_lock;
    std::deque<TimelineItem> statuses_;  // visible items in display order
    int index_ = 0;                      // the cursor, into `statuses_`
    KeySet _status_ids;
    std::optional<std::deque<TimelineItem>> _unfiltered_statuses;
    std::optional<TimelineFilterSettings> _filter_settings;
    PagingOptions update_kwargs_;  // refreshes
    PagingOptions prev_kwargs;     // older loads

    FetchFn func;
    std::vector<std::string> members_;  // list timelines: the list's account ids
    mutable std::mutex members_lock_;

    std::atomic<bool> _loading{false};
    std::atomic<bool> _stop_loading_all{false};
    std::atomic<bool> _loading_all_active{false};
    std::atomic<bool> _position_moved{false};
    // How often the user has moved the cursor; positions restored by workers give
    // way to any move made since they were looked for.
    std::atomic<unsigned> user_moves_{0};
    // Set by the cache restore, used and dropped by the refresh after it (under the lock).
    std::optional<std::string> _cached_position_id;
    // Timelines read from another instance: its URL, which their posts carry as
    // `_instance_url` (the cache keeps no marks, so restored posts get it again).
    std::optional<std::string> _instance_url;
    // The marker id last read from or written to the server (under the lock).
    std::string _last_synced_id;
    // The timeline's own stream: its run, started once (under _stream_lock).
    mutable std::mutex _stream_lock;
    std::shared_ptr<StreamRun> _stream_thread;

    // A user timeline's subject: its handle, and the user id once the name resolved.
    struct UserSubject {
        std::mutex lock;
        std::string handle;
        std::optional<std::string> id;
        bool last_fetch_resolved = false;  // the last fetch asked for the id
    };
    std::shared_ptr<UserSubject> user_subject_;
    // user_moves_ when the cache restore filled the list.
    unsigned moves_at_fill_ = 0;

    // The lines get() returned last; stale when display_list_valid_ is false.
    std::vector<std::string> _display_list_cache;
    bool display_list_valid_ = false;
    // Lines of notification items (their record keeps no line of its own).
    // by notification id: an address could be reused by a later record
    std::unordered_map<std::string, std::string> notification_lines_;
};

// Makes the timeline, appends it to the session and refills the timeline list when
// the session is the current account. A `silent` one plays no "open" (saved timelines
// opened at start).
std::shared_ptr<timeline> add(mastodon& account, std::string name, std::string type,
                              ojson data = nullptr, UserPtr user = nullptr, bool silent = false);

// Applies `change` to every copy of the post `status_id` in the account's timelines
// (an item, the post a boost carries, a notification's post; items a client-side
// filter hides too), then drops the kept line of each item holding a changed copy,
// so that it is rendered anew, and each changed timeline's display list.
void sync_status_state(mastodon& account, const std::string& status_id,
                       const std::function<void(UniversalStatus&)>& change);

// Turns the order of every timeline of every session (after `reversed` changed).
void reverse(Application& app);

// The pause between the passes of load_all_previous (half a second).
void set_load_all_pause_for_tests(int milliseconds);

// Spoken counts and cue names shared with the tests.
std::string new_items_phrase(std::size_t count, std::optional<std::size_t> shown);

}  // namespace vantry
