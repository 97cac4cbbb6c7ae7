/*
 * Turns users, posts and notifications into flat cache rows of named column values and builds them
 * again from such rows. On the way out, the row writers put times through time_to_text and lists
 * of media and mentions through cache_json_dumps, so that a column holds plain text. On the way
 * back, the row readers fetch values through small column helpers that treat a missing column and
 * a null one alike. A row names its author, reblog, quote or status only by id, so the caller
 * supplies lookups that turn those ids into objects. Nothing is kept between calls.
 */
#include "cache/serialization.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <iostream>

#include "net/json_answer.h"

namespace vantry {

namespace {

using namespace std::chrono;

// ---------------------------------------------------------------------------
// Times

bool read_digits(std::string_view s, std::size_t pos, std::size_t count, int& out) {
    // The bound is checked before any character is read, so text_to_time may ask for digits past
    // the end and simply gets false. On failure out keeps its old value.
    if (pos + count > s.size()) return false;
    int v = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
    }
    out = v;
    return true;
}

// Writes the last two decimal digits, padded with a zero: 7 gives "07". Values of 100 and more
// would lose their upper digits, so callers pass hours, minutes or seconds.
void append_2(std::string& out, unsigned v) {
    out += static_cast<char>('0' + v / 10 % 10);
    out += static_cast<char>('0' + v % 10);
}

// ".ffffff" when there is a fraction of a second.
void append_micros(std::string& out, std::int64_t micros) {
    // A whole second gets no fraction at all, so written times come in two lengths; text_to_time
    // reads both. With 1500 the text is ".001500": the zeros in front matter, because the reader
    // weighs each digit by its place.
    if (micros == 0) return;
    char buf[24];
    std::snprintf(buf, sizeof buf, ".%06lld", static_cast<long long>(micros));
    out += buf;
}

// ---------------------------------------------------------------------------
// JSON text

void append_hex4(std::string& out, unsigned cp) {
    static const char* digits = "0123456789abcdef";
    out += "\\u";
    out += digits[(cp >> 12) & 0xf];
    out += digits[(cp >> 8) & 0xf];
    out += digits[(cp >> 4) & 0xf];
    out += digits[cp & 0xf];
}

// Decodes one UTF-8 sequence at s[i]; returns its length, or 0 when it is not UTF-8.
std::size_t decode_utf8(std::string_view s, std::size_t i, unsigned& cp) {
    auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t len;
    unsigned min;
    // The lead byte sets the length, the first payload bits and min, the smallest code point that
    // needs that length. 0xc0 and 0xc1 could only start overlong forms, and anything from 0xf5 up
    // would pass U+10FFFF, so neither is accepted as a lead byte.
    if (b0 >= 0xc2 && b0 <= 0xdf) {
        len = 2, cp = b0 & 0x1f, min = 0x80;
    } else if (b0 >= 0xe0 && b0 <= 0xef) {
        len = 3, cp = b0 & 0x0f, min = 0x800;
    } else if (b0 >= 0xf0 && b0 <= 0xf4) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is refused here, before the loop would read past
    // it.
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xc0) != 0x80) return 0;
        // Each continuation byte adds six bits. For the bytes c3 a9, cp starts as 0x03, moves up
        // to 0xc0 and takes in 0x29, which gives 0xe9.
        cp = (cp << 6) | (b & 0x3f);
    }
    // Three kinds of well-shaped but invalid sequences end here: overlong ones (e0 80 80 decodes
    // to 0, below 0x800), values past the last code point (f4 90 80 80 decodes to 0x110000) and
    // lone surrogates.
    if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
    return len;
}

void append_json_string(std::string& out, std::string_view s) {
    out += '"';
    for (std::size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            switch (c) {
                case '"':
                    out += "\\\"";
                    break;
                case '\\':
                    out += "\\\\";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                case '\b':
                    out += "\\b";
                    break;
                case '\f':
                    out += "\\f";
                    break;
                default:
                    if (c < 0x20) {
                        append_hex4(out, c);
                    } else {
                        out += static_cast<char>(c);
                    }
            }
            ++i;
            continue;
        }
        unsigned cp = 0;
        std::size_t len = decode_utf8(s, i, cp);
        if (len == 0) {
            // Only one byte is skipped after a bad sequence, so decoding can pick up again at the
            // very next valid character. The bytes e2 82 at the end of a text therefore give two
            // replacement characters, not one.
            append_hex4(out, 0xfffd);
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            unsigned v = cp - 0x10000;
            append_hex4(out, 0xd800 + (v >> 10));
            append_hex4(out, 0xdc00 + (v & 0x3ff));
        } else {
            append_hex4(out, cp);
        }
        i += len;
    }
    out += '"';
}

// Walks the value recursively and writes ", " and ": " as separators. It is a template because
// json and ordered_json are different types; members come out in the order the given type iterates
// them. The recursion goes as deep as the value nests.
template <typename J>
void append_json(std::string& out, const J& v) {
    switch (v.type()) {
        // Binary and discarded values have no JSON form, so they are written as null and the rest
        // of the document is still kept.
        case J::value_t::null:
        case J::value_t::discarded:
        case J::value_t::binary:
            out += "null";
            break;
        case J::value_t::boolean:
            out += v.template get<bool>() ? "true" : "false";
            break;
        case J::value_t::number_integer:
        case J::value_t::number_unsigned:
            out += v.dump();
            break;
        case J::value_t::number_float:
            // Not-a-number and infinities have no JSON form.
            out += std::isfinite(v.template get<double>()) ? v.dump() : "null";
            break;
        case J::value_t::string:
            append_json_string(out, v.template get_ref<const std::string&>());
            break;
        case J::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& item : v) {
                if (!first) out += ", ";
                first = false;
                append_json(out, item);
            }
            out += ']';
            break;
        }
        case J::value_t::object: {
            out += '{';
            bool first = true;
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (!first) out += ", ";
                first = false;
                // Keys go through the same escaping as values, since a key may also hold quotes or
                // non-ASCII text.
                append_json_string(out, it.key());
                out += ": ";
                append_json(out, it.value());
            }
            out += '}';
            break;
        }
    }
}

// ---------------------------------------------------------------------------
// Column values

const CacheValue* column(const CacheRow& row, std::string_view name) {
    // Folds a missing column and a null one into a null pointer, so the readers built on it need
    // one check. Otherwise the pointer leads into the row itself and is good only as long as that
    // entry exists.
    auto it = row.find(name);
    if (it == row.end() || std::holds_alternative<std::nullptr_t>(it->second)) return nullptr;
    return &it->second;
}

// Uses the JSON library's number form, which reads back as the same double: 1.0 gives "1.0", and a
// value that is not finite gives "null".
std::string number_text(double d) { return json(d).dump(); }

// Accepts a number where text is expected, so an id held as the integer 42 reads as "42".
std::optional<std::string> text_of(const CacheValue* v) {
    if (!v) return std::nullopt;
    if (auto s = std::get_if<std::string>(v)) return *s;
    if (auto i = std::get_if<std::int64_t>(v)) return std::to_string(*i);
    if (auto d = std::get_if<double>(v)) return number_text(*d);
    return std::nullopt;
}

std::optional<std::string> text_column(const CacheRow& row, std::string_view name) {
    return text_of(column(row, name));
}

// For fields that cannot be unset: missing and null both become empty text. Fields that must tell
// the two apart use text_column.
std::string text_or_empty(const CacheRow& row, std::string_view name) {
    return text_column(row, name).value_or(std::string());
}

std::int64_t int_column(const CacheRow& row, std::string_view name) {
    const CacheValue* v = column(row, name);
    if (!v) return 0;
    if (auto i = std::get_if<std::int64_t>(v)) return *i;
    if (auto d = std::get_if<double>(v))
        return std::isfinite(*d) ? static_cast<std::int64_t>(*d) : 0;
    if (auto s = std::get_if<std::string>(v)) {
        try {
            std::size_t used = 0;
            long long n = std::stoll(*s, &used);
            // The whole text must be a number: "12x" converts to 12 with two of its three
            // characters used, and so counts as 0. Text with no digits or a value out of range
            // makes stoll throw, which ends in 0 as well.
            return used == s->size() ? n : 0;
        } catch (const std::exception&) {
            return 0;
        }
    }
    return 0;
}

// True when the value is neither 0 nor null.
bool flag_column(const CacheRow& row, std::string_view name) {
    const CacheValue* v = column(row, name);
    if (!v) return false;
    if (auto i = std::get_if<std::int64_t>(v)) return *i != 0;
    if (auto d = std::get_if<double>(v)) return *d != 0.0;
    // Text is compared as it stands, not converted: just "0" means false, while empty text or "00"
    // means true.
    if (auto s = std::get_if<std::string>(v)) return *s != "0";
    return false;
}

// Counterpart of text_column: an unset field becomes null, but empty text stays empty text, so the
// difference survives a round trip.
CacheValue text_value(const std::optional<std::string>& text) {
    if (!text) return nullptr;
    return *text;
}

CacheValue time_value(const std::optional<Timestamp>& when, bool with_offset) {
    if (!when) return nullptr;
    return time_to_text(*when, with_offset);
}

// A JSON column's parsed value; null for a missing column or text that is not JSON.
json json_column(const CacheRow& row, std::string_view name) {
    auto text = text_column(row, name);
    if (!text || text->empty()) return nullptr;
    // Rows are copied and written again recursively: a damaged column nested past
    // any answer the program keeps reads as missing.
    if (nests_deeper_than(*text, MAX_JSON_DEPTH)) return nullptr;
    // With exceptions switched off the parser marks bad text as discarded instead of throwing.
    // That mark is turned into null, so callers meet a single form of "no value".
    json parsed = json::parse(*text, nullptr, false);
    if (parsed.is_discarded()) return nullptr;
    return parsed;
}

// "Empty" elements of a stored list are passed over.
bool is_empty_value(const json& v) {
    // Covers null, {}, [], "", false and 0. list_column drops these before building a record, so
    // they do not raise the error that a non-empty element of the wrong kind, such as 5, does.
    if (v.is_null()) return true;
    if (v.is_object() || v.is_array()) return v.empty();
    if (v.is_string()) return v.get_ref<const std::string&>().empty();
    if (v.is_boolean()) return !v.get<bool>();
    if (v.is_number()) return v.get<double>() == 0.0;
    return false;
}

// A member read as text: null or missing gives nothing; a non-text value its JSON text.
template <typename J>
std::optional<std::string> member_text(const J& dict, const char* key) {
    auto it = dict.find(key);
    if (it == dict.end() || it->is_null()) return std::nullopt;
    if (it->is_string()) return it->template get<std::string>();
    return it->dump();
}

// The id of a stored object, which must be an object and have one.
template <typename J>
std::string stored_id(const J& dict, const char* what) {
    // Checked before the members are read, so the error can say which kind of record was wrong. An
    // empty id still passes; only a missing or null one is refused. A numeric id is taken as its
    // digits.
    if (!dict.is_object())
        throw CacheRowError(std::string("a stored ") + what + " is not an object");
    auto id = member_text(dict, "id");
    if (!id) throw CacheRowError(std::string("a stored ") + what + " has no id");
    return std::move(*id);
}

// The id is read first, so an element that is not an object throws before any other member is
// looked up. A missing type counts as "image" and a missing url as empty text, while preview_url
// and description stay unset.
template <typename J>
UniversalMedia media_from(const J& dict) {
    UniversalMedia m;
    m.id = stored_id(dict, "media object");
    m.type = member_text(dict, "type").value_or("image");
    m.url = member_text(dict, "url").value_or("");
    m.preview_url = member_text(dict, "preview_url");
    m.description = member_text(dict, "description");
    return m;
}

// Same order as media_from: the id check comes first and may throw. Of the other members only url
// can stay unset; acct and username fall back to empty text.
template <typename J>
UniversalMention mention_from(const J& dict) {
    UniversalMention m;
    m.id = stored_id(dict, "mention object");
    m.acct = member_text(dict, "acct").value_or("");
    m.username = member_text(dict, "username").value_or("");
    m.url = member_text(dict, "url");
    return m;
}

// Anything but a JSON array gives an empty list, including the null that list_value writes for
// one. An exception from make passes through, so one bad element fails the whole column and with
// it the row being read.
template <typename T, typename F>
std::vector<T> list_column(const CacheRow& row, std::string_view name, F make) {
    std::vector<T> out;
    json list = json_column(row, name);
    if (!list.is_array()) return out;
    out.reserve(list.size());
    for (const auto& element : list) {
        if (is_empty_value(element)) continue;
        out.push_back(make(element));
    }
    return out;
}

// The column form of a list of records: null when empty, else their JSON text.
template <typename T, typename F>
CacheValue list_value(const std::vector<T>& records, F to_dict) {
    if (records.empty()) return nullptr;
    ordered_json list = ordered_json::array();
    for (const auto& r : records) list.push_back(to_dict(r));
    return cache_json_dumps(list);
}

// A time column; nothing when it is missing or not a time.
std::optional<Timestamp> time_column(const CacheRow& row, std::string_view name) {
    auto text = text_column(row, name);
    if (!text) return std::nullopt;
    return text_to_time(*text);
}

// Used in place of a post or notification time that cannot be read. The cast cuts off precision
// that Timestamp does not hold.
Timestamp now_utc() { return time_point_cast<Timestamp::duration>(system_clock::now()); }

// Decides whether written times end in "+00:00". Both forms read back as the same instant, because
// text_to_time takes a time without an offset as UTC.
bool carries_offset(const std::string& platform) { return platform == "mastodon"; }

}  // namespace

// ---------------------------------------------------------------------------

std::string time_to_text(Timestamp when, bool with_offset) {
    // floor goes to the earlier day even before 1970, so in_day is never negative. One second
    // before the epoch gives 1969-12-31 and 86399 seconds, hence 23:59:59; a plain cast would
    // round toward zero and land on the wrong day.
    auto day = floor<days>(when);
    year_month_day ymd{day};
    auto in_day = when - day;
    auto secs = duration_cast<seconds>(in_day);
    auto micros = duration_cast<microseconds>(in_day - secs).count();
    auto h = static_cast<unsigned>(secs.count() / 3600);
    auto m = static_cast<unsigned>(secs.count() / 60 % 60);
    auto s = static_cast<unsigned>(secs.count() % 60);
    char buf[48];
    int year = static_cast<int>(ymd.year());
    // The year is padded to four digits because text_to_time reads exactly four.
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT", year, static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()));
    std::string out = buf;
    append_2(out, h);
    out += ':';
    append_2(out, m);
    out += ':';
    append_2(out, s);
    append_micros(out, micros);
    // No conversion is needed here: the value is already in UTC, so the suffix only states it.
    if (with_offset) out += "+00:00";
    return out;
}

// Reads a date, alone or followed by a time with optional seconds, fraction and zone, and returns
// it in UTC. A date alone means midnight. Text that does not fit gives nothing instead of
// throwing.
std::optional<Timestamp> text_to_time(std::string_view s) {
    int year, month, day, hour = 0, minute = 0, second = 0;
    // The length test must come first, since s[4] and s[7] are indexed directly.
    if (s.size() < 10 || !read_digits(s, 0, 4, year) || s[4] != '-' ||
        !read_digits(s, 5, 2, month) || s[7] != '-' || !read_digits(s, 8, 2, day))
        return std::nullopt;
    std::size_t i = 10;
    std::int64_t micros = 0;
    int offset_minutes = 0;
    if (i < s.size()) {
        if (s[i] != 'T' && s[i] != 't' && s[i] != ' ') return std::nullopt;
        // read_digits guards its own range, but the colon at s[i + 3] is indexed directly and
        // needs the size check in front of it.
        if (!read_digits(s, i + 1, 2, hour) || i + 3 >= s.size() || s[i + 3] != ':' ||
            !read_digits(s, i + 4, 2, minute))
            return std::nullopt;
        i += 6;
        if (i < s.size() && s[i] == ':') {
            if (!read_digits(s, i + 1, 2, second)) return std::nullopt;
            i += 3;
            if (i < s.size() && (s[i] == '.' || s[i] == ',')) {
                std::size_t start = ++i;
                // The first digit is worth 100000 microseconds, so ".5" gives 500000. After six
                // digits scale has fallen to 0: further digits are passed over and add nothing,
                // and ".1234567" gives 123456.
                std::int64_t scale = 100000;
                while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
                    micros += (s[i] - '0') * scale;
                    scale /= 10;
                    ++i;
                }
                // A point or comma must be followed by at least one digit.
                if (i == start) return std::nullopt;
            }
        }
        if (i < s.size()) {
            if ((s[i] == 'Z' || s[i] == 'z') && i + 1 == s.size()) {
                ++i;
            } else if (s[i] == '+' || s[i] == '-') {
                int sign = s[i] == '-' ? -1 : 1;
                int oh = 0, om = 0;
                // The hours of an offset are required and the minutes optional, with or without a
                // colon: "+02", "+0230" and "+02:30" are all read, while "+02:" is refused.
                if (!read_digits(s, i + 1, 2, oh)) return std::nullopt;
                std::size_t j = i + 3;
                if (j < s.size()) {
                    if (s[j] == ':') ++j;
                    if (!read_digits(s, j, 2, om)) return std::nullopt;
                    j += 2;
                }
                if (j != s.size() || oh > 23 || om > 59) return std::nullopt;
                // The sign covers hours and minutes together, and the offset is later subtracted.
                // "-03:30" gives -210, so 12:00 at that offset becomes 15:30 UTC.
                offset_minutes = sign * (oh * 60 + om);
                i = j;
            }
        }
        // Whatever no branch consumed, such as text after a Z or a space before the offset, makes
        // the whole time invalid.
        if (i != s.size()) return std::nullopt;
    }
    year_month_day ymd{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                       std::chrono::day(static_cast<unsigned>(day))};
    // Two digits can still spell an impossible value, and the sum below would quietly carry it
    // over: hour 24 would become the next day. ymd.ok() also refuses dates such as 2023-02-29. A
    // leap second written as 60 is refused too.
    if (year < 1 || !ymd.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
    auto t = sys_days(ymd) + hours(hour) + minutes(minute) + seconds(second) +
             microseconds(micros) - minutes(offset_minutes);
    return time_point_cast<Timestamp::duration>(t);
}

// Gives the local wall clock without an offset. Do not feed it to text_to_time, which would take
// it as UTC.
std::string local_time_text() {
    auto now = system_clock::now();
    auto secs = floor<seconds>(now);
    auto micros = duration_cast<microseconds>(now - secs).count();
    std::time_t t = system_clock::to_time_t(secs);
    std::tm tm{};
    // Fills the caller's own tm; plain localtime returns a shared buffer that another thread could
    // overwrite.
    localtime_r(&t, &tm);
    char buf[48];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    std::string out = buf;
    append_micros(out, micros);
    return out;
}

// Gives one line of ASCII text in the form {"a": 1, "b": [2, 3]}. Object keys come out sorted, as
// this type stores them.
std::string cache_json_dumps(const json& value) {
    std::string out;
    append_json(out, value);
    return out;
}

// Keeps the members in the order they were inserted, which the media and mention columns rely on.
std::string cache_json_dumps(const ordered_json& value) {
    std::string out;
    append_json(out, value);
    return out;
}

// The column forms keep the keys in their fixed order, which a sorted map would lose.
ordered_json media_to_dict(const UniversalMedia& media) {
    ordered_json d = ordered_json::object();
    d["id"] = media.id;
    d["type"] = media.type;
    d["url"] = media.url;
    // Unset members are written as an explicit null, so every record has the same keys;
    // member_text reads that null as unset again. Both branches are wrapped because the
    // conditional needs one common type.
    d["preview_url"] = media.preview_url ? ordered_json(*media.preview_url) : ordered_json(nullptr);
    d["description"] = media.description ? ordered_json(*media.description) : ordered_json(nullptr);
    return d;
}

UniversalMedia dict_to_media(const json& dict) { return media_from(dict); }
UniversalMedia dict_to_media(const ordered_json& dict) { return media_from(dict); }

ordered_json mention_to_dict(const UniversalMention& mention) {
    ordered_json d = ordered_json::object();
    d["id"] = mention.id;
    d["acct"] = mention.acct;
    d["username"] = mention.username;
    d["url"] = mention.url ? ordered_json(*mention.url) : ordered_json(nullptr);
    return d;
}

UniversalMention dict_to_mention(const json& dict) { return mention_from(dict); }
UniversalMention dict_to_mention(const ordered_json& dict) { return mention_from(dict); }

// A null user gives no row rather than an empty one. Column names must match those in row_to_user,
// where a misspelt name would just read as missing.
std::optional<CacheRow> user_to_row(const UserPtr& user) {
    if (!user) return std::nullopt;
    const UniversalUser& u = *user;
    CacheRow row;
    row["id"] = u.id;
    row["acct"] = u.acct;
    row["username"] = u.username;
    row["display_name"] = u.display_name;
    row["note"] = u.note;
    row["avatar"] = text_value(u.avatar);
    row["header"] = text_value(u.header);
    row["followers_count"] = u.followers_count;
    row["following_count"] = u.following_count;
    row["statuses_count"] = u.statuses_count;
    row["created_at"] = time_value(u.created_at, carries_offset(u._platform));
    row["url"] = text_value(u.url);
    // Flags are stored as the 64-bit integers 1 and 0, which flag_column tests against zero.
    row["bot"] = std::int64_t{u.bot ? 1 : 0};
    row["locked"] = std::int64_t{u.locked ? 1 : 0};
    row["platform"] = u._platform;
    return row;
}

// The author, the reblogged post and the quoted post are written as ids only. Their own rows have
// to be stored separately, or the lookups in row_to_status will have nothing to find.
std::optional<CacheRow> status_to_row(const StatusPtr& status) {
    if (!status) return std::nullopt;
    const UniversalStatus& s = *status;
    CacheRow row;
    row["id"] = s.id;
    row["account_id"] = s.account ? CacheValue(s.account->id) : CacheValue(nullptr);
    row["content"] = s.content;
    row["text"] = s.text;
    row["created_at"] = time_to_text(s.created_at, carries_offset(s._platform));
    row["favourites_count"] = s.favourites_count;
    row["boosts_count"] = s.boosts_count;
    row["replies_count"] = s.replies_count;
    // An empty id is stored as null, so it reads back as unset and the post does not look like a
    // reply.
    row["in_reply_to_id"] = (s.in_reply_to_id && !s.in_reply_to_id->empty())
                                ? CacheValue(*s.in_reply_to_id)
                                : CacheValue(nullptr);
    row["reblog_id"] = s.reblog ? CacheValue(s.reblog->id) : CacheValue(nullptr);
    row["quote_id"] = s.quote ? CacheValue(s.quote->id) : CacheValue(nullptr);
    row["url"] = text_value(s.url);
    row["visibility"] = text_value(s.visibility);
    row["spoiler_text"] = text_value(s.spoiler_text);
    row["pinned"] = std::int64_t{s.pinned ? 1 : 0};
    row["platform"] = s._platform;

    row["media_attachments_json"] = list_value(s.media_attachments, media_to_dict);
    row["mentions_json"] = list_value(s.mentions, mention_to_dict);

    // Set to null first, so the column is present in the row even when serializing throws. A
    // failure costs the card and not the post.
    row["card_json"] = nullptr;
    if (!s.card.is_null()) {
        try {
            row["card_json"] = cache_json_dumps(s.card);
        } catch (const std::exception&) {
        }
    }
    // Handled as the card is, except that a failure is also reported on the console.
    row["poll_json"] = nullptr;
    if (!s.poll.is_null()) {
        try {
            row["poll_json"] = cache_json_dumps(s.poll);
        } catch (const std::exception& e) {
            std::cout << "[CACHE] Failed to serialize poll: " << e.what() << std::endl;
        }
    }
    row["_notification_id"] = text_value(s._notification_id);
    row["_original_status_id"] = text_value(s._original_status_id);
    return row;
}

// As with posts, the account and the status are kept by id, and a null notification gives no row.
std::optional<CacheRow> notification_to_row(const NotificationPtr& notification) {
    if (!notification) return std::nullopt;
    const UniversalNotification& n = *notification;
    CacheRow row;
    row["id"] = n.id;
    row["type"] = n.type;
    row["account_id"] = n.account ? CacheValue(n.account->id) : CacheValue(nullptr);
    row["created_at"] = time_to_text(n.created_at, carries_offset(n._platform));
    row["status_id"] = n.status ? CacheValue(n.status->id) : CacheValue(nullptr);
    row["platform"] = n._platform;
    return row;
}

// No row gives no user. Missing columns turn into empty text, zero, false or unset, and a missing
// id is empty text here, whereas posts and notifications without an id are refused.
UserPtr row_to_user(const std::optional<CacheRow>& row) {
    if (!row) return nullptr;
    const CacheRow& r = *row;
    auto u = std::make_shared<UniversalUser>();
    u->id = text_or_empty(r, "id");
    u->acct = text_or_empty(r, "acct");
    u->username = text_or_empty(r, "username");
    u->display_name = text_or_empty(r, "display_name");
    u->note = text_or_empty(r, "note");
    u->avatar = text_column(r, "avatar");
    u->header = text_column(r, "header");
    u->followers_count = int_column(r, "followers_count");
    u->following_count = int_column(r, "following_count");
    u->statuses_count = int_column(r, "statuses_count");
    u->created_at = time_column(r, "created_at");
    u->url = text_column(r, "url");
    u->bot = flag_column(r, "bot");
    u->locked = flag_column(r, "locked");
    u->_platform = text_or_empty(r, "platform");
    return u;
}

// Throws CacheRowError when the post has no id or when a stored media or mention element is
// malformed, so callers must be ready to lose a single row. Either lookup may be empty; the links
// it would have filled are then left unset.
StatusPtr row_to_status(const std::optional<CacheRow>& row, const UserLookup& user_lookup,
                        const StatusLookup& status_lookup) {
    if (!row) return nullptr;
    const CacheRow& r = *row;
    auto id = text_column(r, "id");
    // Refused before any lookup runs, so a row that cannot become a post causes no further work.
    if (!id) throw CacheRowError("a stored post has no id");
    auto s = std::make_shared<UniversalStatus>();
    if (auto author = text_column(r, "account_id"); author && user_lookup)
        s->account = user_lookup(*author);
    s->media_attachments = list_column<UniversalMedia>(r, "media_attachments_json",
                                                       [](const json& d) { return media_from(d); });
    s->mentions = list_column<UniversalMention>(r, "mentions_json",
                                                [](const json& d) { return mention_from(d); });
    s->card = json_column(r, "card_json");
    s->poll = json_column(r, "poll_json");
    // Reblog and quote are fetched by id through the caller's function. How far a chain of
    // reblogged posts is followed is therefore up to that function.
    if (status_lookup) {
        if (auto rid = text_column(r, "reblog_id")) s->reblog = status_lookup(*rid);
        if (auto qid = text_column(r, "quote_id")) s->quote = status_lookup(*qid);
    }
    s->id = std::move(*id);
    s->content = text_or_empty(r, "content");
    s->text = text_or_empty(r, "text");
    s->favourites_count = int_column(r, "favourites_count");
    s->boosts_count = int_column(r, "boosts_count");
    s->replies_count = int_column(r, "replies_count");
    s->in_reply_to_id = text_column(r, "in_reply_to_id");
    s->url = text_column(r, "url");
    s->visibility = text_column(r, "visibility");
    s->spoiler_text = text_column(r, "spoiler_text");
    // A post must have a time, so a missing or unreadable one becomes the moment of reading. Such
    // a post gets a different time on each read.
    s->created_at = time_column(r, "created_at").value_or(now_utc());
    s->pinned = flag_column(r, "pinned");
    s->_platform = text_or_empty(r, "platform");
    // Empty text counts as unset for both of these ids, unlike the plain text columns above, which
    // keep it.
    if (auto n = text_column(r, "_notification_id"); n && !n->empty()) s->_notification_id = *n;
    if (auto o = text_column(r, "_original_status_id"); o && !o->empty())
        s->_original_status_id = *o;
    return s;
}

// Follows row_to_status: a missing id throws before the lookups run, and an empty lookup leaves
// its link unset.
NotificationPtr row_to_notification(const std::optional<CacheRow>& row,
                                    const UserLookup& user_lookup,
                                    const StatusLookup& status_lookup) {
    if (!row) return nullptr;
    const CacheRow& r = *row;
    auto id = text_column(r, "id");
    if (!id) throw CacheRowError("a stored notification has no id");
    auto n = std::make_shared<UniversalNotification>();
    if (auto author = text_column(r, "account_id"); author && user_lookup)
        n->account = user_lookup(*author);
    if (auto sid = text_column(r, "status_id"); sid && status_lookup)
        n->status = status_lookup(*sid);
    n->id = std::move(*id);
    n->type = text_or_empty(r, "type");
    // Falls back to the current time, as for posts, when the stored one cannot be read.
    n->created_at = time_column(r, "created_at").value_or(now_utc());
    n->_platform = text_or_empty(r, "platform");
    return n;
}

}  // namespace vantry
