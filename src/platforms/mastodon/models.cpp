/*
 * Turns loosely typed JSON into typed records. Members are read through small helpers that look a
 * name up and check its type first, so a missing or mistyped one becomes a default instead of an
 * exception. Posts recurse through convert_status for boosts and quotes, with a depth count that
 * stops the descent, and pull in the user, media and mention converters on the way. The page
 * functions run one converter per array item and isolate its failure from the rest. User, post and
 * notification records also keep a copy of raw JSON, which lets later code read names that have no
 * typed field.
 */
#include "platforms/mastodon/models.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <limits>
#include <string>

#include "logging_config.h"
#include "render/text_utils.h"

namespace vantry {

namespace {

// Stamped on user, post and notification records; the media and mention records built here get no
// platform mark.
constexpr const char* kPlatform = "mastodon";

// Real servers nest a boost or quote one or two levels deep; a deeper chain is
// malformed input and is cut off rather than followed without bound.
constexpr int kMaxNesting = 8;

// The pointer aims into `obj`, so it is valid only while `obj` lives unchanged. A member that is
// present but null gives a non-null pointer to a JSON null, which is why callers still test the
// type.
const json* member(const json& obj, const char* name) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(name);
    return it == obj.end() ? nullptr : &*it;
}

// The fallback covers a missing, null or mistyped member, but not an empty string: a type of ""
// stays "" and does not become "unknown".
std::string text_or(const json& obj, const char* name, const char* fallback = "") {
    const json* v = member(obj, name);
    if (v && v->is_string()) return v->get_ref<const std::string&>();
    return fallback;
}

// Keeps "not given" apart from "given as empty": null or missing yields nullopt, "" yields a set
// but empty string.
std::optional<std::string> optional_text(const json& obj, const char* name) {
    const json* v = member(obj, name);
    if (v && v->is_string()) return v->get_ref<const std::string&>();
    return std::nullopt;
}

// Ids are always text; servers that send numbers get them written out.
std::string id_text(const json* v) {
    if (!v) return {};
    if (v->is_string()) return v->get_ref<const std::string&>();
    // Must come before the signed test, because is_number_integer is also true for unsigned
    // numbers and an id above the signed 64-bit maximum would come out negative.
    if (v->is_number_unsigned()) return std::to_string(v->get<std::uint64_t>());
    if (v->is_number_integer()) return std::to_string(v->get<std::int64_t>());
    if (v->is_number_float()) return v->dump();
    // Null, booleans, arrays and objects give an empty id, which optional_id then reads as absent.
    return {};
}

std::string id_of(const json& obj, const char* name = "id") { return id_text(member(obj, name)); }

// Unlike optional_text, an empty string counts as absent here, so a reply id of "" does not make a
// post look like a reply.
std::optional<std::string> optional_id(const json& obj, const char* name) {
    std::string id = id_text(member(obj, name));
    if (id.empty()) return std::nullopt;
    return id;
}

// Reads whole numbers only; a fraction gives 0, and number_of below exists for members that may
// hold one. Negative values pass through unchanged.
std::int64_t count_of(const json& obj, const char* name) {
    const json* v = member(obj, name);
    if (!v) return 0;
    if (v->is_number_unsigned()) {
        auto u = v->get<std::uint64_t>();
        // Saturates: anything above 9223372036854775807 becomes that maximum, where a plain cast
        // would turn it negative.
        return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? std::numeric_limits<std::int64_t>::max()
                   : static_cast<std::int64_t>(u);
    }
    if (v->is_number_integer()) return v->get<std::int64_t>();
    return 0;
}

// Only a JSON true counts; 1 or "true" reads as false.
bool flag_of(const json& obj, const char* name) {
    const json* v = member(obj, name);
    return v && v->is_boolean() && v->get<bool>();
}

// Returns a copy, so the record does not depend on the parsed answer staying alive. A missing
// member gives a JSON null.
json tree_of(const json& obj, const char* name) {
    const json* v = member(obj, name);
    return v ? *v : json();
}

// "Present and not empty": null, {}, [] and "" count as empty.
bool not_empty(const json* v) {
    if (!v || v->is_null()) return false;
    if (v->is_object() || v->is_array() || v->is_string()) return !v->empty();
    // Numbers and booleans count as not empty, even 0 and false. A "reblog" of false therefore
    // reaches convert_status, whose object test turns it into a null record.
    return true;
}

// --- Times ---

bool digits(std::string_view s, std::size_t at, std::size_t n, int& value) {
    // The length test comes first so the loop cannot read past the end. After a failure `value`
    // may hold a partial number, so callers must give up and not use it. No sign or blank is
    // accepted.
    if (at + n > s.size()) return false;
    value = 0;
    for (std::size_t k = 0; k < n; ++k) {
        char c = s[at + k];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

// Shared by the public entry point and by accounts nested in posts and notifications. The nested
// callers pass nullptr, which becomes a JSON null and makes the entity itself the raw data.
UserPtr convert_user(const json& user, const json& platform_data) {
    if (!user.is_object()) return nullptr;
    auto u = std::make_shared<UniversalUser>();
    u->id = id_of(user);
    u->acct = text_or(user, "acct");
    u->username = text_or(user, "username");
    u->display_name = text_or(user, "display_name");
    // Needs `acct` to be read already; a user without a display name is then shown by handle.
    if (u->display_name.empty()) u->display_name = u->acct;
    u->note = text_or(user, "note");
    u->avatar = optional_text(user, "avatar");
    u->header = optional_text(user, "header");
    u->followers_count = count_of(user, "followers_count");
    u->following_count = count_of(user, "following_count");
    u->statuses_count = count_of(user, "statuses_count");
    // An unreadable date leaves the field unset, unlike posts and notifications, where the current
    // time stands in.
    if (const json* c = member(user, "created_at")) u->created_at = parse_datetime(*c);
    u->url = optional_text(user, "url");
    u->bot = flag_of(user, "bot");
    u->locked = flag_of(user, "locked");
    u->_platform_data = not_empty(&platform_data) ? platform_data : user;
    u->_platform = kPlatform;
    return u;
}

// Picks the first candidate that is not blank: `_misskey_content`, then the source's content, then
// `text`, and last the HTML content with its markup removed. The earlier ones are text already, so
// they are returned without stripping.
std::string plain_text(const json& status, const std::string& content) {
    if (const json* m = member(status, "_misskey_content");
        m && m->is_string() && !is_blank_text(m->get_ref<const std::string&>()))
        return m->get_ref<const std::string&>();
    // `source` need not be an object: member() gives null for any other type, and the search
    // simply moves on.
    if (const json* source = member(status, "source"); not_empty(source)) {
        const json* sc = member(*source, "content");
        const json* mt = member(*source, "mediaType");
        std::string media_type = (mt && mt->is_string()) ? mt->get<std::string>() : std::string();
        // A source counts only when it states plain text or states nothing. One marked
        // "text/markdown" is passed over, since its markup would show up in the text.
        if (sc && sc->is_string() && !is_blank_text(sc->get_ref<const std::string&>()) &&
            (media_type.empty() || media_type == "text/plain"))
            return sc->get_ref<const std::string&>();
    }
    if (const json* t = member(status, "text");
        t && t->is_string() && !is_blank_text(t->get_ref<const std::string&>()))
        return t->get_ref<const std::string&>();
    return strip_html(content);
}

// `depth` is 0 for the post asked for and grows by one for each boost or quote entered. Nested
// posts pass nullptr as platform data, so each keeps its own entity as raw data.
StatusPtr convert_status(const json& status, const json& platform_data, int depth) {
    if (!status.is_object()) return nullptr;
    auto s = std::make_shared<UniversalStatus>();
    s->id = id_of(status);
    s->content = text_or(status, "content");
    // Needs the content set on the line before, as the last resort of plain_text.
    s->text = plain_text(status, s->content);
    if (const json* a = member(status, "account")) s->account = convert_user(*a, nullptr);
    // Records at depth 0 to 7 may open a nested post; one at depth 8 is still converted but gets
    // neither boost nor quote, so a chain holds at most nine records.
    if (depth < kMaxNesting) {
        if (const json* r = member(status, "reblog"); not_empty(r))
            s->reblog = convert_status(*r, nullptr, depth + 1);
        if (const json* q = member(status, "quote"); not_empty(q)) {
            // Two shapes are accepted: a wrapper that holds the post under "quoted_status", or the
            // quoted post directly under "quote".
            const json* quoted = member(*q, "quoted_status");
            s->quote = convert_status(not_empty(quoted) ? *quoted : *q, nullptr, depth + 1);
        }
    }
    if (const json* m = member(status, "media_attachments"); m && m->is_array()) {
        // The size is an upper bound: items that are not objects are left out, so positions in the
        // record can differ from those in the JSON.
        s->media_attachments.reserve(m->size());
        for (const auto& item : *m)
            if (item.is_object()) s->media_attachments.push_back(mastodon_media_to_universal(item));
    }
    if (const json* m = member(status, "mentions"); m && m->is_array()) {
        s->mentions.reserve(m->size());
        for (const auto& item : *m)
            if (item.is_object()) s->mentions.push_back(mastodon_mention_to_universal(item));
    }
    const json* created = member(status, "created_at");
    auto when = created ? parse_datetime(*created) : std::nullopt;
    // The field is not optional, so a missing or unreadable date becomes the moment of conversion.
    // Converting the same entity twice can then give two different times.
    s->created_at = when ? *when : std::chrono::system_clock::now();
    s->favourites_count = count_of(status, "favourites_count");
    // The record's name differs from the member's: boosts are sent as "reblogs_count".
    s->boosts_count = count_of(status, "reblogs_count");
    s->replies_count = count_of(status, "replies_count");
    s->in_reply_to_id = optional_id(status, "in_reply_to_id");
    s->in_reply_to_account_id = optional_id(status, "in_reply_to_account_id");
    s->url = optional_text(status, "url");
    s->visibility = optional_text(status, "visibility");
    s->spoiler_text = optional_text(status, "spoiler_text");
    // Card, poll and quote approval stay JSON trees; whoever reads them must check the types
    // inside.
    s->card = tree_of(status, "card");
    s->poll = tree_of(status, "poll");
    s->pinned = flag_of(status, "pinned");
    s->quote_approval = tree_of(status, "quote_approval");
    // An empty object given as platform data counts as none, so the entity is kept. That copy
    // includes the nested boost and quote entities, which their own records copy again.
    s->_platform_data = not_empty(&platform_data) ? platform_data : status;
    s->_platform = kPlatform;
    return s;
}

// `what` is used in the log line only. `convert` reports an unreadable item either by a null
// record or by throwing; both end in the same warning.
template <typename Ptr, typename Convert>
std::vector<Ptr> convert_page(const json& page, const char* what, Convert convert) {
    std::vector<Ptr> out;
    if (!page.is_array()) return out;
    out.reserve(page.size());
    // Counts positions in the incoming page, skipped items included, so the logged number finds
    // the item in the server's answer and not in the result.
    std::size_t index = 0;
    for (const auto& item : page) {
        Ptr record;
        // Caught per item so that one bad entity costs one record and not the whole page.
        try {
            record = convert(item);
        } catch (const std::exception&) {
            record = nullptr;
        }
        if (record) {
            out.push_back(std::move(record));
        } else {
            // The item itself is not logged: it may be large or hold anything.
            get_logger("api").warning(std::string("Skipped a ") + what + " that could not be read" +
                                      " (item " + std::to_string(index) + " of the page)");
        }
        ++index;
    }
    return out;
}

}  // namespace

// Reads fixed columns up to the minutes, then walks the optional seconds, fraction and offset with
// `i`. Example: "2024-05-01T15:15:00.25+02:00" gives 250000 microseconds and an offset of 120
// minutes, so the result is 13:15:00.25 UTC.
std::optional<Timestamp> parse_datetime(std::string_view s) {
    // Date.
    int year, month, day, hour, minute, second = 0;
    // The order matters: the size test stands before the reads of s[4] and s[7], so short text
    // fails without an access past its end.
    if (!digits(s, 0, 4, year) || s.size() < 10 || s[4] != '-' || !digits(s, 5, 2, month) ||
        s[7] != '-' || !digits(s, 8, 2, day))
        return std::nullopt;
    // A date alone is refused here: hours and minutes are required, separated from the date by "T"
    // or one blank.
    if (s.size() < 16 || (s[10] != 'T' && s[10] != ' ') || !digits(s, 11, 2, hour) ||
        s[13] != ':' || !digits(s, 14, 2, minute))
        return std::nullopt;
    // Index 16 is the first character after "HH:MM". Seconds may be absent, in which case an
    // offset can start right here.
    std::size_t i = 16;
    std::int64_t micros = 0;
    if (i < s.size() && s[i] == ':') {
        if (!digits(s, i + 1, 2, second)) return std::nullopt;
        i += 3;
        if (i < s.size() && (s[i] == '.' || s[i] == ',')) {
            std::size_t start = ++i;
            // Weight of the first fraction digit in microseconds. It falls to 0 after six digits,
            // and later ones are skipped without rounding: ".1234567" gives 123456.
            std::int64_t scale = 100000;
            while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
                if (scale > 0) {
                    micros += (s[i] - '0') * scale;
                    scale /= 10;
                }
                ++i;
            }
            // A point or comma with no digit after it is an error, not a zero fraction.
            if (i == start) return std::nullopt;
        }
    }
    // Offset: "Z", "+HH", "+HHMM" or "+HH:MM".
    int offset_minutes = 0;
    if (i < s.size()) {
        if ((s[i] == 'Z' || s[i] == 'z') && i + 1 == s.size()) {
            i += 1;
        } else if (s[i] == '+' || s[i] == '-') {
            int sign = s[i] == '-' ? -1 : 1;
            int oh, om = 0;
            if (!digits(s, i + 1, 2, oh)) return std::nullopt;
            std::size_t j = i + 3;
            if (j < s.size()) {
                // With the colon skipped, "+HHMM" and "+HH:MM" share the code below. "+02:" fails
                // because no digits follow.
                if (s[j] == ':') ++j;
                if (!digits(s, j, 2, om)) return std::nullopt;
                j += 2;
            }
            if (j != s.size() || oh > 23 || om > 59) return std::nullopt;
            // The sign covers the minutes too: "-05:30" is -330, not -270. The offset is later
            // subtracted from the local time to reach UTC.
            offset_minutes = sign * (oh * 60 + om);
            i = j;
        } else {
            return std::nullopt;
        }
    }
    if (i != s.size()) return std::nullopt;
    using namespace std::chrono;
    year_month_day ymd{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                       std::chrono::day(static_cast<unsigned>(day))};
    // ok() checks the day against month and year, so "2024-02-30" is refused. A leap second
    // written as 60 is refused too.
    if (year < 1 || !ymd.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
    // Timestamp counts nanoseconds and spans about 1678 to 2262; a time outside
    // that span cannot be held and reads as unreadable.
    const sys_seconds whole =
        sys_days(ymd) + hours(hour) + minutes(minute) + seconds(second) - minutes(offset_minutes);
    // Both bounds are drawn in by a second so that adding the fraction, up to 999999 microseconds,
    // cannot overflow at the edge.
    constexpr auto lowest = duration_cast<seconds>(Timestamp::duration::min()) + seconds(1);
    constexpr auto highest = duration_cast<seconds>(Timestamp::duration::max()) - seconds(1);
    // Compared in whole seconds, before the conversion to the finer unit, since that
    // multiplication is what would overflow.
    if (whole.time_since_epoch() < lowest || whole.time_since_epoch() > highest)
        return std::nullopt;
    return Timestamp(duration_cast<Timestamp::duration>(whole.time_since_epoch()) +
                     duration_cast<Timestamp::duration>(microseconds(micros)));
}

std::optional<Timestamp> parse_datetime(const json& value) {
    // Numbers are refused as well, so a count of seconds since the epoch is not taken for a date.
    if (!value.is_string()) return std::nullopt;
    return parse_datetime(std::string_view(value.get_ref<const std::string&>()));
}

UserPtr mastodon_user_to_universal(const json& user, const json& platform_data) {
    return convert_user(user, platform_data);
}

// A value that is not an object still gives a record here, with empty fields and the type
// "unknown"; convert_status filters such items out before calling.
UniversalMedia mastodon_media_to_universal(const json& media) {
    UniversalMedia m;
    m.id = id_of(media);
    m.type = text_or(media, "type", "unknown");
    m.url = text_or(media, "url");
    m.preview_url = optional_text(media, "preview_url");
    m.description = optional_text(media, "description");
    m._platform_data = media;
    return m;
}

UniversalMention mastodon_mention_to_universal(const json& mention) {
    UniversalMention m;
    m.id = id_of(mention);
    m.acct = text_or(mention, "acct");
    m.username = text_or(mention, "username");
    m.url = optional_text(mention, "url");
    m._platform_data = mention;
    return m;
}

// Starts the nesting count; the recursion stays in convert_status so that callers cannot pass a
// wrong depth.
StatusPtr mastodon_status_to_universal(const json& status, const json& platform_data) {
    return convert_status(status, platform_data, 0);
}

NotificationPtr mastodon_notification_to_universal(const json& notification) {
    if (!notification.is_object()) return nullptr;
    auto n = std::make_shared<UniversalNotification>();
    n->id = id_of(notification);
    n->type = text_or(notification, "type", "unknown");
    if (const json* a = member(notification, "account")) n->account = convert_user(*a, nullptr);
    // A null or empty status leaves the pointer null, so readers must test it. The nesting count
    // starts afresh for the post inside.
    if (const json* st = member(notification, "status"); not_empty(st))
        n->status = convert_status(*st, nullptr, 0);
    const json* created = member(notification, "created_at");
    auto when = created ? parse_datetime(*created) : std::nullopt;
    n->created_at = when ? *when : std::chrono::system_clock::now();
    n->_platform_data = notification;
    n->_platform = kPlatform;
    return n;
}

// The lambda is needed because the converter's second parameter has a default, and defaults are
// lost when a function is passed by name.
std::vector<StatusPtr> mastodon_statuses_to_universal(const json& page) {
    return convert_page<StatusPtr>(
        page, "status", [](const json& item) { return mastodon_status_to_universal(item); });
}

std::vector<NotificationPtr> mastodon_notifications_to_universal(const json& page) {
    return convert_page<NotificationPtr>(page, "notification", [](const json& item) {
        return mastodon_notification_to_universal(item);
    });
}

std::vector<UserPtr> mastodon_users_to_universal(const json& page) {
    return convert_page<UserPtr>(page, "account",
                                 [](const json& item) { return mastodon_user_to_universal(item); });
}

// --- Discovery entities

namespace {

// A whole number from an integer or a fraction; 0 for anything else.
std::int64_t number_of(const json& obj, const char* name) {
    const json* v = member(obj, name);
    if (v && v->is_number_float()) {
        // The casts are guarded because turning a double outside the 64-bit range into an integer
        // is undefined; 9.2e18 lies just below that limit. Other fractions are cut towards zero,
        // so 59.94 gives 59.
        double d = v->get<double>();
        if (!(d == d)) return 0;  // NaN
        if (d >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
        if (d <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t>(d);
    }
    return count_of(obj, name);
}

const json* object_member(const json& obj, const char* name) {
    const json* v = member(obj, name);
    return v && v->is_object() ? v : nullptr;
}

// The result is an array in all cases, so callers can loop over it without a test; entries that
// are not strings are dropped.
json text_list(const json& obj, const char* name) {
    json out = json::array();
    const json* v = member(obj, name);
    if (v && v->is_array())
        for (const auto& e : *v)
            if (e.is_string()) out.push_back(e);
    return out;
}

}  // namespace

TrendingTag mastodon_tag_to_trending_tag(const json& tag) {
    TrendingTag t;
    t.name = text_or(tag, "name");
    t.url = text_or(tag, "url");
    // Copied only when it is an array; anything else leaves the field at its default.
    if (const json* h = member(tag, "history"); h && h->is_array()) t.history = *h;
    return t;
}

TrendingLink mastodon_link_to_trending_link(const json& link) {
    TrendingLink l;
    l.title = text_or(link, "title");
    l.url = text_or(link, "url");
    l.description = text_or(link, "description");
    l.author_name = text_or(link, "author_name");
    l.provider_name = text_or(link, "provider_name");
    return l;
}

HashtagInfo mastodon_tag_to_hashtag_info(const json& tag, bool following_default) {
    HashtagInfo h;
    h.name = text_or(tag, "name");
    h.url = text_or(tag, "url");
    const json* f = member(tag, "following");
    // A "following" that is null or mistyped counts as not given, so the caller's default applies;
    // an explicit false wins over a default of true.
    h.following = f && f->is_boolean() ? f->get<bool>() : following_default;
    return h;
}

// Accepts two layouts of the answer by testing which members are present, not by reading a
// version. Absent blocks leave their keys out of `stats`, `registrations` and `configuration`,
// while a block that is present fills all its keys, with 0 or false for what it lacks.
InstanceInfo mastodon_instance_to_info(const json& instance) {
    InstanceInfo info;
    if (!instance.is_object()) {
        info.error = "The server's answer could not be read";
        return info;
    }
    info.domain = text_or(instance, "domain");
    // The host may stand under "uri" instead; it is used as given.
    if (info.domain.empty()) info.domain = text_or(instance, "uri");
    info.title = text_or(instance, "title");
    info.description = text_or(instance, "description");
    info.version = text_or(instance, "version");
    info.source_url = text_or(instance, "source_url");
    for (const auto& code : text_list(instance, "languages"))
        info.languages.push_back(code.get<std::string>());

    if (const json* rules = member(instance, "rules"); rules && rules->is_array()) {
        for (const auto& rule : *rules) {
            std::string text;
            // A rule is normally an object with a "text". A plain string has no members, so it
            // falls to the else branch and is taken as it is; other types are written out as JSON.
            if (const json* t = member(rule, "text"))
                text = t->is_string() ? t->get<std::string>() : t->dump();
            else
                text = rule.is_string() ? rule.get<std::string>() : rule.dump();
            if (!text.empty()) info.rules.push_back(std::move(text));
        }
    }

    // If a "contact" object exists, it alone is read: the flat "email" and "contact_account" are
    // not consulted, even when it lacks those values.
    if (const json* contact = object_member(instance, "contact")) {
        info.contact_email = text_or(*contact, "email");
        if (const json* a = member(*contact, "account"); a && a->is_object())
            info.contact_account = *a;
    } else {
        info.contact_email = text_or(instance, "email");
        if (const json* a = member(instance, "contact_account"); a && a->is_object())
            info.contact_account = *a;
    }

    if (const json* usage = object_member(instance, "usage"))
        if (const json* users = object_member(*usage, "users"))
            info.stats["active_month"] = number_of(*users, "active_month");
    if (const json* stats = object_member(instance, "stats")) {
        info.stats["user_count"] = number_of(*stats, "user_count");
        info.stats["status_count"] = number_of(*stats, "status_count");
        info.stats["domain_count"] = number_of(*stats, "domain_count");
    }

    // Either an object holding both flags or a bare boolean with "approval_required" beside it.
    // Any other type adds no keys, which readers can tell apart from "closed".
    if (const json* r = member(instance, "registrations")) {
        if (r->is_object()) {
            info.registrations["enabled"] = flag_of(*r, "enabled");
            info.registrations["approval_required"] = flag_of(*r, "approval_required");
        } else if (r->is_boolean()) {
            info.registrations["enabled"] = r->get<bool>();
            info.registrations["approval_required"] = flag_of(instance, "approval_required");
        }
    }

    // A reference, so the assignments below write into the record. A 0 here can mean "not stated"
    // as well as a real zero.
    json& c = info.configuration;
    if (const json* conf = object_member(instance, "configuration")) {
        if (const json* st = object_member(*conf, "statuses")) {
            c["max_characters"] = number_of(*st, "max_characters");
            c["max_media_attachments"] = number_of(*st, "max_media_attachments");
            c["characters_reserved_per_url"] = number_of(*st, "characters_reserved_per_url");
        }
        if (const json* media = object_member(*conf, "media_attachments")) {
            c["supported_mime_types"] = text_list(*media, "supported_mime_types");
            for (const char* k : {"image_size_limit", "video_size_limit", "image_matrix_limit",
                                  "video_matrix_limit", "video_frame_rate_limit"})
                c[k] = number_of(*media, k);
        }
        if (const json* polls = object_member(*conf, "polls")) {
            // The poll limits get a "poll_" prefix because all blocks are flattened into one
            // object.
            c["poll_max_options"] = number_of(*polls, "max_options");
            c["poll_max_characters_per_option"] = number_of(*polls, "max_characters_per_option");
            c["poll_min_expiration"] = number_of(*polls, "min_expiration");
            c["poll_max_expiration"] = number_of(*polls, "max_expiration");
        }
        if (const json* accounts = object_member(*conf, "accounts")) {
            c["max_pinned_statuses"] = number_of(*accounts, "max_pinned_statuses");
            c["max_featured_tags"] = number_of(*accounts, "max_featured_tags");
        }
        if (const json* tr = object_member(*conf, "translation"))
            c["translation_enabled"] = flag_of(*tr, "enabled");
    }
    return info;
}

}  // namespace vantry
