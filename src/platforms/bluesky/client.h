// client: the AT Protocol client of one signed-in Bluesky account. XRPC queries
// (GET) and procedures (POST JSON) go to the account's service; the session's
// tokens are kept here only, refreshed once when the service says they expired,
// and never written into a log line or an error text.
#pragma once

#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "net/http.h"

namespace vantry {

// A failure of an XRPC call. `status` is the HTTP status (0: no answer); `error`
// is the service's error name ("ExpiredToken", "InvalidRequest", ...) and
// `xrpc_message` its message, both empty when the answer had none.
class AtProtoError : public HttpError {
  public:
    AtProtoError(const std::string& message, int status = 0, std::string body = {},
                 bool timed_out = false, std::string error = {}, std::string xrpc_message = {})
        : HttpError(message, status, std::move(body), timed_out),
          error(std::move(error)),
          xrpc_message(std::move(xrpc_message)) {}

    bool rate_limited() const { return status == 429; }
    std::string error;
    std::string xrpc_message;
};

// The default service of new accounts.
inline constexpr const char* BLUESKY_DEFAULT_SERVICE = "https://bsky.social";

class AtProtoClient {
  public:
    explicit AtProtoClient(std::string service_url = BLUESKY_DEFAULT_SERVICE);

    // The service's address without a trailing "/".
    const std::string service_url;
    long connect_timeout_ms = 10'000;
    long timeout_ms = 30'000;
    long upload_timeout_ms = 300'000;

    // com.atproto.server.createSession with the handle (or e-mail) and the app
    // password, then the signed-in user's profile (app.bsky.actor.getProfile),
    // which is returned. When the profile cannot be read the result holds only
    // `did` and `handle`. The password is not kept.
    nlohmann::json login(const std::string& identifier, const std::string& password);
    // createSession alone; returns the session's public members (did, handle,
    // email, active...), without its tokens.
    nlohmann::json create_session(const std::string& identifier, const std::string& password);
    // com.atproto.server.refreshSession with the refresh token; replaces both tokens.
    void refresh_session();

    bool signed_in() const;
    // The signed-in user's DID and handle (empty before sign-in).
    std::string did() const;
    std::string handle() const;

    // GET /xrpc/<nsid>. `params` is an object: null members are left out, lists
    // become repeated names, flags "true"/"false". An answer without a body is null.
    nlohmann::json query(const std::string& nsid, const nlohmann::json& params = nullptr);
    // POST /xrpc/<nsid> with the JSON body (none when null).
    nlohmann::json procedure(const std::string& nsid, const nlohmann::json& body = nullptr);
    // com.atproto.repo.uploadBlob: returns the blob reference (the answer's `blob`).
    nlohmann::json upload_blob(const std::string& data, const std::string& mime_type);

    // Repository helpers in the signed-in user's repository.
    nlohmann::json create_record(const std::string& collection, nlohmann::json record);
    nlohmann::json delete_record(const std::string& repo, const std::string& collection,
                                 const std::string& rkey);
    nlohmann::json get_record(const std::string& repo, const std::string& collection,
                              const std::string& rkey);
    nlohmann::json put_record(const std::string& repo, const std::string& collection,
                              const std::string& rkey, nlohmann::json record);

    // The 429 answers this client met, with the time each asked to wait until
    // (RateLimit-Reset, else Retry-After).
    const RateLimitRecord& rate_limits() const { return rate_limits_; }

    // The current time as the lexicons write it ("2024-01-02T03:04:05.678Z").
    static std::string now_iso();

  private:
    struct Tokens {
        std::string access;
        std::string refresh;
    };
    nlohmann::json call(const std::string& method, const std::string& nsid,
                        const nlohmann::json& params, const nlohmann::json* body,
                        const std::string* raw_body, const std::string& content_type, long timeout,
                        bool authenticated);
    HttpResponse send(const std::string& method, const std::string& nsid,
                      const nlohmann::json& params, const nlohmann::json* body,
                      const std::string* raw_body, const std::string& content_type, long timeout,
                      const std::string& bearer) const;
    [[noreturn]] void fail(const HttpResponse& response, const std::string& nsid,
                           const std::vector<std::string>& secrets) const;
    void store_session(const nlohmann::json& answer);
    Tokens tokens() const;
    std::vector<std::string> secrets() const;

    mutable std::mutex session_mutex_;
    std::mutex refresh_mutex_;
    Tokens tokens_;
    std::string did_;
    std::string handle_;
    mutable RateLimitRecord rate_limits_;
};

// Splits an AT-URI "at://<repo>/<collection>/<rkey>"; empty parts when absent.
struct AtUri {
    std::string repo;
    std::string collection;
    std::string rkey;
};
AtUri parse_at_uri(const std::string& uri);

}  // namespace vantry
