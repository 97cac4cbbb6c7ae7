// HTML5 character references: the full named table and the numeric rules, as a
// browser decodes references in text (names without ";" where HTML5 allows them).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vantry {

// The UTF-8 text of a named reference, looked up by its exact name including any
// ";" ("amp;", or "amp" for the legacy form); nothing when the name is unknown.
const char* find_named_reference(std::string_view name);

// Decodes the reference starting at text[pos] == '&' and appends its characters to
// `out`. Returns how many bytes of `text` it consumed, or 0 when no reference starts
// there (the caller then copies the "&" itself).
std::size_t decode_reference_at(std::string_view text, std::size_t pos, std::string& out);

// Every character reference of `text` decoded.
std::string decode_html_entities(std::string_view text);

// Appends the UTF-8 form of one code point.
void append_utf8(std::string& out, char32_t cp);

}  // namespace vantry
