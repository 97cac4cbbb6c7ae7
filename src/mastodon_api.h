// mastodon: the session of one account folder, for both networks.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platforms/base.h"

namespace vantry {

class Application;
class Config;
class timeline;

// Raised out of a session's construction when sign-in is cancelled or fails.
struct AccountSetupCancelled : std::runtime_error {
    AccountSetupCancelled() : std::runtime_error("Account setup cancelled") {}
    using std::runtime_error::runtime_error;
};

class mastodon {
public:
    // Opens the account's store (folder account<index>).
    mastodon(Application& app, int index);
    virtual ~mastodon() = default;

    Application* app = nullptr;
    // The folder number this session was built for; never changes.
    const int index;
    std::shared_ptr<Config> prefs;
    // The account's folder, account<index> inside the configuration folder.
    std::string confpath;

    // The backend; empty until sign-in has completed.
    std::shared_ptr<PlatformAccount> _platform;
    // The signed-in user (on Mastodon the verified account, raw object kept).
    UserPtr me;

    // Every timeline of the account, hidden ones included, in display order.
    // Changed and walked from other threads than the GUI thread under timelines_lock.
    std::vector<std::shared_ptr<timeline>> timelines;
    mutable std::recursive_mutex timelines_lock;
    // Set by the main window; read by load workers, hence atomic.
    std::atomic<std::shared_ptr<timeline>> currentTimeline;
    // The selected row of the timeline list: an index into list_timelines().
    std::atomic<int> currentIndex{0};
    // Set (once) when the last timeline of the account completes a load.
    std::atomic<bool> ready{false};

    // The timelines whose hide flag equals `hidden`, in the order of `timelines`.
    std::vector<std::shared_ptr<timeline>> list_timelines(bool hidden = false) const;
    // list_timelines()[row], or nothing when the row is outside the list.
    std::shared_ptr<timeline> visible_timeline_at(int row) const;
    std::shared_ptr<timeline> get_timeline_by_type(std::string_view type) const;
    std::shared_ptr<timeline> get_first_timeline() const;
    // A copy of `timelines`, taken under the lock.
    std::vector<std::shared_ptr<timeline>> timelines_snapshot() const;
    // Appends a timeline under the lock; false when it is already there.
    bool append_timeline(const std::shared_ptr<timeline>& tl);
    // Drops a timeline under the lock; false when it was not there.
    bool remove_timeline(const std::shared_ptr<timeline>& tl);

    // "mastodon" or "bluesky" (the platform_type preference; Mastodon when unset).
    std::string platform_type() const;
    // The signed-in user's id and handle, empty before sign-in.
    std::string me_id() const;
    std::string me_acct() const;

    bool supports_feature(std::string_view feature) const;
    std::shared_ptr<UserCache> user_cache() const;
    // The mentions fetch of the mentions timeline, forwarded to the backend.
    std::vector<StatusPtr> get_mentions(int limit = 40, const FetchOptions& options = {});

    // Called once by each timeline when its first load completed in any way.
    // Before start_initial_load_count it changes nothing.
    void _on_timeline_initial_load_complete();
    // End of construction: counts the visible timelines still loading; when none
    // are, starts the user stream at once (with streaming on).
    void start_initial_load_count();
    // The account's user stream; the live-stream code fills it in.
    virtual void start_stream() {}

private:
    int _pending_initial_loads = 0;
    bool _counting_initial_loads = false;
    std::mutex _initial_loads_lock;
    bool streaming_on() const;
};

// The store name of folder account<index>: "Vantry/account<N>", or "account<N>" in portable mode.
std::string account_store_name(int index);

// A server address passes when it is not blank and its host is non-empty and
// either contains "." or starts with "localhost".
bool is_valid_instance_url(const std::string& url);

}  // namespace vantry
