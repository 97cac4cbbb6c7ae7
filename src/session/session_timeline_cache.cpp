// How a timeline uses the account's timeline cache (restore at creation, write
// after first and older loads) and keeps its read position: the home marker on
// the Mastodon server, the notification and mention positions kept locally.
#include <algorithm>
#include <iostream>

#include "application.h"
#include "config.h"
#include "core/errors.h"
#include "mastodon_api.h"
#include "timeline.h"

namespace vantry {

namespace {

// The subject of the kinds whose subject is part of the cache key.
json data_key(const timeline& tl) {
    // Null stands for "no subject". Saving, loading and clearing all take their key from here, so
    // they address the same cached timeline.
    if (!tl.kind.cache_key_has_subject || tl.data.is_null()) return nullptr;
    return json::parse(tl.data.dump());
}

// Passed to both load_timeline and save_timeline, so rows are read back as the type they were
// written as.
std::string item_type_of(const timeline& tl) {
    return tl.kind.items == ItemForm::notifications ? "notification" : "status";
}

// Null pointers and other alternatives of the variant give nothing, so the caller can skip the row
// instead of showing an empty one. to_cache applies the same rule in the other direction.
std::optional<TimelineItem> from_cache(const CacheItem& item) {
    if (auto s = std::get_if<StatusPtr>(&item))
        return *s ? std::optional<TimelineItem>(*s) : std::nullopt;
    if (auto n = std::get_if<NotificationPtr>(&item))
        return *n ? std::optional<TimelineItem>(*n) : std::nullopt;
    return std::nullopt;
}

std::optional<CacheItem> to_cache(const TimelineItem& item) {
    if (auto s = std::get_if<StatusPtr>(&item); s && *s) return CacheItem(*s);
    if (auto n = std::get_if<NotificationPtr>(&item); n && *n) return CacheItem(*n);
    return std::nullopt;
}

// Lets a saved position be a string or an integer: "123" and 123 both give "123". Null and other
// types give an empty text, which sync_local_position takes as no saved position.
std::string id_text(const ojson& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_number_integer() || v.is_number_unsigned()) return v.dump();
    return {};
}

}  // namespace

// Null while the account has no backend or the backend has no cache, so callers have to test the
// result.
std::shared_ptr<TimelineCache> timeline::_get_cache() const {
    auto backend = account->_platform;
    return backend ? backend->timeline_cache() : nullptr;
}

bool timeline::_should_use_cache() const {
    // Without an app or preferences the setting counts as on, and the remaining checks decide.
    if (app && app->prefs && !app->prefs->get_bool("timeline_cache_enabled", true)) return false;
    auto cache = _get_cache();
    if (!cache || !cache->is_available()) return false;
    return kind.cached;
}

std::optional<TimelineCacheKey> timeline::get_cache_key() const {
    if (!_get_cache()) return std::nullopt;
    return TimelineCacheKey{type, name,
                            TimelineCache::_get_timeline_key(type, name, data_key(*this))};
}

void timeline::clear_cache() {
    auto cache = _get_cache();
    if (cache && cache->is_available()) cache->clear_timeline(type, name, data_key(*this));
}

// Fills the list from the cache, then signals that the initial load is done. False means there was
// no cache, no stored rows or an error. True can still come with an empty list, when the filters
// dropped every row.
bool timeline::_load_from_cache() {
    auto cache = _get_cache();
    if (!cache) return false;
    try {
        TimelineCacheLoad loaded =
            cache->load_timeline(type, name, data_key(*this), item_type_of(*this));
        if (loaded.items.empty()) return false;
        // Rows may have been cached while mentions were still shown among the notifications, so
        // the current setting is applied again on loading.
        const bool drop_mentions = kind.items == ItemForm::notifications && account->prefs &&
                                   !account->prefs->get_bool("mentions_in_notifications", false);
        const bool rev = app && app->prefs && app->prefs->get_bool("reversed", false);
        {
            std::lock_guard g(_status_lock);
            // Built aside first, so that a failure half-way leaves the timeline untouched.
            std::deque<TimelineItem> shown, all;
            std::unordered_set<std::string> ids;
            for (const auto& cached : loaded.items) {
                auto item = from_cache(cached);
                if (!item) continue;
                // The row keeps no marks; without its instance a post would be acted on
                // by that instance's id on the home server.
                if (_instance_url && account->_platform)
                    if (auto s = item_status(*item))
                        account->_platform->mark_read_on(*s, *_instance_url);
                if (drop_mentions) {
                    auto n = std::get_if<NotificationPtr>(&*item);
                    if (n && *n && (*n)->type == "mention") continue;
                }
                if (!_status_passes_server_filter(*item)) continue;
                // Recorded before the display filter is asked, so an item the filter hides is
                // still known by its key in _status_ids.
                ids.insert(item_key(*item));
                // With a filter set, `all` takes every row and `shown` only those that pass. They
                // end up in _unfiltered_statuses and statuses_, so hidden rows are kept without
                // being displayed.
                if (_filter_settings) {
                    all.push_back(*item);
                    if (should_show_status(*item, &*_filter_settings, app, account))
                        shown.push_back(*item);
                } else {
                    shown.push_back(*item);
                }
            }
            _status_ids.insert(ids.begin(), ids.end());
            if (_filter_settings) {
                if (!_unfiltered_statuses) _unfiltered_statuses.emplace();
                for (auto& i : all) _unfiltered_statuses->push_back(std::move(i));
            }
            for (auto& i : shown) statuses_.push_back(std::move(i));
            if (loaded.metadata) {
                if (loaded.metadata->since_id && kind.sends_since_id)
                    update_kwargs_.since_id = *loaded.metadata->since_id;
                // Kept for _refresh_after_cache: the load that follows can shift rows, and an id
                // still finds the item where an index would not.
                _cached_position_id = loaded.metadata->last_position_id;
            }
            // The stored index is used only if it fits the list as filtered now. With 12 stored
            // and 10 rows left it falls back to 0, or to 9 in reversed order, which is the newest
            // row in both cases.
            const long long last = loaded.metadata ? loaded.metadata->last_index : 0;
            const long long size = static_cast<long long>(statuses_.size());
            if (last >= 0 && last < size)
                index_ = static_cast<int>(last);
            else if (size == 0 || !rev)
                index_ = 0;
            else
                index_ = static_cast<int>(size - 1);
            invalidate_display_cache();
            // Taken under the same lock as the fill, as the baseline against which
            // _refresh_after_cache detects a move by the user.
            moves_at_fill_ = user_moves_.load();
        }
        // exchange clears the flag and returns its old value in one step, so two threads cannot
        // both complete the same initial load. This runs after the block above has released
        // _status_lock.
        if (initial.exchange(false)) complete_initial_load();
        check_ready();
        if (is_current()) post_refresh_list();
        return true;
    } catch (const std::exception& e) {
        std::cout << "Cache load error for " << name << ": " << e.what() << "\n"
                  << error_trace(e) << std::endl;
        return false;
    }
}

void timeline::_refresh_after_cache() {
    // Loads before restoring, because new rows move the old ones. If three rows arrive in front of
    // the remembered item at index 5, the search below finds it at index 8.
    load();
    // A move of the user's since the cache filled the list wins over the restore.
    auto user_moved = [this] { return user_moves_.load() != moves_at_fill_; };
    bool restored = false;
    if (kind.local_position_key) {
        // Under the cursor's lock: a user's move is counted before it takes that lock,
        // so either this sees the move or the move comes after and wins.
        std::lock_guard g(_status_lock);
        // sync_local_position locks _status_lock again on this thread, so the mutex has to stay a
        // recursive one.
        restored = !user_moved() && sync_local_position();
    } else {
        std::lock_guard g(_status_lock);
        if (_cached_position_id && user_moved()) {
            // The remembered id is dropped in each outcome, whether the user moved, the item was
            // found or it is gone, so a later call cannot jump back to an old position.
            _cached_position_id.reset();
        } else if (_cached_position_id) {
            const std::string wanted = *_cached_position_id;
            for (std::size_t i = 0; i < statuses_.size(); ++i) {
                if (item_id(statuses_[i]) == wanted) {
                    index_ = static_cast<int>(i);
                    restored = true;
                    break;
                }
            }
            if (!restored)
                std::cout << "Position restore: ID " << wanted << " not found in " << name << " ("
                          << statuses_.size() << " items)" << std::endl;
            _cached_position_id.reset();
        }
    }
    if (restored) post_cursor_selection(true);
}

// Copies the rows and the position under _status_lock and writes them after releasing it, so a
// slow write does not block the list.
void timeline::_cache_timeline() {
    if (!_should_use_cache()) return;
    auto cache = _get_cache();
    if (!cache) return;
    long long limit = app && app->prefs ? app->prefs->get_int("timeline_cache_limit", 1000) : 1000;
    if (limit < 1) limit = 1;
    const bool rev = app && app->prefs && app->prefs->get_bool("reversed", false);
    std::vector<CacheItem> items;
    long long last_index = 0;
    std::optional<std::string> position;
    TimelineCache::SnapshotStamp stamp = 0;
    {
        std::lock_guard g(_status_lock);
        // The unfiltered list is preferred, so that posts hidden by the current filter are also
        // there after a restart, when _load_from_cache filters again.
        const auto& held = (_unfiltered_statuses && !_unfiltered_statuses->empty())
                               ? *_unfiltered_statuses
                               : statuses_;
        if (held.empty()) return;
        const std::size_t n = std::min<std::size_t>(held.size(), static_cast<std::size_t>(limit));
        // With 1200 rows and a limit of 1000, reversed order saves rows 200 to 1199 and normal
        // order saves rows 0 to 999.
        const std::size_t from = rev ? held.size() - n : 0;  // the newest either way
        items.reserve(n);
        for (std::size_t i = from; i < from + n; ++i)
            if (auto c = to_cache(held[i])) items.push_back(std::move(*c));
        // The index counts rows of statuses_, the shown list, even when the saved rows come from
        // the unfiltered one. The id stored beside it identifies the item independently of that.
        last_index = index_;
        if (index_ >= 0 && index_ < static_cast<int>(statuses_.size())) {
            std::string id = item_id(statuses_[static_cast<std::size_t>(index_)]);
            if (!id.empty()) position = id;
        }
        // Drawn under the same lock as the copy, so stamps are taken in the same order as the
        // snapshots they belong to, even if the writes finish in another order.
        stamp = cache->take_snapshot_stamp();
    }
    if (items.empty()) return;
    try {
        cache->save_timeline(type, name, data_key(*this), items, item_type_of(*this),
                             static_cast<std::size_t>(limit), nullptr, last_index, position, stamp);
    } catch (const std::exception& e) {
        std::cout << "Cache save error for " << name << ": " << e.what() << std::endl;
    }
}

// Position sync is off unless the preference turns it on. A missing or empty platform type counts
// as Mastodon.
bool timeline::_can_sync_position() const {
    if (!kind.server_marker) return false;
    if (!app || !app->prefs || !app->prefs->get_bool("sync_timeline_position", false)) return false;
    const std::string platform =
        account->prefs ? account->prefs->get_string("platform_type", "mastodon") : "mastodon";
    if (!platform.empty() && platform != "mastodon") return false;
    return account->_platform != nullptr;
}

bool timeline::sync_position_from_server() {
    try {
        if (!_can_sync_position()) return false;
        auto marker = account->_platform->get_timeline_marker(kind.server_marker);
        if (!marker) return false;
        std::lock_guard g(_status_lock);
        // Remembered even if the item is not in the list, so sync_position_to_server does not send
        // the server a marker it already has.
        _last_synced_id = *marker;
        for (std::size_t i = 0; i < statuses_.size(); ++i) {
            if (item_id(statuses_[i]) == *marker) {
                index_ = static_cast<int>(i);
                // The position came from the server, so it does not count as a move that has to be
                // sent back.
                _position_moved = false;
                return true;
            }
        }
        return false;
    } catch (...) {
        return false;
    }
}

bool timeline::sync_position_to_server() {
    try {
        if (!_can_sync_position() || !_position_moved.load()) return false;
        std::string id;
        {
            // Held only while the id is read. The request below runs without the lock, so a slow
            // server does not block the cursor.
            std::lock_guard g(_status_lock);
            if (statuses_.empty() || index_ < 0 || index_ >= static_cast<int>(statuses_.size()))
                return false;
            id = item_id(statuses_[static_cast<std::size_t>(index_)]);
            if (id.empty() || id == _last_synced_id) return false;
        }
        // When the server does not accept the marker, _position_moved stays set and the next
        // refresh pass tries again.
        if (!account->_platform->set_timeline_marker(kind.server_marker, id)) return false;
        std::lock_guard g(_status_lock);
        _last_synced_id = id;
        _position_moved = false;
        return true;
    } catch (...) {
        return false;
    }
}

// Only sets the index and reports whether the saved item was found. Showing the new selection is
// left to the caller, as _refresh_after_cache does.
bool timeline::sync_local_position() {
    try {
        if (!kind.local_position_key || !account->prefs) return false;
        const std::string saved = id_text(account->prefs->get(kind.local_position_key));
        if (saved.empty()) return false;
        std::lock_guard g(_status_lock);
        for (std::size_t i = 0; i < statuses_.size(); ++i) {
            if (item_id(statuses_[i]) == saved) {
                index_ = static_cast<int>(i);
                return true;
            }
        }
        return false;
    } catch (...) {
        return false;
    }
}

}  // namespace vantry
