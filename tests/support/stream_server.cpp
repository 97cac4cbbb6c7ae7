/*
 * Serves scripted event streams over loopback sockets. An accept thread gives each connection a
 * worker thread, which reads the request head, records and checks it, takes the next queued script
 * for the path and plays its status, writes and pauses. A connection held open after that polls a
 * queue of bytes that push fills. lock_ guards scripts, records, problems and the connection list,
 * and each connection has a lock for its own queue; where both are held, lock_ comes first.
 * Waiting tests sleep on changed_, which is signalled when a request is recorded and when a
 * connection opens or closes.
 */
#include "support/stream_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace vantry::test {

namespace {

// Changes ASCII letters only, whatever the locale, so that header names can be looked up without
// regard to case.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Also strips a trailing CR. A value made only of blanks gives an empty string.
std::string trim(const std::string& s) {
    auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// Loops because send may take only part of the bytes. MSG_NOSIGNAL turns a write to a closed peer
// into an error result, where SIGPIPE would end the whole test program.
bool send_all(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Frames bytes as one HTTP chunk, with the size in hex: "hello" becomes "5\r\nhello\r\n", and 26
// bytes start with "1a". Empty bytes would give "0\r\n\r\n", the mark that ends the body, so a
// scripted write needs at least one byte.
std::string chunk(const std::string& bytes) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
    return size + bytes + "\r\n";
}

const char* reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

}  // namespace

// Ten bytes with pieces {3, 4} become writes of 3, 4 and 3 bytes. With no pieces everything goes
// out as one write.
StreamScript& StreamScript::write_in_pieces(const std::string& bytes,
                                            const std::vector<std::size_t>& pieces) {
    std::size_t at = 0;
    for (std::size_t n : pieces) {
        // A piece may reach past the end: ten bytes with {8, 5, 1} give 8 and 2, and `at` is then
        // 13. Stopping here keeps substr from throwing on a start beyond the end.
        if (at >= bytes.size()) break;
        steps.push_back({StreamStep::write, bytes.substr(at, n), 0});
        at += n;
    }
    if (at < bytes.size()) steps.push_back({StreamStep::write, bytes.substr(at), 0});
    return *this;
}

StreamScript& StreamScript::write(const std::string& bytes) {
    steps.push_back({StreamStep::write, bytes, 0});
    return *this;
}

StreamScript& StreamScript::pause(int ms) {
    steps.push_back({StreamStep::pause, {}, ms});
    return *this;
}

// The second line end makes the empty line on which a client dispatches the event. The data is put
// on one line as given, so a line break inside it would split the field.
std::string sse_event(const std::string& name, const std::string& data, bool crlf) {
    const std::string nl = crlf ? "\r\n" : "\n";
    return "event: " + name + nl + "data: " + data + nl + nl;
}

// Shared by its worker and the server's list. It stays listed after it closes, so `open` has to be
// checked before a connection is counted or given work.
struct StreamServer::Connection {
    int fd = -1;
    std::string path;
    // Guards pushes and dropped. path is written and read under the server's lock_ instead.
    std::mutex lock;
    std::deque<std::string> pushes;
    bool dropped = false;
    // Atomic because the worker changes it without holding a lock while other threads read it.
    std::atomic<bool> open{false};
};

StreamServer::StreamServer(std::string token) : token_(std::move(token)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, so test programs can run side by side; getsockname
    // below reads back which one it chose.
    addr.sin_port = 0;
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listen_fd_, 64);
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, because the loop uses the listening socket at once. Clients that connect
    // before the thread runs wait in the listen backlog.
    acceptor_ = std::thread([this] { accept_loop(); });
}

StreamServer::~StreamServer() {
    // Raised first, since the accept loop and the workers look at it between their short waits.
    stopping_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    ::close(listen_fd_);
    changed_.notify_all();
    // Once this thread has ended nothing adds to connections_ or workers_, so the steps below see
    // all of them.
    if (acceptor_.joinable()) acceptor_.join();
    {
        std::lock_guard g(lock_);
        for (auto& c : connections_) ::shutdown(c->fd, SHUT_RDWR);
    }
    changed_.notify_all();
    // Moved out under the lock but joined without it: a worker takes lock_ to record its request,
    // and joining it with the lock held could wait for ever.
    std::vector<std::thread> workers;
    {
        std::lock_guard g(lock_);
        workers.swap(workers_);
    }
    for (auto& t : workers) t.join();
}

void StreamServer::accept_loop() {
    while (!stopping_) {
        // The 50 ms limit brings the loop back to stopping_ regularly, where a plain accept could
        // block without end.
        pollfd p{listen_fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        int fd = ::accept(listen_fd_, nullptr, nullptr);
        if (fd < 0) continue;
        int one = 1;
        // Every write leaves as a segment of its own.
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto c = std::make_shared<Connection>();
        c->fd = fd;
        // Held until the worker is stored too. The worker needs this lock to record its request,
        // so a recorded request always belongs to a listed connection.
        std::lock_guard g(lock_);
        connections_.push_back(c);
        workers_.emplace_back([this, c] { serve(c); });
    }
}

// Call with lock_ held, as it appends to problems_. The user stream needs the token and no
// User-Agent, list streams need the token and a "Vantry/" agent, and public ones need that agent
// and no Authorization. Other paths are not checked.
void StreamServer::check_headers(const StreamRequestRecord& r) {
    const bool user = r.path == "/api/v1/streaming/user";
    const bool list = r.path == "/api/v1/streaming/list";
    const bool pub = r.path == "/api/v1/streaming/public" ||
                     r.path == "/api/v1/streaming/public/local" ||
                     r.path == "/api/v1/streaming/hashtag";
    if (!user && !list && !pub) return;
    auto problem = [&](const std::string& text) { problems_.push_back(r.target + ": " + text); };
    if (r.header("accept") != "text/event-stream")
        problem("Accept is '" + r.header("accept") + "'");
    const std::string bearer = "Bearer " + token_;
    if (user || list) {
        if (r.header("authorization") != bearer)
            problem("no Authorization with the account's token");
    } else if (r.has("authorization")) {
        problem("an Authorization on a public stream");
    }
    if (user && r.has("user-agent"))
        problem("a User-Agent on the user stream: " + r.header("user-agent"));
    // rfind from position 0 can match only at the start, so this is a prefix test. A missing
    // header reads as empty and is a problem too.
    if (!user && r.header("user-agent").rfind("Vantry/", 0) != 0)
        problem("User-Agent is '" + r.header("user-agent") + "'");
}

// Runs on the connection's own thread from request to close. Each way out calls finish once, so
// the descriptor is closed once by this worker.
void StreamServer::serve(std::shared_ptr<Connection> c) {
    auto finish = [&] {
        c->open = false;
        ::shutdown(c->fd, SHUT_RDWR);
        ::close(c->fd);
        changed_.notify_all();
    };
    // The request head.
    std::string head;
    char buf[4096];
    // A client that never completes its head is given up after five seconds, or once more than 64
    // KiB have come in.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (head.find("\r\n\r\n") == std::string::npos) {
        if (stopping_ || std::chrono::steady_clock::now() > deadline || head.size() > 65536)
            return finish();
        pollfd p{c->fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        ssize_t n = ::recv(c->fd, buf, sizeof buf, 0);
        if (n <= 0) return finish();
        head.append(buf, static_cast<std::size_t>(n));
    }
    // "GET /api/v1/streaming/list?list=7 HTTP/1.1" gives the method GET, the target with its
    // query, and the path "/api/v1/streaming/list", which scripts and counts go by.
    StreamRequestRecord r;
    {
        std::size_t line_end = head.find("\r\n");
        const std::string first = head.substr(0, line_end);
        auto sp1 = first.find(' ');
        auto sp2 = first.find(' ', sp1 + 1);
        r.method = first.substr(0, sp1);
        r.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
        r.path = r.target.substr(0, r.target.find('?'));
        std::size_t at = line_end + 2;
        while (at < head.size()) {
            std::size_t e = head.find("\r\n", at);
            // An empty line, where the next CR LF is found at once, ends the headers.
            if (e == std::string::npos || e == at) break;
            const std::string line = head.substr(at, e - at);
            auto colon = line.find(':');
            if (colon != std::string::npos)
                r.headers[lower(line.substr(0, colon))] = trim(line.substr(colon + 1));
            at = e + 2;
        }
    }
    StreamScript s;
    bool refused = false;
    {
        std::lock_guard g(lock_);
        c->path = r.path;
        requests_.push_back(r);
        // The lock is held throughout, so a longer list afterwards means that this very request
        // broke a rule.
        const std::size_t before = problems_.size();
        check_headers(r);
        refused = problems_.size() != before;
        // The script is taken even when the request is refused, so a refused request still uses
        // one up.
        auto it = scripts_.find(r.path);
        if (it != scripts_.end() && !it->second.empty()) {
            s = std::move(it->second.front());
            it->second.pop_front();
        }
    }
    // Signalled before the answer is sent: a test woken by the request count may run before the
    // client has seen a status.
    changed_.notify_all();
    if (refused) s = StreamScript::answer(400);
    // Such an answer is sent whole with its length and then closed; the script's steps and end
    // play no part.
    if (s.status != 200) {
        std::string answer =
            "HTTP/1.1 " + std::to_string(s.status) + " " + reason(s.status) + "\r\n";
        if (!s.location.empty()) answer += "Location: " + s.location + "\r\n";
        answer += "Content-Type: application/json\r\nContent-Length: " +
                  std::to_string(s.error_body.size()) + "\r\nConnection: close\r\n\r\n" +
                  s.error_body;
        send_all(c->fd, answer);
        return finish();
    }
    if (!send_all(
            c->fd,
            "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
            "Transfer-Encoding: chunked\r\n\r\n"))
        return finish();
    // From here push and drop reach this connection, even while steps still play. What is pushed
    // in that time waits for the last step, and goes out only if the script holds the connection
    // open.
    c->open = true;
    changed_.notify_all();
    for (const auto& step : s.steps) {
        if (stopping_) return finish();
        if (step.kind == StreamStep::pause) {
            // stopping_ is looked at between steps, so a pause runs its full length even when the
            // server is being destroyed.
            std::this_thread::sleep_for(std::chrono::milliseconds(step.ms));
            continue;
        }
        if (!send_all(c->fd, chunk(step.bytes))) return finish();
        // Apart in time, so that the client reads them apart.
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
    if (s.end == StreamScript::finish) {
        // The zero chunk tells the client that the answer is complete. A drop leaves it out, so
        // the client sees the answer cut off.
        send_all(c->fd, "0\r\n\r\n");
        return finish();
    }
    if (s.end == StreamScript::drop) return finish();
    // Held open: pushes are written as they come; a client that leaves ends it.
    for (;;) {
        std::deque<std::string> out;
        {
            std::unique_lock lk(c->lock);
            // Tested before the queue is taken, so pushes still waiting when drop is called are
            // discarded.
            if (c->dropped || stopping_) break;
            // Taking the whole queue lets the slow sends below run without the lock, so push is
            // not held up by them.
            out.swap(c->pushes);
        }
        bool ok = true;
        for (const auto& piece : out) {
            ok = send_all(c->fd, chunk(piece));
            if (!ok) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
        if (!ok) break;
        pollfd p{c->fd, POLLIN, 0};
        // This wait also paces the loop, so a push may sit for about 20 ms. Bytes the client sends
        // are read and ignored.
        if (::poll(&p, 1, 20) > 0) {
            ssize_t n = ::recv(c->fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n == 0) break;  // the client closed
        }
    }
    finish();
}

void StreamServer::script(const std::string& path, StreamScript s) {
    std::lock_guard g(lock_);
    scripts_[path].push_back(std::move(s));
}

// Reaches only the connections open at this moment; nothing is kept for later ones. The bytes are
// queued here and written by each connection's worker.
void StreamServer::push(const std::string& path, const std::string& bytes,
                        const std::vector<std::size_t>& pieces) {
    StreamScript split;
    split.write_in_pieces(bytes, pieces);
    std::lock_guard g(lock_);
    for (auto& c : connections_) {
        if (c->path != path || !c->open) continue;
        std::lock_guard cg(c->lock);
        for (const auto& step : split.steps) c->pushes.push_back(step.bytes);
    }
}

// Only sets a flag. The worker closes the connection when it next looks, so it may count as open
// for a short while yet.
void StreamServer::drop(const std::string& path) {
    std::lock_guard g(lock_);
    for (auto& c : connections_) {
        if (c->path != path || !c->open) continue;
        std::lock_guard cg(c->lock);
        c->dropped = true;
    }
}

// Returns a copy, which the caller can walk through while further requests arrive.
std::vector<StreamRequestRecord> StreamServer::requests() const {
    std::lock_guard g(lock_);
    return requests_;
}

int StreamServer::count(const std::string& path) const {
    std::lock_guard g(lock_);
    int n = 0;
    for (const auto& r : requests_) n += r.path == path;
    return n;
}

// Counts all requests since the server started, refused ones included. The test runs before any
// waiting, so a count already reached returns at once; false means the time ran out.
bool StreamServer::wait_for_requests(const std::string& path, int n, int timeout_ms) const {
    std::unique_lock lk(lock_);
    return changed_.wait_for(lk, std::chrono::milliseconds(timeout_ms), [&] {
        int k = 0;
        for (const auto& r : requests_) k += r.path == path;
        return k >= n;
    });
}

int StreamServer::open_connections(const std::string& path) const {
    std::lock_guard g(lock_);
    int n = 0;
    for (const auto& c : connections_) n += c->path == path && c->open;
    return n;
}

// Unlike the request count this one can fall, as it takes in only connections open at the time of
// the check.
bool StreamServer::wait_for_open(const std::string& path, int n, int timeout_ms) const {
    std::unique_lock lk(lock_);
    return changed_.wait_for(lk, std::chrono::milliseconds(timeout_ms), [&] {
        int k = 0;
        for (const auto& c : connections_) k += c->path == path && c->open;
        return k >= n;
    });
}

std::vector<std::string> StreamServer::header_problems() const {
    std::lock_guard g(lock_);
    return problems_;
}

}  // namespace vantry::test
