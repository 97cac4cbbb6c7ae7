/*
 * Pins down the text helpers for trimming, ASCII case folding, URL splitting and redaction by
 * comparing literal inputs with exact results. The cases cluster at the edges: empty text,
 * non-ASCII bytes, missing schemes and secrets that overlap the marker.
 */
#include "core/url_text.h"

#include <gtest/gtest.h>

namespace vantry::test {
namespace {

TEST(UrlText, TrimTakesEveryAsciiBlankAndNothingElse) {
    EXPECT_EQ(trim(" \t\r\n\v\fa b\f\v\n\r\t "), "a b");
    EXPECT_EQ(trim(" \t\r\n"), "");
    EXPECT_EQ(trim(""), "");
    // A no-break space is text, not an ASCII blank.
    EXPECT_EQ(trim("\xC2\xA0x\xC2\xA0"), "\xC2\xA0x\xC2\xA0");
    EXPECT_TRUE(is_blank(" \t\v\f\r\n"));
    // Empty text counts as blank, in line with trim returning "" for it.
    EXPECT_TRUE(is_blank(""));
    EXPECT_FALSE(is_blank(" . "));
}

TEST(UrlText, CaseIsFoldedForAsciiLettersOnly) {
    EXPECT_EQ(ascii_lower("Bob@Example.SOCIAL"), "bob@example.social");
    EXPECT_EQ(ascii_lower("ÄÖ"), "ÄÖ");
    EXPECT_TRUE(iequals("Retry-After", "retry-after"));
    // One character short: a matching prefix is not equality.
    EXPECT_FALSE(iequals("Retry-After", "Retry-Afte"));
    EXPECT_FALSE(iequals("Ä", "ä"));
}

TEST(UrlText, AddressParts) {
    struct Case {
        const char* url;
        const char* host;
        const char* origin;
        const char* instance;
    };
    // The host is lowercased and loses user info, port and IPv6 brackets, while origin and
    // instance keep them as written. Without "://" the origin is empty.
    const Case cases[] = {
        {"https://Mastodon.Social/api/v1?x=1", "mastodon.social", "https://Mastodon.Social",
         "Mastodon.Social"},
        {"https://user:pw@host.example:8443/a#f", "host.example",
         "https://user:pw@host.example:8443", "user:pw@host.example:8443"},
        {"http://[::1]:3000/x", "::1", "http://[::1]:3000", "[::1]:3000"},
        {"https://h.example?q=1", "h.example", "https://h.example", "h.example?q=1"},
        {"host.example:443/path", "host.example", "", "host.example:443/path"},
        {"/mastodon.social/", "", "", "mastodon.social"},
        {"https:///only/a/path/", "", "https://", "only/a/path"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(url_host(c.url), c.host) << c.url;
        EXPECT_EQ(scheme_and_authority(c.url), c.origin) << c.url;
        EXPECT_EQ(instance_of_url(c.url), c.instance) << c.url;
    }
    auto parts = split_url("wss://streaming.example/api/v1/streaming?stream=user");
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->scheme, "wss");
    EXPECT_EQ(parts->authority, "streaming.example");
    EXPECT_EQ(parts->rest, "/api/v1/streaming?stream=user");
    // A colon alone does not make a scheme, so the result is empty.
    EXPECT_FALSE(split_url("mailto:someone@example.org"));
}

TEST(UrlText, RedactionLeavesOneMarkerAndNoSecret) {
    EXPECT_EQ(redact("Bearer abcd1234 failed for abcd1234", {"abcd1234"}),
              "Bearer REDACTED failed for REDACTED");
    // Short values would blank out ordinary words; they are left.
    EXPECT_EQ(redact("a b c", {"a", "", "b c"}), "a b c");
    // Each listed secret gets its own marker.
    EXPECT_EQ(redact("token-x and pass-y", {"token-x", "pass-y"}), "REDACTED and REDACTED");
    // A secret that the marker itself contains ends, and leaves no secret behind.
    EXPECT_EQ(redact("xDACTx", {"DACT"}), "xREDACTEDx");
    // Here secret and marker are equal, so replacing until no match remains would never finish.
    EXPECT_EQ(redact("REDACTED", {"REDACTED"}), "REDACTED");
}

}  // namespace
}  // namespace vantry::test
