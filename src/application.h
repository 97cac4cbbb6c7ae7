// Application: the program's one object of global state: preferences, the
// configuration folder, the account sessions, error reports and timeline flags.
#pragma once

#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "config.h"
#include "core/shared_slot.h"
#include "core/ui_port.h"
#include "mastodon_api.h"
#include "timelines/timeline_settings.h"

namespace vantry {

class Application {
  public:
    // Builds the session of one folder; replaced by the real account session and by tests.
    using SessionFactory = std::function<std::shared_ptr<mastodon>(Application&, int index)>;

    // The sessions in folder order. Changed on the GUI thread only, under the accounts
    // lock; the GUI thread reads it as it is, other threads through accounts_snapshot.
    std::vector<std::shared_ptr<mastodon>> accounts;
    std::shared_ptr<Config> prefs;
    std::string confpath;
    // Replaced on the GUI thread, read from any thread.
    SharedSlot<mastodon> currentAccount;
    // The switches of every timeline; read or changed only under
    // timeline_settings_lock() (timelines made on workers read them).
    std::list<TimelineSettings> timeline_settings;
    // The global user list that the user database command shows, shared with the
    // viewers showing it; nothing adds to it (each session keeps its own user cache).
    std::shared_ptr<std::vector<UserPtr>> users = std::make_shared<std::vector<UserPtr>>();
    bool _initialized = false;

    // Seams filled by start-up (and tests).
    std::shared_ptr<UiPort> ui;
    SessionFactory session_factory;
    std::function<void()> register_invisible_keys;  // the main window's, when the interface is on
    std::function<void()> update_check;             // the silent update check, when one exists

    void load();
    // Creates the session of folder account<index> on this thread and appends it.
    // Without an index it takes the next free folder. Returns the session or nothing.
    std::shared_ptr<mastodon> add_session(std::optional<int> index = std::nullopt);

    void save_timeline_settings();
    void load_timeline_settings();
    // A copy of the record of an account's timeline, made when missing.
    TimelineSettings get_timeline_settings(const std::string& account_id, const std::string& name);
    // Changes that record (made when missing) under the lock; returns the new record.
    TimelineSettings update_timeline_settings(const std::string& account_id,
                                              const std::string& name,
                                              const std::function<void(TimelineSettings&)>& change);

    // A fresh empty list; a viewer still showing the old one keeps it.
    void clean_users() { users = std::make_shared<std::vector<UserPtr>>(); }
    void save_users() {}

    // The first session to finish its construction becomes current (atomic).
    void offer_current_account(const std::shared_ptr<mastodon>& session);

    // Message boxes: 1 for Yes, 2 for No. The plain forms are GUI-thread only; the
    // _from_thread forms wait for the GUI thread's answer, or ask inline on it.
    int question(const std::string& title, const std::string& text);
    int question_from_thread(const std::string& title, const std::string& text);
    void alert(const std::string& message, const std::string& caption = {});
    void alert_from_thread(const std::string& message, const std::string& caption = {});

    // Logs, speaks, sounds and lists a failure. Any thread.
    void handle_error(const std::exception& error, const std::string& name = "Unknown");
    // How many errors handle_error has reported on the calling thread so far: a
    // caller tells by it whether a call it made reported its own failure.
    static unsigned long errors_reported_on_this_thread();
    void handle_error(std::exception_ptr error, const std::string& name = "Unknown");

    // Opens an http, https or mailto address in the browser; refuses anything else.
    bool openURL(const std::string& url);

    // The error reports of this run, oldest first.
    std::vector<std::string> errors() const;
    std::mutex& timeline_settings_lock() { return timeline_settings_lock_; }

    // A copy of `accounts`, taken under its lock (any thread).
    std::vector<std::shared_ptr<mastodon>> accounts_snapshot() const;

    // The accounts preference as a safe loop bound.
    int account_count() const;

  private:
    void offer_unfinished_accounts();
    void remove_account_folder(int folder, int count);
    std::string timelinecache_path() const;

    mutable std::mutex accounts_lock_;
    mutable std::mutex errors_lock_;
    std::vector<std::string> errors_;
    TimelineSettings& timeline_settings_locked(const std::string& account_id,
                                               const std::string& name);
    std::mutex timeline_settings_lock_;
};

Application& get_app();

// The result of probing one account folder without writing to it.
struct UnfinishedProbe {
    bool unfinished = false;
    std::string network;
    std::string details;
};
UnfinishedProbe probe_unfinished_account(int folder);
bool probe_configured_account(int folder);

// Most account folders the program will walk, whatever the preference says.
inline constexpr int kMaxAccounts = 100;

}  // namespace vantry
