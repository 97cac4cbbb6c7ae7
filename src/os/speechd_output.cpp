#include "os/speechd_output.h"

#include <libspeechd.h>

#include <cstdlib>

#include "logging_config.h"

namespace vantry {

namespace {

// A service that went away is tried again at most this often, so that a
// missing service costs a failed connect now and then, not one per text.
constexpr auto kRetryPause = std::chrono::seconds(5);

struct Address {
    SPDConnectionAddress spd{};
    std::string socket, host;
};

// Parses "unix_socket:PATH" and "inet_socket:HOST:PORT"; false for anything else.
bool parse_address(const std::string& text, Address& out) {
    const std::string unix_prefix = "unix_socket:", inet_prefix = "inet_socket:";
    if (text.rfind(unix_prefix, 0) == 0) {
        out.socket = text.substr(unix_prefix.size());
        if (out.socket.empty()) return false;
        out.spd.method = SPD_METHOD_UNIX_SOCKET;
        out.spd.unix_socket_name = out.socket.data();
        return true;
    }
    if (text.rfind(inet_prefix, 0) == 0) {
        std::string rest = text.substr(inet_prefix.size());
        auto colon = rest.rfind(':');
        if (colon == std::string::npos || colon == 0) return false;
        out.host = rest.substr(0, colon);
        char* end = nullptr;
        long port = std::strtol(rest.c_str() + colon + 1, &end, 10);
        if (!end || *end || port <= 0 || port > 65535) return false;
        out.spd.method = SPD_METHOD_INET_SOCKET;
        out.spd.inet_socket_host = out.host.data();
        out.spd.inet_socket_port = static_cast<int>(port);
        return true;
    }
    return false;
}

SPDConnection* spd(void* conn) { return static_cast<SPDConnection*>(conn); }

}  // namespace

std::shared_ptr<SpeechdOutput> SpeechdOutput::connect(const std::string& address, bool autospawn) {
    ignore_sigpipe();
    std::shared_ptr<SpeechdOutput> out(new SpeechdOutput(address, autospawn));
    if (!out->open_connection()) return nullptr;
    out->worker_ = std::make_unique<SerialWorker>();
    return out;
}

SpeechdOutput::SpeechdOutput(std::string address, bool autospawn)
    : address_(std::move(address)), autospawn_(autospawn) {}

SpeechdOutput::~SpeechdOutput() {
    if (::getpid() != owner_pid_) {
        // Joining a thread of the parent would wait for ever, and closing would
        // end the parent's connection, whose socket this copy shares.
        (void)worker_.release();
        return;
    }
    worker_.reset();  // joins the thread before the connection goes
    close_connection();
}

bool SpeechdOutput::open_connection() {
    Address addr;
    const SPDConnectionAddress* where = nullptr;
    if (!address_.empty()) {
        if (!parse_address(address_, addr)) {
            get_logger().warning("Speech: not a speech-dispatcher address: " + address_);
            return false;
        }
        where = &addr.spd;
    }
    char* error = nullptr;
    conn_ =
        spd_open2("vantry", "main", nullptr, SPD_MODE_SINGLE, where, autospawn_ ? 1 : 0, &error);
    if (!conn_) {
        get_logger().info(std::string("Speech: speech-dispatcher is not reachable") +
                          (error ? std::string(": ") + error : std::string()));
        std::free(error);
        next_retry_ = std::chrono::steady_clock::now() + kRetryPause;
        return false;
    }
    std::free(error);
    spd_set_data_mode(spd(conn_), SPD_DATA_TEXT);
    return true;
}

void SpeechdOutput::close_connection() {
    if (conn_) spd_close(spd(conn_));
    conn_ = nullptr;
}

void SpeechdOutput::speak(const std::string& text, bool interrupt) {
    if (!worker_) return;
    // What is still waiting would be cancelled at once anyway.
    if (interrupt) worker_->clear();
    worker_->post([this, text, interrupt] { send(text, interrupt); });
}

void SpeechdOutput::flush() {
    if (worker_) worker_->drain();
}

bool SpeechdOutput::finish(std::chrono::milliseconds limit) {
    return !worker_ || worker_->drain_for(limit);
}

void SpeechdOutput::send(const std::string& text, bool interrupt) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!conn_) {
            if (std::chrono::steady_clock::now() < next_retry_ || !open_connection()) break;
        }
        // Every text goes at message priority, the screen reader's own: messages
        // queue behind one another, whereas a screen reader's message cancels
        // waiting and speaking "text" (so a "Not found" after a Find would be
        // lost under the reader's announcement of the window). Interrupting
        // first cancels every client's speech, the screen reader's included.
        if (interrupt) spd_cancel_all(spd(conn_));
        if (spd_say(spd(conn_), SPD_MESSAGE, text.c_str()) >= 0) return;
        // The service restarted or went away: connect again once.
        close_connection();
    }
    get_logger().info("speak: " + text);
}

}  // namespace vantry
