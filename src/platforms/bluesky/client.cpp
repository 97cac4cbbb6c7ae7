/*
 * Sends XRPC requests to an AT Protocol service over HTTP and keeps the session they run under.
 * Queries, procedures, uploads and the record helpers go through call, which attaches the access
 * token, refreshes an expired one and sends the request again, then hands back the parsed answer.
 * Signing in and refreshing use send directly and put their tokens in place through store_session.
 * Failures reach the caller as AtProtoError, with transport errors carrying status 0.
 * session_mutex_ guards the tokens, DID and handle, while refresh_mutex_ lets one thread at a time
 * refresh, and is taken before session_mutex_.
 */
#include "platforms/bluesky/client.h"

#include <fmt/format.h>

#include <cctype>
#include <chrono>
#include <ctime>

#include "core/url_text.h"
#include "logging_config.h"
#include "net/json_answer.h"

namespace vantry {

using nlohmann::json;

namespace {

// A string is taken as it is because dump() would put JSON quotes around it; a number such as 40
// becomes "40".
std::string param_text(const json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
    return v.dump();
}

// An array repeats its key once per element, so {"limit": 2, "uris": ["a", "b"]} gives limit=2,
// uris=a, uris=b. Null values and null elements are dropped, which lets a caller pass null for an
// optional parameter, and params that are not an object give no query.
HttpParams encode_query(const json& params) {
    HttpParams out;
    if (!params.is_object()) return out;
    for (auto it = params.begin(); it != params.end(); ++it) {
        const json& v = it.value();
        if (v.is_null()) continue;
        if (v.is_array()) {
            for (const auto& e : v)
                if (!e.is_null()) out.emplace_back(it.key(), param_text(e));
        } else {
            out.emplace_back(it.key(), param_text(v));
        }
    }
    return out;
}

// A missing member, one of another type and a non-object all give the empty string, so callers
// test just for empty.
std::string string_member(const json& obj, const char* name) {
    if (obj.is_object()) {
        auto it = obj.find(name);
        if (it != obj.end() && it->is_string()) return it->get<std::string>();
    }
    return {};
}

// An NSID is letters, digits, dots and hyphens; anything else would change the path.
bool valid_nsid(const std::string& nsid) {
    if (nsid.empty()) return false;
    // The cast matters because isalnum is undefined for a negative char, which a non-ASCII byte
    // can be.
    for (char c : nsid)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-')) return false;
    return true;
}

// The answer's value. `unreadable` names the failure; the body goes with the error
// without the secrets, or not at all (`secrets` empty: a session answer holds tokens).
// Items of a list nested too deeply are left out and logged.
json answer_json(const HttpResponse& res, const std::string& unreadable, const std::string& nsid,
                 const std::vector<std::string>& secrets) {
    JsonAnswer answer = read_json_answer(res.body);
    if (!answer.ok()) {
        std::string text;
        if (!secrets.empty()) {
            text = res.body;
            text = redact(text, secrets);
        }
        if (answer.status == JsonAnswer::Status::too_deep)
            throw AtProtoError("The service's answer to " + nsid + " is nested too deeply",
                               res.status, std::move(text));
        throw AtProtoError(unreadable, res.status, std::move(text));
    }
    if (answer.skipped_items > 0)
        get_logger("api").warning("Skipped " + std::to_string(answer.skipped_items) +
                                  " item(s) nested too deeply in the answer to " + nsid);
    return std::move(answer.value);
}

}  // namespace

AtUri parse_at_uri(const std::string& uri) {
    AtUri out;
    std::string rest = uri;
    if (rest.rfind("at://", 0) == 0) rest = rest.substr(5);
    auto a = rest.find('/');
    // With no slash, a is npos and substr takes the whole rest as the repo.
    out.repo = rest.substr(0, a);
    if (a == std::string::npos) return out;
    auto b = rest.find('/', a + 1);
    out.collection = rest.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
    if (b == std::string::npos) return out;
    // Whatever follows the second slash goes into rkey, further slashes included.
    out.rkey = rest.substr(b + 1);
    return out;
}

// Trailing slashes are stripped because send appends "/xrpc/" to this value.
AtProtoClient::AtProtoClient(std::string url)
    : service_url([&] {
          while (!url.empty() && url.back() == '/') url.pop_back();
          return url;
      }()) {}

// UTC time with exactly three digits of milliseconds, so 7 ms after the second ends in ".007Z".
// The seconds are cut off first and the remainder gives the milliseconds.
std::string AtProtoClient::now_iso() {
    auto now = std::chrono::system_clock::now();
    auto secs = std::chrono::time_point_cast<std::chrono::seconds>(now);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - secs).count();
    std::time_t t = std::chrono::system_clock::to_time_t(secs);
    std::tm tm{};
    // gmtime_r fills a local tm, where gmtime would share one static buffer between threads.
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    return fmt::format("{}.{:03d}Z", buf, static_cast<int>(ms));
}

bool AtProtoClient::signed_in() const {
    std::lock_guard<std::mutex> lock(session_mutex_);
    return !tokens_.access.empty();
}

std::string AtProtoClient::did() const {
    std::lock_guard<std::mutex> lock(session_mutex_);
    return did_;
}

std::string AtProtoClient::handle() const {
    std::lock_guard<std::mutex> lock(session_mutex_);
    return handle_;
}

// Copies both tokens under one lock, so the pair belongs to the same session even while another
// thread stores a new one.
AtProtoClient::Tokens AtProtoClient::tokens() const {
    std::lock_guard<std::mutex> lock(session_mutex_);
    return tokens_;
}

std::vector<std::string> AtProtoClient::secrets() const {
    auto t = tokens();
    return {t.access, t.refresh};
}

// Both tokens are checked before anything is written, so an answer lacking either one throws and
// leaves the earlier session intact.
void AtProtoClient::store_session(const json& answer) {
    std::string access = string_member(answer, "accessJwt");
    std::string refresh = string_member(answer, "refreshJwt");
    if (access.empty() || refresh.empty())
        throw AtProtoError("The service's session answer had no tokens", 200);
    std::lock_guard<std::mutex> lock(session_mutex_);
    tokens_.access = std::move(access);
    tokens_.refresh = std::move(refresh);
    std::string did = string_member(answer, "did");
    std::string handle = string_member(answer, "handle");
    // An answer without a DID or handle keeps the values already known.
    if (!did.empty()) did_ = did;
    if (!handle.empty()) handle_ = handle;
}

// One HTTP exchange with no retry. An answer with an error status is returned for the caller to
// check with ok(); an HttpError becomes an AtProtoError with status 0 that keeps the timed-out
// flag. `body` is sent as JSON and `raw_body` as bytes, and either may be null.
HttpResponse AtProtoClient::send(const std::string& method, const std::string& nsid,
                                 const json& params, const json* body, const std::string* raw_body,
                                 const std::string& content_type, long timeout,
                                 const std::string& bearer) const {
    HttpRequest req;
    req.method = method;
    req.url = service_url + "/xrpc/" + nsid;
    req.query = encode_query(params);
    req.headers.set("Accept", "application/json");
    // An empty bearer sends no Authorization header, as sign-in needs.
    if (!bearer.empty()) req.headers.set("Authorization", "Bearer " + bearer);
    if (body) req.json = *body;
    if (raw_body) {
        req.body = *raw_body;
        req.content_type = content_type.empty() ? "application/octet-stream" : content_type;
    }
    req.connect_timeout_ms = connect_timeout_ms;
    req.timeout_ms = timeout;
    try {
        return http_request(req);
    } catch (const HttpError& e) {
        std::string message = e.what();
        message = redact(message, {bearer});
        throw AtProtoError(message, 0, {}, e.timed_out);
    }
}

// Always ends by throwing, and callers rely on that: they go on to read the response as a success.
// Error "InvalidRequest" with message "Bad cursor" gives "InvalidRequest: Bad cursor"; with just
// one of them that one is used, and with neither the method and status are named.
void AtProtoClient::fail(const HttpResponse& response, const std::string& nsid,
                         const std::vector<std::string>& secrets) const {
    std::string name, text;
    try {
        json answer = json::parse(response.body);
        name = string_member(answer, "error");
        text = string_member(answer, "message");
    } catch (const json::exception&) {
    }
    std::string message;
    if (!name.empty() && !text.empty())
        message = name + ": " + text;
    else if (!text.empty())
        message = text;
    else if (!name.empty())
        message = name;
    else
        message = fmt::format("The service answered {} with HTTP {}", nsid, response.status);
    // Rate limiting is decided by status; the number in the text serves the error list.
    if (response.status == 429 && message.find("429") == std::string::npos)
        message += " (HTTP 429)";
    if (response.status == 429) {
        // The service gives the end of the limit's window in Unix seconds.
        const auto now = std::chrono::system_clock::now();
        // The first reset header that can be read wins; Retry-After is consulted when neither
        // gives a time.
        std::optional<std::chrono::system_clock::time_point> resume;
        for (const char* name : {"RateLimit-Reset", "X-RateLimit-Reset"})
            if (auto reset = response.headers.get(name); reset && !resume)
                resume = reset_seconds_time(*reset, now);
        if (!resume) resume = retry_after_time(response.headers, now);
        rate_limits_.note(now, resume);
    }
    std::string body = response.body;
    // The message, text and body are separate copies of what the service sent, so each is redacted
    // by itself.
    message = redact(message, secrets);
    text = redact(text, secrets);
    body = redact(body, secrets);
    throw AtProtoError(message, response.status, std::move(body), false, std::move(name),
                       std::move(text));
}

// Runs one request and, at most once, repeats it after a refresh. If the refresh fails, its error
// reaches the caller and the request is not repeated.
json AtProtoClient::call(const std::string& method, const std::string& nsid, const json& params,
                         const json* body, const std::string* raw_body,
                         const std::string& content_type, long timeout, bool authenticated) {
    if (!valid_nsid(nsid)) throw AtProtoError("Invalid XRPC method name");
    get_logger("api").debug(method + " " + nsid);
    // This copy is both what the request is sent with and what the refresh check below compares
    // against.
    Tokens used = authenticated ? tokens() : Tokens{};
    HttpResponse res =
        send(method, nsid, params, body, raw_body, content_type, timeout, used.access);
    // The status alone does not decide: a 400 can also be an ordinary bad request, so the error
    // name must be "ExpiredToken" too.
    if (authenticated && !used.access.empty() && (res.status == 400 || res.status == 401)) {
        std::string name;
        try {
            name = string_member(json::parse(res.body), "error");
        } catch (const json::exception&) {
        }
        if (name == "ExpiredToken") {
            {
                // One refresh for all callers that met the same expired token.
                std::lock_guard<std::mutex> lock(refresh_mutex_);
                // If threads A and B both fail with token T1, A refreshes to T2 while B waits for
                // the lock; B then sees T2 differ from its T1 and skips the refresh. A second
                // refresh would spend the new refresh token for nothing.
                if (tokens().access == used.access) refresh_session();
            }
            // Read again in either case, since another thread may have done the refresh.
            used = tokens();
            res = send(method, nsid, params, body, raw_body, content_type, timeout, used.access);
        }
    }
    if (!res.ok()) fail(res, nsid, {used.access, used.refresh});
    // Some procedures answer with no body; that is a success and gives JSON null, so callers must
    // check the type before reading members.
    if (is_blank(res.body)) return nullptr;
    return answer_json(res, "The service's answer to " + nsid + " could not be read", nsid,
                       {used.access, used.refresh});
}

// Uses send rather than call because there is no token to attach or refresh yet.
json AtProtoClient::create_session(const std::string& identifier, const std::string& password) {
    json body = {{"identifier", identifier}, {"password", password}};
    HttpResponse res;
    try {
        res = send("POST", "com.atproto.server.createSession", nullptr, &body, nullptr, {},
                   timeout_ms, {});
    } catch (AtProtoError& e) {
        // send redacts just the bearer, which is empty here, so the password is taken out of the
        // message at this point.
        std::string message = e.what();
        message = redact(message, {password});
        throw AtProtoError(message, 0, {}, e.timed_out);
    }
    if (!res.ok()) fail(res, "com.atproto.server.createSession", {password});
    json answer = answer_json(res, "The service's sign-in answer could not be read",
                              "com.atproto.server.createSession", {});
    store_session(answer);
    json out = answer;
    if (out.is_object()) {
        // The caller gets the account data without the tokens, which stay in tokens_.
        out.erase("accessJwt");
        out.erase("refreshJwt");
    }
    get_logger("api").info("Signed in to " + service_url + " as " + handle());
    return out;
}

// The refresh token is the bearer here, and both tokens are replaced on success. It must not go
// through call, which could try to lock the refresh_mutex_ its own caller already holds.
void AtProtoClient::refresh_session() {
    Tokens t = tokens();
    if (t.refresh.empty()) throw AtProtoError("Not signed in", 401, {}, false, "AuthRequired");
    HttpResponse res = send("POST", "com.atproto.server.refreshSession", nullptr, nullptr, nullptr,
                            {}, timeout_ms, t.refresh);
    if (!res.ok()) fail(res, "com.atproto.server.refreshSession", {t.access, t.refresh});
    json answer = answer_json(res, "The service's session answer could not be read",
                              "com.atproto.server.refreshSession", {});
    store_session(answer);
    get_logger("api").info("Session refreshed for " + handle());
}

// A failed sign-in throws, but an unreadable profile does not undo the session: the result is then
// an object with just the DID and handle.
json AtProtoClient::login(const std::string& identifier, const std::string& password) {
    json session = create_session(identifier, password);
    try {
        json profile = query("app.bsky.actor.getProfile", {{"actor", did()}});
        if (profile.is_object() && profile.contains("did")) return profile;
    } catch (const AtProtoError& e) {
        get_logger("api").warning(std::string("Profile of the signed-in user not read: ") +
                                  e.what());
    }
    return {{"did", did()}, {"handle", handle()}};
}

json AtProtoClient::query(const std::string& nsid, const json& params) {
    return call("GET", nsid, params, nullptr, nullptr, {}, timeout_ms, true);
}

// A null body sends the POST with no body at all, not the JSON text "null".
json AtProtoClient::procedure(const std::string& nsid, const json& body) {
    return call("POST", nsid, nullptr, body.is_null() ? nullptr : &body, nullptr, {}, timeout_ms,
                true);
}

json AtProtoClient::upload_blob(const std::string& data, const std::string& mime_type) {
    json answer = call("POST", "com.atproto.repo.uploadBlob", nullptr, nullptr, &data, mime_type,
                       upload_timeout_ms, true);
    // A blank answer arrives as null and is rejected here as well.
    if (!answer.is_object() || !answer.contains("blob"))
        throw AtProtoError("The service's upload answer had no blob", 200);
    return answer["blob"];
}

// Fills in "$type" and "createdAt" where they are absent, so a caller can set its own time. The
// record goes to the signed-in user's repo.
json AtProtoClient::create_record(const std::string& collection, json record) {
    if (record.is_object() && !record.contains("$type")) record["$type"] = collection;
    if (record.is_object() && !record.contains("createdAt")) record["createdAt"] = now_iso();
    return procedure("com.atproto.repo.createRecord",
                     {{"repo", did()}, {"collection", collection}, {"record", std::move(record)}});
}

json AtProtoClient::delete_record(const std::string& repo, const std::string& collection,
                                  const std::string& rkey) {
    return procedure("com.atproto.repo.deleteRecord",
                     {{"repo", repo}, {"collection", collection}, {"rkey", rkey}});
}

json AtProtoClient::get_record(const std::string& repo, const std::string& collection,
                               const std::string& rkey) {
    return query("com.atproto.repo.getRecord",
                 {{"repo", repo}, {"collection", collection}, {"rkey", rkey}});
}

// The record is sent as given, without the defaults create_record adds. It replaces the stored one
// whole, so a caller changing one field must pass the other fields too.
json AtProtoClient::put_record(const std::string& repo, const std::string& collection,
                               const std::string& rkey, json record) {
    return procedure("com.atproto.repo.putRecord", {{"repo", repo},
                                                    {"collection", collection},
                                                    {"rkey", rkey},
                                                    {"record", std::move(record)}});
}

}  // namespace vantry
