/*
 * Sends HTTP requests through libcurl and provides the header, URL and retry-time helpers that go
 * with them. http_request and http_stream_lines each fill a Transfer and pass it to perform, which
 * sets options, body, method and headers, runs curl and lets raise_failure throw if something went
 * wrong. During the run the callbacks write into that Transfer: an ordinary body is collected
 * whole, while a streamed one is cut into lines for the consumer. Credentials found in the request
 * are gathered beforehand, so that they can be taken out of error texts.
 */
#include "net/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>

#include "version.h"

namespace vantry {

namespace {

void ensure_curl_initialised() {
    // Threads may send their first requests at the same moment; the flag makes one of them run
    // curl's global set-up while the others wait for it.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool is_secret_param(std::string_view name) {
    // The name is decoded and lower-cased before the search, so "%74oken" is recognised as
    // "token". Matching parts of names catches "client_secret", and also harmless ones such as
    // "monkey"; hiding too much is the accepted side effect.
    std::string n = ascii_lower(url_decode(name));
    static const char* const words[] = {"token", "secret", "password", "passwd", "code",
                                        "key",   "sig",    "auth",     "session"};
    for (const char* w : words)
        if (n.find(w) != std::string::npos) return true;
    return false;
}

// Values that must never appear in an error text: the credentials a request carries.
std::vector<std::string> secrets_of(const HttpRequest& req) {
    std::vector<std::string> out;
    for (const auto& [name, value] : req.headers.entries()) {
        if (iequals(name, "Authorization") || iequals(name, "Cookie") ||
            iequals(name, "Proxy-Authorization") || is_secret_param(name)) {
            out.push_back(value);
            // An Authorization value such as "Bearer abcdef" is listed whole and as "abcdef",
            // because an answer may repeat the credential without its scheme.
            auto space = value.find(' ');
            if (space != std::string::npos && space + 1 < value.size())
                out.push_back(value.substr(space + 1));
        }
    }
    auto add_params = [&](const HttpParams& ps) {
        for (const auto& [n, v] : ps)
            if (is_secret_param(n) && !v.empty()) out.push_back(v);
    };
    add_params(req.query);
    if (req.form) add_params(*req.form);
    for (const auto& p : req.multipart)
        if (is_secret_param(p.name) && !p.data.empty()) out.push_back(p.data);
    if (req.json && req.json->is_object())
        for (auto it = req.json->begin(); it != req.json->end(); ++it)
            if (it.value().is_string() && is_secret_param(it.key()))
                out.push_back(it.value().get<std::string>());
    // Very short values would also match inside ordinary words and make an error text unreadable,
    // so those under four characters are left out of the list.
    out.erase(
        std::remove_if(out.begin(), out.end(), [](const std::string& s) { return s.size() < 4; }),
        out.end());
    return out;
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct MimeDeleter {
    void operator()(curl_mime* m) const { curl_mime_free(m); }
};

// State shared with the curl callbacks of one transfer.
struct Transfer {
    HttpResponse response;
    // Selects delivery by line instead of a collected body, and replaces the total time-out with
    // the idle check in on_progress.
    bool streaming = false;
    bool stream_stopped = false;  // the consumer or the cancel flag ended it
    bool read_timed_out = false;
    std::string pending;     // a line not yet complete
    std::string error_body;  // the body of an error answer while streaming
    const std::function<bool(std::string_view)>* on_line = nullptr;
    const std::atomic<bool>* cancel = nullptr;
    // Longest silence allowed, in milliseconds; zero turns the idle check off.
    long read_timeout_ms = 0;
    // Renewed by each header and body callback. It starts at construction, so time spent
    // connecting counts as idle time too. The steady clock keeps changes of the system time from
    // causing a false time-out.
    std::chrono::steady_clock::time_point last_activity = std::chrono::steady_clock::now();
    CURL* curl = nullptr;
    // Applies to a collected body, to a stream's error body and to a single unfinished line, but
    // not to a stream's total length.
    std::size_t max_body = MAX_API_ANSWER_BYTES;
    std::size_t header_bytes = 0;
    bool too_large = false;  // the answer passed its limit: the transfer was stopped
    // Lets raise_failure tell an oversized header line from running out of memory later in the
    // body.
    bool body_started = false;
    // An exception raised inside a callback: kept until curl has returned, since it
    // must never unwind through libcurl's C frames.
    std::exception_ptr failure;
};

// A callback's result when it stops the transfer (curl then fails with a write error).
constexpr size_t kStop = 0;

size_t header_line(Transfer* t, std::string_view line) {
    if (line.rfind("HTTP/", 0) == 0) {
        // A new status line (after 100 Continue or a redirect): start afresh.
        t->response.headers = HttpHeaders();
        t->header_bytes = 0;
        return line.size();
    }
    // The count covers one header block without its status line, because each new status line sets
    // it back to zero.
    t->header_bytes += line.size();
    if (t->header_bytes > MAX_ANSWER_HEADER_BYTES) {
        t->too_large = true;
        return kStop;
    }
    auto colon = line.find(':');
    // The empty line that ends a header block has no colon; it is accepted without being stored.
    if (colon != std::string_view::npos) {
        t->response.headers.add(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    }
    return line.size();
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    t->last_activity = std::chrono::steady_clock::now();
    try {
        // curl's buffer has no terminating zero, so the length must travel with it.
        return header_line(t, std::string_view(data, size * count));
    } catch (...) {
        t->failure = std::current_exception();
        return kStop;
    }
}

long current_status(CURL* c) {
    long code = 0;
    // Works while a transfer is still running, which body_part relies on, and gives 0 when no
    // status has been received.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    return code;
}

// Appends to a body that may not grow past the transfer's limit.
bool append_bounded(Transfer* t, std::string& to, const char* data, size_t n) {
    // Checked before appending, so the string does not pass the limit even for a moment; a body of
    // exactly max_body bytes is still accepted.
    if (to.size() + n > t->max_body) {
        t->too_large = true;
        return false;
    }
    to.append(data, n);
    return true;
}

size_t body_part(Transfer* t, char* data, size_t n) {
    t->body_started = true;
    if (!t->streaming) return append_bounded(t, t->response.body, data, n) ? n : kStop;
    long status = current_status(t->curl);
    // An error answer to a stream request is not stream data: its body is set aside for the
    // exception and the consumer does not see it.
    if (status < 200 || status >= 300) return append_bounded(t, t->error_body, data, n) ? n : kStop;
    // A chunk may end anywhere in a line. Chunks "da" and "ta: 1\r\nid" deliver the one line
    // "data: 1" and leave "id" pending for the next call.
    t->pending.append(data, n);
    size_t start = 0;
    for (size_t nl = t->pending.find('\n', start); nl != std::string::npos;
         nl = t->pending.find('\n', start)) {
        std::string_view line(t->pending.data() + start, nl - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        start = nl + 1;
        // The view points into pending and is valid only during the call, so a consumer that keeps
        // the line must copy it. The cancel flag is read after each line, which stops a large
        // chunk part-way through.
        if (!(*t->on_line)(line) || (t->cancel && t->cancel->load())) {
            t->stream_stopped = true;
            return kStop;
        }
    }
    // Delivered lines are removed once after the loop; erasing after each line would move the
    // remaining text again and again.
    t->pending.erase(0, start);
    if (t->pending.size() > t->max_body) {
        t->too_large = true;  // a line without end
        return kStop;
    }
    return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    t->last_activity = std::chrono::steady_clock::now();
    try {
        return body_part(t, data, size * count);
    } catch (...) {
        t->failure = std::current_exception();
        return kStop;
    }
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    // curl calls this regularly even when no data arrives, so cancelling works on a silent
    // connection. A non-zero result aborts the transfer, and stream_stopped marks that as
    // intended.
    if (t->cancel && t->cancel->load()) {
        t->stream_stopped = true;
        return 1;
    }
    if (t->read_timeout_ms > 0) {
        auto idle = std::chrono::steady_clock::now() - t->last_activity;
        if (idle > std::chrono::milliseconds(t->read_timeout_ms)) {
            // curl reports this abort as coming from a callback, not as a time-out, so the flag
            // has to carry the real reason to raise_failure.
            t->read_timed_out = true;
            return 1;
        }
    }
    return 0;
}

std::string reason_text(int status) {
    switch (status) {
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 413:
            return "Payload Too Large";
        case 422:
            return "Unprocessable Entity";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        default:
            return {};
    }
}

std::string describe_status(const HttpRequest& req, int status) {
    // The text comes from a local table, as HTTP/2 answers carry no reason phrase. Status 404
    // gives "HTTP 404 Not Found from GET" and the scrubbed address; a code outside the table is
    // shown as the number alone.
    std::string reason = reason_text(status);
    std::string text = "HTTP " + std::to_string(status);
    if (!reason.empty()) text += " " + reason;
    return text + " from " + req.method + " " + scrub_url(req.url);
}

// The options of every transfer: the address, the protocols, TLS checks, time-outs,
// redirects and the callbacks.
void set_transfer_options(CURL* c, const HttpRequest& req, Transfer& t, const std::string& url,
                          char* errbuf) {
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Keeps curl from using signals for its time-outs, which would not be sound in a program with
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, USER_AGENT);
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, req.connect_timeout_ms);
    // A stream may stay open indefinitely, so it has no total limit; on_progress watches for
    // silence instead.
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, t.streaming ? 0L : req.timeout_ms);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, req.follow_redirects ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    // Credentials stay with the host they were meant for, even across redirects.
    curl_easy_setopt(c, CURLOPT_UNRESTRICTED_AUTH, 0L);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    if (t.streaming || t.cancel) {
        // curl does not call the progress function unless this option is switched off. Plain
        // requests have neither a cancel flag nor an idle limit, so they do without it.
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    }
    // curl writes into this buffer during the transfer, so the caller must keep it alive until the
    // handle is no longer used.
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
}

// What a request sends: its headers and its body (a JSON value, multipart parts,
// a form or text), kept alive until the transfer ends.
struct RequestBody {
    HttpHeaders headers;
    // curl keeps only a pointer to these bytes, so the string must not change or move before the
    // transfer has ended.
    std::string body;
    std::unique_ptr<curl_mime, MimeDeleter> mime;
    bool has_body = false;  // a body other than multipart parts
};

void set_body(CURL* c, const HttpRequest& req, RequestBody& out) {
    out.headers = req.headers;
    if (req.json) {
        out.body = req.json->dump();
        // A Content-Type given by the caller is kept; the default is filled in only when there is
        // none.
        if (!out.headers.has("Content-Type")) out.headers.set("Content-Type", "application/json");
    } else if (!req.multipart.empty()) {
        out.mime.reset(curl_mime_init(c));
        for (const auto& p : req.multipart) {
            curl_mimepart* part = curl_mime_addpart(out.mime.get());
            curl_mime_name(part, p.name.c_str());
            if (!p.file_path.empty()) {
                // Only the path is handed over here; curl reads the file's contents while sending,
                // so a large upload need not fit in memory.
                if (curl_mime_filedata(part, p.file_path.c_str()) != CURLE_OK)
                    throw HttpError("Could not read the file to upload");
            } else {
                // curl copies this data, so the part does not depend on the request's buffer
                // afterwards.
                curl_mime_data(part, p.data.data(), p.data.size());
            }
            // Must follow curl_mime_filedata, which sets the name to the file's own base name and
            // would overwrite an explicit one.
            if (!p.filename.empty()) curl_mime_filename(part, p.filename.c_str());
            if (!p.content_type.empty()) curl_mime_type(part, p.content_type.c_str());
        }
        // No Content-Type is set for multipart, since curl writes that header itself with the
        // boundary it has chosen.
        curl_easy_setopt(c, CURLOPT_MIMEPOST, out.mime.get());
    } else if (req.form) {
        out.body = build_query(*req.form);
        if (!out.headers.has("Content-Type"))
            out.headers.set("Content-Type", "application/x-www-form-urlencoded");
    } else if (req.body) {
        out.body = *req.body;
        if (!req.content_type.empty() && !out.headers.has("Content-Type"))
            out.headers.set("Content-Type", req.content_type);
    }
    out.has_body = req.json || req.form || req.body;
    if (out.has_body) {
        // The explicit size lets a body contain zero bytes. Setting these fields also turns the
        // request into a POST, so set_method has to run afterwards to put the right verb in place.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, out.body.data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(out.body.size()));
    }
}

void set_method(CURL* c, const HttpRequest& req, bool has_body) {
    if (req.method == "GET") {
        // CURLOPT_HTTPGET would discard a body that has already been set, so a GET with a body
        // only has its verb replaced.
        if (!has_body && req.multipart.empty())
            curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
        else
            curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "GET");
    } else if (req.method == "HEAD") {
        // Tells curl not to wait for a body, which an answer to HEAD does not have even if it
        // states a length.
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else {
        // POST, PUT and PATCH without a body still say "Content-Length: 0", or
        // some servers wait for a body that never comes.
        if (!has_body && req.multipart.empty() && req.method != "DELETE") {
            curl_easy_setopt(c, CURLOPT_POSTFIELDS, "");
            curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, 0L);
        }
        // POST already follows from the body options; other verbs must be named over it. A DELETE
        // without a body gets only its verb.
        if (req.method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    }
}

std::unique_ptr<curl_slist, SlistDeleter> header_list(HttpHeaders headers) {
    // Expect: 100-continue only slows small uploads down.
    headers.set("Expect", "");
    std::unique_ptr<curl_slist, SlistDeleter> list;
    for (const auto& [name, value] : headers.entries()) {
        // "Name;" sends an empty header, "Name:" removes curl's own: an empty
        // Expect must be removed (Node answers an empty one with 417), and an
        // empty User-Agent sends none at all.
        const bool remove = iequals(name, "Expect") || iequals(name, "User-Agent");
        std::string line = value.empty() ? name + (remove ? ":" : ";") : name + ": " + value;
        curl_slist* next = curl_slist_append(list.get(), line.c_str());
        if (!next) throw HttpError("Could not build the request headers");
        // Appending returns the head of the list, which is the same pointer once the list has an
        // entry. Without the release, reset would free the list it is about to own. On failure
        // above, the old list is still owned and is freed by the exception.
        list.release();
        list.reset(next);
    }
    return list;
}

// The failure of a finished transfer as an HttpError (secrets taken out); nothing
// when it succeeded or a stream was stopped on purpose.
void raise_failure(const HttpRequest& req, Transfer& t, CURLcode rc, const char* errbuf,
                   const std::vector<std::string>& secrets) {
    // An exception from a callback comes first, because curl itself saw only a failed write and
    // would hide the cause.
    if (t.failure) std::rethrow_exception(t.failure);
    auto where = [&] { return " (" + req.method + " " + scrub_url(req.url) + ")"; };
    if (t.too_large) throw HttpError(redact("The server's answer is too large" + where(), secrets));
    if (rc == CURLE_OUT_OF_MEMORY && !t.body_started) {
        // curl refuses a header line past its own limit (100 KB) this way.
        throw HttpError(
            redact("The server's answer has a header that is too long" + where(), secrets));
    }
    if (rc != CURLE_OK) {
        // Stopping on purpose also makes curl return an error code, so this test must come before
        // the code is turned into an exception.
        if (t.stream_stopped) return;
        // A stream's server that answered with an error and then broke the
        // connection is reported by its status below.
        if (!(t.streaming && !t.error_body.empty() && !t.read_timed_out)) {
            // Two sources count as a time-out: curl's own limits and the idle check, which curl
            // does not report as one.
            const bool timed_out = rc == CURLE_OPERATION_TIMEDOUT || t.read_timed_out;
            std::string what;
            if (timed_out)
                what = "The request timed out";
            else if (rc == CURLE_PARTIAL_FILE)
                what = "The server's answer was cut off";
            else
                what = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
            // Status 0 says that the failure lies in the transfer and not in a status the server
            // sent; the last argument lets callers recognise a time-out.
            throw HttpError(redact(what + where(), secrets), 0, {}, timed_out);
        }
    }
    if (t.streaming) t.response.body = std::move(t.error_body);
    // A stream throws on an unsuccessful status whatever throw_on_status says, while a plain
    // request returns the answer unless that flag is set.
    if ((req.throw_on_status || t.streaming) && !t.response.ok()) {
        throw HttpError(redact(describe_status(req, t.response.status), secrets), t.response.status,
                        redact(t.response.body, secrets));
    }
}

HttpResponse perform(const HttpRequest& req, Transfer& t) {
    ensure_curl_initialised();
    // Declared before the body and the header list, so it is destroyed after them; both must stay
    // alive until curl_easy_perform has returned.
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) throw HttpError("Could not start an HTTP request");
    CURL* c = curl.get();
    t.curl = c;

    const std::string url = append_query(req.url, req.query);
    // Collected before sending, so that failures reported by raise_failure can have these values
    // removed.
    const auto secrets = secrets_of(req);
    char errbuf[CURL_ERROR_SIZE] = {0};
    set_transfer_options(c, req, t, url, errbuf);
    RequestBody sent;
    set_body(c, req, sent);
    // Needs has_body, which set_body has just worked out, and must come second because it corrects
    // the verb the body options imply.
    set_method(c, req, sent.has_body);
    auto headers = header_list(sent.headers);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

    const CURLcode rc = curl_easy_perform(c);
    // Must be set before raise_failure, which decides by response.status whether the answer was a
    // success.
    t.response.status = static_cast<int>(current_status(c));
    char* effective = nullptr;
    // This is the address after redirects. The pointer belongs to the handle, so the text is
    // copied before the handle is freed.
    if (curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
        t.response.url = effective;
    raise_failure(req, t, rc, errbuf, secrets);
    // The explicit move is needed because a member reached through a reference would otherwise be
    // copied, body included.
    return std::move(t.response);
}

}  // namespace

HttpHeaders::HttpHeaders(std::initializer_list<std::pair<std::string, std::string>> init)
    : entries_(init) {}

void HttpHeaders::add(std::string name, std::string value) {
    entries_.emplace_back(std::move(name), std::move(value));
}

void HttpHeaders::set(const std::string& name, std::string value) {
    // Removes each entry of that name, whatever its case, so exactly one remains; the new one goes
    // to the end.
    remove(name);
    entries_.emplace_back(name, std::move(value));
}

void HttpHeaders::remove(const std::string& name) {
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                  [&](const auto& e) { return iequals(e.first, name); }),
                   entries_.end());
}

std::optional<std::string> HttpHeaders::get(std::string_view name) const {
    // With repeated headers the first one wins; get_all returns them all in the order they
    // arrived.
    for (const auto& [n, v] : entries_)
        if (iequals(n, name)) return v;
    return std::nullopt;
}

std::string HttpHeaders::get_or(std::string_view name, std::string fallback) const {
    auto v = get(name);
    return v ? *v : fallback;
}

std::vector<std::string> HttpHeaders::get_all(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& [n, v] : entries_)
        if (iequals(n, name)) out.push_back(v);
    return out;
}

HttpResponse http_request(const HttpRequest& request) {
    // Without a cancel pointer or streaming, no progress callback is installed, so only the
    // request's own time-outs can end a slow transfer.
    Transfer t;
    t.max_body = request.max_answer_bytes;
    return perform(request, t);
}

HttpResponse http_get(const std::string& url, const HttpHeaders& headers, long timeout_ms) {
    HttpRequest req;
    req.url = url;
    req.headers = headers;
    req.timeout_ms = timeout_ms;
    return http_request(req);
}

HttpResponse http_stream_lines(const HttpRequest& request, long read_timeout_ms,
                               const std::function<bool(std::string_view line)>& on_line,
                               const std::atomic<bool>* cancel) {
    Transfer t;
    t.max_body = request.max_answer_bytes;
    t.streaming = true;
    // Keeping a pointer to the caller's function is enough, because the transfer ends before this
    // call returns.
    t.on_line = &on_line;
    t.cancel = cancel;
    t.read_timeout_ms = read_timeout_ms;
    HttpResponse r = perform(request, t);
    // A last line without its line end still counts once the server has closed.
    if (!t.stream_stopped && !t.pending.empty() && r.ok()) {
        // Lines are delivered on a newline, so a final "end\r" would stay in pending; it is passed
        // on here as "end". The consumer's result no longer matters, as nothing follows.
        std::string_view line(t.pending);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        on_line(line);
    }
    r.body.clear();
    return r;
}

void RateLimitRecord::note(std::chrono::system_clock::time_point at,
                           std::optional<std::chrono::system_clock::time_point> resume) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The growing count lets a reader notice a new notice even when its times equal the previous
    // ones.
    ++last_.count;
    last_.at = at;
    last_.resume = resume;
}

RateLimitRecord::Notice RateLimitRecord::last() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Copied under the lock, so the count and both times belong to the same notice.
    return last_;
}

namespace {

// Times a server may name for a retry: far ones (or a wrong clock) are not read, and
// no value can overflow the clock's nanoseconds.
constexpr long long kLatestUnixSeconds = 4'000'000'000;  // in 2096
constexpr long long kLongestWaitSeconds = 100'000'000;   // about three years

std::optional<long long> digits_value(std::string_view v) {
    // Twelve digits stay below 10^12, so the sum cannot overflow. Signs, fractions and inner
    // spaces are refused: "-5" and "1.5" give nothing.
    if (v.empty() || v.size() > 12) return std::nullopt;
    long long n = 0;
    for (char ch : v) {
        if (ch < '0' || ch > '9') return std::nullopt;
        n = n * 10 + (ch - '0');
    }
    return n;
}

std::optional<std::chrono::system_clock::time_point> unix_time(long long seconds) {
    // At the upper limit, 4 * 10^9 seconds are 4 * 10^18 nanoseconds, which still fits a signed
    // 64-bit count of about 9.2 * 10^18.
    if (seconds < 0 || seconds > kLatestUnixSeconds) return std::nullopt;
    return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}

std::optional<std::chrono::system_clock::time_point> after(
    std::chrono::system_clock::time_point now, long long seconds) {
    if (seconds > kLongestWaitSeconds) return std::nullopt;
    return now + std::chrono::seconds(seconds);
}

}  // namespace

std::optional<std::chrono::system_clock::time_point> reset_seconds_time(
    std::string_view value, std::chrono::system_clock::time_point now) {
    auto n = digits_value(trim(value));
    if (!n) return std::nullopt;
    // The size tells the two meanings apart: "30" is a wait of thirty seconds from now, and
    // "1700000000" is a Unix time. A value between the longest wait and 10^9, such as "500000000",
    // is refused by after.
    return *n >= 1'000'000'000 ? unix_time(*n) : after(now, *n);
}

std::optional<std::chrono::system_clock::time_point> retry_after_time(
    const HttpHeaders& headers, std::chrono::system_clock::time_point now) {
    auto value = headers.get("Retry-After");
    if (!value) return std::nullopt;
    const std::string v = trim(*value);
    // An HTTP date begins with a weekday name, so a leading digit means a number of seconds. "120"
    // gives now plus two minutes, while "12x" gives nothing and is not tried as a date.
    if (!v.empty() && std::isdigit(static_cast<unsigned char>(v[0]))) {
        auto n = digits_value(v);  // always seconds from now here
        return n ? after(now, *n) : std::nullopt;
    }
    const time_t when = curl_getdate(v.c_str(), nullptr);
    // curl_getdate returns -1 for text it cannot read as a date.
    if (when < 0) return std::nullopt;
    return unix_time(static_cast<long long>(when));
}

std::string url_encode(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    // The bytes must be unsigned: a negative char would be invalid for isalnum and would index hex
    // out of range. Text is encoded byte by byte, so a space becomes "%20" and a UTF-8 "é" becomes
    // "%C3%A9".
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

std::string url_decode(std::string_view text) {
    auto val = [](char h) -> int {
        if (h >= '0' && h <= '9') return h - '0';
        if (h >= 'a' && h <= 'f') return h - 'a' + 10;
        if (h >= 'A' && h <= 'F') return h - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // An escape is decoded only when two hex digits follow. "%41" becomes "A", while "100%"
        // and "%zz" keep their percent sign as it stands.
        if (text[i] == '%' && i + 2 < text.size() && val(text[i + 1]) >= 0 &&
            val(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(val(text[i + 1]) * 16 + val(text[i + 2])));
            i += 2;
        } else if (text[i] == '+') {
            out.push_back(' ');
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::string build_query(const HttpParams& params) {
    std::string out;
    for (const auto& [name, value] : params) {
        if (!out.empty()) out.push_back('&');
        out += url_encode(name);
        out.push_back('=');
        out += url_encode(value);
    }
    return out;
}

std::string append_query(const std::string& url, const HttpParams& params) {
    if (params.empty()) return url;
    std::string base = url, fragment;
    // Parameters must go before the fragment: "/a?x=1#top" with y=2 becomes "/a?x=1&y=2#top".
    if (auto hash = base.find('#'); hash != std::string::npos) {
        fragment = base.substr(hash);
        base.erase(hash);
    }
    char sep = base.find('?') == std::string::npos ? '?' : '&';
    // An address that already ends in "?" or "&" needs no further separator.
    if (!base.empty() && (base.back() == '?' || base.back() == '&')) sep = 0;
    std::string out = base;
    if (sep) out.push_back(sep);
    return out + build_query(params) + fragment;
}

std::string scrub_url(std::string_view url) {
    std::string out(url);
    // user:password@ before the host.
    if (auto scheme = out.find("://"); scheme != std::string::npos) {
        size_t host_start = scheme + 3;
        size_t host_end = out.find_first_of("/?#", host_start);
        if (host_end == std::string::npos) host_end = out.size();
        // Searching back from the end of the host keeps an "@" in the path out of it:
        // "u:p@host/@ann" loses only "u:p@". Taking the last "@" also covers a password that
        // contains one.
        auto at = out.rfind('@', host_end);
        if (at != std::string::npos && at >= host_start) out.erase(host_start, at + 1 - host_start);
    }
    std::string fragment;
    // The fragment is cut off first, so that a "?" inside it is not taken for the start of the
    // query.
    if (auto hash = out.find('#'); hash != std::string::npos) {
        fragment = out.substr(hash);
        out.erase(hash);
        // A fragment of name=value pairs may carry a token (implicit OAuth grants).
        if (fragment.find('=') != std::string::npos) fragment = "#REDACTED";
    }
    auto q = out.find('?');
    if (q == std::string::npos) return out + fragment;
    std::string query = out.substr(q + 1), rebuilt;
    size_t start = 0;
    // The comparison includes the end, so an empty last piece is kept and "a=1&" comes back with
    // its "&".
    while (start <= query.size()) {
        size_t amp = query.find('&', start);
        if (amp == std::string::npos) amp = query.size();
        std::string pair = query.substr(start, amp - start);
        auto eq = pair.find('=');
        std::string name = pair.substr(0, eq);
        // Only the value is replaced, so the parameter's name stays readable: "x=1&token=abcd"
        // becomes "x=1&token=REDACTED".
        if (eq != std::string::npos && is_secret_param(name)) pair = name + "=REDACTED";
        if (start > 0) rebuilt.push_back('&');
        rebuilt += pair;
        start = amp + 1;
    }
    return out.substr(0, q + 1) + rebuilt + fragment;
}

std::string url_origin(std::string_view url) {
    // The result is a normal form that can be compared as text: scheme and host in lower case, and
    // the default port written out for http and https. With scheme "HTTPS", the authority
    // "u:p@Host:0443" is reduced to "host:443". Text that does not parse gives an empty string, so
    // callers must not treat two empty results as the same origin.
    auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos || scheme_end == 0) return {};
    std::string scheme = ascii_lower(url.substr(0, scheme_end));
    for (char ch : scheme)
        if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '+' && ch != '-' && ch != '.')
            return {};
    size_t start = scheme_end + 3;
    size_t end = url.find_first_of("/?#", start);
    if (end == std::string_view::npos) end = url.size();
    std::string_view authority = url.substr(start, end - start);
    // User name and password are not part of an origin; the last "@" is the one that ends them.
    if (auto at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    std::string host, port;
    // A bracketed IPv6 address contains colons itself, so a port is looked for only after the
    // bracket: "[::1]:8080" splits into "[::1]" and "8080".
    if (!authority.empty() && authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string_view::npos) return {};
        host = ascii_lower(authority.substr(0, close + 1));
        auto rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return {};
            port = std::string(rest.substr(1));
        }
    } else {
        auto colon = authority.rfind(':');
        // Without a colon the position is npos, and substr then takes the whole authority as the
        // host.
        host = ascii_lower(authority.substr(0, colon));
        if (colon != std::string_view::npos) port = std::string(authority.substr(colon + 1));
    }
    if (host.empty()) return {};
    for (char ch : port)
        if (!std::isdigit(static_cast<unsigned char>(ch))) return {};
    // "host" and "host:" both arrive here with an empty port and get the same default. Another
    // scheme has no default, so its origin ends with the host.
    if (port.empty()) {
        if (scheme == "https")
            port = "443";
        else if (scheme == "http")
            port = "80";
    }
    // Leading zeros must not make two spellings of one port differ.
    while (port.size() > 1 && port.front() == '0') port.erase(0, 1);
    return scheme + "://" + host + (port.empty() ? "" : ":" + port);
}

}  // namespace vantry
