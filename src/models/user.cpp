/*
 * Implements raw-member access for users and a bounded, most-recent-first cache of them. The list
 * users_ holds the order and by_id_ holds an iterator to each entry, so the two must change
 * together under mutex_. Public methods take the lock themselves, and add_user_locked relies on
 * its caller holding it.
 */
#include "models/user.h"

#include <algorithm>

#include "models/notification.h"
#include "models/status.h"

namespace vantry {

json UniversalUser::platform_attr(std::string_view name) const {
    const json* v = find_platform_attr(name);
    return v ? *v : json();
}

const json* UniversalUser::find_platform_attr(std::string_view name) const {
    return detail::find_raw_member(_platform_data, name);
}

json* UniversalUser::find_platform_attr(std::string_view name) {
    return detail::find_raw_member(_platform_data, name);
}

std::size_t UniversalUserHash::operator()(const UniversalUser& user) const {
    // Hashes the two fields that operator== compares, so equal users get equal hashes.
    std::size_t h = std::hash<std::string>()(user.id);
    return h ^
           (std::hash<std::string>()(user._platform) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

UserCache::UserCache(const std::filesystem::path&, const std::string&, const std::string&) {}

// The caller must hold mutex_, which is not recursive, so this must not call the public methods.
// Splicing keeps list iterators valid, which is why by_id_ needs no update when an entry moves.
void UserCache::add_user_locked(const UserPtr& user) {
    if (!user) return;
    auto found = by_id_.find(user->id);
    if (found != by_id_.end()) {
        // Every refresh meets the same authors again: their entry moves to the
        // front in place (no entry made or freed, the id looked up once).
        users_.splice(users_.begin(), users_, found->second);
        // The newer record replaces the cached one; its id is the same, so the index key still
        // fits.
        if (users_.front() != user) users_.front() = user;
        return;
    }
    users_.push_front(user);
    by_id_.emplace(user->id, users_.begin());
    while (users_.size() > MAX_CACHE_SIZE) {
        // The index entry goes first, because its key is read from the list node that pop_back
        // destroys.
        by_id_.erase(users_.back()->id);
        users_.pop_back();
    }
}

void UserCache::add_user(const UserPtr& user) {
    if (!user) return;
    std::lock_guard lock(mutex_);
    add_user_locked(user);
}

void UserCache::add_users_from_status(const UniversalStatus& status) {
    std::lock_guard lock(mutex_);
    add_user_locked(status.account);
    if (status.reblog) add_user_locked(status.reblog->account);
    if (status.quote) add_user_locked(status.quote->account);
}

void UserCache::add_users_from_status(const StatusPtr& status) {
    if (status) add_users_from_status(*status);
}

void UserCache::add_users_from_notification(const UniversalNotification& notification) {
    {
        // The inner block releases the mutex before add_users_from_status locks it again; holding
        // it across that call would lock a non-recursive mutex twice.
        std::lock_guard lock(mutex_);
        add_user_locked(notification.account);
    }
    if (notification.status) add_users_from_status(*notification.status);
}

void UserCache::add_users_from_notification(const NotificationPtr& notification) {
    if (notification) add_users_from_notification(*notification);
}

UserPtr UserCache::lookup_by_id(const std::string& user_id) {
    std::lock_guard lock(mutex_);
    if (auto found = by_id_.find(user_id); found != by_id_.end()) return *found->second;
    // The scan keeps an id that is missed repeatedly from being queued twice.
    if (std::find(unknown_users_.begin(), unknown_users_.end(), user_id) == unknown_users_.end())
        unknown_users_.push_back(user_id);
    return nullptr;
}

UserPtr UserCache::lookup_by_name(const std::string& name, const LookupCallback& use_api_callback) {
    std::string_view rest(name);
    while (!rest.empty() && rest.front() == '@') rest.remove_prefix(1);
    // "@Ann@Host" is looked up as "ann@host", and the callback receives that form as well.
    const std::string wanted = ascii_lower(rest);
    if (wanted.empty()) return nullptr;
    {
        std::lock_guard lock(mutex_);
        for (const auto& u : users_) {
            if (ascii_lower(u->acct) == wanted) return u;
        }
    }
    if (!use_api_callback) return nullptr;
    // The lock is already released here, so a slow callback does not block other threads and may
    // itself use the cache.
    UserPtr found = use_api_callback(wanted);
    if (!found) return nullptr;
    add_user(found);
    return found;
}

std::vector<UserPtr> UserCache::get_all_users() const {
    std::lock_guard lock(mutex_);
    return {users_.begin(), users_.end()};
}

std::vector<std::string> UserCache::unknown_users() const {
    std::lock_guard lock(mutex_);
    return unknown_users_;
}

std::vector<std::string> UserCache::take_unknown_users() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    // Swapping under the lock means an id queued at the same moment is either in the returned list
    // or still waiting, not lost.
    out.swap(unknown_users_);
    return out;
}

void UserCache::clear_unknown_users() {
    std::lock_guard lock(mutex_);
    unknown_users_.clear();
}

std::size_t UserCache::size() const {
    std::lock_guard lock(mutex_);
    return users_.size();
}

void UserCache::clear() {
    std::lock_guard lock(mutex_);
    // Both containers are emptied under one lock, since by_id_ would otherwise hold iterators to
    // destroyed nodes.
    users_.clear();
    by_id_.clear();
    unknown_users_.clear();
}

}  // namespace vantry
