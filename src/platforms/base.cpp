/*
 * Supplies the default behaviour of a network's account backend and a process-wide registry of
 * backend types by name. Defaults come in two kinds: some operations throw to say the network
 * lacks them, while others answer with null, nothing, false or an error field, so a caller must
 * know which kind it is using. A backend overrides what its network supports. The timeline cache
 * pointer and the registry each have their own mutex.
 */
#include "platforms/base.h"

#include <algorithm>
#include <utility>

#include "cache/timeline_cache.h"
#include "core/errors.h"

namespace vantry {

PlatformAccount::PlatformAccount(Application& app, int index, std::string platform_name,
                                 PlatformFeatures f)
    : platform_name(std::move(platform_name)),
      supports_visibility(f.supports_visibility),
      supports_content_warning(f.supports_content_warning),
      supports_quote_posts(f.supports_quote_posts),
      supports_polls(f.supports_polls),
      supports_lists(f.supports_lists),
      supports_direct_messages(f.supports_direct_messages),
      supports_media_attachments(f.supports_media_attachments),
      supports_scheduling(f.supports_scheduling),
      supports_editing(f.supports_editing),
      app(app),
      index(index) {}

// Names are compared exactly, case included: "cw" finds the content warning flag, "CW" gives
// false.
bool PlatformAccount::supports_feature(std::string_view feature) const {
    if (feature == "visibility") return supports_visibility;
    if (feature == "content_warning" || feature == "cw") return supports_content_warning;
    if (feature == "quote" || feature == "quote_posts") return supports_quote_posts;
    if (feature == "polls") return supports_polls;
    if (feature == "lists") return supports_lists;
    if (feature == "direct_messages" || feature == "dm") return supports_direct_messages;
    if (feature == "media_attachments") return supports_media_attachments;
    if (feature == "scheduling") return supports_scheduling;
    if (feature == "editing") return supports_editing;
    return false;
}

// The argument completes the sentence, so pass a noun phrase: "quoting" gives "This account's
// network does not offer quoting".
NotOffered::NotOffered(const std::string& what)
    : Error("This account's network does not offer " + what) {}

StatusPtr PlatformAccount::quote(const UniversalStatus&, const std::string&,
                                 const std::optional<std::string>&,
                                 const std::optional<std::string>&, const json&) {
    throw NotOffered("quoting");
}

StatusPtr PlatformAccount::edit(const std::string&, const std::string&,
                                const std::optional<std::string>&,
                                const std::optional<std::string>&,
                                const std::optional<std::vector<std::string>>&,
                                const std::optional<std::string>&, const json&) {
    throw NotOffered("editing");
}

std::optional<KindFetchFn> PlatformAccount::kind_fetch(const std::string&, const json&) {
    return std::nullopt;
}

bool PlatformAccount::pin_status(const std::string&) { throw NotOffered("pinning posts"); }

bool PlatformAccount::unpin_status(const std::string&) { throw NotOffered("pinning posts"); }

bool PlatformAccount::mute_conversation(const std::string&) {
    throw NotOffered("muting conversations");
}

bool PlatformAccount::unmute_conversation(const std::string&) {
    throw NotOffered("muting conversations");
}

StatusPtr PlatformAccount::conversation_last_status(const json&) { return nullptr; }

UserPtr PlatformAccount::user_for_handle(const std::string& name) {
    auto found = search_users(name, 1);
    if (found.empty() || !found.front()) return nullptr;
    if (ascii_lower(found.front()->acct) != ascii_lower(name)) return nullptr;
    return found.front();
}

std::vector<UserPtr> PlatformAccount::follow_list(bool followers, const std::string& user_id,
                                                  int limit, int max_pages) {
    return followers ? get_followers(user_id, limit, max_pages)
                     : get_following(user_id, limit, max_pages);
}

bool PlatformAccount::accept_follow_request(const std::string&) {
    throw NotOffered("follow requests");
}

bool PlatformAccount::reject_follow_request(const std::string&) {
    throw NotOffered("follow requests");
}

std::optional<std::string> PlatformAccount::get_timeline_marker(const std::string&) {
    return std::nullopt;
}

bool PlatformAccount::set_timeline_marker(const std::string&, const std::string&) { return false; }

// The caller gets its own reference, so the cache object stays alive while in use even if close or
// set_timeline_cache removes it from the account meanwhile.
std::shared_ptr<TimelineCache> PlatformAccount::timeline_cache() const {
    std::lock_guard lock(cache_mutex_);
    return timeline_cache_;
}

// Replacing a cache does not call close on the earlier one; it only drops this account's
// reference.
void PlatformAccount::set_timeline_cache(std::shared_ptr<TimelineCache> cache) {
    std::lock_guard lock(cache_mutex_);
    timeline_cache_ = std::move(cache);
}

std::vector<UserPtr> PlatformAccount::get_favourited_by(const std::string&) {
    // A plain Error, not NotOffered, so a handler for NotOffered alone does not catch it. The same
    // holds for get_reblogged_by.
    throw Error("This account's network does not offer the list of users who liked a post");
}

std::vector<UserPtr> PlatformAccount::get_reblogged_by(const std::string&) {
    throw Error("This account's network does not offer the list of users who boosted a post");
}

void PlatformAccount::close() {
    std::shared_ptr<TimelineCache> cache;
    {
        std::lock_guard lock(cache_mutex_);
        // Taking the pointer and leaving null is one step under the lock, so when two threads call
        // close, only one of them gets the cache to close.
        cache.swap(timeline_cache_);
    }
    // Outside our lock: the store serialises its own use, so a write running on
    // another thread ends before the connection goes.
    if (cache) cache->close();
}

// Reports through the error field instead of throwing, so callers have to check it before using
// the other facts.
InstanceInfo PlatformAccount::get_instance_info(const std::optional<std::string>&) {
    InstanceInfo info;
    info.error = "This account's network has no instance information";
    return info;
}

namespace {

// A vector keeps the order of registration, which list_platforms and the error text in
// get_platform rely on.
struct Registry {
    std::mutex mutex;
    std::vector<PlatformClass> entries;
};

// The static is built on first use, so a backend may register itself during static initialisation
// whatever order the source files start in.
Registry& registry() {
    static Registry r;
    return r;
}

}  // namespace

void register_platform(const std::string& name, std::type_index type) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    for (auto& e : r.entries) {
        if (e.name == name) {
            // Changing the entry in place keeps names unique and in position: registering "a", "b"
            // and "a" again lists "a", "b".
            e.type = type;
            return;
        }
    }
    r.entries.push_back(PlatformClass{name, type});
}

// Collects the names it passes, so the error text is ready when the search fails: with "a" and "b"
// registered, "c" gives "Unknown platform: c. Available: a, b". The entry is returned as a copy,
// since the lock ends with the call.
PlatformClass get_platform(const std::string& name) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    std::string available;
    for (const auto& e : r.entries) {
        if (e.name == name) return e;
        if (!available.empty()) available += ", ";
        available += e.name;
    }
    throw Error("Unknown platform: " + name + ". Available: " + available);
}

std::vector<std::string> list_platforms() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    std::vector<std::string> names;
    for (const auto& e : r.entries) names.push_back(e.name);
    return names;
}

}  // namespace vantry
