/*
 * Cuts, trims and compares addresses and other text as plain bytes, without decoding or validating
 * them. The trimming functions share one set of blanks, and the case helpers share one letter
 * mapping, so their answers agree. split_url insists on "://" and feeds scheme_and_authority,
 * while url_host and instance_of_url do their own cutting because they also accept text without a
 * scheme.
 */
#include "core/url_text.h"

namespace vantry {

namespace {

char lower_char(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// The result points into the caller's buffer and must not outlive it; trim makes a copy.
std::string_view trim_view(std::string_view text) {
    const auto b = text.find_first_not_of(ascii_blanks);
    if (b == std::string_view::npos) return {};
    // Cannot fail, since a non-blank character was just found: for " ab " b is 1 and e is 2, so
    // two characters are kept.
    const auto e = text.find_last_not_of(ascii_blanks);
    return text.substr(b, e - b + 1);
}

std::string trim(std::string_view text) { return std::string(trim_view(text)); }

bool is_blank(std::string_view text) {
    return text.find_first_not_of(ascii_blanks) == std::string_view::npos;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = lower_char(c);
    return out;
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower_char(a[i]) != lower_char(b[i])) return false;
    return true;
}

std::optional<UrlParts> split_url(std::string_view url) {
    const auto scheme = url.find("://");
    if (scheme == std::string_view::npos) return std::nullopt;
    const auto start = scheme + 3;
    auto end = url.find_first_of("/?#", start);
    if (end == std::string_view::npos) end = url.size();
    return UrlParts{std::string(url.substr(0, scheme)), std::string(url.substr(start, end - start)),
                    std::string(url.substr(end))};
}

std::string url_host(std::string_view url) {
    std::string_view authority = url;
    if (auto scheme = url.find("://"); scheme != std::string_view::npos)
        authority = url.substr(scheme + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    // The path is already cut off, so an '@' inside it cannot be mistaken for the end of the user
    // part.
    if (auto at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    if (!authority.empty() && authority.front() == '[') {
        // The brackets shield the colons of the address from the port cut below: in "[::1]:8080"
        // close is 4, so three characters from index 1 give "::1".
        const auto close = authority.find(']');
        return ascii_lower(authority.substr(
            1, close == std::string_view::npos ? std::string_view::npos : close - 1));
    }
    return ascii_lower(authority.substr(0, authority.find(':')));
}

std::string scheme_and_authority(std::string_view url) {
    auto parts = split_url(url);
    if (!parts) return {};
    return parts->scheme + "://" + parts->authority;
}

std::string instance_of_url(std::string_view url) {
    std::string_view host, path = url;
    if (auto scheme = url.find("://"); scheme != std::string_view::npos) {
        std::string_view rest = url.substr(scheme + 3);
        const auto slash = rest.find('/');
        host = rest.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    if (!host.empty()) return std::string(host);
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    return std::string(path);
}

std::string redact(std::string text, const std::vector<std::string>& secrets) {
    for (const auto& secret : secrets) {
        if (secret.size() < 4) continue;
        // Searching on after the marker: a secret inside the marker ends too.
        for (auto at = text.find(secret); at != std::string::npos;
             at = text.find(secret, at + redaction_marker.size()))
            text.replace(at, secret.size(), redaction_marker);
    }
    return text;
}

}  // namespace vantry
