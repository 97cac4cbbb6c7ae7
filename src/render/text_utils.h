// Text helpers of the rendering: HTML to plain text, emoji removal, link finding,
// Unicode white space and a compiled-once PCRE2 pattern (UTF + UCP).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "models/status.h"

namespace vantry {

// Length of the white-space character at text[i] (what Python's str.isspace accepts:
// ASCII blanks and controls 0x1c-0x1f, U+0085, U+00A0, U+1680, U+2000-200A, U+2028,
// U+2029, U+202F, U+205F, U+3000), or 0.
std::size_t unicode_space_at(std::string_view text, std::size_t i);
bool is_blank_text(std::string_view text);
std::string_view trim_text(std::string_view text);
std::string_view trim_text_start(std::string_view text);
std::string_view trim_text_end(std::string_view text);
// Every run of white space as one blank, both ends trimmed.
std::string collapse_whitespace(std::string_view text);

// Plain text of a post's HTML: closing p and div tags and line breaks become blanks,
// other tags go, character references are decoded, white space collapses, trimmed.
std::string strip_html(std::string_view html);

// The text put into the composer when a post is edited: mention links become the
// full "@acct", paragraphs and line breaks become newlines.
std::string html_to_text_for_edit(std::string_view content,
                                  const std::vector<UniversalMention>& mentions);

// The text without custom-emoji short codes (":name:") and without emoji characters.
std::string demojify(std::string_view text);

// Web links of a text in order of appearance, with surrounding punctuation trimmed.
std::vector<std::string> find_urls_in_text(std::string_view text);

// A pattern compiled once (UTF, UCP, JIT where available). Matching is thread-safe.
class Pcre2Regex {
  public:
    explicit Pcre2Regex(const char* pattern, bool caseless = false);
    ~Pcre2Regex();
    Pcre2Regex(const Pcre2Regex&) = delete;
    Pcre2Regex& operator=(const Pcre2Regex&) = delete;

    struct Match {
        std::size_t begin = 0;
        std::size_t end = 0;
    };
    // The first match at or after `start`; false when there is none (or the text is
    // not valid UTF-8).
    bool search(std::string_view text, std::size_t start, Match& match) const;
    // A match that begins exactly at `start`.
    bool match_at(std::string_view text, std::size_t start, Match& match) const;
    // As `search`, for a text already found valid UTF-8 (by an earlier search of it):
    // the whole text is not checked again, so walking a long text stays linear.
    bool search_checked(std::string_view text, std::size_t start, Match& match) const;

  private:
    bool run(std::string_view text, std::size_t start, std::uint32_t options, Match& match) const;
    void* code_ = nullptr;  // pcre2_code_8
};

}  // namespace vantry
