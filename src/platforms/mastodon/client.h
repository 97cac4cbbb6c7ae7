// client: the Mastodon REST client of one server (and one access token). Every
// request goes to `api_base_url`; paging links are followed only when they
// point at that same origin, so the token never goes to another host.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "net/http.h"

namespace vantry {

// A failure of the Mastodon REST client. `status` is the HTTP status, or 0 when
// no (readable) answer came; the message is the server's `error` text when it
// gave one. `headers` keeps the answer's X-RateLimit-* and Retry-After headers.
class MastodonError : public HttpError {
  public:
    MastodonError(const std::string& message, int status = 0, std::string body = {},
                  bool timed_out = false, HttpHeaders headers = {},
                  std::string error_description = {})
        : HttpError(message, status, std::move(body), timed_out),
          headers(std::move(headers)),
          error_description(std::move(error_description)) {}

    bool rate_limited() const { return status == 429; }
    HttpHeaders headers;
    std::string error_description;
};

// The paging links of an answer, already checked to be on the client's origin
// (empty when absent or refused).
struct MastodonPageLinks {
    std::string next;
    std::string prev;
};

struct MastodonResponse {
    int status = 0;
    nlohmann::json data;
    HttpHeaders headers;
    MastodonPageLinks links;
    // 206: the server is still rebuilding the home feed; the list may be short or empty.
    bool partial() const { return status == 206; }
};

struct MastodonApp {
    std::string client_id;
    std::string client_secret;
    nlohmann::json raw;
};

// "read write follow push": the scopes the program asks for, in this order.
const std::vector<std::string>& default_scopes();
inline constexpr const char* OOB_REDIRECT_URI = "urn:ietf:wg:oauth:2.0:oob";

// Turns a parameter object into name/value pairs the way the API reads them:
// null members are left out, lists become repeated "name[]", nested objects
// "name[key]", flags "true"/"false".
HttpParams encode_params(const nlohmann::json& params);

class MastodonClient {
  public:
    explicit MastodonClient(std::string api_base_url, std::string access_token = {},
                            std::string client_id = {}, std::string client_secret = {});

    // The server's address without a trailing "/".
    const std::string api_base_url;
    long connect_timeout_ms = 10'000;
    long timeout_ms = 60'000;

    bool has_access_token() const;
    void set_access_token(std::string token);
    const std::string& client_id() const { return client_id_; }

    // --- Generic requests. `path` starts with "/"; ids inside it must already be
    // percent-encoded (see `seg`). GET and DELETE send `params` in the query,
    // the others as an url-encoded form.
    MastodonResponse request(const std::string& method, const std::string& path,
                             const nlohmann::json& params = nullptr);
    nlohmann::json get(const std::string& path, const nlohmann::json& params = nullptr);
    nlohmann::json post(const std::string& path, const nlohmann::json& params = nullptr);
    nlohmann::json put(const std::string& path, const nlohmann::json& params = nullptr);
    nlohmann::json patch(const std::string& path, const nlohmann::json& params = nullptr);
    nlohmann::json del(const std::string& path, const nlohmann::json& params = nullptr);
    // A list request; an answer that is not a list is a client error.
    MastodonResponse get_list(const std::string& path, const nlohmann::json& params = nullptr);

    // The page a link of an earlier answer names; nothing when there is no such
    // link. A link to another origin never reaches this far (see MastodonPageLinks).
    std::optional<MastodonResponse> fetch_next(const MastodonResponse& previous);
    std::optional<MastodonResponse> fetch_previous(const MastodonResponse& previous);
    // Any absolute URL on this client's origin; nothing for another origin.
    std::optional<MastodonResponse> fetch_page(const std::string& url);

    // The 429 answers this client met, with the time each asked to wait until
    // (X-RateLimit-Reset, else Retry-After).
    const RateLimitRecord& rate_limits() const { return rate_limits_; }

    // A percent-encoded path segment: "a/b?c" becomes "a%2Fb%3Fc".
    static std::string seg(std::string_view id) { return url_encode(id); }

    // --- Sign-in.
    static MastodonApp create_app(const std::string& api_base_url, const std::string& client_name,
                                  const std::vector<std::string>& scopes = default_scopes(),
                                  const std::string& redirect_uri = OOB_REDIRECT_URI,
                                  const std::string& website = {});
    // The page where the user allows the program and is shown the code.
    std::string auth_request_url(const std::vector<std::string>& scopes = default_scopes(),
                                 const std::string& redirect_uri = OOB_REDIRECT_URI) const;
    // Exchanges the code for an access token, keeps it and returns it.
    std::string log_in(const std::string& code,
                       const std::vector<std::string>& scopes = default_scopes(),
                       const std::string& redirect_uri = OOB_REDIRECT_URI);
    // An application token (no user), for account creation.
    std::string app_token(const std::vector<std::string>& scopes = {"read", "write"});
    nlohmann::json account_verify_credentials();
    nlohmann::json account_update_credentials(const nlohmann::json& params,
                                              const std::vector<MultipartPart>& files = {});
    nlohmann::json create_account(const nlohmann::json& params);
    // /api/v2/instance, else /api/v1/instance.
    nlohmann::json instance();
    nlohmann::json instance_v1();
    nlohmann::json instance_v2();

    // --- Timelines (each a first page with its paging links).
    MastodonResponse timeline_home(const nlohmann::json& params = nullptr);
    MastodonResponse timeline_public(const nlohmann::json& params = nullptr);
    MastodonResponse timeline_hashtag(const std::string& tag,
                                      const nlohmann::json& params = nullptr);
    MastodonResponse timeline_list(const std::string& list_id,
                                   const nlohmann::json& params = nullptr);
    MastodonResponse notifications(const nlohmann::json& params = nullptr);
    MastodonResponse conversations(const nlohmann::json& params = nullptr);
    MastodonResponse favourites(const nlohmann::json& params = nullptr);
    MastodonResponse bookmarks(const nlohmann::json& params = nullptr);
    MastodonResponse scheduled_statuses(const nlohmann::json& params = nullptr);
    MastodonResponse account_statuses(const std::string& account_id,
                                      const nlohmann::json& params = nullptr);
    // GET /api/v2/search with `q` and the other parameters as given.
    nlohmann::json search_v2(const std::string& q, const nlohmann::json& params = nullptr);

    // --- Posts.
    nlohmann::json status(const std::string& id);
    nlohmann::json status_context(const std::string& id);
    nlohmann::json status_post(const nlohmann::json& params);
    nlohmann::json status_update(const std::string& id, const nlohmann::json& params);
    nlohmann::json status_delete(const std::string& id);
    nlohmann::json status_reblog(const std::string& id);
    nlohmann::json status_unreblog(const std::string& id);
    nlohmann::json status_favourite(const std::string& id);
    nlohmann::json status_unfavourite(const std::string& id);
    nlohmann::json status_bookmark(const std::string& id);
    nlohmann::json status_unbookmark(const std::string& id);
    nlohmann::json status_pin(const std::string& id);
    nlohmann::json status_unpin(const std::string& id);
    nlohmann::json status_mute(const std::string& id);
    nlohmann::json status_unmute(const std::string& id);
    MastodonResponse status_reblogged_by(const std::string& id,
                                         const nlohmann::json& params = nullptr);
    MastodonResponse status_favourited_by(const std::string& id,
                                          const nlohmann::json& params = nullptr);
    nlohmann::json status_history(const std::string& id);
    MastodonResponse status_quotes(const std::string& id, const nlohmann::json& params = nullptr);
    nlohmann::json scheduled_status_delete(const std::string& id);
    nlohmann::json poll(const std::string& id);
    nlohmann::json poll_vote(const std::string& id, const std::vector<int>& choices);
    // POST /api/v2/media with the file and, when given, its description and focus.
    nlohmann::json media_post(const std::string& file_path, const std::string& mime_type = {},
                              const std::string& description = {}, const std::string& focus = {});
    nlohmann::json media(const std::string& id);

    // --- Accounts and relations.
    nlohmann::json account(const std::string& id);
    // GET /api/v1/accounts?id[]=...: several accounts at once.
    nlohmann::json accounts(const std::vector<std::string>& ids);
    nlohmann::json account_search(const std::string& q, int limit = 40,
                                  const nlohmann::json& params = nullptr);
    nlohmann::json account_lookup(const std::string& acct);
    nlohmann::json account_relationships(const std::vector<std::string>& ids);
    nlohmann::json account_follow(const std::string& id, const nlohmann::json& params = nullptr);
    nlohmann::json account_unfollow(const std::string& id);
    nlohmann::json account_block(const std::string& id);
    nlohmann::json account_unblock(const std::string& id);
    nlohmann::json account_mute(const std::string& id, const nlohmann::json& params = nullptr);
    nlohmann::json account_unmute(const std::string& id);
    MastodonResponse account_followers(const std::string& id,
                                       const nlohmann::json& params = nullptr);
    MastodonResponse account_following(const std::string& id,
                                       const nlohmann::json& params = nullptr);
    MastodonResponse blocks(const nlohmann::json& params = nullptr);
    MastodonResponse mutes(const nlohmann::json& params = nullptr);
    MastodonResponse follow_requests(const nlohmann::json& params = nullptr);
    nlohmann::json follow_request_authorize(const std::string& id);
    nlohmann::json follow_request_reject(const std::string& id);
    nlohmann::json report(const nlohmann::json& params);

    // --- Lists.
    nlohmann::json lists();
    nlohmann::json list(const std::string& id);
    nlohmann::json list_create(const std::string& title, const nlohmann::json& params = nullptr);
    nlohmann::json list_update(const std::string& id, const nlohmann::json& params);
    nlohmann::json list_delete(const std::string& id);
    MastodonResponse list_accounts(const std::string& id, const nlohmann::json& params = nullptr);
    nlohmann::json list_accounts_add(const std::string& id,
                                     const std::vector<std::string>& account_ids);
    nlohmann::json list_accounts_delete(const std::string& id,
                                        const std::vector<std::string>& account_ids);

    // --- Server-side filters.
    nlohmann::json filters_v2();
    nlohmann::json filter_v2_create(const nlohmann::json& params);
    nlohmann::json filter_v2_update(const std::string& id, const nlohmann::json& params);
    nlohmann::json filter_v2_delete(const std::string& id);

    // --- Read markers: GET with "timeline[]", POST "<timeline>[last_read_id]".
    nlohmann::json markers_get(const std::vector<std::string>& timelines);
    nlohmann::json markers_set(const std::string& timeline, const std::string& last_read_id);

    // --- Discovery and hashtags. Tag names are sent without leading "#".
    MastodonResponse directory(const nlohmann::json& params = nullptr);
    MastodonResponse trends_statuses(const nlohmann::json& params = nullptr);
    MastodonResponse trends_tags(const nlohmann::json& params = nullptr);
    MastodonResponse trends_links(const nlohmann::json& params = nullptr);
    MastodonResponse followed_tags(const nlohmann::json& params = nullptr);
    nlohmann::json tag(const std::string& name);
    nlohmann::json tag_follow(const std::string& name);
    nlohmann::json tag_unfollow(const std::string& name);

  private:
    MastodonResponse perform(HttpRequest request, bool expect_list, long timeout_ms = 0,
                             bool anonymous = false);
    MastodonPageLinks read_links(const HttpHeaders& headers) const;
    std::string token() const;
    [[noreturn]] void fail(const HttpResponse& response, const std::string& fallback) const;
    // Sends a grant to the token endpoint and keeps the token the server answers with.
    std::string exchange_token(HttpParams grant, bool allow_empty);

    std::string origin_;
    std::string client_id_;
    std::string client_secret_;
    mutable std::mutex token_mutex_;
    std::string access_token_;
    mutable RateLimitRecord rate_limits_;
};

// The clients of other instances, without sign-in, that one account session has
// made, by normalised instance URL. The session owns it and shares it with its
// backend; the lock is held only while the map is read or written.
struct RemoteApis {
    std::mutex lock;
    std::map<std::string, std::shared_ptr<MastodonClient>> clients;
};

// The `Link` header's targets by relation ("next", "prev"), as written.
std::vector<std::pair<std::string, std::string>> parse_link_header(std::string_view value);

}  // namespace vantry
