/*
 * Builds the single line of text that stands for a post, notification or conversation. The process
 * functions assemble the text (warnings, media, card, poll, quote), wrap it around the record as a
 * Field, and hand both to fill(), which walks a compiled template and resolves each placeholder
 * through lookup(). The template_to_string functions enter at that last stage with a ready record.
 * Options and aliases travel in a RenderContext, read once per call. Shared state is limited to
 * caches: compiled templates behind a mutex, with a small per-thread list in front, and today's
 * date per thread.
 */
#include "render/application_render.h"

#include <cmath>
#include <ctime>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "application.h"
#include "mastodon_api.h"
#include "platforms/mastodon/models.h"

namespace vantry {

namespace {

// Boosts and quotes nest a level or two; anything deeper is cut off.
constexpr int kMaxDepth = 8;

// ---------------------------------------------------------------------------------
// Field values: what a template placeholder reads from a record.

enum class Kind : std::uint8_t {
    Missing,  // the object has no such field
    // Present but without a value, which prints as nothing. Missing differs: a placeholder of a
    // single name then stays in the output as typed.
    Null,
    Str,
    Int,
    Bool,
    Time,
    Json,
    Status,
    User,
    Notification,
    Media,
    Mention,
    MediaList,
    MentionList,
    StrList,
};

// A tagged view of one value, cheap to pass by value. It owns nothing: `str`, the wrapper texts
// and `ptr` point into the record or into a caller's string, which must outlive the Field. `kind`
// decides which members mean anything.
struct Field {
    Kind kind = Kind::Missing;
    // Views from a wrapper: the replaced `text` (posts, notifications) and `type`.
    bool wrapped = false;
    std::string_view str;
    std::string_view wrap_text;
    std::string_view wrap_type;
    long long num = 0;
    Timestamp time{};
    const void* ptr = nullptr;

    static Field missing() { return {}; }
    static Field null() {
        Field f;
        f.kind = Kind::Null;
        return f;
    }
    // Keeps a view, so the argument must not be a temporary string that dies before the Field is
    // read.
    static Field text(std::string_view s) {
        Field f;
        f.kind = Kind::Str;
        f.str = s;
        return f;
    }
    // An unset text is Null and prints empty, whereas opt_bool below turns an unset flag into
    // Missing.
    static Field opt_text(const std::optional<std::string>& s) { return s ? text(*s) : null(); }
    static Field integer(long long n) {
        Field f;
        f.kind = Kind::Int;
        f.num = n;
        return f;
    }
    static Field boolean(bool b) {
        Field f;
        f.kind = Kind::Bool;
        f.num = b;
        return f;
    }
    static Field opt_bool(const std::optional<bool>& b) { return b ? boolean(*b) : missing(); }
    static Field at(Timestamp t) {
        Field f;
        f.kind = Kind::Time;
        f.time = t;
        return f;
    }
    // A JSON null is mapped to Null here, so a Field of kind Json does not point at a null value.
    static Field tree(const json* j) {
        if (!j) return missing();
        if (j->is_null()) return null();
        Field f;
        f.kind = Kind::Json;
        f.ptr = j;
        return f;
    }
    template <typename T>
    static Field record(Kind k, const T* p) {
        // A null pointer becomes Null, which lets callers pass `reblog.get()` and the like without
        // testing first.
        if (!p) return null();
        Field f;
        f.kind = k;
        f.ptr = p;
        return f;
    }

    // These accessors cast without a check; calling one for another kind is undefined behaviour,
    // so test `kind` first.
    const json& j() const { return *static_cast<const json*>(ptr); }
    const UniversalStatus& status() const { return *static_cast<const UniversalStatus*>(ptr); }
    const UniversalUser& user() const { return *static_cast<const UniversalUser*>(ptr); }
    const UniversalNotification& notification() const {
        return *static_cast<const UniversalNotification*>(ptr);
    }
    bool absent() const { return kind == Kind::Missing || kind == Kind::Null; }
};

// Annotations stay absent until set.
template <typename T>
Field annotation(const std::optional<T>& v);
template <>
Field annotation(const std::optional<std::string>& v) {
    // Unset means Missing, not Null, so "$_scheduled_id$" on an ordinary post is printed back as
    // typed.
    return v ? Field::text(*v) : Field::missing();
}
template <>
Field annotation(const std::optional<bool>& v) {
    return Field::opt_bool(v);
}
template <>
Field annotation(const std::optional<Timestamp>& v) {
    return v ? Field::at(*v) : Field::missing();
}

// Reaches members of the server's own JSON that have no typed field, so a template can name them
// directly.
Field raw_member(const json& raw, std::string_view name) {
    return Field::tree(detail::find_raw_member(raw, name));
}

// Typed fields are tried before the raw data, so a raw member of the same name cannot shadow them.
// A new typed field needs its own line here; otherwise the name falls through to the raw value.
Field status_field(const UniversalStatus& s, std::string_view n) {
    // The common names first: templates read these on every line.
    if (n == "account") return Field::record(Kind::User, s.account.get());
    if (n == "created_at") return Field::at(s.created_at);
    if (n == "text") return Field::text(s.text);
    if (n == "reblog") return Field::record(Kind::Status, s.reblog.get());
    if (n == "content") return Field::text(s.content);
    if (n == "id") return Field::text(s.id);
    if (n == "quote") return Field::record(Kind::Status, s.quote.get());
    if (n == "favourites_count") return Field::integer(s.favourites_count);
    if (n == "boosts_count") return Field::integer(s.boosts_count);
    if (n == "replies_count") return Field::integer(s.replies_count);
    if (n == "in_reply_to_id") return Field::opt_text(s.in_reply_to_id);
    if (n == "in_reply_to_account_id") return Field::opt_text(s.in_reply_to_account_id);
    if (n == "media_attachments") {
        Field f;
        f.kind = Kind::MediaList;
        f.ptr = &s.media_attachments;
        return f;
    }
    if (n == "mentions") {
        Field f;
        f.kind = Kind::MentionList;
        f.ptr = &s.mentions;
        return f;
    }
    if (n == "url") return Field::opt_text(s.url);
    if (n == "visibility") return Field::opt_text(s.visibility);
    if (n == "spoiler_text") return Field::opt_text(s.spoiler_text);
    if (n == "card") return Field::tree(&s.card);
    if (n == "poll") return Field::tree(&s.poll);
    if (n == "pinned") return Field::boolean(s.is_pinned());
    if (n == "quote_approval") return Field::tree(&s.quote_approval);
    if (n == "favourited") return Field::boolean(s.is_favourited());
    if (n == "reblogged") return Field::boolean(s.is_reblogged());
    if (n == "bookmarked") return Field::boolean(s.is_bookmarked());
    if (n == "muted") return Field::boolean(s.is_muted());
    // Underscore names are reserved for the record's own annotations and do not fall through to
    // the raw data. A raw member that begins with "_" can still be reached as
    // "$_platform_data._name$".
    if (!n.empty() && n.front() == '_') {
        if (n == "_platform") return Field::text(s._platform);
        if (n == "_platform_data") return Field::tree(&s._platform_data);
        if (n == "_notification_id") return annotation(s._notification_id);
        if (n == "_original_status_id") return annotation(s._original_status_id);
        if (n == "_pinned") return annotation(s._pinned);
        if (n == "_scheduled") return annotation(s._scheduled);
        if (n == "_scheduled_id") return annotation(s._scheduled_id);
        if (n == "_scheduled_at") return annotation(s._scheduled_at);
        if (n == "_instance_url") return annotation(s._instance_url);
        if (n == "_resolved_id") return annotation(s._resolved_id);
        if (n == "_display_cache") return annotation(s._display_cache);
        if (n == "_facet_links") {
            if (!s._facet_links) return Field::missing();
            Field f;
            f.kind = Kind::StrList;
            // Points at the vector inside the optional, not at the optional itself; the StrList
            // readers cast back to a vector.
            f.ptr = &*s._facet_links;
            return f;
        }
        return Field::missing();
    }
    return raw_member(s._platform_data, n);
}

Field user_field(const UniversalUser& u, std::string_view n) {
    if (n == "display_name") return Field::text(u.display_name);
    if (n == "acct") return Field::text(u.acct);
    if (n == "id") return Field::text(u.id);
    if (n == "username") return Field::text(u.username);
    if (n == "note") return Field::text(u.note);
    if (n == "followers_count") return Field::integer(u.followers_count);
    if (n == "following_count") return Field::integer(u.following_count);
    if (n == "statuses_count") return Field::integer(u.statuses_count);
    // A user's creation date may be unknown; Null then prints an empty text instead of the
    // placeholder.
    if (n == "created_at") return u.created_at ? Field::at(*u.created_at) : Field::null();
    if (n == "avatar") return Field::opt_text(u.avatar);
    if (n == "header") return Field::opt_text(u.header);
    if (n == "url") return Field::opt_text(u.url);
    if (n == "bot") return Field::boolean(u.bot);
    if (n == "locked") return Field::boolean(u.locked);
    if (!n.empty() && n.front() == '_') {
        if (n == "_platform") return Field::text(u._platform);
        if (n == "_platform_data") return Field::tree(&u._platform_data);
        if (n == "_instance_url") return annotation(u._instance_url);
        return Field::missing();
    }
    return raw_member(u._platform_data, n);
}

Field notification_field(const UniversalNotification& x, std::string_view n) {
    if (n == "account") return Field::record(Kind::User, x.account.get());
    if (n == "type") return Field::text(x.type);
    if (n == "created_at") return Field::at(x.created_at);
    if (n == "status") return Field::record(Kind::Status, x.status.get());
    if (n == "id") return Field::text(x.id);
    if (!n.empty() && n.front() == '_') {
        if (n == "_platform") return Field::text(x._platform);
        if (n == "_platform_data") return Field::tree(&x._platform_data);
        return Field::missing();
    }
    return raw_member(x._platform_data, n);
}

Field media_field(const UniversalMedia& m, std::string_view n) {
    if (n == "id") return Field::text(m.id);
    if (n == "type") return Field::text(m.type);
    if (n == "url") return Field::text(m.url);
    if (n == "preview_url") return Field::opt_text(m.preview_url);
    if (n == "description") return Field::opt_text(m.description);
    if (n == "_platform_data") return Field::tree(&m._platform_data);
    return Field::missing();
}

Field mention_field(const UniversalMention& m, std::string_view n) {
    if (n == "id") return Field::text(m.id);
    if (n == "acct") return Field::text(m.acct);
    if (n == "username") return Field::text(m.username);
    if (n == "url") return Field::opt_text(m.url);
    if (n == "_platform_data") return Field::tree(&m._platform_data);
    return Field::missing();
}

// One step of a placeholder: the field `name` of `v`.
Field lookup(const Field& v, std::string_view name) {
    // The wrapper's texts win over the record's own, but only on the Field that carries them. In
    // "$reblog.text$" the second step sees an unwrapped post and reads its stored text.
    switch (v.kind) {
        case Kind::Status:
            if (v.wrapped && name == "text") return Field::text(v.wrap_text);
            return status_field(v.status(), name);
        case Kind::User:
            return user_field(v.user(), name);
        case Kind::Notification:
            if (v.wrapped && name == "text") return Field::text(v.wrap_text);
            if (v.wrapped && name == "type") return Field::text(v.wrap_type);
            return notification_field(v.notification(), name);
        case Kind::Media:
            return media_field(*static_cast<const UniversalMedia*>(v.ptr), name);
        case Kind::Mention:
            return mention_field(*static_cast<const UniversalMention*>(v.ptr), name);
        case Kind::Json:
            // Members are found by name in objects only, so a path cannot index into an array.
            if (v.j().is_object()) {
                auto it = v.j().find(name);
                if (it != v.j().end()) return Field::tree(&*it);
            }
            return Field::missing();
        default:
            // Text, numbers, dates and lists have no fields, so a path that continues past one of
            // them ends as Missing.
            return Field::missing();
    }
}

// Python's text form of a date-time in UTC: "2024-05-01 13:15:00+00:00", with
// microseconds when there are any.
std::string iso_text(Timestamp t) {
    using namespace std::chrono;
    // Rounds down, not towards zero, so the remainder is never negative: a quarter second before
    // 1970 becomes second -1 with 750000 microseconds.
    auto secs = floor<seconds>(t);
    auto micros = duration_cast<microseconds>(t - secs).count();
    auto days = floor<std::chrono::days>(secs);
    year_month_day ymd{days};
    hh_mm_ss hms{secs - days};
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02ld:%02ld:%02ld", int(ymd.year()),
                          unsigned(ymd.month()), unsigned(ymd.day()), long(hms.hours().count()),
                          long(hms.minutes().count()), long(hms.seconds().count()));
    std::string out(buf, static_cast<std::size_t>(n));
    if (micros) {
        // Padded to six digits, so 50 microseconds print as ".000050" and not as ".50".
        std::snprintf(buf, sizeof buf, ".%06lld", static_cast<long long>(micros));
        out += buf;
    }
    out += "+00:00";
    return out;
}

// Strings come out without the quotes dump() would add, which also makes this usable for ids: the
// number 42 and the text "42" give the same key.
std::string json_text(const json& j) {
    if (j.is_string()) return j.get_ref<const std::string&>();
    if (j.is_boolean()) return j.get<bool>() ? "True" : "False";
    if (j.is_null()) return {};
    return j.dump();
}

void append_text_form(std::string& out, const Field& f);

// Calls back into append_text_form for each item, which is why that function is declared ahead.
template <typename List>
void append_list(std::string& out, const List& list, Kind kind) {
    bool first = true;
    for (const auto& item : list) {
        if (!first) out += ", ";
        first = false;
        append_text_form(out, Field::record(kind, &item));
    }
}

// A value's text form: whole numbers in decimal, flags as "True"/"False", a record
// by what names it (a post's text, a user's or mention's handle, a file's address).
void append_text_form(std::string& out, const Field& f) {
    switch (f.kind) {
        case Kind::Missing:
        case Kind::Null:
            return;
        case Kind::Str:
            out += f.str;
            return;
        case Kind::Int:
            out += std::to_string(f.num);
            return;
        case Kind::Bool:
            out += f.num ? "True" : "False";
            return;
        case Kind::Time:
            out += iso_text(f.time);
            return;
        case Kind::Json:
            out += json_text(f.j());
            return;
        case Kind::Status:
            // A wrapped post prints the text prepared for this line, a nested one the text stored
            // in its record.
            out += f.wrapped ? f.wrap_text : std::string_view(f.status().text);
            return;
        case Kind::User:
            out += f.user().acct;
            return;
        case Kind::Notification:
            // For a wrapped notification this is the readable label, such as "mentioned you", in
            // place of the raw type.
            out += f.wrapped ? f.wrap_type : std::string_view(f.notification().type);
            return;
        case Kind::Media:
            out += static_cast<const UniversalMedia*>(f.ptr)->url;
            return;
        case Kind::Mention:
            out += static_cast<const UniversalMention*>(f.ptr)->acct;
            return;
        case Kind::MediaList:
            append_list(out, *static_cast<const std::vector<UniversalMedia>*>(f.ptr), Kind::Media);
            return;
        case Kind::MentionList:
            append_list(out, *static_cast<const std::vector<UniversalMention>*>(f.ptr),
                        Kind::Mention);
            return;
        case Kind::StrList: {
            bool first = true;
            for (const auto& s : *static_cast<const std::vector<std::string>*>(f.ptr)) {
                if (!first) out += ", ";
                first = false;
                out += s;
            }
            return;
        }
    }
}

std::string text_form(const Field& f) {
    std::string s;
    append_text_form(s, f);
    return s;
}

// ---------------------------------------------------------------------------------
// Templates, compiled once per template text.

struct Segment {
    std::string literal;  // text copied as it is (placeholder == false)
    bool placeholder = false;
    bool is_text = false;           // "$text$"
    std::string raw;                // "$name$", written back when the field is unknown
    // Holds at least one part, even for a name without dots; append_placeholder relies on that
    // when it takes the last one.
    std::vector<std::string> path;  // the name split at its dots
};

struct CompiledTemplate {
    std::vector<Segment> segments;
    // Lets fill() skip the work of preparing the text for a template that does not print it.
    bool has_text = false;
};

// Works in two passes: the first collects the names to recognise, the second cuts the template
// wherever "$name$" appears. "$account.acct$: $text$" becomes a placeholder with the path account,
// acct, then the literal ": ", then the text placeholder.
CompiledTemplate compile(const std::string& tmpl) {
    CompiledTemplate out;
    out.has_text = tmpl.find("$text$") != std::string::npos;
    // The recognised names: the first placeholder of each blank-separated token, in
    // order; "text" is always one when the template holds it.
    std::vector<std::string> names;
    std::size_t pos = 0;
    while (pos <= tmpl.size()) {
        std::size_t blank = tmpl.find(' ', pos);
        std::string_view token(tmpl.data() + pos,
                               (blank == std::string::npos ? tmpl.size() : blank) - pos);
        // In "$id$/$url$" the token yields only "id", so "$url$" is copied as plain text, unless
        // another token of the same template starts with it.
        std::size_t d1 = token.find('$');
        if (d1 != std::string_view::npos) {
            std::size_t d2 = token.find('$', d1 + 1);
            std::string_view name =
                token.substr(d1 + 1, (d2 == std::string_view::npos ? token.size() : d2) - d1 - 1);
            // A lone "$" (no closing one) names the text up to the token's end, as a
            // split at "$" would; it only ever matches where "$name$" appears.
            if (!name.empty() && name != "text") {
                std::string n(name);
                bool seen = false;
                // Repeated names are kept once; the second pass still finds each place where the
                // name occurs.
                for (const auto& k : names) seen = seen || k == n;
                if (!seen) names.push_back(std::move(n));
            }
        }
        if (blank == std::string::npos) break;
        pos = blank + 1;
    }
    // Added separately because the loop skips "text". This also covers "$id$/$text$", where it is
    // not the first placeholder of its token.
    if (out.has_text) names.emplace_back("text");

    std::string literal;
    for (std::size_t i = 0; i < tmpl.size();) {
        bool matched = false;
        if (tmpl[i] == '$') {
            for (const auto& n : names) {
                // The length is tested before the closing "$" is read, so a name cut off at the
                // end of the template does not match and no character past the end is touched.
                if (tmpl.compare(i + 1, n.size(), n) == 0 && i + 1 + n.size() < tmpl.size() &&
                    tmpl[i + 1 + n.size()] == '$') {
                    if (!literal.empty()) {
                        Segment lit;
                        lit.literal = std::move(literal);
                        out.segments.push_back(std::move(lit));
                        // A moved-from string has an unspecified value, so it is emptied before
                        // new text is collected.
                        literal.clear();
                    }
                    Segment ph;
                    ph.placeholder = true;
                    ph.is_text = n == "text";
                    ph.raw = "$" + n + "$";
                    // Splits at the dots: "account.acct" gives "account" and "acct", while a name
                    // without a dot gives itself as the single part.
                    for (std::size_t s = 0;;) {
                        std::size_t dot = n.find('.', s);
                        ph.path.push_back(n.substr(s, dot == std::string::npos ? dot : dot - s));
                        if (dot == std::string::npos) break;
                        s = dot + 1;
                    }
                    out.segments.push_back(std::move(ph));
                    // Skips the name and its two "$" signs; the scan goes on behind them.
                    i += n.size() + 2;
                    matched = true;
                    break;
                }
            }
        }
        // A "$" that opens no recognised name is ordinary text, so prices and stray signs survive.
        if (!matched) literal += tmpl[i++];
    }
    if (!literal.empty()) {
        Segment lit;
        lit.literal = std::move(literal);
        out.segments.push_back(std::move(lit));
    }
    return out;
}

// The result is shared, so clearing the cache does not pull a template away from a thread still
// using it. The lock is held while compiling, which keeps two threads from compiling the same text
// at once.
std::shared_ptr<const CompiledTemplate> compiled_shared(const std::string& tmpl) {
    static std::mutex lock;
    static std::unordered_map<std::string, std::shared_ptr<const CompiledTemplate>> cache;
    std::lock_guard guard(lock);
    auto it = cache.find(tmpl);
    if (it != cache.end()) return it->second;
    // Templates are few; a store that somehow sees many starts over.
    if (cache.size() > 256) cache.clear();
    auto c = std::make_shared<const CompiledTemplate>(compile(tmpl));
    cache.emplace(tmpl, c);
    return c;
}

// Each thread keeps the few templates it used last, so a line costs no lock.
std::shared_ptr<const CompiledTemplate> compiled(const std::string& tmpl) {
    struct Entry {
        std::string text;
        std::shared_ptr<const CompiledTemplate> compiled;
    };
    thread_local std::vector<Entry> recent;
    for (const auto& e : recent)
        if (e.text == tmpl) return e.compiled;
    // Drops the entry added longest ago. A hit does not move an entry, so the order is that of
    // insertion and not of last use.
    if (recent.size() >= 8) recent.erase(recent.begin());
    recent.push_back({tmpl, compiled_shared(tmpl)});
    return recent.back().compiled;
}

// The template without its "$created_at$": with the blank before it, else with the
// blank after it, else alone (the date then follows the quote line instead).
std::string without_created_at(const std::string& tmpl) {
    std::string out = tmpl;
    // The first form that occurs is removed, once. "$text$ $created_at$" becomes "$text$", and
    // "$created_at$ $text$" becomes "$text$" too, with no stray blank in either case.
    for (std::string_view form : {" $created_at$", "$created_at$ ", "$created_at$"}) {
        std::size_t at = out.find(form);
        if (at != std::string::npos) {
            out.erase(at, form.size());
            break;
        }
    }
    return out;
}

// ---------------------------------------------------------------------------------
// Names, aliases, dates.

const std::string* alias_for(const RenderContext& ctx, const Field& owner) {
    // Aliases are keyed by the id in text form. The pointer returned aims into `ctx.aliases`, so
    // it must not outlive the context.
    if (!ctx.aliases.is_object() || ctx.aliases.empty()) return nullptr;
    std::string id = text_form(lookup(owner, "id"));
    auto it = ctx.aliases.find(id);
    if (it == ctx.aliases.end() || !it->is_string()) return nullptr;
    return &it->get_ref<const std::string&>();
}

// The fields that an alias may replace and that demojify treats as names.
bool is_name_field(std::string_view n) { return n == "name" || n == "display_name"; }

// A demojified name, or the owner's handle when nothing of it is left.
std::string demojified_name(const std::string& value, const Field& owner) {
    std::string d = demojify(value);
    if (is_blank_text(d)) return text_form(lookup(owner, "acct"));
    return d;
}

// Today's local date, worked out again only when the day (or the zone) changes.
struct Today {
    std::time_t until = 0;  // the next local midnight
    std::time_t from = 0;
    const char* zone = nullptr;
    long offset = 0;
    int year = 0, month = 0, day = 0;
};

bool is_today(const std::tm& local) {
    // Kept per thread, so reading and refreshing it needs no lock.
    thread_local Today today;
    std::time_t now = std::time(nullptr);
    // tzset() changes tzname and timezone; a changed zone starts over.
    if (now < today.from || now >= today.until || today.zone != tzname[0] ||
        today.offset != timezone) {
        std::tm t{};
        localtime_r(&now, &t);
        today.year = t.tm_year;
        today.month = t.tm_mon;
        today.day = t.tm_mday;
        t.tm_hour = t.tm_min = t.tm_sec = 0;
        // Asks mktime to work out for itself whether daylight-saving time holds at that midnight;
        // the value left from `now` could be wrong on a day of change.
        t.tm_isdst = -1;
        today.from = std::mktime(&t);
        // May run past the month's end; mktime normalises it, so day 32 of May becomes June 1.
        t.tm_mday += 1;
        // Set again because mktime rewrites its argument, and where a change of clocks skips
        // midnight the hour may no longer be 0.
        t.tm_hour = t.tm_min = t.tm_sec = 0;
        t.tm_isdst = -1;
        today.until = std::mktime(&t);
        if (today.until <= now) today.until = now + 1;  // odd zones: check again soon
        // Together with the line above this keeps `now` inside the interval, whatever mktime
        // returned, so the cached day matches the moment it was taken.
        if (today.from > now) today.from = now;
        today.zone = tzname[0];
        today.offset = timezone;
    }
    // Both sides are in struct tm units (years since 1900, months from 0), so no conversion is
    // needed.
    return local.tm_year == today.year && local.tm_mon == today.month && local.tm_mday == today.day;
}

// Writes the last two digits of a value that must not be negative: 7 gives "07", and 2024 split as
// 20 and 24 gives the year.
void put2(std::string& out, int v) {
    out += static_cast<char>('0' + (v / 10) % 10);
    out += static_cast<char>('0' + v % 10);
}

// A time of today is written without its date. 13:05:09 prints as "01:05:09 PM" today and as
// "05/01/2024, 01:05:09 PM" if it fell on another day; with `use24` the hour is "13" and the
// suffix goes. A time that cannot be broken down gives an empty text.
std::string format_local(std::time_t secs, bool use24) {
    std::tm local{};
    // The offset of the value's own date: localtime_r looks up daylight-saving time
    // for that instant, not for today.
    if (!localtime_r(&secs, &local)) return {};
    std::string out;
    out.reserve(24);
    if (!is_today(local)) {
        put2(out, local.tm_mon + 1);
        out += '/';
        put2(out, local.tm_mday);
        out += '/';
        int year = local.tm_year + 1900;
        // put2 would cut or garble a year that does not have up to four digits, so such a year is
        // written out in full.
        if (year < 0 || year > 9999) {
            out += std::to_string(year);
        } else {
            put2(out, year / 100);
            put2(out, year % 100);
        }
        out += ", ";
    }
    if (use24) {
        put2(out, local.tm_hour);
    } else {
        // Hours 0 and 12 both print as "12"; the suffix tells them apart, "AM" for midnight and
        // "PM" for noon.
        put2(out, local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12);
    }
    out += ':';
    put2(out, local.tm_min);
    out += ':';
    put2(out, local.tm_sec);
    if (!use24) out += local.tm_hour < 12 ? " AM" : " PM";
    return out;
}

// Exactly the epoch stands for "not set", since a post's time is not optional.
bool has_time(Timestamp t) { return t.time_since_epoch().count() != 0; }

std::string date_of_field(const Field& f, const RenderOptions& o) {
    // A record's unset time (the epoch) counts as no date.
    if (f.kind == Kind::Time && !has_time(f.time)) return {};
    if (f.kind == Kind::Time) return parse_date(std::optional<Timestamp>(f.time), o.use24HourTime);
    // A date may also come from raw JSON or from text. Both go through the JSON overload of
    // parse_date, where anything unreadable becomes empty.
    if (f.kind == Kind::Json) return parse_date(f.j(), o.use24HourTime);
    if (f.kind == Kind::Str) return parse_date(json(std::string(f.str)), o.use24HourTime);
    return {};
}

// ---------------------------------------------------------------------------------
// The filler.

struct Subject {
    // Where each placeholder path starts. It is a view, so the record and any wrapper text must
    // live until fill() returns.
    Field root;
    // The post whose content and media stand in when the text is empty (posts only).
    const UniversalStatus* post = nullptr;
};

void append_media_descriptions(std::string& text, const UniversalStatus& post);

// Yields what "$text$" prints. A text that is already there is used as it stands, apart from
// demojify; only an empty one is rebuilt from HTML content, for a boost from the boosted post.
std::string prepared_text(const Subject& subject, const RenderContext& ctx) {
    std::string text = text_form(lookup(subject.root, "text"));
    bool from_content = false;
    const UniversalStatus* media_owner = nullptr;
    if (text.empty()) {
        from_content = true;
        if (subject.post && subject.post->reblog) {
            media_owner = subject.post->reblog.get();
            text = strip_html(media_owner->content);
        } else {
            media_owner = subject.post;
            // Goes through lookup() and not through `post`, so subjects without a post can still
            // offer a "content" from their raw data.
            Field content = lookup(subject.root, "content");
            if (!content.absent()) text = strip_html(text_form(content));
        }
    }
    // Runs before the descriptions are added, so demojify does not touch those that are appended
    // here.
    if (ctx.options.demojify_post) text = demojify(text);
    // Limited to text rebuilt from content: text from status_text has had its descriptions
    // appended already, and they would appear twice.
    if (from_content && media_owner && ctx.options.include_media_descriptions)
        append_media_descriptions(text, *media_owner);
    return text;
}

// Names with dots and single names follow different rules: a failed path prints nothing, while an
// unknown single name is written back as typed.
void append_placeholder(std::string& out, const Segment& seg, const Subject& subject,
                        const RenderContext& ctx) {
    const RenderOptions& o = ctx.options;
    const std::string& last = seg.path.back();
    if (seg.path.size() > 1) {
        Field owner = subject.root;
        Field value = subject.root;
        for (const auto& part : seg.path) {
            // `owner` stays one step behind `value`, so after the loop it is the record that holds
            // the last field. For "account.display_name" that is the account, whose id finds the
            // alias and whose handle is the fallback.
            owner = value;
            value = lookup(value, part);
            // "$reblog.account.acct$" on a post that is not a boost therefore leaves no trace in
            // the line.
            if (value.absent()) return;  // a missing field or null: empty text
        }
        if (is_name_field(last)) {
            // The alias is written exactly as the user set it; demojify applies to the server's
            // name alone.
            if (const std::string* alias = alias_for(ctx, owner)) {
                out += *alias;
            } else if (o.demojify) {
                out += demojified_name(text_form(value), owner);
            } else {
                append_text_form(out, value);
            }
        } else if (last == "note") {
            // Profile notes are HTML, so they are stripped like post content.
            out += strip_html(text_form(value));
        } else {
            append_text_form(out, value);
        }
        return;
    }
    Field value = lookup(subject.root, last);
    if (value.kind == Kind::Missing) {
        out += seg.raw;  // an unknown name stays as typed
        return;
    }
    if (is_name_field(last)) {
        if (const std::string* alias = alias_for(ctx, subject.root)) {
            out += *alias;
            return;
        }
        if (o.demojify) {
            out += demojified_name(text_form(value), subject.root);
            return;
        }
    }
    // Only a single name gets the local date format. "$reblog.created_at$" takes the branch for
    // paths and prints the UTC form, such as "2024-05-01 13:15:00+00:00".
    if (last == "created_at") {
        out += date_of_field(value, o);
    } else if (last == "note") {
        out += strip_html(text_form(value));
    } else {
        append_text_form(out, value);
    }
}

std::string fill(const CompiledTemplate& t, const Subject& subject, const RenderContext& ctx) {
    std::string text;
    // Prepared once, even if the template prints the text several times.
    if (t.has_text) text = prepared_text(subject, ctx);
    std::string out;
    out.reserve(128 + text.size());
    for (const auto& seg : t.segments) {
        if (!seg.placeholder) {
            out += seg.literal;
        } else if (seg.is_text) {
            // Inserted text is not scanned again, so a post that contains "$id$" shows exactly
            // that.
            out += text;
        } else {
            append_placeholder(out, seg, subject, ctx);
        }
    }
    return out;
}

std::string fill(const std::string& tmpl, const Subject& subject, const RenderContext& ctx) {
    // An empty template means the post template for every kind of subject, notifications and users
    // included.
    const std::string& t = tmpl.empty() ? ctx.options.postTemplate : tmpl;
    return fill(*compiled(t), subject, ctx);
}

// `text` is kept as a view; the caller's string has to live until the line is filled.
Subject status_subject(const UniversalStatus& s, std::string_view text) {
    Subject sub;
    sub.root = Field::record(Kind::Status, &s);
    sub.root.wrapped = true;
    sub.root.wrap_text = text;
    sub.post = &s;
    return sub;
}

// ---------------------------------------------------------------------------------
// Post text.

std::string capitalized(std::string_view s) {
    // Changes ASCII letters only, so "IMAGE" becomes "Image" and the bytes of multi-byte
    // characters stay intact.
    std::string out(s);
    for (std::size_t i = 0; i < out.size(); ++i) {
        char c = out[i];
        if (i == 0 && c >= 'a' && c <= 'z') out[i] = static_cast<char>(c - 'a' + 'A');
        if (i > 0 && c >= 'A' && c <= 'Z') out[i] = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The pointer aims into `obj`. Null covers a missing member, a wrong type and an `obj` that is no
// object, so callers need one test.
const std::string* string_member(const json& obj, const char* name) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(name);
    if (it == obj.end() || !it->is_string()) return nullptr;
    return &it->get_ref<const std::string&>();
}

bool bool_member(const json& obj, const char* name) {
    if (!obj.is_object()) return false;
    auto it = obj.find(name);
    return it != obj.end() && it->is_boolean() && it->get<bool>();
}

// Counts are read as double because they go straight into a division; anything that is not a
// number gives 0.
double number_member(const json& obj, const char* name) {
    if (!obj.is_object()) return 0;
    auto it = obj.find(name);
    return (it != obj.end() && it->is_number()) ? it->get<double>() : 0;
}

// Appends one note per file: " (Image) description: a cat", or " (Image) with no description". An
// empty type is called "Media".
void append_media_descriptions(std::string& text, const UniversalStatus& post) {
    for (const auto& m : post.media_attachments) {
        std::string kind = m.type.empty() ? "media" : m.type;
        // Handled apart because capitalized() would give "Gifv".
        kind = kind == "gifv" ? "GIFV" : capitalized(kind);
        std::string_view desc;
        if (m.description && !m.description->empty()) {
            // The typed description comes first; an "alt" in the file's raw data is the fallback.
            desc = *m.description;
        } else if (const std::string* alt = string_member(m._platform_data, "alt")) {
            desc = *alt;
        }
        text += " (";
        text += kind;
        if (desc.empty()) {
            text += ") with no description";
        } else {
            text += ") description: ";
            text += desc;
        }
    }
}

// The share of one option as a whole percentage, halves to even.
long long poll_share(double votes, double total) {
    // Under the default rounding mode 1 of 8 votes, 12.5, gives 12, while 3 of 8, 37.5, gives 38.
    // The caller must make sure `total` is above 0.
    return static_cast<long long>(std::nearbyint(votes / total * 100));
}

// "hide" replaces the text, "show" puts the warning in front, and any other mode leaves it alone.
// status_text calls this before the media, card and poll steps, so what those append is not
// replaced.
void apply_content_warning(std::string& text, const UniversalStatus& post, const RenderOptions& o) {
    const std::string& mode = o.cw_mode;
    if (post.spoiler_text && !post.spoiler_text->empty()) {
        if (mode == "hide")
            text = "CW: " + *post.spoiler_text;
        else if (mode == "show")
            text = "CW: " + *post.spoiler_text + ". " + text;
    }
    // Filter matches come from the server's raw data: each result holds a "filter" whose "title"
    // is collected. Results of another shape, or without a title, are skipped.
    const json* filtered = post.find_platform_attr("filtered");
    if (!filtered || !filtered->is_array() || filtered->empty()) return;
    std::string titles;
    for (const auto& result : *filtered) {
        if (!result.is_object()) continue;
        auto f = result.find("filter");
        if (f == result.end()) continue;
        const std::string* title = string_member(*f, "title");
        if (!title || title->empty()) continue;
        if (!titles.empty()) titles += ", ";
        titles += *title;
    }
    if (titles.empty()) return;
    std::string warning = "Filtered: " + titles;
    // Applied after the content warning, so with "hide" the filter titles replace the warning too,
    // and with "show" they stand before it: "Filtered: A, B. CW: C. text".
    if (mode == "hide")
        text = warning;
    else if (mode == "show")
        text = warning + ". " + text;
}

void apply_card(std::string& text, const UniversalStatus& post) {
    if (!post.card.is_object()) return;
    const std::string* title = string_member(post.card, "title");
    const std::string* desc = string_member(post.card, "description");
    const std::string* url = string_member(post.card, "url");
    bool has_title = title && !title->empty();
    bool has_desc = desc && !desc->empty();
    bool has_url = url && !url->empty();
    // Past this point at least one part is set, so `url` is certain to be usable below when both
    // title and description are missing.
    if (!has_title && !has_desc && !has_url) return;
    std::string card;
    if (has_title) card = *title;
    if (has_desc) card += (card.empty() ? "" : " - ") + *desc;
    if (card.empty()) card = *url;
    // A post that is only a link gets no leading blank.
    if (is_blank_text(text))
        text = "(Link) " + card;
    else
        text += " (Link) " + card;
}

// Appends for example " (Poll ended: Yes: 67% (your vote), No: 33%)" for 2 and 1 of 3 votes, with
// the user's vote on option 0.
void apply_poll(std::string& text, const json& poll) {
    if (!poll.is_object()) return;
    bool expired = bool_member(poll, "expired");
    bool voted = bool_member(poll, "voted");
    // An ended poll is reported as ended, whether or not the user voted.
    const char* status = expired ? "Poll ended" : voted ? "Poll (voted)" : "Poll";
    double total = number_member(poll, "votes_count");
    // Positions of the user's choices, counted from 0 in the order of "options".
    std::unordered_set<long long> own;
    if (auto it = poll.find("own_votes"); it != poll.end() && it->is_array())
        for (const auto& v : *it)
            if (v.is_number_integer()) own.insert(v.get<long long>());
    std::string options;
    if (auto it = poll.find("options"); it != poll.end() && it->is_array()) {
        long long index = 0;
        for (const auto& opt : *it) {
            if (index > 0) options += ", ";
            const std::string* title = string_member(opt, "title");
            options += title ? *title : std::string();
            // While a poll runs and the user has not voted, the shares are left out.
            if (expired || voted) {
                double votes = number_member(opt, "votes_count");
                options += ": ";
                // Both must be above 0; this avoids dividing by zero and shows 0% for a poll
                // without votes.
                options += std::to_string(total > 0 && votes > 0 ? poll_share(votes, total) : 0);
                options += "%";
            }
            if (own.count(index)) options += " (your vote)";
            // Advances for options without a title too; otherwise later ones would no longer line
            // up with the user's votes.
            ++index;
        }
    }
    text += " (";
    text += status;
    text += ": ";
    text += options;
    text += ")";
}

// The poll of a notification: shares only once it has ended with votes.
void apply_notification_poll(std::string& text, const json& poll) {
    if (!poll.is_object()) return;
    bool expired = bool_member(poll, "expired");
    double total = number_member(poll, "votes_count");
    std::string options;
    if (auto it = poll.find("options"); it != poll.end() && it->is_array()) {
        bool first = true;
        for (const auto& opt : *it) {
            if (!first) options += ", ";
            first = false;
            const std::string* title = string_member(opt, "title");
            options += title ? *title : std::string();
            // Without votes no share is printed at all, where apply_poll would print 0%. The
            // user's own choices are not marked here.
            if (expired && total > 0) {
                double votes = number_member(opt, "votes_count");
                options += ": ";
                options += std::to_string(votes > 0 ? poll_share(votes, total) : 0);
                options += "%";
            }
        }
    }
    text += " (";
    text += expired ? "Poll ended" : "Poll";
    text += ": ";
    text += options;
    text += ")";
}

// Drops what a quoting post repeats of its quote: a leading "RE:"/"QT:" link, the
// quoted post's address at the end, and a trailing link to a post ("/@user/123").
void clean_quote(std::string& text, const UniversalStatus& quote) {
    // Static, so each pattern is compiled once, on the first call.
    static const Pcre2Regex leading(R"(\A(?:RE|QT):\s*https?://\S+\s*)", true);
    static const Pcre2Regex trailing(R"(\s*https?://\S+/@[\w.\-]+(?:@[\w.\-]+)?/\d+\s*\z)");
    Pcre2Regex::Match m;
    // The shortest prefix, "RE:", has three characters, so shorter text skips the match.
    if (text.size() >= 3 && leading.match_at(text, 0, m)) text.erase(0, m.end);
    text = std::string(trim_text(text));
    if (quote.url && !quote.url->empty()) {
        std::string_view t = trim_text_end(text);
        // Compares the end of the text with the quote's address literally. The new string is built
        // in full before it replaces `text`, which the view `t` still points into.
        if (t.size() >= quote.url->size() &&
            t.compare(t.size() - quote.url->size(), quote.url->size(), *quote.url) == 0)
            text = std::string(trim_text_end(t.substr(0, t.size() - quote.url->size())));
    }
    // The plain search for "/@" spares most texts the costlier pattern. The pattern is tied to the
    // end, so erasing from its start onwards removes just the link.
    if (text.find("/@") != std::string::npos && trailing.search(text, 0, m)) text.erase(m.begin);
    text = std::string(trim_text(text));
}

// A long run of handles at the start becomes its first handle and a count.
void shorten_handles(std::string& text, const RenderOptions& o) {
    // A limit of 0 or less switches this off. The text must begin with "@", so a handle behind a
    // warning such as "CW: ..." is left alone.
    if (o.max_usernames_display <= 0 || text.empty() || text[0] != '@') return;
    // The look-ahead requires a blank or the end after a handle, so the run stops at "@a," and the
    // punctuation stays with the text.
    static const Pcre2Regex handle(R"(@[\w.\-]+(?:@[\w.\-]+)?(?=\s|\z))");
    static const Pcre2Regex blanks(R"(\s+)");
    Pcre2Regex::Match m;
    std::size_t pos = 0;
    long long count = 0;
    std::size_t first_end = 0;
    while (pos < text.size() && handle.match_at(text, pos, m)) {
        if (count == 0) first_end = m.end;
        ++count;
        pos = m.end;
        if (blanks.match_at(text, pos, m)) pos = m.end;
    }
    if (count <= o.max_usernames_display) return;
    std::string rest(trim_text_start(std::string_view(text).substr(pos)));
    // Example with a limit of 2: "@a @b @c hi" counts 3 handles, the first ends at 2, and the
    // result is "@a and 2 more hi". A count equal to the limit changes nothing.
    std::string out = text.substr(0, first_end) + " and " + std::to_string(count - 1) + " more";
    if (!rest.empty()) out += " " + rest;
    text = std::move(out);
}

bool is_scheduled_post(const UniversalStatus& post) {
    // Either the record's own mark or a raw entity that holds both "params" and "scheduled_at"
    // will do; one of the two raw members alone is not enough.
    if (post.is_scheduled()) return true;
    const json* params = post.find_platform_attr("params");
    if (!params || params->is_null()) return false;
    const json* at = post.find_platform_attr("scheduled_at");
    return at && !at->is_null();
}

// Steps of a post's text shared by every post; `depth` guards nesting.
std::string status_text(const UniversalStatus& post, const RenderContext& ctx, int depth) {
    const RenderOptions& o = ctx.options;
    std::string text;
    // A boost shows the boosted post's text, and its own content is not read. At the depth limit
    // the post's own content is used instead, which ends the recursion.
    if (post.reblog && depth < kMaxDepth) {
        text = status_text(*post.reblog, ctx, depth + 1);
    } else {
        text = strip_html(post.content);
        apply_content_warning(text, post, o);
        if (o.include_media_descriptions) append_media_descriptions(text, post);
        if (o.include_link_preview) apply_card(text, post);
        apply_poll(text, post.poll);
    }
    // The quoted post's text is not added here; process_status does that. This only removes the
    // link to it.
    if (post.quote) clean_quote(text, *post.quote);
    // Comes after clean_quote, because a leading "RE:" link has to go before the text can begin
    // with a handle.
    shorten_handles(text, o);
    return text;
}

// Works on raw account JSON, since conversations are not converted to records. An alias wins, then
// the display name, then the handle.
std::string participant_name(const json& acc, const RenderContext& ctx) {
    std::string acct;
    if (const std::string* a = string_member(acc, "acct")) acct = *a;
    std::string name;
    bool named = false;
    if (ctx.aliases.is_object() && acc.is_object()) {
        auto id = acc.find("id");
        if (id != acc.end()) {
            // json_text makes a numeric id match the text key of the alias table.
            auto it = ctx.aliases.find(json_text(*id));
            if (it != ctx.aliases.end() && it->is_string()) {
                name = it->get<std::string>();
                named = true;
            }
        }
    }
    if (!named) {
        const std::string* d = string_member(acc, "display_name");
        name = (d && !d->empty()) ? *d : acct;
    }
    // Applies to an alias as well, unlike the names filled into templates. A name with nothing
    // left falls back to the handle.
    if (ctx.options.demojify) {
        name = demojify(name);
        if (is_blank_text(name)) name = acct;
    }
    return name;
}

// Which preferences one line needs. A call for a single item reads only those: the
// store's lookups are what a line would otherwise spend most of its time on.
struct Needs {
    bool post_template = false, boost_template = false, quote_template = false,
         notification_template = false;
    bool cw = false, media = false, card = false, handles = false;
    // One value per flag, in order. A flag added above without a value here would stay false, and
    // render_options would then not read its preference.
    static Needs all() { return {true, true, true, true, true, true, true, true}; }
};

// Marks the options that can influence this post or one nested in it. An option not marked keeps
// its default in RenderOptions, so a new step in status_text that depends on a preference must be
// noted here.
void note_needs(const UniversalStatus& s, Needs& n, int depth) {
    if (depth > kMaxDepth) return;
    if (s.spoiler_text && !s.spoiler_text->empty()) n.cw = true;
    if (const json* f = s.find_platform_attr("filtered"); f && f->is_array() && !f->empty())
        n.cw = true;
    if (!s.media_attachments.empty()) n.media = true;
    if (s.card.is_object()) n.card = true;
    // Wider than needed on purpose of caution: the content is HTML, so an "@" anywhere may turn
    // out to be the first character once the tags are gone.
    if (s.content.find('@') != std::string::npos || s.text.find('@') != std::string::npos)
        n.handles = true;
    if (s.reblog) note_needs(*s.reblog, n, depth + 1);
    if (s.quote) {
        n.quote_template = true;
        note_needs(*s.quote, n, depth + 1);
    }
}

Needs needs_of(const UniversalStatus& post) {
    Needs n;
    // Mirrors the choice of template in process_status; the two must stay in step.
    if (post.reblog)
        n.boost_template = true;
    else
        n.post_template = true;
    note_needs(post, n, 0);
    return n;
}

RenderOptions read_options(const Config* prefs, const Needs& need) {
    RenderOptions o;
    // Without preferences the defaults of RenderOptions apply.
    if (!prefs) return o;
    auto text = [&](const char* key, std::string& field) {
        // Only a string replaces the default, so a preference of another type is ignored.
        ojson v = prefs->get(key);
        if (v.is_string()) field = v.get<std::string>();
    };
    // The field's present value is passed as the default, so a preference that is not set leaves
    // it unchanged.
    auto flag = [&](const char* key, bool& field) { field = prefs->get_bool(key, field); };
    if (need.post_template) text("postTemplate", o.postTemplate);
    if (need.boost_template) text("boostTemplate", o.boostTemplate);
    if (need.quote_template) text("quoteTemplate", o.quoteTemplate);
    if (need.notification_template) text("notificationTemplate", o.notificationTemplate);
    if (need.cw) text("cw_mode", o.cw_mode);
    if (need.media) flag("include_media_descriptions", o.include_media_descriptions);
    if (need.card) flag("include_link_preview", o.include_link_preview);
    if (need.handles)
        o.max_usernames_display = prefs->get_int("max_usernames_display", o.max_usernames_display);
    // These three are read for every line, as names, text and dates can appear in any of them.
    flag("demojify", o.demojify);
    flag("demojify_post", o.demojify_post);
    flag("use24HourTime", o.use24HourTime);
    return o;
}

// Options come from the global preferences, aliases from the account's own. Without an account, or
// with aliases that are not an object, no alias applies.
RenderContext make_context(const Config* prefs, const mastodon* account, const Needs& need) {
    RenderContext ctx;
    ctx.options = read_options(prefs, need);
    if (account && account->prefs) {
        ojson aliases = account->prefs->get("aliases");
        if (aliases.is_object()) ctx.aliases = std::move(aliases);
    }
    return ctx;
}

}  // namespace

// ---------------------------------------------------------------------------------

RenderOptions render_options(const Config* prefs) { return read_options(prefs, Needs::all()); }

RenderContext render_context(const Config* prefs, const mastodon* account) {
    return make_context(prefs, account, Needs::all());
}

RenderContext render_context(const mastodon* account) {
    return render_context(get_app().prefs.get(), account);
}

std::string notification_type_label(std::string_view type) {
    static const std::unordered_map<std::string_view, const char*> labels = {
        {"follow", "followed you"},
        {"favourite", "favourited your post"},
        {"reblog", "boosted your post"},
        {"mention", "mentioned you"},
        {"poll", "poll ended"},
        {"update", "edited a post"},
        {"status", "posted"},
        {"follow_request", "requested to follow you"},
        {"admin.sign_up", "signed up"},
        {"admin.report", "new report"},
        {"quote", "quoted your post"},
    };
    if (type.empty()) return "unknown";
    auto it = labels.find(type);
    // A type with no label is shown as the server sent it, so a new kind of notification still
    // gives a readable line.
    return it == labels.end() ? std::string(type) : it->second;
}

// Scheduled posts take their own route. A post without a quote is filled directly; with a quote,
// the quoted post is first rendered as a line of its own, and the result is folded into this
// post's text.
std::string process_status(const UniversalStatus& post, const RenderContext& ctx) {
    if (is_scheduled_post(post)) return _process_scheduled_status(post, ctx);
    const RenderOptions& o = ctx.options;
    std::string text = status_text(post, ctx, 0);
    const std::string& tmpl = post.reblog ? o.boostTemplate : o.postTemplate;
    if (!post.quote) return fill(tmpl, status_subject(post, text), ctx);
    const UniversalStatus& quoted = *post.quote;
    // Starts at depth 1 because the quoted post already lies one level inside this one.
    std::string quote_text = status_text(quoted, ctx, 1);
    std::string quote_line = fill(o.quoteTemplate, status_subject(quoted, quote_text), ctx);
    // The order is own text, quote line, date. The date is appended here because "$created_at$" is
    // taken out of the template below; left in, it would be printed twice.
    std::string full = text + " " + quote_line;
    if (has_time(post.created_at))
        full += " " + parse_date(std::optional<Timestamp>(post.created_at), o.use24HourTime);
    return fill(without_created_at(tmpl.empty() ? o.postTemplate : tmpl),
                status_subject(post, full), ctx);
}

// Reads just the preferences this post needs. For many lines, building one context with
// render_context and passing it to the other overload avoids repeating the lookups.
std::string process_status(const UniversalStatus& post, const mastodon* account) {
    return process_status(post, make_context(get_app().prefs.get(), account, needs_of(post)));
}

std::string _process_scheduled_status(const UniversalStatus& post, const RenderContext& ctx) {
    const RenderOptions& o = ctx.options;
    std::string when;
    // The record's own time comes first, then the raw "scheduled_at", then a fixed phrase.
    if (post._scheduled_at) {
        when = parse_date(post._scheduled_at, o.use24HourTime);
    } else if (const json* at = post.find_platform_attr("scheduled_at"); at && !at->is_null()) {
        when = parse_date(*at, o.use24HourTime);
    } else {
        when = "unknown time";
    }
    std::string text, visibility, warning;
    std::size_t attachments = post.media_attachments.size();
    const json* params = post.find_platform_attr("params");
    // When the raw data holds the parameters, they decide the text, visibility and warning;
    // otherwise the record's typed fields are used.
    if (params && params->is_object()) {
        if (const std::string* t = string_member(*params, "text")) text = *t;
        const std::string* v = string_member(*params, "visibility");
        // "public" is also the value that is not printed, so an unstated visibility adds nothing
        // to the line.
        visibility = v ? *v : "public";
        if (const std::string* w = string_member(*params, "spoiler_text")) warning = *w;
    } else {
        text = post.content.empty() ? post.text : strip_html(post.content);
        visibility = post.visibility.value_or("");
        warning = post.spoiler_text.value_or("");
    }
    // The typed list may be empty although the raw entity lists files, so that list is counted as
    // a second try.
    if (attachments == 0)
        if (const json* m = post.find_platform_attr("media_attachments"); m && m->is_array())
            attachments = m->size();
    // Example: "Scheduled for 05/01/2024, 01:15:00 PM (unlisted): hello (2 attachments)". No
    // template is involved.
    std::string line = "Scheduled for " + when;
    if (!visibility.empty() && visibility != "public") line += " (" + visibility + ")";
    if (!warning.empty()) line += " CW: " + warning + ".";
    line += ": " + text;
    if (attachments)
        line +=
            " (" + std::to_string(attachments) + " attachment" + (attachments > 1 ? "s" : "") + ")";
    return line;
}

std::string _process_scheduled_status(const UniversalStatus& post) {
    // Passes no account, so no aliases are loaded.
    return _process_scheduled_status(post, render_context(nullptr));
}

std::string process_notification(const UniversalNotification& n, const RenderContext& ctx) {
    std::string label = notification_type_label(n.type);
    std::string text;
    if (n.status) {
        const UniversalStatus& s = *n.status;
        // The stored text is preferred and HTML is the fallback; status_text, by contrast, starts
        // from the HTML content.
        text = s.text.empty() ? strip_html(s.content) : s.text;
        shorten_handles(text, ctx.options);
        if (s.quote) {
            const UniversalStatus& q = *s.quote;
            clean_quote(text, q);
            std::string quote_text = q.text.empty() ? strip_html(q.content) : q.text;
            // Names the quoted author by alias, display name or handle, in that order; the handle
            // follows in brackets in each case. Without an account the text is added with no name.
            if (q.account) {
                const std::string* alias =
                    alias_for(ctx, Field::record(Kind::User, q.account.get()));
                std::string name = alias                              ? *alias
                                   : !q.account->display_name.empty() ? q.account->display_name
                                                                      : q.account->acct;
                text += " Quoting " + name + " (@" + q.account->acct + "): " + quote_text;
            } else {
                text += " Quoting: " + quote_text;
            }
        }
        apply_notification_poll(text, s.poll);
    }
    Subject sub;
    sub.root = Field::record(Kind::Notification, &n);
    // Through the wrapper "$type$" prints the label and "$text$" the text built above, while other
    // names still read the notification itself. `post` stays null, so an empty text does not
    // borrow content or media from the post.
    sub.root.wrapped = true;
    sub.root.wrap_text = text;
    sub.root.wrap_type = label;
    return fill(ctx.options.notificationTemplate, sub, ctx);
}

std::string process_notification(const UniversalNotification& n, const mastodon* account) {
    Needs need;
    need.notification_template = true;
    // Handles are shortened only in a post's text, so the limit is not looked up for notifications
    // without one.
    need.handles = n.status != nullptr;
    return process_notification(n, make_context(get_app().prefs.get(), account, need));
}

std::string process_conversation(const json& conversation, const RenderContext& ctx) {
    std::string participants;
    const json* accounts = nullptr;
    if (conversation.is_object())
        if (auto it = conversation.find("accounts"); it != conversation.end() && it->is_array())
            accounts = &*it;
    if (accounts && !accounts->empty()) {
        std::size_t shown = 0;
        for (const auto& acc : *accounts) {
            // At most three names are listed; five participants give three names and "and 2
            // others".
            if (shown == 3) break;
            if (shown) participants += ", ";
            participants += participant_name(acc, ctx);
            ++shown;
        }
        if (accounts->size() > 3)
            participants += " and " + std::to_string(accounts->size() - 3) + " others";
    } else {
        // Covers both a missing list and an empty one.
        participants = "Unknown";
    }
    const json* last = nullptr;
    if (conversation.is_object())
        if (auto it = conversation.find("last_status"); it != conversation.end() && it->is_object())
            last = &*it;
    // A conversation without a last post still gets a line, made of its participants alone.
    if (!last) return "Conversation with " + participants;
    std::string content;
    if (const std::string* c = string_member(*last, "content")) content = strip_html(*c);
    std::string date;
    if (auto it = last->find("created_at"); it != last->end())
        date = parse_date(*it, ctx.options.use24HourTime);
    return participants + ": " + content + " " + date;
}

std::string process_conversation(const json& conversation, const mastodon* account) {
    // An empty Needs suffices: no template is used, and the demojify and clock options are read
    // regardless.
    return process_conversation(conversation,
                                make_context(get_app().prefs.get(), account, Needs{}));
}

std::string template_to_string(const StatusWrapper& object, const std::string& tmpl,
                               const RenderContext& ctx) {
    // The wrapper's text replaces the post's own, while the post stays available for its content
    // and media if that text is empty.
    return fill(tmpl, status_subject(object.status, object.text), ctx);
}

std::string template_to_string(const NotificationWrapper& object, const std::string& tmpl,
                               const RenderContext& ctx) {
    Subject sub;
    sub.root = Field::record(Kind::Notification, &object.notification);
    sub.root.wrapped = true;
    sub.root.wrap_text = object.text;
    sub.root.wrap_type = object.type;
    return fill(tmpl, sub, ctx);
}

std::string template_to_string(const UniversalStatus& object, const std::string& tmpl,
                               const RenderContext& ctx) {
    Subject sub;
    // Not wrapped, so "$text$" reads the text stored in the record and, if that is empty, rebuilds
    // it from the content.
    sub.root = Field::record(Kind::Status, &object);
    sub.post = &object;
    return fill(tmpl, sub, ctx);
}

std::string template_to_string(const UniversalNotification& object, const std::string& tmpl,
                               const RenderContext& ctx) {
    Subject sub;
    sub.root = Field::record(Kind::Notification, &object);
    return fill(tmpl, sub, ctx);
}

std::string template_to_string(const UniversalUser& object, const std::string& tmpl,
                               const RenderContext& ctx) {
    Subject sub;
    // The user is the root itself, so a plain "$display_name$" is subject to that user's alias.
    sub.root = Field::record(Kind::User, &object);
    return fill(tmpl, sub, ctx);
}

std::string parse_date(const std::optional<Timestamp>& date, bool use24HourTime) {
    if (!date) return {};
    using namespace std::chrono;
    // Rounds down to the whole second, so times before 1970 do not slip forward by one.
    auto secs = floor<seconds>(*date).time_since_epoch().count();
    return format_local(static_cast<std::time_t>(secs), use24HourTime);
}

std::string parse_date(const json& date, bool use24HourTime) {
    if (date.is_null()) return {};
    auto t = parse_datetime(date);
    // Unreadable dates and values that are not text give an empty string, so callers can append
    // the result without a test.
    if (!t) return {};
    return parse_date(t, use24HourTime);
}

std::string parse_date(const std::optional<Timestamp>& date) {
    const Config* prefs = get_app().prefs.get();
    // Looks the clock preference up on each call; with no preferences the 12-hour form is used.
    return parse_date(date, prefs ? prefs->get_bool("use24HourTime", false) : false);
}

std::vector<std::string> find_urls_in_status(const UniversalStatus& status) {
    // For a boost the links are those of the boosted post; the boost's own fields are not
    // searched.
    const UniversalStatus& post = status.reblog ? *status.reblog : status;
    std::vector<std::string> urls;
    std::unordered_set<std::string> seen;
    // Keeps the order of first appearance and drops repeats and empty addresses, so the card's
    // link comes first even when the text names it again.
    auto add = [&](const std::string& u) {
        if (!u.empty() && seen.insert(u).second) urls.push_back(u);
    };
    if (const std::string* u = string_member(post.card, "url")) add(*u);
    if (post._facet_links)
        for (const auto& u : *post._facet_links) add(u);
    for (const auto& u : find_urls_in_text(strip_html(post.content))) add(u);
    // The stored text is searched only when no `_facet_links` are set; if they are, they take its
    // place. The HTML content is searched in both cases.
    if (!post._facet_links)
        for (const auto& u : find_urls_in_text(post.text)) add(u);
    for (const auto& m : post.media_attachments) add(m.url);
    // Of a quoted post only the media addresses are added, not the links in its text.
    if (post.quote)
        for (const auto& m : post.quote->media_attachments) add(m.url);
    return urls;
}

}  // namespace vantry
