#include "timeline.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "application.h"
#include "application_lookups.h"
#include "application_render.h"
#include "errors.h"
#include "logging_config.h"
#include "mastodon_api.h"
#include "paths.h"
#include "platforms/bluesky/account.h"
#include "platforms/mastodon/account.h"
#include "platforms/mastodon/models.h"
#include "sound.h"
#include "speak.h"
#include "text_utils.h"
#include "window_port.h"

namespace fs = std::filesystem;

namespace vantry {

// --- items -----------------------------------------------------------------

namespace {

std::string json_text(const json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_null()) return {};
    return v.dump();
}

}  // namespace

std::string item_id(const TimelineItem& item) {
    if (auto s = std::get_if<StatusPtr>(&item)) return *s ? (*s)->id : std::string();
    if (auto n = std::get_if<NotificationPtr>(&item)) return *n ? (*n)->id : std::string();
    if (auto o = std::get_if<ObjectPtr>(&item)) return *o && (*o)->raw.is_object() && (*o)->raw.contains("id")
                                                           ? json_text((*o)->raw["id"])
                                                           : std::string();
    return {};
}

std::string item_key(const TimelineItem& item) {
    if (auto s = std::get_if<StatusPtr>(&item); s && *s && (*s)->_scheduled_id) return *(*s)->_scheduled_id;
    return item_id(item);
}

StatusPtr item_status(const TimelineItem& item) {
    auto s = std::get_if<StatusPtr>(&item);
    return s ? *s : nullptr;
}

bool item_is_null(const TimelineItem& item) {
    return std::visit([](const auto& p) { return p == nullptr; }, item);
}

// --- module seams ----------------------------------------------------------

namespace {

std::mutex g_seams_lock;

TimelineRenderer default_renderer() {
    TimelineRenderer r;
    r.process_status = [](const UniversalStatus& s, const mastodon* a) { return ::vantry::process_status(s, a); };
    r.process_notification = [](const UniversalNotification& n, const mastodon* a) {
        return ::vantry::process_notification(n, a);
    };
    r.process_conversation = [](const json& c, const mastodon* a) { return ::vantry::process_conversation(c, a); };
    r.strip_html = [](const std::string& html) { return ::vantry::strip_html(html); };
    return r;
}

// True while the templates render: a batch then shares one render context.
std::atomic<bool> g_default_renderer{true};

TimelineRenderer& renderer_slot() {
    static TimelineRenderer r = default_renderer();
    return r;
}

FetchOptions paging_of(const PagingOptions& p) {
    FetchOptions o;
    o.since_id = p.since_id;
    o.max_id = p.max_id;
    return o;
}

template <typename Ptr>
std::vector<TimelineItem> items_of(std::vector<Ptr> list) {
    std::vector<TimelineItem> out;
    out.reserve(list.size());
    for (auto& p : list)
        if (p) out.emplace_back(std::move(p));
    return out;
}

// The fetches only the Mastodon backend has.
std::optional<FetchFn> mastodon_kind_fetch(PlatformAccount& backend, timeline& tl) {
    auto* m = dynamic_cast<MastodonAccount*>(&backend);
    if (!m) return std::nullopt;
    const std::string& type = tl.type;
    if (type == "bookmarks")
        return FetchFn([m](const PagingOptions& p) { return items_of(m->get_bookmarks(p.limit.value_or(40), paging_of(p))); });
    if (type == "local")
        return FetchFn(
            [m](const PagingOptions& p) { return items_of(m->get_local_timeline(p.limit.value_or(40), paging_of(p))); });
    if (type == "federated")
        return FetchFn(
            [m](const PagingOptions& p) { return items_of(m->get_public_timeline(p.limit.value_or(40), paging_of(p))); });
    if (type == "pinned")
        return FetchFn([m](const PagingOptions& p) { return items_of(m->get_pinned_statuses(paging_of(p))); });
    if (type == "scheduled")
        return FetchFn([m](const PagingOptions& p) { return items_of(m->get_scheduled_statuses(paging_of(p))); });
    if (type == "quotes") {
        // Always the same first page; the id set keeps what was seen.
        const std::string id = tl.data.is_string() ? tl.data.get<std::string>() : tl.data.dump();
        return FetchFn([m, id](const PagingOptions&) {
            std::vector<TimelineItem> out;
            json page = m->api->status_quotes(id).data;
            if (!page.is_array()) return out;
            for (const auto& raw : page)
                if (auto s = mastodon_status_to_universal(raw)) out.emplace_back(s);
            return out;
        });
    }
    if (type == "instance") {
        const std::string url = tl.data.is_string() ? tl.data.get<std::string>() : std::string();
        tl._instance_url = url;
        return FetchFn([m, url](const PagingOptions& p) {
            return items_of(m->get_instance_timeline(url, p.limit.value_or(40), paging_of(p)));
        });
    }
    if (type == "remote_user") {
        const std::string url = tl._remote_url, username = tl._remote_username;
        const std::optional<std::string> filter = tl._remote_filter;
        tl._instance_url = url;
        return FetchFn([m, url, username, filter](const PagingOptions& p) {
            FetchOptions o = paging_of(p);
            o.filter = filter;
            return items_of(m->get_remote_user_timeline(url, username, p.limit.value_or(40), o));
        });
    }
    return std::nullopt;
}

std::optional<FetchFn> bluesky_kind_fetch(PlatformAccount& backend, timeline& tl) {
    auto* b = dynamic_cast<BlueskyAccount*>(&backend);
    if (!b || tl.type != "feed") return std::nullopt;
    const std::string uri = tl.data.is_string() ? tl.data.get<std::string>() : std::string();
    return FetchFn(
        [b, uri](const PagingOptions& p) { return items_of(b->get_feed_timeline(uri, p.limit.value_or(40), paging_of(p))); });
}

std::vector<KindFetchResolver>& resolvers() {
    static std::vector<KindFetchResolver> r = {mastodon_kind_fetch, bluesky_kind_fetch};
    return r;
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

WorkerRunner& runner_slot() {
    static WorkerRunner r;
    return r;
}

// Serialises the read-modify-write of the received counter across load threads.
std::mutex g_received_lock;

}  // namespace

void set_timeline_renderer(TimelineRenderer renderer) {
    std::lock_guard g(g_seams_lock);
    TimelineRenderer def = default_renderer();
    g_default_renderer = !renderer.process_status && !renderer.process_notification && !renderer.process_conversation;
    if (!renderer.process_status) renderer.process_status = def.process_status;
    if (!renderer.process_notification) renderer.process_notification = def.process_notification;
    if (!renderer.process_conversation) renderer.process_conversation = def.process_conversation;
    if (!renderer.strip_html) renderer.strip_html = def.strip_html;
    renderer_slot() = std::move(renderer);
}

const TimelineRenderer& timeline_renderer() { return renderer_slot(); }

void register_kind_fetch_resolver(KindFetchResolver resolver) {
    std::lock_guard g(g_seams_lock);
    resolvers().push_back(std::move(resolver));
}

void clear_kind_fetch_resolvers() {
    std::lock_guard g(g_seams_lock);
    resolvers().resize(2);  // the real backends' stay
}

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

void run_timeline_worker(std::function<void()> work) {
    WorkerRunner runner;
    {
        std::lock_guard g(g_seams_lock);
        runner = runner_slot();
    }
    // Every worker's entry point reports what escapes it.
    auto guarded = [work = std::move(work)] {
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

std::string new_items_phrase(std::size_t count, std::optional<std::size_t> shown) {
    std::string text = std::to_string(count) + " new item" + (count == 1 ? "" : "s");
    if (shown) text += ", " + std::to_string(*shown) + " shown";
    return text;
}

// --- construction ----------------------------------------------------------

namespace {

bool is_kind(const std::string& type, std::initializer_list<const char*> kinds) {
    for (const char* k : kinds)
        if (type == k) return true;
    return false;
}

std::string ojson_text(const ojson& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_null()) return {};
    return v.dump();
}

std::vector<TimelineItem> items_of(std::vector<json> list) {
    std::vector<TimelineItem> out;
    out.reserve(list.size());
    for (auto& j : list) out.emplace_back(std::make_shared<ServerObject>(ServerObject{std::move(j), {}}));
    return out;
}

}  // namespace

timeline::timeline(mastodon& account_, std::string name_, std::string type_, ojson data_, UserPtr user_,
                   StatusPtr status_)
    : account(&account_),
      app(account_.app),
      name(std::move(name_)),
      type(std::move(type_)),
      data(std::move(data_)),
      user(std::move(user_)),
      status(std::move(status_)) {}

timeline::~timeline() = default;

std::shared_ptr<timeline> timeline::create(mastodon& account, std::string name, std::string type, ojson data,
                                           UserPtr user, StatusPtr status, bool silent) {
    std::shared_ptr<timeline> tl(
        new timeline(account, std::move(name), std::move(type), std::move(data), std::move(user), std::move(status)));
    tl->construct(silent);
    return tl;
}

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

    if ((type == "user" && name != "Sent") || is_kind(type, {"conversation", "search", "list"})) {
        removable = true;
        if (!silent) ::vantry::play(account, "open");
    }

    int limit = 40;
    if (account->platform_type() == "bluesky") limit = 100;
    else if (app && app->prefs) limit = static_cast<int>(app->prefs->get_int("count", 40));
    update_kwargs = PagingOptions{limit, std::nullopt, std::nullopt};
    prev_kwargs = update_kwargs;

    if (type == "remote_user" && data.is_object()) {
        _remote_url = data.contains("url") ? ojson_text(data["url"]) : std::string();
        _remote_username = data.contains("username") ? ojson_text(data["username"]) : std::string();
        if (data.contains("filter") && !data["filter"].is_null()) _remote_filter = ojson_text(data["filter"]);
    }

    bind_fetch();
    if (is_kind(type, {"favourites", "bookmarks", "feed", "local", "federated", "pinned", "scheduled", "quotes"}))
        removable = true;
    if (is_kind(type, {"instance", "remote_user"})) {
        removable = true;
        if (!silent) ::vantry::play(account, "open");
    }

    if (auto saved = get_saved_filter(*account, *this)) {
        std::lock_guard g(_status_lock);
        _filter_settings = *saved;
        _unfiltered_statuses.emplace();
    }

    start_first_load();
}

void timeline::bind_fetch() {
    auto backend = account->_platform;
    if (!backend) throw Error("The account has no backend for the " + type + " timeline");
    PlatformAccount* b = backend.get();
    mastodon* acc = account;

    if (type == "home") {
        func = [b](const PagingOptions& p) { return items_of(b->get_home_timeline(p.limit.value_or(40), paging_of(p))); };
    } else if (type == "notifications") {
        func = [b](const PagingOptions& p) {
            return items_of(b->get_notifications(p.limit.value_or(40), paging_of(p)));
        };
    } else if (type == "mentions") {
        func = [acc](const PagingOptions& p) { return items_of(acc->get_mentions(p.limit.value_or(40), paging_of(p))); };
    } else if (type == "conversations") {
        if (!account->supports_feature("direct_messages")) {
            hide = true;
            func = [](const PagingOptions&) { return std::vector<TimelineItem>{}; };
        } else {
            func = [b](const PagingOptions& p) {
                return items_of(b->get_conversations(p.limit.value_or(40), paging_of(p)));
            };
        }
    } else if (type == "user") {
        std::string handle = data.is_object() ? (data.contains("username") ? ojson_text(data["username"]) : std::string())
                                              : ojson_text(data);
        std::optional<std::string> filter;
        if (data.is_object() && data.contains("filter") && !data["filter"].is_null()) filter = ojson_text(data["filter"]);
        if (!user) {
            auto lookup = timeline_lookups().lookup_user_name;
            if (lookup) user = lookup(*account, handle);
        }
        // Without a user record the handle stands in for the id, and each fetch asks
        // for the name again until it resolves (the lookup may have failed only once).
        auto subject = std::make_shared<UserSubject>();
        subject->handle = handle;
        if (user) subject->id = user->id;
        _user_subject = subject;
        func = [b, acc, subject, filter](const PagingOptions& p) {
            std::optional<std::string> id;
            {
                std::lock_guard g(subject->lock);
                id = subject->id;
            }
            if (!id) {
                auto lookup = timeline_lookups().lookup_user_name;
                UserPtr found = lookup ? lookup(*acc, subject->handle) : nullptr;
                if (found && !found->id.empty()) id = found->id;
            }
            {
                std::lock_guard g(subject->lock);
                if (id) subject->id = id;
                subject->last_fetch_resolved = id.has_value();
            }
            FetchOptions o = paging_of(p);
            o.filter = filter;
            return items_of(
                b->get_user_statuses(id.value_or(subject->handle), p.limit.value_or(40), o));
        };
    } else if (type == "list") {
        if (!account->supports_feature("lists")) {
            hide = true;
            func = [](const PagingOptions&) { return std::vector<TimelineItem>{}; };
        } else {
            const std::string list_id = ojson_text(data);
            func = [b, list_id](const PagingOptions& p) {
                return items_of(b->get_list_timeline(list_id, p.limit.value_or(40), paging_of(p)));
            };
            // Members route live posts; a failure leaves the list empty.
            std::weak_ptr<timeline> weak = weak_from_this();
            run_timeline_worker([weak, backend, list_id] {
                std::vector<std::string> ids;
                try {
                    for (const auto& u : backend->get_list_members(list_id))
                        if (u) ids.push_back(u->id);
                } catch (...) {
                    return;
                }
                if (auto tl = weak.lock()) {
                    std::lock_guard g(tl->members_lock);
                    tl->members = std::move(ids);
                }
            });
        }
    } else if (type == "search") {
        const std::string query = ojson_text(data);
        func = [b, query](const PagingOptions& p) {
            FetchOptions o;
            o.max_id = p.max_id;  // a search never pages forward
            return items_of(b->search_statuses(query, p.limit.value_or(40), o));
        };
    } else if (type == "favourites") {
        func = [b](const PagingOptions& p) { return items_of(b->get_favourites(p.limit.value_or(40), paging_of(p))); };
    } else if (type == "conversation") {
        func = nullptr;  // built by load_conversation
    } else {
        std::vector<KindFetchResolver> list;
        {
            std::lock_guard g(g_seams_lock);
            list = resolvers();
        }
        for (const auto& r : list) {
            if (auto f = r(*backend, *this)) {
                func = std::move(*f);
                break;
            }
        }
        if (!func) throw Error("This account's network has no " + type + " timeline");
    }
}

void timeline::start_first_load() {
    if (type == "conversation") {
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

bool timeline::reversed() const { return app && app->prefs && app->prefs->get_bool("reversed", false); }

int timeline::fetch_pages() const {
    if (!app || !app->prefs) return 1;
    long long n = app->prefs->get_int("fetch_pages", 1);
    return static_cast<int>(std::max<long long>(1, n));
}

bool timeline::is_current() const {
    if (account->currentTimeline.load().get() != this) return false;
    return app && app->currentAccount.get() == account;
}

void timeline::post_to_gui(std::function<void()> fn) const {
    if (!app || !app->ui) return;
    app->ui->call_after(std::move(fn));
}

void timeline::post_cursor_selection(bool unless_moved, bool refresh_list) {
    if (!is_current()) return;
    std::weak_ptr<timeline> weak = weak_from_this();
    const unsigned moves = _user_moves.load();
    post_to_gui([weak, moves, unless_moved, refresh_list] {
        auto tl = weak.lock();
        // The user may have gone to another timeline or account, or moved, meanwhile.
        if (!tl || !tl->is_current()) return;
        if (unless_moved && tl->_user_moves.load() != moves) return;
        int row;
        {
            std::lock_guard g(tl->_status_lock);
            row = tl->index;
        }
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

std::size_t timeline::size() const {
    std::lock_guard g(_status_lock);
    return statuses.size();
}

std::optional<TimelineItem> timeline::item_at(int position) const {
    std::lock_guard g(_status_lock);
    if (position < 0 || position >= static_cast<int>(statuses.size())) return std::nullopt;
    return statuses[static_cast<std::size_t>(position)];
}

std::size_t timeline::held_count() const {
    std::lock_guard g(_status_lock);
    if (_unfiltered_statuses && !_unfiltered_statuses->empty()) return _unfiltered_statuses->size();
    return statuses.size();
}

void timeline::complete_initial_load() {
    account->_on_timeline_initial_load_complete();
    start_stream();
}

void timeline::check_ready() {
    bool last = false;
    {
        std::lock_guard g(account->timelines_lock);
        last = !account->timelines.empty() && account->timelines.back().get() == this;
    }
    if (last && !account->ready.exchange(true)) ::vantry::play(account, "ready");
}

bool timeline::hiding_refused() const {
    if (type == "user") return name != "Sent";
    return is_kind(type, {"list", "search", "conversation", "instance", "remote_user", "favourites", "bookmarks"});
}

bool timeline::is_final_error(const std::exception& error) const {
    // Only an answer from the server about the subject itself is final: a missing
    // user, list or hashtag. No answer, time-outs, rate limits, server trouble and
    // refusals of the account as a whole leave the timeline open.
    const auto* http = dynamic_cast<const HttpError*>(&error);
    if (!http || http->status == 0 || http->timed_out) return false;
    if (http->status != 404 && http->status != 410) return false;
    if (type == "user") {
        // Asked with the bare handle (the name did not resolve), the answer is about a
        // path, not about the user.
        if (!_user_subject) return false;
        std::lock_guard g(_user_subject->lock);
        return _user_subject->last_fetch_resolved;
    }
    if (type == "list") return true;
    return type == "search" && data.is_string() && data.get<std::string>().rfind("#", 0) == 0;
}

// --- server filter and adding ----------------------------------------------

bool timeline::try_add_status_id(const std::string& key) {
    std::lock_guard g(_status_lock);
    return _status_ids.insert(key).second;
}

bool timeline::_status_passes_server_filter(const TimelineItem& item) const {
    json filtered;
    if (auto s = item_status(item)) filtered = s->platform_attr("filtered");
    else if (auto n = std::get_if<NotificationPtr>(&item); n && *n) filtered = (*n)->platform_attr("filtered");
    else if (auto o = std::get_if<ObjectPtr>(&item); o && *o && (*o)->raw.is_object() && (*o)->raw.contains("filtered"))
        filtered = (*o)->raw["filtered"];
    if (!filtered.is_array()) return true;
    for (const auto& result : filtered) {
        if (!result.is_object()) continue;
        auto f = result.find("filter");
        if (f == result.end() || !f->is_object()) continue;
        auto action = f->find("filter_action");
        if (action != f->end() && action->is_string() && action->get<std::string>() == "hide") return false;
    }
    return true;
}

bool timeline::_add_status_with_filter(const TimelineItem& item, bool to_front) {
    std::lock_guard g(_status_lock);
    _status_ids.insert(item_key(item));
    return _show_item(item, to_front);
}

bool timeline::_show_item(const TimelineItem& item, bool to_front) {
    if (!_status_passes_server_filter(item)) return false;
    if (_unfiltered_statuses) {
        if (to_front) _unfiltered_statuses->push_front(item);
        else _unfiltered_statuses->push_back(item);
    }
    if (_filter_settings && !should_show_status(item, &*_filter_settings, app, account)) return false;
    if (to_front) statuses.push_front(item);
    else statuses.push_back(item);
    invalidate_display_cache();
    return true;
}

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
        const std::string last_id = item_id(page.back());
        const std::size_t got = page.size();
        result.insert(result.end(), std::make_move_iterator(page.begin()), std::make_move_iterator(page.end()));
        if (got < requested || last_id.empty()) break;
        opts.max_id = last_id;
    }
    return result;
}

// --- load ------------------------------------------------------------------

bool timeline::load(bool back, bool speech, const std::vector<TimelineItem>& items) {
    return load_with_result(back, speech, items) != LoadResult::refused;
}

namespace {

// Clears the busy flag however the load ends.
struct BusyGuard {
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

}  // namespace

LoadResult timeline::load_with_result(bool back, bool speech, const std::vector<TimelineItem>& items,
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
        if (_loading.exchange(true)) return LoadResult::refused;
        busy.flag = &_loading;
    }
    if (type == "conversation" && fetching) return load_thread(back, speech);

    const bool rev = reversed();
    std::vector<TimelineItem> page;
    if (fetching) {
        PagingOptions opts;
        {
            std::lock_guard g(_status_lock);
            if (back) {
                const auto& held = (_unfiltered_statuses && !_unfiltered_statuses->empty()) ? *_unfiltered_statuses
                                                                                            : statuses;
                if (held.empty()) return LoadResult::done;  // nothing to page from
                prev_kwargs.max_id = item_id(rev ? held.front() : held.back());
            }
            if (is_kind(type, {"favourites", "bookmarks", "scheduled"})) {
                update_kwargs.since_id.reset();
                prev_kwargs.since_id.reset();
            }
            opts = back ? prev_kwargs : update_kwargs;
        }
        const int pages = fetch_pages();
        try {
            if (!back && initial.load() && app && app->prefs && app->prefs->get_bool("single_api_on_startup", false))
                page = func(opts);
            else if (pages > 1)
                page = _fetch_multiple_pages(opts, pages);
            else
                page = func(opts);
        } catch (const std::exception& e) {
            if (failure) *failure = e.what();
            on_fetch_error(e);
            return LoadResult::failed;
        }
    } else {
        page = items;
    }
    page.erase(std::remove_if(page.begin(), page.end(), item_is_null), page.end());

    if (type == "scheduled") {
        std::stable_sort(page.begin(), page.end(), [](const TimelineItem& a, const TimelineItem& b) {
            auto ta = scheduled_time(a), tb = scheduled_time(b);
            if (!ta || !tb) return ta.has_value() && !tb.has_value();
            return *ta < *tb;
        });
    }

    if (auto cache = account->user_cache()) {
        for (const auto& item : page) {
            if (auto s = item_status(item)) cache->add_users_from_status(*s);
            else if (auto n = std::get_if<NotificationPtr>(&item)) cache->add_users_from_notification(**n);
        }
    }

    std::size_t new_count = 0;
    std::vector<TimelineItem> shown_new;  // display order
    bool first = false;
    bool filtered = false;
    {
        // One locked step: de-duplication, insertion and the cursor shift, so the
        // GUI thread never sees new items with an unshifted cursor.
        std::lock_guard g(_status_lock);
        first = initial.exchange(false);
        filtered = _filter_settings.has_value();
        std::vector<const TimelineItem*> fresh;  // new keys, in page order
        fresh.reserve(page.size());
        for (const auto& item : page)
            if (_status_ids.insert(item_key(item)).second) fresh.push_back(&item);
        new_count = fresh.size();
        if (first || back) {
            // At once, in page order: older items go below (above when reversed).
            for (const TimelineItem* item : fresh)
                if (_show_item(*item, rev)) shown_new.push_back(*item);
            if (rev) std::reverse(shown_new.begin(), shown_new.end());
        } else {
            // Oldest to newest, so the newest ends at the very top (bottom when reversed).
            for (auto it = fresh.rbegin(); it != fresh.rend(); ++it)
                if (_show_item(**it, !rev)) shown_new.push_back(**it);
            if (!rev) std::reverse(shown_new.begin(), shown_new.end());
        }
        if (new_count > 0) {
            const int shown = static_cast<int>(shown_new.size());
            if (first) {
                index = rev ? std::max(0, static_cast<int>(statuses.size()) - 1) : 0;
            } else if ((!back && !rev) || (back && rev)) {
                index += shown;
            }
        }
        if (new_count > 0 && fetching && !is_kind(type, {"favourites", "bookmarks", "scheduled"})) {
            // The newest item that is not pinned: pinned posts lead a user's first page.
            std::string since;
            for (const auto& item : page) {
                if (!item_pinned(item)) {
                    since = item_id(item);
                    break;
                }
            }
            if (since.empty() && !page.empty()) since = item_id(page.front());
            if (!since.empty()) update_kwargs.since_id = since;
        }
    }

    if (new_count == 0 && speech) speak("Nothing new.");
    if (new_count > 0) {
        // Only what is shown is read out: a hidden item never reaches speech.
        if (read.load() && !shown_new.empty()) read_items(shown_new);
        if (is_current()) post_refresh_list();
        if (!mute.load() && !hide.load() && !shown_new.empty()) {
            // The cue takes the shown new items oldest first.
            std::vector<TimelineItem> cue_items = shown_new;
            if (!rev) std::reverse(cue_items.begin(), cue_items.end());
            play(cue_items);
        }
        if (app && app->prefs) {
            std::lock_guard g(g_received_lock);
            app->prefs->set("statuses_received",
                            app->prefs->get_int("statuses_received", 0) + static_cast<long long>(new_count));
        }
        if (speech)
            speak(new_items_phrase(new_count, filtered ? std::optional<std::size_t>(shown_new.size()) : std::nullopt));
    }

    auto select_cursor = [this] { post_cursor_selection(true); };
    auto self = shared_from_this();
    if (first) {
        if (!_position_moved.load() && sync_position_from_server()) select_cursor();
        if (is_kind(type, {"notifications", "mentions"}) && _user_moves.load() == 0 &&
            sync_local_position())
            select_cursor();
        run_timeline_worker([self] { self->_cache_timeline(); });
        complete_initial_load();
    } else {
        if (!_position_moved.load() && sync_position_from_server()) select_cursor();
        if (back) run_timeline_worker([self] { self->_cache_timeline(); });
    }
    if (!account->ready.load()) check_ready();
    return LoadResult::done;
}

void timeline::on_fetch_error(const std::exception& error) {
    if (app) app->handle_error(error, account->me_acct() + "'s " + name);
    if (initial.exchange(false)) complete_initial_load();
    if (removable && is_final_error(error)) close_after_final_error();
}

void timeline::remove_saved_entry() {
    auto prefs = account->prefs;
    if (!prefs) return;
    auto text_of = [](const ojson& map, const char* key) -> std::optional<std::string> {
        if (!map.is_object() || !map.contains(key) || map[key].is_null()) return std::nullopt;
        return ojson_text(map[key]);
    };
    auto prune = [&](const char* key, const std::function<bool(const ojson&)>& matches) {
        ojson list = prefs->get(key, ojson::array());
        if (!list.is_array()) return;
        ojson kept = ojson::array();
        bool changed = false;
        for (const auto& e : list) {
            if (matches(e)) changed = true;
            else kept.push_back(e);
        }
        if (changed) prefs->set(key, kept);
    };
    if (type == "user") {
        if (data.is_object()) {
            prune("user_timelines", [&](const ojson& e) {
                return e.is_object() && text_of(e, "username") == text_of(data, "username") &&
                       text_of(e, "filter") == text_of(data, "filter");
            });
        } else {
            const std::string handle = ojson_text(data);
            prune("user_timelines", [&](const ojson& e) { return e.is_string() && e.get<std::string>() == handle; });
        }
    } else if (type == "list") {
        const std::string id = ojson_text(data);
        prune("list_timelines", [&](const ojson& e) { return text_of(e, "id") == id; });
    } else if (type == "search") {
        const std::string query = ojson_text(data);
        prune("search_timelines", [&](const ojson& e) { return e.is_string() && e.get<std::string>() == query; });
    } else if (type == "instance") {
        const std::string url = ojson_text(data);
        prune("instance_timelines", [&](const ojson& e) { return text_of(e, "url") == url; });
    } else if (type == "remote_user") {
        prune("remote_user_timelines", [&](const ojson& e) {
            return text_of(e, "url") == text_of(data, "url") && text_of(e, "username") == text_of(data, "username") &&
                   text_of(e, "filter") == text_of(data, "filter");
        });
    }
}

void timeline::close_after_final_error() {
    remove_saved_entry();
    stop_stream();
    auto self = shared_from_this();
    auto run = [self] {
        mastodon* acc = self->account;
        const bool was_current = acc->currentTimeline.load() == self;
        acc->remove_timeline(self);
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
        if (w) {
            w->select_timeline_row(0);
            w->on_list_change();
        } else {
            acc->currentTimeline = first;
        }
    };
    if (app && app->ui) app->ui->call_after(run);
    else run();
}

// --- load_all_previous -----------------------------------------------------

namespace {
std::atomic<int> g_load_all_pause_ms{500};
}

void set_load_all_pause_for_tests(int ms) { g_load_all_pause_ms = ms; }

void timeline::load_all_previous() {
    _stop_loading_all = false;
    _loading_all_active = true;
    speak("Loading all previous posts...");
    std::size_t total = 0, shown_total = 0;
    bool stopped = false;
    auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(g_load_all_pause_ms.load())); };
    while (true) {
        if (_stop_loading_all.load()) {
            stopped = true;
            break;
        }
        if (hide.load()) break;  // a hidden timeline takes no load at all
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
        if (held_after <= held_before) {
            if (filtered)
                speak("Timeline fully loaded. " + std::to_string(total) + " posts loaded, " +
                      std::to_string(shown_total) + " shown.");
            else
                speak("Timeline fully loaded. " + std::to_string(total) + " posts loaded in total.");
            break;
        }
        total += held_after - held_before;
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
            speak("Loading stopped. " + std::to_string(total) + " posts loaded, " + std::to_string(shown_total) +
                  " shown.");
        else
            speak("Loading stopped. " + std::to_string(total) + " posts loaded.");
    }
    _loading_all_active = false;
}

// --- threads ---------------------------------------------------------------

LoadResult timeline::load_thread(bool back, bool speech) {
    if (back) return LoadResult::done;
    int remembered;
    {
        std::lock_guard g(_status_lock);
        remembered = index;
    }
    load_conversation();
    {
        std::lock_guard g(_status_lock);
        if (!statuses.empty()) index = std::clamp(remembered, 0, static_cast<int>(statuses.size()) - 1);
    }
    if (speech) speak("Refreshed");
    return LoadResult::done;
}

StatusPtr timeline::_lookup_remote_status(const std::string& instance_url, const std::string& id) {
    StatusPtr post;
    try {
        auto lookup = timeline_lookups().lookup_remote_status;
        if (lookup) post = lookup(*account, instance_url, id);
    } catch (...) {
        return nullptr;
    }
    if (!post) return nullptr;
    post->_instance_url = instance_url;
    if (post->account) {
        if (post->account->acct.find('@') == std::string::npos) {
            std::string host = instance_url;
            auto scheme = host.find("://");
            if (scheme != std::string::npos) {
                host = host.substr(scheme + 3);
                host = host.substr(0, host.find('/'));
            } else {
                while (!host.empty() && host.front() == '/') host.erase(0, 1);
                while (!host.empty() && host.back() == '/') host.pop_back();
            }
            post->account->acct += "@" + host;
        }
        post->account->_instance_url = instance_url;
    }
    return post;
}

std::vector<TimelineItem> timeline::process_status(const StatusPtr& post) {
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
        if (!parent || !seen.insert(parent->id).second) break;
        chain.push_front(parent);
        current = parent;
    }
    return std::vector<TimelineItem>(chain.begin(), chain.end());
}

void timeline::load_conversation() {
    if (!status) return;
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
            cursor = items.size();
            items.emplace_back(post);
            for (auto& d : context.descendants)
                if (d) items.emplace_back(d);
            built = true;
        } catch (...) {
            items.clear();
        }
    }
    if (!built) {
        items = process_status(post);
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
        std::lock_guard g(_status_lock);
        statuses.clear();
        _status_ids.clear();
        for (const auto& item : items) {
            _status_ids.insert(item_key(item));
            statuses.push_back(item);
        }
        invalidate_display_cache();
        index = statuses.empty() ? 0 : std::min<int>(static_cast<int>(cursor), static_cast<int>(statuses.size()) - 1);
    }
    if (is_current()) post_refresh_list();
    ::vantry::play(account, "search");
    if (initial.exchange(false)) complete_initial_load();
}

// --- display ---------------------------------------------------------------

void timeline::invalidate_display_cache() {
    std::lock_guard g(_status_lock);
    // Only marked stale: freeing thousands of lines here would make every change
    // cost as much as the whole list; get() rewrites them in place.
    _display_list_valid = false;
}

void timeline::clear_item_display_caches() {
    std::lock_guard g(_status_lock);
    auto clear = [](const TimelineItem& item) {
        if (auto s = item_status(item)) s->_display_cache.reset();
        else if (auto o = std::get_if<ObjectPtr>(&item); o && *o) (*o)->_display_cache.reset();
    };
    for (const auto& item : statuses) clear(item);
    if (_unfiltered_statuses)
        for (const auto& item : *_unfiltered_statuses) clear(item);
    _notification_lines.clear();
    _display_list_valid = false;
}

void timeline::forget_line(const TimelineItem& item) {
    std::lock_guard g(_status_lock);
    if (auto st = item_status(item)) st->_display_cache.reset();
    else if (auto n = std::get_if<NotificationPtr>(&item); n && *n) _notification_lines.erase((*n)->id);
    else if (auto o = std::get_if<ObjectPtr>(&item); o && *o) (*o)->_display_cache.reset();
    _display_list_valid = false;
}

std::string timeline::render(const TimelineItem& item, const RenderContext* ctx) {
    if (ctx) {
        if (auto s = item_status(item)) return ::vantry::process_status(*s, *ctx);
        if (auto n = std::get_if<NotificationPtr>(&item); n && *n) return ::vantry::process_notification(**n, *ctx);
        if (auto o = std::get_if<ObjectPtr>(&item); o && *o) return ::vantry::process_conversation((*o)->raw, *ctx);
        return {};
    }
    const TimelineRenderer& r = timeline_renderer();
    if (auto s = item_status(item)) return r.process_status(*s, account);
    if (auto n = std::get_if<NotificationPtr>(&item); n && *n) return r.process_notification(**n, account);
    if (auto o = std::get_if<ObjectPtr>(&item); o && *o) return r.process_conversation((*o)->raw, account);
    return {};
}

const std::string& timeline::line_of(const TimelineItem& item, std::optional<RenderContext>& ctx) {
    // The render context is read from the preferences once per batch, when needed.
    auto rendered = [&]() {
        if (g_default_renderer && !ctx) ctx = render_context(account);
        return render(item, g_default_renderer ? &*ctx : nullptr);
    };
    if (auto s = item_status(item)) {
        if (!s->_display_cache) s->_display_cache = rendered();
        return *s->_display_cache;
    }
    if (auto n = std::get_if<NotificationPtr>(&item); n && *n) {
        auto it = _notification_lines.find((*n)->id);
        if (it != _notification_lines.end()) return it->second;
        return _notification_lines.emplace((*n)->id, rendered()).first->second;
    }
    if (auto o = std::get_if<ObjectPtr>(&item); o && *o) {
        if (!(*o)->_display_cache) (*o)->_display_cache = rendered();
        return *(*o)->_display_cache;
    }
    static const std::string none;
    return none;
}

std::vector<std::string> timeline::get() {
    std::lock_guard g(_status_lock);
    if (_display_list_valid && _display_list_cache.size() == statuses.size()) return _display_list_cache;
    _display_list_cache.resize(statuses.size());
    std::optional<RenderContext> ctx;
    for (std::size_t i = 0; i < statuses.size(); ++i) _display_list_cache[i] = line_of(statuses[i], ctx);
    _display_list_valid = true;
    return _display_list_cache;
}

std::vector<std::string> timeline::prepare(const std::vector<TimelineItem>& items) {
    std::lock_guard g(_status_lock);
    std::vector<std::string> lines;
    lines.reserve(items.size());
    std::optional<RenderContext> ctx;
    if (g_default_renderer) ctx = render_context(account);
    for (const auto& item : items) {
        std::string line = render(item, ctx ? &*ctx : nullptr);
        if (auto s = item_status(item)) s->_display_cache = line;
        else if (auto n = std::get_if<NotificationPtr>(&item); n && *n) _notification_lines[(*n)->id] = line;
        else if (auto o = std::get_if<ObjectPtr>(&item); o && *o) (*o)->_display_cache = line;
        lines.push_back(std::move(line));
    }
    return lines;
}

// --- cues, speech and switches ---------------------------------------------

void timeline::read_items(const std::vector<TimelineItem>& items) {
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
    if (!account.prefs || cue.empty() || cue.find('/') != std::string::npos || cue.find("..") != std::string::npos)
        return false;
    const std::string pack = account.prefs->get_string("soundpack", "default");
    const std::string confpath = account.app ? account.app->confpath : std::string();
    const std::string file = "/" + pack + "/" + cue + ".ogg";
    std::error_code ec;
    for (const std::string& base : {confpath + "/sounds", std::string("sounds"), executable_dir() + "/sounds"})
        if (fs::is_regular_file(base + file, ec)) return true;
    return false;
}

}  // namespace

void timeline::play(const std::vector<TimelineItem>& items) {
    std::string cue = name;
    if (type == "user") {
        cue = (user && pack_has_cue(*account, user->acct)) ? user->acct : "user";
    } else if (type == "search") {
        cue = "search";
    } else if (type == "list") {
        cue = "list";
    } else if (type == "notifications") {
        cue = "notification";
        auto mentions = account->get_timeline_by_type("mentions");
        if (!items.empty() && mentions && mentions->hide.load()) {
            bool direct = false, mention = false;
            for (const auto& item : items) {
                auto n = std::get_if<NotificationPtr>(&item);
                if (!n || !*n || (*n)->type != "mention") continue;
                mention = true;
                if ((*n)->status && (*n)->status->visibility == "direct") direct = true;
            }
            if (direct) cue = "messages";
            else if (mention) cue = "mentions";
        }
    } else if (type == "mentions") {
        for (const auto& item : items)
            if (auto s = item_status(item); s && s->visibility == "direct") cue = "messages";
    }
    ::vantry::play(account, cue);
}

void timeline::hide_tl() {
    if (hiding_refused()) {
        if (app) app->alert("You can't hide this timeline. Try closing it instead.", "Error");
        return;
    }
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
    tl.app->update_timeline_settings(tl.account->me_id(), tl.name,
                                     [&](TimelineSettings& s) { s.*field = on; });
    tl.app->save_timeline_settings();
}

void timeline::toggle_read() { toggle_switch(*this, read, &TimelineSettings::read, "Autoread on", "Autoread off"); }

void timeline::toggle_mute() { toggle_switch(*this, mute, &TimelineSettings::mute, "Muted", "Unmuted"); }

void timeline::reset_and_reload() {
    {
        std::lock_guard g(_status_lock);
        statuses.clear();
        _status_ids.clear();
        if (_unfiltered_statuses) _unfiltered_statuses->clear();
        _notification_lines.clear();
        index = 0;
        initial = true;
        update_kwargs.since_id.reset();
        invalidate_display_cache();
    }
    auto self = shared_from_this();
    run_timeline_worker([self] { self->load(); });
}

// --- module level ----------------------------------------------------------

std::shared_ptr<timeline> add(mastodon& account, std::string name, std::string type, ojson data, UserPtr user) {
    auto tl = timeline::create(account, std::move(name), std::move(type), std::move(data), std::move(user));
    account.append_timeline(tl);
    Application* app = account.app;
    if (app && app->currentAccount.get() == &account) {
        auto refill = [] {
            if (auto w = window_port()) w->refreshTimelines();
        };
        if (app->ui && !app->ui->is_gui_thread()) app->ui->call_after(refill);
        else refill();
    }
    return tl;
}

void sync_status_state(mastodon& account, const std::string& status_id,
                       const std::function<void(UniversalStatus&)>& change) {
    std::unordered_set<const UniversalStatus*> changed;
    auto apply = [&](UniversalStatus& s) {
        if (changed.insert(&s).second) change(s);
    };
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
    for (const auto& tl : account.timelines_snapshot()) {
        std::lock_guard g(tl->_status_lock);
        auto visit = [&](const std::deque<TimelineItem>& items) {
            for (const auto& item : items) {
                UniversalStatus* copy = copy_in(item);
                if (!copy) continue;
                apply(*copy);
                tl->forget_line(item);
                if (auto n = std::get_if<NotificationPtr>(&item); n && *n)
                    (*n)->status->_display_cache.reset();
            }
        };
        visit(tl->statuses);
        if (tl->_unfiltered_statuses) visit(*tl->_unfiltered_statuses);
    }
}

void reverse(Application& app) {
    for (const auto& session : app.accounts_snapshot()) {
        if (!session) continue;
        for (const auto& tl : session->timelines_snapshot()) {
            std::lock_guard g(tl->_status_lock);
            std::reverse(tl->statuses.begin(), tl->statuses.end());
            if (tl->_unfiltered_statuses && !tl->_unfiltered_statuses->empty())
                std::reverse(tl->_unfiltered_statuses->begin(), tl->_unfiltered_statuses->end());
            if (!tl->statuses.empty()) {
                const int last = static_cast<int>(tl->statuses.size()) - 1;
                tl->index = std::clamp(last - tl->index, 0, last);
            }
            tl->invalidate_display_cache();
        }
    }
    if (auto w = window_port()) w->on_list_change();
}

}  // namespace vantry
