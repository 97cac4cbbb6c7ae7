// image_download: fetches one image for the image viewer and the AI describer
// through net/http: only http and https, TLS checks on, the program's
// User-Agent, a time-out and a size limit enforced while the bytes arrive.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vantry {

// The most an image download may hold (larger than any instance's upload limit).
inline constexpr std::size_t kMaxImageDownloadBytes = 32u << 20;

struct ImageDownload {
    std::string body;
    // The Content-Type header as sent; empty when `has_content_type` is false.
    std::string content_type;
    bool has_content_type = false;
};

// True for an absolute http or https address with a host (any case of scheme).
bool is_web_address(std::string_view url);

// GETs the image. Throws HttpError: status 0 for no answer (`timed_out` set for a
// time-out), the status for an answer of 400 or above, and "The image is too
// large to download" when more than `max_bytes` arrive or are announced. An address that is not
// http or https throws HttpError before anything is sent. Redirects are followed (at most five,
// http and https only). Thread-safe.
ImageDownload download_image(const std::string& url, long timeout_ms = 30'000,
                             std::size_t max_bytes = kMaxImageDownloadBytes);

}  // namespace vantry
