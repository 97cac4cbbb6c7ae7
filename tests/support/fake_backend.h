// A scripted account backend for timeline and session tests: it serves pages
// from in-memory feeds (ids compared as numbers, newest first), or answers the
// next scripted page, error or delay, and records every call.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "models/timeline_item.h"
#include "platforms/base.h"

namespace vantry::test {

// One scripted answer of an operation.
struct FakeAnswer {
    std::vector<TimelineItem> items;
    std::exception_ptr error;            // thrown instead of answering
    std::chrono::milliseconds delay{0};  // waited before answering
    std::function<void()> during;        // run inside the call (e.g. push an item)
    bool hold = false;                   // wait until release_held()

    static FakeAnswer page(std::vector<TimelineItem> items) {
        FakeAnswer a;
        a.items = std::move(items);
        return a;
    }
    template <typename E>
    static FakeAnswer fail(E error) {
        FakeAnswer a;
        a.error = std::make_exception_ptr(std::move(error));
        return a;
    }
};

struct FakeCall {
    std::string op;       // "home", "user", "bookmarks", ...
    std::string subject;  // user id, list id, query, URL...
    int limit = 0;
    FetchOptions options;
};

class FakeBackend : public PlatformAccount {
  public:
    // All features on for "mastodon"; only quoting for "bluesky".
    FakeBackend(Application& app, const std::string& platform = "mastodon");

    // Items an operation serves (newest first) when nothing is scripted; paged by
    // limit, since_id and max_id like a server.
    void set_feed(const std::string& op, std::vector<TimelineItem> items);
    // Puts items at the top of a feed (new posts arriving on the server).
    void add_to_feed(const std::string& op, std::vector<TimelineItem> newest_first);
    // The next call of `op` answers this instead of its feed.
    void script(const std::string& op, FakeAnswer answer);
    void release_held();
    // Blocks until a call of `op` is held inside the backend.
    void wait_until_held();

    std::vector<FakeCall> calls() const;
    std::vector<FakeCall> calls_of(const std::string& op) const;
    void clear_calls();

    StatusContext context;
    std::exception_ptr context_error;
    std::map<std::string, StatusPtr> posts;  // get_status
    std::vector<UserPtr> list_members;
    std::vector<UserPtr> users;  // search_users

    // The answer of an operation (what the overrides below call).
    std::vector<TimelineItem> fetch(const std::string& op, const std::string& subject, int limit,
                                    const FetchOptions& options);

    std::vector<StatusPtr> get_home_timeline(int limit, const FetchOptions& options) override;
    std::vector<StatusPtr> get_mentions(int limit, const FetchOptions& options) override;
    std::vector<NotificationPtr> get_notifications(int limit, const FetchOptions& options) override;
    std::vector<json> get_conversations(int limit, const FetchOptions& options) override;
    std::vector<StatusPtr> get_favourites(int limit, const FetchOptions& options) override;
    std::vector<StatusPtr> get_user_statuses(const std::string& user_id, int limit,
                                             const FetchOptions& options) override;
    std::vector<StatusPtr> get_list_timeline(const std::string& list_id, int limit,
                                             const FetchOptions& options) override;
    std::vector<StatusPtr> search_statuses(const std::string& query, int limit,
                                           const FetchOptions& options) override;
    StatusPtr get_status(const std::string& status_id) override;
    StatusContext get_status_context(const std::string& status_id) override;
    StatusPtr post(const std::string& text, const std::optional<std::string>& reply_to_id,
                   const std::optional<std::string>& visibility,
                   const std::optional<std::string>& spoiler_text, const json& options) override;
    bool boost(const std::string&) override { return true; }
    bool unboost(const std::string&) override { return true; }
    bool favourite(const std::string&) override { return true; }
    bool unfavourite(const std::string&) override { return true; }
    bool delete_status(const std::string&) override { return true; }
    UserPtr get_user(const std::string& user_id) override;
    std::vector<UserPtr> search_users(const std::string& query, int limit) override;
    bool follow(const std::string&) override { return true; }
    bool unfollow(const std::string&) override { return true; }
    bool block(const std::string&) override { return true; }
    bool unblock(const std::string&) override { return true; }
    bool mute(const std::string&) override { return true; }
    bool unmute(const std::string&) override { return true; }
    std::vector<UserPtr> get_followers(const std::string&, int, int) override { return {}; }
    std::vector<UserPtr> get_following(const std::string&, int, int) override { return {}; }
    std::vector<UserPtr> get_list_members(const std::string& list_id) override;
    // The kinds only one network offers (bookmarks, local, federated, instance,
    // remote_user, pinned, scheduled, quotes on "mastodon"; feed on "bluesky"), served
    // from the feeds of the same names.
    std::optional<KindFetchFn> kind_fetch(const std::string& kind, const json& subject) override;
    // A post with the id of the conversation's `last_status`, when it has one.
    StatusPtr conversation_last_status(const json& conversation) override;

    void set_me(UserPtr user) { _me = std::move(user); }

  private:
    mutable std::mutex lock_;
    std::condition_variable cv_;
    std::map<std::string, std::vector<TimelineItem>> feeds_;
    std::map<std::string, std::deque<FakeAnswer>> scripts_;
    std::vector<FakeCall> calls_;
    bool released_ = false;
    int held_ = 0;
};

// Records for tests.
UserPtr make_user(const std::string& id, const std::string& acct,
                  const std::string& display_name = {});
StatusPtr make_post(const std::string& id, const UserPtr& author, const std::string& text = {});
NotificationPtr make_notification(const std::string& id, const std::string& type,
                                  const UserPtr& account, StatusPtr status = nullptr);
// Posts with ids from `first` down to `first - count + 1` (newest first).
std::vector<TimelineItem> make_posts(int first, int count, const UserPtr& author);

}  // namespace vantry::test
