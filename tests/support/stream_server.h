// A Mastodon streaming server on 127.0.0.1 (a free port) for tests. It speaks
// the event-stream format over chunked HTTP/1.1 answers written from plain
// sockets, so a test decides where every write ends: inside a line, inside a
// UTF-8 character, between CR and LF. Each connection follows the script the
// test queued for its path: a status, writes, pauses, then it stays open
// (silent, or taking pushed events) or is dropped. It checks the request
// headers of every endpoint and records every request.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vantry::test {

struct StreamStep {
    enum Kind { write, pause } kind = write;
    std::string bytes;  // write: sent as it is, one write (and one chunk) each
    int ms = 0;         // pause
};

struct StreamScript {
    int status = 200;
    std::string location;  // for a redirect status
    std::string error_body = "{\"error\":\"scripted\"}";
    std::vector<StreamStep> steps;
    // After the steps: close the connection cleanly (end of answer), drop it
    // without ending the answer, or keep it open, silent, taking pushes.
    enum End { finish, drop, hold } end = hold;

    // The steps written as single writes, each of `pieces` bytes (the last one
    // what is left), so that boundaries fall anywhere.
    StreamScript& write_in_pieces(const std::string& bytes, const std::vector<std::size_t>& pieces);
    StreamScript& write(const std::string& bytes);
    StreamScript& pause(int ms);
    static StreamScript answer(int status) {
        StreamScript s;
        s.status = status;
        s.end = finish;
        return s;
    }
};

struct StreamRequestRecord {
    std::string method;
    std::string target;                          // path and query as sent
    std::string path;                            // without the query
    std::map<std::string, std::string> headers;  // names lower-cased
    bool has(const std::string& name) const { return headers.count(name) > 0; }
    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

class StreamServer {
  public:
    // `token` is the access token the user and list streams must carry.
    explicit StreamServer(std::string token = "stream-token");
    ~StreamServer();
    StreamServer(const StreamServer&) = delete;
    StreamServer& operator=(const StreamServer&) = delete;

    int port() const { return port_; }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // What the next connection to `path` does (first queued, first used); with
    // none queued a connection is answered 200 and held open, silent.
    void script(const std::string& path, StreamScript s);
    // Writes `bytes` to every held connection of `path` in writes of `pieces`.
    void push(const std::string& path, const std::string& bytes,
              const std::vector<std::size_t>& pieces = {});
    // Drops every open connection of `path`.
    void drop(const std::string& path);

    std::vector<StreamRequestRecord> requests() const;
    int count(const std::string& path) const;
    // Waits until `path` has had `n` requests.
    bool wait_for_requests(const std::string& path, int n, int timeout_ms = 5000) const;
    // Connections of `path` that are open now.
    int open_connections(const std::string& path) const;
    bool wait_for_open(const std::string& path, int n, int timeout_ms = 5000) const;
    // What was wrong with the request headers, one text per fault.
    std::vector<std::string> header_problems() const;

  private:
    struct Connection;
    void accept_loop();
    void serve(std::shared_ptr<Connection> c);
    void check_headers(const StreamRequestRecord& r);

    std::string token_;
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    std::map<std::string, std::deque<StreamScript>> scripts_;
    std::vector<StreamRequestRecord> requests_;
    std::vector<std::string> problems_;
    std::vector<std::shared_ptr<Connection>> connections_;
    std::vector<std::thread> workers_;
};

// An event in the wire form: "event: <name>\ndata: <data>\n\n" (CR LF with `crlf`).
std::string sse_event(const std::string& name, const std::string& data, bool crlf = false);

}  // namespace vantry::test
