#include "os/brlapi_output.h"

#include <brlapi.h>

#include <cstdlib>
#include <cstring>

#include "logging_config.h"

namespace vantry {

namespace {

constexpr auto kRetryPause = std::chrono::seconds(30);
// Lowest priority that still shows anything: a screen reader (default 50) on the
// same terminal keeps the display.
constexpr brlapi_param_clientPriority_t kPriority = 1;

brlapi_handle_t* brl(void* h) { return static_cast<brlapi_handle_t*>(h); }

// The library's own handler ends the process on a protocol error; a braille
// display that misbehaves must never do that.
void BRLAPI_STDCALL quiet_exception(brlapi_handle_t*, int error, brlapi_packetType_t, const void*,
                                    size_t) {
    get_logger().debug("Braille: BrlAPI error " + std::to_string(error));
}

}  // namespace

std::pair<std::string, unsigned> utf8_prefix(const std::string& text, unsigned max_chars) {
    std::string out;
    unsigned count = 0;
    std::size_t i = 0;
    while (i < text.size() && count < max_chars) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t len = c < 0x80           ? 1
                          : (c >> 5) == 0x6  ? 2
                          : (c >> 4) == 0xE  ? 3
                          : (c >> 3) == 0x1E ? 4
                                             : 0;
        bool ok = len > 0 && i + len <= text.size();
        for (std::size_t k = 1; ok && k < len; ++k)
            ok = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        // A broken byte would make the server refuse the whole text.
        if (ok) {
            out.append(text, i, len);
            i += len;
        } else {
            out += '?';
            ++i;
        }
        ++count;
    }
    return {out, count};
}

std::shared_ptr<BrlapiOutput> BrlapiOutput::connect(const std::string& host) {
    ignore_sigpipe();
    std::shared_ptr<BrlapiOutput> out(new BrlapiOutput(host));
    if (!out->open_connection()) return nullptr;
    out->worker_ = std::make_unique<SerialWorker>(1);  // only the newest text matters
    return out;
}

BrlapiOutput::BrlapiOutput(std::string host) : host_(std::move(host)) {}

BrlapiOutput::~BrlapiOutput() {
    if (::getpid() != owner_pid_) {
        // Joining a thread of the parent would wait for ever, and closing would
        // leave the parent's terminal, whose connection this copy shares.
        (void)worker_.release();
        return;
    }
    worker_.reset();
    close_connection();
}

bool BrlapiOutput::open_connection() {
    next_retry_ = std::chrono::steady_clock::now() + kRetryPause;
    void* h = std::calloc(1, brlapi_getHandleSize());
    if (!h) return false;
    brlapi_connectionSettings_t settings = BRLAPI_SETTINGS_INITIALIZER;
    if (!host_.empty()) settings.host = host_.c_str();
    if (brlapi__openConnection(brl(h), &settings, nullptr) < 0) {
        std::free(h);
        return false;
    }
    brlapi__setExceptionHandler(brl(h), quiet_exception);
    handle_ = h;
    // A server that cannot rank clients would hand this one the display: do
    // without braille rather than take it from the screen reader.
    brlapi_param_clientPriority_t prio = kPriority;
    if (brlapi__setParameter(brl(h), BRLAPI_PARAM_CLIENT_PRIORITY, 0, BRLAPI_PARAMF_LOCAL, &prio,
                             sizeof prio) < 0 ||
        brlapi__enterTtyModeWithPath(brl(h), nullptr, 0, nullptr) < 0) {
        close_connection();
        return false;
    }
    // Keys stay with BRLTTY and the screen reader.
    brlapi__ignoreAllKeys(brl(h));
    unsigned x = 0, y = 0;
    if (brlapi__getDisplaySize(brl(h), &x, &y) < 0 || x == 0) {
        close_connection();
        return false;
    }
    cells_ = x * (y ? y : 1);
    get_logger().info("Braille: BrlAPI display of " + std::to_string(cells_) + " cells");
    return true;
}

void BrlapiOutput::close_connection() {
    if (!handle_) return;
    brlapi__closeConnection(brl(handle_));
    std::free(handle_);
    handle_ = nullptr;
}

void BrlapiOutput::braille(const std::string& text) {
    if (worker_) worker_->post([this, text] { show(text); });
}

void BrlapiOutput::flush() {
    if (worker_) worker_->drain();
}

void BrlapiOutput::show(const std::string& text) {
    if (!handle_ && (std::chrono::steady_clock::now() < next_retry_ || !open_connection())) return;
    auto [shown, count] = utf8_prefix(text, cells_);
    if (count == 0) {
        shown = " ";
        count = 1;
    }
    brlapi_writeArguments_t args = BRLAPI_WRITEARGUMENTS_INITIALIZER;
    args.regionBegin = 1;
    args.regionSize = -static_cast<int>(count);  // pads the rest of the display
    args.text = shown.c_str();
    args.textSize = static_cast<int>(shown.size());
    args.cursor = BRLAPI_CURSOR_OFF;
    args.charset = "UTF-8";
    if (brlapi__write(brl(handle_), &args) < 0) close_connection();
}

}  // namespace vantry
