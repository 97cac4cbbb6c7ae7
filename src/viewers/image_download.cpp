/*
 * Checks an image address, fetches it with one blocking GET and hands back the body with its
 * content type. Failures leave as HttpError, so a returned ImageDownload means a status below 400.
 * Whether the bytes are an image is not examined here.
 */
#include "viewers/image_download.h"

#include <algorithm>

#include "core/errors.h"
#include "net/http.h"

namespace vantry {

namespace {

std::string status_text(int status) {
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
        // Other codes go without a reason: 418 gives "HTTP 418".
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
    HttpRequest req;
    req.url = url;
    req.timeout_ms = timeout_ms;
    // Connecting gets at most 10 seconds of the whole time: 30,000 ms gives 10,000, while 5,000
    // stays 5,000.
    req.connect_timeout_ms = std::min(timeout_ms, 10'000L);
    // Media servers often answer from a CDN; the request carries no credentials.
    req.follow_redirects = true;
    req.max_answer_bytes = max_bytes;
    HttpResponse res = http_request(req);
    if (res.status >= 400) throw HttpError(status_text(res.status), res.status);
    ImageDownload out;
    out.body = std::move(res.body);
    // The flag keeps a header that was sent empty apart from one that was not sent.
    if (auto type = res.headers.get("Content-Type")) {
        out.content_type = *type;
        out.has_content_type = true;
    }
    return out;
}

}  // namespace vantry
