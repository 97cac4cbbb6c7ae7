#include "render/text_utils.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <optional>
#include <stdexcept>

#include "render/html_entities.h"

namespace vantry {

namespace {

char ascii_lower_char(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool is_ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Case-insensitive (ASCII) test that `word` starts at text[at].
bool starts_with_nocase(std::string_view text, std::size_t at, std::string_view word) {
    if (at + word.size() > text.size()) return false;
    for (std::size_t k = 0; k < word.size(); ++k)
        if (ascii_lower_char(text[at + k]) != word[k]) return false;
    return true;
}

// The first position at or after `i` that does not start a blank.
std::size_t skip_spaces(std::string_view text, std::size_t i) {
    while (i < text.size()) {
        std::size_t n = unicode_space_at(text, i);
        if (!n) break;
        i += n;
    }
    return i;
}

// At text[i] == '<': the length of a line-break tag ("<br", blanks, an optional "/",
// ">"), or 0.
std::size_t br_tag_at(std::string_view text, std::size_t i) {
    if (!starts_with_nocase(text, i, "<br")) return 0;
    std::size_t j = skip_spaces(text, i + 3);
    if (j < text.size() && text[j] == '/') ++j;
    if (j < text.size() && text[j] == '>') return j + 1 - i;
    return 0;
}

// At text[i] == '<': the length of a tag ("<", one or more characters other than
// ">", ">"), or 0.
std::size_t tag_at(std::string_view text, std::size_t i) {
    if (i + 1 >= text.size() || text[i + 1] == '>') return 0;
    std::size_t close = text.find('>', i + 1);
    return close == std::string_view::npos ? 0 : close + 1 - i;
}

// A copy of `text` with `replacement` in place of every tag `tag_length` finds: at a
// "<", it gives the tag's length, or 0 to keep the "<" as text.
template <typename TagLength>
std::string replace_tags(std::string_view text, TagLength tag_length,
                         std::string_view replacement) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::size_t lt = text.find('<', i);
        if (lt == std::string_view::npos) {
            out.append(text.substr(i));
            break;
        }
        out.append(text.substr(i, lt - i));
        if (std::size_t n = tag_length(text, lt)) {
            out += replacement;
            i = lt + n;
        } else {
            out += '<';
            i = lt + 1;
        }
    }
    return out;
}

// Removes every tag, then decodes character references over the whole result, so
// that a reference split by a tag reads as one and decoded markup stays text.
std::string remove_tags_and_decode(std::string_view text) {
    std::string out = replace_tags(text, tag_at, "");
    if (out.find('&') == std::string::npos) return out;
    return decode_html_entities(out);
}

// Decodes the code point at text[i]; `len` gets its byte length (1 for a stray byte,
// which is returned as-is with cp above the Unicode range so no rule matches it).
char32_t decode_utf8(std::string_view text, std::size_t i, std::size_t& len) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    unsigned char c = b(0);
    len = 1;
    if (c < 0x80) return c;
    std::size_t need = 0;
    char32_t cp = 0;
    if ((c & 0xe0) == 0xc0) {
        need = 1;
        cp = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
        need = 2;
        cp = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
        need = 3;
        cp = c & 0x07;
    } else {
        return 0x110000;
    }
    if (i + need >= text.size()) return 0x110000;
    for (std::size_t k = 1; k <= need; ++k) {
        if ((b(k) & 0xc0) != 0x80) return 0x110000;
        cp = (cp << 6) | (b(k) & 0x3f);
    }
    len = need + 1;
    return cp;
}

bool is_emoji_code_point(char32_t cp) {
    return (cp >= 0x1f300 && cp <= 0x1f9ff) || (cp >= 0x1fa00 && cp <= 0x1faff) ||
           (cp >= 0x2600 && cp <= 0x27bf) || (cp >= 0x1f1e0 && cp <= 0x1f1ff) ||
           (cp >= 0x2300 && cp <= 0x23ff) || (cp >= 0x2b50 && cp <= 0x2b55) ||
           (cp >= 0xfe00 && cp <= 0xfe0f) || cp == 0x200d || cp == 0x3030 || cp == 0x25aa ||
           cp == 0x25ab || cp == 0x25b6 || cp == 0x25c0 || (cp >= 0x25fb && cp <= 0x25fe);
}

bool is_short_code_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The value of the first attribute `name` in an opening tag, or nothing.
std::optional<std::string_view> attribute_value(std::string_view tag, std::string_view name) {
    for (std::size_t k = 0; k + name.size() <= tag.size(); ++k) {
        // A whole attribute name: "data-href" is not "href".
        if (k == 0 || !is_ascii_space(tag[k - 1]) || !starts_with_nocase(tag, k, name)) continue;
        std::size_t v = k + name.size();
        while (v < tag.size() && is_ascii_space(tag[v])) ++v;
        if (v >= tag.size() || tag[v] != '=') continue;
        ++v;
        while (v < tag.size() && is_ascii_space(tag[v])) ++v;
        if (v < tag.size() && (tag[v] == '"' || tag[v] == '\'')) {
            std::size_t close = tag.find(tag[v], v + 1);
            if (close == std::string_view::npos) return std::nullopt;
            return tag.substr(v + 1, close - v - 1);
        }
        std::size_t e = v;
        while (e < tag.size() && !is_ascii_space(tag[e]) && tag[e] != '>') ++e;
        return tag.substr(v, e - v);
    }
    return std::nullopt;
}

bool equal_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k)
        if (ascii_lower_char(a[k]) != ascii_lower_char(b[k])) return false;
    return true;
}

// Replaces every link element of `text` whose href is exactly `url` (any letter case)
// by `replacement`; the element ends at the first "</a>" after its opening tag.
std::string replace_mention_links(const std::string& text, std::string_view url,
                                  const std::string& replacement) {
    std::string out;
    std::size_t i = 0;
    std::size_t lt = 0;
    while ((lt = text.find('<', lt)) != std::string::npos) {
        bool opening = starts_with_nocase(text, lt, "<a") && lt + 2 < text.size() &&
                       unicode_space_at(text, lt + 2) > 0;
        std::size_t tag_end = opening ? text.find('>', lt) : std::string::npos;
        if (tag_end != std::string::npos) {
            auto href =
                attribute_value(std::string_view(text).substr(lt, tag_end + 1 - lt), "href");
            if (href && equal_nocase(*href, url)) {
                std::size_t close = tag_end + 1;
                while ((close = text.find('<', close)) != std::string::npos &&
                       !starts_with_nocase(text, close, "</a>"))
                    ++close;
                if (close != std::string::npos) {
                    out.append(text, i, lt - i);
                    out += replacement;
                    i = lt = close + 4;
                    continue;
                }
            }
        }
        ++lt;
    }
    out.append(text, i, std::string::npos);
    return out;
}

// At text[i] == '<': the length of a closing p or div tag or a line break, or 0.
std::size_t spacing_tag_at(std::string_view text, std::size_t i) {
    if (starts_with_nocase(text, i, "</p>")) return 4;
    if (starts_with_nocase(text, i, "</div>")) return 6;
    return br_tag_at(text, i);
}

// At text[i] == '<': the length of "</p>", blanks and an opening p tag, or 0.
std::size_t paragraph_break_at(std::string_view text, std::size_t i) {
    if (!starts_with_nocase(text, i, "</p>")) return 0;
    std::size_t j = skip_spaces(text, i + 4);
    if (!starts_with_nocase(text, j, "<p")) return 0;
    std::size_t close = text.find('>', j + 2);
    return close == std::string_view::npos ? 0 : close + 1 - i;
}

// At text[i] == '<': the length of an opening or closing p tag, or 0.
std::size_t paragraph_tag_at(std::string_view text, std::size_t i) {
    if (!starts_with_nocase(text, i, "<p") && !starts_with_nocase(text, i, "</p")) return 0;
    std::size_t close = text.find('>', i + 1);
    return close == std::string_view::npos ? 0 : close + 1 - i;
}

// Appends text with each run of white space as one blank and no blank at the start;
// a blank at the end is only written once more text follows.
struct Collapser {
    std::string& out;
    bool pending = false;
    void feed(std::string_view s) {
        for (std::size_t i = 0; i < s.size();) {
            std::size_t n = unicode_space_at(s, i);
            if (n) {
                pending = true;
                i += n;
                continue;
            }
            if (pending && !out.empty()) out += ' ';
            pending = false;
            // Copy the run up to the next byte that may start a blank.
            std::size_t j = i + 1;
            while (j < s.size()) {
                unsigned char c = static_cast<unsigned char>(s[j]);
                if (c <= ' ' || c >= 0xc2) break;
                ++j;
            }
            out.append(s.substr(i, j - i));
            i = j;
        }
    }
};

// Decodes every character reference and collapses white space into `out`.
void decode_and_collapse(std::string_view text, std::string& out) {
    Collapser c{out};
    std::string ref;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t amp = text.find('&', i);
        if (amp == std::string_view::npos) {
            c.feed(text.substr(i));
            break;
        }
        c.feed(text.substr(i, amp - i));
        ref.clear();
        if (std::size_t n = decode_reference_at(text, amp, ref)) {
            c.feed(ref);
            i = amp + n;
        } else {
            c.feed("&");
            i = amp + 1;
        }
    }
}

// The rules one after another over the whole text.
std::string strip_html_by_steps(std::string_view html) {
    return collapse_whitespace(remove_tags_and_decode(replace_tags(html, spacing_tag_at, " ")));
}

}  // namespace

std::size_t unicode_space_at(std::string_view s, std::size_t i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x1f)) return 1;
    if (c < 0xc2) return 0;
    if (c == 0xc2) {
        if (i + 1 >= s.size()) return 0;
        unsigned char d = static_cast<unsigned char>(s[i + 1]);
        return (d == 0x85 || d == 0xa0) ? 2 : 0;
    }
    if (c != 0xe1 && c != 0xe2 && c != 0xe3) return 0;
    if (i + 2 >= s.size()) return 0;
    unsigned char d = static_cast<unsigned char>(s[i + 1]);
    unsigned char e = static_cast<unsigned char>(s[i + 2]);
    if (c == 0xe1 && d == 0x9a && e == 0x80) return 3;  // U+1680
    if (c == 0xe2 && d == 0x80 && ((e >= 0x80 && e <= 0x8a) || e == 0xa8 || e == 0xa9 || e == 0xaf))
        return 3;                                       // U+2000-200A, 2028, 2029, 202F
    if (c == 0xe2 && d == 0x81 && e == 0x9f) return 3;  // U+205F
    if (c == 0xe3 && d == 0x80 && e == 0x80) return 3;  // U+3000
    return 0;
}

bool is_blank_text(std::string_view text) { return skip_spaces(text, 0) == text.size(); }

std::string_view trim_text_start(std::string_view text) {
    return text.substr(skip_spaces(text, 0));
}

std::string_view trim_text_end(std::string_view text) {
    // Walk forward so multi-byte blanks are recognised; remember where the last
    // non-blank character ended.
    std::size_t end = 0;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = unicode_space_at(text, i);
        if (n) {
            i += n;
        } else {
            ++i;
            end = i;
        }
    }
    return text.substr(0, end);
}

std::string_view trim_text(std::string_view text) { return trim_text_end(trim_text_start(text)); }

std::string collapse_whitespace(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    Collapser{out}.feed(s);
    return out;
}

std::string strip_html(std::string_view html) {
    // Closing p and div tags and line breaks become blanks first, then the other tags
    // go, then references are decoded and white space collapses. One scan does the
    // first two steps unless a line-break or paragraph tag sits inside another tag,
    // where the step-by-step reading differs; that rare text takes the long way.
    std::string stripped;
    std::string_view text = html;
    if (html.find('<') != std::string_view::npos) {
        stripped.reserve(html.size());
        for (std::size_t i = 0; i < html.size();) {
            std::size_t lt = html.find('<', i);
            if (lt == std::string_view::npos) {
                stripped.append(html.substr(i));
                break;
            }
            stripped.append(html.substr(i, lt - i));
            if (std::size_t n = spacing_tag_at(html, lt)) {
                stripped += ' ';
                i = lt + n;
                continue;
            }
            std::size_t n = tag_at(html, lt);
            if (!n) {
                stripped += '<';
                i = lt + 1;
                continue;
            }
            for (std::size_t k = html.find('<', lt + 1); k < lt + n; k = html.find('<', k + 1))
                if (spacing_tag_at(html, k)) return strip_html_by_steps(html);
            i = lt + n;
        }
        text = stripped;
    }
    std::string out;
    out.reserve(text.size());
    decode_and_collapse(text, out);
    return out;
}

std::string html_to_text_for_edit(std::string_view content,
                                  const std::vector<UniversalMention>& mentions) {
    if (content.empty()) return {};
    std::string text(content);
    for (const auto& m : mentions) {
        if (m.acct.empty() || !m.url || m.url->empty()) continue;
        text = replace_mention_links(text, *m.url, "@" + m.acct);
    }
    // Line breaks, then paragraph pairs, then any other paragraph tag, in that order,
    // so that a break between two paragraphs still counts as the blank between them.
    text = replace_tags(text, br_tag_at, "\n");
    text = replace_tags(text, paragraph_break_at, "\n\n");
    text = remove_tags_and_decode(replace_tags(text, paragraph_tag_at, "\n"));
    // At most one blank line in a row.
    std::string pass;
    std::size_t newlines = 0;
    for (char c : text) {
        if (c == '\n') {
            if (++newlines > 2) continue;
        } else {
            newlines = 0;
        }
        pass += c;
    }
    return std::string(trim_text(pass));
}

std::string demojify(std::string_view text) {
    // Short codes first, then emoji characters.
    std::string codes_removed;
    codes_removed.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == ':') {
            std::size_t j = i + 1;
            while (j < text.size() && is_short_code_char(text[j])) ++j;
            if (j > i + 1 && j < text.size() && text[j] == ':') {
                i = j + 1;
                continue;
            }
        }
        codes_removed += text[i++];
    }
    std::string out;
    out.reserve(codes_removed.size());
    for (std::size_t i = 0; i < codes_removed.size();) {
        std::size_t len = 1;
        char32_t cp = decode_utf8(codes_removed, i, len);
        if (!is_emoji_code_point(cp)) out.append(codes_removed, i, len);
        i += len;
    }
    return out;
}

std::vector<std::string> find_urls_in_text(std::string_view text) {
    static const Pcre2Regex url_pattern(R"((?:\w+://|www\.)[^\s,.?!#%=+]\S*)");
    static constexpr std::string_view kTrim = "'\\.,[](){}:;\"";
    std::vector<std::string> urls;
    Pcre2Regex::Match m;
    std::size_t start = 0;
    // The text's UTF-8 is checked by the first search only; the later ones go on
    // from there, so a text with many addresses is read once, not once per address.
    bool checked = false;
    while (start <= text.size() && (checked ? url_pattern.search_checked(text, start, m)
                                            : url_pattern.search(text, start, m))) {
        checked = true;
        std::string_view u = text.substr(m.begin, m.end - m.begin);
        std::size_t b = u.find_first_not_of(kTrim);
        if (b == std::string_view::npos) {
            u = {};
        } else {
            u = u.substr(b, u.find_last_not_of(kTrim) + 1 - b);
        }
        if (!u.empty()) urls.emplace_back(u);
        start = m.end > m.begin ? m.end : m.end + 1;
    }
    return urls;
}

Pcre2Regex::Pcre2Regex(const char* pattern, bool caseless) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    std::uint32_t options = PCRE2_UTF | PCRE2_UCP | (caseless ? PCRE2_CASELESS : 0);
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                                     options, &error, &offset, nullptr);
    if (!code) throw std::logic_error(std::string("bad pattern: ") + pattern);
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);  // falls back to the interpreter
    code_ = code;
}

Pcre2Regex::~Pcre2Regex() { pcre2_code_free(static_cast<pcre2_code*>(code_)); }

bool Pcre2Regex::search(std::string_view text, std::size_t start, Match& match) const {
    return run(text, start, 0, match);
}

bool Pcre2Regex::search_checked(std::string_view text, std::size_t start, Match& match) const {
    return run(text, start, PCRE2_NO_UTF_CHECK, match);
}

bool Pcre2Regex::match_at(std::string_view text, std::size_t start, Match& match) const {
    return run(text, start, PCRE2_ANCHORED, match);
}

bool Pcre2Regex::run(std::string_view text, std::size_t start, std::uint32_t options,
                     Match& match) const {
    auto* code = static_cast<pcre2_code*>(code_);
    // One match block per thread and pattern size is plenty: patterns here have few groups.
    thread_local struct Block {
        pcre2_match_data* data = pcre2_match_data_create(16, nullptr);
        ~Block() { pcre2_match_data_free(data); }
    } block;
    int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), start,
                         options, block.data, nullptr);
    if (rc < 0) return false;
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(block.data);
    match.begin = ov[0];
    match.end = ov[1];
    return true;
}

}  // namespace vantry
