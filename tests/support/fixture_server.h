// An HTTP server on 127.0.0.1 (a free port) for tests: routes answer with a
// status, headers and body (often a captured real response read from files),
// and every request is recorded for the test to inspect.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace vantry::test {

struct FixtureResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string content_type = "application/json; charset=utf-8";
    // Wait this long before answering (ended early when the server stops).
    int delay_ms = 0;
    // Announce the full length but send only the first `truncate_at` bytes, then close.
    long truncate_at = -1;
    // Streamed answer (chunked): each chunk sent after `chunk_delay_ms`; after the
    // last one the connection stays open `hold_ms` (a silent stream).
    std::vector<std::string> chunks;
    int chunk_delay_ms = 0;
    int hold_ms = 0;
    // Generated answer (chunked): called for each next chunk until it returns false,
    // so a very long answer never sits in the test's memory.
    std::function<bool(std::string& chunk)> produce;

    FixtureResponse& header(std::string name, std::string value) {
        headers.emplace_back(std::move(name), std::move(value));
        return *this;
    }
    static FixtureResponse json(std::string body, int status = 200) {
        FixtureResponse r;
        r.status = status;
        r.body = std::move(body);
        return r;
    }
};

struct RecordedFile {
    std::string filename;
    std::string content_type;
    std::string content;
};

struct RecordedRequest {
    std::string method;
    std::string path;                                 // decoded path, as the router saw it
    std::string target;                               // the raw target with its query, as sent
    std::multimap<std::string, std::string> params;   // query and url-encoded form
    std::multimap<std::string, std::string> headers;  // names lower-cased
    std::string body;
    std::map<std::string, RecordedFile> files;  // multipart parts

    std::string header(const std::string& name) const;  // any case; "" when missing
    std::string param(const std::string& name) const;   // first value; "" when missing
    std::vector<std::string> params_of(const std::string& name) const;
    bool has_param(const std::string& name) const { return params.count(name) > 0; }
};

class FixtureServer {
  public:
    using Handler = std::function<FixtureResponse(const RecordedRequest&)>;

    FixtureServer();
    ~FixtureServer();
    FixtureServer(const FixtureServer&) = delete;
    FixtureServer& operator=(const FixtureServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>"
    std::string base_url() const;

    // Answers `method` `path` (exact, decoded path without query). Several
    // answers for one route are given in turn; the last one then repeats.
    void on(const std::string& method, const std::string& path, FixtureResponse response);
    void on(const std::string& method, const std::string& path, Handler handler);
    // Routes not set answer 404 {"error":"Record not found"}.

    // Text "http://mastodon.test" in answers (headers and bodies) becomes base_url(),
    // so captured paging links point back at this server. On by default.
    void set_rewrite_origin(std::string from) { rewrite_from_ = std::move(from); }

    std::vector<RecordedRequest> requests() const;
    // Requests to one route, in order.
    std::vector<RecordedRequest> requests_to(const std::string& method,
                                             const std::string& path) const;
    size_t count(const std::string& method, const std::string& path) const;
    void clear_requests();

    // Ends waiting answers and stops the server (the destructor calls it).
    void stop();

  private:
    void handle(const void* req, void* res);

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    std::string rewrite_from_ = "http://mastodon.test";
    mutable std::mutex mutex_;
    std::condition_variable stopping_cv_;
    bool stopping_ = false;
    struct Route {
        std::vector<Handler> handlers;
        size_t next = 0;
    };
    std::map<std::pair<std::string, std::string>, Route> routes_;
    std::vector<RecordedRequest> requests_;
};

// A captured answer: status line and headers from `<name>.hdr`, body from
// `<name>.json` (either may be missing), both under tests/data/<dir>/.
// Content-Length, Transfer-Encoding, Date and Connection are left to the server.
FixtureResponse captured_response(const std::string& dir, const std::string& name);

}  // namespace vantry::test
