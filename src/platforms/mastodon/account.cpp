/*
 * Carries out the operations of one signed-in Mastodon account. A typical method builds a
 * parameter object, calls the MastodonClient in `api`, converts the answer to Universal records
 * and adds the users it saw to `user_cache`. Timelines share paging_params and convert_statuses,
 * while favourites and bookmarks remember their last answer between calls, guarded by
 * remembered_mutex_. Failures are handled in two ways: some methods turn a MastodonError into
 * false, null or an empty list, others let it reach the caller. kind_fetch hands out closures that
 * hold `this`, so the account must outlive them.
 */
#include "platforms/mastodon/account.h"

#include <set>

#include "application.h"
#include "config.h"
#include "core/url_text.h"
#include "platforms/mastodon/models.h"
#include "platforms/mastodon/scheduled_status.h"

namespace vantry {

namespace {

// Registers the platform as part of the program's static initialisation. The comma expression
// makes the call and then yields the value for the constant.
const bool registered_at_load = (register_mastodon_platform(), true);

// Copies the caller's extra parameters without the null ones. The result is always an object, even
// for null input, so callers can add members at once; what they write afterwards replaces an extra
// of the same name.
json with_extra(const json& extra) {
    json p = json::object();
    if (extra.is_object())
        for (auto it = extra.begin(); it != extra.end(); ++it)
            if (!it.value().is_null()) p[it.key()] = it.value();
    return p;
}

}  // namespace

void register_mastodon_platform() { register_platform<MastodonAccount>("mastodon"); }

// Servers may write ids as text or as numbers, and both give the same text: "42" and 42 become
// "42". The unsigned test must come first, since is_number_integer is also true for unsigned
// values and an id above the signed range would then be misread. Null gives an empty text.
std::string mastodon_id_text(const json& id) {
    if (id.is_string()) return id.get<std::string>();
    if (id.is_number_unsigned()) return std::to_string(id.get<std::uint64_t>());
    if (id.is_number_integer()) return std::to_string(id.get<std::int64_t>());
    if (id.is_null()) return {};
    return id.dump();
}

// Returns a reference to one function object shared by the whole program, so that it can be
// assigned from outside. The constructor reads it once, so it must be set before an account is
// made; while it is empty, accounts get no timeline cache.
MastodonAccount::TimelineCacheOpener& MastodonAccount::timeline_cache_opener() {
    static TimelineCacheOpener opener;
    return opener;
}

// A null `remote_apis` is replaced by a new, empty set, so the member is never null after
// construction.
MastodonAccount::MastodonAccount(Application& app, int index, std::shared_ptr<MastodonClient> api,
                                 const json& me, std::string confpath, int max_chars,
                                 std::shared_ptr<Config> prefs,
                                 std::shared_ptr<RemoteApis> remote_apis)
    : PlatformAccount(app, index, "mastodon",
                      PlatformFeatures{true, true, true, true, true, true, true, true, true}),
      api(std::move(api)),
      remote_apis(remote_apis ? std::move(remote_apis) : std::make_shared<RemoteApis>()),
      confpath(std::move(confpath)),
      _prefs(std::move(prefs)) {
    _me = mastodon_user_to_universal(me);
    // The account's id is needed just below for both caches, so construction stops here when the
    // user cannot be read.
    if (!_me) throw Error("The signed-in account could not be read");
    _max_chars = max_chars;
    // `this->confpath` is needed: the parameter of the same name was moved from in the initialiser
    // list.
    user_cache = std::make_shared<UserCache>(this->confpath, "mastodon", _me->id);
    // The cache needs the application's preferences to be there. With them it is on unless the
    // setting says otherwise; without them it is off.
    bool cache_on = app.prefs && app.prefs->get_bool("timeline_cache_enabled", true);
    if (cache_on && timeline_cache_opener())
        set_timeline_cache(timeline_cache_opener()(this->confpath, _me->id));
    // The user's own default from `source.privacy` replaces "public" when it is a non-empty text.
    // post() falls back to this value when its caller names no visibility.
    default_visibility = "public";
    if (me.is_object() && me.contains("source") && me["source"].is_object()) {
        const json& source = me["source"];
        if (source.contains("privacy") && source["privacy"].is_string() &&
            !source["privacy"].get<std::string>().empty())
            default_visibility = source["privacy"].get<std::string>();
    }
}

// The explicit arguments are written after the extras and win over them: an extra `limit` of 5
// with a `limit` argument of 40 sends 40.
json MastodonAccount::paging_params(int limit, const FetchOptions& options) {
    json p = with_extra(options.extra);
    p["limit"] = limit;
    if (options.since_id) p["since_id"] = *options.since_id;
    if (options.max_id) p["max_id"] = *options.max_id;
    return p;
}

std::vector<StatusPtr> MastodonAccount::convert_statuses(const json& page, bool record_users) {
    auto statuses = mastodon_statuses_to_universal(page);
    if (record_users)
        for (const auto& s : statuses) user_cache->add_users_from_status(s);
    return statuses;
}

// Runs the call before returning, so the lambdas below may capture their arguments by reference.
// Only a MastodonError becomes false; other exceptions pass through. The server's answer is
// dropped, so a caller learns no more than success or failure.
bool MastodonAccount::action(const std::function<void()>& call) {
    try {
        call();
        return true;
    } catch (const MastodonError&) {
        return false;
    }
}

// --- Timelines

std::vector<StatusPtr> MastodonAccount::get_home_timeline(int limit, const FetchOptions& options) {
    // A 206 answer (feed being rebuilt) is a normal, possibly short, page.
    return convert_statuses(api->timeline_home(paging_params(limit, options)).data, true);
}

std::vector<StatusPtr> MastodonAccount::get_mentions(int limit, const FetchOptions& options) {
    json p = paging_params(limit, options);
    p["types"] = json::array({"mention"});
    json page = api->notifications(p).data;
    std::vector<StatusPtr> out;
    for (const auto& n : page) {
        // An entry without a post, or one that is not an object, is skipped instead of failing the
        // whole page.
        if (!n.is_object() || !n.contains("status") || !n["status"].is_object()) continue;
        // Some servers ignore types[] and send every kind of notification.
        if (n.value("type", json()) != "mention") continue;
        StatusPtr s = mastodon_status_to_universal(n["status"]);
        if (!s) continue;
        // The entry takes the notification's id, because this timeline is paged through the
        // notifications request, where `max_id` means a notification. The post's own id must be
        // saved before it is overwritten; actions on the post need that one.
        std::string nid = mastodon_id_text(n.value("id", json()));
        s->_notification_id = nid;
        s->_original_status_id = s->id;
        s->id = nid;
        user_cache->add_users_from_status(s);
        out.push_back(std::move(s));
    }
    return out;
}

std::vector<NotificationPtr> MastodonAccount::get_notifications(int limit,
                                                                const FetchOptions& options) {
    json p = paging_params(limit, options);
    // Mentions are left out unless the setting asks for them, and also when there are no
    // preferences. The exclusion replaces any `exclude_types` among the extras.
    bool with_mentions = _prefs && _prefs->get_bool("mentions_in_notifications", false);
    if (!with_mentions) p["exclude_types"] = json::array({"mention"});
    auto notifications = mastodon_notifications_to_universal(api->notifications(p).data);
    for (const auto& n : notifications) user_cache->add_users_from_notification(n);
    return notifications;
}

// Conversations are handed on as the server's JSON; conversation_last_status converts the post
// inside one.
std::vector<json> MastodonAccount::get_conversations(int limit, const FetchOptions& options) {
    json page = api->conversations(paging_params(limit, options)).data;
    return std::vector<json>(page.begin(), page.end());
}

// Fetches one page of favourites or bookmarks. A call without `max_id` starts from the top and
// remembers its answer; a later call with `max_id` follows the link in that answer, and the value
// of `max_id` itself is then not sent. Example: the first call stores page 1, the second fetches
// page 2 through page 1's link and stores page 2 in its place.
std::vector<StatusPtr> MastodonAccount::link_paged(bool bookmarks, int limit,
                                                   const FetchOptions& options) {
    // The remembered answer is copied under the lock and used after its release, so a slow request
    // does not hold up another thread that needs the mutex.
    std::optional<MastodonResponse> remembered;
    {
        std::lock_guard lock(remembered_mutex_);
        remembered = bookmarks ? _last_bookmarks_response : _last_favourites_response;
    }
    std::optional<MastodonResponse> answer;
    // With `max_id` but nothing remembered, the ordinary request below is made and `max_id` is
    // sent as a parameter.
    if (options.max_id && remembered) {
        // These lists are paged by the server's links, not by post ids.
        answer = api->fetch_next(*remembered);
        // No further link means the end of the list, so the remembered answer is dropped and the
        // page is empty.
        if (!answer) {
            std::lock_guard lock(remembered_mutex_);
            (bookmarks ? _last_bookmarks_response : _last_favourites_response).reset();
            return {};
        }
    } else {
        json p = paging_params(limit, options);
        answer = bookmarks ? api->bookmarks(p) : api->favourites(p);
    }
    {
        // The lock is taken again only to store the result. An empty page clears the slot, since
        // there is nothing to continue from.
        std::lock_guard lock(remembered_mutex_);
        auto& slot = bookmarks ? _last_bookmarks_response : _last_favourites_response;
        if (answer->data.empty())
            slot.reset();
        else
            slot = *answer;
    }
    return convert_statuses(answer->data, true);
}

std::vector<StatusPtr> MastodonAccount::get_favourites(int limit, const FetchOptions& options) {
    return link_paged(false, limit, options);
}

std::vector<StatusPtr> MastodonAccount::get_bookmarks(int limit, const FetchOptions& options) {
    return link_paged(true, limit, options);
}

// A failed request gives an empty list, so the caller cannot tell it from a user without pinned
// posts.
std::vector<StatusPtr> MastodonAccount::get_pinned_statuses(const FetchOptions&) {
    try {
        auto statuses =
            convert_statuses(api->account_statuses(_me->id, {{"pinned", true}}).data, true);
        for (auto& s : statuses) s->_pinned = true;
        return statuses;
    } catch (const MastodonError&) {
        return {};
    }
}

std::vector<StatusPtr> MastodonAccount::get_scheduled_statuses(const FetchOptions&) {
    json page;
    try {
        page = api->scheduled_statuses().data;
    } catch (const MastodonError&) {
        return {};
    }
    std::vector<StatusPtr> out;
    for (const auto& item : page) {
        if (!item.is_object()) continue;
        // The fields of the future post are in `params`; the id and the time belong to the entry
        // around it.
        json params =
            item.contains("params") && item["params"].is_object() ? item["params"] : json::object();
        // When `params` cannot be converted, a blank post is used, so the entry still appears with
        // its time and id.
        StatusPtr s = mastodon_status_to_universal(params);
        if (!s) s = std::make_shared<UniversalStatus>();
        // A scheduled post does not exist as a post yet, so it gets no post id or account. The
        // server's id for the entry goes into `_scheduled_id` below.
        s->id.clear();
        s->account = nullptr;
        std::string text = params.contains("text") && params["text"].is_string()
                               ? params["text"].get<std::string>()
                               : std::string();
        s->text = text;
        s->_platform = "mastodon";
        s->_scheduled = true;
        s->_scheduled_id = mastodon_id_text(item.value("id", json()));
        // An unreadable time leaves `_scheduled_at` as it was and keeps the entry.
        if (auto at = parse_datetime(item.value("scheduled_at", json()))) s->_scheduled_at = *at;
        if (!text.empty() && s->content.empty()) s->content = text;
        out.push_back(std::move(s));
    }
    return out;
}

std::vector<StatusPtr> MastodonAccount::get_user_statuses(const std::string& user_id, int limit,
                                                          const FetchOptions& options) {
    // The users are cached here, because user_statuses_page works on whatever client it is given
    // and does not touch the cache.
    auto out = user_statuses_page(*api, user_id, limit, options);
    for (const auto& s : out) user_cache->add_users_from_status(s);
    return out;
}

// Reads one page of a user's posts through the given client, with the pinned posts in front when
// they are asked for. A failure of the page itself goes to the caller; a failure of the pinned
// posts does not.
std::vector<StatusPtr> MastodonAccount::user_statuses_page(MastodonClient& client,
                                                           const std::string& user_id, int limit,
                                                           const FetchOptions& options) {
    json p = paging_params(limit, options);
    // A filter name not listed here changes nothing and gives the unfiltered page.
    const std::string filter = options.filter.value_or("");
    if (filter == "posts_no_replies")
        p["exclude_replies"] = true;
    else if (filter == "posts_with_media")
        p["only_media"] = true;
    else if (filter == "posts_no_boosts")
        p["exclude_reblogs"] = true;

    std::vector<StatusPtr> pinned;
    // Pinned posts are fetched only when options.pages() is false, so they are not put in front of
    // further pages again.
    if (options.include_pins && !options.pages()) {
        try {
            pinned = mastodon_statuses_to_universal(
                client.account_statuses(user_id, {{"pinned", true}, {"limit", 20}}).data);
            for (auto& s : pinned) s->_pinned = true;
        } catch (...) {
            // Pinned posts are a bonus: the page itself still comes.
            pinned.clear();
        }
    }
    auto page = mastodon_statuses_to_universal(client.account_statuses(user_id, p).data);
    // A pinned post can also turn up in the ordinary page. It is kept once, at the top: pins 7
    // with page 9, 7, 5 give 7, 9, 5.
    std::set<std::string> pinned_ids;
    for (const auto& s : pinned) pinned_ids.insert(s->id);
    std::vector<StatusPtr> out = pinned;
    for (auto& s : page)
        if (!pinned_ids.count(s->id)) out.push_back(std::move(s));
    return out;
}

std::vector<StatusPtr> MastodonAccount::get_list_timeline(const std::string& list_id, int limit,
                                                          const FetchOptions& options) {
    return convert_statuses(api->timeline_list(list_id, paging_params(limit, options)).data, true);
}

// Gives the fetch function for one of the extra timeline kinds, or nullopt for a kind that is not
// known here. The closures copy what they need out of `subject`, because that reference may be
// gone by the time they run. They also hold `this` without owning it.
std::optional<KindFetchFn> MastodonAccount::kind_fetch(const std::string& kind,
                                                       const json& subject) {
    if (kind == "bookmarks")
        return KindFetchFn(
            [this](int limit, const FetchOptions& o) { return to_items(get_bookmarks(limit, o)); });
    if (kind == "local")
        return KindFetchFn([this](int limit, const FetchOptions& o) {
            return to_items(get_local_timeline(limit, o));
        });
    if (kind == "federated")
        return KindFetchFn([this](int limit, const FetchOptions& o) {
            return to_items(get_public_timeline(limit, o));
        });
    // Pinned, scheduled and quotes ignore the limit they are given, as their requests here take
    // none.
    if (kind == "pinned")
        return KindFetchFn(
            [this](int, const FetchOptions& o) { return to_items(get_pinned_statuses(o)); });
    if (kind == "scheduled")
        return KindFetchFn(
            [this](int, const FetchOptions& o) { return to_items(get_scheduled_statuses(o)); });
    if (kind == "quotes") {
        // A subject that is not text is written out as JSON, so the number 123 becomes the id
        // "123".
        const std::string id = subject.is_string() ? subject.get<std::string>() : subject.dump();
        return KindFetchFn([this, id](int, const FetchOptions&) {
            std::vector<TimelineItem> out;
            json page = api->status_quotes(id).data;
            // An answer that is not a list gives no items instead of an error.
            if (!page.is_array()) return out;
            for (const auto& raw : page)
                if (auto s = mastodon_status_to_universal(raw)) out.emplace_back(s);
            return out;
        });
    }
    if (kind == "instance") {
        const std::string url = subject.is_string() ? subject.get<std::string>() : std::string();
        return KindFetchFn([this, url](int limit, const FetchOptions& o) {
            return to_items(get_instance_timeline(url, limit, o));
        });
    }
    // A subject that is not an object falls through to nullopt, since the address and user name
    // are its members.
    if (kind == "remote_user" && subject.is_object()) {
        // An absent or null member gives nullopt, and a value that is not text gives its JSON
        // text. The lambda captures `subject` by reference, which is fine as it is used only
        // before kind_fetch returns.
        auto text = [&](const char* key) -> std::optional<std::string> {
            auto it = subject.find(key);
            if (it == subject.end() || it->is_null()) return std::nullopt;
            return it->is_string() ? it->get<std::string>() : it->dump();
        };
        const std::string url = text("url").value_or(""), username = text("username").value_or("");
        const std::optional<std::string> filter = text("filter");
        return KindFetchFn([this, url, username, filter](int limit, const FetchOptions& o) {
            // The options are const, so a copy is changed. The subject's filter always replaces
            // the caller's; without one in the subject, no filter is passed on.
            FetchOptions options = o;
            options.filter = filter;
            return to_items(get_remote_user_timeline(url, username, limit, options));
        });
    }
    return std::nullopt;
}

void MastodonAccount::mark_read_on(UniversalStatus& status, const std::string& instance_url) {
    mark_remote_status(status, instance_url);
}

std::vector<StatusPtr> MastodonAccount::get_local_timeline(int limit, const FetchOptions& options) {
    json p = paging_params(limit, options);
    // The local and federated timelines use the same request; this flag is their only difference.
    // It is set after the extras and so cannot be overridden by them.
    p["local"] = true;
    return convert_statuses(api->timeline_public(p).data, true);
}

std::vector<StatusPtr> MastodonAccount::get_public_timeline(int limit,
                                                            const FetchOptions& options) {
    return convert_statuses(api->timeline_public(paging_params(limit, options)).data, true);
}

std::vector<StatusPtr> MastodonAccount::search_statuses(const std::string& query, int limit,
                                                        const FetchOptions& options) {
    json p = with_extra(options.extra);
    // A `since_id` among the extras is removed and the one in the options is not sent, so a search
    // can only be continued towards older posts, with `max_id`. An empty `max_id` counts as none.
    p.erase("since_id");
    p["type"] = "statuses";
    p["limit"] = limit;
    if (options.max_id && !options.max_id->empty()) p["max_id"] = *options.max_id;
    json answer = api->search_v2(query, p);
    // An answer without a `statuses` member counts as no results.
    if (!answer.is_object() || !answer.contains("statuses")) return {};
    return convert_statuses(answer["statuses"], true);
}

// --- Single posts

StatusPtr MastodonAccount::get_status(const std::string& status_id) {
    try {
        return mastodon_status_to_universal(api->status(status_id));
    } catch (const MastodonError&) {
        return nullptr;
    }
}

// A failed request gives an empty context, the same as for a post without ancestors or replies. If
// only one of the two lists is missing, null is passed to the converter in its place.
StatusContext MastodonAccount::get_status_context(const std::string& status_id) {
    StatusContext context;
    try {
        json answer = api->status_context(status_id);
        if (!answer.is_object()) return context;
        context.ancestors = mastodon_statuses_to_universal(answer.value("ancestors", json()));
        context.descendants = mastodon_statuses_to_universal(answer.value("descendants", json()));
    } catch (const MastodonError&) {
        return {};
    }
    return context;
}

// --- Posting

StatusPtr MastodonAccount::post(const std::string& text,
                                const std::optional<std::string>& reply_to_id,
                                const std::optional<std::string>& visibility,
                                const std::optional<std::string>& spoiler_text,
                                const json& options) {
    // The extras go in first, so the named arguments below replace members of the same name.
    json p = with_extra(options);
    // with_extra removes null members but keeps empty texts; an empty language is dropped here so
    // that none is sent.
    if (p.contains("language") && p["language"].is_string() &&
        p["language"].get<std::string>().empty())
        p.erase("language");
    p["status"] = text;
    p["visibility"] = visibility.value_or(default_visibility);
    // The argument alone decides about the warning. One that came in through `options` is erased
    // when the argument is absent or empty.
    if (spoiler_text && !spoiler_text->empty())
        p["spoiler_text"] = *spoiler_text;
    else
        p.erase("spoiler_text");
    if (reply_to_id) p["in_reply_to_id"] = *reply_to_id;
    // A refusal by the server is not caught, so the caller sees the reason why the post was not
    // made.
    const json answer = api->status_post(p);
    // A post with `scheduled_at` comes back as the scheduled post, not as a post.
    StatusPtr s = is_scheduled_status_entity(answer)
                      ? mastodon_scheduled_status_to_universal(answer)
                      : mastodon_status_to_universal(answer);
    // The request itself had succeeded by now, which the status 200 tells. The server may already
    // hold the post, so sending it again could post it twice.
    if (!s) throw MastodonError("The server's answer could not be read", 200);
    return s;
}

// The unnamed parameters are accepted but not sent to the server. An empty warning or media list
// is left out of the request rather than sent as empty.
StatusPtr MastodonAccount::edit(const std::string& status_id, const std::string& text,
                                const std::optional<std::string>&,
                                const std::optional<std::string>& spoiler_text,
                                const std::optional<std::vector<std::string>>& media_ids,
                                const std::optional<std::string>&, const json&) {
    json p = {{"status", text}};
    if (spoiler_text && !spoiler_text->empty()) p["spoiler_text"] = *spoiler_text;
    if (media_ids && !media_ids->empty()) p["media_ids"] = *media_ids;
    StatusPtr s = mastodon_status_to_universal(api->status_update(status_id, p));
    if (!s) throw MastodonError("The server's answer could not be read", 200);
    return s;
}

// --- Post actions

bool MastodonAccount::boost(const std::string& id) {
    return action([&] { api->status_reblog(id); });
}
bool MastodonAccount::unboost(const std::string& id) {
    return action([&] { api->status_unreblog(id); });
}
bool MastodonAccount::favourite(const std::string& id) {
    return action([&] { api->status_favourite(id); });
}
bool MastodonAccount::unfavourite(const std::string& id) {
    return action([&] { api->status_unfavourite(id); });
}
bool MastodonAccount::pin_status(const std::string& id) {
    return action([&] { api->status_pin(id); });
}
bool MastodonAccount::unpin_status(const std::string& id) {
    return action([&] { api->status_unpin(id); });
}
bool MastodonAccount::delete_status(const std::string& id) {
    return action([&] { api->status_delete(id); });
}
// Returns null when the conversation has no last post or the post cannot be converted. Exceptions
// of every kind are caught, so one odd conversation cannot stop a caller that walks a list of
// them.
StatusPtr MastodonAccount::conversation_last_status(const json& conversation) {
    if (!conversation.is_object()) return nullptr;
    auto last = conversation.find("last_status");
    if (last == conversation.end() || !last->is_object()) return nullptr;
    try {
        return mastodon_status_to_universal(*last);
    } catch (...) {
        return nullptr;
    }
}

// Does not go through action(), unlike the post actions above: a failure reaches the caller as an
// exception, and the return value is always true. unmute_conversation works the same way.
bool MastodonAccount::mute_conversation(const std::string& id) {
    api->status_mute(id);
    return true;
}
bool MastodonAccount::unmute_conversation(const std::string& id) {
    api->status_unmute(id);
    return true;
}

// --- Users and relations

UserPtr MastodonAccount::get_user(const std::string& user_id) {
    try {
        UserPtr u = mastodon_user_to_universal(api->account(user_id));
        // The converter may give null, which must not go into the cache.
        if (u) user_cache->add_user(u);
        return u;
    } catch (const MastodonError&) {
        return nullptr;
    }
}

// Errors of the search pass to the caller, and so also through lookup_user_by_name.
std::vector<UserPtr> MastodonAccount::search_users(const std::string& query, int limit) {
    auto users = mastodon_users_to_universal(api->account_search(query, limit));
    for (const auto& u : users) user_cache->add_user(u);
    return users;
}

bool MastodonAccount::is_exact_handle(const UniversalUser& user, const std::string& name) const {
    std::string_view rest(name);
    while (!rest.empty() && rest.front() == '@') rest.remove_prefix(1);
    const std::string wanted = ascii_lower(rest);
    const std::string acct = ascii_lower(user.acct);
    // A name made only of "@" signs ends up empty here and must not match an account without a
    // handle.
    if (wanted.empty() || acct.empty()) return false;
    if (acct == wanted) return true;
    // A local user's handle has no domain; "name@<this server>" names them too.
    return acct.find('@') == std::string::npos &&
           wanted == acct + "@" + url_host(api->api_base_url);
}

UserPtr MastodonAccount::lookup_user_by_name(const std::string& name) {
    // Only the best hit is asked for and checked. If that is someone else, the result is null,
    // even if the wanted user would come further down.
    auto users = search_users(name, 1);
    // Search ranks by likeness; only the exactly named user may stand for the name.
    if (users.empty() || !users.front() || !is_exact_handle(*users.front(), name)) return nullptr;
    return users.front();
}

bool MastodonAccount::follow(const std::string& id) {
    return action([&] { api->account_follow(id); });
}
bool MastodonAccount::unfollow(const std::string& id) {
    return action([&] { api->account_unfollow(id); });
}
bool MastodonAccount::block(const std::string& id) {
    return action([&] { api->account_block(id); });
}
bool MastodonAccount::unblock(const std::string& id) {
    return action([&] { api->account_unblock(id); });
}
bool MastodonAccount::mute(const std::string& id, int duration, bool notifications) {
    json p = {{"notifications", notifications}};
    // A duration of zero or less is not sent, and Mastodon then mutes without an end.
    if (duration > 0) p["duration"] = duration;
    return action([&] { api->account_mute(id, p); });
}
bool MastodonAccount::unmute(const std::string& id) {
    return action([&] { api->account_unmute(id); });
}
bool MastodonAccount::accept_follow_request(const std::string& id) {
    return action([&] { api->follow_request_authorize(id); });
}
bool MastodonAccount::reject_follow_request(const std::string& id) {
    return action([&] { api->follow_request_reject(id); });
}

// Walks the pages of followers or followed users until a page is empty, `max_pages` is reached or
// there is no next link. A limit of 80 with 3 pages gives at most 240 users if the server keeps to
// the limit. The first page is requested whatever `max_pages` says. An error on a later page
// discards the users already collected and returns an empty list.
std::vector<UserPtr> MastodonAccount::collect_users(bool followers, const std::string& user_id,
                                                    int limit, int max_pages) {
    std::vector<UserPtr> out;
    try {
        json p = {{"limit", limit}};
        MastodonResponse page =
            followers ? api->account_followers(user_id, p) : api->account_following(user_id, p);
        int pages = 0;
        for (;;) {
            auto users = mastodon_users_to_universal(page.data);
            if (users.empty()) break;
            ++pages;
            for (auto& u : users) {
                // The user must be cached before the move, which leaves `u` null.
                user_cache->add_user(u);
                out.push_back(std::move(u));
            }
            // Tested before fetch_next, so no page is requested that would not be used.
            if (pages >= max_pages) break;
            auto next = api->fetch_next(page);
            if (!next) break;
            page = std::move(*next);
        }
    } catch (const MastodonError&) {
        return {};
    }
    return out;
}

std::vector<UserPtr> MastodonAccount::get_followers(const std::string& user_id, int limit,
                                                    int max_pages) {
    return collect_users(true, user_id, limit, max_pages);
}

std::vector<UserPtr> MastodonAccount::get_following(const std::string& user_id, int limit,
                                                    int max_pages) {
    return collect_users(false, user_id, limit, max_pages);
}

// Walks the same lists as collect_users but lets every error reach the caller, who can then tell a
// failure from an empty list. It also goes on past an empty page as long as there is a next link.
std::vector<UserPtr> MastodonAccount::follow_list(bool followers, const std::string& user_id,
                                                  int limit, int max_pages) {
    if (!api) throw Error("The account has no Mastodon client");
    json params = {{"limit", limit}};
    MastodonResponse page = followers ? api->account_followers(user_id, params)
                                      : api->account_following(user_id, params);
    std::vector<UserPtr> out;
    // Counting starts at 1 because the first page was fetched before the loop.
    for (int pages = 1;; ++pages) {
        for (auto& u : mastodon_users_to_universal(page.data)) {
            if (!u) continue;
            if (user_cache) user_cache->add_user(u);
            out.push_back(std::move(u));
        }
        if (pages >= max_pages) break;
        auto next = api->fetch_next(page);
        if (!next) break;
        page = std::move(*next);
    }
    return out;
}

// Reads the first page only, as no next link is followed, and lets errors pass to the caller.
// get_reblogged_by does the same for boosts.
std::vector<UserPtr> MastodonAccount::get_favourited_by(const std::string& status_id) {
    std::vector<UserPtr> out;
    for (auto& u : mastodon_users_to_universal(api->status_favourited_by(status_id).data)) {
        if (user_cache) user_cache->add_user(u);
        out.push_back(std::move(u));
    }
    return out;
}

std::vector<UserPtr> MastodonAccount::get_reblogged_by(const std::string& status_id) {
    std::vector<UserPtr> out;
    for (auto& u : mastodon_users_to_universal(api->status_reblogged_by(status_id).data)) {
        if (user_cache) user_cache->add_user(u);
        out.push_back(std::move(u));
    }
    return out;
}

// --- Lists

std::vector<json> MastodonAccount::get_lists() {
    try {
        // Lists are handed on as the server's JSON, since they are not converted to a Universal
        // record here.
        json lists = api->lists();
        return std::vector<json>(lists.begin(), lists.end());
    } catch (const MastodonError&) {
        return {};
    }
}

std::vector<UserPtr> MastodonAccount::get_list_members(const std::string& list_id) {
    // Returns the members in the first answer only and does not add them to the user cache. A
    // failed request looks like an empty list.
    try {
        return mastodon_users_to_universal(api->list_accounts(list_id).data);
    } catch (const MastodonError&) {
        return {};
    }
}

bool MastodonAccount::add_to_list(const std::string& list_id, const std::string& user_id) {
    return action([&] { api->list_accounts_add(list_id, {user_id}); });
}

bool MastodonAccount::remove_from_list(const std::string& list_id, const std::string& user_id) {
    return action([&] { api->list_accounts_delete(list_id, {user_id}); });
}

// --- Read markers

std::optional<std::string> MastodonAccount::get_timeline_marker(const std::string& timeline) {
    try {
        json answer = api->markers_get({timeline});
        // The answer is keyed by timeline name, as in {"home": {"last_read_id": "103"}}, which
        // gives "103" for "home".
        if (!answer.is_object() || !answer.contains(timeline) || !answer[timeline].is_object())
            return std::nullopt;
        const json& marker = answer[timeline];
        if (!marker.contains("last_read_id")) return std::nullopt;
        // Read through mastodon_id_text, so a numeric id works too. A null one becomes empty and
        // counts as no marker, which is also what a failed request gives.
        std::string id = mastodon_id_text(marker["last_read_id"]);
        if (id.empty()) return std::nullopt;
        return id;
    } catch (const MastodonError&) {
        return std::nullopt;
    }
}

bool MastodonAccount::set_timeline_marker(const std::string& timeline,
                                          const std::string& last_read_id) {
    // The id is sent as given, without a comparison with the marker already stored, so a caller
    // that must not move it backwards has to check that first.
    return action([&] { api->markers_set(timeline, last_read_id); });
}

}  // namespace vantry
