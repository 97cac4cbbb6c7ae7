/*
 * Turns HTML character references into UTF-8 text. decode_html_entities copies plain stretches and
 * hands each "&" to decode_reference_at, which splits numeric from named forms, appends the result
 * and reports how many bytes it used; zero means the "&" is ordinary text. Numbers pass through
 * the fixup and dropped tables, names through a binary search of a sorted table. Output is not
 * scanned again, so "&amp;lt;" gives "&lt;" and not "<".
 */
#include "render/html_entities.h"

#include <algorithm>
#include <cstdint>

namespace vantry {

namespace {

struct NamedReference {
    std::string_view name;
    const char* value;
};

struct NumericFixup {
    char32_t from;
    char32_t to;
};

#include "render/html_entities.inc"

// The strict comparison refuses duplicate names as well as misplaced ones, so a lookup has one
// possible answer.
constexpr bool sorted_names() {
    for (std::size_t i = 1; i < std::size(kNamedReferences); ++i)
        if (!(kNamedReferences[i - 1].name < kNamedReferences[i].name)) return false;
    return true;
}
static_assert(sorted_names(), "the reference table must be sorted for binary search");

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Expects a character that already passed is_hex; anything else gives a meaningless number.
int hex_value(char c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

// Characters that end a reference name: tab, newline, form feed, blank, "<", "&",
// "#" and ";".
bool ends_name(char c) {
    return c == '\t' || c == '\n' || c == '\f' || c == ' ' || c == '<' || c == '&' || c == '#' ||
           c == ';';
}

// The fixup table comes first, so a number listed there skips the later tests. Surrogates and
// numbers past 0x10ffff become U+FFFD, since neither has a valid UTF-8 form.
void append_numeric(std::string& out, std::uint64_t num) {
    for (const auto& f : kNumericFixups) {
        if (f.from == num) {
            append_utf8(out, f.to);
            return;
        }
    }
    if ((num >= 0xd800 && num <= 0xdfff) || num > 0x10ffff) {
        append_utf8(out, 0xfffd);
        return;
    }
    // A dropped code point appends nothing, yet the caller still counts its reference as consumed,
    // so it vanishes from the text. The search needs kDroppedCodePoints in ascending order.
    if (std::binary_search(std::begin(kDroppedCodePoints), std::end(kDroppedCodePoints),
                           static_cast<char32_t>(num)))
        return;
    append_utf8(out, static_cast<char32_t>(num));
}

}  // namespace

// Does not check for surrogates or oversized values; append_numeric filters them beforehand.
// Example: 0x20ac takes the three-byte branch and gives e2 82 ac.
void append_utf8(std::string& out, char32_t cp) {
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

const char* find_named_reference(std::string_view name) {
    auto it =
        std::lower_bound(std::begin(kNamedReferences), std::end(kNamedReferences), name,
                         [](const NamedReference& r, std::string_view n) { return r.name < n; });
    if (it != std::end(kNamedReferences) && it->name == name) return it->value;
    return nullptr;
}

std::size_t decode_reference_at(std::string_view s, std::size_t i, std::string& out) {
    std::size_t j = i + 1;
    if (j >= s.size()) return 0;
    if (s[j] == '#') {
        ++j;
        bool hex = j < s.size() && (s[j] == 'x' || s[j] == 'X');
        if (hex) ++j;
        std::size_t start = j;
        std::uint64_t num = 0;
        while (j < s.size() && (hex ? is_hex(s[j]) : is_digit(s[j]))) {
            // Anything past the last code point is out of range however long it gets.
            if (num <= 0x10ffff)
                num = num * (hex ? 16 : 10) + static_cast<unsigned>(hex_value(s[j]));
            ++j;
        }
        // No digits, as in "&#;" or "&#x;", is not a reference.
        if (j == start) return 0;
        if (j < s.size() && s[j] == ';') ++j;
        append_numeric(out, num);
        return j - i;
    }
    // A name: up to the longest name's length of characters that cannot end it,
    // then an optional ";".
    std::size_t start = j;
    while (j < s.size() && j - start < kLongestReferenceName && !ends_name(s[j])) ++j;
    if (j == start) return 0;
    if (j < s.size() && s[j] == ';') ++j;
    std::string_view name = s.substr(start, j - start);
    if (const char* v = find_named_reference(name)) {
        out += v;
        return j - i;
    }
    // The longest known prefix (the legacy names without ";"), the rest kept as text.
    for (std::size_t len = name.size() - 1; len >= 2; --len) {
        if (const char* v = find_named_reference(name.substr(0, len))) {
            out += v;
            return 1 + len;
        }
    }
    return 0;
}

std::string decode_html_entities(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t amp = text.find('&', i);
        if (amp == std::string_view::npos) {
            out.append(text.substr(i));
            break;
        }
        out.append(text.substr(i, amp - i));
        std::size_t n = decode_reference_at(text, amp, out);
        if (n == 0) {
            out += '&';
            // Steps past the "&" alone, so what follows it is still searched.
            i = amp + 1;
        } else {
            i = amp + n;
        }
    }
    return out;
}

}  // namespace vantry
