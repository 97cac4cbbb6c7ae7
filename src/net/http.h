// http: the program's one HTTP request helper over libcurl. Every request
// carries the program's User-Agent, has connect and total time-outs, keeps TLS
// checks on, and reports failures as HttpError with the HTTP status kept.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/url_text.h"

namespace vantry {

// Header list with case-insensitive names; keeps every value in arrival order.
class HttpHeaders {
  public:
    HttpHeaders() = default;
    HttpHeaders(std::initializer_list<std::pair<std::string, std::string>> init);

    void add(std::string name, std::string value);
    // Replaces every header of that name by one.
    void set(const std::string& name, std::string value);
    void remove(const std::string& name);
    // The first value of that name.
    std::optional<std::string> get(std::string_view name) const;
    std::string get_or(std::string_view name, std::string fallback = {}) const;
    std::vector<std::string> get_all(std::string_view name) const;
    bool has(std::string_view name) const { return get(name).has_value(); }
    bool empty() const { return entries_.empty(); }
    const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }

  private:
    std::vector<std::pair<std::string, std::string>> entries_;
};

// The most an answer may hold once decoded: API answers (JSON pages, a few
// hundred kilobytes in practice) and media files each have their own limit. A
// longer answer is stopped as it arrives and reported as "The server's answer is
// too large", so a hostile server cannot exhaust memory (a small gzip body may
// inflate to gigabytes). Streams apply the API limit to each line.
inline constexpr std::size_t MAX_API_ANSWER_BYTES = 16u << 20;     // 16 MiB
inline constexpr std::size_t MAX_MEDIA_ANSWER_BYTES = 256u << 20;  // 256 MiB
// The most the headers of one answer may hold together.
inline constexpr std::size_t MAX_ANSWER_HEADER_BYTES = 1u << 20;  // 1 MiB

// Name/value pairs of a query or an url-encoded form, in order.
using HttpParams = std::vector<std::pair<std::string, std::string>>;

// One part of a multipart/form-data body. A part with `file_path` is read from
// that file; otherwise `data` is sent. `filename` and `content_type` are optional.
struct MultipartPart {
    std::string name;
    std::string data;
    std::string file_path;
    std::string filename;
    std::string content_type;
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    // Appended to `url` (after a "?" or "&"), percent-encoded.
    HttpParams query;
    HttpHeaders headers;

    // The body: at most one of these is used, in this order of preference.
    std::optional<nlohmann::json> json;    // application/json
    std::vector<MultipartPart> multipart;  // multipart/form-data
    std::optional<HttpParams> form;        // application/x-www-form-urlencoded
    std::optional<std::string> body;       // raw, with `content_type`
    std::string content_type;

    long connect_timeout_ms = 10'000;
    // 0 means no limit on the whole exchange.
    long timeout_ms = 30'000;
    // Throw HttpError for statuses outside 200-299 (network failures always throw).
    bool throw_on_status = false;
    // Off by default: a redirect could carry the request somewhere unexpected.
    bool follow_redirects = false;
    // The decoded body's limit (MAX_MEDIA_ANSWER_BYTES for media downloads).
    std::size_t max_answer_bytes = MAX_API_ANSWER_BYTES;
};

struct HttpResponse {
    int status = 0;
    HttpHeaders headers;
    std::string body;
    // The address that answered (after redirects, when those are followed).
    std::string url;
    bool ok() const { return status >= 200 && status < 300; }
};

// Performs the request; thread-safe (each call has its own connection handle).
// Throws HttpError (status 0) when no complete answer came, with `timed_out` set
// for time-outs, and for non-2xx answers when `throw_on_status` is set. An answer
// past `max_answer_bytes` (or with headers past their limit) is an HttpError
// "The server's answer is too large".
HttpResponse http_request(const HttpRequest& request);

// Convenience forms of http_request.
HttpResponse http_get(const std::string& url, const HttpHeaders& headers = {},
                      long timeout_ms = 30'000);

// Keeps a GET open and hands over each line of the answer as it arrives (without
// its line end). `read_timeout_ms` bounds the wait for the next bytes; a silent
// server raises HttpError with `timed_out`. `on_line` returning false, or
// `cancel` turning true, ends the stream normally. An error status raises
// HttpError with the answer's body. The returned response has no body. A line
// longer than `request.max_answer_bytes` ends the stream with HttpError; an
// exception thrown by `on_line` ends it and reaches the caller.
HttpResponse http_stream_lines(const HttpRequest& request, long read_timeout_ms,
                               const std::function<bool(std::string_view line)>& on_line,
                               const std::atomic<bool>* cancel = nullptr);

// The "Too many requests" (429) answers a client has met, so that its refresh waits
// as long as the server asked. Thread-safe.
class RateLimitRecord {
  public:
    struct Notice {
        std::uint64_t count = 0;                     // 429 answers met so far
        std::chrono::system_clock::time_point at{};  // when the last one came
        // When the last one said to try again; nothing when it did not say.
        std::optional<std::chrono::system_clock::time_point> resume;
    };
    void note(std::chrono::system_clock::time_point at,
              std::optional<std::chrono::system_clock::time_point> resume);
    Notice last() const;

  private:
    mutable std::mutex mutex_;
    Notice last_;
};

// The time a Retry-After header names (seconds from `now`, or an HTTP date);
// nothing when the answer has none that reads, or one years away.
std::optional<std::chrono::system_clock::time_point> retry_after_time(
    const HttpHeaders& headers, std::chrono::system_clock::time_point now);
// A reset time given as a number: Unix seconds, or (below 10^9) seconds from `now`;
// nothing for other text or a time years away.
std::optional<std::chrono::system_clock::time_point> reset_seconds_time(
    std::string_view value, std::chrono::system_clock::time_point now);

// Percent-encodes everything but the unreserved characters (A-Z a-z 0-9 - . _ ~),
// so the result is safe inside a path segment and a query value.
std::string url_encode(std::string_view text);
std::string url_decode(std::string_view text);

// "a=1&b=x%20y": the pairs percent-encoded and joined.
std::string build_query(const HttpParams& params);

// `url` with `params` added to its query.
std::string append_query(const std::string& url, const HttpParams& params);

// The URL with user credentials and the values of secret-looking query
// parameters (tokens, secrets, passwords, codes, keys) replaced, for messages.
std::string scrub_url(std::string_view url);

// The scheme, host and port of an absolute URL, lower-cased, with the default
// port made explicit ("https://example.com:443"); empty when it is not absolute.
std::string url_origin(std::string_view url);

}  // namespace vantry
