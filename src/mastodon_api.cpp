/*
 * Brings up an account's session and keeps its shared state: the list of timelines, the count of
 * first loads and the stop signal of the refresh thread. make_session runs the steps in a fixed
 * order, from the store through sign-in and timelines to the refresh thread. The timeline list is
 * read and changed under its own lock, and walks over it elsewhere use a copy. The user stream
 * waits until the counted first loads are done. The address checks at the end decide which servers
 * may be used, with plain http kept to this computer.
 */
#include "mastodon_api.h"

#include <algorithm>
#include <filesystem>
#include <thread>

#include "application.h"
#include "cache/timeline_cache.h"
#include "config.h"
#include "core/errors.h"
#include "core/paths.h"
#include "core/url_text.h"
#include "core/window_port.h"
#include "platforms/mastodon/account.h"
#include "session/session_signin.h"
#include "streaming.h"
#include "timeline.h"
#include "version.h"

namespace vantry {

std::string account_store_name(int index) {
    return (is_portable_mode() ? "account" : "Vantry/account") + std::to_string(index);
}

mastodon::mastodon(Application& app_, int index_)
    : app(&app_), index(index_), remote_apis(std::make_shared<RemoteApis>()) {
    prefs = Config::open(account_store_name(index), true);
    confpath = app->confpath + "/account" + std::to_string(index);
}

std::vector<std::shared_ptr<timeline>> mastodon::list_timelines(bool hidden) const {
    std::lock_guard g(timelines_lock);
    std::vector<std::shared_ptr<timeline>> out;
    for (const auto& tl : timelines)
        if (tl->hide.load() == hidden) out.push_back(tl);
    return out;
}

std::shared_ptr<timeline> mastodon::visible_timeline_at(int row) const {
    // The row counts visible timelines only: with Home, a hidden Mentions and Sent, row 1 is Sent.
    // Both bounds are checked before the cast, as a negative row would turn into a huge index.
    auto visible = list_timelines();
    if (row < 0 || row >= static_cast<int>(visible.size())) return nullptr;
    return visible[static_cast<std::size_t>(row)];
}

std::shared_ptr<timeline> mastodon::get_timeline_by_type(std::string_view type) const {
    std::lock_guard g(timelines_lock);
    for (const auto& tl : timelines)
        if (tl->type == type) return tl;
    return nullptr;
}

std::shared_ptr<timeline> mastodon::get_first_timeline() const {
    std::lock_guard g(timelines_lock);
    return timelines.empty() ? nullptr : timelines.front();
}

std::vector<std::shared_ptr<timeline>> mastodon::timelines_snapshot() const {
    std::lock_guard g(timelines_lock);
    return timelines;
}

bool mastodon::append_timeline(const std::shared_ptr<timeline>& tl) {
    std::lock_guard g(timelines_lock);
    // Compares the pointer, not the type or name, so two timelines of one type can stand side by
    // side. Search and insert share one hold of the lock, or two threads could both add the same
    // timeline.
    if (std::find(timelines.begin(), timelines.end(), tl) != timelines.end()) return false;
    timelines.push_back(tl);
    return true;
}

bool mastodon::remove_timeline(const std::shared_ptr<timeline>& tl) {
    std::lock_guard g(timelines_lock);
    auto it = std::find(timelines.begin(), timelines.end(), tl);
    if (it == timelines.end()) return false;
    timelines.erase(it);
    return true;
}

std::string mastodon::platform_type() const {
    const std::string t = prefs ? prefs->get_string("platform_type", "") : std::string();
    // Any stored value but "bluesky" reads as Mastodon, the empty one before the network is chosen
    // included.
    return t == "bluesky" ? t : std::string("mastodon");
}

std::string mastodon::me_id() const { return me ? me->id : std::string(); }
std::string mastodon::me_acct() const { return me ? me->acct : std::string(); }

bool mastodon::supports_feature(std::string_view feature) const {
    return _platform && _platform->supports_feature(feature);
}

std::shared_ptr<UserCache> mastodon::user_cache() const {
    return _platform ? _platform->user_cache : nullptr;
}

std::vector<StatusPtr> mastodon::get_mentions(int limit, const FetchOptions& options) {
    if (!_platform) return {};
    return _platform->get_mentions(limit, options);
}

bool mastodon::streaming_on() const {
    return app && app->prefs && app->prefs->get_bool("streaming", false);
}

void mastodon::start_initial_load_count() {
    // Held over the whole count, so a timeline that completes meanwhile waits and is subtracted
    // from the finished number, not from a half-made one. This lock comes before timelines_lock,
    // which timelines_snapshot takes.
    std::lock_guard g(_initial_loads_lock);
    int pending = 0;
    for (const auto& tl : timelines_snapshot())
        if (!tl->hide.load() && tl->initial.load()) ++pending;
    _pending_initial_loads = pending;
    counting_initial_loads_ = true;
    if (pending == 0 && streaming_on()) start_stream();
}

void mastodon::_on_timeline_initial_load_complete() {
    std::lock_guard g(_initial_loads_lock);
    if (!counting_initial_loads_) return;
    // With two timelines counted, the first completion leaves 1 and the second 0, which starts the
    // stream. The caller is not checked against the count, so the number can fall below zero;
    // hence the test for <= 0.
    --_pending_initial_loads;
    // The stream lock is taken inside, after this one: the one order in a session.
    if (_pending_initial_loads <= 0 && streaming_on()) start_stream();
}

// --- bring-up ----------------------------------------------------------------

namespace {

// The account keys every session writes at its start, in this order.
const std::vector<std::pair<std::string, ojson>>& common_defaults() {
    static const std::vector<std::pair<std::string, ojson>> d = {
        {"platform_type", ""},
        {"user_timelines", ojson::array()},
        {"list_timelines", ojson::array()},
        {"search_timelines", ojson::array()},
        {"custom_timelines", ojson::array()},
        {"instance_timelines", ojson::array()},
        {"remote_user_timelines", ojson::array()},
        {"timeline_order", ojson::array()},
        {"footer", ""},
        {"soundpack", "default"},
        {"soundpan", 0},
        {"soundpack_volume", 1.0},
        {"mentions_in_notifications", false},
        {"last_notifications_id", nullptr},
        {"last_mentions_id", nullptr},
        {"aliases", ojson::object()},
    };
    return d;
}

// `key` is what timeline_order stores, while `name` and `type` go to the new timeline. They need
// not agree: the key "sent" makes a timeline of type "user".
struct BuiltIn {
    const char* key;
    const char* name;
    const char* type;
    bool mastodon_only;
};

constexpr BuiltIn kBuiltIns[] = {
    {"home", "Home", "home", false},
    {"notifications", "Notifications", "notifications", false},
    {"mentions", "Mentions", "mentions", false},
    {"conversations", "Conversations", "conversations", true},
    {"sent", "Sent", "user", false},
};

std::mutex g_runner_lock;
SessionThreadRunner g_runner;
// Milliseconds per minute of waiting; atomic because refresh threads read it without a lock.
std::atomic<long long> g_minute_ms{60'000};

}  // namespace

std::string account_window_title(const std::string& acct) {
    return acct + " - " + APP_NAME + " " + APP_VERSION;
}

void set_session_thread_runner(SessionThreadRunner runner) {
    std::lock_guard g(g_runner_lock);
    g_runner = std::move(runner);
}

void set_refresh_minute_for_tests(std::chrono::milliseconds minute) {
    g_minute_ms = minute.count();
}

void mastodon::apply_default_prefs() {
    // Writes each value back as read, with the default where there was none, so the store ends up
    // holding every key and existing settings survive.
    for (const auto& [key, def] : common_defaults()) prefs->set(key, prefs->get(key, def));
    const std::string platform = prefs->get_string("platform_type", "");
    // An empty value stays empty, since sign_in takes it as the sign to ask for the network. Any
    // other unknown value becomes "mastodon".
    if (!platform.empty() && platform != "mastodon" && platform != "bluesky")
        prefs->set("platform_type", "mastodon");
}

void mastodon::take_current_place(const std::shared_ptr<mastodon>& self) {
    if (!app) return;
    app->offer_current_account(self);
    // Another session may hold the place already; the title then stays that account's.
    if (app->currentAccount != self) return;
    const std::string title = account_window_title(me_acct());
    // The title is captured by value because call_after may run this once the function has
    // returned.
    auto set_title = [title] {
        if (auto w = window_port()) w->set_title(title);
    };
    if (app->ui)
        app->ui->call_after(set_title);
    else
        set_title();
}

void mastodon::create_builtin_timelines() {
    const bool bluesky = platform_type() == "bluesky";
    std::vector<std::string> defaults;
    for (const auto& b : kBuiltIns)
        if (!(bluesky && b.mastodon_only)) defaults.push_back(b.key);

    std::vector<std::string> order;
    ojson stored = prefs->get("timeline_order", ojson::array());
    // Built-in keys missing from a stored order are added at its end. On Mastodon, ["mentions",
    // "home"] becomes mentions, home, notifications, conversations, sent, and the longer list is
    // saved. An absent or empty order uses the defaults without storing them.
    if (stored.is_array() && !stored.empty()) {
        for (const auto& k : stored)
            if (k.is_string()) order.push_back(k.get<std::string>());
        bool grown = false;
        for (const auto& d : defaults) {
            if (std::find(order.begin(), order.end(), d) != order.end()) continue;
            order.push_back(d);
            stored.push_back(d);
            grown = true;
        }
        if (grown) prefs->set("timeline_order", stored);
    } else {
        order = defaults;
    }

    for (const auto& key : order) {
        const BuiltIn* found = nullptr;
        for (const auto& b : kBuiltIns)
            if (key == b.key && !(bluesky && b.mastodon_only)) found = &b;
        // Keys that name no built-in timeline on this network are passed over but stay in the
        // stored order: "conversations" on Bluesky, for instance.
        if (!found) continue;
        // Sent is the user's own timeline and needs the handle and `me`, so sign-in must come
        // before this.
        if (std::string(found->key) == "sent")
            add(*this, found->name, found->type, me_acct(), me);
        else
            add(*this, found->name, found->type);
    }
}

void mastodon::finish_construction(const std::shared_ptr<mastodon>& self) {
    if (app && app->currentAccount == self) {
        auto post = [this](std::function<void()> fn) {
            if (app->ui)
                app->ui->call_after(std::move(fn));
            else
                fn();
        };
        // The order matters: the list is refilled first, then row 0 can be selected, and only then
        // is the change of list announced.
        post([] {
            if (auto w = window_port()) w->refreshTimelines();
        });
        post([] {
            if (auto w = window_port()) w->select_timeline_row(0);
        });
        post([] {
            if (auto w = window_port()) w->on_list_change();
        });
    }
    // Must follow the creation of the timelines, built-in and saved, because it counts those in
    // the list now.
    start_initial_load_count();

    // Copied out so that the runner is called without the lock; a replacement may run the loop on
    // the spot.
    SessionThreadRunner runner;
    {
        std::lock_guard g(g_runner_lock);
        runner = g_runner;
    }
    // The loop owns a reference, so the session outlives its other holders until the thread ends.
    auto loop = [self] { timelineThread(self); };
    if (runner)
        runner(loop);
    else
        std::thread(loop).detach();
}

void mastodon::cleanup() {
    {
        // Set under the lock that wait_refresh checks it with; otherwise the notification could
        // fall between its check and its sleep and be lost. Both the refresh thread and the stream
        // are told to stop before the backend closes.
        std::lock_guard g(refresh_lock_);
        refresh_stopped_ = true;
    }
    refresh_cv_.notify_all();
    {
        // The user stream ends with its session.
        std::lock_guard g(_stream_lock);
        if (stream_thread) stream_thread->cancel = true;
    }
    if (_platform) _platform->close();
}

bool mastodon::wait_refresh(double minutes) {
    // Fractions count: 1.5 minutes at 60,000 ms each gives 90,000 ms.
    const auto span = std::chrono::milliseconds(
        static_cast<long long>(minutes * static_cast<double>(g_minute_ms.load())));
    std::unique_lock lk(refresh_lock_);
    // The predicate sends a spurious wake-up back to waiting and returns at once when cleanup came
    // first.
    refresh_cv_.wait_for(lk, span, [this] { return refresh_stopped_; });
    return !refresh_stopped_;
}

std::vector<std::vector<StatusPtr>> mastodon::lookup_timeline_items() const {
    std::vector<std::vector<StatusPtr>> out;
    for (const auto& tl : timelines_snapshot()) {
        std::vector<StatusPtr> items;
        for (const auto& item : tl->statuses())
            if (auto s = item_status(item)) items.push_back(s);
        // A timeline without posts still adds an empty list, so positions match those in the
        // snapshot. Items for which item_status gives null are left out.
        out.push_back(std::move(items));
    }
    return out;
}

namespace {

// The backends open the account's timeline cache through this hook.
void install_cache_openers() {
    static std::once_flag once;
    std::call_once(once, [] {
        // An opener that is already installed stays; call_once keeps two sessions from installing
        // at the same time.
        if (!MastodonAccount::timeline_cache_opener())
            MastodonAccount::timeline_cache_opener() = [](const std::string& confpath,
                                                          const std::string& user_id) {
                return TimelineCache::open(confpath, user_id);
            };
    });
}

}  // namespace

std::shared_ptr<mastodon> make_session(Application& app, int index) {
    // Comes before sign-in, as the backend created there opens its cache through the hook.
    install_cache_openers();
    auto session = std::make_shared<mastodon>(app, index);
    // The account's folder holds its caches; something in the way stops the bring-up.
    create_private_folders(session->confpath);
    session->apply_default_prefs();
    session->sign_in();
    // Needs the handle from sign-in for the title, and must precede finish_construction, which
    // updates the window only for the current account.
    session->take_current_place(session);
    session->create_builtin_timelines();
    session->restore_saved_timelines();
    session->finish_construction(session);
    return session;
}

namespace {

bool is_ipv4_loopback(const std::string& host) {
    int parts = 0;
    std::size_t pos = 0;
    // The <= lets an empty part after a final dot be seen: "127.0.0.1." reaches a fifth, empty
    // part and fails.
    while (pos <= host.size()) {
        auto dot = host.find('.', pos);
        std::string part =
            host.substr(pos, dot == std::string::npos ? std::string::npos : dot - pos);
        // The limit of three digits also keeps std::stoi from overflowing on a long number.
        if (part.empty() || part.size() > 3 ||
            part.find_first_not_of("0123456789") != std::string::npos)
            return false;
        if (std::stoi(part) > 255) return false;
        if (parts == 0 && part != "127") return false;
        ++parts;
        if (dot == std::string::npos) break;
        pos = dot + 1;
    }
    return parts == 4;
}

}  // namespace

bool is_cleartext_url(const std::string& url) {
    return ascii_lower(trim(url).substr(0, 7)) == "http://";
}

bool is_loopback_url(const std::string& url) {
    const std::string host = url_host(url);
    return host == "localhost" || host == "::1" || is_ipv4_loopback(host);
}

bool is_valid_instance_url(const std::string& url) {
    if (is_blank(url)) return false;
    std::string host = url;
    for (const char* scheme : {"https://", "http://"}) {
        if (host.rfind(scheme, 0) == 0) {
            host = host.substr(std::string(scheme).size());
            break;
        }
    }
    if (host.empty()) return false;
    if (host.find('.') == std::string::npos && host.rfind("localhost", 0) != 0 &&
        !is_loopback_url(url))
        return false;
    // A plain-http address would carry the token in clear: only this computer may.
    if (is_cleartext_url(url) && !is_loopback_url(url)) return false;
    // Any other scheme (or one in capitals) is no Mastodon address.
    if (url.find("://") != std::string::npos && url.rfind("https://", 0) != 0 &&
        url.rfind("http://", 0) != 0)
        return false;
    return true;
}

}  // namespace vantry
