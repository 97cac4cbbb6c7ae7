/*
 * Plays the part of a platform server for tests by answering timeline reads from memory. The typed
 * getters go through fetch, which logs the call and then uses the next scripted answer for that
 * operation or, with none queued, pages through the stored feed; the getter keeps the items of its
 * own type. Logs, feeds, scripts and the hold state share one lock, so a test can inspect or
 * change them while another thread is loading. To catch a load midway, a test scripts a held
 * answer, waits until it is held, and then releases it. The free functions at the end build the
 * users, posts and notifications that fill the feeds.
 */
#include "support/fake_backend.h"

#include <algorithm>
#include <thread>

#include "timeline.h"

namespace vantry::test {

namespace {

// Bluesky stops at quote posts; other platform names get the whole chain of features as well.
PlatformFeatures features_of(const std::string& platform) {
    PlatformFeatures f;
    f.supports_quote_posts = true;
    if (platform == "bluesky") return f;
    f.supports_visibility = f.supports_content_warning = f.supports_polls = f.supports_lists =
        f.supports_direct_messages = f.supports_media_attachments = f.supports_scheduling =
            f.supports_editing = true;
    return f;
}

// Ids compared as numbers when both are numbers, else as text.
bool newer(const std::string& a, const std::string& b) {
    // stoll throws on text without leading digits and on numbers too large, and both cases fall
    // through to the text comparison. The length check turns away ids such as "12ab", of which
    // stoll would read only 12. As numbers "10" is newer than "9"; as text it would be older.
    try {
        std::size_t pa = 0, pb = 0;
        long long x = std::stoll(a, &pa), y = std::stoll(b, &pb);
        if (pa == a.size() && pb == b.size()) return x > y;
    } catch (...) {
    }
    return a > b;
}

// Keeps the order and silently drops items of another type, so a feed may hold mixed items.
template <typename Ptr>
std::vector<Ptr> only(const std::vector<TimelineItem>& items) {
    std::vector<Ptr> out;
    for (const auto& i : items)
        if (auto p = std::get_if<Ptr>(&i)) out.push_back(*p);
    return out;
}

}  // namespace

FakeBackend::FakeBackend(Application& app, const std::string& platform)
    : PlatformAccount(app, 0, platform, features_of(platform)) {
    user_cache = std::make_shared<UserCache>();
}

void FakeBackend::set_feed(const std::string& op, std::vector<TimelineItem> items) {
    std::lock_guard g(lock_);
    feeds_[op] = std::move(items);
}

// Goes in front of what is there, keeping the feed newest first; an operation without a feed gets
// one.
void FakeBackend::add_to_feed(const std::string& op, std::vector<TimelineItem> newest_first) {
    std::lock_guard g(lock_);
    auto& feed = feeds_[op];
    feed.insert(feed.begin(), newest_first.begin(), newest_first.end());
}

// Answers queue up per operation and each serves one fetch; when they run out, the stored feed
// answers again.
void FakeBackend::script(const std::string& op, FakeAnswer answer) {
    std::lock_guard g(lock_);
    scripts_[op].push_back(std::move(answer));
}

// Nothing here sets the flag back, so held answers fetched after this go straight through.
void FakeBackend::release_held() {
    std::lock_guard g(lock_);
    released_ = true;
    cv_.notify_all();
}

// Blocks without a time limit, so call it before release_held: once released, a held answer raises
// and lowers the count under one lock and this wait would not see it.
void FakeBackend::wait_until_held() {
    std::unique_lock g(lock_);
    cv_.wait(g, [this] { return held_ > 0; });
}

// Returns a copy, so the caller can go through it while other threads add calls.
std::vector<FakeCall> FakeBackend::calls() const {
    std::lock_guard g(lock_);
    return calls_;
}

std::vector<FakeCall> FakeBackend::calls_of(const std::string& op) const {
    std::lock_guard g(lock_);
    std::vector<FakeCall> out;
    for (const auto& c : calls_)
        if (c.op == op) out.push_back(c);
    return out;
}

void FakeBackend::clear_calls() {
    std::lock_guard g(lock_);
    calls_.clear();
}

std::vector<TimelineItem> FakeBackend::fetch(const std::string& op, const std::string& subject,
                                             int limit, const FetchOptions& options) {
    FakeAnswer answer;
    bool scripted = false;
    {
        // The call is logged before anything can block or throw, so a held or failed load still
        // shows up. The answer is moved out and the lock is dropped at the end of this block,
        // leaving other threads free to use the backend meanwhile.
        std::lock_guard g(lock_);
        calls_.push_back(FakeCall{op, subject, limit, options});
        auto it = scripts_.find(op);
        if (it != scripts_.end() && !it->second.empty()) {
            answer = std::move(it->second.front());
            it->second.pop_front();
            scripted = true;
        }
    }
    if (scripted) {
        if (answer.hold) {
            std::unique_lock g(lock_);
            ++held_;
            cv_.notify_all();
            // The wait gives up the lock while it sleeps, which is what lets release_held get in.
            cv_.wait(g, [this] { return released_; });
            --held_;
        }
        if (answer.delay.count() > 0) std::this_thread::sleep_for(answer.delay);
        // Runs without the lock, so it may call methods here that take it, such as add_to_feed. It
        // also runs when the answer carries an error, just before that is thrown.
        if (answer.during) answer.during();
        if (answer.error) std::rethrow_exception(answer.error);
        // Scripted items are returned as they are; the limit and the paging ids do not apply to
        // them.
        return answer.items;
    }
    std::lock_guard g(lock_);
    std::vector<TimelineItem> out;
    auto it = feeds_.find(op);
    if (it == feeds_.end()) return out;
    for (const auto& item : it->second) {
        const std::string id = item_id(item);
        // Both bounds are exclusive: from 5, 4, 3, 2 with since_id 3 and max_id 5, only 4 is
        // returned.
        if (options.since_id && !newer(id, *options.since_id)) continue;
        if (options.max_id && !newer(*options.max_id, id)) continue;
        out.push_back(item);
        // A limit of 0 or less means no limit. The feed is newest first, so a cut keeps the newest
        // matches.
        if (limit > 0 && static_cast<int>(out.size()) >= limit) break;
    }
    return out;
}

std::vector<StatusPtr> FakeBackend::get_home_timeline(int limit, const FetchOptions& o) {
    return only<StatusPtr>(fetch("home", "", limit, o));
}
std::vector<StatusPtr> FakeBackend::get_mentions(int limit, const FetchOptions& o) {
    return only<StatusPtr>(fetch("mentions", "", limit, o));
}
std::vector<NotificationPtr> FakeBackend::get_notifications(int limit, const FetchOptions& o) {
    return only<NotificationPtr>(fetch("notifications", "", limit, o));
}
std::vector<json> FakeBackend::get_conversations(int limit, const FetchOptions& o) {
    std::vector<json> out;
    // Conversations are stored as wrapped objects, and the caller gets the raw JSON inside.
    for (const auto& obj : only<ObjectPtr>(fetch("conversations", "", limit, o)))
        out.push_back(obj->raw);
    return out;
}
std::vector<StatusPtr> FakeBackend::get_favourites(int limit, const FetchOptions& o) {
    return only<StatusPtr>(fetch("favourites", "", limit, o));
}
std::vector<StatusPtr> FakeBackend::get_user_statuses(const std::string& user_id, int limit,
                                                      const FetchOptions& o) {
    return only<StatusPtr>(fetch("user", user_id, limit, o));
}
std::vector<StatusPtr> FakeBackend::get_list_timeline(const std::string& list_id, int limit,
                                                      const FetchOptions& o) {
    return only<StatusPtr>(fetch("list", list_id, limit, o));
}
std::vector<StatusPtr> FakeBackend::search_statuses(const std::string& query, int limit,
                                                    const FetchOptions& o) {
    return only<StatusPtr>(fetch("search", query, limit, o));
}

StatusPtr FakeBackend::get_status(const std::string& status_id) {
    std::lock_guard g(lock_);
    // Logged even when the post is unknown, with 0 and empty options because this call has no
    // paging.
    calls_.push_back(FakeCall{"get_status", status_id, 0, {}});
    auto it = posts.find(status_id);
    return it == posts.end() ? nullptr : it->second;
}

StatusContext FakeBackend::get_status_context(const std::string& status_id) {
    std::lock_guard g(lock_);
    calls_.push_back(FakeCall{"context", status_id, 0, {}});
    if (context_error) std::rethrow_exception(context_error);
    return context;
}

// Echoes the text back under a fixed id and ignores the other arguments; the post is neither
// logged nor put into a feed.
StatusPtr FakeBackend::post(const std::string& text, const std::optional<std::string>&,
                            const std::optional<std::string>&, const std::optional<std::string>&,
                            const json&) {
    return make_post("9999", _me, text);
}

UserPtr FakeBackend::get_user(const std::string& user_id) {
    std::lock_guard g(lock_);
    for (const auto& u : users)
        if (u->id == user_id) return u;
    return nullptr;
}

std::vector<UserPtr> FakeBackend::search_users(const std::string& query, int limit) {
    std::lock_guard g(lock_);
    calls_.push_back(FakeCall{"search_users", query, limit, {}});
    std::vector<UserPtr> out;
    // The whole handle has to match. Unlike in fetch, a limit of 0 returns nobody.
    for (const auto& u : users)
        if (u->acct == query && static_cast<int>(out.size()) < limit) out.push_back(u);
    return out;
}

std::vector<UserPtr> FakeBackend::get_list_members(const std::string& list_id) {
    // Called for its log entry and for a scripted hold, delay or error; the items are thrown away.
    // It takes the lock itself, so the lock below comes after it.
    fetch("list_members", list_id, 0, {});
    std::lock_guard g(lock_);
    return list_members;
}

std::optional<KindFetchFn> FakeBackend::kind_fetch(const std::string& kind, const json& subject) {
    static const std::vector<std::string> mastodon_only = {"bookmarks", "local",       "federated",
                                                           "instance",  "remote_user", "pinned",
                                                           "scheduled", "quotes"};
    const bool bluesky = platform_name == "bluesky";
    const bool known =
        std::find(mastodon_only.begin(), mastodon_only.end(), kind) != mastodon_only.end();
    // A feed exists only on Bluesky and the listed kinds only elsewhere: "bookmarks" on Bluesky
    // and "feed" on Mastodon both give nothing.
    if (kind == "feed" ? !bluesky : (!known || bluesky)) return std::nullopt;
    auto text = [&](const char* key) {
        return subject.is_object() && subject.contains(key) && subject[key].is_string()
                   ? subject[key].get<std::string>()
                   : std::string();
    };
    std::string about;
    if (kind == "instance" || kind == "feed" || kind == "quotes")
        about = subject.is_string() ? subject.get<std::string>() : "";
    // A missing part stays empty but keeps its separator, so a subject with only the username
    // carol is logged as "|carol|".
    if (kind == "remote_user") about = text("url") + "|" + text("username") + "|" + text("filter");
    // The kind and subject text are copied in, since the arguments may be gone when this is
    // called. The backend is held by plain pointer and has to outlive the function.
    return KindFetchFn([this, kind, about](int limit, const FetchOptions& o) {
        // Only the two ids are passed on, so other options do not appear in the logged call.
        FetchOptions paging;
        paging.since_id = o.since_id;
        paging.max_id = o.max_id;
        return fetch(kind, about, limit, paging);
    });
}

StatusPtr FakeBackend::conversation_last_status(const json& conversation) {
    if (!conversation.is_object() || !conversation.contains("last_status") ||
        !conversation["last_status"].is_object())
        return nullptr;
    // Only the id is taken from the JSON; the author is the account's own user and the text is the
    // default.
    return make_post(conversation["last_status"].value("id", ""), _me);
}

UserPtr make_user(const std::string& id, const std::string& acct, const std::string& display_name) {
    auto u = std::make_shared<UniversalUser>();
    u->id = id;
    u->acct = acct;
    u->username = acct.substr(0, acct.find('@'));
    u->display_name = display_name.empty() ? acct : display_name;
    u->_platform = "mastodon";
    return u;
}

StatusPtr make_post(const std::string& id, const UserPtr& author, const std::string& text) {
    auto s = std::make_shared<UniversalStatus>();
    s->id = id;
    s->account = author;
    // Without a text, post 12 reads "post 12". The HTML content is the same text in a paragraph,
    // with no escaping.
    s->text = text.empty() ? "post " + id : text;
    s->content = "<p>" + s->text + "</p>";
    s->created_at = std::chrono::system_clock::now();
    s->_platform = "mastodon";
    return s;
}

// The status may be null, for kinds that concern only an account.
NotificationPtr make_notification(const std::string& id, const std::string& type,
                                  const UserPtr& account, StatusPtr status) {
    auto n = std::make_shared<UniversalNotification>();
    n->id = id;
    n->type = type;
    n->account = account;
    n->status = std::move(status);
    n->created_at = std::chrono::system_clock::now();
    n->_platform = "mastodon";
    return n;
}

std::vector<TimelineItem> make_posts(int first, int count, const UserPtr& author) {
    std::vector<TimelineItem> out;
    // Ids count down, so the result is newest first as a feed expects: first 10 and count 3 give
    // 10, 9, 8.
    for (int i = 0; i < count; ++i) out.emplace_back(make_post(std::to_string(first - i), author));
    return out;
}

}  // namespace vantry::test
