/*
 * Checks the URL and header helpers of the HTTP layer against literal input and exact expected
 * output: percent coding, query building, scrubbing, origins, header lookup and retry times. The
 * tests share no state and may run in any order. The retry tests hand in a fixed `now`, so their
 * results do not depend on the real clock.
 */
#include <gtest/gtest.h>

#include "net/http.h"

namespace vantry {
namespace {

TEST(NetUrl, EncodeKeepsOnlyUnreservedCharacters) {
    EXPECT_EQ(url_encode("abc-XYZ_0.9~"), "abc-XYZ_0.9~");
    // A blank becomes %20 and not "+", while a real plus sign becomes %2B, so the two can never be
    // mixed up on decoding.
    EXPECT_EQ(url_encode("a/b?c#d&e=f g+h%"), "a%2Fb%3Fc%23d%26e%3Df%20g%2Bh%25");
    EXPECT_EQ(url_encode("@bob@example.com"), "%40bob%40example.com");
    EXPECT_EQ(url_encode("\xC3\xA9"), "%C3%A9");  // UTF-8 bytes one by one
    EXPECT_EQ(url_encode("../x"), "..%2Fx");
    EXPECT_EQ(url_decode(url_encode("a/b?c d&%")), "a/b?c d&%");
    // Malformed escapes are kept as they stand: "zz" is not hexadecimal and "%4" ends one digit
    // short.
    EXPECT_EQ(url_decode("%zz%4"), "%zz%4");
}

TEST(NetUrl, QueryBuildingAndAppending) {
    // Keys are encoded like values, so "[]" turns into %5B%5D, and an empty value still keeps its
    // "x=".
    EXPECT_EQ(build_query({{"q", "a b"}, {"types[]", "mention"}, {"x", ""}}),
              "q=a%20b&types%5B%5D=mention&x=");
    EXPECT_EQ(append_query("http://h/p", {{"a", "1"}}), "http://h/p?a=1");
    EXPECT_EQ(append_query("http://h/p?z=0", {{"a", "1"}}), "http://h/p?z=0&a=1");
    // Parameters must go in before the "#", because a client does not send the fragment to the
    // server.
    EXPECT_EQ(append_query("http://h/p#frag", {{"a", "1"}}), "http://h/p?a=1#frag");
    EXPECT_EQ(append_query("http://h/p", {}), "http://h/p");
}

TEST(NetUrl, ScrubRemovesSecretsFromUrls) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"https://h/api?access_token=abc&limit=2", "https://h/api?access_token=REDACTED&limit=2"},
        {"https://h/oauth/authorize?client_id=1&code=xyz",
         "https://h/oauth/authorize?client_id=1&code=REDACTED"},
        {"https://h/x?client_secret=s&Token=t",
         "https://h/x?client_secret=REDACTED&Token=REDACTED"},
        {"https://user:pw@h/x", "https://h/x"},
        {"https://h/x?max_id=5", "https://h/x?max_id=5"},
        {"https://h/cb#access_token=abc", "https://h/cb#REDACTED"},
        {"https://h/cb?a=1#access_token=abc", "https://h/cb?a=1#REDACTED"},
    };
    // Parameter names match in any case ("Token"), user info disappears altogether, and a fragment
    // holding a token is replaced whole rather than value by value.
    for (const auto& c : cases) EXPECT_EQ(scrub_url(c.in), c.out) << c.in;
}

TEST(NetUrl, OriginComparesSchemeHostAndPort) {
    // The host is lowered and the scheme's default port written out, so this URL and the next,
    // which names 443 itself, give equal strings.
    EXPECT_EQ(url_origin("https://Example.COM/api/v1?x=1"), "https://example.com:443");
    EXPECT_EQ(url_origin("https://example.com:443/a"), "https://example.com:443");
    EXPECT_EQ(url_origin("http://127.0.0.1:8080"), "http://127.0.0.1:8080");
    // Everything before the "@" is user info; the host is what follows it.
    EXPECT_EQ(url_origin("http://evil.com@example.com/"), "http://example.com:80");
    EXPECT_EQ(url_origin("http://[::1]:99/x"), "http://[::1]:99");
    EXPECT_NE(url_origin("https://example.com/"), url_origin("http://example.com/"));
    EXPECT_NE(url_origin("https://example.com/"), url_origin("https://example.com.evil/"));
    EXPECT_NE(url_origin("https://example.com/"), url_origin("https://example.com:8443/"));
    // Input without a scheme, without a host or with a non-numeric port yields an empty origin.
    EXPECT_EQ(url_origin("/relative/path"), "");
    EXPECT_EQ(url_origin("https:///nohost"), "");
    EXPECT_EQ(url_origin("https://h:12ab/"), "");
}

TEST(NetHeaders, LookupIgnoresCase) {
    HttpHeaders h;
    h.add("Link", "<a>");
    h.add("X-RateLimit-Remaining", "0");
    h.add("link", "<b>");
    // With two values under one name, `get` returns the one added first.
    EXPECT_EQ(h.get("LINK").value(), "<a>");
    EXPECT_EQ(h.get_all("Link").size(), 2u);
    EXPECT_EQ(h.get_or("x-ratelimit-remaining"), "0");
    EXPECT_FALSE(h.get("missing"));
    // `set` replaces both earlier values, though they were added under different spellings of the
    // name.
    h.set("LINK", "<c>");
    EXPECT_EQ(h.get_all("link"), std::vector<std::string>{"<c>"});
}

TEST(NetRetryTimes, RetryAfterAndNumericResetsReadOrAreRefused) {
    using std::chrono::seconds;
    using std::chrono::system_clock;
    const system_clock::time_point now{seconds(1'700'000'000)};
    auto unix_time = [](long long s) { return system_clock::time_point(seconds(s)); };
    struct Case {
        const char* value;
        std::optional<system_clock::time_point> want;
    };
    // Either a count of seconds or an HTTP date is read. Blanks around the number are ignored; a
    // sign or a fraction makes it unreadable.
    for (const Case& k :
         {Case{"120", now + seconds(120)}, Case{" 0 ", now},
          Case{"Wed, 21 Oct 2015 07:28:00 GMT", unix_time(1'445'412'480)},
          Case{"soon", std::nullopt}, Case{"-5", std::nullopt}, Case{"1.5", std::nullopt},
          // Years away, or past what the clock holds: not read.
          Case{"999999999999", std::nullopt},
          Case{"Fri, 31 Dec 9999 23:59:59 GMT", std::nullopt}}) {
        SCOPED_TRACE(k.value);
        EXPECT_EQ(retry_after_time(HttpHeaders{{"retry-after", k.value}}, now), k.want);
    }
    EXPECT_EQ(retry_after_time(HttpHeaders{}, now), std::nullopt);

    // One number can mean two things here: 1700003600 is taken as a Unix time, one hour after
    // `now`, while 30 is taken as a wait counted from `now`.
    for (const Case& k : {Case{"1700003600", unix_time(1'700'003'600)},
                          Case{"30", now + seconds(30)}, Case{"99999999999", std::nullopt},
                          Case{"", std::nullopt}, Case{"2024-05-01T12:00:00Z", std::nullopt}}) {
        SCOPED_TRACE(k.value);
        EXPECT_EQ(reset_seconds_time(k.value, now), k.want);
    }
}

}  // namespace
}  // namespace vantry
