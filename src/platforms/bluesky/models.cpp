/*
 * Turns the AT Protocol's JSON into the Universal records. Members are read through get_attr,
 * which tries a name as given and then in camel case, and mostly through small typed readers that
 * give an empty or zero value for a wrong shape. A post enters at bluesky_post_to_universal and
 * goes to convert_post, which calls itself for a repost and, by way of convert_quote, for a quoted
 * post. The depth passed along there, and in media_of and card_of, bounds the nesting.
 * Notifications reuse the profile and post converters. No mutable state is shared, so the
 * converters may be called in any order.
 */
#include "platforms/bluesky/models.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <functional>

#include "core/url_text.h"

namespace vantry {

namespace {

// Quoted posts nest inside embeds; input from the wire may nest without end.
constexpr int kMaxDepth = 8;

bool contains(std::string_view hay, std::string_view needle) {
    return hay.find(needle) != std::string_view::npos;
}

// A member read through get_attr as text; empty when absent or not text.
std::string str(const json& v, std::string_view name) {
    json m = get_attr(v, name);
    return m.is_string() ? m.get<std::string>() : std::string();
}

std::optional<std::string> opt_str(const json& v, std::string_view name) {
    json m = get_attr(v, name);
    if (m.is_string()) return m.get<std::string>();
    return std::nullopt;
}

// A counter that is absent or not a number reads as 0, so the result can be used without a check.
std::int64_t count(const json& v, std::string_view name) {
    json m = get_attr(v, name);
    if (m.is_number_integer()) return m.get<std::int64_t>();
    if (m.is_number_unsigned()) {
        auto u = m.get<std::uint64_t>();
        return u > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(u);
    }
    if (m.is_number_float()) {
        double d = m.get<double>();
        // Written as a negated comparison so that NaN is caught along with negative values. The
        // upper bound lies just under the largest 64-bit integer (about 9.22e18), because casting
        // a larger double would be undefined.
        if (!(d >= 0) || d > 9e18) return 0;
        return static_cast<std::int64_t>(d);
    }
    return 0;
}

// A member read as it is, without the camel-case fallback; null when absent.
json direct(const json& v, const char* name) {
    if (!v.is_object()) return nullptr;
    auto it = v.find(name);
    return it == v.end() ? json() : *it;
}

bool present(const json& v) { return !v.is_null(); }

// Lower-cased because callers look for lower-case fragments: "app.bsky.embed.recordWithMedia#view"
// is found by "recordwithmedia". A value that is not an object gives an empty kind, which matches
// none of them.
std::string kind_of(const json& v) { return ascii_lower(str(v, "$type")); }

// An empty object or list counts as nothing given, so callers fall back to the raw JSON they
// converted.
bool has_content(const json& v) {
    if (v.is_null()) return false;
    if ((v.is_object() || v.is_array()) && v.empty()) return false;
    return true;
}

std::string profile_link(const std::string& handle) {
    return std::string(BLUESKY_WEB_BASE_URL) + "/profile/" + handle;
}

// "alice.bsky.social" gives "alice"; a handle without a dot is returned whole.
std::string before_dot(const std::string& handle) {
    auto dot = handle.find('.');
    return dot == std::string::npos ? handle : handle.substr(0, dot);
}

Timestamp now_utc() { return std::chrono::system_clock::now(); }

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
long long days_from_civil(long long y, unsigned m, unsigned d) {
    // Years are counted from March, which puts the leap day at the end of the year; January and
    // February therefore belong to the year before. For 2024-03-01 the era is 5, the year of the
    // era 24 and the day of the year 0, so doe is 24 * 365 + 6 = 8766 and the result 730485 + 8766
    // - 719468 = 19783.
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // March becomes month 0 and February month 11. Adding -3 to an unsigned month wraps round to
    // the right value. (153 * n + 2) / 5 gives the days before month n: for April, n = 1, it is
    // 155 / 5 = 31.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 146097 is the number of days in 400 Gregorian years, and 719468 the days from 0000-03-01 to
    // 1970-01-01.
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

// Takes exactly n digits. On failure neither `pos` nor `out` is changed.
bool read_digits(std::string_view s, size_t& pos, size_t n, int& out) {
    if (pos + n > s.size()) return false;
    int v = 0;
    for (size_t i = 0; i < n; ++i) {
        char c = s[pos + i];
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    pos += n;
    out = v;
    return true;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Reads "YYYY-MM-DD[(T| )HH:MM[:SS[.frac]]][Z|±HH[:MM]]" into UTC.
std::optional<Timestamp> parse_iso(std::string_view s) {
    size_t pos = 0;
    int y, mo, d, h = 0, mi = 0, se = 0;
    // The bounds test must stay before s[pos++], which both reads the separator and steps over it.
    if (!read_digits(s, pos, 4, y) || pos >= s.size() || s[pos++] != '-') return std::nullopt;
    if (!read_digits(s, pos, 2, mo) || pos >= s.size() || s[pos++] != '-') return std::nullopt;
    if (!read_digits(s, pos, 2, d)) return std::nullopt;
    static const int mdays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (mo < 1 || mo > 12 || d < 1) return std::nullopt;
    // The extra day applies to February only: 2024-02-29 passes and 2023-02-29 is refused.
    if (d > mdays[mo - 1] + (mo == 2 && leap(y) ? 1 : 0)) return std::nullopt;
    long long micros = 0;
    int offset_minutes = 0;
    // A date alone is accepted and means midnight UTC, as the time fields and the offset keep
    // their zeros.
    if (pos < s.size()) {
        if (s[pos] != 'T' && s[pos] != 't' && s[pos] != ' ') return std::nullopt;
        ++pos;
        if (!read_digits(s, pos, 2, h)) return std::nullopt;
        if (pos >= s.size() || s[pos++] != ':') return std::nullopt;
        if (!read_digits(s, pos, 2, mi)) return std::nullopt;
        if (pos < s.size() && s[pos] == ':') {
            ++pos;
            if (!read_digits(s, pos, 2, se)) return std::nullopt;
            if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
                ++pos;
                size_t start = pos;
                int digits = 0;
                // The fraction is scaled to six digits whatever its length: ".5" is read as 5 and
                // multiplied by ten five times to 500000, while ".1234567" stops at 123456. The
                // surplus digits must still be stepped over, or they would be taken for an offset.
                while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
                    // Microseconds are kept; further digits are cut.
                    if (digits < 6) {
                        micros = micros * 10 + (s[pos] - '0');
                        ++digits;
                    }
                    ++pos;
                }
                // A decimal mark needs at least one digit after it.
                if (pos == start) return std::nullopt;
                while (digits++ < 6) micros *= 10;
            }
        }
        // A leap second written as ":60" is refused too, which makes the whole text unreadable.
        if (h > 23 || mi > 59 || se > 59) return std::nullopt;
        if (pos < s.size()) {
            char c = s[pos];
            if (c == 'Z' || c == 'z') {
                ++pos;
            } else if (c == '+' || c == '-') {
                ++pos;
                int oh = 0, om = 0;
                if (!read_digits(s, pos, 2, oh)) return std::nullopt;
                if (pos < s.size() && s[pos] == ':') ++pos;
                // The minutes of an offset may be left out, and so may its colon: "+05", "+0530"
                // and "+05:30" are all read.
                if (pos < s.size() && !read_digits(s, pos, 2, om)) return std::nullopt;
                if (oh > 23 || om > 59) return std::nullopt;
                offset_minutes = (oh * 60 + om) * (c == '-' ? -1 : 1);
            } else {
                return std::nullopt;
            }
        }
        // Text left over after the offset makes the whole value unreadable instead of being
        // ignored.
        if (pos != s.size()) return std::nullopt;
    }
    long long days = days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
    // The offset is subtracted to get UTC: "2024-01-01T00:30:00+01:00" is 1800 - 3600 seconds from
    // the start of that day, so 23:30 on 31 December.
    long long seconds = days * 86400 + h * 3600 + mi * 60 + se - offset_minutes * 60LL;
    // Timestamp counts nanoseconds and spans about 1678 to 2262 only: a time outside
    // that span cannot be held and reads as unreadable.
    using std::chrono::duration_cast;
    // One second is kept free at both ends of the range, so adding the microseconds below cannot
    // overflow the nanosecond count.
    constexpr long long lowest =
        duration_cast<std::chrono::seconds>(Timestamp::duration::min()).count() + 1;
    constexpr long long highest =
        duration_cast<std::chrono::seconds>(Timestamp::duration::max()).count() - 1;
    if (seconds < lowest || seconds > highest) return std::nullopt;
    return Timestamp(std::chrono::duration_cast<Timestamp::duration>(
        std::chrono::seconds(seconds) + std::chrono::microseconds(micros)));
}

// Builds the account of a repost entry from the `by` member of its reason. It never returns null
// and always fills `id`, because convert_post reads that id at once to make the entry's own id.
// Missing parts get fixed placeholder texts.
UserPtr reposter_from(const json& reason) {
    json by = get_attr(reason, "by");
    auto u = std::make_shared<UniversalUser>();
    u->_platform = "bluesky";
    if (!by.is_object()) {
        u->id = u->acct = u->username = "unknown";
        u->display_name = "[NO_BY:" + str(reason, "$type") + "]";
        return u;
    }
    std::string did = str(by, "did");
    std::string handle = str(by, "handle");
    std::string display = str(by, "display_name");
    u->id = did.empty() ? "no_did" : did;
    u->acct = handle.empty() ? "no_handle" : handle;
    u->username = handle.find('.') != std::string::npos ? before_dot(handle) : "no_user";
    u->display_name = !display.empty() ? display : !handle.empty() ? handle : "?";
    u->avatar = opt_str(by, "avatar");
    if (!handle.empty()) u->url = profile_link(handle);
    u->_platform_data = by;
    return u;
}

// Declared ahead because convert_quote and convert_post call each other.
StatusPtr convert_post(const json& item, const json& author_arg, const json& platform_data,
                       int depth);

// A quoted post is recognised by its author, looked for on the embedded record and then on that
// record's `value`. Without one the result is null and the outer post simply has no quote.
StatusPtr convert_quote(const json& embed, int depth) {
    json quoted = get_attr(embed, "record");
    if (!quoted.is_object()) return nullptr;
    json qa = get_attr(quoted, "author");
    if (present(qa)) return convert_post(quoted, qa, nullptr, depth + 1);
    json value = get_attr(quoted, "value");
    if (value.is_object() && value != quoted) {
        json va = get_attr(value, "author");
        if (present(va)) return convert_post(value, va, nullptr, depth + 1);
    }
    return nullptr;
}

StatusPtr convert_post(const json& item, const json& author_arg, const json& platform_data,
                       int depth) {
    // The outermost post has depth 0, so nine levels are converted. The tenth gives null, and the
    // post above it then has no quote or reblog.
    if (!item.is_object() || depth > kMaxDepth) return nullptr;
    json post = direct(item, "post");
    json reason = direct(item, "reason");
    json reply_ctx = direct(item, "reply");

    // A notification also has a `reason`, but as plain text; kind_of gives an empty kind for it,
    // so it is not taken for a repost.
    if (present(reason) && contains(kind_of(reason), "repost") && post.is_object()) {
        auto s = std::make_shared<UniversalStatus>();
        s->reblog = convert_post(post, nullptr, nullptr, depth + 1);
        // The account must be set before the id, which is built from it.
        s->account = reposter_from(reason);
        // The reposter is part of the id: two people reposting one post are two entries.
        s->id = str(post, "uri") + std::string(BLUESKY_REPOST_MARK) + ":" + s->account->id;
        // The entry carries the time of the repost; the post's own time stays in `reblog`.
        s->created_at = parse_bluesky_datetime(get_attr(reason, "indexed_at"));
        s->_platform_data = has_content(platform_data) ? platform_data : item;
        s->_platform = "bluesky";
        return s;
    }

    // A feed item wraps its post view in `post`; any other input is the view itself. The reference
    // points to a local or to the argument, both of which last for the whole call.
    const json& view = post.is_object() ? post : item;
    json record = get_attr(view, "record");
    json value = get_attr(view, "value");
    std::string uri = str(view, "uri");
    std::string rkey = extract_rkey_from_uri(uri);

    // A post view keeps its text in `record` and a quoted-post view in `value`. The view's own
    // member is the last resort.
    std::string text = str(record, "text");
    if (text.empty()) text = str(value, "text");
    if (text.empty()) text = str(view, "text");

    json author = get_attr(view, "author");
    // The caller's author only fills a gap; one found in the view wins.
    if (!present(author)) author = author_arg;
    UserPtr account = bluesky_profile_to_universal(author);

    auto s = std::make_shared<UniversalStatus>();
    s->id = uri;
    s->account = account;
    s->favourites_count = count(view, "like_count");
    s->boosts_count = count(view, "repost_count");
    s->replies_count = count(view, "reply_count");

    // The author's creation time comes first and the service's indexing time last. Only an absent
    // or null member moves on to the next one: a time that is present but unreadable becomes the
    // current time in parse_bluesky_datetime.
    json when = get_attr(record, "created_at");
    if (!present(when)) when = get_attr(value, "created_at");
    if (!present(when)) when = get_attr(view, "indexed_at");
    s->created_at = parse_bluesky_datetime(when);

    // The parent's URI in the post's own record wins over the one in the feed item's context. The
    // context is still needed, since the parent's handle is taken from there.
    json record_parent = get_attr(get_attr(record, "reply"), "parent");
    if (auto parent_uri = opt_str(record_parent, "uri")) s->in_reply_to_id = *parent_uri;
    std::string reply_handle;
    json ctx_parent = get_attr(reply_ctx, "parent");
    json parent_author = get_attr(ctx_parent, "author");
    if (present(parent_author)) {
        reply_handle = str(parent_author, "handle");
        if (!s->in_reply_to_id) s->in_reply_to_id = opt_str(ctx_parent, "uri");
    }
    std::string own_handle = account ? account->acct : std::string();
    // Puts the parent's handle in front of a reply: "Hi" in answer to bob.example becomes
    // "@bob.example Hi". Left alone are an empty text, one that already starts with the handle and
    // a reply to oneself; handles are compared without regard to case. The rfind from position 0
    // tests the start of the text only.
    if (!reply_handle.empty() && !text.empty() &&
        ascii_lower(text).rfind("@" + ascii_lower(reply_handle), 0) != 0 &&
        ascii_lower(reply_handle) != ascii_lower(own_handle))
        text = "@" + reply_handle + " " + text;

    json embed = get_attr(view, "embed");
    if (present(embed)) {
        // Media and card are read independently, each extractor testing the embed's kind itself
        // and giving an empty result when it does not fit.
        s->media_attachments = extract_media_from_embed(embed);
        s->card = extract_card_from_embed(embed);
        if (contains(kind_of(embed), "record")) s->quote = convert_quote(embed, depth);
    }

    std::vector<std::string> links;
    // Only the features of the facets are read, not their positions, so the handle put before the
    // text above does not disturb these lists.
    if (present(record)) {
        json facets = get_attr(record, "facets");
        s->mentions = extract_mentions_from_facets(facets);
        links = extract_links_from_facets(facets);
    }

    s->content = text;
    s->text = text;
    // The web link needs both the handle and the record key; without either, `url` is left as it
    // was made.
    if (account && !account->acct.empty() && !rkey.empty())
        s->url = get_web_url(account->acct, rkey);
    s->_platform_data = has_content(platform_data) ? platform_data : view;
    s->_platform = "bluesky";
    if (!links.empty()) s->_facet_links = std::move(links);
    return s;
}

// Goes by the embed's kind. One that joins a record with media holds the real media embed in
// `media`, so the function calls itself on that member, within the same depth limit as posts.
std::vector<UniversalMedia> media_of(const json& embed, int depth) {
    std::vector<UniversalMedia> out;
    if (!embed.is_object() || depth > kMaxDepth) return out;
    std::string kind = kind_of(embed);
    if (contains(kind, "images")) {
        json images = get_attr(embed, "images");
        if (images.is_array())
            for (const auto& image : images)
                if (image.is_object()) out.push_back(bluesky_media_to_universal(image));
    } else if (contains(kind, "video")) {
        UniversalMedia m;
        m.id = str(embed, "cid");
        m.type = "video";
        m.url = str(embed, "playlist");
        if (m.url.empty()) m.url = str(embed, "url");
        m.preview_url = opt_str(embed, "thumbnail");
        m.description = opt_str(embed, "alt");
        m._platform_data = embed;
        out.push_back(std::move(m));
    } else if (contains(kind, "recordwithmedia")) {
        out = media_of(get_attr(embed, "media"), depth + 1);
    }
    return out;
}

json card_of(const json& embed, int depth) {
    if (!embed.is_object() || depth > kMaxDepth) return nullptr;
    std::string kind = kind_of(embed);
    json external = get_attr(embed, "external");
    if (contains(kind, "external") && external.is_object()) {
        json thumb = get_attr(external, "thumb");
        // The image is taken only when `thumb` is text. An object, such as a blob reference, gives
        // a null image.
        return json{{"url", str(external, "uri")},
                    {"title", str(external, "title")},
                    {"description", str(external, "description")},
                    {"image", thumb.is_string() ? thumb : json()}};
    }
    // The card of a combined embed sits in its `media` member, just as the pictures do in
    // media_of.
    if (contains(kind, "recordwithmedia")) return card_of(get_attr(embed, "media"), depth + 1);
    return nullptr;
}

}  // namespace

// The first piece is kept as it is and empty pieces are skipped, so "a__b" gives "aB". A name
// without "_" comes back unchanged, which get_attr uses to save a second search.
std::string to_camel_case(std::string_view name) {
    std::string out;
    size_t start = 0;
    bool first = true;
    while (true) {
        size_t end = name.find('_', start);
        std::string_view piece = name.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (first) {
            out += piece;
            first = false;
        } else if (!piece.empty()) {
            // The cast to unsigned char is needed because toupper is undefined for negative char
            // values.
            out += static_cast<char>(std::toupper(static_cast<unsigned char>(piece[0])));
            out += ascii_lower(piece.substr(1));
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return out;
}

// Returns a copy, so calls can be nested on temporaries: a missing `reply` gives null, and asking
// null for `parent` gives null again. A member that is null counts as absent, so the camel-case
// spelling is still tried.
json get_attr(const json& value, std::string_view name, const json& def) {
    if (!value.is_object()) return def;
    auto it = value.find(std::string(name));
    if (it != value.end() && !it->is_null()) return *it;
    std::string camel = to_camel_case(name);
    if (camel != name) {
        it = value.find(camel);
        if (it != value.end() && !it->is_null()) return *it;
    }
    return def;
}

std::string extract_rkey_from_uri(const std::string& uri) {
    if (uri.empty()) return {};
    auto slash = uri.rfind('/');
    return slash == std::string::npos ? uri : uri.substr(slash + 1);
}

std::string get_web_url(const std::string& handle, const std::string& rkey) {
    return profile_link(handle) + "/post/" + rkey;
}

Timestamp parse_bluesky_datetime(const json& text) {
    if (!text.is_string()) return now_utc();
    const std::string& s = text.get_ref<const std::string&>();
    if (s.empty()) return now_utc();
    auto t = parse_iso(s);
    return t ? *t : now_utc();
}

// Gives null when the profile is not an object, so callers must check the result before reading
// it, as convert_post does.
UserPtr bluesky_profile_to_universal(const json& profile, const json& platform_data) {
    if (!profile.is_object()) return nullptr;
    auto u = std::make_shared<UniversalUser>();
    u->id = str(profile, "did");
    u->acct = str(profile, "handle");
    u->username = before_dot(u->acct);
    std::string display = str(profile, "display_name");
    u->display_name = display.empty() ? u->acct : display;
    u->note = str(profile, "description");
    u->avatar = opt_str(profile, "avatar");
    u->header = opt_str(profile, "banner");
    u->followers_count = count(profile, "followers_count");
    u->following_count = count(profile, "follows_count");
    u->statuses_count = count(profile, "posts_count");
    json created = get_attr(profile, "created_at");
    // The test keeps an absent date unset. parse_bluesky_datetime would turn it into the current
    // time and make the account look newly created.
    if (created.is_string() && !created.get_ref<const std::string&>().empty())
        u->created_at = parse_bluesky_datetime(created);
    u->url = profile_link(u->acct);
    u->_platform_data = has_content(platform_data) ? platform_data : profile;
    u->_platform = "bluesky";
    return u;
}

UniversalMedia bluesky_media_to_universal(const json& image) {
    UniversalMedia m;
    std::string fullsize = str(image, "fullsize");
    m.id = str(image, "cid");
    // Without a cid the id is a hash of the image's address. The same address gives the same id
    // within one run, but std::hash does not promise the same value in another run, so the id must
    // not serve as a lasting key.
    if (m.id.empty()) m.id = std::to_string(std::hash<std::string>{}(fullsize));
    m.type = "image";
    m.url = fullsize;
    m.preview_url = opt_str(image, "thumb");
    m.description = opt_str(image, "alt");
    m._platform_data = image;
    return m;
}

std::vector<UniversalMention> extract_mentions_from_facets(const json& facets) {
    std::vector<UniversalMention> out;
    if (!facets.is_array()) return out;
    for (const auto& facet : facets) {
        json features = get_attr(facet, "features");
        if (!features.is_array()) continue;
        for (const auto& feature : features) {
            if (!contains(kind_of(feature), "mention")) continue;
            // A mention feature names the user by DID only, so the DID stands in for the first
            // three members.
            std::string did = str(feature, "did");
            out.push_back(UniversalMention{did, did, did, std::nullopt, feature});
        }
    }
    return out;
}

// Links keep the order of their first appearance, and a repeated address is listed once.
std::vector<std::string> extract_links_from_facets(const json& facets) {
    std::vector<std::string> out;
    if (!facets.is_array()) return out;
    for (const auto& facet : facets) {
        json features = get_attr(facet, "features");
        if (!features.is_array()) continue;
        for (const auto& feature : features) {
            if (!contains(kind_of(feature), "link")) continue;
            std::string uri = str(feature, "uri");
            if (!uri.empty() && std::find(out.begin(), out.end(), uri) == out.end())
                out.push_back(uri);
        }
    }
    return out;
}

json extract_card_from_embed(const json& embed) { return card_of(embed, 0); }

std::vector<UniversalMedia> extract_media_from_embed(const json& embed) {
    return media_of(embed, 0);
}

StatusPtr bluesky_post_to_universal(const json& item, const json& author,
                                    const json& platform_data) {
    return convert_post(item, author, platform_data, 0);
}

NotificationPtr bluesky_notification_to_universal(const json& notification) {
    if (!notification.is_object()) return nullptr;
    std::string reason = str(notification, "reason");
    // Separates a missing or non-text reason, which becomes "unknown", from an empty text, which
    // stays empty.
    if (reason.empty() && !get_attr(notification, "reason").is_string()) reason = "unknown";
    // Maps the service's reasons to the Universal types; one without a counterpart, such as
    // "follow", passes through unchanged.
    std::string type = reason;
    if (reason == "like")
        type = "favourite";
    else if (reason == "repost")
        type = "reblog";
    else if (reason == "reply" || reason == "quote")
        type = "mention";

    auto n = std::make_shared<UniversalNotification>();
    n->id = str(notification, "uri");
    n->type = type;
    json author = get_attr(notification, "author");
    n->account = bluesky_profile_to_universal(author);
    n->created_at = parse_bluesky_datetime(get_attr(notification, "indexed_at"));
    // For these three reasons the notification describes the new post itself, with its uri, author
    // and record, so it can be converted as a post view. The record of a like or repost is the
    // like or repost, not a post.
    if ((reason == "mention" || reason == "reply" || reason == "quote") &&
        present(get_attr(notification, "record")))
        n->status = bluesky_post_to_universal(notification, author);
    n->_platform_data = notification;
    n->_platform = "bluesky";
    return n;
}

std::string bluesky_repost_subject(const std::string& id) {
    auto at = id.rfind(BLUESKY_REPOST_MARK);
    // The reposter's DID follows the mark; a DID holds no "/", a post URI does.
    while (at != std::string::npos) {
        std::string_view rest = std::string_view(id).substr(at + BLUESKY_REPOST_MARK.size());
        if (rest.empty() || (rest[0] == ':' && rest.find('/') == std::string_view::npos))
            return id.substr(0, at);
        // At position 0 the next search would start at -1, which wraps to npos and means the end
        // of the text, so the loop would find the same marks for ever.
        if (at == 0) break;
        at = id.rfind(BLUESKY_REPOST_MARK, at - 1);
    }
    return id;
}

}  // namespace vantry
