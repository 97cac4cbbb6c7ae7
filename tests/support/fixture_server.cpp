/*
 * Runs an httplib server on its own thread and sends requests of five methods to handle(). That
 * records the request and picks the route's next handler under mutex_, runs the handler unlocked,
 * rewrites the origin in its answer and sends it generated, chunked, cut short or whole. The mutex
 * also guards the stopping flag, which stop() sets to wake answers that are still waiting.
 * captured_response() builds answers from files for routes to serve.
 */
#include "support/fixture_server.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <sstream>
#include <stdexcept>

#include "support/test_env.h"

namespace vantry::test {

namespace {

std::string lower(std::string s) {
    // The cast matters for bytes above 0x7F: std::tolower is undefined for negative values, which
    // a signed char would give.
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
    // An empty `from` matches at every position, and the loop would never end. An empty rewrite
    // origin therefore turns rewriting off.
    if (from.empty()) return;
    for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos)) {
        text.replace(pos, from.size(), to);
        // Continues after the inserted text, so a `to` that contains `from` is not replaced again.
        pos += to.size();
    }
}

}  // namespace

std::string RecordedRequest::header(const std::string& name) const {
    // handle() stores header names in lower case, so lowering the asked name is enough to ignore
    // case. Parameter names are compared exactly.
    auto it = headers.find(lower(name));
    return it == headers.end() ? std::string() : it->second;
}

std::string RecordedRequest::param(const std::string& name) const {
    auto it = params.find(name);
    return it == params.end() ? std::string() : it->second;
}

std::vector<std::string> RecordedRequest::params_of(const std::string& name) const {
    std::vector<std::string> out;
    // Equal keys in a multimap keep their insertion order, so values come out in the order they
    // were recorded.
    auto [a, b] = params.equal_range(name);
    for (auto it = a; it != b; ++it) out.push_back(it->second);
    return out;
}

FixtureServer::FixtureServer() : server_(std::make_unique<httplib::Server>()) {
    auto h = [this](const httplib::Request& req, httplib::Response& res) { handle(&req, &res); };
    server_->Get(".*", h);
    server_->Post(".*", h);
    server_->Put(".*", h);
    server_->Patch(".*", h);
    server_->Delete(".*", h);
    server_->set_keep_alive_max_count(100);
    // Binding before the thread starts makes the port known to base_url() as soon as the
    // constructor returns.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("fixture server could not bind to 127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // Gives the thread up to about one second (200 waits of 5 ms) to start listening before the
    // test goes on.
    for (int i = 0; i < 200 && !server_->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

FixtureServer::~FixtureServer() { stop(); }

void FixtureServer::stop() {
    {
        // Changed under the mutex, so a wait that has just tested the flag and is about to sleep
        // cannot miss the notification.
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    // Waiting answers must wake before the join below, which would otherwise last until their
    // delays ran out. A second stop() finds the thread no longer joinable, so the destructor may
    // follow an explicit call.
    stopping_cv_.notify_all();
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string FixtureServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FixtureServer::on(const std::string& method, const std::string& path,
                       FixtureResponse response) {
    // Each request gets its own copy, so handle() can rewrite and move from it without changing
    // the stored answer.
    on(method, path, [response](const RecordedRequest&) { return response; });
}

void FixtureServer::on(const std::string& method, const std::string& path, Handler handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto& route = routes_[{method, path}];
    route.handlers.push_back(std::move(handler));
}

std::vector<RecordedRequest> FixtureServer::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

std::vector<RecordedRequest> FixtureServer::requests_to(const std::string& method,
                                                        const std::string& path) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<RecordedRequest> out;
    for (const auto& r : requests_)
        if (r.method == method && r.path == path) out.push_back(r);
    return out;
}

size_t FixtureServer::count(const std::string& method, const std::string& path) const {
    // Takes no lock here: requests_to() locks mutex_, which is not recursive.
    return requests_to(method, path).size();
}

void FixtureServer::clear_requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Routes keep their handlers and their position in the sequence.
    requests_.clear();
}

void FixtureServer::handle(const void* vreq, void* vres) {
    const auto& req = *static_cast<const httplib::Request*>(vreq);
    auto& res = *static_cast<httplib::Response*>(vres);

    RecordedRequest rec;
    rec.method = req.method;
    rec.path = req.path;
    rec.target = req.target;
    rec.body = req.body;
    for (const auto& [k, v] : req.params) rec.params.emplace(k, v);
    for (const auto& [k, v] : req.headers) rec.headers.emplace(lower(k), v);
    for (const auto& [k, f] : req.files) rec.files[k] = {f.filename, f.content_type, f.content};

    Handler handler;
    std::string rewrite_from;
    {
        // The lock ends before the handler runs, so a handler may itself call on() or requests().
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(rec);
        rewrite_from = rewrite_from_;
        auto it = routes_.find({req.method, req.path});
        if (it != routes_.end() && !it->second.handlers.empty()) {
            auto& route = it->second;
            // With two handlers, `next` goes 0, 1, 2 and the index used is 0, 1, 1, so the last
            // one repeats. A third added after that is used next, as min(2, 2) is 2.
            handler = route.handlers[std::min(route.next, route.handlers.size() - 1)];
            if (route.next < route.handlers.size()) ++route.next;
        }
    }
    FixtureResponse out =
        handler ? handler(rec) : FixtureResponse::json(R"({"error":"Record not found"})", 404);
    const std::string base = base_url();
    replace_all(out.body, rewrite_from, base);
    // Each chunk is rewritten by itself, so an origin split over two chunks is not replaced. Text
    // from `produce` is sent unchanged.
    for (auto& c : out.chunks) replace_all(c, rewrite_from, base);

    // True when the full time has passed, false when stop() ended the wait.
    auto wait = [this](int ms) {
        std::unique_lock<std::mutex> lock(mutex_);
        return !stopping_cv_.wait_for(lock, std::chrono::milliseconds(ms),
                                      [this] { return stopping_; });
    };
    if (out.delay_ms > 0 && !wait(out.delay_ms)) {
        res.status = 503;
        return;
    }

    res.status = out.status;
    for (auto [name, value] : out.headers) {
        replace_all(value, rewrite_from, base);
        // The type is passed along with the body below; setting it here as well would give the
        // response two Content-Type headers.
        if (lower(name) == "content-type") {
            out.content_type = value;
            continue;
        }
        res.set_header(name, value);
    }
    if (out.produce) {
        // The provider runs after handle() has returned, so it owns the generator instead of
        // referring to `out`.
        auto produce = std::make_shared<std::function<bool(std::string&)>>(std::move(out.produce));
        res.set_chunked_content_provider(out.content_type,
                                         [this, produce](size_t, httplib::DataSink& sink) {
                                             {
                                                 std::lock_guard<std::mutex> lock(mutex_);
                                                 if (stopping_) return false;
                                             }
                                             std::string chunk;
                                             // Whatever the generator put in `chunk` is dropped
                                             // when it returns false.
                                             if (!(*produce)(chunk)) {
                                                 sink.done();
                                                 return true;
                                             }
                                             return sink.write(chunk.data(), chunk.size());
                                         });
        return;
    }
    if (!out.chunks.empty()) {
        auto chunks = std::make_shared<std::vector<std::string>>(out.chunks);
        auto index = std::make_shared<size_t>(0);
        int delay = out.chunk_delay_ms, hold = out.hold_ms;
        res.set_chunked_content_provider(
            out.content_type, [chunks, index, delay, hold, wait](size_t, httplib::DataSink& sink) {
                // Sends one chunk per call. Two chunks with a delay of 10 ms and a hold of 500 go
                // out at about 10 and 20 ms, and the answer ends at about 520.
                if (*index < chunks->size()) {
                    if (delay > 0 && !wait(delay)) return false;
                    const auto& c = (*chunks)[(*index)++];
                    sink.write(c.data(), c.size());
                    return true;
                }
                if (hold > 0 && !wait(hold)) return false;
                sink.done();
                return true;
            });
        return;
    }
    if (out.truncate_at >= 0) {
        auto body = std::make_shared<std::string>(out.body);
        // Clamped to the body: a cut of 100 on a 40-byte body sends all 40 bytes.
        long cut = std::min<long>(out.truncate_at, static_cast<long>(body->size()));
        res.set_content_provider(body->size(), out.content_type,
                                 [body, cut](size_t offset, size_t, httplib::DataSink& sink) {
                                     if (static_cast<long>(offset) < cut)
                                         sink.write(body->data() + offset, cut - offset);
                                     return false;  // breaks the connection mid-body
                                 });
        return;
    }
    res.set_content(out.body, out.content_type);
}

FixtureResponse captured_response(const std::string& dir, const std::string& name) {
    FixtureResponse r;
    const std::string base = test_data(dir + "/" + name);
    std::string hdr = read_file(base + ".hdr");
    r.body = read_file(base + ".json");
    std::istringstream in(hdr);
    std::string line;
    bool first = true;
    while (std::getline(in, line)) {
        // getline splits at the line feed only, so captured CRLF lines still end in a carriage
        // return.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        if (first) {
            first = false;
            if (line.rfind("HTTP/", 0) == 0) {
                auto sp = line.find(' ');
                // For "HTTP/1.1 200 OK" the space is at 8, and the three characters from 9 give
                // 200.
                r.status = std::stoi(line.substr(sp + 1, 3));
                continue;
            }
        }
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        std::string l = lower(name);
        // These describe the captured transfer. The length, for one, may no longer fit once the
        // origin in the body is rewritten.
        if (l == "content-length" || l == "transfer-encoding" || l == "date" || l == "connection")
            continue;
        r.headers.emplace_back(name, value);
    }
    return r;
}

}  // namespace vantry::test
