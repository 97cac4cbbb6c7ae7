// Text and address helpers every part of the core shares: ASCII white space and
// case, the parts of a web address, and taking secrets out of a text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantry {

// The ASCII white space: space, tab, line feed, vertical tab, form feed, carriage return.
inline constexpr std::string_view ascii_blanks = " \t\n\v\f\r";

// The text without ASCII white space at either end.
std::string trim(std::string_view text);
std::string_view trim_view(std::string_view text);
// Only ASCII white space, or nothing.
bool is_blank(std::string_view text);
// The text with the ASCII letters in lower case (other bytes as they are).
std::string ascii_lower(std::string_view text);
// Equal when ASCII case is set aside.
bool iequals(std::string_view a, std::string_view b);

// A web address cut into its scheme ("https"), authority ("user@host:port") and the
// rest (path, query and fragment), each as written; nothing without "://".
struct UrlParts {
    std::string scheme;
    std::string authority;
    std::string rest;
};
std::optional<UrlParts> split_url(std::string_view url);
// The host of an address in lower case, without user, port or the brackets of an
// IPv6 address; text without a scheme is read as an authority and path.
std::string url_host(std::string_view url);
// The scheme and authority as written ("https://host:8443"); empty without a scheme.
std::string scheme_and_authority(std::string_view url);
// The instance an address names: its host, or without one (or without a scheme)
// the text without its leading and trailing slashes.
std::string instance_of_url(std::string_view url);

// What stands where a secret was.
inline constexpr std::string_view redaction_marker = "REDACTED";
// Every occurrence of each secret replaced by the marker. Secrets shorter than four
// characters are left: they would blank out ordinary words.
std::string redact(std::string text, const std::vector<std::string>& secrets);

}  // namespace vantry
