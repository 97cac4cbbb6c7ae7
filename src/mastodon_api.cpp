#include "mastodon_api.h"

#include <algorithm>

#include "application.h"
#include "config.h"
#include "timeline.h"

namespace vantry {

std::string account_store_name(int index) {
    return (is_portable_mode() ? "account" : "Vantry/account") + std::to_string(index);
}

mastodon::mastodon(Application& app_, int index_) : app(&app_), index(index_) {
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
    std::lock_guard g(_initial_loads_lock);
    int pending = 0;
    for (const auto& tl : timelines_snapshot())
        if (!tl->hide.load() && tl->initial.load()) ++pending;
    _pending_initial_loads = pending;
    _counting_initial_loads = true;
    if (pending == 0 && streaming_on()) start_stream();
}

void mastodon::_on_timeline_initial_load_complete() {
    std::lock_guard g(_initial_loads_lock);
    if (!_counting_initial_loads) return;
    --_pending_initial_loads;
    // The stream lock is taken inside, after this one: the one order in a session.
    if (_pending_initial_loads <= 0 && streaming_on()) start_stream();
}

bool is_valid_instance_url(const std::string& url) {
    if (url.find_first_not_of(" \t\r\n") == std::string::npos) return false;
    std::string host = url;
    for (const char* scheme : {"https://", "http://"}) {
        if (host.rfind(scheme, 0) == 0) {
            host = host.substr(std::string(scheme).size());
            break;
        }
    }
    if (host.empty()) return false;
    return host.find('.') != std::string::npos || host.rfind("localhost", 0) == 0;
}

}  // namespace vantry
