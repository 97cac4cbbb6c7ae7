#include "platforms/mastodon/models.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <limits>
#include <string>

#include "logging_config.h"

namespace vantry {

namespace {

constexpr const char* kPlatform = "mastodon";

// Real servers nest a boost or quote one or two levels deep; a deeper chain is
// malformed input and is cut off rather than followed without bound.
constexpr int kMaxNesting = 8;

const json* member(const json& obj, const char* name) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(name);
    return it == obj.end() ? nullptr : &*it;
}

std::string text_or(const json& obj, const char* name, const char* fallback = "") {
    const json* v = member(obj, name);
    if (v && v->is_string()) return v->get_ref<const std::string&>();
    return fallback;
}

std::optional<std::string> optional_text(const json& obj, const char* name) {
    const json* v = member(obj, name);
    if (v && v->is_string()) return v->get_ref<const std::string&>();
    return std::nullopt;
}

// Ids are always text; servers that send numbers get them written out.
std::string id_text(const json* v) {
    if (!v) return {};
    if (v->is_string()) return v->get_ref<const std::string&>();
    if (v->is_number_unsigned()) return std::to_string(v->get<std::uint64_t>());
    if (v->is_number_integer()) return std::to_string(v->get<std::int64_t>());
    if (v->is_number_float()) return v->dump();
    return {};
}

std::string id_of(const json& obj, const char* name = "id") { return id_text(member(obj, name)); }

std::optional<std::string> optional_id(const json& obj, const char* name) {
    std::string id = id_text(member(obj, name));
    if (id.empty()) return std::nullopt;
    return id;
}

std::int64_t count_of(const json& obj, const char* name) {
    const json* v = member(obj, name);
    if (!v) return 0;
    if (v->is_number_unsigned()) {
        auto u = v->get<std::uint64_t>();
        return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? std::numeric_limits<std::int64_t>::max()
                   : static_cast<std::int64_t>(u);
    }
    if (v->is_number_integer()) return v->get<std::int64_t>();
    return 0;
}

bool flag_of(const json& obj, const char* name) {
    const json* v = member(obj, name);
    return v && v->is_boolean() && v->get<bool>();
}

json tree_of(const json& obj, const char* name) {
    const json* v = member(obj, name);
    return v ? *v : json();
}

// "Present and not empty": null, {}, [] and "" count as empty.
bool not_empty(const json* v) {
    if (!v || v->is_null()) return false;
    if (v->is_object() || v->is_array() || v->is_string()) return !v->empty();
    return true;
}

// --- Unicode white space (what Python's str.isspace() accepts) ---

// Length of the white-space character at s[i], or 0.
std::size_t space_at(std::string_view s, std::size_t i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x1f)) return 1;
    if (c < 0xc2) return 0;
    if (c == 0xc2 && i + 1 < s.size()) {
        unsigned char d = static_cast<unsigned char>(s[i + 1]);
        return (d == 0x85 || d == 0xa0) ? 2 : 0;
    }
    if (i + 2 >= s.size()) return 0;
    unsigned char d = static_cast<unsigned char>(s[i + 1]);
    unsigned char e = static_cast<unsigned char>(s[i + 2]);
    if (c == 0xe1 && d == 0x9a && e == 0x80) return 3;  // U+1680
    if (c == 0xe2 && d == 0x80 && ((e >= 0x80 && e <= 0x8a) || e == 0xa8 || e == 0xa9 || e == 0xaf))
        return 3;                                        // U+2000..200A, 2028, 2029, 202F
    if (c == 0xe2 && d == 0x81 && e == 0x9f) return 3;  // U+205F
    if (c == 0xe3 && d == 0x80 && e == 0x80) return 3;  // U+3000
    return 0;
}

bool is_blank(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = space_at(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string collapse_spaces(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    bool pending = false;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = space_at(s, i);
        if (n) {
            pending = true;
            i += n;
            continue;
        }
        if (pending && !out.empty()) out += ' ';
        pending = false;
        out += s[i++];
    }
    return out;
}

// --- HTML ---

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_html_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// At s[i] == '<': the length of "</p>", "</div>" or "<br ... />" (any case), or 0.
std::size_t spacing_tag(std::string_view s, std::size_t i) {
    auto eq = [&](std::size_t at, std::string_view word) {
        if (at + word.size() > s.size()) return false;
        for (std::size_t k = 0; k < word.size(); ++k)
            if (lower(s[at + k]) != word[k]) return false;
        return true;
    };
    if (eq(i, "</p>")) return 4;
    if (eq(i, "</div>")) return 6;
    if (eq(i, "<br")) {
        std::size_t j = i + 3;
        while (j < s.size() && is_html_space(s[j])) ++j;
        if (j < s.size() && s[j] == '/') ++j;
        if (j < s.size() && s[j] == '>') return j + 1 - i;
    }
    return 0;
}

void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xc0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xe0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    }
}

struct NamedEntity {
    std::string_view name;
    std::uint32_t code;
};

// HTML 4 named character references (and &apos;), sorted by name for binary search.
constexpr std::array<NamedEntity, 253> kEntities{{
    {"AElig", 0xc6}, {"Aacute", 0xc1}, {"Acirc", 0xc2}, {"Agrave", 0xc0}, {"Alpha", 0x391},
    {"Aring", 0xc5}, {"Atilde", 0xc3}, {"Auml", 0xc4}, {"Beta", 0x392}, {"Ccedil", 0xc7},
    {"Chi", 0x3a7}, {"Dagger", 0x2021}, {"Delta", 0x394}, {"ETH", 0xd0}, {"Eacute", 0xc9},
    {"Ecirc", 0xca}, {"Egrave", 0xc8}, {"Epsilon", 0x395}, {"Eta", 0x397}, {"Euml", 0xcb},
    {"Gamma", 0x393}, {"Iacute", 0xcd}, {"Icirc", 0xce}, {"Igrave", 0xcc}, {"Iota", 0x399},
    {"Iuml", 0xcf}, {"Kappa", 0x39a}, {"Lambda", 0x39b}, {"Mu", 0x39c}, {"Ntilde", 0xd1},
    {"Nu", 0x39d}, {"OElig", 0x152}, {"Oacute", 0xd3}, {"Ocirc", 0xd4}, {"Ograve", 0xd2},
    {"Omega", 0x3a9}, {"Omicron", 0x39f}, {"Oslash", 0xd8}, {"Otilde", 0xd5}, {"Ouml", 0xd6},
    {"Phi", 0x3a6}, {"Pi", 0x3a0}, {"Prime", 0x2033}, {"Psi", 0x3a8}, {"Rho", 0x3a1},
    {"Scaron", 0x160}, {"Sigma", 0x3a3}, {"THORN", 0xde}, {"Tau", 0x3a4}, {"Theta", 0x398},
    {"Uacute", 0xda}, {"Ucirc", 0xdb}, {"Ugrave", 0xd9}, {"Upsilon", 0x3a5}, {"Uuml", 0xdc},
    {"Xi", 0x39e}, {"Yacute", 0xdd}, {"Yuml", 0x178}, {"Zeta", 0x396}, {"aacute", 0xe1},
    {"acirc", 0xe2}, {"acute", 0xb4}, {"aelig", 0xe6}, {"agrave", 0xe0}, {"alefsym", 0x2135},
    {"alpha", 0x3b1}, {"amp", 0x26}, {"and", 0x2227}, {"ang", 0x2220}, {"apos", 0x27},
    {"aring", 0xe5}, {"asymp", 0x2248}, {"atilde", 0xe3}, {"auml", 0xe4}, {"bdquo", 0x201e},
    {"beta", 0x3b2}, {"brvbar", 0xa6}, {"bull", 0x2022}, {"cap", 0x2229}, {"ccedil", 0xe7},
    {"cedil", 0xb8}, {"cent", 0xa2}, {"chi", 0x3c7}, {"circ", 0x2c6}, {"clubs", 0x2663},
    {"cong", 0x2245}, {"copy", 0xa9}, {"crarr", 0x21b5}, {"cup", 0x222a}, {"curren", 0xa4},
    {"dArr", 0x21d3}, {"dagger", 0x2020}, {"darr", 0x2193}, {"deg", 0xb0}, {"delta", 0x3b4},
    {"diams", 0x2666}, {"divide", 0xf7}, {"eacute", 0xe9}, {"ecirc", 0xea}, {"egrave", 0xe8},
    {"empty", 0x2205}, {"emsp", 0x2003}, {"ensp", 0x2002}, {"epsilon", 0x3b5},
    {"equiv", 0x2261}, {"eta", 0x3b7}, {"eth", 0xf0}, {"euml", 0xeb}, {"euro", 0x20ac},
    {"exist", 0x2203}, {"fnof", 0x192}, {"forall", 0x2200}, {"frac12", 0xbd}, {"frac14", 0xbc},
    {"frac34", 0xbe}, {"frasl", 0x2044}, {"gamma", 0x3b3}, {"ge", 0x2265}, {"gt", 0x3e},
    {"hArr", 0x21d4}, {"harr", 0x2194}, {"hearts", 0x2665}, {"hellip", 0x2026},
    {"iacute", 0xed}, {"icirc", 0xee}, {"iexcl", 0xa1}, {"igrave", 0xec}, {"image", 0x2111},
    {"infin", 0x221e}, {"int", 0x222b}, {"iota", 0x3b9}, {"iquest", 0xbf}, {"isin", 0x2208},
    {"iuml", 0xef}, {"kappa", 0x3ba}, {"lArr", 0x21d0}, {"lambda", 0x3bb}, {"lang", 0x2329},
    {"laquo", 0xab}, {"larr", 0x2190}, {"lceil", 0x2308}, {"ldquo", 0x201c}, {"le", 0x2264},
    {"lfloor", 0x230a}, {"lowast", 0x2217}, {"loz", 0x25ca}, {"lrm", 0x200e},
    {"lsaquo", 0x2039}, {"lsquo", 0x2018}, {"lt", 0x3c}, {"macr", 0xaf}, {"mdash", 0x2014},
    {"micro", 0xb5}, {"middot", 0xb7}, {"minus", 0x2212}, {"mu", 0x3bc}, {"nabla", 0x2207},
    {"nbsp", 0xa0}, {"ndash", 0x2013}, {"ne", 0x2260}, {"ni", 0x220b}, {"not", 0xac},
    {"notin", 0x2209}, {"nsub", 0x2284}, {"ntilde", 0xf1}, {"nu", 0x3bd}, {"oacute", 0xf3},
    {"ocirc", 0xf4}, {"oelig", 0x153}, {"ograve", 0xf2}, {"oline", 0x203e}, {"omega", 0x3c9},
    {"omicron", 0x3bf}, {"oplus", 0x2295}, {"or", 0x2228}, {"ordf", 0xaa}, {"ordm", 0xba},
    {"oslash", 0xf8}, {"otilde", 0xf5}, {"otimes", 0x2297}, {"ouml", 0xf6}, {"para", 0xb6},
    {"part", 0x2202}, {"permil", 0x2030}, {"perp", 0x22a5}, {"phi", 0x3c6}, {"pi", 0x3c0},
    {"piv", 0x3d6}, {"plusmn", 0xb1}, {"pound", 0xa3}, {"prime", 0x2032}, {"prod", 0x220f},
    {"prop", 0x221d}, {"psi", 0x3c8}, {"quot", 0x22}, {"rArr", 0x21d2}, {"radic", 0x221a},
    {"rang", 0x232a}, {"raquo", 0xbb}, {"rarr", 0x2192}, {"rceil", 0x2309}, {"rdquo", 0x201d},
    {"real", 0x211c}, {"reg", 0xae}, {"rfloor", 0x230b}, {"rho", 0x3c1}, {"rlm", 0x200f},
    {"rsaquo", 0x203a}, {"rsquo", 0x2019}, {"sbquo", 0x201a}, {"scaron", 0x161},
    {"sdot", 0x22c5}, {"sect", 0xa7}, {"shy", 0xad}, {"sigma", 0x3c3}, {"sigmaf", 0x3c2},
    {"sim", 0x223c}, {"spades", 0x2660}, {"sub", 0x2282}, {"sube", 0x2286}, {"sum", 0x2211},
    {"sup", 0x2283}, {"sup1", 0xb9}, {"sup2", 0xb2}, {"sup3", 0xb3}, {"supe", 0x2287},
    {"szlig", 0xdf}, {"tau", 0x3c4}, {"there4", 0x2234}, {"theta", 0x3b8}, {"thetasym", 0x3d1},
    {"thinsp", 0x2009}, {"thorn", 0xfe}, {"tilde", 0x2dc}, {"times", 0xd7}, {"trade", 0x2122},
    {"uArr", 0x21d1}, {"uacute", 0xfa}, {"uarr", 0x2191}, {"ucirc", 0xfb}, {"ugrave", 0xf9},
    {"uml", 0xa8}, {"upsih", 0x3d2}, {"upsilon", 0x3c5}, {"uuml", 0xfc}, {"weierp", 0x2118},
    {"xi", 0x3be}, {"yacute", 0xfd}, {"yen", 0xa5}, {"yuml", 0xff}, {"zeta", 0x3b6},
    {"zwj", 0x200d}, {"zwnj", 0x200c},
}};

// What browsers make of the references &#128; to &#159; (0: kept as given).
constexpr std::array<std::uint32_t, 32> kWindows1252{
    0x20ac, 0,      0x201a, 0x0192, 0x201e, 0x2026, 0x2020, 0x2021, 0x02c6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017d, 0,      0,      0x2018, 0x2019, 0x201c, 0x201d, 0x2022,
    0x2013, 0x2014, 0x02dc, 0x2122, 0x0161, 0x203a, 0x0153, 0,      0x017e, 0x0178};

// At s[i] == '&': decodes one reference into `out` and returns its length, or 0.
std::size_t decode_reference(std::string_view s, std::size_t i, std::string& out) {
    std::size_t j = i + 1;
    if (j < s.size() && s[j] == '#') {
        ++j;
        bool hex = j < s.size() && (s[j] == 'x' || s[j] == 'X');
        if (hex) ++j;
        std::size_t start = j;
        std::uint32_t cp = 0;
        bool overflow = false;
        while (j < s.size()) {
            char c = s[j];
            int digit = -1;
            if (c >= '0' && c <= '9') digit = c - '0';
            else if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
            if (digit < 0) break;
            if (cp > 0x10ffff) overflow = true;
            else cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
            ++j;
        }
        if (j == start) return 0;
        if (j < s.size() && s[j] == ';') ++j;
        if (overflow || cp == 0 || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) {
            cp = 0xfffd;
        } else if (cp >= 0x80 && cp <= 0x9f && kWindows1252[cp - 0x80] != 0) {
            cp = kWindows1252[cp - 0x80];  // as browsers read these old references
        }
        append_utf8(out, cp);
        return j - i;
    }
    std::size_t start = j;
    while (j < s.size() && j - start < 10 &&
           ((s[j] >= 'a' && s[j] <= 'z') || (s[j] >= 'A' && s[j] <= 'Z') ||
            (s[j] >= '0' && s[j] <= '9')))
        ++j;
    if (j == start || j >= s.size() || s[j] != ';') return 0;
    std::string_view name = s.substr(start, j - start);
    auto it = std::lower_bound(kEntities.begin(), kEntities.end(), name,
                               [](const NamedEntity& e, std::string_view n) { return e.name < n; });
    if (it == kEntities.end() || it->name != name) return 0;
    append_utf8(out, it->code);
    return j + 1 - i;
}

// --- Times ---

bool digits(std::string_view s, std::size_t at, std::size_t n, int& value) {
    if (at + n > s.size()) return false;
    value = 0;
    for (std::size_t k = 0; k < n; ++k) {
        char c = s[at + k];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

UserPtr convert_user(const json& user, const json& platform_data) {
    if (!user.is_object()) return nullptr;
    auto u = std::make_shared<UniversalUser>();
    u->id = id_of(user);
    u->acct = text_or(user, "acct");
    u->username = text_or(user, "username");
    u->display_name = text_or(user, "display_name");
    if (u->display_name.empty()) u->display_name = u->acct;
    u->note = text_or(user, "note");
    u->avatar = optional_text(user, "avatar");
    u->header = optional_text(user, "header");
    u->followers_count = count_of(user, "followers_count");
    u->following_count = count_of(user, "following_count");
    u->statuses_count = count_of(user, "statuses_count");
    if (const json* c = member(user, "created_at")) u->created_at = parse_datetime(*c);
    u->url = optional_text(user, "url");
    u->bot = flag_of(user, "bot");
    u->locked = flag_of(user, "locked");
    u->_platform_data = not_empty(&platform_data) ? platform_data : user;
    u->_platform = kPlatform;
    return u;
}

std::string plain_text(const json& status, const std::string& content) {
    if (const json* m = member(status, "_misskey_content");
        m && m->is_string() && !is_blank(m->get_ref<const std::string&>()))
        return m->get_ref<const std::string&>();
    if (const json* source = member(status, "source"); not_empty(source)) {
        const json* sc = member(*source, "content");
        const json* mt = member(*source, "mediaType");
        std::string media_type = (mt && mt->is_string()) ? mt->get<std::string>() : std::string();
        if (sc && sc->is_string() && !is_blank(sc->get_ref<const std::string&>()) &&
            (media_type.empty() || media_type == "text/plain"))
            return sc->get_ref<const std::string&>();
    }
    if (const json* t = member(status, "text");
        t && t->is_string() && !is_blank(t->get_ref<const std::string&>()))
        return t->get_ref<const std::string&>();
    return strip_html(content);
}

StatusPtr convert_status(const json& status, const json& platform_data, int depth) {
    if (!status.is_object()) return nullptr;
    auto s = std::make_shared<UniversalStatus>();
    s->id = id_of(status);
    s->content = text_or(status, "content");
    s->text = plain_text(status, s->content);
    if (const json* a = member(status, "account")) s->account = convert_user(*a, nullptr);
    if (depth < kMaxNesting) {
        if (const json* r = member(status, "reblog"); not_empty(r))
            s->reblog = convert_status(*r, nullptr, depth + 1);
        if (const json* q = member(status, "quote"); not_empty(q)) {
            const json* quoted = member(*q, "quoted_status");
            s->quote = convert_status(not_empty(quoted) ? *quoted : *q, nullptr, depth + 1);
        }
    }
    if (const json* m = member(status, "media_attachments"); m && m->is_array()) {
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
    s->created_at = when ? *when : std::chrono::system_clock::now();
    s->favourites_count = count_of(status, "favourites_count");
    s->boosts_count = count_of(status, "reblogs_count");
    s->replies_count = count_of(status, "replies_count");
    s->in_reply_to_id = optional_id(status, "in_reply_to_id");
    s->in_reply_to_account_id = optional_id(status, "in_reply_to_account_id");
    s->url = optional_text(status, "url");
    s->visibility = optional_text(status, "visibility");
    s->spoiler_text = optional_text(status, "spoiler_text");
    s->card = tree_of(status, "card");
    s->poll = tree_of(status, "poll");
    s->pinned = flag_of(status, "pinned");
    s->quote_approval = tree_of(status, "quote_approval");
    s->_platform_data = not_empty(&platform_data) ? platform_data : status;
    s->_platform = kPlatform;
    return s;
}

template <typename Ptr, typename Convert>
std::vector<Ptr> convert_page(const json& page, const char* what, Convert convert) {
    std::vector<Ptr> out;
    if (!page.is_array()) return out;
    out.reserve(page.size());
    std::size_t index = 0;
    for (const auto& item : page) {
        Ptr record;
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

std::optional<Timestamp> parse_datetime(std::string_view s) {
    // Date.
    int year, month, day, hour, minute, second = 0;
    if (!digits(s, 0, 4, year) || s.size() < 10 || s[4] != '-' || !digits(s, 5, 2, month) ||
        s[7] != '-' || !digits(s, 8, 2, day))
        return std::nullopt;
    if (s.size() < 16 || (s[10] != 'T' && s[10] != ' ') || !digits(s, 11, 2, hour) ||
        s[13] != ':' || !digits(s, 14, 2, minute))
        return std::nullopt;
    std::size_t i = 16;
    std::int64_t micros = 0;
    if (i < s.size() && s[i] == ':') {
        if (!digits(s, i + 1, 2, second)) return std::nullopt;
        i += 3;
        if (i < s.size() && (s[i] == '.' || s[i] == ',')) {
            std::size_t start = ++i;
            std::int64_t scale = 100000;
            while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
                if (scale > 0) {
                    micros += (s[i] - '0') * scale;
                    scale /= 10;
                }
                ++i;
            }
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
                if (s[j] == ':') ++j;
                if (!digits(s, j, 2, om)) return std::nullopt;
                j += 2;
            }
            if (j != s.size() || oh > 23 || om > 59) return std::nullopt;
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
    if (year < 1 || !ymd.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
    auto t = sys_days(ymd) + hours(hour) + minutes(minute) + seconds(second) +
             microseconds(micros) - minutes(offset_minutes);
    return time_point_cast<Timestamp::duration>(t);
}

std::optional<Timestamp> parse_datetime(const json& value) {
    if (!value.is_string()) return std::nullopt;
    return parse_datetime(std::string_view(value.get_ref<const std::string&>()));
}

std::string strip_html(std::string_view html) {
    // Each step works on the whole result of the one before, so a tag that only
    // appears once another is gone, or a reference split by a tag, reads the same
    // way as the rules say.
    std::string text;
    if (html.find('<') != std::string_view::npos) {
        std::string spaced;
        spaced.reserve(html.size());
        for (std::size_t i = 0; i < html.size();) {
            if (html[i] == '<') {
                if (std::size_t n = spacing_tag(html, i)) {
                    spaced += ' ';
                    i += n;
                    continue;
                }
            }
            spaced += html[i++];
        }
        text.reserve(spaced.size());
        for (std::size_t i = 0; i < spaced.size();) {
            if (spaced[i] == '<') {
                std::size_t close = spaced.find('>', i + 1);
                if (close != std::string::npos && close > i + 1) {
                    i = close + 1;
                    continue;
                }
            }
            text += spaced[i++];
        }
    } else {
        text.assign(html);
    }
    if (text.find('&') != std::string::npos) {
        std::string decoded;
        decoded.reserve(text.size());
        for (std::size_t i = 0; i < text.size();) {
            if (text[i] == '&') {
                if (std::size_t n = decode_reference(text, i, decoded)) {
                    i += n;
                    continue;
                }
            }
            decoded += text[i++];
        }
        text.swap(decoded);
    }
    return collapse_spaces(text);
}

UserPtr mastodon_user_to_universal(const json& user, const json& platform_data) {
    return convert_user(user, platform_data);
}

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

StatusPtr mastodon_status_to_universal(const json& status, const json& platform_data) {
    return convert_status(status, platform_data, 0);
}

NotificationPtr mastodon_notification_to_universal(const json& notification) {
    if (!notification.is_object()) return nullptr;
    auto n = std::make_shared<UniversalNotification>();
    n->id = id_of(notification);
    n->type = text_or(notification, "type", "unknown");
    if (const json* a = member(notification, "account")) n->account = convert_user(*a, nullptr);
    if (const json* st = member(notification, "status"); not_empty(st))
        n->status = convert_status(*st, nullptr, 0);
    const json* created = member(notification, "created_at");
    auto when = created ? parse_datetime(*created) : std::nullopt;
    n->created_at = when ? *when : std::chrono::system_clock::now();
    n->_platform_data = notification;
    n->_platform = kPlatform;
    return n;
}

std::vector<StatusPtr> mastodon_statuses_to_universal(const json& page) {
    return convert_page<StatusPtr>(page, "status",
                                   [](const json& item) { return mastodon_status_to_universal(item); });
}

std::vector<NotificationPtr> mastodon_notifications_to_universal(const json& page) {
    return convert_page<NotificationPtr>(
        page, "notification", [](const json& item) { return mastodon_notification_to_universal(item); });
}

std::vector<UserPtr> mastodon_users_to_universal(const json& page) {
    return convert_page<UserPtr>(page, "account",
                                 [](const json& item) { return mastodon_user_to_universal(item); });
}

}  // namespace vantry
