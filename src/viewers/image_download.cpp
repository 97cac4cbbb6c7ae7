#include "viewers/image_download.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

#include "errors.h"
#include "net/http.h"
#include "version.h"

namespace vantry {

namespace {

struct Transfer {
    ImageDownload result;
    std::size_t max_bytes = 0;
    bool too_large = false;
};

std::string trim(std::string_view s) {
    std::size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return std::string(s.substr(a, b - a));
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    std::string_view line(data, n);
    if (line.rfind("HTTP/", 0) == 0) {
        // A new answer (after a redirect): its headers replace the earlier ones.
        t->result.content_type.clear();
        t->result.has_content_type = false;
        return n;
    }
    const auto colon = line.find(':');
    if (colon != std::string_view::npos && iequals(trim(line.substr(0, colon)), "Content-Type")) {
        t->result.content_type = trim(line.substr(colon + 1));
        t->result.has_content_type = true;
    }
    return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (t->result.body.size() + n > t->max_bytes) {
        t->too_large = true;
        return 0;  // ends the transfer
    }
    t->result.body.append(data, n);
    return n;
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

std::string status_text(long status) {
    const char* reason = "";
    switch (status) {
        case 400:
            reason = " Bad Request";
            break;
        case 401:
            reason = " Unauthorized";
            break;
        case 403:
            reason = " Forbidden";
            break;
        case 404:
            reason = " Not Found";
            break;
        case 410:
            reason = " Gone";
            break;
        case 429:
            reason = " Too Many Requests";
            break;
        case 500:
            reason = " Internal Server Error";
            break;
        case 502:
            reason = " Bad Gateway";
            break;
        case 503:
            reason = " Service Unavailable";
            break;
        default:
            break;
    }
    return "HTTP " + std::to_string(status) + reason;
}

}  // namespace

bool is_web_address(std::string_view url) {
    std::string_view rest;
    auto starts = [&](std::string_view scheme) {
        if (url.size() < scheme.size() || !iequals(url.substr(0, scheme.size()), scheme))
            return false;
        rest = url.substr(scheme.size());
        return true;
    };
    if (!starts("https://") && !starts("http://")) return false;
    const auto end = rest.find_first_of("/?#");
    const std::string_view authority = rest.substr(0, end);
    const auto at = authority.rfind('@');
    const std::string_view host =
        at == std::string_view::npos ? authority : authority.substr(at + 1);
    return !host.empty() && host.front() != ':';
}

ImageDownload download_image(const std::string& url, long timeout_ms, std::size_t max_bytes) {
    if (!is_web_address(url)) throw HttpError("Only http and https addresses are downloaded");
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) throw HttpError("Could not start an HTTP request");
    CURL* c = curl.get();
    Transfer t;
    t.max_bytes = max_bytes;
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, USER_AGENT);
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, std::min(timeout_ms, 10'000L));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeout_ms);
    // An announced length above the limit ends the request before the body comes.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_bytes));
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);

    const CURLcode rc = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (t.too_large || rc == CURLE_FILESIZE_EXCEEDED)
        throw HttpError("The image is too large to download", static_cast<int>(status));
    if (rc != CURLE_OK) {
        const bool timed_out = rc == CURLE_OPERATION_TIMEDOUT;
        std::string what = timed_out   ? std::string("The request timed out")
                           : errbuf[0] ? std::string(errbuf)
                                       : std::string(curl_easy_strerror(rc));
        throw HttpError(what, 0, {}, timed_out);
    }
    if (status >= 400) throw HttpError(status_text(status), static_cast<int>(status));
    return std::move(t.result);
}

}  // namespace vantry
