// mastodon: the session of one account folder, for both networks.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/application_lookups.h"
#include "platforms/base.h"

namespace vantry {

class Application;
class AtProtoClient;
class Config;
class MastodonClient;
class MastodonStreamListener;
struct RemoteApis;
class timeline;
struct StreamEvent;
struct StreamRun;

// Raised out of a session's construction when sign-in is cancelled or fails.
struct AccountSetupCancelled : std::runtime_error {
    AccountSetupCancelled() : std::runtime_error("Account setup cancelled") {}
    using std::runtime_error::runtime_error;
};

class mastodon : public LookupAccount, public std::enable_shared_from_this<mastodon> {
  public:
    // Opens the account's store (folder account<index>). The whole bring-up of an
    // account (sign-in, backend, timelines, refresh thread) is make_session.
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
    // The signed-in client: `api` on Mastodon, `bluesky_api` on Bluesky.
    std::shared_ptr<MastodonClient> api;
    std::shared_ptr<AtProtoClient> bluesky_api;
    int max_chars = 500;
    std::string default_visibility = "public";
    // Clients of other instances without sign-in, by instance URL, under the
    // store's own lock. This session's backend fills it: they belong to the session
    // that asked for them, whichever account is current.
    const std::shared_ptr<RemoteApis> remote_apis;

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
    // --- the user stream (streaming.cpp) ---
    // Mastodon only: starts the stream thread once; it runs until the program ends.
    virtual void start_stream();
    // One event of the user stream, handed to the listener.
    void _handle_stream_event(StreamEvent event);
    std::mutex _stream_lock;
    bool _stream_started = false;
    std::shared_ptr<StreamRun> stream_thread;
    std::shared_ptr<MastodonStreamListener> stream_listener;

    // --- bring-up (make_session runs these in order) ---
    // Fills in the account's preference keys with their defaults.
    void apply_default_prefs();
    // Asks for the network when none is stored; signs in on it.
    void sign_in();
    void _init_mastodon(int index);
    void _init_bluesky(int index);
    void _prompt_follow_vantry();
    // Takes the place of current account when it is free and titles the window.
    void take_current_place(const std::shared_ptr<mastodon>& self);
    // The built-in timelines in the stored order, then the saved ones.
    void create_builtin_timelines();
    void restore_saved_timelines();
    // The end of construction: the window's lists, the first-load count, the refresh thread.
    void finish_construction(const std::shared_ptr<mastodon>& self);
    // Closes the backend (and with it the timeline cache); ends the refresh thread.
    void cleanup();

    // --- action front: each forwards to the backend ---
    // Every failure is spoken; null (a failed send) then.
    StatusPtr post(const std::string& text, const std::optional<std::string>& id = std::nullopt,
                   const std::optional<std::string>& visibility = std::nullopt,
                   const std::optional<std::string>& spoiler_text = std::nullopt,
                   const json& options = json::object());
    bool boost(const std::string& id);
    bool unboost(const std::string& id);
    StatusPtr quote(const UniversalStatus& status, const std::string& text,
                    const std::optional<std::string>& visibility = std::nullopt,
                    const std::optional<std::string>& language = std::nullopt);
    StatusPtr edit(const std::string& status_id, const std::string& text,
                   const std::optional<std::string>& visibility = std::nullopt,
                   const std::optional<std::string>& spoiler_text = std::nullopt,
                   const std::optional<std::vector<std::string>>& media_ids = std::nullopt,
                   const std::optional<std::string>& language = std::nullopt,
                   const json& options = json::object());
    bool favourite(const std::string& id);
    bool unfavourite(const std::string& id);
    // A user name (not only digits) is resolved first; nothing when not found.
    std::optional<bool> follow(const std::string& user_id);
    std::optional<bool> unfollow(const std::string& user_id);
    std::optional<bool> block(const std::string& user_id);
    std::optional<bool> unblock(const std::string& user_id);
    std::optional<bool> mute(const std::string& user_id);
    std::optional<bool> unmute(const std::string& user_id);
    UserPtr get_user(const std::string& user_id);
    std::vector<UserPtr> search_users(const std::string& query, int limit = 40);
    bool accept_follow_request(const std::string& user_id);
    bool reject_follow_request(const std::string& user_id);
    bool mute_conversation(const std::string& status_id);
    bool unmute_conversation(const std::string& status_id);

    // --- follower lists. A page that fails raises an error: a short list would
    // read as fewer followers (and "not following me" as everyone).
    std::vector<UserPtr> followers(const std::string& id);
    std::vector<UserPtr> following(const std::string& id);
    std::vector<UserPtr> mutual_following();
    std::vector<UserPtr> not_following();
    std::vector<UserPtr> not_following_me();
    std::vector<UserPtr> havent_posted();

    // --- LookupAccount ---
    UserPtr lookup_me() const override { return me; }
    PlatformAccount* lookup_platform() const override { return _platform.get(); }
    std::vector<std::vector<StatusPtr>> lookup_timeline_items() const override;
    UserPtr lookup_full_user(const std::string& user_id) override { return get_user(user_id); }

    // --- refresh thread ---
    // One pass of the refresh thread; false when an error ends the thread.
    bool refresh_pass();
    // Waits `minutes` (the update_time preference); false when cleanup ended the wait.
    bool wait_refresh(double minutes);

  private:
    int _pending_initial_loads = 0;
    bool counting_initial_loads_ = false;
    std::mutex _initial_loads_lock;
    bool streaming_on() const;
    std::optional<std::string> resolve_user_id(const std::string& user_id);

    std::mutex refresh_lock_;
    std::condition_variable refresh_cv_;
    bool refresh_stopped_ = false;
};

// The session of folder account<index>, brought up in full: preferences, network
// choice and sign-in, backend, timelines, current account, refresh thread. Throws
// AccountSetupCancelled when the sign-in is cancelled or fails.
std::shared_ptr<mastodon> make_session(Application& app, int index);

// The refresh loop of one session (a daemon thread): waits update_time minutes,
// then refreshes every timeline, keeps the stream going, pushes the home read
// position and fetches the users the user cache lacks.
void timelineThread(std::shared_ptr<mastodon> account);

// Where the refresh thread runs: a detached thread by default; tests replace it.
using SessionThreadRunner = std::function<void(std::function<void()>)>;
void set_session_thread_runner(SessionThreadRunner runner);
// How long one minute of update_time lasts (tests shorten it).
void set_refresh_minute_for_tests(std::chrono::milliseconds minute);

// The title of the window for the current account.
std::string account_window_title(const std::string& acct);

// The store name of folder account<index>: "Vantry/account<N>", or "account<N>" in portable mode.
std::string account_store_name(int index);

// A server address passes when it is not blank and its host is non-empty and
// either contains "." or starts with "localhost". An "http://" address passes only
// for this computer (localhost, 127.0.0.0/8, ::1): nothing secret goes out in clear.
bool is_valid_instance_url(const std::string& url);
// The host of an address is this computer.
bool is_loopback_url(const std::string& url);
// Starts with "http://" (any case).
bool is_cleartext_url(const std::string& url);

}  // namespace vantry
