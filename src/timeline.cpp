/*
 * Keeps the items of one timeline and everything that hangs on them: the fetcher, the cursor, the
 * filter, the rendered lines and the announcements. create() builds the object, applies stored
 * switches, binds a fetcher for the kind and starts the first load. Fetched pages and pushed items
 * then meet in load_with_result, which merges them under _status_lock, announces what was added
 * and settles position, cache and readiness. The same lock covers items, known ids, cursor, filter
 * and paging options, while the hide, mute and read switches are atomics. Loads run on worker
 * threads, so cursor and list updates for the window are posted to the GUI thread and check there
 * that they still apply.
 */
#include "timeline.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "application.h"
#include "core/application_lookups.h"
#include "core/errors.h"
#include "core/paths.h"
#include "core/url_text.h"
#include "core/window_port.h"
#include "logging_config.h"
#include "mastodon_api.h"
#include "render/application_render.h"
#include "render/text_utils.h"
#include "session/saved_timelines.h"
#include "sound.h"
#include "speak.h"

namespace fs = std::filesystem;

namespace vantry {

// --- module seams ----------------------------------------------------------

namespace {

// Serialises the setters of the three replaceable slots below. Of the readers only
// run_timeline_worker takes it; the renderer and the lookups are handed out by reference, so they
// are to be replaced while no other thread uses them.
std::mutex g_seams_lock;

TimelineRenderer default_renderer() {
    TimelineRenderer r;
    r.process_status = [](const UniversalStatus& s, const mastodon* a) {
        return ::vantry::process_status(s, a);
    };
    r.process_notification = [](const UniversalNotification& n, const mastodon* a) {
        return ::vantry::process_notification(n, a);
    };
    r.process_conversation = [](const json& c, const mastodon* a) {
        return ::vantry::process_conversation(c, a);
    };
    r.strip_html = [](const std::string& html) { return ::vantry::strip_html(html); };
    return r;
}

// True while the templates render: a batch then shares one render context.
std::atomic<bool> g_default_renderer{true};

// A function-local static is built on first use, and C++ makes that first use thread-safe, so the
// slot does not depend on the order in which globals are initialised.
TimelineRenderer& renderer_slot() {
    static TimelineRenderer r = default_renderer();
    return r;
}

// The limit is left out because the backend calls take it as an argument of its own.
FetchOptions paging_of(const PagingOptions& p) {
    FetchOptions o;
    o.since_id = p.since_id;
    o.max_id = p.max_id;
    return o;
}

// The Application's lookups: the account's caches and timelines, then the server.
UserPtr default_lookup_user_name(mastodon& account, const std::string& name) {
    return ::vantry::lookup_user_name(account, name);
}

StatusPtr default_lookup_status(mastodon& account, const std::string& id) {
    return ::vantry::lookup_status(account, id);
}

// Through the backend's client without sign-in for that instance.
StatusPtr default_lookup_remote_status(mastodon& account, const std::string& instance_url,
                                       const std::string& id) {
    auto backend = account._platform;
    return backend ? backend->get_remote_status(instance_url, id) : nullptr;
}

TimelineLookups& lookups_slot() {
    static TimelineLookups l{default_lookup_user_name, default_lookup_status,
                             default_lookup_remote_status};
    return l;
}

// Empty until a runner is set, and run_timeline_worker takes empty to mean a detached thread.
WorkerRunner& runner_slot() {
    static WorkerRunner r;
    return r;
}

// Serialises the read-modify-write of the received counter across load threads.
std::mutex g_received_lock;

}  // namespace

// Replaces the renderer; members left null get the built-in function, so passing an empty renderer
// restores the defaults.
void set_timeline_renderer(TimelineRenderer renderer) {
    std::lock_guard g(g_seams_lock);
    TimelineRenderer def = default_renderer();
    // Decided before the gaps are filled, since afterwards no member is null. Replacing strip_html
    // alone keeps the flag true, because the three item templates are still the built-in ones.
    g_default_renderer = !renderer.process_status && !renderer.process_notification &&
                         !renderer.process_conversation;
    if (!renderer.process_status) renderer.process_status = def.process_status;
    if (!renderer.process_notification) renderer.process_notification = def.process_notification;
    if (!renderer.process_conversation) renderer.process_conversation = def.process_conversation;
    if (!renderer.strip_html) renderer.strip_html = def.strip_html;
    renderer_slot() = std::move(renderer);
}

const TimelineRenderer& timeline_renderer() { return renderer_slot(); }

void set_timeline_lookups(TimelineLookups lookups) {
    std::lock_guard g(g_seams_lock);
    if (!lookups.lookup_user_name) lookups.lookup_user_name = default_lookup_user_name;
    if (!lookups.lookup_status) lookups.lookup_status = default_lookup_status;
    if (!lookups.lookup_remote_status) lookups.lookup_remote_status = default_lookup_remote_status;
    lookups_slot() = std::move(lookups);
}

const TimelineLookups& timeline_lookups() { return lookups_slot(); }

void set_timeline_worker_runner(WorkerRunner runner) {
    std::lock_guard g(g_seams_lock);
    runner_slot() = std::move(runner);
}

// Starts `work` through the installed runner or, without one, on a detached thread. Nothing waits
// for it, so the work has to own or weakly check what it uses.
void run_timeline_worker(std::function<void()> work) {
    WorkerRunner runner;
    {
        // The runner is copied out and called after the lock is released. A runner may execute the
        // work on the spot, and that work may start another worker, which would block on this
        // non-recursive mutex.
        std::lock_guard g(g_seams_lock);
        runner = runner_slot();
    }
    // Every worker's entry point reports what escapes it.
    auto guarded = [work = std::move(work)] {
        // An exception that leaves a std::thread's function ends the whole program through
        // std::terminate, so both kinds of throw stop here.
        try {
            work();
        } catch (const std::exception& e) {
            get_app().handle_error(e, "timeline");
        } catch (...) {
            get_app().handle_error(Error("Unknown error"), "timeline");
        }
    };
    if (runner) {
        runner(std::move(guarded));
        return;
    }
    std::thread(std::move(guarded)).detach();
}

// With count 1 and no `shown` this gives "1 new item"; with count 5 and `shown` 2 it gives "5 new
// items, 2 shown".
std::string new_items_phrase(std::size_t count, std::optional<std::size_t> shown) {
    std::string text = std::to_string(count) + " new item" + (count == 1 ? "" : "s");
    if (shown) text += ", " + std::to_string(*shown) + " shown";
    return text;
}

// --- construction ----------------------------------------------------------

namespace {

// A string comes back without quotes, null as empty text, and other values as their JSON text, so
// an id stored as the number 123 becomes "123".
std::string ojson_text(const ojson& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_null()) return {};
    return v.dump();
}

}  // namespace

// Members are initialised in the order the class declares them, not in the order of this list.
// `kind` reads `type` and `removable` reads `kind`, so their declarations have to keep that order.
timeline::timeline(mastodon& account_, std::string name_, std::string type_, ojson data_,
                   UserPtr user_, StatusPtr status_)
    : account(&account_),
      app(account_.app),
      name(std::move(name_)),
      type(std::move(type_)),
      kind(timeline_kind(type)),
      data(std::move(data_)),
      user(std::move(user_)),
      status(std::move(status_)),
      removable(kind.removable && !is_sent()) {}

timeline::~timeline() = default;

// Works in two steps because shared_from_this and weak_from_this need a shared_ptr that already
// owns the object. construct() and the loads it starts use both, so that work cannot move into the
// constructor.
std::shared_ptr<timeline> timeline::create(mastodon& account, std::string name, std::string type,
                                           ojson data, UserPtr user, StatusPtr status,
                                           bool silent) {
    std::shared_ptr<timeline> tl(new timeline(account, std::move(name), std::move(type),
                                              std::move(data), std::move(user), std::move(status)));
    tl->construct(silent);
    return tl;
}

// The order matters: the hide switch and the saved filter must be in place before the first load,
// which refuses to run when hidden and sorts its items by the filter as they arrive.
void timeline::construct(bool silent) {
    // The switches of the timeline's settings record; the last match wins.
    if (app) {
        const std::string me = account->me_id();
        std::lock_guard g(app->timeline_settings_lock());
        for (const auto& s : app->timeline_settings) {
            if (s.account_id == me && s.tl == name) {
                mute = s.mute;
                read = s.read;
                hide = s.hide;
            }
        }
    }

    int limit = 40;
    if (account->platform_type() == "bluesky")
        limit = 100;
    else if (app && app->prefs)
        limit = static_cast<int>(app->prefs->get_int("count", 40));
    // Both option sets start alike and then part: update_kwargs_ serves loads of newer items and
    // gathers a since_id, prev_kwargs serves paging back and gets a max_id.
    update_kwargs_ = PagingOptions{limit, std::nullopt, std::nullopt};
    prev_kwargs = update_kwargs_;

    // Throws when there is no backend or the network lacks the kind, so a timeline that cannot
    // fetch never gets as far as a load. It may also set `hide`, which the first load has to see.
    bind_fetch();
    if (kind.opens_with_cue && !is_sent() && !silent) ::vantry::play(account, "open");

    if (auto saved = get_saved_filter(*account, *this)) {
        std::lock_guard g(_status_lock);
        _filter_settings = *saved;
        // The list existing at all, even empty, is what makes _show_item keep a copy of the items
        // the filter hides. It therefore has to exist before the first item arrives.
        _unfiltered_statuses.emplace();
    }

    start_first_load();
}

// Chooses the function that gets one page for this kind. The lambdas hold the backend or the
// account by plain pointer, so they may run only while the account and its backend live.
void timeline::bind_fetch() {
    auto backend = account->_platform;
    if (!backend) throw Error("The account has no backend for the " + type + " timeline");
    // The fetcher is still set, to one that returns no items, so code that calls func directly
    // finds something to call. The hide switch is set in memory only and not written to the
    // settings.
    if (kind.needs_feature && !account->supports_feature(kind.needs_feature)) {
        // A kind this network lacks stays hidden and empty.
        hide = true;
        func = [](const PagingOptions&) { return std::vector<TimelineItem>{}; };
        return;
    }
    PlatformAccount* b = backend.get();
    mastodon* acc = account;
    switch (kind.fetch) {
        case KindFetch::home:
            func = [b](const PagingOptions& p) {
                return to_items(b->get_home_timeline(p.limit.value_or(40), paging_of(p)));
            };
            return;
        case KindFetch::notifications:
            func = [b](const PagingOptions& p) {
                return to_items(b->get_notifications(p.limit.value_or(40), paging_of(p)));
            };
            return;
        case KindFetch::mentions:
            func = [acc](const PagingOptions& p) {
                return to_items(acc->get_mentions(p.limit.value_or(40), paging_of(p)));
            };
            return;
        case KindFetch::conversations:
            func = [b](const PagingOptions& p) {
                return to_items(b->get_conversations(p.limit.value_or(40), paging_of(p)));
            };
            return;
        case KindFetch::user:
            bind_user_fetch(*b);
            return;
        case KindFetch::list:
            bind_list_fetch(backend);
            return;
        case KindFetch::search: {
            const std::string query = ojson_text(data);
            func = [b, query](const PagingOptions& p) {
                FetchOptions o;
                o.max_id = p.max_id;  // a search never pages forward
                return to_items(b->search_statuses(query, p.limit.value_or(40), o));
            };
            return;
        }
        case KindFetch::favourites:
            func = [b](const PagingOptions& p) {
                return to_items(b->get_favourites(p.limit.value_or(40), paging_of(p)));
            };
            return;
        case KindFetch::thread:
            // load_with_result sends fetches of a thread to load_thread before it would use func,
            // and fetch() answers an empty page for a null func.
            func = nullptr;  // built by load_conversation
            return;
        // Leaves the switch for the code below; the other cases have returned by then.
        case KindFetch::network:
            break;
    }
    // The address is either the "url" member of an object or the data itself. Anything but a
    // string gives an empty address.
    if (kind.other_instance) {
        const ojson url = data.is_object() ? data.value("url", ojson()) : data;
        _instance_url = url.is_string() ? url.get<std::string>() : std::string();
    }
    // The kinds only some networks have come from the backend itself.
    auto fetch = b->kind_fetch(type, json::parse(data.dump()));
    if (!fetch) throw Error("This account's network has no " + type + " timeline");
    func = [fetch = std::move(*fetch)](const PagingOptions& p) {
        return fetch(p.limit.value_or(40), paging_of(p));
    };
}

// The data is either the handle itself or an object with "username" and an optional "filter",
// which is passed on with each request. The name is looked up here unless the caller supplied the
// user.
void timeline::bind_user_fetch(PlatformAccount& backend) {
    std::string handle =
        data.is_object()
            ? (data.contains("username") ? ojson_text(data["username"]) : std::string())
            : ojson_text(data);
    std::optional<std::string> filter;
    if (data.is_object() && data.contains("filter") && !data["filter"].is_null())
        filter = ojson_text(data["filter"]);
    if (!user) {
        auto lookup = timeline_lookups().lookup_user_name;
        if (lookup) user = lookup(*account, handle);
    }
    // Without a user record the handle stands in for the id, and each fetch asks
    // for the name again until it resolves (the lookup may have failed only once).
    auto subject = std::make_shared<UserSubject>();
    // The subject is shared by the fetcher and by is_final_error, which needs to know how the
    // latest request was addressed.
    subject->handle = handle;
    if (user) subject->id = user->id;
    user_subject_ = subject;
    PlatformAccount* b = &backend;
    mastodon* acc = account;
    func = [b, acc, subject, filter](const PagingOptions& p) {
        std::optional<std::string> id;
        {
            // The lock is held for the short reads and writes of the subject, not for the lookup
            // in between, which may go to the server.
            std::lock_guard g(subject->lock);
            id = subject->id;
        }
        if (!id) {
            auto lookup = timeline_lookups().lookup_user_name;
            UserPtr found = lookup ? lookup(*acc, subject->handle) : nullptr;
            // A record with an empty id counts as unresolved, so the handle is used for this
            // request and the lookup is repeated at the next one.
            if (found && !found->id.empty()) id = found->id;
        }
        {
            std::lock_guard g(subject->lock);
            if (id) subject->id = id;
            // Recorded before the request goes out. If the answer is a 404, is_final_error reads
            // this to tell a missing user from a handle that merely did not resolve.
            subject->last_fetch_resolved = id.has_value();
        }
        FetchOptions o = paging_of(p);
        o.filter = filter;
        return to_items(
            b->get_user_statuses(id.value_or(subject->handle), p.limit.value_or(40), o));
    };
}

// Binds the page fetcher and, separately, asks for the members of the list on a worker, so opening
// the timeline does not wait for them.
void timeline::bind_list_fetch(const std::shared_ptr<PlatformAccount>& backend) {
    const std::string list_id = ojson_text(data);
    PlatformAccount* b = backend.get();
    func = [b, list_id](const PagingOptions& p) {
        return to_items(b->get_list_timeline(list_id, p.limit.value_or(40), paging_of(p)));
    };
    // Members route live posts; a failure leaves the list empty.
    std::weak_ptr<timeline> weak = weak_from_this();
    // The worker shares ownership of the backend but holds the timeline weakly: the request can
    // finish after the timeline is closed, and its result is then dropped.
    run_timeline_worker([weak, backend, list_id] {
        std::vector<std::string> ids;
        try {
            // The ids are gathered first and handed over in one go, so an error halfway leaves the
            // old member list and not a partial one.
            for (const auto& u : backend->get_list_members(list_id))
                if (u) ids.push_back(u->id);
        } catch (...) {
            return;
        }
        if (auto tl = weak.lock()) tl->set_members(std::move(ids));
    });
}

// Takes one of three ways. A thread is built right here on the calling thread; a timeline with a
// usable cache shows it at once and refreshes on a worker; the others load on a worker. The
// workers hold a strong reference, so the timeline outlives its load.
void timeline::start_first_load() {
    if (kind.fetch == KindFetch::thread) {
        load_conversation();
        return;
    }
    auto self = shared_from_this();
    if (_should_use_cache() && _load_from_cache()) {
        run_timeline_worker([self] { self->_refresh_after_cache(); });
        return;
    }
    run_timeline_worker([self] { self->load(); });
}

// --- helpers ---------------------------------------------------------------

bool timeline::reversed() const {
    return app && app->prefs && app->prefs->get_bool("reversed", false);
}

int timeline::fetch_pages() const {
    if (!app || !app->prefs) return 1;
    long long n = app->prefs->get_int("fetch_pages", 1);
    // A preference of 0 or below still gives one page.
    return static_cast<int>(std::max<long long>(1, n));
}

// Both parts are needed: each account remembers its own current timeline, so a timeline can be
// current in an account that is not the one on screen.
bool timeline::is_current() const {
    if (account->currentTimeline.load().get() != this) return false;
    return app && app->currentAccount.get() == account;
}

// Without an application or a UI port the function is dropped, not run, so nothing that has to
// happen may depend on it.
void timeline::post_to_gui(std::function<void()> fn) const {
    if (!app || !app->ui) return;
    app->ui->call_after(std::move(fn));
}

// Asks the window to follow the cursor. The checks are made now and again on the GUI thread,
// because the work may wait in the queue while the user goes on.
void timeline::post_cursor_selection(bool unless_moved, bool refresh_list) {
    if (!is_current()) return;
    std::weak_ptr<timeline> weak = weak_from_this();
    // The move counter is captured when posting and compared when running. If it was 3 here and is
    // 4 there, the user has moved, and with `unless_moved` the selection is left alone.
    const unsigned moves = user_moves_.load();
    post_to_gui([weak, moves, unless_moved, refresh_list] {
        auto tl = weak.lock();
        // The user may have gone to another timeline or account, or moved, meanwhile.
        if (!tl || !tl->is_current()) return;
        if (unless_moved && tl->user_moves_.load() != moves) return;
        // Read on the GUI thread and not captured at posting, so a shift made by a load in the
        // meantime is included.
        const int row = tl->index();
        if (auto w = window_port()) {
            if (refresh_list) w->refreshList();
            w->select_item_row(row);
        }
    });
}

void timeline::post_refresh_list() const {
    post_to_gui([] {
        if (auto w = window_port()) w->refreshList();
    });
}

// --- the items and the cursor ----------------------------------------------

std::vector<TimelineItem> timeline::statuses() const {
    // Returns a copy, so the caller can walk it without the lock while loads go on changing the
    // list.
    std::lock_guard g(_status_lock);
    return {statuses_.begin(), statuses_.end()};
}

std::size_t timeline::size() const {
    std::lock_guard g(_status_lock);
    return statuses_.size();
}

std::optional<TimelineItem> timeline::item_at(int position) const {
    std::lock_guard g(_status_lock);
    if (position < 0 || position >= static_cast<int>(statuses_.size())) return std::nullopt;
    return statuses_[static_cast<std::size_t>(position)];
}

int timeline::index() const {
    std::lock_guard g(_status_lock);
    return index_;
}

// Stores the row unchecked. cursor_item treats a row outside the list as no item and
// get_with_cursor clamps it; select() is the variant that refuses such a row.
void timeline::set_index(int row) {
    std::lock_guard g(_status_lock);
    index_ = row;
}

bool timeline::select(int row) {
    std::lock_guard g(_status_lock);
    if (row < 0 || row >= static_cast<int>(statuses_.size())) return false;
    index_ = row;
    return true;
}

// The caller holds _status_lock and uses the pointer only while holding it, since the next change
// of the list may invalidate it. Null when the list is empty or the row lies outside it.
const TimelineItem* timeline::cursor_item() const {
    if (index_ < 0 || index_ >= static_cast<int>(statuses_.size())) return nullptr;
    return &statuses_[static_cast<std::size_t>(index_)];
}

// The caller holds _status_lock. Searches only the shown items, from the top, and gives -1 when
// the id is not among them.
int timeline::position_of(const std::string& id) const {
    for (std::size_t i = 0; i < statuses_.size(); ++i)
        if (item_id(statuses_[i]) == id) return static_cast<int>(i);
    return -1;
}

std::optional<TimelineItem> timeline::current_item() const {
    std::lock_guard g(_status_lock);
    const TimelineItem* item = cursor_item();
    return item ? std::optional<TimelineItem>(*item) : std::nullopt;
}

// Index, size and item are read under one lock, so they describe the same moment. Separate calls
// could straddle a load that shifts the cursor.
TimelineCursor timeline::cursor() const {
    std::lock_guard g(_status_lock);
    TimelineCursor c;
    c.index = index_;
    c.size = statuses_.size();
    if (const TimelineItem* item = cursor_item()) c.item = *item;
    return c;
}

std::optional<std::vector<TimelineItem>> timeline::unfiltered_statuses() const {
    std::lock_guard g(_status_lock);
    if (!_unfiltered_statuses) return std::nullopt;
    return std::vector<TimelineItem>(_unfiltered_statuses->begin(), _unfiltered_statuses->end());
}

std::optional<TimelineFilterSettings> timeline::filter_settings() const {
    std::lock_guard g(_status_lock);
    return _filter_settings;
}

bool timeline::has_status_id(const std::string& key) const {
    std::lock_guard g(_status_lock);
    return _status_ids.count(key) > 0;
}

PagingOptions timeline::update_kwargs() const {
    std::lock_guard g(_status_lock);
    return update_kwargs_;
}

void timeline::set_update_kwargs(const PagingOptions& options) {
    std::lock_guard g(_status_lock);
    update_kwargs_ = options;
}

std::vector<std::string> timeline::members() const {
    std::lock_guard g(members_lock_);
    return members_;
}

void timeline::set_members(std::vector<std::string> ids) {
    std::lock_guard g(members_lock_);
    members_ = std::move(ids);
}

std::optional<std::string> timeline::cached_position() const {
    std::lock_guard g(_status_lock);
    return _cached_position_id;
}

// Gives the raw page and changes nothing here: no de-duplication, no filter, no cursor shift.
// Errors of the request reach the caller.
std::vector<TimelineItem> timeline::fetch(const PagingOptions& options) const {
    if (!func) return {};
    return func(options);
}

// Turns both lists over and keeps the cursor on its item: with 10 items, row 2 becomes 9 - 2 = 7.
// The clamp brings a row from outside the list back into it.
void timeline::reverse_order() {
    std::lock_guard g(_status_lock);
    std::reverse(statuses_.begin(), statuses_.end());
    if (_unfiltered_statuses && !_unfiltered_statuses->empty())
        std::reverse(_unfiltered_statuses->begin(), _unfiltered_statuses->end());
    if (!statuses_.empty()) {
        const int last = static_cast<int>(statuses_.size()) - 1;
        index_ = std::clamp(last - index_, 0, last);
    }
    invalidate_display_cache();
}

// Counts what has been loaded, including items the client-side filter hides. load_all_previous
// compares this number to see whether a page brought anything.
std::size_t timeline::held_count() const {
    std::lock_guard g(_status_lock);
    if (_unfiltered_statuses && !_unfiltered_statuses->empty()) return _unfiltered_statuses->size();
    return statuses_.size();
}

// The loads here call this only after initial.exchange(false) returned true, so two loads that end
// together cannot both complete the same first load.
void timeline::complete_initial_load() {
    account->_on_timeline_initial_load_complete();
    start_stream();
}

// The account counts as ready when its last timeline has loaded. The exchange lets just one caller
// see the change to true, so the cue is not doubled when two threads get here.
void timeline::check_ready() {
    bool last = false;
    {
        std::lock_guard g(account->timelines_lock);
        last = !account->timelines.empty() && account->timelines.back().get() == this;
    }
    // Plays after timelines_lock is released, so the lock is not held during the sound call.
    if (last && !account->ready.exchange(true)) ::vantry::play(account, "ready");
}

bool timeline::hiding_refused() const { return kind.hiding_refused && !is_sent(); }

bool timeline::is_final_error(const std::exception& error) const {
    // Only an answer from the server about the subject itself is final: a missing
    // user, list or hashtag. No answer, time-outs, rate limits, server trouble and
    // refusals of the account as a whole leave the timeline open.
    const auto* http = dynamic_cast<const HttpError*>(&error);
    // Status 0 stands for no answer at all, and a time-out says nothing about the subject, so
    // neither may close a timeline.
    if (!http || http->status == 0 || http->timed_out) return false;
    if (http->status != 404 && http->status != 410) return false;
    switch (kind.final_error) {
        case FinalError::never:
            return false;
        case FinalError::resolved_user: {
            // Asked with the bare handle (the name did not resolve), the answer is about a
            // path, not about the user.
            if (!user_subject_) return false;
            std::lock_guard g(user_subject_->lock);
            return user_subject_->last_fetch_resolved;
        }
        case FinalError::always:
            return true;
        // Depends on the text itself: for data "#music" a 404 or 410 is final, for "music" it is
        // not.
        case FinalError::hashtag:
            return data.is_string() && data.get<std::string>().rfind("#", 0) == 0;
    }
    return false;
}

// --- server filter and adding ----------------------------------------------

bool timeline::try_add_status_id(const std::string& key) {
    // Checking and claiming the key is one locked step. When two threads bring the same post, one
    // gets true and the other false.
    std::lock_guard g(_status_lock);
    return _status_ids.insert(key);
}

bool timeline::_status_passes_server_filter(const TimelineItem& item) const {
    // Reads the "filtered" results the server attached to a post, a notification or a
    // conversation. One result whose action is "hide" rejects the item; another action, such as
    // "warn", lets it through. Missing or oddly shaped data counts as not filtered.
    json filtered;
    if (auto s = item_status(item))
        filtered = s->platform_attr("filtered");
    else if (auto n = std::get_if<NotificationPtr>(&item); n && *n)
        filtered = (*n)->platform_attr("filtered");
    else if (auto o = std::get_if<ObjectPtr>(&item);
             o && *o && (*o)->raw.is_object() && (*o)->raw.contains("filtered"))
        filtered = (*o)->raw["filtered"];
    if (!filtered.is_array()) return true;
    for (const auto& result : filtered) {
        if (!result.is_object()) continue;
        auto f = result.find("filter");
        if (f == result.end() || !f->is_object()) continue;
        auto action = f->find("filter_action");
        if (action != f->end() && action->is_string() && action->get<std::string>() == "hide")
            return false;
    }
    return true;
}

// The key is recorded even when the item ends up hidden, so the same post arriving again is not
// counted as new. Returns whether the item is now in the shown list.
bool timeline::_add_status_with_filter(const TimelineItem& item, bool to_front) {
    std::lock_guard g(_status_lock);
    _status_ids.insert(item_key(item));
    return _show_item(item, to_front);
}

// Puts one item at an end of the lists. The caller holds _status_lock, has registered the key and
// shifts the cursor itself. An item the server filter rejects goes into neither list; one that
// only the client-side filter rejects is kept in the unfiltered list and gives false.
bool timeline::_show_item(const TimelineItem& item, bool to_front) {
    if (!_status_passes_server_filter(item)) return false;
    if (_unfiltered_statuses) {
        if (to_front)
            _unfiltered_statuses->push_front(item);
        else
            _unfiltered_statuses->push_back(item);
    }
    if (_filter_settings && !should_show_status(item, &*_filter_settings, app, account))
        return false;
    if (to_front)
        statuses_.push_front(item);
    else
        statuses_.push_back(item);
    invalidate_display_cache();
    return true;
}

// Chains pages by setting max_id to the last id of the page before. With a limit of 40, a full
// first page leads to a second request; if that brings 25 items, the walk ends with 65, since a
// short page means there is no more.
std::vector<TimelineItem> timeline::_fetch_multiple_pages(const PagingOptions& options, int pages) {
    std::vector<TimelineItem> result;
    PagingOptions opts = options;
    const std::size_t requested = static_cast<std::size_t>(std::max(1, options.limit.value_or(40)));
    for (int i = 0; i < pages; ++i) {
        std::vector<TimelineItem> page;
        if (i == 0) {
            page = func(opts);  // the first call's error is the caller's
        } else {
            try {
                page = func(opts);
            } catch (...) {
                break;  // later pages end quietly with what came so far
            }
        }
        if (page.empty()) break;
        // Taken before the items are moved out of the page, which leaves them empty. The size is
        // saved for the same reason of order: both are needed after the move.
        const std::string last_id = item_id(page.back());
        const std::size_t got = page.size();
        result.insert(result.end(), std::make_move_iterator(page.begin()),
                      std::make_move_iterator(page.end()));
        if (got < requested || last_id.empty()) break;
        opts.max_id = last_id;
    }
    return result;
}

// --- load ------------------------------------------------------------------

bool timeline::load(bool back, bool speech, const std::vector<TimelineItem>& items) {
    // False only when the load was refused. A fetch that failed gives true as well; callers that
    // must tell the two apart use load_with_result.
    return load_with_result(back, speech, items) != LoadResult::refused;
}

namespace {

// Clears the busy flag however the load ends.
struct BusyGuard {
    // Null when this load did not take the flag, so the guard does not clear a flag that belongs
    // to another load.
    std::atomic<bool>* flag;
    ~BusyGuard() {
        if (flag) flag->store(false);
    }
};

std::optional<Timestamp> scheduled_time(const TimelineItem& item) {
    auto s = item_status(item);
    if (!s) return std::nullopt;
    return s->_scheduled_at;
}

bool item_pinned(const TimelineItem& item) {
    auto s = item_status(item);
    return s && s->is_pinned();
}

// Posts not yet published, in the order they will be (the ones without a time last).
void order_by_schedule(std::vector<TimelineItem>& page) {
    // Times of none, 12:00 and 09:00 come out as 09:00, 12:00, none. Posts without a time compare
    // as equal, and the stable sort keeps them in the order they came.
    std::stable_sort(page.begin(), page.end(), [](const TimelineItem& a, const TimelineItem& b) {
        auto ta = scheduled_time(a), tb = scheduled_time(b);
        if (!ta || !tb) return ta.has_value() && !tb.has_value();
        return *ta < *tb;
    });
}

}  // namespace

// What one batch added.
struct timeline::Insertion {
    bool first = false;     // the first load of the timeline
    bool reversed = false;  // the `reversed` preference during the batch
    bool filtered = false;  // a client-side filter was set
    // Counts new keys, including items a filter then hid, so it can be larger than shown.size().
    std::size_t new_count = 0;
    std::vector<TimelineItem> shown;  // the new items shown, in display order
};

// The single way in for items. An empty `items` means fetch, so a caller with nothing to push must
// not call this. Pushed items skip the busy flag and may arrive while a fetch runs; insert_page's
// lock puts the two in sequence. On a failed fetch the error text goes to `failure`, if given.
LoadResult timeline::load_with_result(bool back, bool speech,
                                      const std::vector<TimelineItem>& items,
                                      std::string* failure) {
    // Hidden timelines never fetch and take no pushed items; a refusal still
    // completes the first load.
    if (hide.load()) {
        if (initial.exchange(false)) complete_initial_load();
        return LoadResult::refused;
    }
    const bool fetching = items.empty();
    BusyGuard busy{nullptr};
    if (fetching) {
        // One fetch at a time for each timeline. The guard gets the flag only after this exchange
        // succeeds, because a refused load must leave the running one's flag set.
        if (_loading.exchange(true)) return LoadResult::refused;
        busy.flag = &_loading;
    }
    if (kind.fetch == KindFetch::thread && fetching) return load_thread(back, speech);

    std::vector<TimelineItem> page;
    if (fetching) {
        const std::optional<PagingOptions> options = paging_for(back);
        if (!options) return LoadResult::done;  // nothing to page from
        try {
            page = fetch_page(*options, back);
        } catch (const std::exception& e) {
            // Saved first, as the error handling that follows may go as far as closing the
            // timeline. Only exceptions derived from std::exception are turned into a result;
            // others pass to the caller, with the busy flag cleared on the way.
            if (failure) *failure = e.what();
            on_fetch_error(e);
            return LoadResult::failed;
        }
    } else {
        page = items;
    }
    // Has to come before the steps below: record_users dereferences notifications without checking
    // them.
    page.erase(std::remove_if(page.begin(), page.end(), item_is_null), page.end());
    if (kind.items == ItemForm::scheduled_posts) order_by_schedule(page);
    record_users(page);

    const Insertion added = insert_page(page, back, fetching);
    announce(added, speech);
    after_load(added.first, back);
    return LoadResult::done;
}

// Gives a copy of the options, so the request runs without the lock. Paging back starts from the
// oldest held item, hidden ones included: with ids 100 to 61 held and only 100 and 90 shown,
// max_id is 61. Taking 90 would fetch posts that are already here.
std::optional<PagingOptions> timeline::paging_for(bool back) {
    std::lock_guard g(_status_lock);
    if (back) {
        const auto& held = (_unfiltered_statuses && !_unfiltered_statuses->empty())
                               ? *_unfiltered_statuses
                               : statuses_;
        // Without an item there is no id to page back from; the load then ends as done without a
        // request.
        if (held.empty()) return std::nullopt;
        prev_kwargs.max_id = item_id(reversed() ? held.front() : held.back());
    }
    // For kinds that do not send it, a since_id left in the options by other means is removed
    // before each request.
    if (!kind.sends_since_id) {
        update_kwargs_.since_id.reset();
        prev_kwargs.since_id.reset();
    }
    return back ? prev_kwargs : update_kwargs_;
}

std::vector<TimelineItem> timeline::fetch_page(const PagingOptions& options, bool back) {
    // With the preference set, only the first load is cut to a single request. With fetch_pages at
    // 3, later loads and paging back still ask for three pages.
    const bool single = !back && initial.load() && app && app->prefs &&
                        app->prefs->get_bool("single_api_on_startup", false);
    const int pages = fetch_pages();
    if (!single && pages > 1) return _fetch_multiple_pages(options, pages);
    return func(options);
}

// Feeds the account's user cache from what was fetched or pushed, duplicates included, because
// this runs before they are sorted out.
void timeline::record_users(const std::vector<TimelineItem>& page) const {
    auto cache = account->user_cache();
    if (!cache) return;
    for (const auto& item : page) {
        if (auto s = item_status(item))
            cache->add_users_from_status(*s);
        else if (auto n = std::get_if<NotificationPtr>(&item))
            cache->add_users_from_notification(**n);
    }
}

// Merges a page whose newest item comes first. With C, B, A arriving and B, A already known, only
// C is new. The result tells announce() what to say, so that step needs no second look at a list
// that may have changed since.
timeline::Insertion timeline::insert_page(const std::vector<TimelineItem>& page, bool back,
                                          bool fetching) {
    Insertion added;
    added.reversed = reversed();
    const bool rev = added.reversed;
    // One locked step: de-duplication, insertion and the cursor shift, so the
    // GUI thread never sees new items with an unshifted cursor.
    std::lock_guard g(_status_lock);
    added.first = initial.exchange(false);
    added.filtered = _filter_settings.has_value();
    // Points into `page`, which the caller keeps alive and unchanged for the whole call.
    std::vector<const TimelineItem*> fresh;  // new keys, in page order
    fresh.reserve(page.size());
    for (const auto& item : page)
        if (_status_ids.insert(item_key(item))) fresh.push_back(&item);
    added.new_count = fresh.size();
    auto& shown = added.shown;
    // Example with C, B, A, newest first: normally each goes to the back and the list reads C, B,
    // A. When reversed each goes to the front, giving A, B, C, and `shown` is turned round to
    // match.
    if (added.first || back) {
        // At once, in page order: older items go below (above when reversed).
        for (const TimelineItem* item : fresh)
            if (_show_item(*item, rev)) shown.push_back(*item);
        if (rev) std::reverse(shown.begin(), shown.end());
    } else {
        // Oldest to newest, so the newest ends at the very top (bottom when reversed).
        for (auto it = fresh.rbegin(); it != fresh.rend(); ++it)
            if (_show_item(**it, !rev)) shown.push_back(**it);
        if (!rev) std::reverse(shown.begin(), shown.end());
    }
    // With nothing new, the cursor and the since_id stay as they are.
    if (added.new_count == 0) return added;
    // The first load puts the cursor on the newest item. Later it moves only when rows went in
    // above it: newer items normally, older ones when reversed. Row 2 with 3 shown items becomes 5
    // and stays on the same post. Hidden items take up no row, so the shift uses shown.size() and
    // not new_count.
    if (added.first)
        index_ = rev ? std::max(0, static_cast<int>(statuses_.size()) - 1) : 0;
    else if ((!back && !rev) || (back && rev))
        index_ += static_cast<int>(shown.size());
    if (fetching && kind.sends_since_id) {
        // The newest item that is not pinned: pinned posts lead a user's first page.
        std::string since;
        for (const auto& item : page) {
            if (!item_pinned(item)) {
                since = item_id(item);
                break;
            }
        }
        // When the whole page is pinned, its first item has to serve.
        if (since.empty() && !page.empty()) since = item_id(page.front());
        if (!since.empty()) update_kwargs_.since_id = since;
    }
    return added;
}

// Runs after the lock of the insertion is released, so speech and sound do not hold up the list. A
// batch whose items were all hidden is still counted in the statistics, but is neither read out
// nor given a cue.
void timeline::announce(const Insertion& added, bool speech) {
    if (added.new_count == 0) {
        if (speech) speak("Nothing new.");
        return;
    }
    // Only what is shown is read out: a hidden item never reaches speech.
    if (read.load() && !added.shown.empty()) read_items(added.shown);
    if (is_current()) post_refresh_list();
    if (!mute.load() && !hide.load() && !added.shown.empty()) {
        // The cue takes the shown new items oldest first.
        std::vector<TimelineItem> cue_items = added.shown;
        if (!added.reversed) std::reverse(cue_items.begin(), cue_items.end());
        play(cue_items);
    }
    if (app && app->prefs) {
        // The counter is shared by the timelines of the application, and reading, adding and
        // writing it back are separate steps. Without the lock, two loads ending together could
        // lose one of the additions.
        std::lock_guard g(g_received_lock);
        app->prefs->set("statuses_received", app->prefs->get_int("statuses_received", 0) +
                                                 static_cast<long long>(added.new_count));
    }
    // The number shown is spoken only when a client-side filter was set; without one the phrase
    // gives just the count.
    if (speech)
        speak(new_items_phrase(added.new_count, added.filtered
                                                    ? std::optional<std::size_t>(added.shown.size())
                                                    : std::nullopt));
}

// Settles the position first, then the cache, the first-load duties and the ready state. A
// position from the server is applied on any load until _position_moved is set; the local one only
// on the first.
void timeline::after_load(bool first, bool back) {
    auto select_cursor = [this] { post_cursor_selection(true); };
    auto self = shared_from_this();
    if (!_position_moved.load() && sync_position_from_server()) select_cursor();
    if (first) {
        // Once the user has moved, restoring a stored place would pull them away from where they
        // are.
        if (kind.local_position_key && user_moves_.load() == 0 && sync_local_position())
            select_cursor();
        // Holds a strong reference, so the timeline can be closed while its items are still being
        // cached. A load of newer items does not write the cache here; the first load and paging
        // back do.
        run_timeline_worker([self] { self->_cache_timeline(); });
        complete_initial_load();
    } else if (back) {
        run_timeline_worker([self] { self->_cache_timeline(); });
    }
    if (!account->ready.load()) check_ready();
}

// A failed first load still completes the start, so neither the account's start-up nor the
// timeline's stream waits for a success that may not come. Closing comes last and needs both a
// removable timeline and a final error.
void timeline::on_fetch_error(const std::exception& error) {
    if (app) app->handle_error(error, account->me_acct() + "'s " + name);
    if (initial.exchange(false)) complete_initial_load();
    if (removable && is_final_error(error)) close_after_final_error();
}

// The saved definition goes first, then the stream is stopped, and the removal itself runs on the
// GUI thread when there is one. The strong reference in the closure keeps the object alive until
// that has happened.
void timeline::close_after_final_error() {
    remove_saved_timeline_definition(*account, *this, SavedEntries::all);
    stop_stream();
    auto self = shared_from_this();
    auto run = [self] {
        mastodon* acc = self->account;
        // Asked before the removal, so the answer does not depend on what removing does to the
        // account's current timeline.
        const bool was_current = acc->currentTimeline.load() == self;
        acc->remove_timeline(self);
        // If another account is on screen, the timeline is gone from its own account and the
        // window has nothing to update.
        if (!self->app || self->app->currentAccount.get() != acc) return;
        auto w = window_port();
        if (w) w->refreshTimelines();
        if (!was_current) return;
        acc->currentIndex = 0;
        auto first = acc->visible_timeline_at(0);
        if (!first) {
            // No visible timeline is left: nothing to select.
            acc->currentTimeline.store(nullptr);
            if (w) w->refreshList();
            return;
        }
        // With a window, the selection goes through it; without one, the first visible timeline is
        // made current directly.
        if (w) {
            w->select_timeline_row(0);
            w->on_list_change();
        } else {
            acc->currentTimeline = first;
        }
    };
    if (app && app->ui)
        app->ui->call_after(run);
    else
        run();
}

// --- load_all_previous -----------------------------------------------------

namespace {
std::atomic<int> g_load_all_pause_ms{500};
}

void set_load_all_pause_for_tests(int ms) { g_load_all_pause_ms = ms; }

// Pages back until a page adds nothing, the user stops it, a load fails or the timeline is hidden.
// It sleeps between requests, so it belongs on a thread that may block.
void timeline::load_all_previous() {
    // Cleared at the start, so a stop left over from an earlier run does not end this one. A later
    // stop is noticed at the top of the next round, after the request in progress.
    _stop_loading_all = false;
    _loading_all_active = true;
    speak("Loading all previous posts...");
    std::size_t total = 0, shown_total = 0;
    bool stopped = false;
    auto pause = [] {
        std::this_thread::sleep_for(std::chrono::milliseconds(g_load_all_pause_ms.load()));
    };
    while (true) {
        if (_stop_loading_all.load()) {
            stopped = true;
            break;
        }
        // A hidden timeline refuses each load, and a refusal is answered below by trying again, so
        // without this check the loop would not end.
        if (hide.load()) break;  // a hidden timeline takes no load at all
        // The end is found by comparing counts, because LoadResult::done is also what an empty
        // page gives.
        const std::size_t held_before = held_count();
        const std::size_t shown_before = size();
        std::string failure;
        LoadResult result;
        try {
            result = load_with_result(true, false, {}, &failure);
        } catch (const std::exception& e) {
            speak(std::string("Stopped loading: ") + e.what());
            break;
        }
        if (result == LoadResult::failed) {
            // Already reported; it must not read as the end of the timeline.
            speak("Stopped loading: " + failure);
            break;
        }
        if (result == LoadResult::refused) {
            pause();  // another fetch of this timeline runs: try again after it
            continue;
        }
        const std::size_t held_after = held_count();
        const std::size_t shown_after = size();
        bool filtered;
        {
            std::lock_guard g(_status_lock);
            filtered = _filter_settings.has_value();
        }
        // Compares held items, not shown ones: a page the client-side filter hides completely
        // still counts as progress, and paging goes on past it.
        if (held_after <= held_before) {
            if (filtered)
                speak("Timeline fully loaded. " + std::to_string(total) + " posts loaded, " +
                      std::to_string(shown_total) + " shown.");
            else
                speak("Timeline fully loaded. " + std::to_string(total) +
                      " posts loaded in total.");
            break;
        }
        total += held_after - held_before;
        // The sizes are unsigned, so the difference is taken only when it is positive; if the list
        // shrank meanwhile, the subtraction would wrap to a huge number. From 40 held and 10 shown
        // to 80 and 12, this adds 40 and 2.
        shown_total += shown_after > shown_before ? shown_after - shown_before : 0;
        pause();
    }
    if (stopped) {
        bool filtered;
        {
            std::lock_guard g(_status_lock);
            filtered = _filter_settings.has_value();
        }
        if (filtered)
            speak("Loading stopped. " + std::to_string(total) + " posts loaded, " +
                  std::to_string(shown_total) + " shown.");
        else
            speak("Loading stopped. " + std::to_string(total) + " posts loaded.");
    }
    _loading_all_active = false;
}

// --- threads ---------------------------------------------------------------

LoadResult timeline::load_thread(bool back, bool speech) {
    // A thread is fetched whole, so there are no older pages to ask for.
    if (back) return LoadResult::done;
    int remembered;
    {
        std::lock_guard g(_status_lock);
        // load_conversation puts the cursor on the opened post. A refresh should leave the reader
        // where they were, so the row is saved and then restored within the new length: row 9 in a
        // thread that now has 5 items becomes 4.
        remembered = index_;
    }
    load_conversation();
    {
        std::lock_guard g(_status_lock);
        if (!statuses_.empty())
            index_ = std::clamp(remembered, 0, static_cast<int>(statuses_.size()) - 1);
    }
    if (speech) speak("Refreshed");
    return LoadResult::done;
}

// Reads a post from another instance and marks it and its author with that instance. Any error
// gives null, which ends the reply walk.
StatusPtr timeline::_lookup_remote_status(const std::string& instance_url, const std::string& id) {
    StatusPtr post;
    try {
        auto lookup = timeline_lookups().lookup_remote_status;
        if (lookup) post = lookup(*account, instance_url, id);
    } catch (...) {
        return nullptr;
    }
    if (!post) return nullptr;
    // The mark is what makes reply_chain look for the next parent on the same instance, where the
    // reply id is valid.
    post->_instance_url = instance_url;
    if (post->account) {
        // An instance names its own users without a host, so "sam" from there would look like a
        // user of the home server. An acct that already has an "@" is left as it is.
        if (post->account->acct.find('@') == std::string::npos)
            post->account->acct += "@" + instance_of_url(instance_url);
        post->account->_instance_url = instance_url;
    }
    return post;
}

// Walks up from the post and returns the chain from the topmost parent found down to the post
// itself: for C replying to B replying to A, that is A, B, C. The first parent that cannot be read
// ends the walk with what was found, so the result holds at least the post.
std::vector<TimelineItem> timeline::reply_chain(const StatusPtr& post) {
    std::deque<StatusPtr> chain{post};
    std::unordered_set<std::string> seen{post->id};
    StatusPtr current = post;
    auto lookup = timeline_lookups().lookup_status;
    while (current->in_reply_to_id) {
        StatusPtr parent;
        try {
            if (current->_instance_url)
                parent = _lookup_remote_status(*current->_instance_url, *current->in_reply_to_id);
            else if (lookup)
                parent = lookup(*account, *current->in_reply_to_id);
        } catch (...) {
            parent = nullptr;
        }
        // An id already in the chain would send the walk round in circles.
        if (!parent || !seen.insert(parent->id).second) break;
        chain.push_front(parent);
        current = parent;
    }
    return std::vector<TimelineItem>(chain.begin(), chain.end());
}

// Builds the thread afresh each time: from the server's context if possible, otherwise by walking
// the replies upward, which finds parents but no answers to the post.
void timeline::load_conversation() {
    if (!status) return;
    // For a boost, the thread is that of the boosted post.
    StatusPtr post = status->reblog ? status->reblog : status;
    const std::string sid = post->_original_status_id.value_or(post->id);
    std::vector<TimelineItem> items;
    std::size_t cursor = 0;
    bool built = false;
    // A post read on another instance has that instance's id, which names nothing (or
    // another post) on the home server: its thread is the reply walk, read there.
    if (account->_platform && !post->_instance_url) {
        try {
            StatusContext context = account->_platform->get_status_context(sid);
            for (auto& a : context.ancestors)
                if (a) items.emplace_back(a);
            // The post comes right after its ancestors, so with 3 of them it stands at row 3.
            cursor = items.size();
            items.emplace_back(post);
            for (auto& d : context.descendants)
                if (d) items.emplace_back(d);
            built = true;
        } catch (...) {
            // The context may have failed with part of the list filled; the reply walk starts from
            // nothing.
            items.clear();
        }
    }
    if (!built) {
        items = reply_chain(post);
        cursor = 0;
        for (std::size_t i = 0; i < items.size(); ++i) {
            auto s = item_status(items[i]);
            if (s && (s == post || s->id == sid)) {
                cursor = i;
                break;
            }
        }
    }
    {
        // The list is emptied and refilled in one locked step, so a reader sees the old thread or
        // the new one. Items go in directly and not through _show_item, so no filter hides part of
        // a thread.
        std::lock_guard g(_status_lock);
        statuses_.clear();
        _status_ids.clear();
        for (const auto& item : items) {
            _status_ids.insert(item_key(item));
            statuses_.push_back(item);
        }
        invalidate_display_cache();
        index_ = statuses_.empty() ? 0
                                   : std::min<int>(static_cast<int>(cursor),
                                                   static_cast<int>(statuses_.size()) - 1);
    }
    if (is_current()) post_refresh_list();
    ::vantry::play(account, "search");
    if (initial.exchange(false)) complete_initial_load();
}

// --- display ---------------------------------------------------------------

void timeline::invalidate_display_cache() {
    // Also called with the lock already held, for instance by _show_item during an insertion, so
    // _status_lock has to be a mutex that its owner may lock again.
    std::lock_guard g(_status_lock);
    // Only marked stale: freeing thousands of lines here would make every change
    // cost as much as the whole list; get() rewrites them in place.
    display_list_valid_ = false;
}

// For changes that affect how lines are rendered in general. invalidate_display_cache alone is not
// enough then, because get() would rebuild the list from the lines stored with the items.
void timeline::clear_item_display_caches() {
    std::lock_guard g(_status_lock);
    // Notifications are not handled here: their lines are kept by id in notification_lines_, which
    // is cleared as a whole below.
    auto clear = [](const TimelineItem& item) {
        if (auto s = item_status(item))
            s->_display_cache.reset();
        else if (auto o = std::get_if<ObjectPtr>(&item); o && *o)
            (*o)->_display_cache.reset();
    };
    for (const auto& item : statuses_) clear(item);
    if (_unfiltered_statuses)
        for (const auto& item : *_unfiltered_statuses) clear(item);
    notification_lines_.clear();
    display_list_valid_ = false;
}

// Drops the line of one item so that the next get() renders it again, while the others keep
// theirs.
void timeline::forget_line(const TimelineItem& item) {
    std::lock_guard g(_status_lock);
    if (auto st = item_status(item))
        st->_display_cache.reset();
    else if (auto n = std::get_if<NotificationPtr>(&item); n && *n)
        notification_lines_.erase((*n)->id);
    else if (auto o = std::get_if<ObjectPtr>(&item); o && *o)
        (*o)->_display_cache.reset();
    display_list_valid_ = false;
}

// Applies one change to the copies of a post held here: as an item, inside a boost or inside a
// notification. Both the plain id and the original id are compared.
void timeline::sync_status_copies(const std::string& status_id,
                                  const std::function<void(UniversalStatus&)>& change,
                                  std::unordered_set<const UniversalStatus*>& changed) {
    // The copy of the post an item holds, or null.
    auto copy_in = [&](const TimelineItem& item) -> UniversalStatus* {
        if (auto s = item_status(item)) {
            if (s->id == status_id || s->_original_status_id == status_id) return s.get();
            if (s->reblog &&
                (s->reblog->id == status_id || s->reblog->_original_status_id == status_id))
                return s->reblog.get();
        } else if (auto n = std::get_if<NotificationPtr>(&item); n && *n && (*n)->status) {
            const auto& p = (*n)->status;
            if (p->id == status_id || p->_original_status_id == status_id) return p.get();
        }
        return nullptr;
    };
    std::lock_guard g(_status_lock);
    auto visit = [&](const std::deque<TimelineItem>& items) {
        for (const auto& item : items) {
            UniversalStatus* copy = copy_in(item);
            if (!copy) continue;
            // Several items or timelines can share one post object. The set remembers the objects
            // already changed, so a change that adds 1 to a count of 4 gives 5 and not 6. The line
            // is dropped in either case, because each timeline keeps its own notification lines.
            if (changed.insert(copy).second) change(*copy);
            forget_line(item);
            // The post inside the notification exists here, since it is the copy that was just
            // found. Its own cached line is dropped as well, for places that show the post by
            // itself.
            if (auto n = std::get_if<NotificationPtr>(&item); n && *n)
                (*n)->status->_display_cache.reset();
        }
    };
    visit(statuses_);
    // Hidden items are changed too, so they are up to date if a change of filter brings them back.
    // Objects found in both lists are not changed a second time.
    if (_unfiltered_statuses) visit(*_unfiltered_statuses);
}

// With a context the built-in templates are used; with null the installed renderer is. This
// neither reads nor fills the line caches, which is left to line_of and prepare. A null item gives
// an empty line.
std::string timeline::render(const TimelineItem& item, const RenderContext* ctx) {
    if (ctx) {
        if (auto s = item_status(item)) return ::vantry::process_status(*s, *ctx);
        if (auto n = std::get_if<NotificationPtr>(&item); n && *n)
            return ::vantry::process_notification(**n, *ctx);
        if (auto o = std::get_if<ObjectPtr>(&item); o && *o)
            return ::vantry::process_conversation((*o)->raw, *ctx);
        return {};
    }
    const TimelineRenderer& r = timeline_renderer();
    if (auto s = item_status(item)) return r.process_status(*s, account);
    if (auto n = std::get_if<NotificationPtr>(&item); n && *n)
        return r.process_notification(**n, account);
    if (auto o = std::get_if<ObjectPtr>(&item); o && *o)
        return r.process_conversation((*o)->raw, account);
    return {};
}

// Finds the line in its cache or renders and stores it. The caller holds _status_lock and copies
// the text before anything can drop the line, as the result refers into the cache.
const std::string& timeline::line_of(const TimelineItem& item, std::optional<RenderContext>& ctx) {
    // The render context is read from the preferences once per batch, when needed.
    auto rendered = [&]() {
        if (g_default_renderer && !ctx) ctx = render_context(account);
        return render(item, g_default_renderer ? &*ctx : nullptr);
    };
    if (auto s = item_status(item)) {
        // The line is stored in the post object itself, so other holders of the same object find
        // it ready.
        if (!s->_display_cache) s->_display_cache = rendered();
        return *s->_display_cache;
    }
    if (auto n = std::get_if<NotificationPtr>(&item); n && *n) {
        auto it = notification_lines_.find((*n)->id);
        if (it != notification_lines_.end()) return it->second;
        return notification_lines_.emplace((*n)->id, rendered()).first->second;
    }
    if (auto o = std::get_if<ObjectPtr>(&item); o && *o) {
        if (!(*o)->_display_cache) (*o)->_display_cache = rendered();
        return *(*o)->_display_cache;
    }
    // Something that lives on is needed here, because the function returns a reference.
    static const std::string none;
    return none;
}

std::vector<std::string> timeline::get() {
    std::lock_guard g(_status_lock);
    // The flag alone would miss a list that changed in length without being marked stale, so the
    // sizes are compared as well.
    if (display_list_valid_ && _display_list_cache.size() == statuses_.size())
        return _display_list_cache;
    // Keeps the existing strings and overwrites them, so their memory is used again. Lines still
    // cached with their items are only copied, so after one insertion only the new item is
    // rendered.
    _display_list_cache.resize(statuses_.size());
    std::optional<RenderContext> ctx;
    for (std::size_t i = 0; i < statuses_.size(); ++i)
        _display_list_cache[i] = line_of(statuses_[i], ctx);
    display_list_valid_ = true;
    return _display_list_cache;
}

std::pair<std::vector<std::string>, int> timeline::get_with_cursor() {
    // Lines and cursor come from one locked step; a load between two calls could shift the cursor
    // against the lines. get() takes the same lock again inside this one.
    std::lock_guard g(_status_lock);
    std::vector<std::string> lines = get();
    const int n = static_cast<int>(lines.size());
    // The corrected row is stored, not just returned: row 7 with 5 lines becomes 4 for later
    // readers too.
    index_ = n == 0 ? 0 : std::clamp(index_, 0, n - 1);
    return {std::move(lines), index_};
}

// Renders the items anew even when they have a cached line and stores the result, so reading new
// items aloud also prepares their lines for the list. The lines come back in the order of `items`.
std::vector<std::string> timeline::prepare(const std::vector<TimelineItem>& items) {
    std::lock_guard g(_status_lock);
    std::vector<std::string> lines;
    lines.reserve(items.size());
    std::optional<RenderContext> ctx;
    if (g_default_renderer) ctx = render_context(account);
    for (const auto& item : items) {
        std::string line = render(item, ctx ? &*ctx : nullptr);
        if (auto s = item_status(item))
            s->_display_cache = line;
        else if (auto n = std::get_if<NotificationPtr>(&item); n && *n)
            notification_lines_[(*n)->id] = line;
        else if (auto o = std::get_if<ObjectPtr>(&item); o && *o)
            (*o)->_display_cache = line;
        lines.push_back(std::move(line));
    }
    return lines;
}

// --- cues, speech and switches ---------------------------------------------

void timeline::read_items(const std::vector<TimelineItem>& items) {
    // Up to three items are read out in full, joined by commas. From four on only the number is
    // spoken, such as "5 new in Home". The account is named when more than one is open.
    std::string prefix;
    if (app && app->accounts_snapshot().size() > 1) prefix = account->me_acct() + ": ";
    if (items.size() >= 4) {
        speak(prefix + std::to_string(items.size()) + " new in " + name);
        return;
    }
    std::string text;
    for (const auto& line : prepare(items)) {
        if (!text.empty()) text += ", ";
        text += line;
    }
    speak(prefix + text);
}

namespace {

// A cue file of the pack itself (not the default pack's) in any sounds folder.
bool pack_has_cue(const mastodon& account, const std::string& cue) {
    // The cue can be a user's handle and becomes part of a file path, so a name with a slash or
    // ".." is turned down and the path stays inside the pack's folder.
    if (!account.prefs || cue.empty() || cue.find('/') != std::string::npos ||
        cue.find("..") != std::string::npos)
        return false;
    const std::string pack = account.prefs->get_string("soundpack", "default");
    const std::string confpath = account.app ? account.app->confpath : std::string();
    const std::string file = "/" + pack + "/" + cue + ".ogg";
    // The error_code form of is_regular_file reports a missing or unreadable folder as false,
    // where the other form could throw.
    std::error_code ec;
    for (const std::string& base :
         {confpath + "/sounds", std::string("sounds"), executable_dir() + "/sounds"})
        if (fs::is_regular_file(base + file, ec)) return true;
    return false;
}

}  // namespace

// Gives the name of the sound for a batch, by the rule of the kind. Several rules look at the
// items, so the batch passed in should hold just the new, shown ones.
std::string timeline::cue_for(const std::vector<TimelineItem>& items) const {
    switch (kind.cue_rule) {
        case CueRule::name:
            return name;
        case CueRule::fixed:
            return kind.cue ? kind.cue : name;
        case CueRule::user_pack:
            // A sound named after the user's handle is taken when the sound pack has one;
            // otherwise the general "user" cue plays.
            return (user && pack_has_cue(*account, user->acct)) ? user->acct : "user";
        case CueRule::notifications: {
            // With Mentions hidden, a new mention sounds as one here.
            auto mentions = account->get_timeline_by_type("mentions");
            // While a Mentions timeline is visible, it can sound for mentions itself, so the
            // general cue is enough here.
            if (items.empty() || !mentions || !mentions->hide.load()) return "notification";
            bool direct = false, mention = false;
            for (const auto& item : items) {
                auto n = std::get_if<NotificationPtr>(&item);
                if (!n || !*n || (*n)->type != "mention") continue;
                mention = true;
                if ((*n)->status && (*n)->status->visibility == "direct") direct = true;
            }
            // A direct mention wins wherever it stands in the batch, which is why the loop above
            // looks at the items to the end.
            if (direct) return "messages";
            return mention ? "mentions" : "notification";
        }
        case CueRule::mentions:
            for (const auto& item : items)
                if (auto s = item_status(item); s && s->visibility == "direct") return "messages";
            return name;
    }
    return name;
}

void timeline::play(const std::vector<TimelineItem>& items) {
    ::vantry::play(account, cue_for(items));
}

// Hides the timeline, writes the switch to the settings and, if it was the current one, moves the
// selection to the first visible timeline.
void timeline::hide_tl() {
    if (hiding_refused()) {
        if (app) app->alert("You can't hide this timeline. Try closing it instead.", "Error");
        return;
    }
    // Set before visible_timeline_at is asked below, so this timeline is already hidden when the
    // next one is chosen.
    hide = true;
    if (app) {
        app->update_timeline_settings(account->me_id(), name,
                                      [](TimelineSettings& s) { s.hide = true; });
        app->save_timeline_settings();
    }
    if (account->currentTimeline.load().get() != this) return;
    auto w = window_port();
    if (w) w->refreshTimelines();
    account->currentIndex = 0;
    if (!account->visible_timeline_at(0)) {
        // The last visible timeline went: nothing is current and the list is empty.
        account->currentTimeline.store(nullptr);
        if (w) w->refreshList();
        return;
    }
    if (w) {
        w->select_timeline_row(0);
        w->on_list_change();
    } else {
        account->currentTimeline = account->visible_timeline_at(0);
    }
}

// Shows the timeline again and saves that. No load is started here, so one that was refused while
// it was hidden is not made up for at this point.
void timeline::unhide_tl() {
    hide = false;
    if (app) {
        app->update_timeline_settings(account->me_id(), name,
                                      [](TimelineSettings& s) { s.hide = false; });
        app->save_timeline_settings();
    }
    if (auto w = window_port()) w->refreshTimelines();
}

// Flips one persisted switch, says so, and writes the timeline settings.
static void toggle_switch(timeline& tl, std::atomic<bool>& flag, bool TimelineSettings::*field,
                          const char* on_text, const char* off_text) {
    const bool on = !flag.load();
    flag = on;
    speak(on ? on_text : off_text);
    if (!tl.app) return;
    // The pointer to member lets one function serve both switches. The lambda captures by
    // reference, so it has to be run before this call returns.
    tl.app->update_timeline_settings(tl.account->me_id(), tl.name,
                                     [&](TimelineSettings& s) { s.*field = on; });
    tl.app->save_timeline_settings();
}

void timeline::toggle_read() {
    toggle_switch(*this, read, &TimelineSettings::read, "Autoread on", "Autoread off");
}

void timeline::toggle_mute() {
    toggle_switch(*this, mute, &TimelineSettings::mute, "Muted", "Unmuted");
}

void timeline::reset_and_reload() {
    {
        // The parts belong together. Known ids left behind would make the same posts count as
        // duplicates, and an old since_id would make the server leave them out. With `initial`
        // set, the next load inserts and places the cursor as a first load does.
        std::lock_guard g(_status_lock);
        statuses_.clear();
        _status_ids.clear();
        if (_unfiltered_statuses) _unfiltered_statuses->clear();
        notification_lines_.clear();
        index_ = 0;
        initial = true;
        update_kwargs_.since_id.reset();
        invalidate_display_cache();
    }
    auto self = shared_from_this();
    run_timeline_worker([self] { self->load(); });
}

// --- module level ----------------------------------------------------------

std::shared_ptr<timeline> add(mastodon& account, std::string name, std::string type, ojson data,
                              UserPtr user, bool silent) {
    // The timeline joins the account's list only after it is created, and by then its first load
    // may already be running on a worker.
    auto tl = timeline::create(account, std::move(name), std::move(type), std::move(data),
                               std::move(user), nullptr, silent);
    account.append_timeline(tl);
    Application* app = account.app;
    if (app && app->currentAccount.get() == &account) {
        auto refill = [] {
            if (auto w = window_port()) w->refreshTimelines();
        };
        // Goes through the queue only from another thread; on the GUI thread the window is
        // refreshed before this returns.
        if (app->ui && !app->ui->is_gui_thread())
            app->ui->call_after(refill);
        else
            refill();
    }
    return tl;
}

void sync_status_state(mastodon& account, const std::string& status_id,
                       const std::function<void(UniversalStatus&)>& change) {
    // One set for the whole account, so an object shared by several timelines is changed once in
    // this call.
    std::unordered_set<const UniversalStatus*> changed;
    for (const auto& tl : account.timelines_snapshot())
        tl->sync_status_copies(status_id, change, changed);
}

// Turns over the timelines of each open session and then has the window redrawn once. Loads read
// the `reversed` preference afresh for each batch, so it has to change together with this call, or
// new items would go in at the wrong end.
void reverse(Application& app) {
    for (const auto& session : app.accounts_snapshot()) {
        if (!session) continue;
        for (const auto& tl : session->timelines_snapshot()) tl->reverse_order();
    }
    if (auto w = window_port()) w->on_list_change();
}

}  // namespace vantry
