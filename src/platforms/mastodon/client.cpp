/*
 * Talks to a Mastodon server over HTTP, turning JSON parameters into requests and answers into
 * JSON, page links or a MastodonError. The endpoint methods put together a path and parameters and
 * end in perform, which adds the bearer token, sets the time-outs, and checks and parses the body.
 * The token is shared state behind a mutex, and a sign-in replaces it. Paths must start with a
 * slash and page links must match the server's origin, so the token is not sent elsewhere. Sign-in
 * runs from create_app to a client built with its id and secret, then auth_request_url, then
 * log_in.
 */
#include "platforms/mastodon/client.h"

#include <filesystem>

#include "core/url_text.h"
#include "logging_config.h"
#include "net/json_answer.h"
#include "platforms/mastodon/models.h"

namespace vantry {

namespace {

using nlohmann::json;

// Strings are taken as they are because dump() would put them in quotes. Numbers go through
// dump(), so 20 becomes "20".
std::string scalar_text(const json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
    return v.dump();
}

bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Flattens nested JSON into bracketed form names, calling itself for each level: {"poll":
// {"options": ["a", "b"]}} becomes poll[options][]=a and poll[options][]=b. A null or an empty
// array adds nothing, so neither can be used to clear a value on the server; an empty string is
// sent and can.
void encode_into(HttpParams& out, const std::string& name, const json& v) {
    if (v.is_null()) return;
    if (v.is_array()) {
        // A caller may already have written the brackets, so "id" and "id[]" both end up as
        // "id[]".
        std::string n = ends_with(name, "[]") ? name : name + "[]";
        for (const auto& e : v) {
            if (e.is_object()) {
                // Objects in a list keep the list's brackets in front of the key: an entry
                // {"name": "x"} of "fields" is sent as fields[][name]=x.
                for (auto it = e.begin(); it != e.end(); ++it)
                    encode_into(out, n + "[" + it.key() + "]", it.value());
            } else if (!e.is_null() && !e.is_array()) {
                // Nulls and arrays directly inside an array have no form here and are left out
                // without an error.
                out.emplace_back(n, scalar_text(e));
            }
        }
    } else if (v.is_object()) {
        for (auto it = v.begin(); it != v.end(); ++it)
            encode_into(out, name + "[" + it.key() + "]", it.value());
    } else {
        out.emplace_back(name, scalar_text(v));
    }
}

// The separator is added only once the output holds text, so empty parts at the front leave no
// separator behind. {"read", "write"} joined by a space gives "read write".
std::string join(const std::vector<std::string>& parts, const char* sep) {
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out += sep;
        out += p;
    }
    return out;
}

// Paths are appended with their own leading slash, so a base address that kept one would give "//"
// in every request.
std::string strip_trailing_slashes(std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

// A path on the account's server; anything else is refused before it is asked.
std::string url_on_server(const std::string& api_base_url, const std::string& path) {
    if (path.empty() || path.front() != '/')
        throw MastodonError("Refused a request outside the account's server");
    return api_base_url + path;
}

// Works on its own copy, so the caller's parameters stay as they were. Null becomes an empty
// object first, and a key that is already present is overwritten.
json with(json params, const char* key, json value) {
    if (params.is_null()) params = json::object();
    params[key] = std::move(value);
    return params;
}

// Mastodon gives the end of the limit's period as a time ("2024-05-01T12:05:00.000Z").
void note_rate_limit(RateLimitRecord& record, const HttpHeaders& headers) {
    // The time to resume is looked for in three steps: X-RateLimit-Reset read as a date, the same
    // header read as seconds, and Retry-After. If none gives a time, the limit is still noted,
    // with an empty resume time.
    const auto now = std::chrono::system_clock::now();
    std::optional<std::chrono::system_clock::time_point> resume;
    if (auto reset = headers.get("X-RateLimit-Reset")) {
        if (auto when = parse_datetime(std::string_view(*reset)))
            resume = *when;
        else
            resume = reset_seconds_time(*reset, now);
    }
    if (!resume) resume = retry_after_time(headers, now);
    record.note(now, resume);
}

}  // namespace

// The list is built on the first call and lives until the program ends, so the returned reference
// stays valid.
const std::vector<std::string>& default_scopes() {
    static const std::vector<std::string> scopes{"read", "write", "follow", "push"};
    return scopes;
}

// Null stands for no parameters. Anything else that is not an object is a mistake of the caller
// and throws std::invalid_argument, which handlers for MastodonError do not catch.
HttpParams encode_params(const json& params) {
    HttpParams out;
    if (params.is_null()) return out;
    if (!params.is_object()) throw std::invalid_argument("request parameters must be an object");
    for (auto it = params.begin(); it != params.end(); ++it) encode_into(out, it.key(), it.value());
    return out;
}

std::vector<std::pair<std::string, std::string>> parse_link_header(std::string_view value) {
    std::vector<std::pair<std::string, std::string>> out;
    size_t pos = 0;
    while (pos < value.size()) {
        auto open = value.find('<', pos);
        if (open == std::string_view::npos) break;
        auto close = value.find('>', open);
        if (close == std::string_view::npos) break;
        std::string url(value.substr(open + 1, close - open - 1));
        // The parameters run to the next entry's "<" (a "," inside quotes is rare enough).
        auto next = value.find('<', close);
        std::string_view params = value.substr(
            close + 1, next == std::string_view::npos ? std::string_view::npos : next - close - 1);
        auto rel = params.find("rel=");
        if (rel != std::string_view::npos) {
            // Steps over the four characters of "rel=". A quoted value runs to the closing quote
            // and may hold spaces; an unquoted one ends at a semicolon, comma or space.
            auto start = rel + 4;
            bool quoted = start < params.size() && params[start] == '"';
            if (quoted) ++start;
            auto end = params.find_first_of(quoted ? "\"" : ";, ", start);
            std::string rels(params.substr(
                start, end == std::string_view::npos ? std::string_view::npos : end - start));
            // A relation value may list several names.
            size_t s = 0;
            // For rel="next last" this adds two pairs with the same address. Empty names from
            // doubled spaces are dropped.
            while (s < rels.size()) {
                auto sp = rels.find(' ', s);
                std::string one =
                    rels.substr(s, sp == std::string::npos ? std::string::npos : sp - s);
                if (!one.empty()) out.emplace_back(one, url);
                if (sp == std::string::npos) break;
                s = sp + 1;
            }
        }
        // The next "<" lies behind the current ">", so each round moves forward and the loop ends.
        pos = next == std::string_view::npos ? value.size() : next;
    }
    return out;
}

// The parameter has the member's name and is moved from in the first initializer, so the origin
// has to be taken from this->api_base_url. Members are initialized in the order of their
// declaration, so api_base_url must be declared before origin_.
MastodonClient::MastodonClient(std::string api_base_url, std::string access_token,
                               std::string client_id, std::string client_secret)
    : api_base_url(strip_trailing_slashes(std::move(api_base_url))),
      origin_(url_origin(this->api_base_url)),
      client_id_(std::move(client_id)),
      client_secret_(std::move(client_secret)),
      access_token_(std::move(access_token)) {}

bool MastodonClient::has_access_token() const { return !token().empty(); }

// The token can change while other threads send requests, so it is written here and read in
// token() under the same mutex.
void MastodonClient::set_access_token(std::string token) {
    std::lock_guard<std::mutex> lock(token_mutex_);
    access_token_ = std::move(token);
}

// Returns a copy made under the lock, which the caller can go on using after another thread has
// replaced the token.
std::string MastodonClient::token() const {
    std::lock_guard<std::mutex> lock(token_mutex_);
    return access_token_;
}

// Always ends by throwing. The text comes from the "error" field of a JSON body if there is one,
// otherwise from the fallback, and the status goes along so that callers can tell a refusal from a
// server fault.
void MastodonClient::fail(const HttpResponse& response, const std::string& fallback) const {
    std::string message, description;
    // An error page may be HTML or empty. The parse error is swallowed then, and the fallback text
    // is used.
    try {
        json body = json::parse(response.body);
        if (body.is_object()) {
            if (body.contains("error") && body["error"].is_string())
                message = body["error"].get<std::string>();
            if (body.contains("error_description") && body["error_description"].is_string())
                description = body["error_description"].get<std::string>();
        }
    } catch (const json::exception&) {
    }
    if (message.empty()) message = fallback;
    // Rate limiting is told apart by status; keep the number in the text for readers too.
    if (response.status == 429 && message.find("429") == std::string::npos)
        message += " (HTTP 429)";
    // Only a 429 is noted in the shared record; the rate headers of other errors just travel with
    // the exception.
    if (response.status == 429) note_rate_limit(rate_limits_, response.headers);
    // Only headers useful for deciding when to try again go into the error. The 11 is the length
    // of "X-RateLimit", which covers its Limit, Remaining and Reset forms in any letter case.
    HttpHeaders kept;
    for (const auto& [name, value] : response.headers.entries()) {
        if (name.size() >= 11 && iequals(std::string_view(name).substr(0, 11), "X-RateLimit"))
            kept.add(name, value);
        else if (iequals(name, "Retry-After"))
            kept.add(name, value);
    }
    std::string body = response.body;
    // A server may repeat what it was sent, and these texts can end up in logs or on screen. The
    // client secret is covered too, because the sign-in requests carry it.
    const std::vector<std::string> secrets = {token(), client_secret_};
    message = redact(message, secrets);
    description = redact(description, secrets);
    body = redact(body, secrets);
    throw MastodonError(message, response.status, std::move(body), false, std::move(kept),
                        std::move(description));
}

// The single way out to the network. It returns only for a successful status with a readable body
// and throws MastodonError for the failures it recognizes. With expect_list the data is sure to be
// an array, so callers can loop over it unchecked.
MastodonResponse MastodonClient::perform(HttpRequest req, bool expect_list, long timeout,
                                         bool anonymous) {
    // Taken once, so that the header and the redaction below use the same token even if another
    // thread sets a new one during the request.
    const std::string secret = token();
    if (!secret.empty() && !anonymous) req.headers.set("Authorization", "Bearer " + secret);
    req.headers.set("Accept", "application/json");
    req.connect_timeout_ms = connect_timeout_ms;
    // A timeout of 0 means the client's usual limit; uploads pass a longer one.
    req.timeout_ms = timeout > 0 ? timeout : timeout_ms;
    HttpResponse res;
    try {
        res = http_request(req);
    } catch (const HttpError& e) {
        // Status 0 marks that no answer came. Callers such as instance() rely on it to tell a dead
        // connection from a server that refused.
        throw MastodonError(redact(e.what(), {secret}), 0, {}, e.timed_out);
    }
    // fail throws, so everything below deals with a successful answer only.
    if (!res.ok())
        fail(res, "The server answered " + req.method + " " + scrub_url(req.url) + " with HTTP " +
                      std::to_string(res.status));

    // The body goes with the error, without the token.
    auto unreadable = [&](const char* message) {
        return MastodonError(message, res.status, redact(res.body, {secret}), false);
    };
    MastodonResponse out;
    out.status = res.status;
    out.headers = res.headers;
    out.links = read_links(res.headers);
    bool blank = is_blank(res.body);
    if (blank) {
        // Some calls succeed with an empty body. It becomes an empty array for list calls and null
        // otherwise, so callers that need an object have to check for one.
        out.data = expect_list ? json::array() : json();
    } else {
        JsonAnswer answer = read_json_answer(res.body);
        if (answer.status == JsonAnswer::Status::too_deep)
            throw unreadable("The server's answer is nested too deeply");
        if (!answer.ok()) throw unreadable("The server's answer could not be read");
        // Items left out for their depth do not fail the call; the rest of the list is used, and
        // the log is the only trace of the gap.
        if (answer.skipped_items > 0)
            get_logger("api").warning("Skipped " + std::to_string(answer.skipped_items) +
                                      " item(s) nested too deeply in the answer to " + req.method +
                                      " " + scrub_url(req.url));
        out.data = std::move(answer.value);
    }
    // A single object in place of a list is an error here. A blank body passes, having become an
    // empty array above.
    if (expect_list && !out.data.is_array()) throw unreadable("The server's answer was not a list");
    return out;
}

// Collects the addresses of the neighbouring pages, made absolute and limited to this server. A
// slot stays empty when the header is missing or its link was turned down, which fetch_page takes
// as no further page.
MastodonPageLinks MastodonClient::read_links(const HttpHeaders& headers) const {
    MastodonPageLinks links;
    for (const auto& value : headers.get_all("Link")) {
        for (auto& [rel, target] : parse_link_header(value)) {
            if (rel != "next" && rel != "prev" && rel != "previous") continue;
            std::string url = target;
            if (url.rfind("//", 0) == 0) {
                url = api_base_url.substr(0, api_base_url.find("://") + 1) + url;
            } else if (!url.empty() && url.front() == '/') {
                // A path starts from the root of the host, so it is joined to scheme and host
                // alone and not to a base address that may have a path of its own.
                url = scheme_and_authority(api_base_url) + url;
            }
            // If the client's own origin could not be determined, no link is accepted, as nothing
            // could be compared.
            if (origin_.empty() || url_origin(url) != origin_) {
                // Following it would hand the token to another server.
                get_logger("api").warning("Ignored a paging link to another server");
                continue;
            }
            std::string& slot = rel == "next" ? links.next : links.prev;
            // The first link of each kind wins; later ones, also "previous" after "prev", are
            // ignored.
            if (slot.empty()) slot = url;
        }
    }
    return links;
}

// Parameters of GET and DELETE go into the query and those of the other methods into a form body.
// The path is checked first, so a bad one throws before anything is sent.
MastodonResponse MastodonClient::request(const std::string& method, const std::string& path,
                                         const json& params) {
    HttpRequest req;
    req.method = method;
    req.url = url_on_server(api_base_url, path);
    if (method == "GET" || method == "DELETE")
        req.query = encode_params(params);
    else
        req.form = encode_params(params);
    return perform(std::move(req), false);
}

// Hands back the data only. Callers that need headers or page links use request or get_list.
json MastodonClient::get(const std::string& path, const json& params) {
    return request("GET", path, params).data;
}
json MastodonClient::post(const std::string& path, const json& params) {
    return request("POST", path, params).data;
}
json MastodonClient::put(const std::string& path, const json& params) {
    return request("PUT", path, params).data;
}
json MastodonClient::patch(const std::string& path, const json& params) {
    return request("PATCH", path, params).data;
}
json MastodonClient::del(const std::string& path, const json& params) {
    return request("DELETE", path, params).data;
}

// Unlike get, this insists on an array and keeps the whole response, whose links fetch_next and
// fetch_previous need to go on.
MastodonResponse MastodonClient::get_list(const std::string& path, const json& params) {
    HttpRequest req;
    req.url = url_on_server(api_base_url, path);
    req.query = encode_params(params);
    return perform(std::move(req), true);
}

std::optional<MastodonResponse> MastodonClient::fetch_page(const std::string& url) {
    // The origin is checked again because the address can come from any caller, and perform will
    // add the token to it. An empty address, as at the last page, gives no result rather than an
    // error.
    if (url.empty() || origin_.empty() || url_origin(url) != origin_) return std::nullopt;
    HttpRequest req;
    req.url = url;
    return perform(std::move(req), true);
}

// Loops can run until this returns no value. A page may be empty and still have a next link, so
// the value, not the size of the list, marks the end.
std::optional<MastodonResponse> MastodonClient::fetch_next(const MastodonResponse& previous) {
    return fetch_page(previous.links.next);
}

std::optional<MastodonResponse> MastodonClient::fetch_previous(const MastodonResponse& previous) {
    return fetch_page(previous.links.prev);
}

// --- Sign-in

MastodonApp MastodonClient::create_app(const std::string& api_base_url,
                                       const std::string& client_name,
                                       const std::vector<std::string>& scopes,
                                       const std::string& redirect_uri,
                                       const std::string& website) {
    // Registration happens before anyone has signed in, so a separate client without a token sends
    // it.
    MastodonClient anonymous(api_base_url);
    json params = {{"client_name", client_name},
                   {"redirect_uris", redirect_uri},
                   {"scopes", join(scopes, " ")}};
    if (!website.empty()) params["website"] = website;
    json answer = anonymous.post("/api/v1/apps", params);
    MastodonApp app;
    // value() with a null default also covers a missing field, so the accesses by key below find
    // strings that exist.
    if (answer.is_object() && answer.value("client_id", json()).is_string() &&
        answer.value("client_secret", json()).is_string()) {
        app.client_id = answer["client_id"].get<std::string>();
        app.client_secret = answer["client_secret"].get<std::string>();
    } else {
        throw MastodonError("The server did not register the application", 200);
    }
    // Moved last, after the id and the secret have been copied out of it.
    app.raw = std::move(answer);
    return app;
}

// Sends nothing; it only builds the address the user opens in a browser. The redirect address has
// to be the same one later given to log_in, since OAuth servers compare the two.
std::string MastodonClient::auth_request_url(const std::vector<std::string>& scopes,
                                             const std::string& redirect_uri) const {
    return append_query(api_base_url + "/oauth/authorize", {{"client_id", client_id_},
                                                            {"response_type", "code"},
                                                            {"redirect_uri", redirect_uri},
                                                            {"scope", join(scopes, " ")}});
}

// Trades the code from the authorization page for the user's token, which is both stored in this
// client and returned. Such a code can be used once, so a repeated call needs a new authorization.
std::string MastodonClient::log_in(const std::string& code, const std::vector<std::string>& scopes,
                                   const std::string& redirect_uri) {
    return exchange_token({{"grant_type", "authorization_code"},
                           {"code", code},
                           {"client_id", client_id_},
                           {"client_secret", client_secret_},
                           {"redirect_uri", redirect_uri},
                           {"scope", join(scopes, " ")}},
                          /*allow_empty=*/false);
}

// Gets a token that stands for the application and not for a user. Like log_in it replaces the
// token stored in the client, so it should not be called on a client that still needs its user
// token.
std::string MastodonClient::app_token(const std::vector<std::string>& scopes) {
    return exchange_token({{"grant_type", "client_credentials"},
                           {"client_id", client_id_},
                           {"client_secret", client_secret_},
                           {"redirect_uri", OOB_REDIRECT_URI},
                           {"scope", join(scopes, " ")}},
                          /*allow_empty=*/true);
}

// Shared end of both sign-in ways. The stored token changes only after the answer has passed the
// checks, so a failed exchange leaves the old one in place.
std::string MastodonClient::exchange_token(HttpParams grant, bool allow_empty) {
    HttpRequest req;
    req.method = "POST";
    req.url = api_base_url + "/oauth/token";
    req.form = std::move(grant);
    // The exchange never carries an older token.
    json answer = perform(std::move(req), false, 0, true).data;
    // The type is tested before the content, as get<std::string>() would throw on a missing or
    // non-text token. An empty token passes only where the caller allows it.
    if (!answer.is_object() || !answer.value("access_token", json()).is_string() ||
        (!allow_empty && answer["access_token"].get<std::string>().empty()))
        throw MastodonError("The server gave no access token", 200);
    std::string token = answer["access_token"].get<std::string>();
    set_access_token(token);
    return token;
}

json MastodonClient::account_verify_credentials() {
    return get("/api/v1/accounts/verify_credentials");
}

json MastodonClient::account_update_credentials(const json& params,
                                                const std::vector<MultipartPart>& files) {
    // Without files an ordinary form request does. Files need a multipart body, in which the text
    // parameters become parts of their own under the same flattened names.
    if (files.empty()) return patch("/api/v1/accounts/update_credentials", params);
    HttpRequest req;
    req.method = "PATCH";
    req.url = api_base_url + "/api/v1/accounts/update_credentials";
    for (auto& [name, value] : encode_params(params))
        req.multipart.push_back({name, value, {}, {}, {}});
    for (const auto& f : files) req.multipart.push_back(f);
    // 300'000 ms are five minutes, as pictures may have to be uploaded.
    return perform(std::move(req), false, 300'000).data;
}

json MastodonClient::create_account(const json& params) { return post("/api/v1/accounts", params); }

json MastodonClient::instance() {
    // Any error that came with a status leads to the older endpoint, including a 200 whose body
    // could not be read.
    try {
        return instance_v2();
    } catch (const MastodonError& e) {
        if (e.status == 0) throw;  // no answer at all: asking again would only wait again
        return instance_v1();
    }
}
json MastodonClient::instance_v1() { return get("/api/v1/instance"); }
json MastodonClient::instance_v2() { return get("/api/v2/instance"); }

// --- Timelines

MastodonResponse MastodonClient::timeline_home(const json& params) {
    return get_list("/api/v1/timelines/home", params);
}
MastodonResponse MastodonClient::timeline_public(const json& params) {
    return get_list("/api/v1/timelines/public", params);
}
// The leading '#' is no part of the name in the path; in an address it would begin the fragment
// and cut off the rest.
MastodonResponse MastodonClient::timeline_hashtag(const std::string& tag, const json& params) {
    std::string t = tag;
    while (!t.empty() && t.front() == '#') t.erase(0, 1);
    return get_list("/api/v1/timelines/tag/" + seg(t), params);
}
MastodonResponse MastodonClient::timeline_list(const std::string& list_id, const json& params) {
    return get_list("/api/v1/timelines/list/" + seg(list_id), params);
}
MastodonResponse MastodonClient::notifications(const json& params) {
    return get_list("/api/v1/notifications", params);
}
MastodonResponse MastodonClient::conversations(const json& params) {
    return get_list("/api/v1/conversations", params);
}
MastodonResponse MastodonClient::favourites(const json& params) {
    return get_list("/api/v1/favourites", params);
}
MastodonResponse MastodonClient::bookmarks(const json& params) {
    return get_list("/api/v1/bookmarks", params);
}
MastodonResponse MastodonClient::scheduled_statuses(const json& params) {
    return get_list("/api/v1/scheduled_statuses", params);
}
MastodonResponse MastodonClient::account_statuses(const std::string& account_id,
                                                  const json& params) {
    return get_list("/api/v1/accounts/" + seg(account_id) + "/statuses", params);
}
// The query is set after the copied parameters, so it wins over a "q" already among them.
json MastodonClient::search_v2(const std::string& q, const json& params) {
    return get("/api/v2/search", with(params, "q", q));
}

// --- Posts

json MastodonClient::status(const std::string& id) { return get("/api/v1/statuses/" + seg(id)); }
json MastodonClient::status_context(const std::string& id) {
    return get("/api/v1/statuses/" + seg(id) + "/context");
}
json MastodonClient::status_post(const json& params) { return post("/api/v1/statuses", params); }
// Sent as PUT, which replaces the text of a published post; the id stays the same.
json MastodonClient::status_update(const std::string& id, const json& params) {
    return put("/api/v1/statuses/" + seg(id), params);
}
json MastodonClient::status_delete(const std::string& id) {
    return del("/api/v1/statuses/" + seg(id));
}
// Each use defines one method that posts to /api/v1/statuses/<id>/<word>. The word must be a
// string literal, because "/" word relies on the compiler joining adjacent literals.
#define VANTRY_STATUS_ACTION(fn, word)                         \
    json MastodonClient::fn(const std::string& id) {           \
        return post("/api/v1/statuses/" + seg(id) + "/" word); \
    }
VANTRY_STATUS_ACTION(status_reblog, "reblog")
VANTRY_STATUS_ACTION(status_unreblog, "unreblog")
VANTRY_STATUS_ACTION(status_favourite, "favourite")
VANTRY_STATUS_ACTION(status_unfavourite, "unfavourite")
VANTRY_STATUS_ACTION(status_bookmark, "bookmark")
VANTRY_STATUS_ACTION(status_unbookmark, "unbookmark")
VANTRY_STATUS_ACTION(status_pin, "pin")
VANTRY_STATUS_ACTION(status_unpin, "unpin")
VANTRY_STATUS_ACTION(status_mute, "mute")
VANTRY_STATUS_ACTION(status_unmute, "unmute")
#undef VANTRY_STATUS_ACTION

MastodonResponse MastodonClient::status_reblogged_by(const std::string& id, const json& params) {
    return get_list("/api/v1/statuses/" + seg(id) + "/reblogged_by", params);
}
MastodonResponse MastodonClient::status_favourited_by(const std::string& id, const json& params) {
    return get_list("/api/v1/statuses/" + seg(id) + "/favourited_by", params);
}
json MastodonClient::status_history(const std::string& id) {
    return get("/api/v1/statuses/" + seg(id) + "/history");
}
MastodonResponse MastodonClient::status_quotes(const std::string& id, const json& params) {
    return get_list("/api/v1/statuses/" + seg(id) + "/quotes", params);
}
json MastodonClient::scheduled_status_delete(const std::string& id) {
    return del("/api/v1/scheduled_statuses/" + seg(id));
}
json MastodonClient::poll(const std::string& id) { return get("/api/v1/polls/" + seg(id)); }
// Choices are positions in the poll's option list, counted from 0. {0, 2} is sent as choices[]=0
// and choices[]=2.
json MastodonClient::poll_vote(const std::string& id, const std::vector<int>& choices) {
    return post("/api/v1/polls/" + seg(id) + "/votes", {{"choices", choices}});
}

// Uploads one file and returns the server's media object, whose id is then attached to a post. The
// server may still be processing the file at that point, which media() can be used to ask about.
json MastodonClient::media_post(const std::string& file_path, const std::string& mime_type,
                                const std::string& description, const std::string& focus) {
    HttpRequest req;
    req.method = "POST";
    req.url = api_base_url + "/api/v2/media";
    // Only the last part of the path is sent as the file name, so the folders of the user's
    // machine stay private.
    req.multipart.push_back(
        {"file", {}, file_path, std::filesystem::path(file_path).filename().string(), mime_type});
    // Description and focus are sent only when given.
    if (!description.empty()) req.multipart.push_back({"description", description, {}, {}, {}});
    if (!focus.empty()) req.multipart.push_back({"focus", focus, {}, {}, {}});
    // Large files on slow lines take a while.
    return perform(std::move(req), false, 600'000).data;
}
json MastodonClient::media(const std::string& id) { return get("/api/v1/media/" + seg(id)); }

// --- Accounts and relations

json MastodonClient::account(const std::string& id) { return get("/api/v1/accounts/" + seg(id)); }
// The ids go out as a repeated id[] parameter: {"1", "2"} gives id[]=1 and id[]=2.
json MastodonClient::accounts(const std::vector<std::string>& ids) {
    return get_list("/api/v1/accounts", {{"id", ids}}).data;
}
// Query and limit are set last and override entries of the same name in params.
json MastodonClient::account_search(const std::string& q, int limit, const json& params) {
    json p = with(params, "q", q);
    p["limit"] = limit;
    return get_list("/api/v1/accounts/search", p).data;
}
// Answers with one account for an exact handle, and with an error if there is none, where
// account_search gives a list of near matches that may be empty.
json MastodonClient::account_lookup(const std::string& acct) {
    return get("/api/v1/accounts/lookup", {{"acct", acct}});
}
json MastodonClient::account_relationships(const std::vector<std::string>& ids) {
    return get_list("/api/v1/accounts/relationships", {{"id", ids}}).data;
}
json MastodonClient::account_follow(const std::string& id, const json& params) {
    return post("/api/v1/accounts/" + seg(id) + "/follow", params);
}
json MastodonClient::account_unfollow(const std::string& id) {
    return post("/api/v1/accounts/" + seg(id) + "/unfollow");
}
json MastodonClient::account_block(const std::string& id) {
    return post("/api/v1/accounts/" + seg(id) + "/block");
}
json MastodonClient::account_unblock(const std::string& id) {
    return post("/api/v1/accounts/" + seg(id) + "/unblock");
}
json MastodonClient::account_mute(const std::string& id, const json& params) {
    return post("/api/v1/accounts/" + seg(id) + "/mute", params);
}
json MastodonClient::account_unmute(const std::string& id) {
    return post("/api/v1/accounts/" + seg(id) + "/unmute");
}
MastodonResponse MastodonClient::account_followers(const std::string& id, const json& params) {
    return get_list("/api/v1/accounts/" + seg(id) + "/followers", params);
}
MastodonResponse MastodonClient::account_following(const std::string& id, const json& params) {
    return get_list("/api/v1/accounts/" + seg(id) + "/following", params);
}
MastodonResponse MastodonClient::blocks(const json& params) {
    return get_list("/api/v1/blocks", params);
}
MastodonResponse MastodonClient::mutes(const json& params) {
    return get_list("/api/v1/mutes", params);
}
MastodonResponse MastodonClient::follow_requests(const json& params) {
    return get_list("/api/v1/follow_requests", params);
}
json MastodonClient::follow_request_authorize(const std::string& id) {
    return post("/api/v1/follow_requests/" + seg(id) + "/authorize");
}
json MastodonClient::follow_request_reject(const std::string& id) {
    return post("/api/v1/follow_requests/" + seg(id) + "/reject");
}
json MastodonClient::report(const json& params) { return post("/api/v1/reports", params); }

// --- Lists

json MastodonClient::lists() { return get_list("/api/v1/lists").data; }
json MastodonClient::list(const std::string& id) { return get("/api/v1/lists/" + seg(id)); }
json MastodonClient::list_create(const std::string& title, const json& params) {
    return post("/api/v1/lists", with(params, "title", title));
}
json MastodonClient::list_update(const std::string& id, const json& params) {
    return put("/api/v1/lists/" + seg(id), params);
}
json MastodonClient::list_delete(const std::string& id) { return del("/api/v1/lists/" + seg(id)); }
MastodonResponse MastodonClient::list_accounts(const std::string& id, const json& params) {
    return get_list("/api/v1/lists/" + seg(id) + "/accounts", params);
}
// Adds to the members the list already has. The ids are sent as repeated account_ids[] fields.
json MastodonClient::list_accounts_add(const std::string& id,
                                       const std::vector<std::string>& account_ids) {
    return post("/api/v1/lists/" + seg(id) + "/accounts", {{"account_ids", account_ids}});
}
json MastodonClient::list_accounts_delete(const std::string& id,
                                          const std::vector<std::string>& account_ids) {
    // As a DELETE, this carries the ids in the query and not in a body, so a very long list makes
    // a very long address.
    return del("/api/v1/lists/" + seg(id) + "/accounts", {{"account_ids", account_ids}});
}

// --- Server-side filters

json MastodonClient::filters_v2() { return get_list("/api/v2/filters").data; }
json MastodonClient::filter_v2_create(const json& params) {
    return post("/api/v2/filters", params);
}
json MastodonClient::filter_v2_update(const std::string& id, const json& params) {
    return put("/api/v2/filters/" + seg(id), params);
}
json MastodonClient::filter_v2_delete(const std::string& id) {
    return del("/api/v2/filters/" + seg(id));
}

// --- Read markers

json MastodonClient::markers_get(const std::vector<std::string>& timelines) {
    return get("/api/v1/markers", {{"timeline", timelines}});
}
// The timeline's name becomes the outer key: "home" with the id "5" is sent as
// home[last_read_id]=5.
json MastodonClient::markers_set(const std::string& timeline, const std::string& last_read_id) {
    return post("/api/v1/markers", {{timeline, {{"last_read_id", last_read_id}}}});
}

// --- Discovery and hashtags

namespace {

// Makes a hashtag fit for a path: "#cats" and "cats" both lead to /api/v1/tags/cats. The tag
// methods below share it, so their callers may pass either form.
std::string tag_segment(const std::string& name) {
    std::string_view t(name);
    while (!t.empty() && t.front() == '#') t.remove_prefix(1);
    return MastodonClient::seg(t);
}

}  // namespace

MastodonResponse MastodonClient::directory(const json& params) {
    return get_list("/api/v1/directory", params);
}
MastodonResponse MastodonClient::trends_statuses(const json& params) {
    return get_list("/api/v1/trends/statuses", params);
}
MastodonResponse MastodonClient::trends_tags(const json& params) {
    return get_list("/api/v1/trends/tags", params);
}
MastodonResponse MastodonClient::trends_links(const json& params) {
    return get_list("/api/v1/trends/links", params);
}
// Further pages are reached through the links of the response, with fetch_next.
MastodonResponse MastodonClient::followed_tags(const json& params) {
    return get_list("/api/v1/followed_tags", params);
}
json MastodonClient::tag(const std::string& name) {
    return get("/api/v1/tags/" + tag_segment(name));
}
json MastodonClient::tag_follow(const std::string& name) {
    return post("/api/v1/tags/" + tag_segment(name) + "/follow");
}
json MastodonClient::tag_unfollow(const std::string& name) {
    return post("/api/v1/tags/" + tag_segment(name) + "/unfollow");
}

}  // namespace vantry
